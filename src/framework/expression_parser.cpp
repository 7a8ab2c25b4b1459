/*
 * Evaluates arithmetic text by recursive descent with one token of lookahead. evaluate resets the
 * scan state, loads the first token and enters parseAssignment; from there each level calls the
 * next tighter one, from parseBitwise down to parsePrimary. A level expects its first token
 * already loaded and leaves the first token it cannot use to its caller. Faults travel as Error
 * exceptions up to evaluate, which turns them into the answer text. Variables live in the
 * ParserVariableList, so they last from one call to the next.
 */
#include "framework/expression_parser.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Changes ASCII letters only, so name matching does not depend on the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// strchr also finds the terminating NUL, hence the separate test for it. The minus sign and the
// parentheses are left out because nextToken makes each a token of its own.
bool isOperatorCharacter(char c) { return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr; }

std::string formatValue(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

// ---------------------------------------------------------------- variables

bool ParserVariableList::setVariable(const std::string& name, double value) {
    // The name is cut before the search, so a long name finds the entry an earlier call stored
    // under its first 30 characters.
    const std::string stored = name.substr(0, maxNameLength);
    const int index = findVariable(stored);
    if (index >= 0) {
        variables[static_cast<std::size_t>(index)] = ParserVariable{stored, value};
    } else {
        variables.push_back(ParserVariable{stored, value});
    }
    return true;
}

int ParserVariableList::findVariable(const std::string& name) const {
    for (std::size_t i = 0; i < variables.size(); ++i)
        if (sameName(variables[i].name, name)) return static_cast<int>(i);
    return -1;
}

bool ParserVariableList::getVariable(const std::string& name, double& value) const {
    return getVariableByIndex(findVariable(name), value);
}

// Refuses the -1 of findVariable too, so getVariable needs no test of its own; value stays
// untouched when the answer is false.
bool ParserVariableList::getVariableByIndex(int index, double& value) const {
    if (index < 0 || index >= size()) return false;
    value = variables[static_cast<std::size_t>(index)].value;
    return true;
}

bool ParserVariableList::deleteVariable(const std::string& name) {
    const int index = findVariable(name);
    if (index < 0) return false;
    // Avoids shifting the other entries, but the last variable changes its index, so indices kept
    // from before the call may no longer fit.
    variables[static_cast<std::size_t>(index)] = variables.back();
    variables.pop_back();
    return true;
}

// ---------------------------------------------------------------- numbers

int parserIntegerPart(double value) {
    if (!std::isfinite(value)) return 0;
    // fmod keeps the sign of its first argument, so a negative remainder is lifted by 2^32 first;
    // converting a negative whole number to unsigned directly would be undefined. -1.5 truncates
    // to -1, becomes 4294967295 and returns as -1; 2147483648 returns as -2147483648.
    double wrapped = std::fmod(std::trunc(value), 4294967296.0);
    if (wrapped < 0) wrapped += 4294967296.0;
    return static_cast<int>(static_cast<std::uint32_t>(wrapped));
}

// The range test is written negated so that NaN, for which both comparisons are false, is refused
// as well.
double parserFactorial(double value) {
    // The range is checked before the conversion, so no value converts out of range.
    if (!(value >= -2147483648.0 && value <= 2147483647.0) || static_cast<double>(static_cast<int>(value)) != value)
        throw ExpressionParser::Error(-1, 400, "factorial");
    const int n = static_cast<int>(value);
    if (n < 0) return n;
    double product = 1.0;
    // Stops once the product overflows to infinity, so a huge n does not loop billions of times. 5
    // gives 5*4*3*2 = 120, 0 and 1 skip the loop and give 1, and 171 gives infinity.
    for (int i = n; i >= 2 && std::isfinite(product); --i) product *= i;
    return product;
}

// ---------------------------------------------------------------- errors

ExpressionParser::Error::Error(int column_, int code_, const std::string& detail)
    : column(column_), code(code_), message(textOf(code_) + detail) {}

std::string ExpressionParser::Error::textOf(int code) {
    switch (code) {
    case 1: return "Syntax error in part: ";
    case 2: return "Syntax error";
    case 3: return "Parentesis ) missing";
    case 4: return "Empty expression";
    case 5: return "Unexpected part: ";
    case 6: return "Unexpected end of expression";
    case 7: return "Value expected";
    case 101: return "Unknown operator ";
    case 102: return "Unknown function ";
    case 103: return "Unknown variable ";
    case 200: return "Too long expression, maximum number of characters exceeded";
    case 300: return "Defining variable failed";
    case 400: return "Integer value expected in function ";
    default: return "Unknown error";
    }
}

// ---------------------------------------------------------------- parser

ExpressionParser::ExpressionParser(ParserVariableList* list) {
    // A list passed in is borrowed and has to outlive the parser; ownVariables stays empty in that
    // case.
    if (list == nullptr) {
        ownVariables = std::make_unique<ParserVariableList>();
        list = ownVariables.get();
    }
    variables = list;
}

const std::string& ExpressionParser::evaluate(const std::string& expression) {
    try {
        // The text ends at its first NUL character, as a C text would.
        const std::string given = expression.substr(0, expression.find('\0'));
        // Column 1 is written out because tokenStart still belongs to the previous call.
        if (given.size() > maxExpressionLength) throw Error(1, 200);
        text = given;
        position = 0;
        tokenStart = 0;
        lastAnswer = 0.0;
        nextToken();
        if (tokenType == tokenDelimiter && token.empty()) throw Error(column(), 4);
        const double value = parseAssignment();
        lastAnswer = value;
        // A complete expression must end at the end of the text. "2 3" stops here with the part 3
        // at column 3, while "2 ** 3" reaches the next test with the unknown operator ** at column
        // 3.
        if (tokenType != tokenDelimiter) throw Error(column(), 5, token);
        if (!token.empty()) throw Error(column(), 101, token);
        // Stored only after both tests for leftovers, so a later expression can use Ans as a
        // variable.
        variables->setVariable("Ans", value);
        // %g shows six significant digits, but the stored value keeps full precision: 1/3 reads
        // "Ans = 0.333333".
        result = formatValue("Ans = %g", value);
    } catch (const Error& error) {
        result = "Error: " + error.message + " (col " + std::to_string(error.column) + ")";
    }
    return result;
}

// Reads the token at position and leaves position just behind it. The end of the text is reported
// as a delimiter with an empty token, which is what the callers test for.
void ExpressionParser::nextToken() {
    tokenType = tokenNone;
    token.clear();
    while (position < text.size() && isBlank(text[position])) ++position;
    tokenStart = position;
    if (position >= text.size()) {
        tokenType = tokenDelimiter;
        return;
    }
    const char c = text[position];
    if (c == '(' || c == ')' || c == '-') {
        tokenType = tokenDelimiter;
        token.assign(1, c);
        ++position;
    } else if (isOperatorCharacter(c)) {
        // Takes the longest run of operator characters, so "<=" arrives as one token. Two
        // operators in a row need a blank between them, as in "3! + 2".
        tokenType = tokenDelimiter;
        while (position < text.size() && isOperatorCharacter(text[position])) token += text[position++];
    } else if (isDigit(c) || c == '.') {
        tokenType = tokenNumber;
        while (position < text.size() && (isDigit(text[position]) || text[position] == '.'))
            token += text[position++];
        if (position < text.size() && upper(text[position]) == 'E') {
            token += text[position++];
            // The sign belongs to the exponent, so "1e-3" is one number and not a subtraction.
            if (position < text.size() && (text[position] == '+' || text[position] == '-'))
                token += text[position++];
            while (position < text.size() && isDigit(text[position])) token += text[position++];
        }
    } else if (isLetter(c)) {
        while (position < text.size() && (isLetter(text[position]) || isDigit(text[position])))
            token += text[position++];
        // Looks ahead without moving position: a name followed by "(", with or without blanks
        // between, is a function, and any other name is a variable.
        std::size_t next = position;
        while (next < text.size() && isBlank(text[next])) ++next;
        tokenType = next < text.size() && text[next] == '(' ? tokenFunction : tokenVariable;
        // Names that setVariable would cut are refused here, so two long names cannot end up
        // sharing one variable.
        if (token.size() > ParserVariableList::maxNameLength) throw Error(column(), 1, text.substr(tokenStart));
    } else {
        tokenType = tokenUnknown;
        token = text.substr(position);
        position = text.size();
        throw Error(column(), 1, token);
    }
    if (token.size() > maxTokenLength) throw Error(column(), 1, text.substr(tokenStart));
}

// Only a leading variable followed by "=" is an assignment; elsewhere "=" compares. In "a = b = 2"
// the right side is the comparison b = 2, so a becomes 1 or 0.
double ExpressionParser::parseAssignment() {
    if (tokenType == tokenVariable) {
        const std::size_t savedPosition = position;
        const std::size_t savedStart = tokenStart;
        const std::string name = token;
        nextToken();
        if (tokenIs("=")) {
            nextToken();
            const double value = parseBitwise();
            if (!variables->setVariable(name, value)) throw Error(column(), 300);
            return value;
        }
        // No "=" followed, so the scan goes back to the name. All four fields are needed: the next
        // nextToken continues from position, and column() reads tokenStart.
        position = savedPosition;
        tokenStart = savedStart;
        token = name;
        tokenType = tokenVariable;
    }
    return parseBitwise();
}

// The loosest level. Its four operators share one precedence and run from left to right, unlike in
// C: "1 | 2 & 4" is (1 | 2) & 4 = 0.
double ExpressionParser::parseBitwise() {
    double value = parseComparison();
    for (;;) {
        if (tokenIs("&")) {
            nextToken();
            value = parserIntegerPart(value) & parserIntegerPart(parseComparison());
        } else if (tokenIs("|")) {
            nextToken();
            value = parserIntegerPart(value) | parserIntegerPart(parseComparison());
        } else if (tokenIs("<<")) {
            nextToken();
            // The mask keeps the count in 0..31, since shifting a 32-bit value by more is
            // undefined; a count of 33 shifts by 1.
            const int count = parserIntegerPart(parseComparison()) & 31;
            // Shifting as unsigned avoids signed overflow; 1 << 31 gives -2147483648.
            value = static_cast<int>(static_cast<std::uint32_t>(parserIntegerPart(value)) << count);
        } else if (tokenIs(">>")) {
            nextToken();
            const int count = parserIntegerPart(parseComparison()) & 31;
            value = parserIntegerPart(value) >> count;
        } else {
            return value;
        }
    }
}

// Comparisons give 1 or 0 and chain from the left: "3 > 2 > 1" becomes 1 > 1 and gives 0. With a
// NaN operand only "<>" gives 1.
double ExpressionParser::parseComparison() {
    double value = parseSum();
    for (;;) {
        if (tokenIs("=")) {
            nextToken();
            value = value == parseSum() ? 1.0 : 0.0;
        } else if (tokenIs("<>")) {
            nextToken();
            value = value != parseSum() ? 1.0 : 0.0;
        } else if (tokenIs("<")) {
            nextToken();
            value = value < parseSum() ? 1.0 : 0.0;
        } else if (tokenIs(">")) {
            nextToken();
            value = value > parseSum() ? 1.0 : 0.0;
        } else if (tokenIs("<=")) {
            nextToken();
            value = value <= parseSum() ? 1.0 : 0.0;
        } else if (tokenIs(">=")) {
            nextToken();
            value = value >= parseSum() ? 1.0 : 0.0;
        } else {
            return value;
        }
    }
}

// The loop groups from the left, so "10 - 4 - 3" is 3; recursing into parseSum for the right
// operand would give 9.
double ExpressionParser::parseSum() {
    double value = parseProduct();
    for (;;) {
        if (tokenIs("+")) {
            nextToken();
            value += parseProduct();
        } else if (tokenIs("-")) {
            nextToken();
            value -= parseProduct();
        } else {
            return value;
        }
    }
}

double ExpressionParser::parseProduct() {
    double value = parsePower();
    for (;;) {
        if (tokenIs("*")) {
            nextToken();
            value *= parsePower();
        } else if (tokenIs("/")) {
            nextToken();
            // Division by zero raises no Error; it gives an infinity or NaN, which goes on through
            // the calculation.
            value /= parsePower();
        } else if (tokenIs("%")) {
            nextToken();
            // The remainder works on integer parts and takes the sign of the left operand: 7.9 % 4
            // gives 3, -7 % 3 gives -1. The case of -1 below also avoids -2147483648 % -1, which
            // overflows in C++.
            const int left = parserIntegerPart(value);
            const int right = parserIntegerPart(parsePower());
            // A zero divisor has no remainder; -1 divides every number.
            if (right == 0) value = std::nan("");
            else if (right == -1) value = 0.0;
            else value = left % right;
        } else if (tokenIs("||")) {
            nextToken();
            // "||" is the bitwise exclusive or and binds as tightly as "*": "1 + 6 || 3" is 1 + 5
            // = 6.
            value = parserIntegerPart(value) ^ parserIntegerPart(parsePower());
        } else {
            return value;
        }
    }
}

// Groups from the left, so "2 ^ 3 ^ 2" is 8 ^ 2 = 64. Both operands come from parseUnary, so the
// minus binds tighter than the power: "-2 ^ 2" is 4 and "2 ^ -1" is 0.5.
double ExpressionParser::parsePower() {
    double value = parseUnary();
    while (tokenIs("^")) {
        nextToken();
        value = std::pow(value, parseUnary());
    }
    return value;
}

// Accepts a single leading minus; a second one reaches parsePrimary and fails with code 7. The
// minus is applied before any "!".
double ExpressionParser::parseUnary() {
    double value;
    if (tokenIs("-")) {
        nextToken();
        value = -parseCall();
    } else {
        value = parseCall();
    }
    while (tokenIs("!")) {
        nextToken();
        value = parserFactorial(value);
    }
    return value;
}

double ExpressionParser::parseCall() {
    if (tokenType == tokenFunction) {
        // Copied because nextToken overwrites token. A function token guarantees that "(" comes
        // next, so parseParentheses reads exactly one bracketed argument.
        const std::string name = token;
        nextToken();
        const double argument = parseParentheses();
        return evaluateFunction(name, argument);
    }
    return parseParentheses();
}

double ExpressionParser::parseParentheses() {
    if (tokenIs("(")) {
        nextToken();
        // Starts again at the loosest level but below parseAssignment, so nothing inside
        // parentheses can set a variable.
        const double value = parseBitwise();
        // The column is that of the token found instead, or one past the end of the text: "(1 + 2"
        // reports column 7.
        if (!tokenIs(")")) throw Error(column(), 3);
        nextToken();
        return value;
    }
    return parsePrimary();
}

double ExpressionParser::parsePrimary() {
    if (tokenType == tokenNumber) {
        const double value = std::strtod(token.c_str(), nullptr);
        nextToken();
        return value;
    }
    if (tokenType == tokenVariable) {
        double value = 0.0;
        // The constants are tested before the list, so a variable stored under either name does
        // not change what the name yields here.
        if (sameName(token, "PI")) value = 3.141592653589793;
        else if (sameName(token, "EULER")) value = 2.718281828459045;
        else if (!variables->getVariable(token, value)) throw Error(column(), 103, token);
        nextToken();
        return value;
    }
    // Separates a text that stops too early, such as "2 +", from a wrong token where a value
    // belongs, such as the ")" in "2 * )".
    if (tokenType == tokenDelimiter && token.empty()) throw Error(column(), 6);
    throw Error(column(), 7);
}

// Matches names without regard to case. Arguments outside a function's domain raise no Error
// except in FACTORIAL: SQRT of -1 gives NaN. Angles are in radians and LOG is the natural
// logarithm.
double ExpressionParser::evaluateFunction(const std::string& name, double x) {
    std::string key;
    for (char c : name) key += upper(c);
    if (key == "ABS") return std::fabs(x);
    if (key == "EXP") return std::exp(x);
    if (key == "SIGN") return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
    if (key == "SQRT") return std::sqrt(x);
    if (key == "LOG") return std::log(x);
    if (key == "LOG10") return std::log10(x);
    if (key == "SIN") return std::sin(x);
    if (key == "COS") return std::cos(x);
    if (key == "TAN") return std::tan(x);
    if (key == "ASIN") return std::asin(x);
    if (key == "ACOS") return std::acos(x);
    if (key == "ATAN") return std::atan(x);
    if (key == "FACTORIAL") {
        try {
            return parserFactorial(x);
        } catch (const Error& error) {
            // parserFactorial knows no position and throws column -1, so a copy of the caught
            // const error gets the parser's current column.
            Error atCall = error;
            atCall.column = column();
            throw atCall;
        }
    }
    throw Error(column(), 102, name);
}
