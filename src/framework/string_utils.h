#pragma once
// Small text helpers shared by every layer.

#include <string>
#include <string_view>

// The text with the bytes 'a'..'z' replaced by 'A'..'Z'; every other byte unchanged (no locale).
std::string toUpperAscii(std::string_view text);
