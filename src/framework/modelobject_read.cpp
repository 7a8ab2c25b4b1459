// Positional reading of the control file and the fatal reports of control-file,
// read and write errors.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "framework/control_file_lines.h"
#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "shell/log/logger.h"

namespace {

// At most this many characters of a line's rest are kept.
constexpr std::size_t restOfLineLimit = 2399;

bool isSpace(char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; }

// Reads a control file line by line; values are taken from the current line,
// white space (line ends included) is skipped between them, as a scanf
// conversion would.
class LineCursor {
public:
    explicit LineCursor(std::istream& in) : in_(in) {}

    // Moves to the next character that is no white space; false at the end of the file.
    bool skipSpace() {
        while (true) {
            while (pos_ < line_.size() && isSpace(line_[pos_])) ++pos_;
            if (pos_ < line_.size()) return true;
            if (!std::getline(in_, line_)) {
                line_.clear();
                pos_ = 0;
                newline_ = false;
                return false;
            }
            pos_ = 0;
            newline_ = !in_.eof();
        }
    }

    template <typename T>
    bool scan(T& target) {
        if (!skipSpace()) return false;
        const char* first = line_.data() + pos_;
        const char* end = line_.data() + line_.size();
        const char* stop = nullptr;
        if constexpr (std::is_same_v<T, std::string>) {
            stop = first;
            while (stop < end && !isSpace(*stop)) ++stop;
            target.assign(first, stop);
        } else {
            bool negative = false;
            const char* digits = first;
            if (digits < end && (*digits == '+' || *digits == '-')) {
                negative = *digits == '-';
                ++digits;
            }
            if (digits >= end || *digits == '+' || *digits == '-') return false;
            if constexpr (std::is_integral_v<T>) {
                // Parse the magnitude with its sign so the most negative value fits.
                std::string number = negative ? "-" : "";
                const char* p = digits;
                while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p;
                if (p == digits) return false;
                number.append(digits, p);
                T value{};
                const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
                if (result.ec != std::errc()) return false;  // out of range
                target = value;
                stop = p;
            } else {
                double value = 0.0;
                const auto result = std::from_chars(digits, end, value, std::chars_format::general);
                if (result.ec != std::errc()) return false;
                if (negative) value = -value;
                if constexpr (std::is_same_v<T, float>) {
                    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) return false;
                }
                target = static_cast<T>(value);
                stop = result.ptr;
            }
        }
        pos_ = static_cast<std::size_t>(stop - line_.data());
        return true;
    }

    // The rest of the current line, its newline included, cut to the limit.
    std::string rest() const {
        std::string r = line_.substr(std::min(pos_, line_.size()));
        if (newline_) r += '\n';
        if (r.size() > restOfLineLimit) r.resize(restOfLineLimit);
        return r;
    }

    // The next word at the current position (empty at the end of the file).
    std::string nextWord() {
        if (!skipSpace()) return {};
        std::size_t end = pos_;
        while (end < line_.size() && !isSpace(line_[end])) ++end;
        return line_.substr(pos_, end - pos_);
    }

private:
    std::istream& in_;
    std::string line_;
    std::size_t pos_ = 0;
    bool newline_ = false;
};

}  // namespace

int modelobject::scanValues(std::istream& file, std::span<const ValueTarget> targets, std::string_view label,
                            std::string& rest, bool withHints) {
    LineCursor cursor(file);
    int scanned = 0;
    for (const ValueTarget& target : targets) {
        const bool ok = std::visit([&](auto* destination) { return cursor.scan(*destination); }, target);
        if (!ok) break;
        ++scanned;
    }
    if (scanned == static_cast<int>(targets.size())) {
        rest = cursor.rest();
        return scanned;
    }
    if (withHints && logger) {
        *logger << "--> In ." << "\n" << "  Next line in Brimo control file: " << "[end-entry]";
        *logger << cursor.nextWord() << "[end-entry]";
    }
    logControlFileError(label, name, lineOfPosition(file));
    throw 17;
}

bool modelobject::findSection(std::string_view section, bool fatal) {
    if (section.empty()) return true;
    controlFile.clear();
    controlFile.seekg(0);
    std::string line;
    while (std::getline(controlFile, line)) {
        std::size_t begin = 0;
        while (begin < line.size() && isSpace(line[begin])) ++begin;
        std::size_t end = begin;
        while (end < line.size() && !isSpace(line[end])) ++end;
        if (end == begin) continue;  // a blank line
        if (std::string_view(line).substr(begin, end - begin) != section) continue;
        // A header on the last line leaves nothing to read.
        if (controlFile.peek() != std::char_traits<char>::eof()) return true;
        break;
    }
    controlFile.clear();
    if (!fatal) return false;
    logControlFileError(section, "(EOF)", lineOfPosition(controlFile));
    logClosestSection(section);
    throw 17;
}

void modelobject::controlFileError(std::string_view label, std::string_view key) const {
    logControlFileError(label, key, controlFile.is_open() ? lineOfPosition(controlFile) : 0);
    throw 17;
}

void modelobject::logControlFileError(std::string_view label, std::string_view key, long line) const {
    if (!logger) return;
    *logger << "FATAL: error in control file, " << std::string(label) << "; " << std::string(key) << "not found!";
    if (!controlFileName.empty()) {
        *logger << " (control file " << controlFileName;
        if (line > 0) *logger << ", line " << line;
        *logger << ")" << originalLineNote(controlFileName, line);
    }
    *logger << "[end-entry]";
}

void modelobject::logClosestSection(std::string_view section) const {
    if (!logger) return;
    ControlFileStream in(controlFileName, std::ios::binary);
    std::vector<std::string> headers;
    std::vector<long> lines;
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        std::size_t begin = 0;
        while (begin < line.size() && isSpace(line[begin])) ++begin;
        std::size_t end = begin;
        while (end < line.size() && !isSpace(line[end])) ++end;
        if (end == begin || line[begin] != '[') continue;
        headers.push_back(line.substr(begin, end - begin));
        lines.push_back(number);
    }
    const std::string closest = closestMatch(section, headers);
    *logger << "ERROR: section " << std::string(section) << " is not in control file " << controlFileName;
    if (closest.empty()) {
        *logger << ", nor any section header close to it";
    } else {
        const auto at = static_cast<std::size_t>(std::find(headers.begin(), headers.end(), closest) - headers.begin());
        *logger << "; the closest section header in it is " << closest << " in line " << lines[at]
                << originalLineNote(controlFileName, lines[at]);
    }
    *logger << "[end-entry]";
}

long modelobject::lineOfPosition(std::istream& in) {
    const std::ios::iostate state = in.rdstate();
    in.clear();
    const std::streampos position = in.tellg();
    if (position < 0) {
        in.setstate(state);
        return 0;
    }
    in.seekg(0);
    long line = 1;
    std::streamoff left = static_cast<std::streamoff>(position) - 1;  // the character before the position is not counted
    char buffer[4096];
    while (left > 0 && in) {
        in.read(buffer, static_cast<std::streamsize>(std::min<std::streamoff>(left, sizeof buffer)));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        line += static_cast<long>(std::count(buffer, buffer + got, '\n'));
        left -= got;
    }
    in.clear();
    in.seekg(position);
    in.setstate(state);
    return line;
}

long modelobject::linesLeftInSection(std::istream& in) {
    const std::ios::iostate state = in.rdstate();
    in.clear();
    const std::streampos position = in.tellg();
    long lines = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t begin = 0;
        while (begin < line.size() && isSpace(line[begin])) ++begin;
        if (begin == line.size()) continue;
        if (line[begin] == '[') break;
        ++lines;
    }
    in.clear();
    if (position >= 0) in.seekg(position);
    in.setstate(state);
    return lines;
}

void modelobject::checkCountFitsSection(std::istream& in, std::string_view section, std::string_view what, long count,
                                        long linesPerEntry, bool countLineHolds) const {
    if (count <= 0) return;
    const long available = linesLeftInSection(in) + (countLineHolds ? 1 : 0);
    if (count <= available / linesPerEntry) return;
    const long line = lineOfPosition(in);
    if (logger)
        *logger << "FATAL: error in control file " << controlFileName << ", line " << line << ": section "
                << std::string(section) << " gives " << std::string(what) << " " << count << ", but holds only "
                << available << " line(s) for them" << originalLineNote(controlFileName, line) << "[end-entry]";
    throw 17;
}

void modelobject::writeError(std::string_view file, int code) const {
    if (logger) *logger << "FATAL: write error " << std::string(file) << " ! (" << code << ")" << "[end-entry]";
    throw 18;
}

void modelobject::readError(std::string_view file, int code) const {
    if (logger) *logger << "FATAL: read error " << std::string(file) << " ! (" << code << ")" << "[end-entry]";
    throw 19;
}
