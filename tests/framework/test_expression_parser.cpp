// The expression parser: answers and error texts of whole expressions, the
// variable list, and inputs that must end in an answer rather than a crash.

#include <gtest/gtest.h>

#include <string>

#include "framework/expression_parser.h"

namespace {

struct Case {
    std::string text;
    std::string answer;
};

TEST(ExpressionParser, AnswersAndErrorsOfExpressions) {
    const std::string name40(40, 'a');
    std::string hashAt2(250, '1');
    hashAt2[1] = '#';
    const Case cases[] = {
        // precedence and associativity
        {"3 + 4 * 2", "Ans = 11"},
        {"(3 + 4) * 2", "Ans = 14"},
        {"2 ^ 3 ^ 2", "Ans = 64"},
        {"-2^2", "Ans = 4"},
        {"1 < 2 & 3", "Ans = 1"},
        {"10 - 4 - 3", "Ans = 3"},
        {"2 * 3 % 4", "Ans = 2"},
        // integer operators: 32-bit parts, arithmetic shift, sign of the left operand
        {"5 || 3", "Ans = 6"},
        {"-5 >> 1", "Ans = -3"},
        {"-7 % 3", "Ans = -1"},
        {"7.9 % -3", "Ans = 1"},
        {"1 << 33", "Ans = 2"},
        {"6 | 9", "Ans = 15"},
        {"1e20 & 1", "Ans = 0"},          // 1e20 is a multiple of 2^20
        {"4294967297 & 3", "Ans = 1"},    // 2^32 + 1 wraps to 1
        {"(0/0) & 1", "Ans = 0"},
        {"7 % 0", "Ans = nan"},
        // comparisons
        {"3 <> 3", "Ans = 0"},
        {"(0/0) <> (0/0)", "Ans = 1"},
        {"2 <= 2", "Ans = 1"},
        {"2 >= 3", "Ans = 0"},
        {"2 = 2", "Ans = 1"},
        // factorials
        {"4!", "Ans = 24"},
        {"3! !", "Ans = 720"},
        {"3!!", "Error: Unknown operator !! (col 2)"},
        {"-3!", "Ans = -3"},
        {"0!", "Ans = 1"},
        {"171!", "Ans = inf"},
        {"factorial(5)", "Ans = 120"},
        {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
        {"1e300!", "Error: Integer value expected in function factorial (col -1)"},
        {"factorial(2.5)", "Error: Integer value expected in function factorial (col 15)"},
        // constants, functions, numbers
        {"pi", "Ans = 3.14159"},
        {"EuLeR", "Ans = 2.71828"},
        {"sign(-3) + SIGN(0)", "Ans = -1"},
        {"abs(-2.5) * sqrt(16)", "Ans = 10"},
        {"log10(1000) + log(1)", "Ans = 3"},
        {"exp (0)", "Ans = 1"},
        {"1.2.3", "Ans = 1.2"},
        {"2E", "Ans = 2"},
        {"1.5e+3", "Ans = 1500"},
        {"1/0", "Ans = inf"},
        // errors with their columns
        {"", "Error: Empty expression (col 1)"},
        {"   ", "Error: Empty expression (col 4)"},
        {"2 3", "Error: Unexpected part: 3 (col 3)"},
        {"(2))", "Error: Unknown operator ) (col 4)"},
        {"2 == 3", "Error: Unknown operator == (col 3)"},
        {"2 +* 3", "Error: Unknown operator +* (col 3)"},
        {"foo(2)", "Error: Unknown function foo (col 7)"},
        {"y + 1", "Error: Unknown variable y (col 1)"},
        {"(2 + 3", "Error: Parentesis ) missing (col 7)"},
        {"2 # ", "Error: Syntax error in part: #  (col 3)"},
        {"2 +", "Error: Unexpected end of expression (col 4)"},
        {"--2", "Error: Value expected (col 2)"},
        {"+2", "Error: Value expected (col 1)"},
        {std::string(256, '1'), "Error: Too long expression, maximum number of characters exceeded (col 1)"},
        {name40 + " + 1", "Error: Syntax error in part: " + name40 + " + 1 (col 1)"},
        {"1 + " + std::string(40, '2'), "Error: Syntax error in part: " + std::string(40, '2') + " (col 5)"},
        {hashAt2, "Error: Syntax error in part: " + hashAt2.substr(1) + " (col 2)"},
    };
    for (const Case& k : cases) {
        ExpressionParser parser;
        EXPECT_EQ(parser.evaluate(k.text), k.answer) << k.text;
    }
}

TEST(ExpressionParser, AssignmentsAndTheLastAnswerLiveInTheList) {
    ParserVariableList list;
    ExpressionParser parser(&list);
    EXPECT_EQ(parser.evaluate("x = 5"), "Ans = 5");
    EXPECT_EQ(parser.evaluate("X * 2"), "Ans = 10");
    double value = 0;
    ASSERT_TRUE(list.getVariable("ans", value));
    EXPECT_EQ(value, 10.0);
    // The assignment happens before the leftover token is refused.
    EXPECT_EQ(parser.evaluate("x = 2 3"), "Error: Unexpected part: 3 (col 7)");
    ASSERT_TRUE(list.getVariable("x", value));
    EXPECT_EQ(value, 2.0);
    // A name followed by anything but "=" is an expression; "=" inside one compares.
    EXPECT_EQ(parser.evaluate("x + 1"), "Ans = 3");
    EXPECT_EQ(parser.evaluate("(x = 2)"), "Ans = 1");
    // The constants win over variables of the same name.
    EXPECT_EQ(parser.evaluate("pi = 3"), "Ans = 3");
    EXPECT_EQ(parser.evaluate("PI"), "Ans = 3.14159");
}

TEST(ParserVariableList, LookupsReplacementAndRemoval) {
    ParserVariableList list;
    list.setVariable("Alpha", 1.0);
    list.setVariable("beta", 2.0);
    list.setVariable("gamma", 3.0);
    list.setVariable("ALPHA", 4.0);  // updates, keeps the position
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.findVariable("alpha"), 0);
    EXPECT_EQ(list.findVariable("delta"), -1);
    EXPECT_FALSE(list.hasVariable("delta"));
    double value = 0;
    ASSERT_TRUE(list.getVariableByIndex(0, value));
    EXPECT_EQ(value, 4.0);
    EXPECT_FALSE(list.getVariableByIndex(3, value));
    EXPECT_FALSE(list.getVariableByIndex(-1, value));
    EXPECT_FALSE(list.getVariable("delta", value));

    // The last record takes the removed one's place.
    EXPECT_TRUE(list.deleteVariable("ALPHA"));
    EXPECT_FALSE(list.deleteVariable("alpha"));
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(list.findVariable("gamma"), 0);
    EXPECT_EQ(list.findVariable("beta"), 1);

    // Names are stored cut to 30 characters.
    const std::string longName(35, 'n');
    list.setVariable(longName, 7.0);
    EXPECT_EQ(list.findVariable(longName), -1);
    ASSERT_TRUE(list.getVariable(std::string(30, 'N'), value));
    EXPECT_EQ(value, 7.0);

    list.clear();
    EXPECT_EQ(list.size(), 0);
}

}  // namespace
