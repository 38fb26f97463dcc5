#include "test_code_page.h"

#include "platform_api.h"

// On Windows the system's headers declare these two as imported; the
// definitions below replace them in the test program.
#pragma GCC diagnostic ignored "-Wattributes"

static unsigned testCodePage = TEST_CODE_PAGE_PLATFORM;

void SetTestCodePage(unsigned codePage)
{
    testCodePage = codePage;
}

#ifdef _WIN32
// The system's own answers, for the rest of the Windows test program (the
// names layer converts with the real code page).
static UINT PlatformCodePage()
{
    typedef UINT(WINAPI * CodePageQuery)(void);
    static CodePageQuery query =
        (CodePageQuery)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetACP");
    return query();
}

static bool PlatformLeadByte(BYTE byte)
{
    return IsDBCSLeadByteEx(PlatformCodePage(), byte);
}

#else
// As the Linux platform answers: a UTF-8 system.
static UINT PlatformCodePage()
{
    return CP_UTF8;
}

static bool PlatformLeadByte(BYTE)
{
    return false;
}
#endif

UINT WINAPI GetACP(void)
{
    return testCodePage == TEST_CODE_PAGE_PLATFORM ? PlatformCodePage() : testCodePage;
}

BOOL WINAPI IsDBCSLeadByte(BYTE byte)
{
    if (testCodePage == TEST_CODE_PAGE_PLATFORM)
        return PlatformLeadByte(byte);
    if (testCodePage == TEST_CODE_PAGE_JAPANESE)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return false;
}

#ifdef _WIN32
#include "import_slot.h"

// The core calls the system's functions through the import table's
// pointers; giving those pointers here aims them at the definitions above.
extern "C" {
extern void *const importedGetACP __asm__(IMPORT_SLOT(GetACP, 0));
extern void *const importedIsDBCSLeadByte __asm__(IMPORT_SLOT(IsDBCSLeadByte, 4));
void *const importedGetACP = (void *)&GetACP;
void *const importedIsDBCSLeadByte = (void *)&IsDBCSLeadByte;
}
#endif
