// Numbers written as a whole: the text around a value may be white space,
// nothing else; what atoi, atof or a stream would take from the front of a
// longer text is refused.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "framework/whole_numbers.h"

namespace {

TEST(WholeNumbers, IntsAndFiniteNumbersAreTakenOnlyWhole) {
    struct Case {
        const char* text;
        std::optional<int> whole;      // nullopt: no int
        std::optional<double> finite;  // nullopt: no finite number
    };
    const Case cases[] = {
        {"8", 8, 8.0},
        {" \t-12\r\n", -12, -12.0},
        {"+7", 7, 7.0},
        {"8e3", std::nullopt, 8000.0},
        {"12abc", std::nullopt, std::nullopt},
        {"2.5", std::nullopt, 2.5},
        {"1.5e-3", std::nullopt, 0.0015},
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"-inf", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},
        {"3000000000", std::nullopt, 3e9},
        {"0x10", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        int i = -1;
        EXPECT_EQ(parseWholeInt(c.text, i), c.whole.has_value()) << '"' << c.text << '"';
        if (c.whole) EXPECT_EQ(i, *c.whole) << c.text;
        else EXPECT_EQ(i, -1) << c.text << ": the value is left as it was";
        double d = -1.0;
        EXPECT_EQ(parseFiniteNumber(c.text, d), c.finite.has_value()) << '"' << c.text << '"';
        if (c.finite) EXPECT_DOUBLE_EQ(d, *c.finite) << c.text;
        else EXPECT_EQ(d, -1.0) << c.text;
    }
}

}  // namespace
