// The glacier part of the snow step: the branch of the cell loop for cells
// with a glacier share, the glacier bookkeeping of each cell at the end of
// the step and the linear storages of the glacier runoff per subbasin.

#include <algorithm>
#include <cmath>

#include "shell/log/logger.h"
#include "snow/glacier_physics.h"
#include "snow/schneemodellklasse.h"

double schneemodellklasse::seasonalIceRadiationCoefficient(int day, int month) {
    return snow::seasonalValue(Aice_min, Aice_max, day, month);
}
double schneemodellklasse::seasonalSnowRadiationCoefficient(int day, int month) {
    return snow::seasonalValue(Asnow_min, Asnow_max, day, month);
}

void schneemodellklasse::beginGlacierStep(int day, int month) {
    Aice = seasonalIceRadiationCoefficient(day, month);
    Asnow = seasonalSnowRadiationCoefficient(day, month);
}

// A cell with glacier share g: the ordinary snow (per unit of the cell) and
// the snow on the glacier part (per unit of glacier area) both receive the
// step's precipitation; the snow on the glacier part melts first, and only a
// glacier part free of snow melts firn or ice with what is left of the
// temperature excess.
snow::CellStepResult schneemodellklasse::computeGlacierCell(int r, int c, double g, double T,
                                                            snow::CellSnowState& state, snow::LayerSink* layers,
                                                            snow::EnergyCell* energy) {
    snow::GlacierMeltParameters p;
    p.glacierMethod = glacierMethod;
    p.T0 = T0;
    p.DDFice = DDFice;
    p.DDFfirn = DDFfirn;
    p.DDFsnow = DDFsnow;
    p.MF = MF;
    p.Asnow = Asnow;
    p.Aice = Aice;
    p.stepsPerDay = stepsPerDay;
    const double rad = glacierRadiation ? glacierRadiation[r][c] : 0.0;
    const double P = precipitation[r][c];
    // Snow unloaded from the canopy falls on the part without glacier only.
    const double unload = canopyUnloadSolid && g < 1.0 ? canopyUnloadSolid[r][c] : 0.0;
    double& Sg = solidOnGlacier.grid[r][c];
    double& Lg = liquidOnGlacier.grid[r][c];

    snow::CellStepResult result;
    double e = 0.0;
    if (glacierMethod != 13) {
        const double f = snow::snowFraction(T, T0R, transzone);
        result.snowfall = f * P;
        result.rainfall = (1.0 - f) * P;
        const double v = glacierMethod == 13 ? 0.0 : snow::glacierSnowMelt(p, T, rad, total.grid[r][c]);
        state.solid += result.snowfall + unload;
        state.liquid += result.rainfall;
        if (layers && result.snowfall + unload > 0.0) layers->change(1.0, result.snowfall + unload, T);
        Sg += result.snowfall;
        Lg += result.rainfall;
        const double melted = std::min(state.solid, v);
        const snow::MeltRelease release = snow::applyMelt(state.solid, state.liquid, v, CWH);
        if (layers && melted > 0.0) {
            layers->change(1.0, -melted, T);
            layers->melted(melted);
        }
        result.outflow = release.outflow;
        result.meltOutflow = release.meltOutflow;
        e = snow::glacierSnowMelt(p, T, rad, totalOnGlacier.grid[r][c]);
    } else {
        // The snow method's kernel on the ordinary storages, then on the
        // storages of the glacier part (which keeps the split of the first).
        snow::CellStepInput in;
        in.precipitation = P;
        in.temperature = T;
        if (timeStep > 720.0) {
            in.twoCalls = true;
            in.nightTemperature = temperatureNight[r][c];
            in.nightFraction = nightFraction;
            in.dayFraction = dayFraction;
        }
        if (windSpeed) in.windSpeed = windSpeed[r][c];
        if (vapourPressure) in.vapourPressure = vapourPressure[r][c];
        if (radiationCorrection) {
            in.hasRadiationCorrection = true;
            in.radiationCorrection = radiationCorrection[r][c];
        }
        in.layers = layers;
        in.energy = energy;
        state.solid += unload;
        if (layers && unload > 0.0) layers->change(1.0, unload, T);
        const snow::CellStepResult ordinary = snow::snowCellStep(kernel, CWH, in, state);
        result.snowfall = ordinary.snowfall;
        result.rainfall = ordinary.rainfall;
        result.outflow = ordinary.outflow;
        result.meltOutflow = ordinary.meltOutflow;
        snow::KernelInput call;
        call.precipitation = P;
        call.windSpeed = in.windSpeed;
        call.vapourPressure = in.vapourPressure;
        call.hasRadiationCorrection = in.hasRadiationCorrection;
        call.radiationCorrection = in.radiationCorrection;
        call.keepSplit = true;
        call.keptSnowfall = ordinary.snowfall;
        call.keptRainfall = ordinary.rainfall;
        // The energy balance of the glacier part: the cell's inputs, the
        // temperatures of the snow on the glacier, always one bulk pack.
        snow::EnergyCell onGlacier;
        if (energy) {
            onGlacier.parameters = energy->parameters;
            onGlacier.input = energy->input;
            onGlacier.input.glacierPart = true;
            onGlacier.state = {snowTempOnGlacier.grid[r][c], surfTempOnGlacier.grid[r][c]};
            call.energy = &onGlacier;
        }
        if (in.twoCalls) {
            call.temperature = in.nightTemperature;
            call.weight = in.nightFraction;
            e += snow::cellSnowCall(kernel, call, Sg, Lg).meltPotential;
        }
        call.temperature = T;
        call.weight = in.twoCalls ? in.dayFraction : 1.0;
        e += snow::cellSnowCall(kernel, call, Sg, Lg).meltPotential;
        if (energy) {
            snowTempOnGlacier.grid[r][c] = onGlacier.state.snowTemp;
            surfTempOnGlacier.grid[r][c] = onGlacier.state.surfTemp;
            snowEvapOnGlacier.grid[r][c] += onGlacier.evaporation;
            if (heatTransferActive) energyOnGlacier.grid[r][c] = onGlacier.energyBalance;
            energy->residuals += onGlacier.residuals;
        }
    }
    result.precipitation = P;

    // The snow on the glacier part.
    const double Mg = std::min(e, Sg);
    Lg += Mg;
    Sg -= Mg;
    if (Lg > CWH * Sg) {
        snowMeltOnGlacier.grid[r][c] = Lg - CWH * Sg;
        Lg = CWH * Sg;
    }

    // Firn and ice of a glacier part without snow.
    if (T > T0 && Sg <= 0.0) {
        const double d = debris && debris[r][c] > nodata_value + 1.0 ? debris[r][c] : 1.0;
        const double debrisFactor = d * debrisScaling;
        if (!snow::isDynamicGlacierMethod(glacierMethod)) {
            const double kind = glacierGrid[r][c];
            if (kind == 1.0) meltIce.grid[r][c] = snow::iceMeltRate(p, T, rad, Mg, debrisFactor);
            if (kind == 2.0) meltFirn.grid[r][c] += snow::firnMeltRate(p, T, rad, Mg);
        } else {
            double* levels = firnStack[r][c];
            const double F = firnTotal.grid[r][c];
            double h = 0.0;
            if (F <= 0.0 || F == nodata_value)
                meltIce.grid[r][c] = snow::iceMeltRate(p, T, rad, Mg, debrisFactor);
            else
                h = snow::firnMeltRate(p, T, rad, Mg);
            if (F != nodata_value || h > 0.0) {
                const double deficit = snow::depleteFirn(levels, firn_levels, h, nodata_value);
                // Only the firn that was there melts as firn; the rest of the
                // melt reaches the ice below.
                meltFirn.grid[r][c] += h - deficit;
                meltIce.grid[r][c] += deficit;
                firnTotal.grid[r][c] = levels[0];
            }
        }
    }
    result.total = state.solid + state.liquid;
    result.snowDays = snow::snowDays(result.total, stepsPerDay);
    state.age = snow::nextSnowAge(state.age, T, T0R, transzone, P, result.total, stepsPerDay);
    return result;
}

void schneemodellklasse::addGlacierStatistics(int r, int c, int z) {
    const double g = snow::glacierShare(glacierGrid[r][c]);
    const bool dynamic = snow::isDynamicGlacierMethod(glacierMethod);
    if (snowWithoutGlacierTable) {
        snowWithoutGlacierTable->addValue(r, c, z, solid.grid[r][c] + liquid.grid[r][c], 1.0 - g);
        snowWithoutGlacierTable->addValue(r, c, z, 0.0, g);
    }
    if (g <= 0.0) {
        for (auto* t : {&firnAreaTable, &iceAreaTable, &snowOnIceTable, &firnTable, &massBalanceTable})
            if (*t) (*t)->addValue(r, c, z, 0.0, 1.0);
        return;
    }
    const double F = firnTotal.grid[r][c];
    const double phi = F > 0.0 ? 1.0 : 0.0;
    const double snowMelt = snowMeltOnGlacier.grid[r][c];
    if (!glacierSnowTracers.empty()) addGlacierTracerLoads(r, c, z, g, phi, snowMelt);
    firnAreaTable->addValue(r, c, z, phi * snowMelt + meltFirn.grid[r][c], g);
    iceAreaTable->addValue(r, c, z, meltIce.grid[r][c], g);
    snowOnIceTable->addValue(r, c, z, (1.0 - phi) * snowMelt, g);
    for (auto* t : {&firnAreaTable, &iceAreaTable, &snowOnIceTable}) (*t)->addValue(r, c, z, 0.0, 1.0 - g);
    if (!dynamic) return;
    double& balance = massBalance.grid[r][c];
    if (balance == nodata_value) balance = 0.0;
    balance += snowFractionGrid.grid[r][c] + rainFractionGrid.grid[r][c] - snowMelt - meltFirn.grid[r][c] -
               meltIce.grid[r][c] - snowEvapOnGlacier.grid[r][c];
    if (inputMass.grid) balance += mobileMass.grid[r][c] + deposition.grid[r][c] - inputMass.grid[r][c];
    firnTable->addValue(r, c, z, F, g);
    firnTable->addValue(r, c, z, 0.0, 1.0 - g);
    massBalanceTable->addValue(r, c, z, balance, g);
    massBalanceTable->addValue(r, c, z, 0.0, 1.0 - g);
    massBalanceGlacierTable->addValue(r, c, z, balance, g);
}

// The melt of each subbasin with glacier drains through the linear storages
// of ice, firn and snow on glaciers; the total table and the subbasin's
// runoff take their sum over the subbasin area.
void schneemodellklasse::glacierRunoff() {
    if (processRank != 0) return;
    // The tables share their zone records with the module, made in the order
    // firn area, ice area, snow on ice, total.
    std::vector<ZoneRecord>& firnZones = tableZones[glacierTableSlot];
    std::vector<ZoneRecord>& iceZones = tableZones[glacierTableSlot + 1];
    std::vector<ZoneRecord>& snowZones = tableZones[glacierTableSlot + 2];
    std::vector<ZoneRecord>& totalZones = tableZones[glacierTableSlot + 3];
    const double dt = timeStep / 60.0;
    auto mean = [](const ZoneRecord& z) {
        return z[ZoneRecord::weightSum] != 0.0 ? z[ZoneRecord::valueSum] / z[ZoneRecord::weightSum] : 0.0;
    };
    for (int k = 1; k <= zones.zoneCount; ++k) {
        const std::size_t K = static_cast<std::size_t>(k);
        const ZoneRecord& ice = iceZones[K];
        ZoneRecord& out = totalZones[K];
        out[ZoneRecord::weightCount] = ice[ZoneRecord::weightCount];
        out[ZoneRecord::weightSum] = ice[ZoneRecord::weightSum];
        out[ZoneRecord::valueSum] = 0.0;
        if (K >= subbasinGlacierShares.size() || !subbasinGlacierShares[K].glacierPresent) continue;
        const SubbasinGlacierShare& s = subbasinGlacierShares[K];
        const double R = s.glacierizedSum / (s.glacierizedSum + s.unglacierizedSum);
        QiceInput[K] = mean(ice);
        QfirnInput[K] = mean(firnZones[K]);
        QsnowInput[K] = mean(snowZones[K]);
        Qice_els[K] = snow::linearStorageStep(Qice_els[K], QiceInput[K], R, dt, kice_els);
        Qfirn_els[K] = snow::linearStorageStep(Qfirn_els[K], QfirnInput[K], R, dt, kfirn_els);
        Qsnow_els[K] = snow::linearStorageStep(Qsnow_els[K], QsnowInput[K], R, dt, ksnow_els);
        out[ZoneRecord::valueSum] = (Qice_els[K] + Qfirn_els[K] + Qsnow_els[K]) * R * ice[ZoneRecord::weightCount];
        // Without the soil model's runoff arrays there is nothing to hand over.
        if (Qg && !Qg->empty() && K < (*Qg)[0].size() && out[ZoneRecord::weightSum] != 0.0)
            (*Qg)[0][K] = out[ZoneRecord::valueSum] / out[ZoneRecord::weightSum];
        if (!glacierSnowTracers.empty())
            glacierTracerRunoff(K, R, dt, (Qice_els[K] + Qfirn_els[K] + Qsnow_els[K]) * R);
    }
}

std::vector<std::unique_ptr<zonalstatistic>*> schneemodellklasse::glacierTables() {
    return {&snowWithoutGlacierTable, &firnAreaTable, &iceAreaTable, &glacierTotalTable, &snowOnIceTable,
            &firnTable, &massBalanceTable, &massBalanceGlacierTable};
}

std::vector<schneemodellklasse::SnowGrid*> schneemodellklasse::glacierGrids() {
    return {&meltFirn,        &meltIce,         &firnTotal,         &massBalance,      &oldMassBalance,
            &solidOnGlacier,  &liquidOnGlacier, &totalOnGlacier,    &surfTempOnGlacier, &snowTempOnGlacier,
            &energyOnGlacier, &glacierOld,      &codesOld,          &snowMeltOnGlacier, &snowEvapOnGlacier};
}
