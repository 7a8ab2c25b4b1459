// Infiltration into a dry van Genuchten column: the soil column operations
// (1 cm layers, 1 m) against an independent mixed-form solution of the
// same flow equation on a 2.5 mm grid, fully implicit with the modified
// Picard iteration, from the same 30-point tables and the same
// interpolation.  Both take the larger of the neighbour conductivities at
// a boundary above the water table and no conductivity-ratio cap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "soil/soil_column_fixture.h"

namespace {

const VanGenuchtenSoil soilParameters{};  // θs 0.368, θr 0.102, α 3.35, n 2, τ 0.5, Ks 9.22e-5
constexpr double initialSuction = 10.0;
constexpr double inputRate = 0.01 * 9.22e-5;

HydraulicLayerTables referenceTables() {
    HydraulicLayerTables t;
    const VanGenuchtenSoil& p = soilParameters;
    buildHydraulicTables(t, p.thetaSat, p.thetaRes, p.alpha, p.n, 1.0 - 1.0 / p.n, p.tau);
    return t;
}

// Depth (m) at which the profile, given at cell centres, first falls below
// the threshold going down; linear between centres.
double frontDepth(const std::vector<double>& theta, double dz, double threshold) {
    for (std::size_t i = 1; i < theta.size(); ++i) {
        if (theta[i] < threshold && theta[i - 1] >= threshold) {
            const double f = (theta[i - 1] - threshold) / (theta[i - 1] - theta[i]);
            return (static_cast<double>(i) - 0.5 + f) * dz;
        }
    }
    return theta.front() < threshold ? 0.0 : static_cast<double>(theta.size()) * dz;
}

// Mixed-form reference: pressure heads h (m, negative), depth downward,
// flux q = K ((h_i - h_i+1) / dz + 1) downward, input at the top, no flow
// at the bottom.
class MixedFormColumn {
public:
    MixedFormColumn(int cells, double depth) : dz(depth / cells), h(static_cast<std::size_t>(cells), -initialSuction) {
        theta.resize(h.size());
        for (std::size_t i = 0; i < h.size(); ++i) theta[i] = thetaOf(h[i]);
    }

    void step(double dt) {
        const std::size_t n = h.size();
        const std::vector<double> thetaStart = theta;
        std::vector<double> a(n), b(n), c(n), r(n), K(n), Kb(n);
        for (int iteration = 0; iteration < 200; ++iteration) {
            for (std::size_t i = 0; i < n; ++i) K[i] = ks * relativeConductivity(t, theta[i], theta[i]);
            for (std::size_t i = 0; i + 1 < n; ++i) Kb[i] = std::max(K[i], K[i + 1]);
            for (std::size_t i = 0; i < n; ++i) {
                const double C = capacity(h[i]);
                const double up = i > 0 ? Kb[i - 1] : 0.0;
                const double down = i + 1 < n ? Kb[i] : 0.0;
                a[i] = -up / dz;
                c[i] = -down / dz;
                b[i] = dz / dt * C + (up + down) / dz;
                r[i] = dz / dt * (C * h[i] - theta[i] + thetaStart[i]) - down + up + (i == 0 ? inputRate : 0.0);
            }
            // Thomas algorithm.
            for (std::size_t i = 1; i < n; ++i) {
                const double m = a[i] / b[i - 1];
                b[i] -= m * c[i - 1];
                r[i] -= m * r[i - 1];
            }
            std::vector<double> hNew(n);
            hNew[n - 1] = r[n - 1] / b[n - 1];
            for (std::size_t i = n - 1; i-- > 0;) hNew[i] = (r[i] - c[i] * hNew[i + 1]) / b[i];
            double change = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                h[i] = hNew[i];
                const double updated = thetaOf(h[i]);
                change = std::max(change, std::abs(updated - theta[i]));
                theta[i] = updated;
            }
            if (change < 1e-11) break;
        }
    }

    double dz;
    std::vector<double> h, theta;

private:
    double thetaOf(double head) const { return thetaForSuction(t, -head); }
    double capacity(double head) const {
        const double e = 1e-4;
        return std::max((thetaOf(head + e) - thetaOf(head - e)) / (2 * e), 1e-7);
    }
    HydraulicLayerTables t = referenceTables();
    double ks = soilParameters.ksat;
};

TEST(InfiltrationReference, WettingFrontStorageAndUnitGradientContent) {
    // The model column: 100 layers of 1 cm, water table far below.
    const int n = 100;
    SoilTypeEntry soil = makeSoil(soilParameters, n, 0.01, 1e12);
    OwnedColumn col(soil, 100.0);
    SoilColumnSetup s;
    s.n = n;
    s.soil = &soil;
    s.gwl = n;
    s.groundwaterDistance = -50.0;
    s.dt = 60.0;
    const double theta0 = soil.getThetaForSuction(1, initialSuction);
    for (int k = 1; k <= n; ++k) col.theta[static_cast<std::size_t>(k)] = theta0;
    MixedFormColumn reference(400, 1.0);
    EXPECT_NEAR(theta0, 0.110, 0.002);

    // Water content where K(theta) equals the input: unit-gradient content.
    const HydraulicLayerTables t = referenceTables();
    double lo = soilParameters.thetaRes, hi = soilParameters.thetaSat;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (soilParameters.ksat * relativeConductivity(t, mid, mid) < inputRate ? lo : hi) = mid;
    }
    const double unitGradient = lo;
    EXPECT_NEAR(unitGradient, 0.228, 0.005);
    const double threshold = (theta0 + unitGradient) / 2;

    int checkpoint = 0;
    for (int minute = 1; minute <= 24 * 60; ++minute) {
        runInnerStep(s, col.a, inputRate, 1, [](int) {});
        for (int sub = 0; sub < 6; ++sub) reference.step(10.0);
        if (minute % (6 * 60) != 0 || minute == 18 * 60) continue;
        const double elapsed = minute * 60.0;
        std::vector<double> model(col.theta.begin() + 1, col.theta.begin() + n + 1);
        const double zm = frontDepth(model, 0.01, threshold);
        const double zr = frontDepth(reference.theta, reference.dz, threshold);
        EXPECT_NEAR(zm, zr, 0.01) << "after " << minute / 60 << " h";
        // Not behind the front of a sharp step carrying the same storage.
        EXPECT_GE(zr, inputRate * elapsed / (unitGradient - theta0)) << "after " << minute / 60 << " h";
        ++checkpoint;
        // Everything applied has entered the column.
        double stored = 0.0, storedReference = 0.0;
        for (int k = 1; k <= n; ++k) stored += (col.theta[static_cast<std::size_t>(k)] - theta0) * 0.01;
        for (double w : reference.theta) storedReference += (w - theta0) * reference.dz;
        EXPECT_NEAR(stored, inputRate * elapsed, 1e-12 * inputRate * elapsed * 100);
        EXPECT_NEAR(storedReference, inputRate * elapsed, 1e-6 * inputRate * elapsed);
    }
    EXPECT_EQ(checkpoint, 3);
    // After a day the top 0.3 m drains at unit gradient, within the
    // interpolation error of the tables there (their 0.225 against 0.228 of
    // the closed form).
    for (int k = 1; k <= 30; ++k)
        EXPECT_NEAR(col.theta[static_cast<std::size_t>(k)], unitGradient, 0.004) << "layer " << k;
}

}  // namespace
