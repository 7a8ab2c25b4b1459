/*
 * Keeps the layer stack of one cell in step with mass changes of its solid snow. changeLayerMass
 * sends a loss to removeMass and a gain to addMass, and both start at the top index and store the
 * new one. It then renews the sum in level 0, which resynchroniseLayers compares with the bulk
 * storage to decide on a correcting change.
 */
#include "snow/snow_layers.h"

#include <algorithm>
#include <cmath>

namespace snow {

namespace {
constexpr double resynchronisationTolerance = 0.0005;  // mm

// Expects a positive amount. Taking 12 mm from layers of 10 and 5 mm empties the first and leaves
// 3 mm in the second. A layer that is only reduced keeps its density, so its thickness shrinks.
void removeMass(const SnowLayerColumn& s, int n, double amount) {
    int k = static_cast<int>(*s.upperIndex);
    while (amount > 0.0 && k <= n) {
        if (amount < s.solid[k]) {
            s.solid[k] -= amount;
            s.thickness[k] = (s.liquid[k] + s.solid[k]) / s.density[k] / 1000.0;
            break;
        }
        amount -= s.solid[k];
        s.solid[k] = 0.0;
        s.liquid[0] += s.liquid[k];
        s.liquid[k] = 0.0;
        s.thickness[k] = emptyLayer;
        s.density[k] = emptyLayer;
        if (s.temperature) s.temperature[k] = emptyLayer;
        ++k;
    }
    // An amount left below the bottom layer is not removed anywhere: the bulk
    // storage leads and the stack follows it at the end of the step.
    *s.upperIndex = k;
}

void addMass(const SnowLayerColumn& s, const SnowLayerType& type, double amount, double temperature,
             double freshSnowOffset) {
    const int n = type.layerCount;
    int k = std::min(static_cast<int>(*s.upperIndex), n);
    const double freshTemperature = std::min(temperature + freshSnowOffset, 0.0);
    while (amount > 0.0 && k >= 1) {
        const double rho = type.dryDensity[k] / 1000.0;
        // The empty marker must not enter the sums as a thickness.
        const double current = s.thickness[k] == emptyLayer ? 0.0 : s.thickness[k];
        // The top layer takes whatever is left.
        const double capacity = k == 1 ? amount : (type.thickness[k] - current) * rho * 1000.0;
        if (capacity <= 0.0) {
            --k;
            continue;
        }
        const double dm = std::min(amount, capacity);
        // In an empty layer solid is 0, which cancels the -9999 held as its temperature. The mix
        // must come before solid is increased.
        if (s.temperature)
            s.temperature[k] = (freshTemperature * dm + s.solid[k] * s.temperature[k]) / (s.solid[k] + dm);
        s.solid[k] += dm;
        s.thickness[k] = dm / 1000.0 / rho + current;
        s.density[k] = s.thickness[k] == 0.0 ? 0.0 : (s.liquid[k] + s.solid[k]) / (s.thickness[k] * 1000.0);
        amount -= dm;
        if (k >= 2 && amount > 0.0)
            --k;
        else
            break;
    }
    *s.upperIndex = k;
}
}  // namespace

void changeLayerMass(const SnowLayerColumn& s, const SnowLayerType& type, double weight, double mass,
                     double temperature, double freshSnowOffset) {
    const int n = type.layerCount;
    if (mass < 0.0)
        removeMass(s, n, -(weight * mass));
    else
        addMass(s, type, weight * mass, temperature, freshSnowOffset);
    // Summed anew instead of adjusted by mass, since a removal can ask for more than the layers
    // hold.
    double sum = 0.0;
    for (int k = 1; k <= n; ++k) sum += s.solid[k];
    s.solid[0] = sum;
}

double resynchronisationTemperature(const SnowLayerColumn& s, int n, double airTemperature) {
    const int top = static_cast<int>(*s.upperIndex);
    // Integer division rounds toward the top: top 2 and n 5 give layer 3.
    if (s.temperature && top <= n) return s.temperature[(top + n) / 2];
    return std::min(airTemperature, 0.0);
}

bool resynchroniseLayers(const SnowLayerColumn& s, const SnowLayerType& type, double bulkSolid, double airTemperature,
                         double freshSnowOffset) {
    const double difference = bulkSolid - s.solid[0];
    if (std::abs(difference) <= resynchronisationTolerance) return false;
    changeLayerMass(s, type, 1.0, difference, resynchronisationTemperature(s, type.layerCount, airTemperature),
                    freshSnowOffset);
    return true;
}

}  // namespace snow
