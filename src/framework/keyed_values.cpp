#include "framework/keyed_values.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "shell/log/logger.h"

namespace {

bool isKeyCharacter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

// Position of the first whole-key occurrence of key in text, or npos.
std::size_t findWholeKey(const std::string& text, const std::string& key) {
    if (key.empty()) return std::string::npos;
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        if (p > 0 && isKeyCharacter(text[p - 1])) continue;
        std::size_t q = p + key.size();
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
        if (q < text.size() && text[q] == '=') return p;
    }
    return std::string::npos;
}

// Position of key in text by the rule of the header, or npos when it does not
// occur at all.
std::size_t locateKey(const std::string& text, const std::string& key, Logger* log) {
    const std::size_t whole = findWholeKey(text, key);
    if (whole != std::string::npos) return whole;
    const std::size_t plain = text.find(key);
    if (plain != std::string::npos && log)
        *log << "WARNING: key " << key << " not found as a whole key, its first occurrence inside another word is read in: "
             << text << "[end-entry]";
    return plain;
}

std::string valueTextAt(const std::string& text, std::size_t p) {
    const std::string_view rest = std::string_view(text).substr(p);
    const std::size_t e = rest.find('=');
    const std::size_t s = rest.find(';');
    if (e == std::string_view::npos) return std::string(rest.substr(0, s));
    if (s == std::string_view::npos || s < e) return std::string(rest.substr(e + 1));
    return std::string(rest.substr(e + 1, s - e - 1));
}

template <typename T>
void extract(const std::string& valueText, T& value) {
    std::istringstream in(valueText);
    in >> value;
}

template <typename T>
int readList(const std::string& text, const std::string& key, std::vector<T>& values, Logger* log) {
    const std::size_t p = locateKey(text, key, log);
    if (p == std::string::npos) return 0;
    std::vector<std::string> tokens;
    splitQuoted(valueTextAt(text, p), "\t ;,", tokens);
    for (const std::string& token : tokens) {
        if (token.empty()) continue;
        T number{};
        extract(token, number);
        values.push_back(number);
    }
    return static_cast<int>(values.size());
}

}  // namespace

std::string keyedValueText(const std::string& text, const std::string& key, Logger* log) {
    const std::size_t p = locateKey(text, key, log);
    if (p == std::string::npos) throw std::out_of_range("key " + key + " not found");
    return valueTextAt(text, p);
}

void readKeyInt(const std::string& text, const std::string& key, int& value, Logger* log) {
    extract(keyedValueText(text, key, log), value);
}

void readKeyDouble(const std::string& text, const std::string& key, double& value, Logger* log) {
    extract(keyedValueText(text, key, log), value);
}

void readKeyString(const std::string& text, const std::string& key, std::string& value, Logger* log) {
    extract(keyedValueText(text, key, log), value);
}

int readKeyDoubleList(const std::string& text, const std::string& key, std::vector<double>& values, Logger* log) {
    return readList(text, key, values, log);
}

int readKeyIntList(const std::string& text, const std::string& key, std::vector<int>& values, Logger* log) {
    return readList(text, key, values, log);
}

std::string extractBracedBlock(std::string& text) {
    const std::size_t b = text.find('{');
    if (b == std::string::npos) throw std::out_of_range("no braced block");
    const std::size_t close = text.find('}', b);
    std::string block = close == std::string::npos ? text.substr(b + 1) : text.substr(b + 1, close - b);
    const std::size_t first = text.find('}');
    if (first == std::string::npos)
        text.clear();
    else
        text.erase(0, first + 1);
    return block;
}

int findOffset(std::string_view text, std::string_view pattern) {
    const std::size_t p = text.find(pattern);
    return p == std::string_view::npos ? 0 : static_cast<int>(p);
}

std::string& extractSubstring(std::string& buffer, int start, int last) {
    if (start < 0 || last < 0) return buffer;
    const auto from = std::min(static_cast<std::size_t>(start), buffer.size());
    buffer = buffer.substr(from, static_cast<std::size_t>(last) + 1);
    return buffer;
}

int splitQuoted(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens) {
    const bool quotesAreTokens = delimiters.find('"') == std::string::npos;
    std::size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        std::size_t next;
        if (quotesAreTokens && text[pos] == '"') {
            std::size_t close = pos + 1;
            for (; close < text.size(); ++close) {
                if (text[close] != '"') continue;
                const bool escaped = text[close - 1] == '\\' && text[close - 2] != '\\';  // text[pos] is the quote
                if (!escaped) break;
            }
            if (close >= text.size()) {
                tokens.push_back(text.substr(pos));
                break;
            }
            tokens.push_back(text.substr(pos, close - pos + 1));
            next = close + 2;
        } else {
            const std::size_t end = text.find_first_of(delimiters, pos);
            tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            if (end == std::string::npos) break;
            next = end + 1;
        }
        pos = next < text.size() ? text.find_first_not_of(delimiters, next) : std::string::npos;
    }
    return static_cast<int>(tokens.size());
}
