// The step of the irrigation model: the demand of every cell, the shares of
// reservoirs and rivers, the withdrawal from the rivers' discharges, the
// scaling under a shortage of river water, the tracers of the water that
// reaches the ground and the addition to "precipitation".

#include <algorithm>
#include <cmath>

#include "framework/tracer_storage.h"
#include "shell/log/logger.h"
#include "soil/irrigation/irrigationclass.h"

// Position of the cell's subbasin in the zone records. 0 means none: a cell without data, no
// lookup table, or a code beyond its end.
int irrigationclass::zoneOf(int r, int c) const {
    const double code = domainGrid[r][c];
    if (!(code > nodata_value) || !zonePositionByCode) return 0;
    const auto k = static_cast<std::size_t>(code);
    return k < zonePositionByCode->size() ? (*zonePositionByCode)[k] : 0;
}

// previous is the amount the cell got in the last step, after the pumping limit and any shortage
// scaling. Methods 3 and 4 use it as their memory of whether irrigation is running.
double irrigationclass::demandOf(const IrrigationTableEntry& entry, int r, int c, double previous, int month,
                                 int day) const {
    const double dt = timeStep;
    switch (entry.method) {
        case 1:
        case 2:
            // The dated lists start at index 1 and the first match wins, so a repeated date has no
            // effect. The amount is per day and is spread over the steps: 24 mm with a step of 60
            // minutes gives 1 mm.
            for (int i = 1; i <= entry.tabcnt && i < static_cast<int>(entry.month.size()); ++i)
                if (entry.month[static_cast<std::size_t>(i)] == month && entry.day[static_cast<std::size_t>(i)] == day)
                    return entry.amount[static_cast<std::size_t>(i)] * dt / 1440.0;
            return 0.0;
        case 3:
        case 4: {
            const double moisture = rootZoneMoisture[r][c];
            const bool dry = entry.method == 3 ? moisture < lowThreshold[r][c] : etr2etp[r][c] < entry.minETRtoETP;
            // A dry cell starts with the water that lifts the root zone to the upper threshold,
            // per day: (0.30 - 0.20) * 0.5 * 1000 = 50 mm, or about 2.08 mm in a step of 60
            // minutes. Once running it keeps its amount, so the rate does not shrink as the soil
            // gets wetter.
            if (dry)
                return previous == 0.0 ? (highThreshold[r][c] - moisture) * rootDepth[r][c] * 1000.0 * dt / 1440.0
                                       : previous;
            // With steps shorter than a day irrigation goes on between the two thresholds and
            // stops at the upper one. With daily steps it stops as soon as the cell is no longer
            // dry.
            if (dt < 1440.0) return moisture >= highThreshold[r][c] ? 0.0 : previous;
            return 0.0;
        }
        default:
            return previous;
    }
}

// The routing arrays must be wired and hold this step's available water in row 0. That row is used
// up here: afterwards maxirrig holds ratios from 0 to 1, and maxirrigFromReservoirs what the
// reservoirs really give.
void irrigationclass::computeStep(int minute, int hour, int day, int month, int year) {
    if (active == 0 || spinUp == 1) return;
    // 1., 2.
    setMeteoTime(minute, hour, day, month, year, "", nullptr);
    // This must come before the soil columns run again, since it also sets their shortfall back to
    // 0.
    reportMissingGroundwater();
    for (TracerStorage& s : tracerStorage)
        if (s.statistics) s.statistics->resetStep();
    groundwaterTable->resetStep();
    surfaceTable->resetStep();
    precipitation = (*gridRegistry)[requireGrid("precipitation")].grid;

    // Null means that the cell is not irrigated: its code is outside 1 to entryCount, there is no
    // table, or the entry's method is below 1.
    const auto entryAt = [&](int r, int c) -> const IrrigationTableEntry* {
        const int position = static_cast<int>(codes[r][c]);
        if (position < 1 || position > entryCount || !table) return nullptr;
        const IrrigationTableEntry& e = (*table)[static_cast<std::size_t>(position)];
        return e.method < 1 ? nullptr : &e;
    };
    const auto columns = [&](int r) {
        return rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)] : ColumnRange{1, ncols};
    };

    // 3. The demand of every cell.
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = columns(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!(domainGrid[r][c] > nodata_value)) {
                amounts[r][c] = nodata_value;
                continue;
            }
            const int z = zoneOf(r, c);
            const IrrigationTableEntry* e = entryAt(r, c);
            if (!e) {
                amounts[r][c] = 0.0;
                // Cells without irrigation are booked with 0 so that the subbasin mean in part 4
                // covers its whole area: of two equal cells, one with 10 mm and one with none, the
                // mean is 5 mm.
                groundwaterTable->addValue(r, c, z, 0.0, 1.0);
                surfaceTable->addValue(r, c, z, 0.0, 1.0);
                continue;
            }
            double amount = demandOf(*e, r, c, amounts[r][c], month, day);
            if (e->origin == 1) {
                amount = std::min(amount, maxPumping[r][c]);
                groundwaterTable->addValue(r, c, z, amount, 1.0);
                surfaceTable->addValue(r, c, z, 0.0, 1.0);
            } else if (e->origin == 2) {
                groundwaterTable->addValue(r, c, z, 0.0, 1.0);
                surfaceTable->addValue(r, c, z, amount, 1.0);
            }
            amounts[r][c] = amount;
        }
    }

    std::vector<ZoneRecord>& zones = surfaceTableZones;
    RunoffArray& offered = *maxirrig;
    RunoffArray& fromReservoirs = *maxirrigFromReservoirs;
    // The subbasins both the irrigation's zones and the routing's arrays hold.
    const std::size_t N = std::min({static_cast<std::size_t>(std::max(zoneCount, 0)), zones.size() - 1,
                                    offered[0].size() - 1, fromReservoirs[0].size() - 1});
    // Element k is the subbasin that k drains to; 0 ends the chain.
    const SubbasinCodes& downstream = (*routingTargets)[1];
    const double dt = timeStep;
    // 4. The mean demand and the reservoirs' share per subbasin.
    std::vector<double> m(N + 1, 0.0), F(N + 1, 0.0);
    for (std::size_t k = 1; k <= N; ++k) {
        const double weights = zones[k][ZoneRecord::weightSum];
        m[k] = weights > 0.0 ? zones[k][ZoneRecord::valueSum] / weights : 0.0;
        // Reservoirs are used first and rivers cover the rest: a mean demand of 3 mm with 2 mm in
        // reservoirs gives F = 2 and leaves 1 mm.
        const double R = fromReservoirs[0][k];
        F[k] = R > 0.0 ? std::min(m[k], R) : 0.0;
    }
    // 5. River water, once per downstream subbasin in the order of the first
    // subbasin that drains to it.
    const double A0 = zones[0][ZoneRecord::relativeArea];
    const auto area = [&](std::size_t k) { return zones[k][ZoneRecord::relativeArea]; };
    // Takes L mm over the area A0 * share out of one river link. Dividing by dt * 0.06 turns the
    // water into discharge: L = 2, A0 = 100, share = 0.1 and dt = 60 lower it by 20 / 3.6 = 5.56.
    const auto lower = [&](std::size_t k, double L, double share) {
        if (!riverLinks || k >= riverLinks->size()) return;
        RiverLinkRecord& record = (*riverLinks)[k];
        if (record.routingDescription <= 0) return;
        record.discharge -= L * A0 * share / (dt * 0.06);
        double mm = record.catchmentArea > 0.0 ? record.discharge / record.catchmentArea * dt * 0.06 : 0.0;
        // If more is taken than flows, the discharge and its value in mm both become 0.
        if (mm < 0.0) {
            mm = 0.0;
            record.discharge = 0.0;
        }
        if (!record.flow.empty()) record.flow[0] = mm;
    };
    std::vector<bool> withdrawn(N + 1, false);
    for (std::size_t k = 1; k <= N && k < downstream.size(); ++k) {
        const auto d = static_cast<std::size_t>(downstream[k]);
        // If subbasins 1 and 2 both drain to 3, the water for 3 is taken at k = 1 and skipped at k
        // = 2.
        if (d == 0 || d > N || withdrawn[d]) continue;
        withdrawn[d] = true;
        // The withdrawal is the smaller of offer and uncovered demand: an offer of 1.5 mm against
        // 4 - 1 = 3 mm gives 1.5 mm.
        const double L = std::max(0.0, std::min(offered[0][d], m[d] - F[d]));
        lower(d, L, area(d));
        std::size_t steps = 0;
        // The water taken at d is also missing in every subbasin further down, so their discharge
        // falls by the same volume and their offer by that volume over their own area: 2 mm from
        // an area of 0.1 is 1 mm on 0.2. Counting the steps ends the walk if the links form a
        // circle.
        for (auto e = static_cast<std::size_t>(downstream[d]); e != 0 && e <= N && steps <= N;
             e = static_cast<std::size_t>(downstream[e]), ++steps) {
            if (area(e) > 0.0) offered[0][e] = std::max(0.0, offered[0][e] - L * area(d) / area(e));
            lower(e, L, area(d));
        }
    }
    // 6. How much of the uncovered demand the rivers offer.
    bool shortage = false;
    for (std::size_t l = 1; l <= N; ++l) {
        const double uncovered = m[l] - F[l];
        // A demand of 1e-8 mm or less counts as covered, which keeps the division away from 0. An
        // offer of 1.5 mm for 3 mm gives 0.5.
        double ratio =
            zones[l][ZoneRecord::valueSum] > 0.0 && uncovered > 1e-8 ? offered[0][l] / uncovered : 1.0;
        if (ratio >= 1.0)
            ratio = 1.0;
        else
            shortage = true;
        // Demand above the reservoirs' water also starts part 7, even where the river covers the
        // rest in full.
        if (m[l] > fromReservoirs[0][l]) shortage = true;
        // From here on row 0 holds the ratio and no longer mm; part 7 reads it as p.
        offered[0][l] = ratio;
    }
    // 7. A shortage scales the river water of the surface-water cells; the
    // cells of groundwater keep their amount.
    if (shortage) {
        // The surface-water cells are booked a second time below, so their first sums must go. The
        // relative area in the record stays.
        for (std::size_t z = 1; z <= N; ++z)
            zones[z][ZoneRecord::weightCount] = zones[z][ZoneRecord::valueSum] = zones[z][ZoneRecord::weightSum] = 0.0;
        for (int r = 1; r <= nrows; ++r) {
            const ColumnRange range = columns(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!(domainGrid[r][c] > 0.0)) continue;
                const int z = zoneOf(r, c);
                const IrrigationTableEntry* e = entryAt(r, c);
                if (!e || e->origin != 2) {
                    // Booked again with 0, so that these cells still count in the subbasin's mean.
                    if (!e || e->origin == 1) surfaceTable->addValue(r, c, z, 0.0, 1.0);
                    continue;
                }
                const auto Z = static_cast<std::size_t>(z);
                // The reservoirs' water is needed here as it was offered; part 8 overwrites it
                // with F.
                const double R = fromReservoirs[0][Z];
                const double v = R > 0.0 ? F[Z] / R : 0.0;
                const double p = offered[0][Z];
                const double s = R + p > 0.0 ? R / (R + p) : 0.0;
                const double a = amounts[r][c];
                // The reservoir part s is scaled by v and the river part by p. With R = 2, F = 2,
                // p = 0.5 and a = 3, s is 0.8 and the cell gets 0.3 + 2.4 = 2.7 mm. Without
                // reservoir water s is 0 and the amount is a * p.
                amounts[r][c] = (1.0 - s) * a * p + a * s * std::min(1.0, v);
                surfaceTable->addValue(r, c, z, amounts[r][c], 1.0);
            }
        }
    }
    // 8. What the reservoirs give in this step.
    for (std::size_t k = 1; k <= N; ++k) fromReservoirs[0][k] = F[k];
    // 9. Tracers, then the water onto the ground.
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = columns(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!(domainGrid[r][c] > 0.0)) continue;
            const int position = static_cast<int>(codes[r][c]);
            // Code 0 passes: such a cell gets no water, but its rain still carries tracers into
            // the sums.
            if (position < 0 || position > entryCount) continue;
            const int z = zoneOf(r, c);
            const IrrigationTableEntry* e = entryAt(r, c);
            // The mixing needs the rain alone, so the amount is added to the grid only after the
            // tracer loop.
            const double P = precipitation[r][c];
            const double amount = amounts[r][c];
            const double g = relCellArea ? relCellArea[r][c] : 1.0;
            for (int t = 1; t < static_cast<int>(tracerStorage.size()); ++t) {
                TracerStorage& s = tracerStorage[static_cast<std::size_t>(t)];
                if (!s.flux.rows() || !s.inputFlux) continue;
                const double cp = s.inputFlux[r][c];
                double& out = s.flux.rows()[r][c];
                if (amount > 0.0) {
                    if (e && e->origin == 1) {
                        double** soil = static_cast<std::size_t>(t) < soilConcentration.size()
                                            ? soilConcentration[static_cast<std::size_t>(t)]
                                            : nullptr;
                        out = mixConcentrations(cp, soil ? soil[r][c] : 0.0, P, amount);
                    } else if (e && e->origin == 2) {
                        const auto T = static_cast<std::size_t>(t);
                        const auto Z = static_cast<std::size_t>(z);
                        // Row 0 of the array is the ratio; row t is read as the concentration of
                        // tracer t in the river water, or 0 where the row or the subbasin is
                        // absent.
                        const double river = T < offered.size() && Z < offered[T].size() ? offered[T][Z] : 0.0;
                        out = mixConcentrations(cp, river, P, amount);
                    }
                } else {
                    out = P > 0.0 ? cp : 0.0;
                }
                if (static_cast<std::size_t>(z) < s.zoneSums.size()) {
                    ZoneRecord& sums = s.zoneSums[static_cast<std::size_t>(z)];
                    // Concentrations are weighted by water and cell area, so valueSum / weightSum
                    // is the mean of the mixed water: 10 mm at 2 and 30 mm at 4 give 140 / 40 =
                    // 3.5.
                    sums[ZoneRecord::valueSum] += out * g * (P + amount);
                    sums[ZoneRecord::weightCount] += P + amount;
                    sums[ZoneRecord::weightSum] += (P + amount) * g;
                }
            }
            precipitation[r][c] = P + amount;
        }
    }
    // The groundwater irrigation the soil columns take out of their saturated zone.
    double** share = groundwaterShare->rows();
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = columns(r);
        for (int c = range.first; c <= range.last; ++c) {
            const IrrigationTableEntry* e = domainGrid[r][c] > 0.0 ? entryAt(r, c) : nullptr;
            // Every cell in range is written, zeros included, so no share of an earlier step
            // remains. It runs after part 7, when the amounts are final.
            share[r][c] = e && e->origin == 1 && amounts[r][c] > 0.0 ? amounts[r][c] : 0.0;
        }
    }
    // 10.
    const int amountsIndex = findGrid("irrigation_amounts", false);
    if (amountsIndex > 0) writeGridByCode(amountsIndex, true, false);
    // The tables are closed last, after the second booking under a shortage.
    groundwaterTable->finishStep(year, month, day, hour, minute);
    surfaceTable->finishStep(year, month, day, hour, minute);
    for (TracerStorage& s : tracerStorage) {
        if (s.statistics) s.statistics->finishStep(year, month, day, hour, minute);
        if (s.fluxIndex > 0) writeGridByCode(s.fluxIndex, true, false);
    }
}
