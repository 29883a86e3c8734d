// The 128-bit decimal text of work-unit totals, at the edges of its range.
#include <gtest/gtest.h>

#include "perft_units.h"

namespace {

// Each pair is checked in both directions, writing and parsing. The middle two stand on either
// side of 2^64, where the value first needs its upper half.
TEST(Count128, TextRoundTripsAtTheEdges)
{
    const count128_t two64 = count128_t{1} << 64;
    const struct {
        count128_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {two64 - 1, "18446744073709551615"},
        {two64, "18446744073709551616"},
        {~count128_t{0}, "340282366920938463463374607431768211455"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_to_text(c.value), c.text);
        // No case expects 1, so a parser that returned true without storing anything would fail.
        count128_t read = 1;
        ASSERT_TRUE(text_to_count(c.text, &read)) << c.text;
        EXPECT_TRUE(read == c.value) << c.text;
    }
}

TEST(Count128, RefusesOverflowAndNonDigits)
{
    // The first text is 2^128, one past the largest value.
    for (const char* text : {"340282366920938463463374607431768211456", "999999999999999999999999999999999999999999", "", "-1",
                             "+1", " 1", "1 ", "12x", "0x10"}) {
        // A refused text must leave the caller's value alone.
        count128_t read = 7;
        EXPECT_FALSE(text_to_count(text, &read)) << text;
        EXPECT_TRUE(read == 7) << text;
    }
}

}  // namespace
