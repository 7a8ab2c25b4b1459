/*
 * Computes how a forest canopy catches, loses and releases snow, and what climate results below
 * the crowns. Plain functions supply vapour pressure, sky radiation and the snow share, while
 * CanopySnowState carries one cell through a step and overwrites its inputs in place. The
 * interception step comes first: it saves the temperature, humidity and wind above the crowns
 * before replacing them with sub-canopy values. The energy balance then reads those saved values,
 * and its solver replaces the long-wave radiation of the first step with one based on the solved
 * canopy temperature.
 */
#include "evapotranspiration/canopy_snow_physics.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr double meltingPoint = 273.16;        // K
constexpr double stefanBoltzmann = 5.67e-8;    // W/(m2 K4)
constexpr double latentSublimation = 2835500;  // J/kg

// Canopy closure of a leaf area index with the given offset, limited to 0..1.
double closure(double lai, double offset) { return std::clamp(0.29 * std::log(lai) + offset, 0.0, 1.0); }
}  // namespace

GridStack::GridStack(int windowDepth) : depth(std::max(windowDepth, 1)) {}

bool GridStack::push(OwnedGrid grid) {
    grids.push_back(std::move(grid));
    while (static_cast<int>(grids.size()) > depth) grids.pop_front();
    return true;
}

// Divides by the number of grids held, not by the depth: with a depth of 24 and 3 grids pushed so
// far, the mean is taken over 3.
double GridStack::mean(int row, int column) const {
    if (grids.empty()) return 0.0;
    double sum = 0.0;
    for (const OwnedGrid& g : grids) sum += g[row][column];
    return sum / static_cast<double>(grids.size());
}

// Both branches give 6.112 hPa at 273.15 K and full humidity, so the change from ice to water
// makes no jump.
double canopyVapourPressure(double temperature, double relativeHumidity) {
    const double t = temperature - 273.15;
    const double e =
        temperature >= 273.15 ? 6.112 * std::exp(17.62 * t / (t + 243.12)) : 6.112 * std::exp(22.46 * t / (t + 272.62));
    return e * relativeHumidity / 100.0;
}

double canopyIncomingLongwave(double temperature, double relativeHumidity, double precipitation, double cloudiness) {
    const double e = canopyVapourPressure(temperature, relativeHumidity);
    // 0.17 holds for a dry sky with cloudiness between 0.2 and 0.6; precipitation overrides the
    // cloudiness classes. A dry sky at 0.5 raises the clear-sky radiation by the factor 1 + 0.17 *
    // 0.25 = 1.0425.
    double f = 0.17;
    if (precipitation != 0.0)
        f = 0.24;
    else if (cloudiness >= 0.6)
        f = 0.2;
    else if (cloudiness <= 0.2)
        f = 0.08;
    return (0.61 + 0.05 * std::sqrt(e)) * stefanBoltzmann * std::pow(temperature, 4) *
           (1.0 + f * cloudiness * cloudiness);
}

double canopySnowFraction(double temperature, double threshold, double halfWidth) {
    if (temperature > threshold + halfWidth) return 0.0;
    if (temperature <= threshold - halfWidth) return 1.0;
    // With threshold 0 and halfWidth 1, a temperature of 0.5 gives (1 - 0.5) / 2 = 0.25 snow. A
    // halfWidth of 0 does not divide by zero here, because the two tests above then cover both
    // sides of the threshold.
    return (threshold + halfWidth - temperature) / (2.0 * halfWidth);
}

void CanopySnowState::computeSnowInterception() {
    const double T = airTemperature;
    // Fresh snow renews the albedo; older snow darkens towards minAlbedo.
    if (snowfall / stepSeconds > 1.389e-4) {
        // The limit 1.389e-4 mm/s equals 0.5 mm/h. Setting the age to 0 also skips the decay below
        // for this step, so ageing starts with the next one.
        snowAlbedo = minAlbedo + freshSnowAlbedoGain;
        snowAge = 0.0;
    }
    if (snowAlbedo > minAlbedo && snowAge > 0.0) {
        const double k = T >= meltingPoint ? albedoDecayWarm : albedoDecayCold;
        // Only the part above minAlbedo decays: 0.8 with a minimum of 0.1 and a rate of 0.1 per
        // day becomes 0.1 + 0.7 * exp(-0.1) = 0.73 after one day.
        snowAlbedo = minAlbedo + (snowAlbedo - minAlbedo) * std::exp(-k * stepSeconds / 86400.0);
    }
    snowAge += stepSeconds / 86400.0;

    // Shortwave absorbed by the ice sphere, from the radiation above the crowns.
    const double absorbed = (1.0 - snowAlbedo) * 7.853975000000001e-7 * shortwave;
    // From here on shortwave is the sub-canopy value, which the melt below uses; the absorption of
    // the ice sphere had to be taken before this.
    shortwave *= std::exp(-0.41 * lai);
    const double cc = closure(lai, 0.55);
    windAbove = windSpeed;
    // The open share of the crowns passes sky radiation and the closed share radiates at air
    // temperature. T and relativeHumidity must still be the values above the canopy here.
    longwave = canopyIncomingLongwave(T, relativeHumidity, precipitation, cloudiness) * (1.0 - cc) +
               stefanBoltzmann * std::pow(T, 4) * cc;
    // Wind at 0.6 of the canopy height.
    windSpeed *= std::exp((0.6 - 1.0) * 0.9 * lai);
    const double reynolds = std::clamp(windSpeed * 0.001 / 1.3e-5, 0.7, 10.0);
    const double sherwood = 1.79 + 0.606 * std::sqrt(reynolds);
    humidityAbove = relativeHumidity;
    relativeHumidity = std::min((1.0 + 0.1 * cc) * relativeHumidity, 100.0);
    const double maxLoad = 4.4 * lai;
    airTemperatureAbove = T;
    // Under full closure the deviation from the daily mean shrinks to 80 % and the offset is
    // subtracted. For T = 275, a mean of 270 and no offset, that gives 274 at cc = 1 and 274.5 at
    // cc = 0.5.
    airTemperature = T - (T - ((T - dailyMeanTemperature) * 0.8 + dailyMeanTemperature - temperatureOffset)) * cc;
    const double tc = airTemperature;
    const double omega = (51067.355 / (tc * 8.313) - 1.0) / (tc * 0.024 * sherwood);

    // Catch of the snowfall.
    const double start = previousSnowLoad;
    // A step fills at most 70 % of the free capacity. With lai 4 (maxLoad 17.6), an empty canopy
    // and 5 mm of snowfall, about 3.0 mm are caught.
    double load = (1.0 - std::exp(-snowfall / maxLoad)) * (maxLoad - start) * 0.7 + start;
    snowLoad = load;
    // Taken before sublimation and melt change the load, because the snowfall balance at the end
    // must subtract exactly what was caught.
    const double caught = load - start;

    // An empty canopy is skipped; the negative power of load / maxLoad below has no finite value
    // at 0.
    if (load > 0.0) {
        const double rho = 611.15 * std::exp(22.452 * (tc - meltingPoint) / (tc - 0.61)) / (tc * 287.0) * 0.622;
        const double dv = 2.06e-5 * std::pow(tc / 273.0, 1.75);
        const double dm = ((relativeHumidity / 100.0 - 1.0) * 0.00314159 - omega * absorbed) /
                          (1.0 / (rho * dv * sherwood) + omega * latentSublimation);
        const double rate = dm / 4.801396716666667e-7;
        const double loss = -(rate * 0.01 * std::pow(load / maxLoad, -0.4) * load * stepSeconds);
        // Sublimation is limited to the snow held. A negative loss means deposition and increases
        // the load.
        sublimation = std::min(load, loss);
        load -= sublimation;
        if (load < 0.0) {
            sublimation += load;
            load = 0.0;
        }
        snowLoad = load;
    }

    double melt = 0.0;
    if (tc > meltingPoint) {
        double m = (temperatureMeltFactor / 3600.0 * (tc - meltingPoint) +
                    radiationMeltFactor / 3600.0 * (1.0 - snowAlbedo) * shortwave) *
                   static_cast<double>(static_cast<int>(stepSeconds));
        // The total is 3.3 times the melt m. The shares below split it again into m as liquid and
        // 2.3 m as unloaded snow: m = 1 mm gives 1 mm and 2.3 mm, unless the load is smaller.
        m = m * 2.3 + m;
        melt = std::min(load, m);
        if (melt > 0.0) relativeHumidity = 100.0;
        load -= melt;
        snowLoad = load;
    }
    meltLiquid = melt * 0.30303030303030304;
    meltUnloaded = melt * 0.6969696969696969;
    rain += meltLiquid;
    snowfall = snowfall - caught + meltUnloaded;
    // The exact comparison works because a load used up by the limits above is subtracted from
    // itself and gives exactly 0.
    if (load == 0.0) {
        snowAlbedo = minAlbedo;
        snowAge = 0.0;
    }
}

double CanopySnowState::canopyEnergyResidual() {
    const double sky = canopyIncomingLongwave(airTemperatureAbove, humidityAbove, precipitation, cloudiness);
    longwave = sky;
    const double a = 1.0 - std::exp(-0.41 * lai);
    double ts = surfaceTemperature;
    // The nodata value for the surface temperature is replaced by half a degree below the
    // sub-canopy air.
    if (ts <= -9999.0) ts = airTemperature - 0.5;
    const double tc = canopyTemperature;
    // Net shortwave with multiple reflection between canopy and ground.
    const double rs = ((1.0 - a) * groundAlbedo / (1.0 - a * canopySnowAlbedo * groundAlbedo) + 1.0) *
                      (1.0 - canopySnowAlbedo) * shortwaveAbove * a;
    // The canopy gains long-wave radiation from ground and sky and emits on both sides; 1.134e-7
    // is twice the Stefan-Boltzmann constant.
    const double rl = (stefanBoltzmann * std::pow(ts, 4) + sky - 1.134e-7 * std::pow(tc, 4)) * a;
    const double h = vegetationHeight;
    // Calm air is raised to 0.01 m/s, as the resistance below divides by the wind speed.
    const double u = windAbove == 0.0 ? 0.01 : windAbove;
    const double logTerm = std::log((15.0 - 0.67 * h) / (0.123 * h));
    const double ra = logTerm * logTerm / (0.16 * u);
    const double sensible = airDensity * airHeatCapacity / ra * (tc - airTemperatureAbove);
    // For lai 4 and a height of 10 m the heat capacity is 47880 J/(m2 K), so in an hourly step
    // each kelvin of warming takes 13.3 W/m2.
    const double storage =
        (lai * 0.001 * 900.0 * 2800.0 + h * 0.0015 * 900.0 * 2800.0) * (tc - previousCanopyTemperature) / stepSeconds;
    return rl + rs - sensible - storage;
}

void CanopySnowState::solveCanopyTemperature() {
    canopyTemperature = 240.0;
    const double rLow = canopyEnergyResidual();
    canopyTemperature = 350.0;
    const double rHigh = canopyEnergyResidual();
    double result = airTemperature;
    // Equal signs at both ends give bisection no bracket, so result stays at the sub-canopy air
    // temperature.
    if (rLow * rHigh >= 0.0) {
        energyResidual = 666.0;
    } else {
        double lo = 240.0, hi = 350.0;
        // The 110 K interval falls below 1e-8 after 34 halvings, so 300 is only a backstop.
        // Usually the residual test ends the loop earlier.
        for (int halvings = 0; hi - lo > 1e-8 && halvings < 300; ++halvings) {
            const double mid = (hi + lo) * 0.5;
            canopyTemperature = mid;
            const double r = canopyEnergyResidual();
            result = mid;
            energyResidual = r;
            if (std::fabs(r) < 1.0) break;
            // lo moves only to points whose residual has the sign of rLow, so rLow need not be
            // computed again.
            if (r * rLow < 0.0)
                hi = mid;
            else
                lo = mid;
        }
    }
    // The residual calls leave their last trial value in canopyTemperature, 350 K if no root was
    // bracketed, so the result must be written back.
    canopyTemperature = result;
    canopyAirDifference = result - airTemperatureAbove;
    const double c2 = closure(lai, 0.35);
    // longwave holds the sky radiation stored by the last residual call. It is weighted with the
    // canopy's emission, 0.98 times the black-body value.
    longwave = 5.5565999999999996e-8 * std::pow(result, 4) * c2 + (1.0 - c2) * longwave;
}
