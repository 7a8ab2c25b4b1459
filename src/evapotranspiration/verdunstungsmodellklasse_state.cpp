// The evapotranspiration's part of the stored model state: the sunshine
// bookkeeping that the night steps of a sub-daily run take their relative
// sunshine from.  A run continued from its stored state resumes the day's
// sum (or the last day's mean) where the earlier run left it.
//
// Section of the storage content file, after the surface routing's and
// before the snow model's, which stays the last:
//   "[evapotranspiration]"
//   "<in-day flag> <day steps> (in-day flag and day steps of the sunshine mean)"
//   "<first row> <last row> <columns> (rows and columns of SSDTemp)"
//   per row: the values of columns 1..columns, then "(SSDTemp row <r>)"
//   an empty line

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "framework/stored_text.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

namespace {

const char* const sectionHead = "[evapotranspiration]";

// A day step is at least a minute long: no run holds more day steps in a row
// than a leap year has minutes (a polar summer has no night step for months).
constexpr long mostDaySteps = 366L * 1440L;

std::vector<std::string_view> lineWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    constexpr std::string_view blanks = " \t\r\v\f";
    while (i < line.size()) {
        i = line.find_first_not_of(blanks, i);
        if (i == std::string_view::npos) break;
        std::size_t end = line.find_first_of(blanks, i);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

// The storage content file cut into its lines (without their line ends).
std::vector<std::string_view> linesOf(const std::string& text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(std::string_view(text).substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Reads the stored section of the sunshine bookkeeping and refuses, with
// int 71, what the run cannot start from: the file, its line and what is
// wrong.
class SunshineSectionReader {
public:
    SunshineSectionReader(Logger* log, std::string file, const std::vector<std::string_view>& lines)
        : log_(log), file_(std::move(file)), lines_(lines) {}

    [[noreturn]] void refuse(long line, const std::string& what) const {
        if (log_)
            *log_ << "FATAL: (evapotranspiration) storage content file " << file_ << ", line " << line << ", "
                  << sectionHead << ": " << what << "[end-entry]";
        throw 71;
    }

    // The words of line `line` (1-based); a line beyond the file's end is
    // refused naming what it should hold.
    std::vector<std::string_view> wordsAt(long line, const std::string& expected) const {
        if (line > static_cast<long>(lines_.size()))
            refuse(static_cast<long>(lines_.size()), "the section ends here, before " + expected);
        return lineWords(lines_[static_cast<std::size_t>(line - 1)]);
    }

    // The number of a word as written; "nan", "inf" and numbers beyond the
    // doubles are kept to be named by the range check, any other word that
    // is no number as a whole (a trailing word, a comma, hex) is refused.
    double number(std::string_view word, long line, const std::string& block, const std::string& key,
                  const ValueRange& range) const {
        double value = 0.0;
        if (parseFiniteNumber(word, value)) return value;
        const std::string text(word);
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0' && !std::isfinite(value) && text.find_first_of("xX") == std::string::npos)
            return value;
        refuse(line, (block.empty() ? "" : block + ": ") + key + " = \"" + text + "\" is no number; allowed: " +
                         range.text());
    }

    // A value within its range, or the range message with code 71.
    double value(std::string_view word, long line, const std::string& block, const std::string& key,
                 const ValueRange& range) const {
        const double v = number(word, line, block, key, range);
        requireInRange(log_, {file_, sectionHead, block, line}, key, v, range, 71);
        return v;
    }

private:
    Logger* log_;
    std::string file_;
    const std::vector<std::string_view>& lines_;
};

}  // namespace

// Read codes 2 and 4 neither read nor write the section; 0 writes it only.
// A file or section that is missing (a state stored before the section
// existed) leaves the start values with a warning.
void verdunstungsmodellklasse::readStorageContent(const std::string& fileName, int readCode) {
    if (active == 0 || fileName.empty() || readCode == 2 || readCode == 4) return;
    storageContentFileName = fileName;
    if (readCode == 0 || !sunshineMean) return;
    std::string name = fileName;
    prefixRelativePath(inputDirectory, name);
    requireWholeStoredState(logger, name);
    std::ifstream probe(name);
    if (!probe) {
        if (logger)
            *logger << "WARNING: in evapotranspiration: error opening storage content file " << name
                    << "; the sunshine mean starts anew" << "[end-entry]";
        return;
    }
    probe.close();
    const std::string text = readStorageContentFile(logger, name);
    const std::vector<std::string_view> lines = linesOf(text);
    const auto holdsHead = [&](std::size_t k) { return lines[k].find(sectionHead) != std::string_view::npos; };
    std::size_t head = 0;
    while (head < lines.size() && !holdsHead(head)) ++head;
    if (head == lines.size()) {
        if (logger)
            *logger << "WARNING: in evapotranspiration: " << sectionHead << " not found in storage content file "
                    << name << "; the sunshine mean starts anew" << "[end-entry]";
        return;
    }
    const SunshineSectionReader in(logger, name, lines);
    // Lines counted from 1: the head is line headLine.
    const long headLine = static_cast<long>(head) + 1;
    for (std::size_t k = head + 1; k < lines.size(); ++k)
        if (holdsHead(k))
            in.refuse(static_cast<long>(k) + 1, std::string("the section is given twice (first in line ") +
                                                    std::to_string(headLine) +
                                                    "): a stored state holds the sunshine bookkeeping once");

    const long countsLine = headLine + 1;
    const auto counts = in.wordsAt(countsLine, "the line of the in-day flag and the day steps");
    if (counts.empty() || counts[0].starts_with("("))
        in.refuse(countsLine, "the in-day flag and the day steps are missing");
    if (counts.size() < 2 || counts[1].starts_with("(")) in.refuse(countsLine, "the day steps are missing");
    const int flag = static_cast<int>(in.value(counts[0], countsLine, "", "in-day flag", ValueRange::oneOf({0, 1})));
    const int steps =
        static_cast<int>(in.value(counts[1], countsLine, "", "day steps", ValueRange::count(mostDaySteps, true)));

    const long shapeLine = countsLine + 1;
    const auto shape = in.wordsAt(shapeLine, "the line of the rows and columns of SSDTemp");
    const std::string shapeKeys[3] = {"first row", "last row", "number of columns"};
    const int expected[3] = {firstRow, lastRow, ncols};
    for (std::size_t k = 0; k < 3; ++k) {
        if (k >= shape.size() || shape[k].starts_with("("))
            in.refuse(shapeLine, "the " + shapeKeys[k] + " of SSDTemp is missing");
        const double stored = in.number(shape[k], shapeLine, "", shapeKeys[k], ValueRange::finite());
        if (stored != expected[k])
            in.refuse(shapeLine, "error in storage file content reading " + shapeKeys[k] +
                                     ":\nvalue in actual control is:   " + std::to_string(expected[k]) +
                                     "\nbut value in storage file is: " + storedNumber(stored));
    }

    // SSDTemp holds the day's sum of the relative sunshine (each step's in
    // 0..1) in a day, the last day's mean at night.
    const ValueRange sunshine = ValueRange::between(0.0, flag == 1 ? std::max(steps, 1) : 1.0);
    // Read into a copy: a refused section leaves the start values.
    std::vector<double> values(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) *
                               static_cast<std::size_t>(std::max(ncols, 0)));
    std::size_t k = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        const long line = shapeLine + 1 + (r - firstRow);
        const std::string row = "SSDTemp row " + std::to_string(r);
        const auto words = in.wordsAt(line, row);
        // A row holds its values, then "(SSDTemp row <r>)".
        std::size_t held = 0;
        while (held < words.size() && !words[held].starts_with("(")) ++held;
        if (held + 2 < words.size() && words[held] == "(SSDTemp" && words[held + 1] == "row") {
            const std::string_view label = words[held + 2].substr(0, words[held + 2].find(')'));
            if (label != std::to_string(r))
                in.refuse(line, "this line holds SSDTemp row " + std::string(label) + ", but " + row + " belongs here");
        }
        if (held < static_cast<std::size_t>(ncols))
            in.refuse(line, held == 0 ? row + " is missing"
                                      : row + " holds " + std::to_string(held) + " of its " + std::to_string(ncols) +
                                            " values");
        if (held > static_cast<std::size_t>(ncols))
            in.refuse(line, row + " holds " + std::to_string(held) + " values, but the grid has " +
                                std::to_string(ncols) + " columns");
        for (int c = 1; c <= ncols; ++c, ++k) {
            const std::string_view word = words[static_cast<std::size_t>(c - 1)];
            const std::string block = "row " + std::to_string(r) + ", column " + std::to_string(c);
            // Cells outside the domain hold the nodata value.
            values[k] = sunshineMean[r][c] == nodata_value ? in.number(word, line, block, "SSDTemp", ValueRange::finite())
                                                           : in.value(word, line, block, "SSDTemp", sunshine);
        }
    }
    k = 0;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c, ++k)
            if (sunshineMean[r][c] != nodata_value) sunshineMean[r][c] = values[k];
    inDay = flag == 1;
    dayStepCount = steps;
}

void verdunstungsmodellklasse::writeStorageContent() {
    if (storageContentFileName.empty() || !sunshineMean) return;
    std::string name = storageContentFileName;
    prefixRelativePath(outputDirectory, name);
    std::string text = sectionHead;
    text += '\n';
    text += std::to_string(inDay ? 1 : 0) + ' ' + std::to_string(dayStepCount) +
            " (in-day flag and day steps of the sunshine mean)\n";
    text += std::to_string(firstRow) + ' ' + std::to_string(lastRow) + ' ' + std::to_string(ncols) +
            " (rows and columns of SSDTemp)\n";
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) text += storedNumber(sunshineMean[r][c]) + ' ';
        text += "(SSDTemp row " + std::to_string(r) + ")\n";
    }
    text += "\n";
    // The other modules wrote their sections before; this one is appended
    // to the file the run holds until its end.
    const SectionWriteFailure failed = writeFileSection(name, text, false);
    if (failed.error != 0)
        writeError(failed.opening ? name + openFailureReason(name, failed.error) : name, failed.error);
}
