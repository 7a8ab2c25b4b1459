/*
 * Finds values in control-file text and reports misspelt or repeated keys. The reading functions
 * locate a key, cut out its value text and convert it through a string stream; the list readers
 * split that text into tokens first. A missing key throws in the single-value readers, while the
 * list readers return 0. The section reader works line by line instead: it matches each line's key
 * against a known list, passes the value to a callback, and leaves repeats and unknown keys to a
 * helper object that remembers the line of each key.
 */
#include "framework/keyed_values.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "framework/control_file_lines.h"
#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

namespace {

// Plain ASCII ranges keep the result independent of the locale; a byte of a non-ASCII letter
// counts as a word boundary.
bool isKeyCharacter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

// Position of the first whole-key occurrence of key in text, or npos.
std::size_t findWholeKey(const std::string& text, const std::string& key) {
    if (key.empty()) return std::string::npos;
    // Searching "ID" in "GridID = 4; ID = 3;" meets position 4 first, rejects it because "d"
    // stands before it, and goes on to position 12.
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        if (p > 0 && isKeyCharacter(text[p - 1])) continue;
        std::size_t q = p + key.size();
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
        // Requiring "=" also rejects the key's name where it stands inside a value, as in "Symbol
        // = ID;".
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

// p must not exceed the text's length, or substr throws. Blanks around the value stay: "ID = 3; X"
// from 0 has "=" at 3 and ";" at 6 and gives " 3".
std::string valueTextAt(const std::string& text, std::size_t p) {
    const std::string_view rest = std::string_view(text).substr(p);
    const std::size_t e = rest.find('=');
    const std::size_t s = rest.find(';');
    if (e == std::string_view::npos) return std::string(rest.substr(0, s));
    if (s == std::string_view::npos || s < e) return std::string(rest.substr(e + 1));
    return std::string(rest.substr(e + 1, s - e - 1));
}

// A failed read is not reported. The stream stores 0 when no number can be parsed and the type's
// limit when it overflows, but leaves value untouched when the text runs out before any conversion
// starts. An int read from "3.7" becomes 3.
template <typename T>
void extract(const std::string& valueText, T& value) {
    std::istringstream in(valueText);
    in >> value;
}

// The result counts elements already in values: with two present, "Xcoords = 1.5, 2, 3;" adds
// three and returns 5.
template <typename T>
int readList(const std::string& text, const std::string& key, std::vector<T>& values, Logger* log) {
    const std::size_t p = locateKey(text, key, log);
    if (p == std::string::npos) return 0;
    std::vector<std::string> tokens;
    splitQuoted(valueTextAt(text, p), "\t ;,", tokens);
    for (const std::string& token : tokens) {
        if (token.empty()) continue;
        // The zero matters for a token of white space that is no delimiter, such as a newline: the
        // stream then leaves number as it was.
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

// Braces do not nest: an inner "}" ends the block. "1 a { ID = 3; } 2 b { ID = 4; }" gives " ID =
// 3; }" and leaves " 2 b { ID = 4; }" for the next call.
std::string extractBracedBlock(std::string& text) {
    const std::size_t b = text.find('{');
    if (b == std::string::npos) throw std::out_of_range("no braced block");
    const std::size_t close = text.find('}', b);
    // A length of close - b, counted from b + 1, takes in the closing brace.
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
    // substr throws for a start beyond the end, so start is limited to the length, which yields an
    // empty string.
    const auto from = std::min(static_cast<std::size_t>(start), buffer.size());
    // Adding 1 after the conversion to size_t avoids an int overflow for the largest last.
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
                // For the first character after the opening quote, text[close - 1] is that quote
                // and no backslash, so the test stops before text[close - 2] could reach in front
                // of the text.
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
            // A quote inside an unquoted token has no special role: x"y z" splits at the blank
            // into x"y and z".
            const std::size_t end = text.find_first_of(delimiters, pos);
            tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            if (end == std::string::npos) break;
            next = end + 1;
        }
        pos = next < text.size() ? text.find_first_not_of(delimiters, next) : std::string::npos;
    }
    return static_cast<int>(tokens.size());
}

// ---- key lines of a control-file section --------------------------------------

int editDistance(std::string_view a, std::string_view b) {
    // Optimal string alignment: three rows of the dynamic table suffice.
    const std::size_t n = b.size();
    // Entry j of a row is the distance from the first characters of a to the first j of b; before,
    // previous and current belong to i - 2, i - 1 and i characters of a.
    std::vector<int> before(n + 1), previous(n + 1), current(n + 1);
    for (std::size_t j = 0; j <= n; ++j) previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= n; ++j) {
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            int best = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            // A swap counts as one edit on top of the distance two characters back in both words,
            // so "tiemstep" is 1 from "timestep", not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, before[j - 2] + 1);
            current[j] = best;
        }
        // The two swaps move each row back by one without copying; current then holds the oldest
        // row, which the next pass overwrites.
        before.swap(previous);
        previous.swap(current);
    }
    // The last finished row has been swapped into previous, which also holds the right answer, n,
    // when a is empty.
    return previous[n];
}

std::string closestMatch(std::string_view word, const std::vector<std::string>& candidates, int maxEdits) {
    std::string best;
    // Starting one above the limit lets a single strict comparison enforce maxEdits and keep the
    // first of equal candidates.
    int bestEdits = maxEdits + 1;
    for (const std::string& candidate : candidates) {
        const int edits = editDistance(word, candidate);
        if (edits < bestEdits) {
            bestEdits = edits;
            best = candidate;
        }
    }
    return best;
}

// Blanks within the key stay, so "time step = 60" gives "time step"; a line starting with "="
// gives an empty key.
std::string keyOfLine(std::string_view line) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0;
    while (begin < line.size() && isBlank(line[begin])) ++begin;
    std::size_t end = line.find('=', begin);
    if (end == std::string_view::npos) {
        end = begin;
        while (end < line.size() && !isBlank(line[end])) ++end;
    }
    while (end > begin && isBlank(line[end - 1])) --end;
    return std::string(line.substr(begin, end - begin));
}

// lines_ is sized from keys_, not from the moved-from parameter, so keys_ must stay declared
// before lines_.
KeyLineSection::KeyLineSection(Logger* log, std::string file, std::string section, std::vector<std::string> keys)
    : log_(log), file_(std::move(file)), section_(std::move(section)), keys_(std::move(keys)),
      lines_(keys_.size(), 0) {}

// Line numbers must start at 1, since 0 marks a key not yet given. An index outside keys is
// ignored.
void KeyLineSection::keyGiven(std::size_t k, long line) {
    if (k >= keys_.size()) return;
    if (lines_[k] != 0 && log_)
        *log_ << "WARNING: key " << keys_[k] << " is given twice in section " << section_ << " of control file "
              << file_ << ", in line " << lines_[k] << " and in line " << line << "; the value of line " << line
              << " is used" << originalLineNote(file_, lines_[k]) << originalLineNote(file_, line) << "[end-entry]";
    // Storing the newest line makes a third occurrence be reported against the second.
    lines_[k] = line;
}

void KeyLineSection::unknownKeyLine(std::string_view line, long lineNumber) {
    const std::string key = keyOfLine(line);
    // Set before the logger is checked, so the section's end is noted without one too.
    if (!key.empty() && key.front() == '[') ended_ = true;
    if (ended_ || key.empty() || !log_) return;
    *log_ << "WARNING: unknown key " << key << " in line " << lineNumber << " of control file " << file_
          << ", section " << section_ << ": the line is not used";
    const std::string proposal = closestMatch(key, keys_);
    if (!proposal.empty()) *log_ << "; did you mean " << proposal << "?";
    *log_ << originalLineNote(file_, lineNumber) << "[end-entry]";
}

void readKeyLines(std::istream& in, Logger* log, const std::string& file, const std::string& section,
                  const std::vector<std::string>& keys, const KeyLineValue& take) {
    KeyLineSection keyLines(log, file, section, keys);
    long lineNumber = modelobject::lineOfPosition(in);
    std::string line;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::size_t start = line.find_first_not_of(" \t\r");
        // The line that ends the section has already been taken from the stream, so a caller
        // reading on starts after that blank line or header.
        if (start == std::string::npos || line[start] == '[') break;
        const std::size_t equals = line.find('=');
        const std::string key = keyOfLine(line);
        const auto known = std::find(keys.begin(), keys.end(), key);
        // Without "=" there is no value to pass on, so even a line starting with a known key goes
        // this way.
        if (equals == std::string::npos || known == keys.end()) {
            keyLines.unknownKeyLine(line, lineNumber);
            continue;
        }
        const auto k = static_cast<std::size_t>(known - keys.begin());
        keyLines.keyGiven(k, lineNumber);
        std::istringstream after(line.substr(equals + 1));
        std::string value;
        after >> value;
        // take runs for every occurrence of a repeated key, so the later line wins only if take
        // overwrites. value and the source object last only for this call; take must copy what it
        // keeps.
        take(k, value, ValueSource{file, section, "", lineNumber});
    }
}
