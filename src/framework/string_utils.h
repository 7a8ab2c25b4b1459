#pragma once
// Small text helpers shared by every layer.

#include <istream>
#include <string>
#include <string_view>
#include <vector>

// The text with the bytes 'a'..'z' replaced by 'A'..'Z'; every other byte unchanged (no locale).
std::string toUpperAscii(std::string_view text);

// The words of a text, split at white space.
std::vector<std::string> wordsOf(const std::string& text);

// True when a value of type T can be read at the stream's current position;
// the position is left where it was.
template <typename T>
bool valueFollows(std::istream& in) {
    const auto position = in.tellg();
    T value{};
    in >> value;
    const bool ok = !in.fail();
    in.clear();
    in.seekg(position);
    return ok;
}
