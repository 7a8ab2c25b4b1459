/*
 * Writes a table of zone means at routing steps and closes it with goodness-of-fit figures against
 * observations. Two descriptors, one for the computed values and one for the observed, share the
 * same dates and column count. writeHeader comes first and enters both in the caller's list,
 * finishRoutingStep then adds rows, and writeGoodnessOfFit appends the final block and commits the
 * file. The figures come from six sums per zone and time shift, which the two static functions
 * turn into a number or noFigure.
 */
#include "framework/rout_statistic.h"

#include <algorithm>

#include "framework/statistics_text.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

// Variance of the observations, or 0 for fewer than 3 of them.
double observedVariance(const double* s) { return s[3] > 2.0 ? (s[5] - s[4] * s[4] / s[3]) / (s[3] - 1.0) : 0.0; }

// Observations whose variance vanishes against their mean square (within
// rounding) are constant: no figure can be made from them.
bool figureDefined(const double* s, double vo) {
    // Must come first: it keeps the division by s[3] below, and the callers' divisions by s[0] and
    // s[0] - 1, away from zero.
    if (s[0] <= 2.0 || s[3] <= 2.0) return false;
    return vo > 1e-12 * (s[5] / s[3]);
}

const char* const separator = "----------------------\n";

}  // namespace

// Sets the mean squared difference s[2] / (s[0] - 1) against the observed variance. With s[0] = 3,
// s[2] = 0.5 and a variance of 1 the result is 1 - 0.25 = 0.75; it turns negative once the
// differences outweigh the variance.
double routstatistic::rSquare(const double* s) {
    const double vo = observedVariance(s);
    if (!figureDefined(s, vo)) return noFigure;
    const double e = s[2] / (s[0] - 1.0);
    return e == 0.0 ? 1.0 : 1.0 - e / vo;
}

double routstatistic::coefficientOfVariation(const double* s) {
    const double vo = observedVariance(s);
    if (!figureDefined(s, vo)) return noFigure;
    // Subtracting s[1] * s[1] / s[0] takes out the mean difference, so a constant offset costs
    // nothing here: three differences of 1 give (3 - 9 / 3) / 2 = 0 and the result 1, where
    // rSquare is lowered by them.
    const double ve = (s[2] - s[1] * s[1] / s[0]) / (s[0] - 1.0);
    return ve == 0.0 ? 1.0 : 1.0 - ve / vo;
}

routstatistic::routstatistic(int& status, Logger& log, ZoneRecord* zones, int zoneCount, const double* areaValues,
                             int statcode, const std::string& fileName, const std::string& outputDirectory,
                             int listedCount, const int* listedCodes, bool minuteColumn, std::size_t bufferBytes)
    : zonalstatistic(status, log, nullptr, 1, 1, zones, zoneCount, statcode, routingPrecision, fileName,
                     outputDirectory, listedCount, listedCodes, minuteColumn, bufferBytes),
      areaValues_(areaValues) {
    if (!isReady()) return;
    // The discharge table has no total column.
    descriptor_.columnCount -= 1;
    auto columns = std::make_shared<StatisticsColumns>();
    const std::size_t size = valueArraySize();
    columns->values.assign(size, 0.0);
    columns->work.assign(size, 0.0);
    columns->relativeAreas.assign(size, 0.0);
    columns->zoneCodes.assign(size, 0);
    columns->description = "observed Runoff";
    observed_.columns = std::move(columns);
    // Copied after the total column was taken off above, so both descriptors agree.
    observed_.columnCount = descriptor_.columnCount;
}

void routstatistic::finishRoutingStep(int year, int month, int day, int hour, int minute) {
    if (!isReady()) return;
    addCarriedSums(1);
    // Until stepsPerRow_ steps have come together the sums are only carried on, and no row is
    // made.
    if (stepCounter_ != stepsPerRow_) {
        keepCarriedSums();
        return;
    }
    DatedRow& row = appendRow(year, month, day, hour, minute);
    observed_.year = year;
    observed_.month = month;
    observed_.day = day;
    observed_.hour = hour;
    observed_.minute = minute;
    for (int z = 1; z <= zoneCount_; ++z) {
        const ZoneRecord& zone = zones_[z];
        const double count = zone[ZoneRecord::weightCount];
        // The count cancels out of the mean below: count 4, weights 2 and value sum 10 give 2 *
        // 2.5 = 5, which is 10 / 2.
        const double weights = zone[ZoneRecord::weightSum];
        // A zone without weight, or with weights that sum to zero, writes 0.
        lastZoneMean_ = (count > 0.0 && weights != 0.0) ? (count / weights) * (zone[ZoneRecord::valueSum] / count) : 0.0;
        // With listed zones, a zone is compared only with the code at filledColumns_ + 1, as
        // listedCodes_ is read from index 1; the bound is tested before that access.
        if (hasZoneColumnsOfAllZones()) {
            putColumn(row, lastZoneMean_);
        } else if (hasListedZoneColumns() && filledColumns_ < static_cast<std::size_t>(listedCount_) &&
                   static_cast<int>(zone[ZoneRecord::code]) == listedCodes_[filledColumns_ + 1]) {
            putColumn(row, lastZoneMean_);
        }
    }
    clearCarriedSums();
    stepCounter_ = 0;
    if (bufferedRows_ >= capacity_) flush();
}

// Returns the list index of the observed descriptor, or -1 when the table is not ready or no two
// neighbouring places are free. With a free entry 4 followed by an unused one, the own descriptor
// goes to 4, the observed one to 5, and 5 is returned.
int routstatistic::writeHeader(const std::string& description, const std::string& moduleName,
                               StatisticsDescriptorList& list, int size) {
    if (!isReady()) return -1;
    SigintIgnoredWhileWriting guard(SigintIgnoredWhileWriting::Afterwards::defaultAction);
    startReplacement();
    openFile("w");

    int result = -1;
    const int entry = firstFreeEntry(list, size);
    if (entry >= 0) {
        list[static_cast<std::size_t>(entry)] = descriptor_;
        const auto next = static_cast<std::size_t>(entry) + 1;
        if (entry < size - 1 && next < list.size() && !list[next].isUsed()) {
            list[next] = observed_;
            result = entry + 1;
        }
    }

    StatisticsColumns& own = *descriptor_.columns;
    StatisticsColumns& observed = *observed_.columns;
    const std::vector<int> positions = zoneColumnPositions();

    std::string text = zoneCodeHeader(positions, {&own, &observed});
    text += '\n';

    // The descriptor copied into the list shares these columns, so the description set here shows
    // there too.
    own.description = description + "_submodel:" + moduleName;
    text += own.description + "\n";

    // Without area values every zone gets the area 0.
    text += zoneAreaHeader(
        positions, [&](int z) { return areaValues_ ? areaValues_[z] : 0.0; }, {&own, &observed});
    text += '\n';

    writeChecked(text);
    closeFile();
    holdReplacement();
    return result;
}

void routstatistic::writeGoodnessOfFit(const GoodnessOfFitSums& linear, const GoodnessOfFitSums& logarithmic) {
    if (!isReady()) return;
    // Buffered rows must reach the file before the block that ends it.
    flush();
    SigintIgnoredWhileWriting guard(SigintIgnoredWhileWriting::Afterwards::defaultAction);
    openFile("a+");

    struct Block {
        const char* shiftZeroLabel;
        const char* label;
        const GoodnessOfFitSums* sums;
        bool rSquareFigure;
    };
    const Block blocks[] = {
        {"LIN. R-SQUARE\t", "lin. R-square\t", &linear, true},
        {"LOG. R-SQUARE\t", "log. R-square\t", &logarithmic, true},
        {"COEFF.VAR.LIN\t", "coeff.var.lin\t", &linear, false},
        {"COEFF.VAR.LOG\t", "coeff.var.log\t", &logarithmic, false},
    };
    const std::vector<int> positions = zoneColumnPositions();
    // Zone z has its sums at 6 * z, so zone 2 reads 12 to 17. A missing or too short row leaves
    // all six at 0, which yields noFigure.
    const auto figure = [](const GoodnessOfFitSums& sums, int i, int z, bool rSquareFigure) {
        double s[6] = {0, 0, 0, 0, 0, 0};
        const auto row = static_cast<std::size_t>(i);
        const auto first = 6 * static_cast<std::size_t>(z);
        if (row < sums.size() && sums[row].size() >= first + 6) std::copy_n(sums[row].begin() + first, 6, s);
        return rSquareFigure ? rSquare(s) : coefficientOfVariation(s);
    };

    std::string text = separator;
    for (int b = 0; b < 4; ++b) {
        const Block& block = blocks[b];
        for (int i = 0; i < shiftRows; ++i) {
            // Row 10 is the unshifted one; row 0 stands for a shift of -10.
            const int shift = i - 10;
            text += shift == 0 ? block.shiftZeroLabel : block.label;
            text += std::to_string(shift);
            for (const int z : positions) {
                text += '\t';
                appendFixed(text, figure(*block.sums, i, z, block.rSquareFigure), precision_ - 1);
            }
            text += '\n';
            // The unshifted linear coefficient replaces each zone's value sum, with a count of 1,
            // whether or not the zone has a column. The sums held there before are lost.
            if (b == 2 && shift == 0) {
                for (int z = 1; z <= zoneCount_; ++z) {
                    zones_[z][ZoneRecord::valueSum] = figure(linear, i, z, false);
                    zones_[z][ZoneRecord::weightCount] = 1.0;
                }
            }
        }
        text += separator;
    }
    writeChecked(text);
    closeFile();
    // The block closes the table.
    commitReplacement();
}

void routstatistic::release() {
    if (released_) return;
    // Drops only this object's share; a copy in the descriptor list keeps the columns alive.
    observed_.columns.reset();
    zonalstatistic::release();
}
