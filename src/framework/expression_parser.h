#pragma once
// ExpressionParser: evaluates one arithmetic expression or one assignment at a
// time over double values, with named variables kept in a ParserVariableList.
// It answers with a text: "Ans = %g" with the value, or
// "Error: %s (col %i)" with the message and the 1-based column where the
// fault was found.  No file, no global state: each thread makes its own.

#include <memory>
#include <string>
#include <vector>

// One named value; names compare without regard to case.
struct ParserVariable {
    std::string name;
    double value = 0.0;
};

// The variables of a parser in insertion order; lookups run from the first.
class ParserVariableList {
public:
    // Longest stored name: a longer one is stored cut to this length.
    static constexpr std::size_t maxNameLength = 30;

    // Updates the value and spelling of an existing variable, or appends one.
    bool setVariable(const std::string& name, double value);
    // Index of the first variable of that name, or -1.
    int findVariable(const std::string& name) const;
    bool hasVariable(const std::string& name) const { return findVariable(name) != -1; }
    bool getVariable(const std::string& name, double& value) const;
    bool getVariableByIndex(int index, double& value) const;
    // The last variable takes the removed one's place.
    bool deleteVariable(const std::string& name);
    void clear() { variables.clear(); }
    int size() const { return static_cast<int>(variables.size()); }

private:
    std::vector<ParserVariable> variables;
};

class ExpressionParser {
public:
    // The fault the parsing raises and evaluate catches: the code, its text
    // (followed for some codes by the offending part) and the column.
    struct Error {
        int column = -1;
        int code = 0;
        std::string message;
        Error(int column, int code, const std::string& detail = std::string());
        static std::string textOf(int code);
    };

    // Longest expression text.
    static constexpr std::size_t maxExpressionLength = 255;
    // Longest token.
    static constexpr std::size_t maxTokenLength = 31;

    // With no list the parser makes an empty one of its own.
    explicit ExpressionParser(ParserVariableList* variables = nullptr);

    // The answer text, valid until the next call; never throws.
    const std::string& evaluate(const std::string& expression);

    ParserVariableList& getVariables() { return *variables; }

private:
    enum TokenType { tokenNone = -1, tokenDelimiter = 0, tokenNumber = 1, tokenVariable = 2, tokenFunction = 3, tokenUnknown = 4 };

    void nextToken();
    int column() const { return static_cast<int>(tokenStart) + 1; }
    bool tokenIs(const char* text) const { return tokenType == tokenDelimiter && token == text; }

    double parseAssignment();
    double parseBitwise();
    double parseComparison();
    double parseSum();
    double parseProduct();
    double parsePower();
    double parseUnary();
    double parseCall();
    double parseParentheses();
    double parsePrimary();
    double evaluateFunction(const std::string& name, double argument);

    std::string text;
    std::size_t position = 0;
    std::size_t tokenStart = 0;
    std::string token;
    int tokenType = tokenNone;
    double lastAnswer = 0.0;
    std::string result;
    std::unique_ptr<ParserVariableList> ownVariables;
    ParserVariableList* variables = nullptr;
};

// The operators on 32-bit integer parts: a value is taken modulo 2^32 as a
// signed 32-bit integer, a value that is not finite as 0.
int parserIntegerPart(double value);
// n! for a whole number in the 32-bit range (a negative one is returned
// unchanged); throws ExpressionParser::Error 400 (column -1) otherwise.
double parserFactorial(double value);
