/*
 * Decides whether single settings of the snow section are acceptable and which monthly rows a melt
 * method draws on. checkSnowBound takes its limits from snowBoundRange, so both agree on a value,
 * and returns either a refusal with code and text or an empty one. Nothing here keeps state or
 * ends the run; acting on a nonzero code is left to the caller.
 */
#include "snow/snow_settings.h"

#include <sstream>

namespace {

// The stream's default of six significant digits applies, so a refused 90.0000001 reads as 90 in
// the text.
SnowSettingRefusal refuse(int code, const char* text, double value) {
    std::ostringstream s;
    s << text << value;
    return {code, s.str()};
}

}  // namespace

ValueRange snowBoundRange(SnowBound which) {
    switch (which) {
        case SnowBound::maxDepositionSlope:
            return ValueRange::between(0.0, 90.0);
        case SnowBound::maxDepositionFactor:
            return ValueRange::above(0.0);
        case SnowBound::minSlideSlope:
            return ValueRange::aboveUpTo(0.0, 90.0);
        case SnowBound::slideMassFrac:
            return ValueRange::aboveUpTo(0.0, 1.0);
        case SnowBound::LWINcorr:
        case SnowBound::LWOUTcorr:
            return ValueRange::aboveUpTo(0.0, 3.0);
    }
    // Reached only by a value that is no enumerator, since each of those returns above.
    return ValueRange::finite();
}

SnowSettingRefusal checkSnowBound(SnowBound which, double value) {
    switch (which) {
        case SnowBound::maxDepositionSlope:
            if (!snowBoundRange(which).contains(value))
                return refuse(405, "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ", value);
            break;
        case SnowBound::maxDepositionFactor:
            if (!snowBoundRange(which).contains(value))
                return refuse(406, "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                              value);
            break;
        case SnowBound::minSlideSlope:
            if (!snowBoundRange(which).contains(value))
                return refuse(407, "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ", value);
            break;
        case SnowBound::slideMassFrac:
            if (!snowBoundRange(which).contains(value))
                return refuse(408, "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ", value);
            break;
        // Shares code 408 with slideMassFrac and LWOUTcorr, so only the text tells which of the
        // three was refused.
        case SnowBound::LWINcorr:
            if (!snowBoundRange(which).contains(value))
                return refuse(408,
                              "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter "
                              "bounds of (0...3.0]. Here: ",
                              value);
            break;
        case SnowBound::LWOUTcorr:
            if (!snowBoundRange(which).contains(value))
                return refuse(408,
                              "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter "
                              "bounds of (0...3.0]. Here: ",
                              value);
            break;
    }
    return {};
}

bool snowMethodUsesMonthlyRow(int method, int row) {
    const bool degreeDay = method == 1 || method == 8 || method == 9 || method == 10;
    const bool wind = method == 2 || method == 3 || method == 4 || method == 12 || method == 13 || method == 14;
    // Method 3 gives true for rows 2 and 3 and false for row 1; methods 5, 6, 7 and 11 are in
    // neither group and give false for every row.
    return row == 1 ? degreeDay : (row == 2 || row == 3) && wind;
}
