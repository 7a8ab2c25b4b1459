// The groundwater table of an externally coupled groundwater model: every
// soil column's groundwater level moves to the table "GWTableExtern".  A
// falling table drains the layers it leaves down to the water content at
// 3.45 m suction, a rising one fills the layers it floods up to saturation;
// the water moved goes to "Balance" (mm, + into the column).

#include <algorithm>

#include "config/soil_table.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr double drainedSuction = 3.45;  // m: the layers the table leaves keep this water

}  // namespace

void unsatzonmodellklasse::applyExternalGroundwaterTable() {
    if (active == 0) return;
    double** external = linkOptional("GWTableExtern");
    double** balance = linkOptional("Balance");
    if (external == nullptr || balance == nullptr) return;
    // The table is placed by the layer bottoms: the stack is kept from now on.
    double*** const geodeticHeads = holdGeodeticHeads();
    const int n = layerCount;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (subbasinGrid[r][c] <= nodata_value) {
                balance[r][c] = baseflow[r][c] = groundwaterDistance[r][c] = nodata_value;
                continue;
            }
            double b = external[r][c];
            if (b <= nodata_value) {
                balance[r][c] = 0.0;
                continue;
            }
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            const std::vector<double>& D = soil.getLayerThickness();
            double* theta = this->theta[r][c];
            const double* h = geodeticHeads[r][c];  // h[0] the surface, h[k] the bottom of layer k
            const auto thetaSat = [&](int k) { return soil.getThetaSat(k); };
            const auto thetaDrained = [&](int k) { return soil.getThetaForSuction(k, drainedSuction); };
            const auto d = [&](int k) { return D[static_cast<std::size_t>(k)]; };
            const double z = h[0];
            const double current = z + groundwaterDistance[r][c];
            const int g = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, n);
            int e = g;
            double W = 0.0;
            if (b < current) {
                // Falling: the layer the table falls into, or the bottom of the profile.
                if (b < h[g]) {
                    e = g + 1;
                    while (e <= n && h[e] > b) ++e;
                    if (e > n) {
                        e = n;
                        external[r][c] = b = h[n];
                    }
                }
                if (e == g) {
                    W = (thetaSat(g) - thetaDrained(g)) * (current - b);
                    theta[g] -= W / d(g);
                } else {
                    W = (thetaSat(g) - thetaDrained(g)) * (current - h[g]);
                    theta[g] -= W / d(g);
                    for (int k = g + 1; k < e; ++k) {
                        W += (thetaSat(k) - thetaDrained(k)) * d(k);
                        theta[k] -= thetaSat(k) - thetaDrained(k);
                    }
                    const double w = (thetaSat(e) - thetaDrained(e)) * (h[e - 1] - b);
                    theta[e] -= w / d(e);
                    W += w;
                }
                balance[r][c] = -1000.0 * W;
            } else {
                // Rising (or unchanged): up while the table lies above the layer's top.
                while (e > 1 && b > h[e - 1]) --e;
                if (e == g) {
                    W = (thetaSat(g) - theta[g]) * (b - current);
                    theta[g] += W / d(g);
                } else {
                    W = (thetaSat(g) - theta[g]) * (h[g - 1] - current);
                    theta[g] = thetaSat(g);
                    for (int k = e + 1; k < g; ++k) {
                        W += (thetaSat(k) - theta[k]) * d(k);
                        theta[k] = thetaSat(k);
                    }
                    const double before = theta[e];
                    double w = (thetaSat(e) - theta[e]) * (b - h[e]);
                    theta[e] += w / d(e);
                    if (theta[e] > thetaSat(e)) {
                        theta[e] = thetaSat(e);
                        w = (thetaSat(e) - before) * d(e);
                    }
                    W += w;
                }
                balance[r][c] = 1000.0 * W;
            }
            groundwaterLevel[r][c] = e;
            baseflow[r][c] = 0.0;
            groundwaterDistance[r][c] = external[r][c] - z;
        }
    externalTableApplied = true;
}
