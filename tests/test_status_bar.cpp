/*
 * Checks the wording of counts and totals in the status bar against fixed texts.
 */
#include <gtest/gtest.h>

#include "common/status_bar.h"

namespace {

struct thousands_case {
    long count;
    const char* text;
};

// Covers the edges of grouping: 999 needs no comma, 1000 does, 100000 must not begin with one, and
// the minus sign is not counted as a digit.
const thousands_case thousands_cases[] = {
    {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {21734, "21,734"},
    {1234567, "1,234,567"}, {-1234, "-1,234"}, {100000, "100,000"},
};

TEST(StatusText, CountsAreWrittenWithCommasBetweenThousands)
{
    for (const thousands_case& c : thousands_cases)
        EXPECT_EQ(with_thousands(c.count), c.text) << c.count;
}

TEST(StatusText, OneThingIsSingularAndTheTotalOnlyWhereKnown)
{
    EXPECT_EQ(counted(1, "corner", "corners"), "1 corner");
    EXPECT_EQ(counted(0, "corner", "corners"), "0 corners");
    EXPECT_EQ(counted(21734, "edge pixel", "edge pixels"), "21,734 edge pixels");
    EXPECT_EQ(of_total(221), " of 221");
    // A total of 0 means unknown and adds no text.
    EXPECT_EQ(of_total(0), "");
}

}  // namespace
