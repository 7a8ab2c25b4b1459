// Reading and evaluating the operation-rule tables of reservoirs and
// abstractions.

#include "routing/rule_table.h"

#include <cstdlib>
#include <sstream>

#include "routing/reservoir.h"

namespace {

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// The number a whole word stands for.
bool wholeNumber(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0';
}

}  // namespace

bool RuleTable::seekSection(std::istream& in, const std::string& section) {
    in.clear();
    in.seekg(0);
    std::string word;
    while (in >> word) {
        std::string rest;
        std::getline(in, rest);
        if (word == section) return true;
    }
    in.clear();
    return false;
}

std::vector<double> RuleTable::readHeader(std::istream& in, const Failure& fail) {
    std::string line;
    std::getline(in, line);
    line = withoutLineEnd(line);
    std::vector<double> header;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        double v = 0.0;
        if (!wholeNumber(word, v)) fail("the header line holds \"" + word + "\", but only numbers may stand there");
        header.push_back(v);
    }
    if (header.empty()) fail("the header line holds no row count");
    rowCount = static_cast<int>(header[0]);
    return header;
}

void RuleTable::readTable(std::istream& in, const std::vector<double>& header, const Failure& fail) {
    columnCount = header.size() > 1 ? static_cast<int>(header.size()) - 1 : 1;
    const auto K = static_cast<std::size_t>(columnCount);
    const auto n = static_cast<std::size_t>(rowCount);
    columnDays.assign(K + 1, 0);
    if (columnCount == 1) {
        columnDays[1] = 1;
    } else {
        for (std::size_t i = 1; i <= K; ++i) columnDays[i] = static_cast<int>(header[i]);
        for (std::size_t i = 2; i <= K; ++i)
            if (columnDays[i] <= columnDays[i - 1])
                fail("the column days must ascend strictly, but day " + std::to_string(columnDays[i]) +
                     " follows day " + std::to_string(columnDays[i - 1]));
    }
    // The table rows.
    std::string line;
    // The rows grow as they are read, so a row count beyond the file costs
    // no memory before the file ends inside the table.
    x.assign(1, 0.0);
    y.assign(K + 1, std::vector<double>(1, 0.0));
    std::vector<double> row(K + 1, 0.0);
    for (std::size_t j = 1; j <= n; ++j) {
        if (!std::getline(in, line)) fail("the file ends inside the rule table");
        std::istringstream values(line);
        bool complete = static_cast<bool>(values >> row[0]);
        for (std::size_t i = 1; i <= K && complete; ++i) complete = static_cast<bool>(values >> row[i]);
        if (!complete)
            fail("table row " + std::to_string(j) + " needs " + std::to_string(columnCount + 1) +
                 " numbers: " + withoutLineEnd(line));
        x.push_back(row[0]);
        for (std::size_t i = 1; i <= K; ++i) y[i].push_back(row[i]);
    }
    slope = y;
    // The key lines.
    TargetCap.assign(K + 1, -1.0);
    WeekDays.assign(K + 1, -1);
    start_hour.assign(K + 1, -1);
    stop_hour.assign(K + 1, -1);
    flowIndexed = false;
    while (std::getline(in, line)) {
        if (line.find('[') != std::string::npos || isBlank(line)) break;
        const std::size_t equals = line.find('=');
        std::istringstream values(equals == std::string::npos ? std::string() : line.substr(equals + 1));
        if (line.find("TargetCap") != std::string::npos) {
            for (std::size_t i = 1; i <= K; ++i) values >> TargetCap[i];
        } else if (line.find("WeekDays") != std::string::npos) {
            for (std::size_t i = 1; i <= K; ++i) values >> WeekDays[i];
        } else if (line.find("start_hour") != std::string::npos) {
            for (std::size_t i = 1; i <= K; ++i) values >> start_hour[i];
        } else if (line.find("stop_hour") != std::string::npos) {
            for (std::size_t i = 1; i <= K; ++i) values >> stop_hour[i];
        } else if (line.find("TableIndex") != std::string::npos) {
            std::string word;
            values >> word;
            flowIndexed = word == "Flow";
        }
    }
    in.clear();
    // Slopes per column: values over volume, or volume over values when the
    // table is indexed by flow.
    for (std::size_t i = 1; i <= K; ++i)
        for (std::size_t j = 1; j + 1 <= n; ++j) {
            const double dx = x[j + 1] - x[j];
            const double dy = y[i][j + 1] - y[i][j];
            if (flowIndexed)
                slope[i][j] = dy == 0.0 ? 0.0 : dx / dy;
            else
                slope[i][j] = dx == 0.0 ? 0.0 : dy / dx;
        }
}

void RuleTable::columnWeights(int month, int day, int& I, double& w) const {
    const int d = dayOfYear28(month, day);
    I = columnCount;
    for (int i = 1; i <= columnCount; ++i)
        if (columnDays[static_cast<std::size_t>(i)] >= d) {
            I = i;
            break;
        }
    if (I <= 1) {
        I = 1;
        w = 1.0;
        return;
    }
    const double d0 = columnDays[static_cast<std::size_t>(I - 1)];
    const double d1 = columnDays[static_cast<std::size_t>(I)];
    w = (d - d0) / (d1 - d0);
}

double RuleTable::weightedValue(const std::vector<std::vector<double>>& t, int j, int I, double w) const {
    const auto J = static_cast<std::size_t>(j);
    const auto C = static_cast<std::size_t>(I);
    return I > 1 ? (1.0 - w) * t[C - 1][J] + w * t[C][J] : t[C][J];
}

double RuleTable::valueBelowTop(double v, int I, double w) const {
    const int n = rowCount;
    if (!flowIndexed) {
        for (int j = n - 1; j >= 1; --j)
            if (v > x[static_cast<std::size_t>(j)])
                return (v - x[static_cast<std::size_t>(j)]) * weightedValue(slope, j, I, w) + weightedValue(y, j, I, w);
        return 0.0;
    }
    for (int j = n - 1; j >= 1; --j)
        if (v > weightedValue(y, j, I, w))
            return (v - weightedValue(y, j, I, w)) * weightedValue(slope, j, I, w) + x[static_cast<std::size_t>(j)];
    return 0.0;
}
