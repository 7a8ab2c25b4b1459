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

inline double at(const double* const* grid, int row, int col, double fallback) {
    return grid ? grid[row][col] : fallback;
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
        double* array = layers_.data() + next * size + below;
        ++next;
        return array;
    };
    SoilColumnArrays& column = arrays;
    for (double** array : {&column.z, &column.d, &column.thetaSat, &column.thetaRes, &column.thetaOld, &column.theta,
                           &column.thetaIt, &column.thetaWork, &column.psiOld, &column.H, &column.K, &column.lat,
                           &column.rin, &column.rex, &column.ksatWork, &column.fieldCapacity,
                           &column.stepOverThickness})
        *array = take();
    column.SE = nullptr;
    lookups_.assign(size, LayerLookups{});
    column.lookups = lookups_.data() + below;
    for (double** array : {&E, &Tr, &Ev, &B, &U, &thetaFc, &rootFraction, &rootWeight, &macroCapacity, &macroRate,
                           &iceFactors})
        *array = take();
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

// The water of one inner step that its stages hand on to each other.
struct InnerStepWater {
    double input = 0.0;                 // I: water input into the soil (mm)
    double meltRunoff = 0.0;            // F: melt water running off at the surface (mm)
    double siltingUp = 0.0;             // D: silting-up water (mm)
    double potentialEvaporation = 0.0;  // Ep (mm)
    bool pond = false;                  // the surface water stands in the cell's pond
    double meltRunoffRate = 0.0;        // rF (m/s), with the lateral outflow of the snow layers
    double inputRate = 0.0;             // rI (m/s), less what the macropores took
    double macropores = 0.0;            // M: water into the macropores (mm)
    double soilEvaporation = 0.0;       // mm
    int groundwaterLevel = 1;           // the layer that holds the water table after the withdrawals
    double drainageRate = 0.0;          // m/s
    double directRunoffRate = 0.0;      // rD (m/s)
    double interflowRate = 0.0;         // m/s
    double recharge = 0.0;              // G (mm)
    double infiltrationExcess = 0.0;    // mm
    double infiltration = 0.0;          // mm
};

// Everything of one cell that lives through its inner steps.
struct CellStep {
    const ColumnStepSettings& settings;
    const ColumnStepGrids& grids;
    ColumnWork& work;
    SoilColumnArrays& column;
    SoilColumnSetup setup;
    int row;
    int col;
    int layerCount;
    int subbasin = 0;
    int soilIndex = 0;  // the cell's position in the soil table
    const SoilTypeEntry* soil = nullptr;
    RiverCellInputs river;         // the cell's river (none: link 0)
    double aquiferThickness = 0.0;  // m under the cell (tracers with the groundwater model)
    int inputLayer = 1;
    int innerSteps = 1;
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
        ColumnSnowArrays arrays;
        arrays.column = {column.d,  column.thetaSat, column.thetaRes, column.theta,
                         column.H,  column.z,        column.K,        settings.heat.on ? work.heat.heat.T : nullptr};
        arrays.liquidShare = settings.heat.on ? work.heat.heat.SE : nullptr;
        arrays.soilLayers = layerCount;
        return arrays;
    }
    ColumnSnowLayers snowLayers() const {
        if (!settings.snow.on) return {};
        return {settings.snow.restructuring.snowType, settings.snow.layerCount, setup.top};
    }
    // The snow surface as the heat steps' upper boundary (heat transfer on).
    ColumnSnowSurface surface;
    ColumnSnowSurface* snowSurface() { return settings.snow.on ? &surface : nullptr; }
    void prepareSnowSurface() {
        const ColumnSnowGrids& snowGrids = grids.snow;
        surface.on = snowGrids.energyBalance && snowGrids.upperIndex[row][col] <= settings.snow.layerCount;
        surface.energyBalance = snowGrids.energyBalance ? &snowGrids.energyBalance[row][col] : nullptr;
        surface.nFactor = work.heat.boundary.nFactor;
        SnowSurfaceInput& in = surface.input;
        in.surfaceTemperatureK = snowGrids.surfaceTemperature ? snowGrids.surfaceTemperature[row][col] : 0.0;
        in.timeStepMinutes = static_cast<int>(settings.stepMinutes);
        in.waterHeatCapacity = settings.heat.parameters.waterHeatCapacity;
        in.iceHeatCapacity = settings.heat.parameters.iceHeatCapacity0;
        in.nFactorFreezing = settings.heat.nFactorFreezing;
        in.nFactorThawing = settings.heat.nFactorThawing;
    }
    void updateSnow(bool first) {
        double released = 0.0;
        setup.top = updateColumnSnow(settings.snow, grids.snow, snowArrays(), first, row, col, released);
        snowRest = first ? released : snowRest + released;
    }

    CellStep(const ColumnStepSettings& settings, const ColumnStepGrids& grids, ColumnWork& work, int row, int col)
        : settings(settings),
          grids(grids),
          work(work),
          column(work.arrays),
          row(row),
          col(col),
          layerCount(settings.layerCount) {}

    double fieldCapacity(int k) const { return soil->getThetaForSuction(k, fieldCapacitySuction); }
    // Water content of layer k in equilibrium with a water table at its
    // bottom: the content at the height of its middle above the table.
    double layerOverTable(int k) const { return soil->getThetaForSuction(k, column.d[k] / 2.0); }
    void start();
    bool tableFell = false;
    // One inner step, in its six stages in this order; `inner` holds what
    // the stages of the current inner step hand on.
    bool innerStep(const ColumnStepDate& date, ColumnStepReport& report, ColumnStepFailure& failure);
    InnerStepWater inner;
    void takeInputs(const ColumnStepDate& date);
    void takeSurfaceWater();
    void takeWithdrawals();
    bool iterateWaterMovement(const ColumnStepDate& date, ColumnStepReport& report, ColumnStepFailure& failure);
    void afterIteration();
    void addToCellGrids();
    // Parts of the stages.
    void evapotranspire();
    double transpire(int rootLayers);
    void supplyFromBelow(double rate);
    void takeBaseflow(double rate, int& level);
    void takeGroundwaterIrrigation(int& level);
    bool checkIteration(int iterations, double change, const ColumnStepDate& date, ColumnStepReport& report,
                        ColumnStepFailure& failure);
    void moveCellTracers(double directRunoffRate, int level, double interflowRate, bool pond);
    // Cell dumps: what the previous inner step left, the start state, and
    // the checks after the iteration.
    int lastRootLayers = 0;
    double lastScratch = 0.0;
    double lastInputRate = 0.0;
    int innerStepNumber = 0;
    void keepDumpRecord(const ColumnStepDate& date);
    // The snow of the cell as its stacks and grids hold it now.
    CellDumpSnow snowOfCell() const {
        const ColumnSnowGrids& snowGrids = grids.snow;
        CellDumpSnow snow;
        snow.solid = snowGrids.solid[row][col];
        snow.liquid = snowGrids.liquid[row][col];
        snow.density = snowGrids.density[row][col];
        snow.thickness = snowGrids.thickness[row][col];
        const double* const* cellGrids[4] = {snowGrids.upperIndex, snowGrids.storageSolid, snowGrids.storageLiquid,
                                             snowGrids.storageTotal};
        for (std::size_t i = 0; i < 4; ++i) snow.grids[i] = cellGrids[i] ? cellGrids[i][row][col] : 0.0;
        return snow;
    }
    bool checkAfterIteration(ColumnStepFailure& failure);
    void finish();
    static void exchangeWithRiver(void* context) {
        CellStep& cell = *static_cast<CellStep*>(context);
        SoilColumnArrays& column = cell.column;
        computeRiverExchange(riverExchangeInputOf(cell.settings, cell.grids, cell.row, cell.col, cell.river,
                                                  cell.innerSteps),
                             *cell.soil, cell.layerCount, cell.setup.gwl, column.thetaSat, column.thetaOld,
                             column.theta, column.z, column.H, column.d, cell.dt, column.rin, column.rex,
                             cell.grids.tracers.size() > 1 ? cell.work.tracers.river.data() : nullptr, cell.rinTotal,
                             cell.rexTotal);
    }
};

void CellStep::start() {
    // The outputs of the sub-step start at 0.
    for (double** grid : {grids.drainageFlow, grids.riverExfiltration, grids.riverInfiltration, grids.directflow,
                          grids.interflow, grids.macropores, grids.recharge, grids.percolation, grids.capillaryUprise,
                          grids.irrigationAmounts, grids.infiltrationExcess, grids.totalInfiltration})
        if (grid) grid[row][col] = 0.0;
    work.percolation = work.capillaryUprise = 0.0;
    // The per-layer withdrawals, the subbasin and the soil of the cell.
    for (int k = 0; k <= layerCount; ++k)
        work.E[k] = work.Tr[k] = work.Ev[k] = work.B[k] = work.U[k] = work.thetaFc[k] = 0.0;
    const auto code = static_cast<std::size_t>(std::floor(grids.zone[row][col] + 0.5));
    subbasin = code < settings.codeToIndex->size() ? (*settings.codeToIndex)[code] : 0;
    if (subbasin <= 0) subbasin = 0;
    // The cell's standard inputs, read once.
    soilIndex = static_cast<int>(grids.soilTypes(row, col));
    soil = &settings.soilTable[soilIndex];
    for (int v = 1; v <= settings.vegetationLayers; ++v)
        work.landUse[v] = grids.landUse[static_cast<std::size_t>(v)](row, col);
    river = riverInputsOf(grids, row, col);
    aquiferThickness = grids.aquiferThickness ? grids.aquiferThickness(row, col) : 0.0;
    inputLayer = 1;
    // The column: soil layers from the soil type, the state from the stacks.
    const std::vector<double>& thickness = soil->getLayerThickness();
    for (int k = 0; k <= layerCount; ++k) {
        const auto u = static_cast<std::size_t>(std::min(k, soil->getLayerCount()));
        column.d[k] = thickness[u];
        column.thetaSat[k] = soil->theta_sat[u];
        column.thetaRes[k] = soil->theta_res[u];
        column.theta[k] = grids.theta[row][col][k];
        column.H[k] = grids.hydraulicHeads[row][col][k];
        column.z[k] = grids.geodeticHeads[row][col][k];
        column.K[k] = grids.qDown ? grids.qDown[row][col][k] : 0.0;
        column.lat[k] = column.rin[k] = column.rex[k] = 0.0;
    }
    // A column without a groundwater level (a state from before the level
    // was kept for every column) takes the layer that holds its water
    // table: the lowest unsaturated one, or the lowest layer below a profile
    // without a saturated zone.
    if (grids.groundwaterLevel[row][col] < 1.0)
        grids.groundwaterLevel[row][col] = lowestUnsaturatedLayer(column.theta, column.thetaSat, layerCount);
    // The numerics settings of the cell.
    setup.n = layerCount;
    setup.top = 0;
    setup.snowLayers = 0;
    setup.soil = soil;
    setup.snow = nullptr;
    setup.gwl = std::max(1, static_cast<int>(grids.groundwaterLevel[row][col]));
    setup.groundwaterDistance = grids.groundwaterDistance[row][col];
    setup.reducedKsat = settings.reducedKsat;
    setup.hasPermafrost = grids.permafrostThawDepth != nullptr;
    setup.permafrostThawDepth = at(grids.permafrostThawDepth, row, col, 0.0);
    setup.drainageDensity = subbasin > 0 ? (*settings.drainageDensity)[static_cast<std::size_t>(subbasin)] : 0.0;
    setup.tangensBeta = grids.tangensBeta  ? grids.tangensBeta[row][col]
                        : grids.slopeAngle ? slopeInRadians(grids.slopeAngle[row][col])
                                           : 0.0;
    setup.hasDrainage = grids.drainageFlow != nullptr && grids.drainageLevel != nullptr;
    setup.drainageLevel = setup.hasDrainage ? static_cast<int>(grids.drainageLevel[row][col]) : 0;
    setup.drainageDistance = grids.drainageDistance ? grids.drainageDistance[row][col] : 0.0;
    setup.cellsize = settings.cellsize;
    setup.ksatClay = settings.clayKsat;
    setup.groundwaterCoupling = settings.groundwaterModel;
    setup.surfaceWaterInteraction = settings.surfaceWaterInteraction;
    setup.riverExchange = grids.riverDepth ? &CellStep::exchangeWithRiver : nullptr;
    setup.riverExchangeContext = this;
    // Heat transfer: the temperatures and liquid fractions of the column;
    // the ice slows the water through the liquid fraction.
    if (settings.heat.on) {
        loadColumnHeat(settings.heat, grids.heat, work.heat, row, col, layerCount, settings.nodata);
        column.SE = work.heat.heat.SE;
    } else {
        column.SE = nullptr;
    }
    // The snow layers above the soil and the water input of the cell.
    if (settings.snow.on) {
        setup.top = startColumnSnow(settings.snow, grids.snow, snowArrays(), row, col);
        setup.snowLayers = settings.snow.layerCount;
        setup.snow = settings.snow.restructuring.snowType;
        setup.drainageDensitySnow = settings.snow.drainageDensity;
        setup.iceEffectivenessSnow = settings.snow.iceEffectiveness;
        setup.iceEffectivenessSoil = settings.snow.iceEffectivenessSoil;
        if (settings.heat.on) prepareSnowSurface();
    }
    // The inner steps: one, or with the dynamic time step as many as the
    // fastest layer above the groundwater needs; their lengths in s and ms.
    const double subStepSeconds = settings.stepMinutes * 60.0 / settings.subSteps;
    // The heat steps: sized by a trial over the whole time step (which also
    // gives the liquid fractions), then combined with the water steps.
    const int heatSteps =
        settings.heat.on ? columnHeatStepCount(settings.heat, *soil, layerCount, column.theta, column.thetaSat,
                                               column.thetaRes, column.d, settings.stepMinutes * 60.0, work.heat,
                                               snowLayers(), snowSurface())
                         : 1;
    innerSteps = 1;
    if (settings.method == 3)
        innerSteps = dynamicInnerSteps(*soil, column.theta, column.d,
                                       static_cast<int>(grids.groundwaterLevel[row][col]),
                                       at(grids.waterInput, row, col, 0.0) != 0.0, subStepSeconds,
                                       settings.minimumStep, column.SE);
    // The snow layers with snow are the first layers of the dynamic step.
    if (settings.method == 3 && settings.snow.on && setup.top < 0) {
        const bool input = at(grids.waterInput, row, col, 0.0) != 0.0;
        const int m = settings.snow.layerCount;
        double step = subStepSeconds;
        for (int k = setup.top + 1; k <= 0; ++k) {
            const double cap = column.SE ? std::max(0.5, column.SE[k]) : 1.0;
            const double kr = input ? 1.0 : setup.snow->getRelativeConductivity(k + m, column.theta[k], cap);
            if (kr > 0.0)
                step = std::min(step, column.d[k] / (kr * setup.snow->ksat[static_cast<std::size_t>(k + m)]));
        }
        step = std::max(step, settings.minimumStep);
        innerSteps = std::max(innerSteps, static_cast<int>(std::ceil(subStepSeconds / step)));
    }
    if (settings.heat.on) {
        const SubStepCounts counts = combineStepCounts(innerSteps, heatSteps);
        innerSteps = counts.water;
        work.heat.count = counts.heat;
        work.heat.ratio = counts.ratio;
        work.heat.stepSeconds = subStepSeconds / counts.heat;
    }
    dt = subStepSeconds / innerSteps;
    dtms = (settings.stepMinutes * 60000.0 / settings.subSteps) / innerSteps;
    setup.dt = dt;
    work.lastStepMs = dtms;
    // The tracers' columns.
    if (grids.tracers.size() > 1) {
        work.tracers.prepare(layerCount, static_cast<int>(grids.tracers.size()) - 1);
        loadTracerColumns(grids.tracers, work.tracers, row, col, layerCount, innerSteps);
    }
    // Baseflow: from the groundwater model as a rate, else from the distance
    // to the groundwater at the start of the sub-step.
    if (settings.groundwaterModel) {
        baseflowRate = grids.baseflowRate ? grids.baseflowRate[row][col] : 0.0;
    } else if (subbasin > 0) {
        const auto j = static_cast<std::size_t>(subbasin);
        const double exponent =
            distanceTimesInverseRecession(grids.groundwaterDistance[row][col], (*settings.kelsqlatInverse)[j]);
        baseflowRate = (*settings.Q0)[j] * std::exp(exponent) / (settings.subSteps * dtms * innerSteps);
        grids.baseflow[row][col] = 0.0;
    }
    baseflowTaken = 0.0;
    irrigationRate = grids.groundwaterIrrigation && grids.groundwaterIrrigation[row][col] > 0.0
                         ? grids.groundwaterIrrigation[row][col] / settings.subSteps / (dtms * innerSteps)
                         : 0.0;
}

// One inner step: its inputs, the surface water before the infiltration,
// the withdrawals, the iteration of the water movement, the water table and
// runoff after it, and its sums into the cell's grids.
bool CellStep::innerStep(const ColumnStepDate& date, ColumnStepReport& report, ColumnStepFailure& failure) {
    takeInputs(date);
    takeSurfaceWater();
    takeWithdrawals();
    if (!iterateWaterMovement(date, report, failure)) return false;
    afterIteration();
    addToCellGrids();
    return true;
}

// Stage 1, the inputs of the inner step: the dump record of its start,
// the potential transpiration, water input, potential evaporation and
// silting-up water of the inner step (mm), the fluxes and withdrawals at 0,
// and the clay layer.
void CellStep::takeInputs(const ColumnStepDate& date) {
    const int V = settings.vegetationLayers;
    const double subSteps = settings.subSteps;
    ++innerStepNumber;
    if (settings.dump.on) keepDumpRecord(date);
    for (int v = 0; v <= V; ++v) {
        work.potential[v] =
            grids.potentialTranspiration[static_cast<std::size_t>(v)][row][col] / subSteps / innerSteps;
        work.real[v] = 0.0;
    }
    inner.input = at(grids.waterInput, row, col, 0.0) / subSteps / innerSteps;
    inner.potentialEvaporation = at(grids.potentialEvaporation, row, col, 0.0) / subSteps / innerSteps;
    // Silting-up direct runoff is an amount per time step, shared out over
    // all inner steps of all sub-steps like the water input; a surface
    // storage is the water standing now, taken per inner step.
    inner.siltingUp = !grids.siltingUp             ? 0.0
                      : grids.siltingUpIsStorage ? grids.siltingUp[row][col] / innerSteps
                                                 : grids.siltingUp[row][col] / subSteps / innerSteps;
    // Fluxes and withdrawals start at 0, the iterates at the water contents.
    const int first = std::min(setup.top, 0);
    for (int k = first; k <= layerCount; ++k) {
        column.lat[k] = work.Ev[k] = work.Tr[k] = work.E[k] = work.B[k] = work.U[k] = column.K[k] = column.rex[k] =
            column.rin[k] = 0.0;
        column.thetaOld[k] = column.thetaIt[k] = column.thetaWork[k] = column.theta[k];
    }
    if (settings.groundwaterModel && grids.tracers.size() > 1)
        takeGroundwaterTracers(grids.tracers, work.tracers, row, col, layerCount,
                               static_cast<int>(grids.groundwaterLevel[row][col]), column.theta, column.d);
    // The clay layer: the first whose bottom reaches the clay depth.
    setup.clayLayer = -9999;
    if (grids.clayDepth && grids.clayDepth[row][col] > 0.0) {
        double depth = 0.0;
        int layer = layerCount;
        for (int k = 1; k <= layerCount; ++k) {
            depth += column.d[k];
            if (depth >= grids.clayDepth[row][col]) {
                layer = k;
                break;
            }
        }
        setup.clayLayer = layer;
    }
}

// Stage 2, the surface water before the infiltration: melt water of a snow
// cover partly runs off, the tracers come in with the surface water, the
// surface water serves the vegetation or stands in the pond, and the
// macropores take their share of the input rate.
void CellStep::takeSurfaceWater() {
    const int V = settings.vegetationLayers;
    // Melt water of a snow cover partly runs off at the surface.
    inner.meltRunoff = 0.0;
    if (grids.snowSolid && !settings.snow.on && grids.snowSolid[row][col] > snowRunoffThreshold &&
        inner.input > 0.0 && subbasin > 0) {
        inner.meltRunoff = inner.input * (*settings.snowRunoffFraction)[static_cast<std::size_t>(subbasin)];
        inner.input -= inner.meltRunoff;
    }
    const bool pond = grids.ponding && grids.maxPonding && grids.maxPonding[row][col] > 0.0;
    inner.pond = pond;
    if (grids.tracers.size() > 1)
        addSurfaceTracers(grids.tracers, work.tracers, row, col,
                          inner.meltRunoff + inner.input + (pond && !grids.siltingUpIsStorage ? inner.siltingUp : 0.0),
                          pond, pond ? grids.ponding[row][col] : 0.0,
                          grids.siltingUpIsStorage ? inner.siltingUp : 0.0);
    const auto serveVegetation = [&](double& store) {
        for (int v = 1; v <= V; ++v) {
            if (!(work.landUse[v] > settings.nodata)) continue;
            const double served = std::min(work.potential[v], store);
            work.real[v] += served;
            work.potential[v] -= served;
            store -= served;
        }
    };
    if (!pond) {
        // Silting-up water standing on the surface serves the vegetation first.
        if (grids.siltingUpIsStorage) {
            serveVegetation(inner.siltingUp);
            inner.input += inner.siltingUp;
            inner.siltingUp = 0.0;
        }
    } else {
        // All surface water of the inner step stands in the pond.
        double& ponding = grids.ponding[row][col];
        ponding += inner.meltRunoff + inner.siltingUp;
        inner.siltingUp = 0.0;
        serveVegetation(ponding);
        inner.input += ponding;
        ponding = inner.input;
        inner.meltRunoff = 0.0;
    }
    // Rates (m/s).
    inner.meltRunoffRate = inner.meltRunoff / dtms;
    inner.inputRate = inner.input / dtms;
    // Macropores, unless a lake or a snow cover stands on the cell (the
    // heat steps carry the heat of the macropore water of this inner step,
    // the tracers go with it).
    std::fill(work.macroRate, work.macroRate + layerCount + 1, 0.0);
    inner.macropores = 0.0;
    const bool lakeBlocks =
        settings.lakeSwitch != 0 &&
        (settings.lakeSwitch != 1 || (grids.lakeCodes && grids.lakeCodes[row][col] != settings.nodata &&
                                      grids.ponding && grids.ponding[row][col] >= 1.0));
    // Snow lying on the cell closes the macropores as well.
    const bool snowBlocks = settings.snow.on && grids.snow.upperIndex[row][col] <= settings.snow.layerCount;
    if (!lakeBlocks && !snowBlocks)
        inner.macropores = computeMacroporeInfiltration(setup, column, inner.inputRate, dtms, work.macroCapacity,
                                                        work.macroRate);
    if (inner.macropores > 0.0 && grids.tracers.size() > 1)
        macroporeTracers(work.tracers, inner.input + inner.meltRunoff, work.macroRate, dtms, column.theta, column.d,
                         layerCount);
}

// Stage 3, the withdrawals: transpiration of every vegetation layer and the
// soil evaporation, then the exchange with the saturated zone (capillary
// supply from below or baseflow out of it, the groundwater irrigation) and
// the groundwater level it leaves.
void CellStep::takeWithdrawals() {
    setup.gwl = std::max(1, static_cast<int>(grids.groundwaterLevel[row][col]));
    evapotranspire();
    // Exchange with the saturated zone at the rate asked of it.
    const double asked = baseflowRate;
    if (asked < 0.0) supplyFromBelow(-asked);
    // The groundwater level.
    int level = static_cast<int>(grids.groundwaterLevel[row][col]);
    if (settings.groundwaterModel) level = lowestUnsaturatedLayer(column.theta, column.thetaSat, layerCount);
    if (level <= 0) level = 1;
    level = std::min(level, layerCount);
    grids.thetaInGroundwater[row][col] = column.theta[level];
    if (asked > 0.0) takeBaseflow(asked, level);
    if (irrigationRate > 0.0) takeGroundwaterIrrigation(level);
    grids.groundwaterLevel[row][col] = level;
    inner.groundwaterLevel = level;
}

// Transpiration of every vegetation layer and the soil evaporation (with
// the lowest vegetation layer) out of the column; their amounts (mm) go to
// the real transpiration of the layers and the soil evaporation.
void CellStep::evapotranspire() {
    const int V = settings.vegetationLayers;
    inner.soilEvaporation = 0.0;
    double vegetationSum = 0.0;
    int lowestVegetation = 0;
    for (int v = 1; v <= V; ++v) {
        if (!(work.landUse[v] > settings.nodata)) continue;
        lowestVegetation = v;
        if (v == V || !(work.landUse[v + 1] > settings.nodata)) break;
    }
    for (int v = 1; v <= V; ++v) {
        if (!(work.landUse[v] > settings.nodata)) continue;
        const auto u = static_cast<std::size_t>(v);
        const LandUseEntry& use = settings.landUseTable[static_cast<int>(work.landUse[v])];
        RootWaterUptake uptake;
        uptake.rootDist = use.getRootDist();
        uptake.hReduDry = use.getHReduDry();
        uptake.tReduWet = use.getTReduWet();
        uptake.limitReduWet = use.getLimitReduWet();
        uptake.rootDepth = grids.rootDepth[u][row][col];
        uptake.cover = grids.vegetationCover[u][row][col];
        uptake.potentialTranspiration = work.potential[v] / dtms;
        uptake.potentialEvaporation = v == lowestVegetation ? inner.potentialEvaporation / dtms : 0.0;
        uptake.evapMaxDepth = soil->getEvapMaxDepth();
        largestRootDepth = std::max(largestRootDepth, uptake.rootDepth);
        for (int k = 0; k <= layerCount; ++k) work.Tr[k] = work.Ev[k] = 0.0;
        RootWaterUptakeArrays out{work.rootFraction, work.rootWeight, work.Tr, work.Ev, work.E};
        const int rootLayers = extractEvapotranspiration(setup, column, uptake, out);
        lastRootLayers = rootLayers;
        const double taken = transpire(rootLayers);
        double evaporated = 0.0;
        for (int j = 1; j <= layerCount && work.Ev[j] > 0.0; ++j) {
            column.theta[j] -= dt * work.Ev[j] / column.d[j];
            evaporated += work.Ev[j];
            inputLayer = std::max(inputLayer, j);
        }
        work.real[v] += dtms * taken;
        inner.soilEvaporation += dtms * evaporated;
        vegetationSum += work.real[v];
    }
    work.real[0] = vegetationSum + inner.soilEvaporation;
}

// Transpiration of the root layers 1..rootLayers out of the column; the
// withdrawal of a layer below the water table comes from the saturated zone.
// Returns the transpiration rate taken (m/s); an unmet rest stays in Tr.
double CellStep::transpire(int rootLayers) {
    int L = std::max(1, static_cast<int>(grids.groundwaterLevel[row][col]));
    const int gwl = L;
    double taken = 0.0;
    for (int j = 1; j <= rootLayers; ++j) {
        if (j <= gwl) {
            const double before = column.theta[j];
            column.theta[j] -= dt * work.Tr[j] / column.d[j];
            // Layer 1 dries out to 0, a deeper layer to its residual water.
            const double floor = j == 1 ? 0.0 : std::min(column.thetaRes[j], before);
            if (column.theta[j] < floor) {
                work.Tr[j] -= (floor - column.theta[j]) * column.d[j] / dt;
                column.theta[j] = floor;
            }
            taken += work.Tr[j];
            continue;
        }
        // Below the water table: the walk through the saturated zone.
        const double fc = fieldCapacity(L);
        double demand = dt * work.Tr[j] / column.d[L];
        while (demand > 0.0) {
            if (column.theta[L] - demand >= fc) {
                column.theta[L] -= demand;
                const double moved = demand * column.d[L] / dt;
                work.Tr[j] -= moved;
                work.Tr[L] += moved;
                taken += moved;
                break;
            }
            const int left = L;
            if (!(column.theta[left] > fc)) break;
            const double given = column.theta[left] - fc;
            column.theta[left] = fc;
            const double moved = given * column.d[left] / dt;
            work.Tr[j] -= moved;
            work.Tr[left] += moved;
            taken += moved;
            ++L;
            if (L > rootLayers) {
                L = rootLayers;
                break;
            }
            demand = (demand - given) * column.d[left] / column.d[L];
        }
    }
    return taken;
}

// Capillary supply from below at the rate (m/s) fills the column from its
// lowest unsaturated layer up; what finds no room reaches the surface (U[0]).
void CellStep::supplyFromBelow(double rate) {
    int L0 = 0;
    for (int k = layerCount; k >= 1; --k)
        if (column.theta[k] <= saturatedShare * column.thetaSat[k]) {
            L0 = k;
            break;
        }
    grids.thetaInGroundwater[row][col] = column.theta[L0];
    double rest = rate;
    for (int L = L0; L >= 1 && rest > 0.0; --L) {
        const double space = (column.thetaSat[L] - column.theta[L]) * column.d[L] / dt;
        const double taken = std::min(space, rest);
        if (!(taken > 0.0)) continue;
        work.U[L] = taken;
        column.theta[L] = taken >= space ? column.thetaSat[L] : column.theta[L] + dt * taken / column.d[L];
        rest -= taken;
    }
    if (rest > 0.0) work.U[0] = rest;
}

// Baseflow at the rate (m/s) out of the saturated zone from the groundwater
// level down, down to field capacity; the level follows the layers emptied.
void CellStep::takeBaseflow(double rate, int& level) {
    double rest = rate;
    int L = level;
    while (rest > 0.0 && L <= layerCount) {
        work.thetaFc[L] = fieldCapacity(L);
        if (column.theta[L] <= work.thetaFc[L]) {
            ++L;
            level = std::min(L, layerCount);
            continue;
        }
        const double drop = dt * rest / column.d[L];
        if (column.theta[L] - drop >= work.thetaFc[L]) {
            column.theta[L] -= drop;
            work.B[L] += rest;
            rest = 0.0;
            grids.thetaInGroundwater[row][col] = column.theta[L];
            break;
        }
        const double given = (column.theta[L] - work.thetaFc[L]) * column.d[L] / dt;
        column.theta[L] = work.thetaFc[L];
        work.B[L] += given;
        rest -= given;
        ++L;
        level = std::min(L, layerCount);
        grids.thetaInGroundwater[row][col] = column.theta[level];
    }
    if (settings.groundwaterModel) baseflowRate -= rest;
    baseflowTaken += dtms * (rate - rest);
}

// The groundwater irrigation of the inner step out of the saturated zone,
// down to field capacity like the baseflow; what it cannot give is counted.
void CellStep::takeGroundwaterIrrigation(int& level) {
    double rest = irrigationRate;
    int L = level;
    while (rest > 0.0 && L <= layerCount) {
        work.thetaFc[L] = fieldCapacity(L);
        if (column.theta[L] > work.thetaFc[L]) {
            const double drop = dt * rest / column.d[L];
            if (column.theta[L] - drop >= work.thetaFc[L]) {
                column.theta[L] -= drop;
                rest = 0.0;
                grids.thetaInGroundwater[row][col] = column.theta[L];
                break;
            }
            rest -= (column.theta[L] - work.thetaFc[L]) * column.d[L] / dt;
            column.theta[L] = work.thetaFc[L];
        }
        ++L;
        level = std::min(L, layerCount);
        grids.thetaInGroundwater[row][col] = column.theta[level];
    }
    if (rest > 0.0 && grids.groundwaterIrrigationMissing) grids.groundwaterIrrigationMissing[row][col] += dtms * rest;
}

// Stage 4, the iteration of the water movement: the heat steps and the
// snow layers before it, the inner iteration of the layer water contents
// from the contents after the withdrawals, the snow layers after it, and
// the checks of its result.  False with failure filled when the cell cannot
// go on.
bool CellStep::iterateWaterMovement(const ColumnStepDate& date, ColumnStepReport& report,
                                    ColumnStepFailure& failure) {
    // The heat steps of the inner step.
    if (settings.heat.on)
        runColumnHeatSteps(settings.heat, *soil, layerCount, column.theta, column.thetaSat, column.thetaRes, column.d,
                           column.K, work.macroRate, work.heat, snowLayers(), snowSurface());
    // The snow layers before the iteration: restructured, their released
    // water into the top soil layers, the rest R kept for the runoff.
    snowRest = 0.0;
    if (settings.snow.on) updateSnow(true);
    // The iteration starts from the water contents after the withdrawals.
    for (int k = std::min(setup.top, 0); k <= layerCount; ++k)
        column.thetaOld[k] = column.thetaIt[k] = column.thetaWork[k] = column.theta[k];
    setup.gwl = inner.groundwaterLevel;
    setup.groundwaterDistance = grids.groundwaterDistance[row][col];
    // The conductivities and field capacities of the layers, once per
    // sub-step (per inner step with snow layers, whose column changes).
    if (settings.snow.on || !setup.layerConstantsReady) {
        setup.layerConstantsReady = false;
        prepareLayerConstants(setup, column);
        setup.layerConstantsReady = true;
    }
    // The ice factors stand still over the iterations.
    prepareIceFactors(setup, column, work.iceFactors);
    column.iceFactors = work.iceFactors;
    // The inner iteration, with a looser tolerance from the 21st iteration on.
    int i = 0;
    double epsilon = settings.maxError;
    double change = 0.0;
    inner.drainageRate = 0.0;
    rinTotal = rexTotal = 0.0;
    double scratch = 0.0;
    do {
        computeHydraulicHeads(setup, column, i, inputLayer, scratch);
        double surfaceRate = inner.inputRate;
        computeLayerFluxes(setup, column, inputLayer, surfaceRate, inner.drainageRate);
        const bool balanced = layerCount < localBalanceLayers && !settings.snow.on
                                  ? balanceLayersLocal(setup, column, balanceSweeps, inputLayer, rinTotal, rexTotal)
                                  : balanceLayers(setup, column, balanceSweeps, inputLayer, rinTotal, rexTotal);
        ++i;
        if (i == 21) epsilon = 5.0 * settings.maxError;
        change = updateWaterContents(setup, column, i, inputLayer, balanced);
    } while (change > epsilon && static_cast<double>(i) < settings.maxIterations);
    column.iceFactors = nullptr;
    report.largestIteration = std::max(report.largestIteration, i);
    // The snow layers after the iteration; their lateral outflow is
    // snowmelt runoff, or stands in the pond.
    double snowLateral = 0.0;
    if (settings.snow.on) {
        for (int k = setup.top + 1; k <= 0; ++k) snowLateral += column.lat[k];
        updateSnow(false);
        if (snowRest > 0.0) snowRunoff += snowRest;
        if (!inner.pond)
            inner.meltRunoffRate += snowLateral;
        else
            grids.ponding[row][col] += dtms * snowLateral;
    }
    lastScratch = scratch;
    lastInputRate = inner.inputRate;
    return checkIteration(i, change, date, report, failure);
}

// The checks after the iteration of the given count and last change: the
// cell dump's checks, clipped water contents, the cell's share of the
// river's exchange, and the model log's line of a slow cell.
bool CellStep::checkIteration(int iterations, double change, const ColumnStepDate& date, ColumnStepReport& report,
                              ColumnStepFailure& failure) {
    if (settings.dump.on && !checkAfterIteration(failure)) return false;
    for (int k = 1; k <= layerCount; ++k)
        if (column.theta[k] == 0.0 || column.theta[k] == 1.0) report.clipped = true;
    // The cell's share of the river's exchange.
    if (!addRiverExchange(settings, river.link, rinTotal, innerSteps, failure)) return false;
    // A slow cell leaves a line in the model log.
    if (iterations > 100 && settings.processRank == 0) {
        int openError = 0;
        FileHandle log = openFileHandle(settings.logFileName, "a", openError);
        if (!log) {
            failure.code = 5;
            failure.message = "FATAL: error opening log-file " + settings.logFileName;
            return false;
        }
        std::fprintf(log.get(), "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", date.day, date.month,
                     date.hour, row, col, iterations, change);
    }
    return true;
}

// Stage 5, after the iteration: the water content of the groundwater-level
// layer and the new water table, the recharge, the surface runoff with its
// tracers and silting-up water, and the pond's overflow.
void CellStep::afterIteration() {
    const int level = inner.groundwaterLevel;
    const bool pond = inner.pond;
    // The water content of the groundwater-level layer.
    const int oldLevel = static_cast<int>(grids.groundwaterLevel[row][col]);
    const double oldTable = grids.groundwaterDistance[row][col] + column.z[0];
    double interflowRate = 0.0;
    for (int k = 1; k <= oldLevel - 1; ++k) interflowRate += column.lat[k];
    inner.interflowRate = interflowRate;
    const int L = level;
    double& thetaGW = grids.thetaInGroundwater[row][col];
    const double fcL = fieldCapacity(L);
    if (grids.groundwaterLevel[row][col] == oldLevel) {
        const double q = column.K[L - 1] + work.Tr[L] + work.Ev[L] + column.lat[L] + column.rex[L] - column.rin[L];
        if (q > 0.0) thetaGW = std::max(thetaGW - dt * q / column.d[L], fcL);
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
    const double bottomL = settings.groundwaterModel ? std::max(fcL, layerOverTable(L)) : fcL;
    double table;
    if (L == 1 && column.theta[1] > saturatedShare * column.thetaSat[1]) {
        table = column.z[0];
    } else if (column.thetaSat[L] - thetaGW <= 0.0001) {
        table = column.z[L - 1];
    } else if (thetaGW <= bottomL) {
        table = column.z[L];
    } else {
        table = column.z[L] + (thetaGW - bottomL) * column.d[L] / (column.thetaSat[L] - bottomL);
    }
    table = std::max(table, column.z[L]);
    if (L > 1) table = std::min(table, column.z[L - 1]);
    grids.groundwaterDistance[row][col] = table - column.z[0];
    // Recharge.
    GroundwaterRechargeInput rechargeInput;
    rechargeInput.newTable = table;
    rechargeInput.oldTable = oldTable;
    rechargeInput.oldLevel = oldLevel;
    rechargeInput.newLevel = level;
    rechargeInput.U = work.U;
    double baseflowOut = 0.0;
    for (int k = 1; k <= layerCount; ++k) baseflowOut += work.B[k];
    rechargeInput.baseflow = baseflowOut;
    rechargeInput.riverInfiltrationTotal = rinTotal;
    rechargeInput.riverExfiltrationTotal = rexTotal;
    rechargeInput.dtms = dtms;
    rechargeInput.externalTableApplied = settings.externalTableApplied;
    inner.recharge = computeGroundwaterRecharge(setup, column, rechargeInput);
    // Surface runoff: what neither infiltrated nor entered the
    // macropores, with the water the soil surface gave back.
    // With snow on the cell the water reaching the soil surface is what
    // leaves the lowest snow layer.
    const double rF = inner.meltRunoffRate;
    double surfaceWater = (rF + inner.inputRate + column.K[0]) * dtms;
    if (settings.snow.on && setup.top < 0) {
        const double reaching = -column.K[0];
        surfaceWater = (column.K[0] < 0.0 ? rF + reaching + column.K[0] : rF + reaching) * dtms;
    }
    inner.infiltration = column.K[0] < 0.0 ? -dtms * column.K[0] : 0.0;
    inner.infiltrationExcess = pond ? 0.0 : std::max(surfaceWater, 0.0);
    double directRate = inner.infiltrationExcess / dtms + work.U[0];
    // The surface tracer is shared between the water that infiltrates and
    // the water left on the surface: the direct runoff, or all the water a
    // pond holds (its overflow leaves with its share below), so a pond keeps
    // the tracer of its water.
    if (grids.tracers.size() > 1)
        moveCellTracers(std::max(surfaceWater, 0.0) / dtms + work.U[0], level, interflowRate, pond);
    // Silting-up water that arrives as direct runoff.
    if (grids.siltingUp && !grids.siltingUpIsStorage && !pond) directRate += inner.siltingUp / dtms;
    // The pond keeps what the soil did not take, up to its capacity.
    if (pond) {
        double& ponding = grids.ponding[row][col];
        const double P = std::max(surfaceWater, 0.0) + work.U[0] * dtms;
        const double Pmax = grids.maxPonding[row][col];
        if (P > Pmax) {
            directRate = P / dtms - Pmax / dtms;
            ponding = Pmax;
            if (grids.tracers.size() > 1)
                pondOverflowTracers(grids.tracers, work.tracers, row, col, directRate, dtms, P, Pmax);
        } else {
            ponding = P;
            directRate = 0.0;
        }
        inner.infiltrationExcess = 0.0;
    }
    inner.directRunoffRate = directRate;
    // The table has fallen in this inner step: the storage coefficient
    // below takes the drainable pore space of the layer.
    tableFell = oldTable > table;
}

// Stage 6, the inner step's values and sums into the cell's grids: the
// root zone values, and the amounts of the inner step added up over the
// sub-step.
void CellStep::addToCellGrids() {
    const int V = settings.vegetationLayers;
    // Root zone values.
    const double rootDepth = largestRootDepth;
    double rootZone = column.theta[1];
    if (rootDepth > 0.0) rootZone = integrateSoilMoisture(setup, column, column.theta, 0.0, rootDepth, 1) / rootDepth;
    if (grids.rootZoneMoisture) grids.rootZoneMoisture[row][col] = rootZone;
    if (grids.meanRootZoneSuction) grids.meanRootZoneSuction[row][col] = soil->getSuctionForTheta(1, rootZone);
    if (grids.profileMoisture || settings.reportProfileMoisture) {
        work.profileMoisture = 1000.0 * integrateSoilMoisture(setup, column, column.theta, 0.0, 9999.0, 1);
        if (grids.profileMoisture) grids.profileMoisture[row][col] = work.profileMoisture;
    }
    work.rootDepth = 1000.0 * rootDepth;
    if (grids.rootDepthOutput) grids.rootDepthOutput[row][col] = work.rootDepth;
    // The amounts of the inner step.
    if (grids.drainageFlow) grids.drainageFlow[row][col] += dtms * inner.drainageRate;
    if (settings.groundwaterModel) {
        if (grids.riverExfiltration) grids.riverExfiltration[row][col] += dtms * rexTotal;
        if (grids.riverInfiltration) grids.riverInfiltration[row][col] += dtms * rinTotal;
    }
    grids.directflow[row][col] += dtms * inner.directRunoffRate;
    grids.interflow[row][col] += dtms * inner.interflowRate;
    if (grids.macropores) grids.macropores[row][col] += inner.macropores;
    if (grids.subStepCount) grids.subStepCount[row][col] = innerSteps;
    for (int v = 0; v <= V; ++v) grids.realTranspiration[static_cast<std::size_t>(v)][row][col] += work.real[v];
    const double recharge = inner.recharge;
    grids.recharge[row][col] += recharge;
    if (recharge >= 0.0) {
        if (grids.percolation) grids.percolation[row][col] += recharge;
        work.percolation += recharge;
    } else {
        if (grids.capillaryUprise) grids.capillaryUprise[row][col] += recharge;
        work.capillaryUprise += recharge;
    }
    if (grids.realEvaporation) grids.realEvaporation[row][col] += inner.soilEvaporation;
    if (grids.infiltrationExcess) grids.infiltrationExcess[row][col] += inner.infiltrationExcess;
    if (grids.totalInfiltration) grids.totalInfiltration[row][col] += inner.infiltration;
    if (settings.snow.on) {
        snowOutflow += dtms * inner.meltRunoffRate;
        if (column.K[0] <= 0.0) rainOutflow += snowRest;
    }
}

void CellStep::keepDumpRecord(const ColumnStepDate& date) {
    CellDumpRecord& record = work.dump;
    const int V = settings.vegetationLayers;
    record.rootLayers = lastRootLayers;
    record.scratch = lastScratch;
    record.inputRate = lastInputRate;
    record.baseflow = grids.baseflow[row][col];
    record.realTranspiration.assign(static_cast<std::size_t>(V) + 1, 0.0);
    for (int v = 0; v <= V; ++v)
        record.realTranspiration[static_cast<std::size_t>(v)] =
            grids.realTranspiration[static_cast<std::size_t>(v)][row][col];
    const int m = settings.snow.on ? settings.snow.layerCount : 0;
    keepColumnState(record, column, settings.heat.on ? &work.heat.heat : nullptr, layerCount, m);
    record.heatStepLength = work.heat.stepSeconds;
    if (settings.snow.on) keepSnowState(record, snowOfCell(), m);
    record.soilIndex = soilIndex;
    record.landUse.assign(static_cast<std::size_t>(V), 0.0);
    for (int v = 1; v <= V; ++v) record.landUse[static_cast<std::size_t>(v) - 1] = work.landUse[v];
    record.hour = date.hour;
    record.day = date.day;
    record.month = date.month;
    record.year = date.year;
    record.innerSteps = innerSteps;
    record.innerStepLength = dt;
    record.top = setup.top;
    record.heatSteps = work.heat.count;
    record.heatRatio = work.heat.ratio;
    record.airTemperature = work.heat.boundary.airTemperature;
    record.surfaceTemperature = work.heat.boundary.surfaceTemperature;
    record.keptSurfaceTemperature = work.heat.boundary.surfaceTemperature;
}

bool CellStep::checkAfterIteration(ColumnStepFailure& failure) {
    const bool heat = settings.heat.on;
    const ColumnHeatBoundary& b = work.heat.boundary;
    const double surfaceNeighbour = b.nFactor * b.surfaceTemperature;
    const int m = settings.snow.on ? settings.snow.layerCount : 0;
    double* T = heat ? work.heat.heat.T : nullptr;
    // The kept temperatures start at index -m.
    const double* Tstart = heat ? work.dump.heat[1].data() + m : nullptr;
    const CellDumpChecks checks = checkCellState(column, layerCount, setup.top, grids.baseflow[row][col], T, Tstart,
                                                 surfaceNeighbour, b.lowerBoundary, m);
    if (!checks.failed()) return true;
    const std::string name = cellDumpName(settings.dump.processRank, checks, row, col, innerStepNumber, work.dump);
    std::string message;
    const CellDumpSnow snow = settings.snow.on ? snowOfCell() : CellDumpSnow{};
    const int code = handleFailedChecks(settings.dump, checks, name, work.dump, heat, layerCount, column,
                                        heat ? &work.heat.heat : nullptr, grids.baseflow[row][col], surfaceNeighbour,
                                        b.lowerBoundary, message, settings.snow.on ? &snow : nullptr);
    if (code == 0) return true;
    failure.code = code;
    failure.message = message;
    return false;
}

// The tracers move with the water of the inner step; direct runoff takes
// its share of the surface water (a pond lets only its overflow go).
void CellStep::moveCellTracers(double directRunoffRate, int level, double interflowRate, bool pond) {
    TracerWater water;
    water.n = layerCount;
    water.g = level;
    water.K = column.K;
    water.theta = column.theta;
    water.thetaOld = column.thetaOld;
    water.thetaSat = column.thetaSat;
    water.d = column.d;
    water.z = column.z;
    water.U = work.U;
    water.rin = column.rin;
    water.rex = column.rex;
    water.lat = column.lat;
    water.B = work.B;
    water.directRunoff = directRunoffRate;
    water.interflow = interflowRate;
    water.dt = dt;
    water.dtms = dtms;
    water.groundwaterCoupling = settings.groundwaterModel;
    water.aquiferThickness = aquiferThickness;
    moveTracers(grids.tracers, work.tracers, row, col, water);
    if (!pond)
        runoffTracers(grids.tracers, work.tracers, row, col, directRunoffRate, dtms,
                      grids.siltingUp && !grids.siltingUpIsStorage
                          ? grids.siltingUp[row][col] / settings.subSteps / innerSteps
                          : 0.0);
}

void CellStep::finish() {
    // The storage coefficient of the groundwater-level layer.
    if (grids.storageCoefficient) {
        const int level = std::clamp(static_cast<int>(grids.groundwaterLevel[row][col]), 1, layerCount);
        const double drainable = tableFell ? column.thetaSat[level] - fieldCapacity(level)
                                           : column.thetaSat[level] - column.theta[level];
        grids.storageCoefficient[row][col] = std::max(drainable, 0.01);
    }
    // The frozen ground of the column.
    if (settings.heat.on)
        finishColumnHeat(settings.heat, grids.heat, *soil, layerCount, column.z,
                         grids.groundwaterDistance[row][col] + column.z[0], work.heat, row, col);
    // Baseflow in mm per sub-step: with the groundwater model the water the
    // aquifer gives to the rivers (the exfiltration), else what the saturated
    // zone gave.  The storage release exchanged with the aquifer is a rate of
    // its own grid and no baseflow.
    if (settings.groundwaterModel)
        grids.baseflow[row][col] = grids.riverExfiltration ? grids.riverExfiltration[row][col] : 0.0;
    else
        grids.baseflow[row][col] = baseflowTaken;
    // The ratio of real to potential transpiration for the irrigation.
    if (settings.irrigation && grids.etr2etp) {
        double real = 0.0;
        double potential = 0.0;
        for (int v = 1; v <= settings.vegetationLayers; ++v) {
            real += grids.realTranspiration[static_cast<std::size_t>(v)][row][col];
            potential += grids.potentialTranspiration[static_cast<std::size_t>(v)][row][col];
        }
        const bool dry =
            grids.sbHigh && grids.rootZoneMoisture && grids.sbHigh[row][col] > grids.rootZoneMoisture[row][col];
        grids.etr2etp[row][col] = dry && potential > 0.0 ? real / potential : 1.0;
    }
    if (grids.tracers.size() > 1) storeTracerColumns(grids.tracers, work.tracers, row, col, layerCount);
    // Write back levels 1..n; level 0 of the stacks stays.
    for (int k = 1; k <= layerCount; ++k) {
        grids.theta[row][col][k] = column.theta[k];
        grids.hydraulicHeads[row][col][k] = column.H[k];
        grids.geodeticHeads[row][col][k] = column.z[k];
        if (grids.qDown) grids.qDown[row][col][k] = column.K[k];
    }
    // The snow layers written back and collapsed for the snow model; their
    // runoff leaves as direct runoff.
    if (settings.snow.on) {
        finishColumnSnow(settings.snow, grids.snow, snowArrays(), rainOutflow, snowOutflow, row, col);
        grids.directflow[row][col] += snowRunoff;
        if (grids.infiltrationExcess) grids.infiltrationExcess[row][col] += snowRunoff;
    }
}

}  // namespace

bool stepColumn(const ColumnStepSettings& settings, const ColumnStepGrids& grids, ColumnWork& work, int row, int col,
                const ColumnStepDate& date, ColumnStepReport& report, ColumnStepFailure& failure) {
    CellStep cell(settings, grids, work, row, col);
    cell.start();
    report.innerSteps = cell.innerSteps;
    for (int k = 1; k <= cell.innerSteps; ++k)
        if (!cell.innerStep(date, report, failure)) return false;
    cell.finish();
    return true;
}
