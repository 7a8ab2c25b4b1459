/*
 * Works out how much of a decaying tracer is left after a time span, the names of a tracer's files
 * and grids, and concentrations after mixing or evaporation. The functions share no state, so the
 * order of calls does not matter.
 */
#include "framework/tracer_storage.h"

#include <cmath>

namespace {

// -1 / ln 2 as the model has always written it.
constexpr double negativeHalfLifeFactor = -1.442695041111;

}  // namespace

double decayFactorOverDays(double days, double halfLifeDays) {
    // Tested before the division: with days also 0 the quotient would be 0 / 0 and the result NaN.
    if (halfLifeDays == 0.0) return 0.0;
    if (!(halfLifeDays > 0.0)) return 1.0;
    // After 10 days with a half-life of 10 days the exponent is about -0.693, so 0.5 remains.
    return std::exp(days / (halfLifeDays * negativeHalfLifeFactor));
}

double decayFactor(double stepMinutes, double halfLifeDays) {
    return decayFactorOverDays(stepMinutes / 60.0 / 24.0, halfLifeDays);
}

std::string tracerFileName(const TracerStorageSettings& tracer, std::string_view moduleName,
                           std::string_view extension) {
    std::string file = tracer.path;
    // A name shorter than 3 characters is taken whole.
    file += std::string_view(tracer.name).substr(0, 3);
    file += moduleName.substr(0, 5);
    file += '.';
    file += extension.substr(0, 3);
    return file;
}

std::string concentrationGridName(int tracer, std::string_view moduleName) {
    return "concstor_tracer_" + std::to_string(tracer) + "_" + std::string(moduleName);
}

std::string fluxGridName(int tracer, std::string_view moduleName) {
    return "concflux_tracer_" + std::to_string(tracer) + "_" + std::string(moduleName);
}

double tracerMass(double concentration, double volume) { return concentration * volume; }

double mixConcentrations(double c1, double c2, double vol1, double vol2) {
    const double volume = vol1 + vol2;
    if (!(volume > 0.0)) return 0.0;
    return (c1 * vol1 + c2 * vol2) / volume;
}

double concentrateByLoss(double c, double vol, double loss) {
    const double remaining = vol - loss;
    if (!(remaining > 0.0)) return 0.0;
    return c * vol / remaining;
}
