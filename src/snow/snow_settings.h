#pragma once
// Checks of the snow section's settings that end the construction: the
// bounds of the slide, deposition and long-wave settings and the monthly rows
// a method needs.  The method itself is not checked: a number outside 1 to
// 14 melts no snow, creates no method's grids, and above 14 reads the rows
// of the energy-balance methods.

#include <string>

#include "framework/value_range.h"

enum class SnowBound { maxDepositionSlope, maxDepositionFactor, minSlideSlope, slideMassFrac, LWINcorr, LWOUTcorr };

// What a check refuses: the code and the FATAL text (without the entry end);
// code 0 when the value is accepted.
struct SnowSettingRefusal {
    int code = 0;
    std::string text;
};

// The range of each bounded setting (NaN and infinity lie in none).
ValueRange snowBoundRange(SnowBound which);

// maxDepositionSlope within [0, 90]; maxDepositionFactor above 0;
// minSlideSlope within (0, 90]; slideMassFrac within (0, 1]; both long-wave
// factors within (0, 3].
SnowSettingRefusal checkSnowBound(SnowBound which, double value);

// The monthly rows of the section: 1 degree-day factors, 2 the constant and
// 3 the slope of the wind function.  Whether the method melts with the row.
bool snowMethodUsesMonthlyRow(int method, int row);
