/*
 * Turns the weather of one call into changes of a snow pack's solid and liquid storages, its
 * temperatures and a melt potential. energyBalanceCall derives the vapour pressure and the
 * long-wave input first, then takes one of two paths by air temperature. Above T0 the energy melts
 * or sublimates snow, as the wet-bulb temperature decides. Otherwise findSurfaceTemperature looks
 * for the surface temperature that closes the balance, and an energy deficit left over can freeze
 * liquid water. S, L and the EnergyState are changed in place, so successive calls build on each
 * other.
 */
#include "snow/snow_energy_balance.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace snow {

namespace {
constexpr double stefanBoltzmann = 5.67e-8;
constexpr double sublimationHeat = 2835500.0;  // J/kg
constexpr double fusionHeat = 337500.0;        // J/kg
constexpr double iceHeatCapacity = 2100.0;     // J/(kg K)
constexpr double waterHeatCapacity = 4180.0;   // J/(kg K)
constexpr double sensibleFactor = 18.85;
constexpr double latentFactor = 32.82;
constexpr double groundHeat = 1.0;             // W/m2
constexpr double residualTolerance = 0.25;     // W/m2
constexpr int maximumAdjustments = 150;
constexpr double largestSurfaceDeficit = 13.0;  // K below the air
constexpr double iceVapourAtMelting = 6.1071;  // hPa

double transferFunction(double windSpeed) { return 0.18 + 0.098 * windSpeed; }
double fourthPower(double x) {
    const double square = x * x;
    return square * square;
}
}  // namespace

double vapourPressureIce(double celsius) { return 6.1071 * std::exp(22.4429 * celsius / (celsius + 172.44)); }

double vapourPressureWater(double celsius) { return 6.1078 * std::exp(17.08085 * celsius / (celsius + 234.175)); }

double airVapourPressure(double celsius, double relativeHumidity) {
    const double saturation =
        celsius + meltingPoint <= meltingPoint ? vapourPressureIce(celsius) : vapourPressureWater(celsius);
    return relativeHumidity * saturation;
}

double incomingLongWave(double airKelvin, double vapourPressure, double cloudiness, double precipitation,
                        double LWINcorr) {
    double K = 0.24;
    // Precipitation overrides the cloud classes. A dry step with cloudiness 0.5 takes K = 0.17 and
    // the factor 1 + 0.17 * 0.25 = 1.0425; with precipitation the same sky gives 1.06.
    if (precipitation == 0.0) K = cloudiness <= 0.2 ? 0.08 : (cloudiness >= 0.6 ? 0.2 : 0.17);
    return (0.61 + 0.05 * std::sqrt(vapourPressure)) * LWINcorr * stefanBoltzmann * fourthPower(airKelvin) *
           (1.0 + K * cloudiness * cloudiness);
}

double wetBulbTemperature(double T, double e, double elevation) {
    // Air without vapour has no dew point: its wet bulb lies far below 0.
    if (!(e > 0.0)) return -std::numeric_limits<double>::infinity();
    const double p = 1013.25 * std::pow(1.0 - 0.0065 * elevation / 288.15, 5.255);
    const double r = 0.622 * e / (p - e);
    // Inserting r shows that r * p / (r + 0.622) is e again, so x is ln(e / 6.112) and the next
    // line inverts the saturation curve for the dew point.
    const double x = std::log(r * p / ((r + 0.622) * 6.112));
    const double dewPoint = 272.62 * x / (22.46 - x);
    double Tw = (dewPoint + 2.0 * T) / 3.0;
    double step = (Tw + T) / 2.0;
    // Reaching the 15 steps ends the search as it stands.
    for (int n = 0; n < 15; ++n) {
        const double psychrometric =
            6.1115 * std::exp(22.46 * Tw / (Tw + 272.62)) - (T - Tw) * 0.00066 * p * (1.0 + 0.00115 * Tw);
        step = psychrometric <= e ? std::abs(step) / 2.0 : -step;
        Tw += step;
        if (std::abs(step) <= 0.025) break;
    }
    return Tw;
}

double SurfaceBalance::latent(double Ts) const {
    return (vapourPressure - vapourPressureIce(Ts - meltingPoint)) * transfer * latentFactor;
}

double SurfaceBalance::residual(double Ts) const {
    // The sum falls as Ts rises, because emission grows while the sensible and latent terms
    // shrink. The search picks its direction from this sign.
    return -LWOUTcorr * stefanBoltzmann * fourthPower(Ts) + shortWave + longWaveIn +
           (airKelvin - Ts) * transfer * sensibleFactor + latent(Ts) + precipitationHeat + groundHeat;
}

SurfaceSearch findSurfaceTemperature(const SurfaceBalance& balance, double start, bool adjust) {
    SurfaceSearch s;
    double Ts = start;
    double step = -10.0;
    double previous = 0.0;
    bool secant = false;
    // Reaching the 150 adjustments ends the search where it stands.
    for (int n = 1;; ++n) {
        // Evaluated before the exit test, so the returned residual belongs to the returned
        // temperature, also when adjust is false.
        const double F = balance.residual(Ts);
        s.residual = F;
        s.residuals = n;
        if (std::abs(F) <= residualTolerance || !adjust || n > maximumAdjustments) break;
        double factor = 1.0;
        // A positive first residual means the surface is too cold, so the initial -10 K step is
        // turned upward.
        if (F >= 0.0 && n == 1) {
            factor = -1.0;
        } else if ((F >= 0.0 && previous > 0.0) || (F < 0.0 && previous <= 0.0)) {
            // Same sign as before: the root still lies ahead. Steps keep their full length until
            // the first sign change and are halved from then on.
            factor = secant ? 0.5 : 1.0;
        } else {
            // The sign changed, so the root was passed. The step back is a linear interpolation:
            // going from 10 to -30 W/m2 over +10 K gives r = 30 / 40 and a step of -7.5 K.
            double r = std::abs(F / (F - previous));
            if (r >= 1.0) r = 0.5;
            factor = -r;
            secant = true;
        }
        step *= factor;
        Ts += step;
        previous = F;
    }
    s.surfaceTemperature = Ts;
    return s;
}

EnergyResult energyBalanceCall(const EnergyParameters& p, const EnergyInput& in, double& S, double& L,
                               EnergyState& state) {
    EnergyResult result;
    const double T = in.temperature;
    const double Ta = T + meltingPoint;
    const double w = in.weight;
    const double dt = p.timeStep;
    const double e = airVapourPressure(T, in.relativeHumidity);
    double longWaveIn = incomingLongWave(Ta, e, in.cloudiness, in.precipitation, p.LWINcorr);
    // A positive canopy value replaces the sky radiation instead of adding to it.
    if (in.hasCanopyLongWave && p.LWINcorr * in.canopyLongWave > 0.0) longWaveIn = p.LWINcorr * in.canopyLongWave;
    // bulk means this function keeps the pack temperature itself; it gives that up when the layers
    // hold temperatures, except on the glacier part.
    const bool bulk = !(p.layeredSnow && p.heatTransfer) || in.glacierPart;
    const bool layered = p.layeredSnow && !in.glacierPart;
    const double h = transferFunction(in.windSpeed);

    // Preparation of the temperature state.
    double Ts = state.surfTemp;
    if (Ts == p.nodata || Ts == 0.0) state.surfTemp = Ts = Ta - 3.0;
    if (in.hasSurfaceTemperature)
        Ts = in.surfaceTemperature < 100.0 ? in.surfaceTemperature + meltingPoint : in.surfaceTemperature;
    const double Ts0 = std::min(Ts, meltingPoint);
    double Tsnow = state.snowTemp;
    if (Tsnow == p.nodata || Tsnow == 0.0) Tsnow = std::min(Ta, meltingPoint);

    // Without solid snow nothing is exchanged: L stays as it is and the temperatures are marked as
    // missing.
    if (S <= 0.0) {
        state.surfTemp = p.nodata;
        state.snowTemp = p.nodata;
        return result;
    }

    if (T > p.T0) {
        // Melt branch.
        Ts = in.hasSurfaceTemperature ? Ts0 : meltingPoint;
        const double latent = h * latentFactor * (e - iceVapourAtMelting);
        // Flux times seconds over J/kg gives mm: -50 W/m2 over 60 minutes at weight 1 is -180000 /
        // 2835500, a loss of about 0.063 mm.
        double s = latent * dt * 60.0 * w / sublimationHeat;
        const double Q = ((1.0 - in.albedo) * in.radiation * 60.0 / dt + longWaveIn -
                          p.LWOUTcorr * stefanBoltzmann * fourthPower(Ts) + (Ta - Ts) * h * sensibleFactor + latent +
                          (Ta - meltingPoint) * iceHeatCapacity * in.snowfall / (dt * 60.0) +
                          (Ta - meltingPoint) * waterHeatCapacity * in.rainfall / (dt * 60.0) + groundHeat) *
                         p.EnBalScaling;
        // The energy first warms the pack, even beyond the melting point. The excess over that
        // point is converted to melt below, so a cold pack uses up part of the energy before it
        // melts.
        if (bulk && Q > 0.0 && (L > 0.0 || S > 0.0))
            Tsnow += dt * w * 60.0 * Q / (L * waterHeatCapacity + S * iceHeatCapacity);
        double melt = 0.0;
        if (wetBulbTemperature(T, e, in.elevation) <= 0.0) {
            // Dry air: the energy sublimates snow instead of melting it.
            s -= dt * w * 60.0 * Q / sublimationHeat;
            result.energyBalance = 0.0;
        } else {
            // For S = 100, L = 0 and a pack at 273.16 K, 100 W/m2 over an hour warm it by 1.714 K,
            // which gives 1.714 * 2100 * 100 / 337500 = 1.07 mm.
            if (bulk) melt = std::max(0.0, (Tsnow - meltingPoint) * iceHeatCapacity * S / fusionHeat);
            result.energyBalance = Q;
        }
        if (bulk) Tsnow = meltingPoint;
        // Only a loss is booked in this branch; a positive s (condensation) leaves S and the
        // evaporation unchanged. The loss is capped at the snow present.
        if (s < 0.0) {
            if (S + s < 0.0) s = -S;
            S += s;
            result.evaporation = -s;
            if (layered) result.layers.add(s);
        }
        state.surfTemp = Ts;
        if (bulk) state.snowTemp = Tsnow;
        if (S + L <= 0.0) state.surfTemp = state.snowTemp = p.nodata;
        result.meltPotential = melt;
        return result;
    }

    // Cold branch: the surface temperature that closes the balance, and the
    // heat conducted into the pack.
    SurfaceBalance balance;
    balance.airKelvin = Ta;
    balance.vapourPressure = e;
    balance.longWaveIn = longWaveIn;
    balance.shortWave = (1.0 - in.albedo) * in.radiation * 60.0 / dt;
    balance.transfer = h;
    balance.precipitationHeat =
        T * waterHeatCapacity * in.rainfall / (dt * 60.0) + T * iceHeatCapacity * in.snowfall / (dt * 60.0);
    balance.LWOUTcorr = p.LWOUTcorr;
    double start = in.hasSurfaceTemperature ? Ts0 : Ta - 2.0;
    if (L > 0.0 || Ta > meltingPoint + 2.0) start = meltingPoint;
    // Liquid water pins the surface at the melting point unless the layers keep temperatures. The
    // balance then stays open, and its residual drives the refreezing further down.
    const bool adjust = !in.hasSurfaceTemperature && (L <= 0.0 || (p.layeredSnow && p.heatTransfer));
    const SurfaceSearch search = findSurfaceTemperature(balance, start, adjust);
    result.residuals = search.residuals;
    Ts = search.surfaceTemperature;
    double latent = balance.latent(Ts);
    if (!in.hasSurfaceTemperature) {
        // latent must be recomputed with each limited temperature, because the mass exchange below
        // is derived from it.
        if (Ta - Ts > largestSurfaceDeficit) {
            Ts = Ta - largestSurfaceDeficit;
            latent = balance.latent(Ts);
        }
        if (Ts > meltingPoint) {
            Ts = meltingPoint;
            latent = (e - iceVapourAtMelting) * h * latentFactor;
        }
    }
    const double total = S + L;
    const double q = dt * w * 60.0 * 1000.0;
    // The change grows with 1 / total squared. At 60 minutes and weight 1, a pack of 100 mm closes
    // about 3 % of the gap to Ts, while one of 10 mm would overshoot threefold; the next line
    // therefore stops it at Ts.
    double Tnew = Tsnow + 0.18 * q * (Ts - Tsnow) / (iceHeatCapacity * total * total);
    Tnew = Tsnow < Ts ? std::min(Tnew, Ts) : std::max(Tnew, Ts);
    Tnew = std::min(Tnew, meltingPoint);

    double s = dt * 60.0 * latent / sublimationHeat * w;
    if (S + s < 0.0) s = -S;
    S += s;
    result.evaporation = -s;
    if (layered && s != 0.0) result.layers.add(s);

    Tsnow = Tnew;
    if (bulk) {
        // A negative residual is a heat loss that freezes water: -50 W/m2 over an hour gives
        // 180000 / 337500 = 0.53 mm.
        const double fr = w * dt * 60.0 * search.residual / -fusionHeat;
        if (fr > 0.0 && L > 0.0) {
            double frozen = fr;
            // With less water than could freeze, all of it freezes and its fusion heat warms the
            // enlarged pack, kept between Ts - 3 and the melting point.
            if (L < fr) {
                const double previousLiquid = L;
                Tsnow = Tnew + previousLiquid * fusionHeat / ((S + previousLiquid) * iceHeatCapacity);
                Tsnow = std::min(std::max(Tsnow, Ts - 3.0), meltingPoint);
                frozen = L;
            }
            L -= frozen;
            S += frozen;
            // This is at most the second entry of the call, which is all that LayerChanges::mass
            // has room for.
            if (layered) result.layers.add(frozen);
        }
    }
    state.surfTemp = Ts;
    if (bulk) state.snowTemp = Tsnow;
    if (S + L <= 0.0) state.surfTemp = state.snowTemp = p.nodata;
    return result;
}

}  // namespace snow
