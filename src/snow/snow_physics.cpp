#include "snow/snow_physics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/modelobject.h"

namespace snow {

namespace {
constexpr double rainOnSnowThreshold = 2.4;  // mm per day
constexpr double seasonalFrequency = 0.017214206;
constexpr double seasonalPhase = -80.0;
constexpr double snowCoverThreshold = 5.0;
constexpr double freshSnowPrecipitation = 1.0;
}  // namespace

int monthLength(int month) {
    static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return lengths[static_cast<std::size_t>(std::clamp(month, 1, 12) - 1)];
}

double monthlyValueOfDay(const MonthlyTable& table, int day, int month) {
    const auto m = static_cast<std::size_t>(month);
    if (day <= 15) return modelobject::interpolateLinear(-15.0, table[m - 1], 15.0, table[m], day);
    return modelobject::interpolateLinear(16.0, table[m], monthLength(month) + 16.0, table[m + 1], day);
}

int seasonalDayIndex(int day, int month) {
    if (month == 1) return day;
    return day + (month - 1) * monthLength(month);
}

double seasonalValue(double minimum, double maximum, int day, int month) {
    const double mean = (minimum + maximum) / 2.0;
    const double amplitude = (maximum - minimum) / 2.0;
    return mean + amplitude * std::sin((seasonalDayIndex(day, month) + seasonalPhase) * seasonalFrequency);
}

double saturationVapourPressureIce(double temperature) {
    return 6.1078 * std::exp(21.874 * temperature / (temperature + 265.5));
}

double snowFraction(double temperature, double T0R, double transzone) {
    if (temperature > T0R + transzone) return 0.0;
    if (temperature <= T0R - transzone) return 1.0;
    return (T0R + transzone - temperature) / (2.0 * transzone);
}

double degreeDayMelt(double temperature, double T0, double ddf, double stepsPerDay) {
    return (temperature - T0) * ddf / stepsPerDay;
}

double windMelt(double temperature, double T0, double windConst, double windSlope, double windSpeed,
                double stepsPerDay) {
    return (windSlope * windSpeed + windConst) * (temperature - T0) / stepsPerDay;
}

double combinationMelt(const CombinationInput& in) {
    const double T = in.temperature;
    if (in.precipitation > rainOnSnowThreshold / in.stepsPerDay) {
        const double wind = in.windSlope * in.windSpeed + in.windConst;
        return wind * (in.vapourPressure - 6.11) / (0.662 * in.stepsPerDay) + wind * T / in.stepsPerDay +
               0.6 * T / in.stepsPerDay + 0.006 * in.precipitation * T;
    }
    const double c = in.hasRadiationCorrection ? (in.radiationCorrection + 1.0) / 2.0 : 1.0;
    return c * in.seasonalMeltFactor * (T - in.T0) / in.stepsPerDay;
}

void refreeze(double& solid, double& liquid, double temperature, double T0, double seasonalMeltFactor,
              double CRFR, double stepsPerDay, double weight) {
    const double fr = std::abs(seasonalMeltFactor * CRFR * (temperature - T0) / stepsPerDay) * weight;
    if (liquid < fr) {
        solid += liquid;
        liquid = 0.0;
    } else {
        liquid -= fr;
        solid += fr;
    }
}

bool isTemperatureIndexMethod(int method) {
    return (method >= 1 && method <= 4) || (method >= 8 && method <= 10) || (method >= 12 && method <= 14);
}

bool methodHasSlides(int method) {
    return method == 6 || method == 7 || method == 8 || method == 9 || method == 12 || method == 14;
}

bool methodHasDepositionIndex(int method) {
    return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14;
}

KernelResult cellSnowCall(const KernelParameters& p, const KernelInput& in, double& solid, double& liquid) {
    KernelResult r;
    r.fraction = in.rainOnly ? 0.0 : snowFraction(in.temperature, p.T0R, p.transzone);
    const double snow = r.fraction * in.precipitation;
    r.rainfall = (1.0 - r.fraction) * in.precipitation;
    r.snowfall = snow;
    if (methodHasDepositionIndex(p.method)) {
        r.depositionGain = snow * in.depositionIndex;
        r.snowfall += r.depositionGain;
    }
    r.snowfall += in.extraSolid;
    solid += in.weight * r.snowfall;
    liquid += in.weight * r.rainfall;

    if (in.temperature <= p.T0) {
        if (p.method == 3 || p.method == 4)
            refreeze(solid, liquid, in.temperature, p.T0, p.seasonalMeltFactor, p.CRFR, p.stepsPerDay, in.weight);
        return r;
    }
    if (solid <= 0.0) return r;
    double melt = 0.0;
    switch (p.method) {
        case 1: case 8: case 9: case 10:
            melt = degreeDayMelt(in.temperature, p.T0, p.ddf, p.stepsPerDay);
            break;
        case 2: case 12: case 13: case 14:
            melt = windMelt(in.temperature, p.T0, p.windConst, p.windSlope, in.windSpeed, p.stepsPerDay);
            break;
        case 3: case 4: {
            CombinationInput c;
            c.temperature = in.temperature;
            c.T0 = p.T0;
            c.precipitation = in.precipitation;
            c.windConst = p.windConst;
            c.windSlope = p.windSlope;
            c.windSpeed = in.windSpeed;
            c.vapourPressure = p.method == 3 ? saturationVapourPressureIce(in.temperature) : in.vapourPressure;
            c.seasonalMeltFactor = p.seasonalMeltFactor;
            c.hasRadiationCorrection = in.hasRadiationCorrection;
            c.radiationCorrection = in.radiationCorrection;
            c.stepsPerDay = p.stepsPerDay;
            melt = combinationMelt(c);
            break;
        }
        default:
            break;
    }
    r.meltPotential = in.weight * melt;
    return r;
}

MeltRelease applyMelt(double& solid, double& liquid, double meltPotential, double CWH) {
    MeltRelease r;
    const double m = std::min(solid, meltPotential);
    liquid += m;
    solid -= m;
    if (liquid > CWH * solid) {
        r.outflow = liquid - CWH * solid;
        if (m > 0.0) r.meltOutflow = r.outflow;
        liquid = CWH * solid;
    }
    return r;
}

double snowAlbedo(double minimum, double maximum, double snowAge, double temperature) {
    const double k = temperature <= 0.0 ? -0.12 : -0.05;
    return minimum + (maximum - minimum) * std::exp(k * snowAge);
}

double snowDays(double total, double stepsPerDay) { return total > snowCoverThreshold ? 1.0 / stepsPerDay : 0.0; }

double nextSnowAge(double age, double temperature, double T0R, double transzone, double precipitation,
                   double total, double stepsPerDay) {
    if (temperature <= T0R + transzone && precipitation > freshSnowPrecipitation && total > snowCoverThreshold)
        return 0.0;
    return age + 1.0 / stepsPerDay;
}

void updatePermafrost(PermafrostState& state, double total, double maxSweSnowFree, double minSnowAgeRefreeze,
                      double thawCoefficient, double stepsPerDay) {
    if (total <= maxSweSnowFree)
        state.snowCoverDays = 0.0;
    else
        state.snowCoverDays += 1.0 / stepsPerDay;
    if (state.snowCoverDays == 0.0) {
        state.snowFreeDays += 1.0 / stepsPerDay;
        if (state.snowFreeDays > 0.0) state.thawDepth = std::sqrt(state.snowFreeDays) * thawCoefficient;
    } else if (state.snowCoverDays >= minSnowAgeRefreeze) {
        state.snowFreeDays = 0.0;
        state.thawDepth = 0.0;
    }
}

std::vector<std::pair<int, int>> elevationOrder(int nrows, int ncols, const std::vector<double>& elevation,
                                                const std::vector<bool>& domain) {
    struct Entry {
        int row;
        int col;
        double elevation;
    };
    std::vector<Entry> entries;
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < ncols; ++c) {
            const auto i = static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols) + static_cast<std::size_t>(c);
            if (domain[i]) entries.push_back({r, c, elevation[i]});
        }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.elevation < b.elevation; });
    std::vector<std::pair<int, int>> order;
    order.reserve(entries.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) order.emplace_back(it->row, it->col);
    return order;
}

double maxDeposition(double slope, double maxDepositionSlope, double maxDepositionFactor) {
    if (slope >= maxDepositionSlope) return 0.0;
    return std::max(0.0, (1.0 - slope / maxDepositionSlope) * maxDepositionFactor);
}

void slideAndDeposit(SlideField& f, const std::vector<std::pair<int, int>>& order, double minSlideSlope,
                     double slideMassFrac) {
    const auto index = [&f](int r, int c) {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(f.ncols) + static_cast<std::size_t>(c);
    };
    const std::size_t n = static_cast<std::size_t>(f.nrows) * static_cast<std::size_t>(f.ncols);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = f.domain[i] ? 0.0 : f.nodata;
        f.deposition[i] = v;
        f.inputMass[i] = v;
        f.mobileMass[i] = v;
    }
    static constexpr std::array<std::pair<int, int>, 4> offsets{{{-1, 0}, {0, -1}, {0, 1}, {1, 0}}};
    for (const auto& [r, c] : order) {
        const std::size_t i = index(r, c);
        std::array<double, 4> weight{};
        std::array<std::size_t, 4> target{};
        double sum = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int nr = r + offsets[k].first;
            const int nc = c + offsets[k].second;
            if (nr < 0 || nr >= f.nrows || nc < 0 || nc >= f.ncols) continue;
            const std::size_t j = index(nr, nc);
            if (!f.domain[j] || f.zone[j] != f.zone[i]) continue;
            weight[k] = f.fraction[k][i];
            target[k] = j;
            sum += weight[k];
        }
        if (sum > 0.0)
            for (double& w : weight) w /= sum;

        const double total = f.solid[i] + f.liquid[i];
        if (total > 0.0 && f.slope[i] >= minSlideSlope) {
            f.inputMass[i] = total * slideMassFrac;
            const double remaining = total - total * slideMassFrac;
            f.liquid[i] = f.liquid[i] * remaining / total;
            f.solid[i] = remaining - f.liquid[i];
        } else {
            f.inputMass[i] = 0.0;
        }
        const double moving = f.inputMass[i] + f.mobileMass[i];
        if (sum <= 0.0) {
            f.mobileMass[i] = moving;
            continue;
        }
        f.mobileMass[i] = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            const double d = moving * weight[k];
            if (!(d > 0.0)) continue;
            const std::size_t j = target[k];
            const double deposited = f.deposition[j] + d;
            if (deposited > f.maxDeposition[j]) {
                f.mobileMass[j] += deposited - f.maxDeposition[j];
                f.deposition[j] = f.maxDeposition[j];
            } else {
                f.deposition[j] = deposited;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!f.domain[i]) continue;
        const double gain = f.mobileMass[i] + f.deposition[i];
        const double total = f.solid[i] + f.liquid[i];
        if (total <= 0.0) {
            f.liquid[i] = 0.0;
            f.solid[i] = gain;
        } else {
            const double next = total + gain;
            f.liquid[i] = f.liquid[i] * next / total;
            f.solid[i] = next - f.liquid[i];
        }
    }
}

}  // namespace snow
