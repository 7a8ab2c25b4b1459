#include "soil/column/soil_column_step.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "framework/file_errors.h"
#include "soil/column/river_exchange.h"
#include "soil/column/unsat_initial_state.h"

namespace {

// Suction at which the water content counts as field capacity (m).
constexpr double fieldCapacitySuction = 3.45;
// Share of theta_sat above which a layer counts as saturated.
constexpr double saturatedShare = 0.9995;
// Snow storage (mm) above which melt water partly runs off at the surface.
constexpr double snowRunoffThreshold = 10.0;
// Sweeps of the layer balance per iteration.
constexpr int balanceSweeps = 10;
// Per-layer work arrays of a row.
constexpr int layerArrays = 28;

inline double at(const double* const* grid, int r, int c, double fallback) {
    return grid ? grid[r][c] : fallback;
}

}  // namespace

ColumnWork::ColumnWork(int layerCount, int vegetationLayers, int snowLayers) : heat(layerCount, snowLayers) {
    // Indexes -snowLayers..layerCount + 1 of every array.
    const auto below = static_cast<std::size_t>(std::max(snowLayers, 0));
    const auto size = static_cast<std::size_t>(layerCount) + 2 + below;
    layers_.assign(size * layerArrays, 0.0);
    vegetation_.assign(3 * (static_cast<std::size_t>(vegetationLayers) + 1), 0.0);
    std::size_t next = 0;
    const auto take = [&]() {
        double* p = layers_.data() + next * size + below;
        ++next;
        return p;
    };
    SoilColumnArrays& a = arrays;
    for (double** p : {&a.z, &a.d, &a.thetaSat, &a.thetaRes, &a.thetaOld, &a.theta, &a.thetaIt, &a.thetaWork,
                       &a.psiOld, &a.H, &a.K, &a.lat, &a.rin, &a.rex, &a.ksatWork, &a.fieldCapacity,
                       &a.stepOverThickness})
        *p = take();
    a.SE = nullptr;
    lookups_.assign(size, LayerLookups{});
    a.lookups = lookups_.data() + below;
    for (double** p : {&E, &Tr, &Ev, &B, &U, &thetaFc, &rootFraction, &rootWeight, &macroCapacity, &macroRate,
                       &iceFactors})
        *p = take();
    potential = vegetation_.data();
    real = vegetation_.data() + vegetationLayers + 1;
    landUse = vegetation_.data() + 2 * (vegetationLayers + 1);
}

int dynamicInnerSteps(const SoilTypeEntry& soil, const double* theta, const double* d, int groundwaterLevel,
                      bool waterInput, double subStepSeconds, double minimumStep, const double* SE) {
    double step = subStepSeconds;
    for (int k = 1; k < groundwaterLevel && k <= soil.getLayerCount(); ++k) {
        const double cap = SE ? std::max(0.5, SE[k]) : 1.0;
        const double kr = waterInput ? 1.0 : soil.getRelativeConductivity(k, theta[k], cap);
        if (kr > 0.0) step = std::min(step, d[k] / (kr * soil.ksat[static_cast<std::size_t>(k)]));
    }
    step = std::max(step, minimumStep);
    return std::max(1, static_cast<int>(std::ceil(subStepSeconds / step)));
}

double maximumPumping(const SoilTypeEntry& soil, int groundwaterLevel, int layerCount) {
    double sum = 0.0;
    const std::vector<double>& d = soil.getLayerThickness();
    for (int k = std::max(groundwaterLevel, 1); k <= layerCount - 1; ++k)
        sum += (soil.getThetaSat(k) - soil.getThetaForSuction(k, fieldCapacitySuction)) *
               d[static_cast<std::size_t>(k)] * 1000.0;
    return sum;
}

namespace {

// Everything of one cell that lives through its inner steps.
struct CellStep {
    const ColumnStepSettings& p;
    const ColumnStepGrids& g;
    ColumnWork& w;
    SoilColumnArrays& a;
    SoilColumnSetup s;
    int r;
    int c;
    int n;
    int subbasin = 0;
    int soilIndex = 0;  // the cell's position in the soil table
    const SoilTypeEntry* soil = nullptr;
    RiverCellInputs river;         // the cell's river (none: link 0)
    double aquiferThickness = 0.0;  // m under the cell (tracers with the groundwater model)
    int inputLayer = 1;
    int N = 1;
    double dt = 0.0;    // s
    double dtms = 0.0;  // ms
    double baseflowRate = 0.0;   // m/s asked of the saturated zone per inner step
    double baseflowTaken = 0.0;  // mm over the sub-step
    double irrigationRate = 0.0;  // m/s the groundwater irrigation takes per inner step
    double largestRootDepth = 0.0;
    // The river totals of the inner step (m/s), kept here for the exchange
    // that computeLayerFluxes calls back.
    double rinTotal = 0.0;
    double rexTotal = 0.0;
    // The snow layers on the column: the layered-snow runoff of the
    // sub-step, the rain and snow outflow sums (mm), the rest R of the
    // current inner step, and the column views of the snow side.
    double snowRunoff = 0.0;
    double rainOutflow = 0.0;
    double snowOutflow = 0.0;
    double snowRest = 0.0;
    ColumnSnowArrays snowArrays() const {
        ColumnSnowArrays v;
        v.column = {a.d, a.thetaSat, a.thetaRes, a.theta, a.H, a.z, a.K, p.heat.on ? w.heat.heat.T : nullptr};
        v.liquidShare = p.heat.on ? w.heat.heat.SE : nullptr;
        v.soilLayers = n;
        return v;
    }
    ColumnSnowLayers snowLayers() const {
        if (!p.snow.on) return {};
        return {p.snow.restructuring.snowType, p.snow.layerCount, s.top};
    }
    // The snow surface as the heat steps' upper boundary (heat transfer on).
    ColumnSnowSurface surface;
    ColumnSnowSurface* snowSurface() { return p.snow.on ? &surface : nullptr; }
    void prepareSnowSurface() {
        const ColumnSnowGrids& sg = g.snow;
        surface.on = sg.energyBalance && sg.upperIndex[r][c] <= p.snow.layerCount;
        surface.energyBalance = sg.energyBalance ? &sg.energyBalance[r][c] : nullptr;
        surface.nFactor = w.heat.boundary.nFactor;
        SnowSurfaceInput& in = surface.input;
        in.surfaceTemperatureK = sg.surfaceTemperature ? sg.surfaceTemperature[r][c] : 0.0;
        in.timeStepMinutes = static_cast<int>(p.stepMinutes);
        in.waterHeatCapacity = p.heat.parameters.waterHeatCapacity;
        in.iceHeatCapacity = p.heat.parameters.iceHeatCapacity0;
        in.nFactorFreezing = p.heat.nFactorFreezing;
        in.nFactorThawing = p.heat.nFactorThawing;
    }
    void updateSnow(bool first) {
        double released = 0.0;
        s.top = updateColumnSnow(p.snow, g.snow, snowArrays(), first, r, c, released);
        snowRest = first ? released : snowRest + released;
    }

    CellStep(const ColumnStepSettings& settings, const ColumnStepGrids& grids, ColumnWork& work, int row, int column)
        : p(settings), g(grids), w(work), a(work.arrays), r(row), c(column), n(settings.layerCount) {}

    double fieldCapacity(int k) const { return soil->getThetaForSuction(k, fieldCapacitySuction); }
    // Water content of layer k in equilibrium with a water table at its
    // bottom: the content at the height of its middle above the table.
    double layerOverTable(int k) const { return soil->getThetaForSuction(k, a.d[k] / 2.0); }
    void takeGroundwaterIrrigation(int& gl);
    void start();
    bool tableFell = false;
    double transpire(int rootLayers);
    bool innerStep(const ColumnStepDate& date, ColumnStepReport& report, ColumnStepFailure& failure);
    // Cell dumps: what the previous inner step left, the start state, and
    // the checks after the iteration.
    int lastRootLayers = 0;
    double lastScratch = 0.0;
    double lastInputRate = 0.0;
    int innerStepNumber = 0;
    void keepDumpRecord(const ColumnStepDate& date);
    // The snow of the cell as its stacks and grids hold it now.
    CellDumpSnow snowOfCell() const {
        const ColumnSnowGrids& sg = g.snow;
        CellDumpSnow snow;
        snow.solid = sg.solid[r][c];
        snow.liquid = sg.liquid[r][c];
        snow.density = sg.density[r][c];
        snow.thickness = sg.thickness[r][c];
        const double* const* grids[4] = {sg.upperIndex, sg.storageSolid, sg.storageLiquid, sg.storageTotal};
        for (std::size_t i = 0; i < 4; ++i) snow.grids[i] = grids[i] ? grids[i][r][c] : 0.0;
        return snow;
    }
    bool checkAfterIteration(ColumnStepFailure& failure);
    void finish();
    void moveCellTracers(double rD, int gl, double interflowRate, bool pond);
    static void exchangeWithRiver(void* context) {
        CellStep& cell = *static_cast<CellStep*>(context);
        SoilColumnArrays& a = cell.a;
        computeRiverExchange(riverExchangeInputOf(cell.p, cell.g, cell.r, cell.c, cell.river, cell.N), *cell.soil, cell.n,
                             cell.s.gwl, a.thetaSat, a.thetaOld, a.theta, a.z, a.H, a.d, cell.dt, a.rin, a.rex,
                             cell.g.tracers.size() > 1 ? cell.w.tracers.river.data() : nullptr, cell.rinTotal,
                             cell.rexTotal);
    }
};

void CellStep::start() {
    // The outputs of the sub-step start at 0.
    for (double** grid : {g.drainageFlow, g.riverExfiltration, g.riverInfiltration, g.directflow, g.interflow,
                          g.macropores, g.recharge, g.percolation, g.capillaryUprise, g.irrigationAmounts,
                          g.infiltrationExcess, g.totalInfiltration})
        if (grid) grid[r][c] = 0.0;
    w.percolation = w.capillaryUprise = 0.0;
    // The per-layer withdrawals, the subbasin and the soil of the cell.
    for (int k = 0; k <= n; ++k) w.E[k] = w.Tr[k] = w.Ev[k] = w.B[k] = w.U[k] = w.thetaFc[k] = 0.0;
    const auto code = static_cast<std::size_t>(std::floor(g.zone[r][c] + 0.5));
    subbasin = code < p.codeToIndex->size() ? (*p.codeToIndex)[code] : 0;
    if (subbasin <= 0) subbasin = 0;
    // The cell's standard inputs, read once.
    soilIndex = static_cast<int>(g.soilTypes(r, c));
    soil = &p.soilTable[soilIndex];
    for (int v = 1; v <= p.vegetationLayers; ++v) w.landUse[v] = g.landUse[static_cast<std::size_t>(v)](r, c);
    river = riverInputsOf(g, r, c);
    aquiferThickness = g.aquiferThickness ? g.aquiferThickness(r, c) : 0.0;
    inputLayer = 1;
    // The column: soil layers from the soil type, the state from the stacks.
    const std::vector<double>& thickness = soil->getLayerThickness();
    for (int k = 0; k <= n; ++k) {
        const auto u = static_cast<std::size_t>(std::min(k, soil->getLayerCount()));
        a.d[k] = thickness[u];
        a.thetaSat[k] = soil->theta_sat[u];
        a.thetaRes[k] = soil->theta_res[u];
        a.theta[k] = g.theta[r][c][k];
        a.H[k] = g.hydraulicHeads[r][c][k];
        a.z[k] = g.geodeticHeads[r][c][k];
        a.K[k] = g.qDown ? g.qDown[r][c][k] : 0.0;
        a.lat[k] = a.rin[k] = a.rex[k] = 0.0;
    }
    // A column without a groundwater level (a state from before the level
    // was kept for every column) takes the layer that holds its water
    // table: the lowest unsaturated one, or the lowest layer below a profile
    // without a saturated zone.
    if (g.groundwaterLevel[r][c] < 1.0) g.groundwaterLevel[r][c] = lowestUnsaturatedLayer(a.theta, a.thetaSat, n);
    // The numerics settings of the cell.
    s.n = n;
    s.top = 0;
    s.snowLayers = 0;
    s.soil = soil;
    s.snow = nullptr;
    s.gwl = std::max(1, static_cast<int>(g.groundwaterLevel[r][c]));
    s.groundwaterDistance = g.groundwaterDistance[r][c];
    s.reducedKsat = p.reducedKsat;
    s.hasPermafrost = g.permafrostThawDepth != nullptr;
    s.permafrostThawDepth = at(g.permafrostThawDepth, r, c, 0.0);
    s.drainageDensity = subbasin > 0 ? (*p.drainageDensity)[static_cast<std::size_t>(subbasin)] : 0.0;
    s.tangensBeta = g.tangensBeta  ? g.tangensBeta[r][c]
                    : g.slopeAngle ? slopeInRadians(g.slopeAngle[r][c])
                                   : 0.0;
    s.hasDrainage = g.drainageFlow != nullptr && g.drainageLevel != nullptr;
    s.drainageLevel = s.hasDrainage ? static_cast<int>(g.drainageLevel[r][c]) : 0;
    s.drainageDistance = g.drainageDistance ? g.drainageDistance[r][c] : 0.0;
    s.cellsize = p.cellsize;
    s.ksatClay = p.clayKsat;
    s.groundwaterCoupling = p.groundwaterModel;
    s.surfaceWaterInteraction = p.surfaceWaterInteraction;
    s.riverExchange = g.riverDepth ? &CellStep::exchangeWithRiver : nullptr;
    s.riverExchangeContext = this;
    // Heat transfer: the temperatures and liquid fractions of the column;
    // the ice slows the water through the liquid fraction.
    if (p.heat.on) {
        loadColumnHeat(p.heat, g.heat, w.heat, r, c, n, p.nodata);
        a.SE = w.heat.heat.SE;
    } else {
        a.SE = nullptr;
    }
    // The snow layers above the soil and the water input of the cell.
    if (p.snow.on) {
        s.top = startColumnSnow(p.snow, g.snow, snowArrays(), r, c);
        s.snowLayers = p.snow.layerCount;
        s.snow = p.snow.restructuring.snowType;
        s.drainageDensitySnow = p.snow.drainageDensity;
        s.iceEffectivenessSnow = p.snow.iceEffectiveness;
        s.iceEffectivenessSoil = p.snow.iceEffectivenessSoil;
        if (p.heat.on) prepareSnowSurface();
    }
    // The inner steps: one, or with the dynamic time step as many as the
    // fastest layer above the groundwater needs; their lengths in s and ms.
    const double subStepSeconds = p.stepMinutes * 60.0 / p.subSteps;
    // The heat steps: sized by a trial over the whole time step (which also
    // gives the liquid fractions), then combined with the water steps.
    const int h = p.heat.on ? columnHeatStepCount(p.heat, *soil, n, a.theta, a.thetaSat, a.thetaRes, a.d,
                                                  p.stepMinutes * 60.0, w.heat, snowLayers(), snowSurface())
                            : 1;
    N = 1;
    if (p.method == 3)
        N = dynamicInnerSteps(*soil, a.theta, a.d, static_cast<int>(g.groundwaterLevel[r][c]),
                              at(g.waterInput, r, c, 0.0) != 0.0, subStepSeconds, p.minimumStep, a.SE);
    // The snow layers with snow are the first layers of the dynamic step.
    if (p.method == 3 && p.snow.on && s.top < 0) {
        const bool input = at(g.waterInput, r, c, 0.0) != 0.0;
        const int m = p.snow.layerCount;
        double step = subStepSeconds;
        for (int k = s.top + 1; k <= 0; ++k) {
            const double cap = a.SE ? std::max(0.5, a.SE[k]) : 1.0;
            const double kr = input ? 1.0 : s.snow->getRelativeConductivity(k + m, a.theta[k], cap);
            if (kr > 0.0) step = std::min(step, a.d[k] / (kr * s.snow->ksat[static_cast<std::size_t>(k + m)]));
        }
        step = std::max(step, p.minimumStep);
        N = std::max(N, static_cast<int>(std::ceil(subStepSeconds / step)));
    }
    if (p.heat.on) {
        const SubStepCounts counts = combineStepCounts(N, h);
        N = counts.water;
        w.heat.count = counts.heat;
        w.heat.ratio = counts.ratio;
        w.heat.stepSeconds = subStepSeconds / counts.heat;
    }
    dt = subStepSeconds / N;
    dtms = (p.stepMinutes * 60000.0 / p.subSteps) / N;
    s.dt = dt;
    w.lastStepMs = dtms;
    // The tracers' columns.
    if (g.tracers.size() > 1) {
        w.tracers.prepare(n, static_cast<int>(g.tracers.size()) - 1);
        loadTracerColumns(g.tracers, w.tracers, r, c, n, N);
    }
    // Baseflow: from the groundwater model as a rate, else from the distance
    // to the groundwater at the start of the sub-step.
    if (p.groundwaterModel) {
        baseflowRate = g.baseflowRate ? g.baseflowRate[r][c] : 0.0;
    } else if (subbasin > 0) {
        const auto j = static_cast<std::size_t>(subbasin);
        const double exponent = distanceTimesInverseRecession(g.groundwaterDistance[r][c], (*p.kelsqlatInverse)[j]);
        baseflowRate = (*p.Q0)[j] * std::exp(exponent) / (p.subSteps * dtms * N);
        g.baseflow[r][c] = 0.0;
    }
    baseflowTaken = 0.0;
    irrigationRate = g.groundwaterIrrigation && g.groundwaterIrrigation[r][c] > 0.0
                         ? g.groundwaterIrrigation[r][c] / p.subSteps / (dtms * N)
                         : 0.0;
}

// Transpiration of the root layers 1..rootLayers out of the column; the
// withdrawal of a layer below the water table comes from the saturated zone.
// Returns the transpiration rate taken (m/s); an unmet rest stays in Tr.
double CellStep::transpire(int rootLayers) {
    int L = std::max(1, static_cast<int>(g.groundwaterLevel[r][c]));
    const int gwl = L;
    double taken = 0.0;
    for (int j = 1; j <= rootLayers; ++j) {
        if (j <= gwl) {
            const double before = a.theta[j];
            a.theta[j] -= dt * w.Tr[j] / a.d[j];
            // Layer 1 dries out to 0, a deeper layer to its residual water.
            const double floor = j == 1 ? 0.0 : std::min(a.thetaRes[j], before);
            if (a.theta[j] < floor) {
                w.Tr[j] -= (floor - a.theta[j]) * a.d[j] / dt;
                a.theta[j] = floor;
            }
            taken += w.Tr[j];
            continue;
        }
        // Below the water table: the walk through the saturated zone.
        const double fc = fieldCapacity(L);
        double demand = dt * w.Tr[j] / a.d[L];
        while (demand > 0.0) {
            if (a.theta[L] - demand >= fc) {
                a.theta[L] -= demand;
                const double moved = demand * a.d[L] / dt;
                w.Tr[j] -= moved;
                w.Tr[L] += moved;
                taken += moved;
                break;
            }
            const int left = L;
            if (!(a.theta[left] > fc)) break;
            const double given = a.theta[left] - fc;
            a.theta[left] = fc;
            const double moved = given * a.d[left] / dt;
            w.Tr[j] -= moved;
            w.Tr[left] += moved;
            taken += moved;
            ++L;
            if (L > rootLayers) {
                L = rootLayers;
                break;
            }
            demand = (demand - given) * a.d[left] / a.d[L];
        }
    }
    return taken;
}

bool CellStep::innerStep(const ColumnStepDate& date, ColumnStepReport& report, ColumnStepFailure& failure) {
    const int V = p.vegetationLayers;
    const double S = p.subSteps;
    ++innerStepNumber;
    if (p.dump.on) keepDumpRecord(date);
    // Potential transpiration, water input, potential evaporation and
    // silting-up water of the inner step (mm).
    for (int v = 0; v <= V; ++v) {
        w.potential[v] = g.potentialTranspiration[static_cast<std::size_t>(v)][r][c] / S / N;
        w.real[v] = 0.0;
    }
    double I = at(g.waterInput, r, c, 0.0) / S / N;
    const double Ep = at(g.potentialEvaporation, r, c, 0.0) / S / N;
    // Silting-up direct runoff is an amount per time step, shared out over
    // all inner steps of all sub-steps like the water input; a surface
    // storage is the water standing now, taken per inner step.
    double D = !g.siltingUp ? 0.0 : g.siltingUpIsStorage ? g.siltingUp[r][c] / N : g.siltingUp[r][c] / S / N;
    // Fluxes and withdrawals start at 0, the iterates at the water contents.
    const int first = std::min(s.top, 0);
    for (int k = first; k <= n; ++k) {
        a.lat[k] = w.Ev[k] = w.Tr[k] = w.E[k] = w.B[k] = w.U[k] = a.K[k] = a.rex[k] = a.rin[k] = 0.0;
        a.thetaOld[k] = a.thetaIt[k] = a.thetaWork[k] = a.theta[k];
    }
    if (p.groundwaterModel && g.tracers.size() > 1)
        takeGroundwaterTracers(g.tracers, w.tracers, r, c, n, static_cast<int>(g.groundwaterLevel[r][c]), a.theta, a.d);
    // The clay layer: the first whose bottom reaches the clay depth.
    s.clayLayer = -9999;
    if (g.clayDepth && g.clayDepth[r][c] > 0.0) {
        double depth = 0.0;
        int layer = n;
        for (int k = 1; k <= n; ++k) {
            depth += a.d[k];
            if (depth >= g.clayDepth[r][c]) {
                layer = k;
                break;
            }
        }
        s.clayLayer = layer;
    }
    // Melt water of a snow cover partly runs off at the surface.
    double F = 0.0;
    if (g.snowSolid && !p.snow.on && g.snowSolid[r][c] > snowRunoffThreshold && I > 0.0 && subbasin > 0) {
        F = I * (*p.snowRunoffFraction)[static_cast<std::size_t>(subbasin)];
        I -= F;
    }
    const bool pond = g.ponding && g.maxPonding && g.maxPonding[r][c] > 0.0;
    if (g.tracers.size() > 1)
        addSurfaceTracers(g.tracers, w.tracers, r, c, F + I + (pond && !g.siltingUpIsStorage ? D : 0.0), pond,
                          pond ? g.ponding[r][c] : 0.0, g.siltingUpIsStorage ? D : 0.0, N);
    const auto serveVegetation = [&](double& store) {
        for (int v = 1; v <= V; ++v) {
            if (!(w.landUse[v] > p.nodata)) continue;
            const double served = std::min(w.potential[v], store);
            w.real[v] += served;
            w.potential[v] -= served;
            store -= served;
        }
    };
    if (!pond) {
        // Silting-up water standing on the surface serves the vegetation first.
        if (g.siltingUpIsStorage) {
            serveVegetation(D);
            I += D;
            D = 0.0;
        }
    } else {
        // All surface water of the inner step stands in the pond.
        double& ponding = g.ponding[r][c];
        ponding += F + D;
        D = 0.0;
        serveVegetation(ponding);
        I += ponding;
        ponding = I;
        F = 0.0;
    }
    // Rates (m/s).
    double rF = F / dtms;
    double rI = I / dtms;
    // Macropores, unless a lake or a snow cover stands on the cell (the
    // heat steps carry the heat of the macropore water of this inner step).
    if (p.heat.on) std::fill(w.macroRate, w.macroRate + n + 1, 0.0);
    double M = 0.0;
    const bool lakeBlocks =
        p.lakeSwitch != 0 && (p.lakeSwitch != 1 || (g.lakeCodes && g.lakeCodes[r][c] != p.nodata && g.ponding &&
                                                     g.ponding[r][c] >= 1.0));
    // Snow lying on the cell closes the macropores as well.
    const bool snowBlocks = p.snow.on && g.snow.upperIndex[r][c] <= p.snow.layerCount;
    if (!lakeBlocks && !snowBlocks) M = computeMacroporeInfiltration(s, a, rI, dtms, w.macroCapacity, w.macroRate);
    // Transpiration of every vegetation layer and the soil evaporation.
    s.gwl = std::max(1, static_cast<int>(g.groundwaterLevel[r][c]));
    double soilEvaporation = 0.0;
    double vegetationSum = 0.0;
    int lowestVegetation = 0;
    for (int v = 1; v <= V; ++v) {
        if (!(w.landUse[v] > p.nodata)) continue;
        lowestVegetation = v;
        if (v == V || !(w.landUse[v + 1] > p.nodata)) break;
    }
    for (int v = 1; v <= V; ++v) {
        if (!(w.landUse[v] > p.nodata)) continue;
        const auto u = static_cast<std::size_t>(v);
        const LandUseEntry& use = p.landUseTable[static_cast<int>(w.landUse[v])];
        RootWaterUptake uptake;
        uptake.rootDist = use.getRootDist();
        uptake.hReduDry = use.getHReduDry();
        uptake.tReduWet = use.getTReduWet();
        uptake.limitReduWet = use.getLimitReduWet();
        uptake.rootDepth = g.rootDepth[u][r][c];
        uptake.cover = g.vegetationCover[u][r][c];
        uptake.potentialTranspiration = w.potential[v] / dtms;
        uptake.potentialEvaporation = v == lowestVegetation ? Ep / dtms : 0.0;
        uptake.evapMaxDepth = soil->getEvapMaxDepth();
        largestRootDepth = std::max(largestRootDepth, uptake.rootDepth);
        for (int k = 0; k <= n; ++k) w.Tr[k] = w.Ev[k] = 0.0;
        RootWaterUptakeArrays out{w.rootFraction, w.rootWeight, w.Tr, w.Ev, w.E};
        const int rootLayers = extractEvapotranspiration(s, a, uptake, out);
        lastRootLayers = rootLayers;
        const double taken = transpire(rootLayers);
        double evaporated = 0.0;
        for (int j = 1; j <= n && w.Ev[j] > 0.0; ++j) {
            a.theta[j] -= dt * w.Ev[j] / a.d[j];
            evaporated += w.Ev[j];
            inputLayer = std::max(inputLayer, j);
        }
        w.real[v] += dtms * taken;
        soilEvaporation += dtms * evaporated;
        vegetationSum += w.real[v];
    }
    w.real[0] = vegetationSum + soilEvaporation;
    // Exchange with the saturated zone.
    double b = baseflowRate;
    if (b < 0.0) {
        // Capillary supply from below fills the column from its lowest unsaturated layer up.
        int L0 = 0;
        for (int k = n; k >= 1; --k)
            if (a.theta[k] <= saturatedShare * a.thetaSat[k]) {
                L0 = k;
                break;
            }
        g.thetaInGroundwater[r][c] = a.theta[L0];
        double rest = -b;
        for (int L = L0; L >= 1 && rest > 0.0; --L) {
            const double space = (a.thetaSat[L] - a.theta[L]) * a.d[L] / dt;
            const double taken = std::min(space, rest);
            if (!(taken > 0.0)) continue;
            w.U[L] = taken;
            a.theta[L] = taken >= space ? a.thetaSat[L] : a.theta[L] + dt * taken / a.d[L];
            rest -= taken;
        }
        if (rest > 0.0) w.U[0] = rest;
    }
    // The groundwater level.
    int gl = static_cast<int>(g.groundwaterLevel[r][c]);
    if (p.groundwaterModel) gl = lowestUnsaturatedLayer(a.theta, a.thetaSat, n);
    if (gl <= 0) gl = 1;
    gl = std::min(gl, n);
    g.thetaInGroundwater[r][c] = a.theta[gl];
    // Baseflow out of the saturated zone, down to field capacity.
    if (b > 0.0) {
        double rest = b;
        int L = gl;
        while (rest > 0.0 && L <= n) {
            w.thetaFc[L] = fieldCapacity(L);
            if (a.theta[L] <= w.thetaFc[L]) {
                ++L;
                gl = std::min(L, n);
                continue;
            }
            const double drop = dt * rest / a.d[L];
            if (a.theta[L] - drop >= w.thetaFc[L]) {
                a.theta[L] -= drop;
                w.B[L] += rest;
                rest = 0.0;
                g.thetaInGroundwater[r][c] = a.theta[L];
                break;
            }
            const double given = (a.theta[L] - w.thetaFc[L]) * a.d[L] / dt;
            a.theta[L] = w.thetaFc[L];
            w.B[L] += given;
            rest -= given;
            ++L;
            gl = std::min(L, n);
            g.thetaInGroundwater[r][c] = a.theta[gl];
        }
        if (p.groundwaterModel) baseflowRate -= rest;
        baseflowTaken += dtms * (b - rest);
    }
    if (irrigationRate > 0.0) takeGroundwaterIrrigation(gl);
    g.groundwaterLevel[r][c] = gl;
    // The heat steps of the inner step.
    if (p.heat.on)
        runColumnHeatSteps(p.heat, *soil, n, a.theta, a.thetaSat, a.thetaRes, a.d, a.K, w.macroRate, w.heat,
                           snowLayers(), snowSurface());
    // The snow layers before the iteration: restructured, their released
    // water into the top soil layers, the rest R kept for the runoff.
    snowRest = 0.0;
    if (p.snow.on) updateSnow(true);
    // The iteration starts from the water contents after the withdrawals.
    for (int k = std::min(s.top, 0); k <= n; ++k) a.thetaOld[k] = a.thetaIt[k] = a.thetaWork[k] = a.theta[k];
    s.gwl = gl;
    s.groundwaterDistance = g.groundwaterDistance[r][c];
    // The conductivities and field capacities of the layers, once per
    // sub-step (per inner step with snow layers, whose column changes).
    if (p.snow.on || !s.layerConstantsReady) {
        s.layerConstantsReady = false;
        prepareLayerConstants(s, a);
        s.layerConstantsReady = true;
    }
    // The ice factors stand still over the iterations.
    prepareIceFactors(s, a, w.iceFactors);
    a.iceFactors = w.iceFactors;
    // The inner iteration, with a looser tolerance from the 21st iteration on.
    int i = 0;
    double epsilon = p.maxError;
    double change = 0.0;
    double drainageRate = 0.0;
    rinTotal = rexTotal = 0.0;
    double scratch = 0.0;
    do {
        computeHydraulicHeads(s, a, i, inputLayer, scratch);
        double surfaceRate = rI;
        computeLayerFluxes(s, a, inputLayer, surfaceRate, drainageRate);
        const bool balanced = n < localBalanceLayers && !p.snow.on
                                  ? balanceLayersLocal(s, a, balanceSweeps, inputLayer, rinTotal, rexTotal)
                                  : balanceLayers(s, a, balanceSweeps, inputLayer, rinTotal, rexTotal);
        ++i;
        if (i == 21) epsilon = 5.0 * p.maxError;
        change = updateWaterContents(s, a, i, inputLayer, balanced);
    } while (change > epsilon && static_cast<double>(i) < p.maxIterations);
    a.iceFactors = nullptr;
    report.largestIteration = std::max(report.largestIteration, i);
    // The snow layers after the iteration; their lateral outflow is
    // snowmelt runoff, or stands in the pond.
    double snowLateral = 0.0;
    if (p.snow.on) {
        for (int k = s.top + 1; k <= 0; ++k) snowLateral += a.lat[k];
        updateSnow(false);
        if (snowRest > 0.0) snowRunoff += snowRest;
        if (!pond)
            rF += snowLateral;
        else
            g.ponding[r][c] += dtms * snowLateral;
    }
    lastScratch = scratch;
    lastInputRate = rI;
    if (p.dump.on && !checkAfterIteration(failure)) return false;
    for (int k = 1; k <= n; ++k)
        if (a.theta[k] == 0.0 || a.theta[k] == 1.0) report.clipped = true;
    // The cell's share of the river's exchange.
    if (!addRiverExchange(p, river.link, rinTotal, N, failure)) return false;
    // A slow cell leaves a line in the model log.
    if (i > 100 && p.processRank == 0) {
        int openError = 0;
        FileHandle log = openFileHandle(p.logFileName, "a", openError);
        if (!log) {
            failure.code = 5;
            failure.message = "FATAL: error opening log-file " + p.logFileName;
            return false;
        }
        std::fprintf(log.get(), "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", date.day, date.month,
                     date.hour, r, c, i, change);
    }
    // The water content of the groundwater-level layer.
    const int go = static_cast<int>(g.groundwaterLevel[r][c]);
    const double xo = g.groundwaterDistance[r][c] + a.z[0];
    double interflowRate = 0.0;
    for (int k = 1; k <= go - 1; ++k) interflowRate += a.lat[k];
    const int L = gl;
    double& thetaGW = g.thetaInGroundwater[r][c];
    const double fcL = fieldCapacity(L);
    if (g.groundwaterLevel[r][c] == go) {
        const double q = a.K[L - 1] + w.Tr[L] + w.Ev[L] + a.lat[L] + a.rex[L] - a.rin[L];
        if (q > 0.0) thetaGW = std::max(thetaGW - dt * q / a.d[L], fcL);
    } else {
        thetaGW = fcL;
    }
    // The water table.  The layer that holds it is saturated below it;
    // above it the layer holds, with the table at its bottom, field
    // capacity, or with the groundwater model (which finds the layer anew
    // in every step as the lowest unsaturated one) the water content in
    // equilibrium with the table at its bottom.  A column at rest over its
    // saturated zone so keeps its table where it stands, and a table rises
    // into the layer only with the water that fills the layer beyond that
    // equilibrium.
    const double bottomL = p.groundwaterModel ? std::max(fcL, layerOverTable(L)) : fcL;
    double x;
    if (L == 1 && a.theta[1] > saturatedShare * a.thetaSat[1]) {
        x = a.z[0];
    } else if (a.thetaSat[L] - thetaGW <= 0.0001) {
        x = a.z[L - 1];
    } else if (thetaGW <= bottomL) {
        x = a.z[L];
    } else {
        x = a.z[L] + (thetaGW - bottomL) * a.d[L] / (a.thetaSat[L] - bottomL);
    }
    x = std::max(x, a.z[L]);
    if (L > 1) x = std::min(x, a.z[L - 1]);
    g.groundwaterDistance[r][c] = x - a.z[0];
    // Recharge.
    GroundwaterRechargeInput rechargeInput;
    rechargeInput.newTable = x;
    rechargeInput.oldTable = xo;
    rechargeInput.oldLevel = go;
    rechargeInput.newLevel = gl;
    rechargeInput.U = w.U;
    double baseflowOut = 0.0;
    for (int k = 1; k <= n; ++k) baseflowOut += w.B[k];
    rechargeInput.baseflow = baseflowOut;
    rechargeInput.riverInfiltrationTotal = rinTotal;
    rechargeInput.riverExfiltrationTotal = rexTotal;
    rechargeInput.dtms = dtms;
    rechargeInput.externalTableApplied = p.externalTableApplied;
    const double G = computeGroundwaterRecharge(s, a, rechargeInput);
    // Surface runoff: what neither infiltrated nor entered the
    // macropores, with the water the soil surface gave back.
    // With snow on the cell the water reaching the soil surface is what
    // leaves the lowest snow layer.
    double surfaceWater = (rF + rI + a.K[0]) * dtms;
    if (p.snow.on && s.top < 0) {
        const double reaching = -a.K[0];
        surfaceWater = (a.K[0] < 0.0 ? rF + reaching + a.K[0] : rF + reaching) * dtms;
    }
    const double infiltration = a.K[0] < 0.0 ? -dtms * a.K[0] : 0.0;
    double excess = pond ? 0.0 : std::max(surfaceWater, 0.0);
    double rD = excess / dtms + w.U[0];
    if (g.tracers.size() > 1) moveCellTracers(rD, gl, interflowRate, pond);
    // Silting-up water that arrives as direct runoff.
    if (g.siltingUp && !g.siltingUpIsStorage && !pond) rD += D / dtms;
    // The pond keeps what the soil did not take, up to its capacity.
    if (pond) {
        double& ponding = g.ponding[r][c];
        const double P = std::max(surfaceWater, 0.0) + w.U[0] * dtms;
        const double Pmax = g.maxPonding[r][c];
        if (P > Pmax) {
            rD = P / dtms - Pmax / dtms;
            ponding = Pmax;
            if (g.tracers.size() > 1) pondOverflowTracers(g.tracers, w.tracers, r, c, rD, dtms, P, Pmax);
        } else {
            ponding = P;
            rD = 0.0;
        }
        excess = 0.0;
    }
    // Root zone values.
    const double rd = largestRootDepth;
    double sb1 = a.theta[1];
    if (rd > 0.0) sb1 = integrateSoilMoisture(s, a, a.theta, 0.0, rd, 1) / rd;
    if (g.rootZoneMoisture) g.rootZoneMoisture[r][c] = sb1;
    if (g.meanRootZoneSuction) g.meanRootZoneSuction[r][c] = soil->getSuctionForTheta(1, sb1);
    if (g.profileMoisture || p.reportProfileMoisture) {
        w.profileMoisture = 1000.0 * integrateSoilMoisture(s, a, a.theta, 0.0, 9999.0, 1);
        if (g.profileMoisture) g.profileMoisture[r][c] = w.profileMoisture;
    }
    w.rootDepth = 1000.0 * rd;
    if (g.rootDepthOutput) g.rootDepthOutput[r][c] = w.rootDepth;
    // The amounts of the inner step.
    if (g.drainageFlow) g.drainageFlow[r][c] += dtms * drainageRate;
    if (p.groundwaterModel) {
        if (g.riverExfiltration) g.riverExfiltration[r][c] += dtms * rexTotal;
        if (g.riverInfiltration) g.riverInfiltration[r][c] += dtms * rinTotal;
    }
    g.directflow[r][c] += dtms * rD;
    g.interflow[r][c] += dtms * interflowRate;
    if (g.macropores) g.macropores[r][c] += M;
    if (g.subStepCount) g.subStepCount[r][c] = N;
    for (int v = 0; v <= V; ++v) g.realTranspiration[static_cast<std::size_t>(v)][r][c] += w.real[v];
    g.recharge[r][c] += G;
    if (G >= 0.0) {
        if (g.percolation) g.percolation[r][c] += G;
        w.percolation += G;
    } else {
        if (g.capillaryUprise) g.capillaryUprise[r][c] += G;
        w.capillaryUprise += G;
    }
    if (g.realEvaporation) g.realEvaporation[r][c] += soilEvaporation;
    if (g.infiltrationExcess) g.infiltrationExcess[r][c] += excess;
    if (g.totalInfiltration) g.totalInfiltration[r][c] += infiltration;
    if (p.snow.on) {
        snowOutflow += dtms * rF;
        if (a.K[0] <= 0.0) rainOutflow += snowRest;
    }
    // The table has fallen in this inner step: the storage coefficient
    // below takes the drainable pore space of the layer.
    tableFell = xo > x;
    return true;
}

void CellStep::keepDumpRecord(const ColumnStepDate& date) {
    CellDumpRecord& d = w.dump;
    const int V = p.vegetationLayers;
    d.rootLayers = lastRootLayers;
    d.scratch = lastScratch;
    d.inputRate = lastInputRate;
    d.baseflow = g.baseflow[r][c];
    d.realTranspiration.assign(static_cast<std::size_t>(V) + 1, 0.0);
    for (int v = 0; v <= V; ++v)
        d.realTranspiration[static_cast<std::size_t>(v)] = g.realTranspiration[static_cast<std::size_t>(v)][r][c];
    const int m = p.snow.on ? p.snow.layerCount : 0;
    keepColumnState(d, a, p.heat.on ? &w.heat.heat : nullptr, n, m);
    d.heatStepLength = w.heat.stepSeconds;
    if (p.snow.on) keepSnowState(d, snowOfCell(), m);
    d.soilIndex = soilIndex;
    d.landUse.assign(static_cast<std::size_t>(V), 0.0);
    for (int v = 1; v <= V; ++v) d.landUse[static_cast<std::size_t>(v) - 1] = w.landUse[v];
    d.hour = date.hour;
    d.day = date.day;
    d.month = date.month;
    d.year = date.year;
    d.innerSteps = N;
    d.innerStepLength = dt;
    d.top = s.top;
    d.heatSteps = w.heat.count;
    d.heatRatio = w.heat.ratio;
    d.airTemperature = w.heat.boundary.airTemperature;
    d.surfaceTemperature = w.heat.boundary.surfaceTemperature;
    d.keptSurfaceTemperature = w.heat.boundary.surfaceTemperature;
}

bool CellStep::checkAfterIteration(ColumnStepFailure& failure) {
    const bool heat = p.heat.on;
    const ColumnHeatBoundary& b = w.heat.boundary;
    const double surfaceNeighbour = b.nFactor * b.surfaceTemperature;
    const int m = p.snow.on ? p.snow.layerCount : 0;
    double* T = heat ? w.heat.heat.T : nullptr;
    // The kept temperatures start at index -m.
    const double* Tstart = heat ? w.dump.heat[1].data() + m : nullptr;
    const CellDumpChecks checks =
        checkCellState(a, n, s.top, g.baseflow[r][c], T, Tstart, surfaceNeighbour, b.lowerBoundary, m);
    if (!checks.failed()) return true;
    const std::string name = cellDumpName(p.dump.processRank, checks, r, c, innerStepNumber, w.dump);
    std::string message;
    const CellDumpSnow snow = p.snow.on ? snowOfCell() : CellDumpSnow{};
    const int code = handleFailedChecks(p.dump, checks, name, w.dump, heat, n, a, heat ? &w.heat.heat : nullptr,
                                        g.baseflow[r][c], surfaceNeighbour, b.lowerBoundary, message,
                                        p.snow.on ? &snow : nullptr);
    if (code == 0) return true;
    failure.code = code;
    failure.message = message;
    return false;
}

// The groundwater irrigation of the inner step out of the saturated zone,
// down to field capacity like the baseflow; what it cannot give is counted.
void CellStep::takeGroundwaterIrrigation(int& gl) {
    double rest = irrigationRate;
    int L = gl;
    while (rest > 0.0 && L <= n) {
        w.thetaFc[L] = fieldCapacity(L);
        if (a.theta[L] > w.thetaFc[L]) {
            const double drop = dt * rest / a.d[L];
            if (a.theta[L] - drop >= w.thetaFc[L]) {
                a.theta[L] -= drop;
                rest = 0.0;
                g.thetaInGroundwater[r][c] = a.theta[L];
                break;
            }
            rest -= (a.theta[L] - w.thetaFc[L]) * a.d[L] / dt;
            a.theta[L] = w.thetaFc[L];
        }
        ++L;
        gl = std::min(L, n);
        g.thetaInGroundwater[r][c] = a.theta[gl];
    }
    if (rest > 0.0 && g.groundwaterIrrigationMissing) g.groundwaterIrrigationMissing[r][c] += dtms * rest;
}

// The tracers move with the water of the inner step; direct runoff takes
// its share of the surface water (a pond lets only its overflow go).
void CellStep::moveCellTracers(double rD, int gl, double interflowRate, bool pond) {
    TracerWater water;
    water.n = n;
    water.g = gl;
    water.K = a.K;
    water.theta = a.theta;
    water.thetaOld = a.thetaOld;
    water.thetaSat = a.thetaSat;
    water.d = a.d;
    water.z = a.z;
    water.U = w.U;
    water.rin = a.rin;
    water.rex = a.rex;
    water.lat = a.lat;
    water.B = w.B;
    water.directRunoff = rD;
    water.interflow = interflowRate;
    water.dt = dt;
    water.dtms = dtms;
    water.groundwaterCoupling = p.groundwaterModel;
    water.aquiferThickness = aquiferThickness;
    moveTracers(g.tracers, w.tracers, r, c, water);
    if (!pond)
        runoffTracers(g.tracers, w.tracers, r, c, rD, dtms,
                      g.siltingUp && !g.siltingUpIsStorage ? g.siltingUp[r][c] / p.subSteps / N : 0.0);
}

void CellStep::finish() {
    // The storage coefficient of the groundwater-level layer.
    if (g.storageCoefficient) {
        const int gl = std::clamp(static_cast<int>(g.groundwaterLevel[r][c]), 1, n);
        const double drainable = tableFell ? a.thetaSat[gl] - fieldCapacity(gl) : a.thetaSat[gl] - a.theta[gl];
        g.storageCoefficient[r][c] = std::max(drainable, 0.01);
    }
    // The frozen ground of the column.
    if (p.heat.on)
        finishColumnHeat(p.heat, g.heat, *soil, n, a.z, g.groundwaterDistance[r][c] + a.z[0], w.heat, r, c);
    // Baseflow in mm per sub-step: with the groundwater model the water the
    // aquifer gives to the rivers (the exfiltration), else what the saturated
    // zone gave.  The storage release exchanged with the aquifer is a rate of
    // its own grid and no baseflow.
    if (p.groundwaterModel)
        g.baseflow[r][c] = g.riverExfiltration ? g.riverExfiltration[r][c] : 0.0;
    else
        g.baseflow[r][c] = baseflowTaken;
    // The ratio of real to potential transpiration for the irrigation.
    if (p.irrigation && g.etr2etp) {
        double real = 0.0;
        double potential = 0.0;
        for (int v = 1; v <= p.vegetationLayers; ++v) {
            real += g.realTranspiration[static_cast<std::size_t>(v)][r][c];
            potential += g.potentialTranspiration[static_cast<std::size_t>(v)][r][c];
        }
        const bool dry = g.sbHigh && g.rootZoneMoisture && g.sbHigh[r][c] > g.rootZoneMoisture[r][c];
        g.etr2etp[r][c] = dry && potential > 0.0 ? real / potential : 1.0;
    }
    if (g.tracers.size() > 1) storeTracerColumns(g.tracers, w.tracers, r, c, n);
    // Write back levels 1..n; level 0 of the stacks stays.
    for (int k = 1; k <= n; ++k) {
        g.theta[r][c][k] = a.theta[k];
        g.hydraulicHeads[r][c][k] = a.H[k];
        g.geodeticHeads[r][c][k] = a.z[k];
        if (g.qDown) g.qDown[r][c][k] = a.K[k];
    }
    // The snow layers written back and collapsed for the snow model; their
    // runoff leaves as direct runoff.
    if (p.snow.on) {
        finishColumnSnow(p.snow, g.snow, snowArrays(), rainOutflow, snowOutflow, r, c);
        g.directflow[r][c] += snowRunoff;
        if (g.infiltrationExcess) g.infiltrationExcess[r][c] += snowRunoff;
    }
}

}  // namespace

bool stepColumn(const ColumnStepSettings& settings, const ColumnStepGrids& grids, ColumnWork& work, int r, int c,
                const ColumnStepDate& date, ColumnStepReport& report, ColumnStepFailure& failure) {
    CellStep cell(settings, grids, work, r, c);
    cell.start();
    report.innerSteps = cell.N;
    for (int k = 1; k <= cell.N; ++k)
        if (!cell.innerStep(date, report, failure)) return false;
    cell.finish();
    return true;
}
