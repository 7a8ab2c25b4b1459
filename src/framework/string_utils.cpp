/*
 * Uppercases ASCII letters byte by byte and splits text into words; both functions build new
 * values and leave their argument unchanged.
 */
#include "framework/string_utils.h"

#include <sstream>

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}
