// The box's text: a name too long for a line is shortened in its middle by
// whole characters, and the lines of a box that breaks none are broken.
#include <gtest/gtest.h>

#include <string>

#include "../common/box_text.h"
#include "test_code_page.h"

static std::string Fit(const std::string &text, bool breakLines, size_t capacity = 16384)
{
    static char boxed[16384];
    FitTextToBox(text.c_str(), boxed, capacity, breakLines);
    return boxed;
}

static std::string Repeat(const std::string &unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; i++)
        text += unit;
    return text;
}

TEST(BoxText, LongNamesAreShortenedInTheirMiddleByWholeCharacters)
{
    struct FitCase {
        unsigned codePage;
        const char *unit; // one character, or one escape of a shown name
    };
    static const FitCase cases[] = {
        { TEST_CODE_PAGE_UTF8, "m" },
        { TEST_CODE_PAGE_UTF8, "\xd0\xb6" },         // a two-byte character
        { TEST_CODE_PAGE_UTF8, "\xf0\x9f\x98\x80" }, // a four-byte character
        { TEST_CODE_PAGE_UTF8, "\\x01" },            // an escaped control
        { TEST_CODE_PAGE_UTF8, "\\\\" },             // an escaped backslash
        { TEST_CODE_PAGE_JAPANESE, "\x83\x5c" },     // its second byte is a backslash's
        { TEST_CODE_PAGE_WESTERN, "\xe4" },
    };
    const size_t head = (BOX_LINE_CHARACTERS - 3) / 2, tail = BOX_LINE_CHARACTERS - 3 - head;
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.unit);
        CodePageScope codePage(c.codePage);
        for (bool breakLines : { false, true }) {
            // A name (with the colon behind it, which the box cannot
            // break from it) that just fits a line stays whole; one
            // character more and it is shortened, its two ends kept
            // around the ellipsis.
            std::string fits = "B" + Repeat(c.unit, BOX_LINE_CHARACTERS - 3) + "E:";
            std::string report = "Lumenar was not installed completely: 250 files could not be moved.\n";
            std::string name = "B" + Repeat(c.unit, BOX_LINE_CHARACTERS - 2) + "E:";
            std::string shortened = "B" + Repeat(c.unit, head - 1) + "..." + Repeat(c.unit, tail - 2) + "E:";
            const char *space = breakLines ? "\n" : " ";
            EXPECT_EQ(Fit(report + fits + " reason\n" + name + " reason", breakLines),
                      report + fits + space + "reason\n" + shortened + space + "reason");
            name = "B" + Repeat(c.unit, 243) + "E:";
            EXPECT_EQ(Fit(report + name + " reason", breakLines), report + shortened + space + "reason");
        }
    }
}

TEST(BoxText, LinesAreBrokenAtSpacesOnlyWhereAsked)
{
    CodePageScope codePage(TEST_CODE_PAGE_UTF8);
    std::string words = Repeat("word ", 30) + "end";
    // 72 characters per line: fourteen words and their spaces fill 70, and
    // one word more would make 74.
    std::string broken;
    for (int i = 0; i < 2; i++)
        broken += Repeat("word ", 13) + "word\n";
    broken += Repeat("word ", 2) + "end";
    EXPECT_EQ(Fit(words, true), broken);
    EXPECT_EQ(Fit(words, false), words);
    // Short lines, spaces within them and empty lines stay as they are.
    EXPECT_EQ(Fit("a  b\n\n c", true), "a  b\n\n c");
}

TEST(BoxText, SmallRoomCutsBeforeAWholeCharacter)
{
    CodePageScope codePage(TEST_CODE_PAGE_UTF8);
    EXPECT_EQ(Fit("ab\xd0\xb6" "c", false, 4), "ab");
    EXPECT_EQ(Fit("ab\\x01c", false, 6), "ab");
    EXPECT_EQ(Fit("abc", false, 4), "abc");
}
