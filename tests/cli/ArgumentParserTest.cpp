/*
 * Checks the CLI's number helpers. renderDouble gives the shortest text that reads back as the
 * same double, adds ".0" to whole numbers and uses exponent form from 1e16 up and from 1e-05 down.
 * parseDecimal and parseInteger accept a value only if the whole text parses.
 */
#include "cli/ArgumentParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessvane::cli {
namespace {

TEST(ArgumentParser, DoublesRenderAsTheShortestRoundTripText) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},       {-0.0, "-0.0"},         {150, "150.0"},       {0.5, "0.5"},
        {1e20, "1e+20"},    {-1e20, "-1e+20"},      {1e16, "1e+16"},      {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"}, {1e-05, "1e-05"},       {1.5e-07, "1.5e-07"}, {100.25, "100.25"},
        {0.1, "0.1"},       {-3, "-3.0"},           {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    // The expected text is streamed with any failure so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(renderDouble(c.value), c.text) << c.text;
}

TEST(ArgumentParser, NumbersMustParseInFull) {
    EXPECT_EQ(parseDecimal("55.5"), 55.5);
    EXPECT_EQ(parseDecimal("1e2"), 100);
    EXPECT_EQ(parseDecimal("+7"), 7);
    EXPECT_TRUE(std::isinf(*parseDecimal("inf")));
    // Leading or trailing spaces, trailing letters, a comma decimal separator and a hex prefix all
    // reject the whole string.
    for (const char* bad : {"", " 5", "5 ", "5x", "abc", "55,5", "0x"}) EXPECT_FALSE(parseDecimal(bad)) << bad;

    EXPECT_EQ(parseInteger("+3"), 3);
    EXPECT_EQ(parseInteger("-2"), -2);
    EXPECT_EQ(parseInteger("0"), 0);
    // A lone sign, a doubled sign, a fraction and a value too large for the integer type are all
    // rejected rather than cut short.
    for (const char* bad : {"", "+", "-", "2.5", " 3", "3 ", "+-3", "99999999999999999999", "0x10"}) {
        EXPECT_FALSE(parseInteger(bad)) << bad;
    }
}

}  // namespace
}  // namespace tessvane::cli
