#include "snow/snow_settings.h"

#include <sstream>

namespace {

SnowSettingRefusal refuse(int code, const char* text, double value) {
    std::ostringstream s;
    s << text << value;
    return {code, s.str()};
}

}  // namespace

SnowSettingRefusal checkSnowBound(SnowBound which, double value) {
    switch (which) {
        case SnowBound::maxDepositionSlope:
            if (value < 0.0 || value > 90.0)
                return refuse(405, "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ", value);
            break;
        case SnowBound::maxDepositionFactor:
            if (value <= 0.0)
                return refuse(406, "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                              value);
            break;
        case SnowBound::minSlideSlope:
            if (value <= 0.0 || value > 90.0)
                return refuse(407, "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ", value);
            break;
        case SnowBound::slideMassFrac:
            if (value <= 0.0 || value > 1.0)
                return refuse(408, "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ", value);
            break;
        case SnowBound::LWINcorr:
            if (value <= 0.0 || value > 3.0)
                return refuse(408,
                              "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter "
                              "bounds of (0...3.0]. Here: ",
                              value);
            break;
        case SnowBound::LWOUTcorr:
            if (value <= 0.0 || value > 3.0)
                return refuse(408,
                              "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter "
                              "bounds of (0...3.0]. Here: ",
                              value);
            break;
    }
    return {};
}

SnowSettingRefusal checkSnowMethod(int method) {
    if (method < 1 || method > 14)
        return {17, "FATAL: snow method " + std::to_string(method) +
                        " is unknown: the method of [snow_model] must be within 1 to 14"};
    return {};
}

bool snowMethodUsesMonthlyRow(int method, int row) {
    const bool degreeDay = method == 1 || method == 8 || method == 9 || method == 10;
    const bool wind = method == 2 || method == 3 || method == 4 || method == 12 || method == 13 || method == 14;
    return row == 1 ? degreeDay : (row == 2 || row == 3) && wind;
}
