// Feeds arbitrary text to the expression parser, one expression per line over
// one variable list: every line must end in an answer or an error text, never
// in a crash, a hang or a read outside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/expression_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ParserVariableList variables;
    ExpressionParser parser(&variables);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string& answer = parser.evaluate(input.substr(start, end - start));
        if (answer.rfind("Ans = ", 0) != 0 && answer.rfind("Error: ", 0) != 0) __builtin_trap();
        start = end + 1;
    }
    double value = 0.0;
    for (int i = -1; i <= variables.size(); ++i) variables.getVariableByIndex(i, value);
    variables.deleteVariable("Ans");
    return 0;
}
