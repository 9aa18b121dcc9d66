/*
 * Checks console text by exact comparison: digit strings and byte counts gain thousands separators
 * in a caller's buffer, and error reports are captured between BeginCapture and EndCapture, with
 * standard output and standard error compared separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/byte_count.h"
#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

TEST(FormatThousands, GroupsOfThreeFromTheRight) {
    struct Case {
        const char* digits;
        const char* shown;
    };
    for (const Case& c : {Case{"", ""}, Case{"0", "0"}, Case{"999", "999"}, Case{"1000", "1,000"},
                          Case{"65536", "65,536"}, Case{"123456", "123,456"},
                          Case{"1234567", "1,234,567"}, Case{"2147483647", "2,147,483,647"}}) {
        char out[kCountTextSize];
        EXPECT_STREQ(FormatThousands(out, c.digits), c.shown);
    }
    char out[kCountTextSize];
    EXPECT_STREQ(FormatByteCount(out, 4294967295u), "4,294,967,295");
    // This is 12 times 2^32, so its low 32 bits are zero: a count narrowed to 32 bits would show
    // as 0.
    EXPECT_STREQ(FormatByteCount(out, 51539607552ull), "51,539,607,552");
}

TEST(ReportError, FlushesOutputThenPrintsTheReportOnItsOwnLine) {
    BeginCapture();
    printf("Loading OLD x");
    Report(ConsoleRun(), 62, "Can't open the file \"%s\" (DosRc = %lu)", "x", 2ul);
    const Captured c = EndCapture();
    EXPECT_EQ(c.out, "Loading OLD x");
    // The leading newline goes to the error stream, so the unfinished progress line stays
    // unchanged in the output.
    EXPECT_EQ(c.err, "\nERROR(@62): Can't open the file \"x\" (DosRc = 2)\a\n");
}

TEST(ReportError, CutsATextLongerThanItsBuffer) {
    const std::string longName(5000, 'n');
    BeginCapture();
    Report(ConsoleRun(), 62, "Can't open the file \"%s\" (DosRc = %lu)", longName.c_str(), 2ul);
    const Captured c = EndCapture();
    // The opening words take 21 characters, leaving 978 of the name; the cut spares the prefix,
    // bell and newline.
    const std::string expectedText = ("Can't open the file \"" + longName).substr(0, 999);
    EXPECT_EQ(c.err, "\nERROR(@62): " + expectedText + "\a\n");
}
