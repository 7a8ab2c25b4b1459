#pragma once
// The discharge table of the channel routing.
//
// A routstatistic is a zonalstatistic whose columns are the subbasins, with
// no total column, with a second StatisticsDescriptor for the observed
// discharge, and with a closing block of goodness-of-fit figures between
// simulated and observed discharge for time shifts of -10 to +10 steps.
// File handling, buffering, row printing, statcode kinds and listed zones are
// those of zonalstatistic.

#include <string>
#include <vector>

#include "framework/zonal_statistic.h"

// Sums for the goodness-of-fit block: one vector per shift row i = 0..20
// (shift i - 10), each with six sums per zone z = 1..n at positions
// 6z .. 6z + 5: number of pairs, sum of the differences simulated - observed,
// sum of the squared differences, number of observations, sum of the
// observations, sum of the squared observations.  The logarithmic sums hold
// the same of the natural logarithms.  Missing sums count as zero.
using GoodnessOfFitSums = std::vector<std::vector<double>>;

class routstatistic : public zonalstatistic {
public:
    static constexpr int shiftRows = 21;
    // Printed for a figure that cannot be computed: fewer than 3 pairs or
    // observations, or observations without variance.
    static constexpr double noFigure = -9999.0;
    static constexpr int routingPrecision = 5;

    // areaValues (positions 1..zoneCount) is the owner's array, kept by
    // pointer: it is printed in the third header line and becomes both
    // descriptors' relative areas when the header is written.
    routstatistic(int& status, Logger& log, ZoneRecord* zones, int zoneCount, const double* areaValues, int statcode,
                  const std::string& fileName, const std::string& outputDirectory, int listedCount,
                  const int* listedCodes, bool minuteColumn, std::size_t bufferBytes = defaultBufferBytes);

    // Enters the discharge descriptor and, right after it, the observed one
    // into the list; returns the observed entry's position, or -1 when the
    // table is off or no observed entry could be made.
    int writeHeader(const std::string& description, const std::string& moduleName, StatisticsDescriptorList& list,
                    int size) override;
    // Frees the observed descriptor, then does what zonalstatistic does.
    void release() override;
    // Appends the goodness-of-fit block to the table.  The coefficient of
    // variation at shift 0 of every zone goes into field 1 of its zone record
    // (field 0 becomes 1).
    virtual void writeGoodnessOfFit(const GoodnessOfFitSums& linear, const GoodnessOfFitSums& logarithmic);
    // Ends a step; makes a row of the zone values when the row's steps are
    // complete.  The owner has added each subbasin's value into its zone
    // record (fields 0 and 4 += 1, field 1 += value).
    virtual void finishRoutingStep(int year, int month, int day, int hour, int minute);

    const StatisticsDescriptor& getObservedDescriptor() const { return observed_; }

    // The figures of one zone from its six sums (see GoodnessOfFitSums).
    static double rSquare(const double* sums);
    static double coefficientOfVariation(const double* sums);

private:
    const double* areaValues_;
    StatisticsDescriptor observed_;
};
