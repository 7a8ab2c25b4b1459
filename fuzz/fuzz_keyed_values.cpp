// Feeds arbitrary text to the keyed-value readers and the block splitter: no
// input may crash, hang or read outside the text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/keyed_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first line is the key, the rest the keyed text.
    const std::size_t nl = input.find('\n');
    const std::string key = input.substr(0, nl == std::string::npos ? 0 : nl);
    std::string text = nl == std::string::npos ? input : input.substr(nl + 1);

    int i = 0;
    double d = 0;
    std::string s;
    std::vector<double> ds;
    std::vector<int> is;
    try {
        readKeyInt(text, key, i);
        readKeyDouble(text, key, d);
        readKeyString(text, key, s);
    } catch (const std::out_of_range&) {
    }
    readKeyDoubleList(text, key, ds);
    readKeyIntList(text, key, is);
    std::vector<std::string> tokens;
    splitQuoted(text, key.empty() ? " " : key, tokens);
    findOffset(text, key);
    std::string copy = text;
    extractSubstring(copy, static_cast<int>(size % 7), static_cast<int>(size % 13));

    std::size_t rounds = 0;
    while (text.find('{') != std::string::npos) {
        extractBracedBlock(text);
        if (++rounds > size + 1) __builtin_trap();  // the text must shrink every round
    }
    return 0;
}
