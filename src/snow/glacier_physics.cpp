/*
 * Computes the melt of snow, firn and ice on glaciers and its delayed runoff from the arguments
 * alone, without kept state. The three melt functions share one rate formula; the result of the
 * snow function is what the ice and firn functions subtract. Firn melt is then taken from the firn
 * levels, and what they cannot supply is left for the ice.
 */
#include "snow/glacier_physics.h"

#include <algorithm>
#include <cmath>

namespace snow {

bool isGlacierMethod(int m) { return m == 1 || m == 2 || m == 11 || m == 12 || m == 13; }
bool isDynamicGlacierMethod(int m) { return m == 11 || m == 12 || m == 13; }
bool glacierMethodUsesRadiation(int m) { return m == 2 || m == 12 || m == 13; }

double glacierShare(double value) { return std::clamp(value, 0.0, 1.0); }

double coldStartFirnLevel(double elevation, double firnBase, double deltaPerMetre) {
    return std::max(0.0, (elevation - firnBase) * deltaPerMetre);
}

namespace {
// Melt of one degree-day or radiation formula before the snow melt is taken off.
double rate(const GlacierMeltParameters& p, double T, double radiation, double ddf, double A) {
    // Negative below T0, so callers must test T first or cut the result at 0. A factor of 6, 2
    // degrees above T0 and 24 steps per day give 0.5 mm.
    const double dT = T - p.T0;
    if (glacierMethodUsesRadiation(p.glacierMethod)) return (radiation * A + p.MF / p.stepsPerDay) * dT;
    return dT * ddf / p.stepsPerDay;
}
}  // namespace

double glacierSnowMelt(const GlacierMeltParameters& p, double T, double radiation, double snowStorage) {
    if (T <= p.T0 || snowStorage <= 0.0) return 0.0;
    return rate(p, T, radiation, p.DDFsnow, p.Asnow);
}

double iceMeltRate(const GlacierMeltParameters& p, double T, double radiation, double snowMelt, double debris) {
    // Debris scales only the ice melt, before the snow melt is taken off.
    const double m = debris * rate(p, T, radiation, p.DDFice, p.Aice) - snowMelt;
    return m > 0.0 ? m : 0.0;
}

double firnMeltRate(const GlacierMeltParameters& p, double T, double radiation, double snowMelt) {
    const double m = rate(p, T, radiation, p.DDFfirn, p.Asnow) - snowMelt;
    return m > 0.0 ? m : 0.0;
}

// Levels 3 and 5 with melt 4 become 0 and 4, the total is 4 and nothing is left over.
double depleteFirn(double* levels, int levelCount, double melt, double nodata) {
    double h = melt;
    for (int k = 1; k <= levelCount && h > 0.0; ++k) {
        double& level = levels[k];
        if (level == nodata) level = 0.0;
        level -= h;
        if (level >= 0.0) {
            h = 0.0;
            break;
        }
        h = -level;
        level = 0.0;
    }
    double total = 0.0;
    for (int k = 1; k <= levelCount; ++k)
        if (levels[k] != nodata) total += levels[k];
    levels[0] = total;
    return h;
}

double linearStorageStep(double content, double input, double share, double dtHours, double kHours) {
    if (share <= 0.0) return 0.0;
    const double c = std::exp(-dtHours / kHours);
    // Dividing by the share turns a mean over the whole area into an amount per glacier area.
    return (1.0 - c) * input / share + c * content;
}

std::string snowOnGlacierTableName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + "_qsgl_";
    return name.substr(0, dot) + "_qsgl_" + name.substr(dot);
}

}  // namespace snow
