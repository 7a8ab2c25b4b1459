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
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

namespace {

// At most this many characters of a line's rest are kept.
constexpr std::size_t restOfLineLimit = 2399;

bool isSpace(char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; }

enum class ScanOutcome { read, missing, malformed };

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

    // The token at the current position (up to the next white space) read
    // as a value of the type: a whole number as a whole token of digits with
    // an optional sign (a fraction of zeros allowed: "2.0" is 2), a real as a
    // whole finite number of the C locale.  So "2.5", "1e3", "3abc", "0x10"
    // are no int, "0,005" and "nan" no double;
    // what follows the token after white space is the rest of the line.  On
    // success the position is after the token; otherwise it stays on it.
    template <typename T>
    ScanOutcome scan(T& target) {
        if (!skipSpace()) return ScanOutcome::missing;
        std::size_t stop = pos_;
        while (stop < line_.size() && !isSpace(line_[stop])) ++stop;
        const std::string_view token(line_.data() + pos_, stop - pos_);
        if constexpr (std::is_same_v<T, std::string>) {
            target.assign(token);
        } else if constexpr (std::is_same_v<T, int>) {
            if (!parseLoneWholeInt(token, target)) return ScanOutcome::malformed;
        } else if constexpr (std::is_same_v<T, long>) {
            if (!parseLoneWholeLong(token, target)) return ScanOutcome::malformed;
        } else {
            double value = 0.0;
            if (!parseFiniteNumber(token, value)) return ScanOutcome::malformed;
            if constexpr (std::is_same_v<T, float>) {
                if (std::fabs(value) > std::numeric_limits<float>::max()) return ScanOutcome::malformed;
            }
            target = static_cast<T>(value);
        }
        pos_ = stop;
        return ScanOutcome::read;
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
        const ScanOutcome outcome = std::visit([&](auto* destination) { return cursor.scan(*destination); }, target);
        if (outcome != ScanOutcome::read) break;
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

void modelobject::scanInRange(std::istream& file, ValueTarget target, std::string_view label,
                              std::string_view section, std::string_view key, const ValueRange& range, int code) {
    LineCursor cursor(file);
    const ScanOutcome outcome = std::visit([&](auto* destination) { return cursor.scan(*destination); }, target);
    const bool whole = std::holds_alternative<int*>(target) || std::holds_alternative<long*>(target);
    const ValueRange allowed = whole ? range.wholeNumbers() : range;
    if (outcome == ScanOutcome::read) {
        restOfLine = cursor.rest();
        const double value = std::visit(
            [](auto* destination) -> double {
                if constexpr (std::is_arithmetic_v<std::remove_pointer_t<decltype(destination)>>)
                    return static_cast<double>(*destination);
                else
                    return 0.0;
            },
            target);
        requireInRange(logger, {controlFileName, std::string(section), "", lineOfPosition(file)}, key, value,
                       allowed, code);
        return;
    }
    // The next section's header where the value belongs: the value is missing.
    const std::string token = outcome == ScanOutcome::malformed ? cursor.nextWord() : std::string();
    if (outcome == ScanOutcome::malformed && token.front() != '[') {
        // The value as written, on the line the scan stopped on.
        refuseValueText(logger, {controlFileName, std::string(section), "", lineOfPosition(file)}, key, token,
                        allowed, code);
    }
    if (logger) {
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
