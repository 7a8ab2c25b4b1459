// The routing of one step: the runoff of every subbasin through translation
// and the two linear storages (main channel, flood plains) of every
// sub-channel into the outlet of its description, and the set-up and warm-up
// of the routing state before the first step.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "config/tracer_table.h"
#include "framework/tracer_storage.h"
#include "routing/abflussmodellklasse.h"
#include "shell/log/logger.h"

// ---- routingclass -------------------------------------------------------------

int routingclass::channelPosition(int j) const {
    const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
    return j > counts.ol + counts.sumtrib ? n + c.code : subbasinPosition(c.code);
}

double routingclass::demandRemaining(int p) const {
    const auto P = static_cast<std::size_t>(p);
    return P < surfaceWaterDemand->size() ? (*surfaceWaterDemand)[P][ZoneRecord::valueSum] : 0.0;
}
double routingclass::demandArea(int p) const {
    const auto P = static_cast<std::size_t>(p);
    return P < surfaceWaterDemand->size() ? (*surfaceWaterDemand)[P][ZoneRecord::relativeArea] : 0.0;
}

double routingclass::maxOverSubIntervals(const std::vector<double>& values) const {
    double largest = values[1];
    for (int l = 2; l <= range.splitting; ++l) largest = std::max(largest, values[static_cast<std::size_t>(l)]);
    return largest;
}

int routingclass::longestTravelHours() const {
    int longest = 0;
    for (std::size_t j = 1; j < channels.size(); ++j)
        longest = std::max(longest, static_cast<int>(channels[j].table.t[1]));
    return longest;
}

double routingclass::observedInput(std::size_t p) const {
    // Inflow positions (beyond the subbasins) have no observation.
    if (observedSubstitution == 0 || !observationWindow || !observationColumns || p >= observationColumns->size())
        return TimeSeriesTable::missingValue;
    const int column = (*observationColumns)[p];
    if (column <= 0) return TimeSeriesTable::missingValue;
    return (*observationWindow)[10][static_cast<std::size_t>(column)];
}

void routingclass::allocateFlowArrays(RunoffArray* input, std::vector<RunoffArray>* split, FlowBuffers* buffers,
                                      const std::vector<std::vector<double>>* window, const std::vector<int>* columns) {
    // Takes the model's arrays by pointer, so they have to outlive their use here. The flow
    // buffers are shared between the descriptions, which find their own place by position. This
    // call has to come before initStorages, route and readState, which use these pointers.
    routingInput = input;
    splitInput = split;
    flowBuffer = buffers;
    observationWindow = window;
    observationColumns = columns;
    std::vector<AL_class*> fromReservoir;
    for (std::size_t i = 1; i < abstractions.size(); ++i)
        if (abstractions[i] && abstractions[i]->mode == AL_class::internWithRuleFromReservoir)
            fromReservoir.push_back(abstractions[i].get());
    for (std::size_t i = 1; i < reservoirs.size(); ++i)
        if (reservoirs[i]) reservoirs[i]->setReservoirAbstractions(fromReservoir, flowBuffer);
    RunoffArray& R = *routingInput;
    const int firstInflowChannel = counts.ol + counts.sumtrib;
    for (std::size_t i = 1; i < inflows.size(); ++i) {
        const double area = channels[static_cast<std::size_t>(firstInflowChannel) + i].geometry.area;
        R[0][static_cast<std::size_t>(n + inflows[i].code)] = m3sToMm(initialInflow[0][i], area, range.timeStep);
    }
    try {
        for (int j = 1; j < static_cast<int>(channels.size()); ++j) {
            const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
            std::vector<int> positions;
            for (std::size_t k = 1; k < c.tributaries.size(); ++k)
                positions.push_back(subbasinPosition(c.tributaries[k]));
            positions.push_back(channelPosition(j));
            // One element more than the values writeState stores, because element 0 is unused and
            // stays 0. With a buffer length of 18 and S = 4 the vector has 23 elements, 0 to 22.
            const auto length = static_cast<std::size_t>(c.table.bufferLength + range.splitting) + 1;
            for (const int p : positions) {
                // An observed subbasin starts with its observation (flag 2).
                const double observed = observedInput(static_cast<std::size_t>(p));
                for (int t = 0; t <= tracers; ++t) {
                    std::vector<double>& buffer =
                        (*flowBuffer)[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)];
                    buffer.assign(length, observed > TimeSeriesTable::missingValue
                                              ? observed
                                              : R[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)]);
                    buffer[0] = 0.0;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        if (logger)
            *logger << "FATAL: error allocating memory for flow-arrays"
                    << "[end-entry]";
        throw 1;
    }
}

void routingclass::initStorages() {
    // Starts the sub-channels in a steady state: the outflow equals the initial flow q, with
    // nothing on the flood plains. It needs the routing input filled, for the subbasins by
    // initializeRouting and for the inflow positions by allocateFlowArrays.
    const RunoffArray& R = *routingInput;
    const int S = range.splitting;
    for (int j = 1; j < static_cast<int>(channels.size()); ++j) {
        wqtab& w = channels[static_cast<std::size_t>(j)].table;
        const double q = R[0][static_cast<std::size_t>(channelPosition(j))];
        const int k = getIntervalIndex(j, q);
        const int block = w.delta[1] + S;
        const int m = static_cast<int>(w.subChannelCount);
        for (int s = 1; s <= m; ++s) {
            const auto at = static_cast<std::size_t>(s);
            for (int r = 1; r <= S; ++r) {
                w.Qaus[at][static_cast<std::size_t>(r)] = q;
                w.QausFlood[at][static_cast<std::size_t>(r)] = 0.0;
            }
            w.qvzuq[at] = 0.0;
            // This is the end that routeSubChannels sets as e - 1. With delta[1] = 5 and S = 4 a
            // block has 9 elements; for sub-channel 2 and a translation of 3 the end is 9 + 3 + 4
            // = 16. A first step with the same translation enters at 17, with neither gap nor
            // overlap.
            w.lastEnd[at] = (s - 1) * block + w.delta[static_cast<std::size_t>(k)] + S;
        }
    }
}

// The translation grew from ending at element L to starting the step's
// input at element e: the water held keeps its place and the step's water
// its later arrival, so the elements between them hold no water (their
// tracers take the concentrations of the step's first input).
void routingclass::emptyGapOfLongerTranslation(std::size_t P, int L, int e) {
    FlowBuffers& F = *flowBuffer;
    const RunoffArray& H = channelFlow;
    for (int t = 0; t <= tracers; ++t) {
        const auto T = static_cast<std::size_t>(t);
        // With S = 4 and sub-channel 1, a translation growing from 2 to 4 gives L = 6 and e = 9,
        // and elements 7 and 8 are emptied. Left alone, their leftover values would later flow out
        // as extra water.
        for (int i = L + 1; i <= e - 1; ++i) F[T][P][static_cast<std::size_t>(i)] = t == 0 ? 0.0 : H[T][1];
    }
}

// The step's input enters the elements e .. e + S - 1 (translation d).
// Where the translation shortened, the water still held from e up to the old
// end L would be overwritten or left behind: it joins the element just before
// the step's input, or with no translation left the step's first input (its
// tracers mixed by water), and leaves its place empty; none is lost.
void routingclass::enterStepInput(std::size_t P, int L, int e, int d) {
    FlowBuffers& F = *flowBuffer;
    const RunoffArray& H = channelFlow;
    const int S = range.splitting;
    // With S = 4 and sub-channel 1, a translation falling from 4 to 2 gives L = 8 and e = 7: the
    // water in 7 and 8 joins element 6. With translation 0, e is 5 and element 4 holds water that
    // has already left in the step before, so the held water must join element 5 itself.
    const auto at = static_cast<std::size_t>(d >= 1 ? e - 1 : e);
    // The weight of the water held (for the mixing of its tracers).
    double heldWeight = 0.0;
    // Absolute values are used because flows can be negative: route() subtracts the tributaries'
    // irrigation take and the river exchange without a floor at 0. Amounts of opposite sign would
    // otherwise cancel in the weights.
    for (int i = e; i <= L; ++i) heldWeight += std::fabs(F[0][P][static_cast<std::size_t>(i)]);
    // Tracers first, while the water they are weighted by is in place.
    for (int t = tracers; t >= 0; --t) {
        std::vector<double>& f = F[static_cast<std::size_t>(t)][P];
        const std::vector<double>& water = F[0][P];
        double held = 0.0;  // water, or tracer mass
        for (int i = e; i <= L; ++i) {
            const auto k = static_cast<std::size_t>(i);
            held += t == 0 ? f[k] : f[k] * std::fabs(water[k]);
        }
        const bool joined = e <= L;
        for (int i = e; i <= L; ++i) f[static_cast<std::size_t>(i)] = 0.0;
        for (int r = 1; r <= S; ++r)
            f[static_cast<std::size_t>(e + r - 1)] = H[static_cast<std::size_t>(t)][static_cast<std::size_t>(r)];
        if (!joined) continue;
        if (t == 0) {
            f[at] += held;
        } else {
            // The water the element holds before the join (the input with no translation left).
            const double own = std::fabs(d >= 1 ? water[at] : H[0][1]);
            // For example, the element holds 3 of water at concentration 10, and 1 at
            // concentration 2 joins it: (10 * 3 + 2) / 4 = 8. With no water on either side the
            // concentration becomes 0 instead of a division by 0.
            const double weight = own + heldWeight;
            f[at] = weight > 0.0 ? (f[at] * own + held) / weight : 0.0;
        }
    }
}

// The stored state holds the translation buffers but not where each
// sub-channel's translation ends.  It ends at the translation of the last
// step's input: for a lower sub-channel the outflow of the one above it
// (stored), for the top one its input, the newest S values of the
// translation, found at the smallest translation that fits them.
void routingclass::restoreTranslationEnds() {
    const int S = range.splitting;
    for (int j = 1; j < static_cast<int>(channels.size()); ++j) {
        wqtab& w = channels[static_cast<std::size_t>(j)].table;
        const int block = w.delta[1] + S;
        const int m = static_cast<int>(w.subChannelCount);
        const std::vector<double>& f = (*flowBuffer)[0][static_cast<std::size_t>(channelPosition(j))];
        for (int s = 1; s <= m; ++s) {
            const int base = block * (s - 1);
            int d = block - S;
            if (s < m) {
                // Sub-channels are routed from m down to 1, so the input of s was the outflow of s
                // + 1, and the peak of that outflow picks the translation just as it did in
                // routeSubChannels.
                d = w.delta[static_cast<std::size_t>(getIntervalIndex(j, maxOverSubIntervals(w.Qaus[static_cast<std::size_t>(s + 1)])))];
            } else {
                // After a step with translation d the input lies at base + d + 1 to base + d + S,
                // so each candidate c is tested on that window. For S = 4 and c = 2 the peak of
                // elements base + 3 to base + 6 is looked up, and c fits if the table gives 2 for
                // it. If none fits, the greatest translation set above stays.
                for (int c = 0; c <= block - S; ++c) {
                    double x = f[static_cast<std::size_t>(base + c + 1)];
                    for (int i = base + c + 2; i <= base + c + S; ++i) x = std::max(x, f[static_cast<std::size_t>(i)]);
                    if (w.delta[static_cast<std::size_t>(getIntervalIndex(j, x))] != c) continue;
                    d = c;
                    break;
                }
            }
            w.lastEnd[static_cast<std::size_t>(s)] = base + S + d;
        }
    }
}

// Sub-channels m down to 1 of channel j at position p, each a translation
// followed by the linear storages of the main channel and the flood plains;
// the channel's input and output stand in channelFlow.
void routingclass::routeSubChannels(int j, int p) {
    RoutingChannel& c = channels[static_cast<std::size_t>(j)];
    wqtab& w = c.table;
    const int S = range.splitting;
    const int block = w.delta[1] + S;
    const auto P = static_cast<std::size_t>(p);
    FlowBuffers& F = *flowBuffer;
    RunoffArray& H = channelFlow;
    const double fm = c.storageFactorMain;
    const double ff = c.storageFactorFlood;
    // The order from m down to 1 matters twice. H[0] carries the outflow of one sub-channel on as
    // the input of the next. And the input of s can reach up to S elements into the block of s +
    // 1, whose values there have already been used in this step and are replaced when that block
    // next moves.
    for (int s = static_cast<int>(w.subChannelCount); s >= 1; --s) {
        const auto at = static_cast<std::size_t>(s);
        const int d = w.delta[static_cast<std::size_t>(getIntervalIndex(j, maxOverSubIntervals(H[0])))];
        // With delta[1] = 5, S = 4, s = 2 and d = 3 the block is 9 and e = 4 + 1 + 9 + 3 = 17, so
        // the input fills 17 to 20. The move by S below brings it to 13 to 16, while elements 10
        // to 13 flow out: the first input value leaves three sub-intervals late.
        const int e = S + 1 + block * (s - 1) + d;
        const int L = w.lastEnd[at];
        // Both helpers need the old end L, so lastEnd is renewed only after the move. Where L + 1
        // equals e the translation is unchanged: there is no gap, and no held water has to be
        // joined.
        if (L + 1 < e) emptyGapOfLongerTranslation(P, L, e);
        enterStepInput(P, L, e, d);
        // One step on: the block moves by S; tracers decay over the translation.
        for (int t = 0; t <= tracers; ++t) {
            std::vector<double>& f = F[static_cast<std::size_t>(t)][P];
            // Over the translation time d * step / S minutes.  A tracer that
            // does not decay (its negative half-life) keeps none of its
            // buffered values, like one with a half-life of 0.
            double decay = 1.0;
            if (t > 0) {
                const double h = tracerTable ? tracerTable[t].half_time : 0.0;
                decay = h < 0.0 ? 0.0 : decayFactor(d * range.timeStep / S, h);
            }
            for (int i = block * (s - 1) + 1; i <= block * s; ++i) {
                f[static_cast<std::size_t>(i)] = f[static_cast<std::size_t>(i + S)];
                if (t > 0) f[static_cast<std::size_t>(i)] *= decay;
            }
        }
        w.lastEnd[at] = e - 1;
        // The flood share of the block's own values.
        double largest = F[0][P][static_cast<std::size_t>(block * (s - 1) + 2)];
        for (int i = block * (s - 1) + 3; i <= block * (s - 1) + S + 1; ++i)
            largest = std::max(largest, F[0][P][static_cast<std::size_t>(i)]);
        const double phi = w.floodShare[static_cast<std::size_t>(getIntervalIndex(j, largest))];
        // The main channel and the flood plains each keep their own outflow.
        for (int r = 1; r <= S; ++r) {
            const auto R = static_cast<std::size_t>(r);
            const double x = F[0][P][static_cast<std::size_t>(block * (s - 1) + r)];
            // Sub-interval r continues from the outflow of the same r in the previous step, not
            // from r - 1, which is why S outflows per sub-channel are kept and stored. The main
            // channel's outflow is the total less the flood part, 2.0 less 0.5 giving 1.5, so the
            // two arrays must be renewed together.
            const double previousFlood = w.QausFlood[at][R];
            const SubChannelOutflow out =
                routeLinearStorages(x, phi, w.Qaus[at][R] - previousFlood, previousFlood, fm, ff);
            H[0][R] = out.main + out.flood;
            w.Qaus[at][R] = H[0][R];
            w.QausFlood[at][R] = out.flood;
        }
        w.qvzuq[at] = phi;
    }
}

// Leaves the flow of the description's outlet in the routing input as the mean of the step and in
// the split input by sub-interval, where later descriptions find it as runoff of a tributary. A
// month of 0 marks the warm-up, in which demand, river exchange and output rows are left out.
void routingclass::route(int year, int month, int day, int hour, int minute) {
    RunoffArray& R = *routingInput;
    std::vector<RunoffArray>& I = *splitInput;
    RunoffArray& O = outletSum;
    RunoffArray& H = channelFlow;
    const int S = range.splitting;
    const double dt = range.timeStep;
    const bool dated = month > 0;
    const bool demand = surfaceWaterDemand != nullptr && dated && maxIrrig != nullptr;
    const auto g = static_cast<std::size_t>(subbasinPosition(tg));
    const SubbasinValues& a0 = (*abfrel)[0];
    const SubbasinValues& a1 = (*abfrel)[1];
    const int tributaryChannels = counts.ol + counts.sumtrib;
    const auto T = static_cast<std::size_t>(tracers);
    const auto subbasinsOf = [&](int j) {
        const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
        std::vector<std::size_t> q;
        for (std::size_t k = 1; k < c.tributaries.size(); ++k)
            q.push_back(static_cast<std::size_t>(subbasinPosition(c.tributaries[k])));
        q.push_back(static_cast<std::size_t>(subbasinPosition(c.code)));
        return q;
    };

    // 1. Irrigation take at the tributaries.
    if (demand)
        for (int j = 1; j <= tributaryChannels; ++j)
            for (const std::size_t q : subbasinsOf(j)) {
                // A non-zero entry means that the take at this subbasin has been handled, so it is
                // not charged again when another channel reaches it. The flow on offer is recorded
                // before the demand is subtracted from the sub-intervals.
                if ((*maxIrrig)[0][q] != 0.0) continue;
                for (std::size_t t = 0; t <= T; ++t) (*maxIrrig)[t][q] = I[t][1][q];
                for (int l = 1; l <= S; ++l)
                    I[0][static_cast<std::size_t>(l)][q] -= demandRemaining(static_cast<int>(q));
            }

    // 2. The outlet starts with the TG's own runoff.
    for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) {
        O[0][l] = I[0][l][g] * areaShare[0];
        for (std::size_t t = 1; t <= T; ++t) O[t][l] = I[t][l][g];
    }

    // 3. The channels.
    for (int j = 1; j < static_cast<int>(channels.size()); ++j) {
        const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
        const auto p = static_cast<std::size_t>(channelPosition(j));
        const bool tributary = j <= tributaryChannels;
        const bool summed = j > counts.ol && tributary;
        // a. River-soil exchange.
        if (dated && tributary && riverLinks)
            for (const std::size_t q : subbasinsOf(j)) {
                if (q >= riverLinks->size()) continue;
                RiverLinkRecord& record = (*riverLinks)[q];
                record.exchange = record.catchmentArea > 0.0 ? m3sToMm(record.exchange, record.catchmentArea, dt) : 0.0;
                for (int l = 1; l <= S; ++l) I[0][static_cast<std::size_t>(l)][q] -= record.exchange;
            }
        // b. A summed channel carries the area-weighted runoff of its subbasins.
        double W = 0.0;
        if (summed) {
            const std::vector<std::size_t> qs = subbasinsOf(j);
            // The weight of a subbasin is a0 / a1. With weights 2 and 1 and runoffs 3 and 6, W is
            // 3 and V is 12, and the channel carries 4 mm. With concentrations 10 and 4 the mass
            // is 60 + 24 = 84 and the mixture 84 / 12 = 7.
            for (const std::size_t q : qs) W += a0[q] / a1[q];
            for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) {
                // Observed subbasins take part with their observation (flag 2).
                const auto x = [&](std::size_t q) {
                    const double o = observedInput(q);
                    return o > TimeSeriesTable::missingValue ? o : I[0][l][q];
                };
                double V = 0.0;
                for (const std::size_t q : qs) V += x(q) * a0[q] / a1[q];
                // The tracers come before the water is written at p, because p is itself one of
                // the summed subbasins: its own runoff is still needed here as a weight.
                for (std::size_t t = 1; t <= T; ++t) {
                    double mass = 0.0;
                    for (const std::size_t q : qs) mass += I[t][l][q] * x(q) * a0[q] / a1[q];
                    I[t][l][p] = V != 0.0 ? mass / V : 0.0;
                }
                I[0][l][p] = W != 0.0 ? V / W : 0.0;
            }
        }
        // c. An internal inflow's link position holds m3/s.
        if (!tributary && inflows[static_cast<std::size_t>(j - tributaryChannels)].mode == inflowIntern) {
            for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l)
                I[0][l][p] = m3sToMm(I[0][l][p], c.geometry.area, dt);
            for (std::size_t t = 0; t <= T; ++t) R[t][p] = I[t][1][p];
        }
        // d., e., f. The channel's input through its sub-channels.
        for (std::size_t t = 0; t <= T; ++t)
            for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) H[t][l] = I[t][l][p];
        // For a direct tributary the observation replaces the water, while the tracers keep their
        // modelled concentrations. A summed channel has already used the observations subbasin by
        // subbasin, and inflows have none.
        const double observed = tributary && !summed ? observedInput(p) : TimeSeriesTable::missingValue;
        if (observed > TimeSeriesTable::missingValue)
            for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) H[0][l] = observed;
        bool passedOn = false;
        if (reservoirSwitchMap) {
            // A position marked in the map passes its input on without translation or storage:
            // channelFlow already holds it for the outlet, and the buffer's elements 1 to S take
            // the values. A position missing from the map is routed.
            const auto at = reservoirSwitchMap->find(static_cast<int>(p));
            passedOn = at != reservoirSwitchMap->end() && at->second;
        }
        if (passedOn) {
            for (std::size_t t = 0; t <= T; ++t)
                for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) (*flowBuffer)[t][p][l] = I[t][l][p];
        } else {
            routeSubChannels(j, static_cast<int>(p));
        }
        // g. Into the outlet, weighted by area.
        for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) {
            const double a = O[0][l];
            double w = 0.0;
            if (!tributary)
                w = H[0][l] * c.geometry.area / tgArea * factor;
            else if (!summed)
                w = areaShare[static_cast<std::size_t>(j)] / a1[p] * H[0][l];
            else
                w = H[0][l] * factor / a0[g] * W;
            // The tracers are mixed with the outlet's water as it was before this channel joins,
            // hence a is kept and O[0][l] rises only after this line.
            for (std::size_t t = 1; t <= T; ++t) O[t][l] = weightedMean(H[t][l], O[t][l], w, a);
            O[0][l] = a + w;
        }
    }

    // 4. The outlet's flow, the mean over the sub-intervals.
    for (std::size_t t = 0; t <= T; ++t) O[t][0] = 0.0;
    for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) {
        for (std::size_t t = 0; t <= T; ++t) I[t][l][g] = O[t][l];
        O[0][0] += O[0][l];
    }
    // Concentrations are averaged by water. Two sub-intervals with flows 1 and 3 and
    // concentrations 8 and 4 give 0.25 * 8 + 0.75 * 4 = 5, and the flow is 4 / 2 = 2. Without flow
    // at the outlet the concentration is 0.
    for (std::size_t t = 1; t <= T; ++t)
        for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l)
            O[t][0] += O[0][0] > 0.0 ? O[0][l] / O[0][0] * O[t][l] : 0.0;
    R[0][g] = O[0][0] / S;
    for (std::size_t t = 1; t <= T; ++t) R[t][g] = O[t][0];

    // 5. Irrigation take at the TG.
    if (demand && (*maxIrrig)[0][g] == 0.0 && demandArea(static_cast<int>(g)) > 0.0) {
        // The outlet's water is expressed over the area in demand, and the take is converted the
        // other way round. With a0 = 0.5, d3 = 0.1 and a factor of 1, a flow of 2 offers 10; a
        // demand of 4 then takes 0.8 and leaves 1.2. The offer is recorded before the take, and a
        // take above the flow ends at 0.
        const double d3 = demandArea(static_cast<int>(g));
        (*maxIrrig)[0][g] = (a0[g] / d3) * R[0][g] / factor;
        for (std::size_t t = 1; t <= T; ++t) (*maxIrrig)[t][g] = R[t][g];
        const double take = (d3 / a0[g]) * demandRemaining(static_cast<int>(g)) * factor;
        for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) I[0][l][g] = std::max(0.0, I[0][l][g] - take);
        R[0][g] = std::max(0.0, R[0][g] - take);
    }
    // 6. The abstractions, 7. the reservoirs act on the outlet.
    stepAbstraction = 0.0;
    // Abstractions come before reservoirs, as the last reservoir is charged with their total; the
    // reset above leaves that total at 0 in a step without abstractions. The lists start at
    // element 1, so a size of 1 means an empty list.
    if (abstractions.size() > 1) routeAbstractions(year, month, day, hour, minute);
    if (reservoirs.size() > 1) routeReservoirs(year, month, day, hour, minute);
}

// Hands abstracted water on to the inflow position of the same code. The rate stays in m3/s; the
// receiving description's route() turns it into mm over its own inflow area. The tracers are those
// of this outlet, and a code without a place in the arrays is passed over.
void routingclass::passToLinkPosition(const AL_class& a, double rate) {
    RunoffArray& R = *routingInput;
    std::vector<RunoffArray>& I = *splitInput;
    const auto p = static_cast<std::size_t>(n + a.code);
    const auto g = static_cast<std::size_t>(subbasinPosition(tg));
    if (a.code < 1 || p >= R[0].size() || I.empty() || I[0].size() < 2 || p >= I[0][1].size()) return;
    R[0][p] = rate;
    for (std::size_t l = 1; l <= static_cast<std::size_t>(range.splitting); ++l) {
        I[0][l][p] = rate;
        for (std::size_t t = 1; t <= static_cast<std::size_t>(tracers); ++t) I[t][l][p] = R[t][g];
    }
}

void routingclass::routeAbstractions(int year, int month, int day, int hour, int minute) {
    RunoffArray& R = *routingInput;
    std::vector<RunoffArray>& I = *splitInput;
    const auto g = static_cast<std::size_t>(subbasinPosition(tg));
    const auto T = static_cast<std::size_t>(tracers);
    const double dt = range.timeStep;
    const double area = tgArea / factor;
    const bool withReservoirs = reservoirs.size() > 1 && reservoirs.back();
    const bool demand = surfaceWaterDemand != nullptr && month > 0 && maxIrrigFromReservoirs != nullptr;
    // What the irrigation model has reserved of the last reservoir (m3).
    const double reserve = demand ? dt * 60.0 * mmToM3s((*maxIrrigFromReservoirs)[0][g], area, dt) : 0.0;
    // What the abstractions may draw on, in mm of the step: the last reservoir's volume less the
    // reserve, or the outlet's flow where there is no reservoir. It is worked out once before the
    // loop, and stepAbstraction is handed along for what earlier abstractions took.
    const double available =
        withReservoirs ? m3sToMm((reservoirs.back()->volume[0] - reserve) / dt / 60.0, area, dt) : R[0][g];
    std::vector<double> row(T + 1, 0.0);
    for (std::size_t i = 1; i < abstractions.size(); ++i) {
        AL_class& a = *abstractions[i];
        if (a.mode == AL_class::internWithRuleFromReservoir) continue;
        const double q = a.computeAbstraction(routingInput, R[0][g], stepAbstraction, available, year, month, day,
                                              hour, minute);
        const double rate = mmToM3s(q, area, dt);
        row[0] = rate;
        for (std::size_t t = 1; t <= T; ++t) row[t] = withReservoirs ? reservoirs.back()->volume[t] : R[t][g];
        if (month > 0) a.addOutputRow(year, month, day, hour, minute, row);
        // Without a reservoir the water leaves the outlet at once, so the next abstraction sees a
        // smaller flow. With one, the flow stays as it is and the total is charged to the last
        // reservoir in routeReservoirs.
        if (!withReservoirs) {
            R[0][g] -= q;
            for (std::size_t l = 1; l <= static_cast<std::size_t>(range.splitting); ++l) I[0][l][g] -= q;
        }
        if (a.mode == AL_class::intern || a.mode == AL_class::internWithRule) passToLinkPosition(a, rate);
    }
}

// The reservoirs form a chain: the outflow of one replaces the outlet's flow and so becomes the
// inflow of the next. The reserve and the abstraction total are charged to the last one alone. A
// reservoir also evens out the step, as its outflow goes into the S sub-intervals alike.
void routingclass::routeReservoirs(int year, int month, int day, int hour, int minute) {
    RunoffArray& R = *routingInput;
    std::vector<RunoffArray>& I = *splitInput;
    const auto g = static_cast<std::size_t>(subbasinPosition(tg));
    const auto T = static_cast<std::size_t>(tracers);
    const int S = range.splitting;
    const double dt = range.timeStep;
    const double area = tgArea / factor;
    const bool demand = surfaceWaterDemand != nullptr && month > 0 && maxIrrigFromReservoirs != nullptr;
    const double reserve = demand ? dt * 60.0 * mmToM3s((*maxIrrigFromReservoirs)[0][g], area, dt) : 0.0;
    // The abstraction total of the step.
    const double abstractionTotal = stepAbstraction;
    const std::size_t last = reservoirs.size() - 1;
    for (std::size_t i = 1; i <= last; ++i) {
        SP_class& r = *reservoirs[i];
        const double withdrawal = i == last ? reserve : 0.0;
        const double inflow = mmToM3s(R[0][g], area, dt);
        const double abstraction =
            i == last && month > 0 ? dt * 60.0 * mmToM3s(abstractionTotal, area, dt) : 0.0;
        r.computeBalance(dt, withdrawal, abstraction, routingInput, inflow, year, month, day, hour, minute);
        // Abstractions from the reservoir pass the rate its sub-steps left.
        for (std::size_t k = 1; k < abstractions.size(); ++k) {
            AL_class& a = *abstractions[k];
            if (a.mode != AL_class::internWithRuleFromReservoir) continue;
            passToLinkPosition(a, a.values[0]);
        }
        R[0][g] = m3sToMm(r.outflow, area, dt);
        for (std::size_t t = 1; t <= T; ++t) R[t][g] = r.volume[t];
        for (std::size_t t = 0; t <= T; ++t)
            for (std::size_t l = 1; l <= static_cast<std::size_t>(S); ++l) I[t][l][g] = R[t][g];
        if (month > 0) {
            // From here the entry holds the last reservoir's content as mm of the step, in place
            // of the reserve read at the top. For 3600 m3 and a step of 60 minutes the rate is
            // 3600 / 60 / 60 = 1 m3/s before the conversion.
            if (i == last && maxIrrigFromReservoirs) {
                (*maxIrrigFromReservoirs)[0][g] = m3sToMm(r.volume[0] / 60.0 / dt, area, dt);
                for (std::size_t t = 1; t <= T; ++t) (*maxIrrigFromReservoirs)[t][g] = r.volume[t];
            }
            r.addOutputRow(year, month, day, hour, minute);
        }
    }
}

// ---- abflussmodellklasse --------------------------------------------------------

void abflussmodellklasse::splitRoutingInput() {
    // The value is copied, not divided: it is mm per step, and the outlet takes the mean over the
    // sub-intervals. 6 mm with four sub-intervals gives 6 in each and 6 again as the mean. The
    // inflow positions behind the n subbasins are included.
    const auto positions = static_cast<std::size_t>(n + totals.zl);
    for (std::size_t t = 0; t < splitInput.size(); ++t)
        for (std::size_t l = 1; l <= static_cast<std::size_t>(splitting); ++l)
            for (std::size_t p = 1; p <= positions; ++p) splitInput[t][l][p] = routingInput[t][p];
}

void abflussmodellklasse::initializeRouting() {
    if (active == 0 || routingInput.empty()) return;
    const auto flows = static_cast<std::size_t>(tracerCount) + 1;
    for (std::size_t t = 0; t < flows; ++t) {
        for (std::size_t p = 1; p <= static_cast<std::size_t>(n); ++p)
            routingInput[t][p] = Qg && t < Qg->size() && p < (*Qg)[t].size() ? (*Qg)[t][p] : 0.0;
        for (std::size_t p = static_cast<std::size_t>(n) + 1; p <= static_cast<std::size_t>(n + totals.zl); ++p)
            routingInput[t][p] = 0.0;
    }
    // This comes first for the whole list, because it fills the inflow positions zeroed above and
    // sets the pointers that the later calls use. An empty observation window is passed as null,
    // which observedInput takes as no observation.
    for (std::size_t i = 1; i < descriptions.size(); ++i)
        descriptions[i]->allocateFlowArrays(&routingInput, &splitInput, &flowBuffer,
                                            observationWindow.empty() ? nullptr : &observationWindow,
                                            &observationColumn);
    splitRoutingInput();
    std::vector<DescriptionLinks> links = describeLinks();
    for (const InflowConnection& c : checkInternalLinks(logger, links)) {
        const routingclass& receiving = *descriptions[static_cast<std::size_t>(c.inflowDescription) + 1];
        descriptions[static_cast<std::size_t>(c.description) + 1]
            ->getAbstraction(c.abstraction + 1)
            .connectToInflow(receiving.getTgPosition(), receiving.getTgArea(), receiving.getFactor(),
                             receiving.firstTributaryPosition(), receiving.getTgArea());
    }
    for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->initStorages();

    // Warm-up: the channels fill with the initial runoff, unless stored
    // states are read.
    if (readGridsSwitch != 0) return;
    // The travel times are added up over the descriptions, as water may have to pass them one
    // behind the other. Five hours in total and a step of 120 minutes give ceil(2.5) = 3 runs; a
    // total of 0 still gives one.
    int hours = 0;
    for (std::size_t i = 1; i < descriptions.size(); ++i) hours += descriptions[i]->longestTravelHours();
    const int runs = std::max(1, static_cast<int>(std::ceil(60.0 * hours / timeStep)));
    *logger << "routing the initialization discharges (" << runs << " times)";
    // route() overwrites the outlets in routingInput, so the subbasins' runoff is put back after
    // each run; otherwise the next run would take routed flow for local runoff. The inflow
    // positions are not put back.
    const RunoffArray start = routingInput;
    for (int k = 0; k < runs; ++k) {
        splitRoutingInput();
        for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->route(0, 0, 0, 0, 0);
        *logger << ".";
        for (std::size_t t = 0; t < flows; ++t)
            for (std::size_t p = 1; p <= static_cast<std::size_t>(n); ++p) routingInput[t][p] = start[t][p];
    }
    *logger << "[end-entry]";
}

void abflussmodellklasse::prepareDemand() {
    if (!surfaceWaterDemand) return;
    std::vector<ZoneRecord>& d = *surfaceWaterDemand;
    for (auto& flow : maxirrig) std::fill(flow.begin() + 1, flow.end(), 0.0);
    for (std::size_t p = 1; p <= static_cast<std::size_t>(n) && p < d.size(); ++p) {
        // The mean demand is valueSum / weightSum, less the reservoirs' part and not below 0: 12 /
        // 4 - 1 = 2. The result goes back into valueSum, where demandRemaining reads it, so a
        // second call within the same step would divide it again.
        const double weights = d[p][ZoneRecord::weightSum];
        const double remaining =
            (weights > 0.0 ? d[p][ZoneRecord::valueSum] / weights : 0.0) - maxirrigFromReservoirs[0][p];
        d[p][ZoneRecord::valueSum] = std::max(0.0, remaining);
    }
}

void abflussmodellklasse::passRiverWaterDownstream() {
    if (!surfaceWaterDemand) return;
    const std::vector<ZoneRecord>& d = *surfaceWaterDemand;
    const SubbasinCodes& list = RoutingTargetTable[0];
    const SubbasinCodes& downstream = RoutingTargetTable[1];
    const SubbasinCodes& descriptionOf = RoutingTargetTable[2];
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) && i < list.size(); ++i) {
        const auto x = static_cast<std::size_t>(list[i]);
        if (x == 0 || descriptionOf[x] == 0 || x >= d.size()) continue;
        // The remaining demand becomes an amount through the area and a height again at the
        // subbasins below: 4 on an area of 0.1 is 0.4, which adds 2 where the area is 0.2. The
        // amount is not used up on the way down, and a subbasin without area is left out but does
        // not end the walk.
        const double passed = std::max(0.0, d[x][ZoneRecord::valueSum]) * d[x][ZoneRecord::relativeArea];
        // The network has no cycle (refused at set-up): the walk ends.
        for (auto y = static_cast<std::size_t>(downstream[x]); y != 0; y = static_cast<std::size_t>(downstream[y])) {
            const double area = y < d.size() ? d[y][ZoneRecord::relativeArea] : 0.0;
            if (area > 0.0) maxirrig[0][y] += passed / area;
        }
    }
}

double abflussmodellklasse::routedValue(int p) const {
    const auto P = static_cast<std::size_t>(p);
    if (outputMeasure != 1) return routingInput[0][P];
    const int d = RoutingTargetTable[2][P];
    const double f = d > 0 ? descriptions[static_cast<std::size_t>(d)]->getFactor() : 1.0;
    // Turns mm of the step into m3/s. 1 mm on 1 km2 is 1000 m3, and 1000 / 60 = 16.6666667 allows
    // for a step given in minutes: an area of 36 km2 with 1 mm in 60 minutes and a factor of 1
    // gives 36 * 16.6666667 / 60 = 10 m3/s.
    return abfrel[0][P] * abfrel[0][0] * 16.6666667 / timeStep * routingInput[0][P] / f;
}

void abflussmodellklasse::writeRoutedRow(int minute, int hour, int day, int month, int year) {
    if (routedTable) {
        routedTable->resetStep();
        for (int p = 1; p <= n; ++p) routedTable->addValue(0, 0, p, routedValue(p), 1.0);
        routedTable->finishRoutingStep(year, month, day, hour, minute);
    }
    for (std::size_t t = 1; t < tracerTables.size(); ++t) {
        if (!tracerTables[t]) continue;
        tracerTables[t]->resetStep();
        for (int p = 1; p <= n; ++p)
            tracerTables[t]->addValue(0, 0, p, routingInput[t][static_cast<std::size_t>(p)], 1.0);
        tracerTables[t]->finishStep(year, month, day, hour, minute);
    }
}

void abflussmodellklasse::routeTimeStep(int minute, int hour, int day, int month, int year) {
    // 1., 2. The date, the label of routing-only mode and the lake precipitation.
    if (routingOnly && day != labelDay) {
        char label[64];
        std::snprintf(label, sizeof label, "routing only for day %.04d-%.02d-%.02d", year, month, day);
        progressLabel = label;
        labelDay = day;
    }
    if (lakeModelSwitch != 0 && lakeCodesIndex > 0 && precipitationSourceIndex > 0 && PrecOnLakes)
        copyGridWhereDefined(precipitationSourceIndex, lakeCodesIndex, PrecOnLakes->rows());
    // 3.
    if (active == 0 || routingInput.empty()) return;
    if (!omp_in_parallel()) setMeteoTime(minute, hour, day, month, year, progressLabel.c_str(), nullptr);
    // 4. to 7. The step's runoff and inflows in every sub-interval.
    prepareDemand();
    // The runoff is set anew in every step, because route() left routed flows at the outlets.
    // Missing runoff counts as 0. The split into sub-intervals has to wait until the inflows are
    // read as well.
    for (std::size_t t = 0; t < routingInput.size(); ++t)
        for (std::size_t p = 1; p <= static_cast<std::size_t>(n); ++p)
            routingInput[t][p] = Qg && t < Qg->size() && p < (*Qg)[t].size() ? (*Qg)[t][p] : 0.0;
    for (std::size_t i = 1; i < descriptions.size(); ++i)
        descriptions[i]->readInflows(routingInput, year, month, day, hour, minute);
    splitRoutingInput();
    // 8. The descriptions in their order.
    for (std::size_t i = 1; i < descriptions.size(); ++i) {
        // A description finds the outlets routed before it in the shared arrays, so one that
        // drains into another has to stand earlier in the list. The river records are renewed
        // right after the routing of their own description.
        descriptions[i]->route(year, month, day, hour, minute);
        if (riverLinks) descriptions[i]->updateRiverLinkRecords();
    }
    // 9. to 12.
    passRiverWaterDownstream();
    compareWithObserved(hour, day, month, year);
    writeRoutedRow(minute, hour, day, month, year);
}
