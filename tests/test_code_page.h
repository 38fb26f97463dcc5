// A code page of the tests' own, linked in place of the platform's answers
// (GetACP, IsDBCSLeadByte), so that the title and the mover can be tried on
// a UTF-8, a single-byte and a double-byte system.
#ifndef LUMENAR_TESTS_TEST_CODE_PAGE_H
#define LUMENAR_TESTS_TEST_CODE_PAGE_H

enum {
    TEST_CODE_PAGE_PLATFORM = 0,  // answer as the platform does
    TEST_CODE_PAGE_WESTERN = 1252,
    TEST_CODE_PAGE_JAPANESE = 932,  // Shift JIS: lead bytes 0x81-0x9F, 0xE0-0xFC
    TEST_CODE_PAGE_UTF8 = 65001,
};

void SetTestCodePage(unsigned codePage);

// Sets a code page for as long as it lives.
struct CodePageScope {
    explicit CodePageScope(unsigned codePage) { SetTestCodePage(codePage); }
    ~CodePageScope() { SetTestCodePage(TEST_CODE_PAGE_PLATFORM); }
};

#endif
