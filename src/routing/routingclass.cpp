// A routing description: its construction, channels and their tables, the
// area shares, the unit conversions and teardown.

#include "routing/routingclass.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>

#include "framework/file_errors.h"
#include "framework/tracer_storage.h"
#include "shell/log/logger.h"

// Sets up and serves one subbasin's flow routing: channels with their water level and discharge
// tables, area shares, inflows, abstractions and reservoirs. The constructor sizes the arrays from
// the element counts, and setChannel, SetAblaufModus and SetSpeicherParams then fill the slots.
// The element vectors count from 1; slot 0 of the channels and area shares stands for the subbasin
// itself. Elements are numbered in one sequence: single channels, summed channels, inflows,
// abstractions, reservoirs. checkBasinArea needs the channel codes, so it follows setChannel, and
// releaseModule ends the object's use by emptying these arrays.
routingclass::routingclass(const RoutingDescriptionSettings& s)
    : modelobject(s.logger, s.controlFileName, false, false, false, s.inputDirectory, std::string()),
      tg(s.tg),
      tgArea(s.tgArea),
      factor(s.factor),
      n(s.subbasinCount),
      tracers(s.tracerCount),
      tracerTable(s.tracers),
      counts(s.counts),
      lakeSwitch(s.lakeSwitch),
      readGrids(s.readGrids),
      abfrel(s.abfrel),
      codeToPosition(s.codeToPosition) {
    name = "routingmodel";
    range = s.range;
    gridRegistry = s.registry;
    rowColumnRange = s.rowColumnRange;
    ncols = s.ncols;
    nrows = s.nrows;
    cellsize = s.cellsize;
    nodata_value = s.nodata;
    outputDirectory = s.outputDirectory;
    dataTimeShiftHours = s.dataTimeShift;
    startMinute = s.startMinute;
    startHour = s.startHour;
    startDay = s.startDay;
    startMonth = s.startMonth;
    startYear = s.startYear;
    // Counts the finished allocation groups, so the message in the handler tells which group ran
    // out of memory: 0 means the channels, 1 the area shares, 2 the inflows, 3 the abstractions
    // and reservoirs, 4 the flow sums.
    int allocation = 0;
    try {
        const auto channelCount = static_cast<std::size_t>(counts.ol + counts.sumtrib + counts.zl);
        channels.resize(channelCount + 1);
        channels[0].code = tg;
        ++allocation;
        areaShare.assign(static_cast<std::size_t>(counts.ol + counts.sumtrib + counts.ampersand + counts.zl) + 1, 0.0);
        // A first value, taken before any channel is known; checkBasinArea reads the same entry
        // again and turns it into a normalised share.
        if (abfrel && !abfrel->empty()) areaShare[0] = (*abfrel)[0][static_cast<std::size_t>(subbasinPosition(tg))];
        ++allocation;
        inflows.resize(static_cast<std::size_t>(counts.zl) + 1);
        // Indexed by tracer first and inflow second, both with an extra slot at 0.
        initialInflow.assign(static_cast<std::size_t>(tracers) + 1,
                             std::vector<double>(static_cast<std::size_t>(counts.zl) + 1, 0.0));
        ++allocation;
        abstractionCodes.assign(static_cast<std::size_t>(counts.al) + 1, 0);
        abstractions.resize(static_cast<std::size_t>(counts.al) + 1);
        reservoirCodes.assign(static_cast<std::size_t>(counts.sp) + 1, 0);
        reservoirs.resize(static_cast<std::size_t>(counts.sp) + 1);
        ++allocation;
        // Every outlet sums its flows, also that of a description without channels.
        outletSum.assign(static_cast<std::size_t>(tracers) + 1,
                         std::vector<double>(static_cast<std::size_t>(range.splitting) + 1, 0.0));
        channelFlow = outletSum;
    } catch (const std::bad_alloc&) {
        if (logger) *logger << "FATAL: routing: memory allocation error " << allocation << "[end-entry]";
        throw 1;
    }
}

// Maps a subbasin code to its position in the value arrays. A missing map, a negative code or one
// beyond the end of the map gives 0, so callers get a usable index but must treat 0 as "no
// position of its own".
int routingclass::subbasinPosition(int code) const {
    if (!codeToPosition || code < 0 || static_cast<std::size_t>(code) >= codeToPosition->size()) return 0;
    return (*codeToPosition)[static_cast<std::size_t>(code)];
}

// Only the pointer is kept, as in setMaxIrrigArrays below, so the caller's data has to outlive its
// use here.
void routingclass::setSurfaceWaterDemand(std::vector<ZoneRecord>* demand) { surfaceWaterDemand = demand; }

void routingclass::setMaxIrrigArrays(RunoffArray* maxIrrigation, RunoffArray* fromReservoirs) {
    maxIrrig = maxIrrigation;
    maxIrrigFromReservoirs = fromReservoirs;
}

// The largest table buffer among the channels, but at least the start value. Feeding one
// description's result into the next as start gives the maximum over several descriptions.
int routingclass::getMaxElementCount(int start) const {
    int largest = start;
    for (std::size_t j = 1; j < channels.size(); ++j) largest = std::max(largest, channels[j].table.bufferLength);
    return largest;
}

int routingclass::getIntervalIndex(int j, double q) const {
    return wqIntervalIndex(channels[static_cast<std::size_t>(j)].table, range, q);
}

// Weights count by magnitude, so a reversed flow with a negative sign still pulls the mean towards
// its value. With a = 2, b = 4, wa = -1 and wb = 3 the result is (2 + 12) / 4 = 3.5. Two zero
// weights give 0 instead of a division by zero.
double routingclass::weightedMean(double a, double b, double wa, double wb) const {
    const double w = std::fabs(wa) + std::fabs(wb);
    return w == 0.0 ? 0.0 : (a * std::fabs(wa) + b * std::fabs(wb)) / w;
}

// The dissolved mass c * v stays while the volume shrinks by the loss: c = 10, v = 100 and loss =
// 20 give 1000 / 80 = 12.5. If the whole volume is lost, the result is 0, which avoids dividing by
// zero.
double routingclass::concentrateByLoss(double c, double v, double loss) const {
    return v == loss ? 0.0 : c * v / (v - loss);
}

// Forwards to the free function of the same name. The leading :: is essential, since without it
// the name would resolve to this member and the call would recurse without end.
int routingclass::iterateManning(double Q, double width, double& depth, double& radius, double& v, double k,
                                 double rootSlope, int maxIterations, double tolerance) {
    return ::iterateManning(Q, width, depth, radius, v, k, rootSlope, maxIterations, tolerance);
}

// Fills channel j: codes, geometry, table and storage factors. The discharge range, splitting and
// observed switch belong to the whole description, not to the channel, so each call overwrites
// them, and getIntervalIndex and writeWqTables use the latest range for all channels. An int is
// thrown on failure: 17 if the table cannot be built within its length limit, 1 if memory runs
// out.
void routingclass::setChannel(int j, int code, const std::vector<int>& tributaries, const ChannelValues& values,
                              double qmin, double qmax, double intervals, int splitting, int observed, bool tributary) {
    RoutingChannel& c = channels[static_cast<std::size_t>(j)];
    c.code = code;
    // With ol = 2 and sumtrib = 1, channel 3 is the summed one; channels 1 and 2 carry a single
    // subbasin and those from 4 on belong to inflows.
    const bool summed = j > counts.ol && j <= counts.ol + counts.sumtrib;
    c.tributaries.clear();
    if (summed) {
        // Slot 0 holds the number of further codes and the codes start at 1, so {5, 6, 7} is
        // stored as {3, 5, 6, 7}. The loops over tributaries in this class rely on that and begin
        // at 1.
        c.tributaries.push_back(static_cast<int>(tributaries.size()));
        c.tributaries.insert(c.tributaries.end(), tributaries.begin(), tributaries.end());
    }
    // Replaces zero and negative input with a small positive default, which keeps later divisions,
    // such as the one by the storage constants below, away from zero.
    const auto orDefault = [](double v, double d) { return v > 0.0 ? v : d; };
    const double storageMain = orDefault(values[0], 0.01);
    const double storageFlood = orDefault(values[1], 0.01);
    ChannelGeometry& g = c.geometry;
    g.widthMain = orDefault(values[2], 0.1);
    g.widthFlood = orDefault(values[3], 0.1);
    g.depthMain = orDefault(values[4], 0.1);
    g.manningMain = orDefault(values[5], 1.0);
    g.manningFlood = orDefault(values[6], 1.0);
    // The square root of the slope is stored, not the slope. The default is therefore already a
    // root: 0.0316 corresponds to a slope of about 0.001.
    g.rootSlope = values[7] > 0.0 ? std::sqrt(values[7]) : 0.0316;
    g.length = orDefault(values[8], 1.0);
    g.area = orDefault(values[9], 0.000001);

    range.qmin = qmin;
    range.qmax = qmax;
    range.intervals = intervals;
    range.splitting = splitting;
    observedSubstitution = observed;
    // The flow sums need splitting + 1 entries per tracer row. They are rebuilt, and thereby
    // zeroed, only if the splitting differs from the current size, so further channels with the
    // same splitting leave them untouched.
    if (static_cast<int>(outletSum.empty() ? 0 : outletSum[0].size()) != splitting + 1) {
        const RunoffArray sized(static_cast<std::size_t>(tracers) + 1,
                                std::vector<double>(static_cast<std::size_t>(splitting) + 1, 0.0));
        outletSum = sized;
        channelFlow = sized;
    }
    try {
        // The subbasin's factor enters the table of tributary channels only; an inflow channel is
        // built with 1.0.
        c.table = buildWqTable(g, range, tributary ? factor : 1.0);
    } catch (const std::length_error& e) {
        if (logger)
            *logger << "FATAL: " << controlFileName << ", [routing_model] TG " << tg << ": the channel of "
                    << (tributary ? "subbasin " : "inflow ") << code << ": " << e.what()
                    << "; check its length, slope, widths and Manning coefficients" << "[end-entry]";
        throw 17;
    } catch (const std::bad_alloc&) {
        if (logger)
            *logger << "FATAL: memory allocation error " << 1017 << " "
                    << "[end-entry]";
        throw 1;
    }
    // The routing works with the storage factors.
    c.storageFactorMain = std::exp(-1.0 / storageMain);
    c.storageFactorFlood = std::exp(-1.0 / storageFlood);
}

// Adds up the relative areas draining to this outlet, turns them into shares and writes the sum
// back for this subbasin. A downstream description that names this subbasin as a tributary then
// reads the accumulated area, so upstream descriptions have to be handled first. A second run on
// the same data would start from the accumulated sum and count the tributaries again.
void routingclass::checkBasinArea() {
    if (!abfrel || abfrel->size() < 2) return;
    SubbasinValues& relative = (*abfrel)[0];
    const int tgPosition = subbasinPosition(tg);
    const auto area = [&](int code) { return relative[static_cast<std::size_t>(subbasinPosition(code))]; };
    areaShare[0] = relative[static_cast<std::size_t>(tgPosition)];
    double sum = areaShare[0];
    for (int j = 1; j <= counts.ol + counts.sumtrib; ++j) {
        const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
        // A channel carrying the subbasin's own code adds nothing, because that area is already in
        // slot 0.
        double share = subbasinPosition(c.code) == tgPosition ? 0.0 : area(c.code);
        if (j > counts.ol)
            for (std::size_t k = 1; k < c.tributaries.size(); ++k) share += area(c.tributaries[k]);
        areaShare[static_cast<std::size_t>(j)] = share;
        sum += share;
    }
    // Normalises so that the shares add up to the factor. An own area of 0.1 and one tributary of
    // 0.3 give a sum of 0.4 and, with a factor of 1, shares of 0.25 and 0.75. Inflow channels have
    // no area and are left out.
    if (sum > 0.0)
        for (int j = 0; j <= counts.ol + counts.sumtrib; ++j)
            areaShare[static_cast<std::size_t>(j)] = areaShare[static_cast<std::size_t>(j)] / sum * factor;
    // Has to come after the loop above, which reads the tributaries' values and the subbasin's own
    // value from this same row.
    relative[static_cast<std::size_t>(tgPosition)] = sum;
    (*abfrel)[1][static_cast<std::size_t>(tgPosition)] = factor;
    // Position 0 of the row holds the total area that the other entries are relative to: a sum of
    // 0.4 and a total of 50 give a zone area of 20. Without a total, the configured area stays in
    // force.
    const double total = relative[0];
    if (total > 0.0) {
        const double zoneArea = sum * total;
        if (std::fabs(tgArea - zoneArea) > 0.001 && logger)
            *logger << "INFO: Basin " << tg << ": area in contr.file: " << tgArea << " <-> zone-grid " << zoneArea
                    << " (adjusted to the latter)"
                    << "[end-entry]";
        // Abstractions took a copy of the area in SetAblaufModus, so those already created must be
        // told of a change. Differences up to 0.001 count as rounding and are not passed on.
        if (std::fabs(tgArea - zoneArea) > 0.001)
            for (std::size_t i = 1; i < abstractions.size(); ++i)
                if (abstractions[i]) abstractions[i]->adjustArea(zoneArea);
        tgArea = zoneArea;
    }
}

// Writes one text file per channel. A file that cannot be opened is logged and skipped, so the
// remaining tables are still written.
void routingclass::writeWqTables() {
    const int tributaryChannels = counts.ol + counts.sumtrib;
    for (int j = 1; j < static_cast<int>(channels.size()); ++j) {
        const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
        char fileName[101];
        std::string heading;
        char line[400];
        if (j <= tributaryChannels) {
            // The precision pads to at least three digits, so position 7 gives wq_table.007.
            // Tributary files are numbered by subbasin position, whereas inflow files further down
            // use the inflow's code.
            std::snprintf(fileName, sizeof fileName, "wq_table.%.3d", subbasinPosition(c.code));
            if (j <= counts.ol) {
                std::snprintf(
                    line, sizeof line,
                    "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n", c.code,
                    tg);
                heading = line;
            } else {
                std::snprintf(line, sizeof line, "waterlevel-discharge-table for the channel of subbasins %d", c.code);
                heading = line;
                // k is the stored count and also the index of the last code, which is joined with
                // "and" instead of a comma. Code 4 with {3, 5, 6, 7} reads "subbasins 4, 5, 6 and
                // 7".
                const int k = c.tributaries.empty() ? 0 : c.tributaries[0];
                for (int i = 1; i < k; ++i)
                    heading += ", " + std::to_string(c.tributaries[static_cast<std::size_t>(i)]);
                if (k > 0)
                    std::snprintf(line, sizeof line, " and %d to the outlet of subbasin %d\n",
                                  c.tributaries[static_cast<std::size_t>(k)], tg);
                else
                    std::snprintf(line, sizeof line, " to the outlet of subbasin %d\n", tg);
                heading += line;
            }
        } else {
            std::snprintf(fileName, sizeof fileName, "wq_tabZL.%.3d", c.code);
            std::snprintf(line, sizeof line,
                          "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                          c.code, tg);
            heading = line;
        }
        int error = 0;
        FileHandle file = openFileHandle(fileName, "wt", error);
        if (!file) {
            if (logger)
                *logger << "FATAL: error opening file " << fileName << " (check user rights or disk space)"
                        << openFailureReason(fileName, error) << "[end-entry]";
            continue;
        }
        writeWqTableText(file.get(), heading, c.storageFactorMain, c.storageFactorFlood, c.geometry, range, c.table);
    }
}

void routingclass::SetSpeicherParams(int element, int code, const std::string& text, std::size_t position,
                                     long line) {
    // Converts the running element number to a reservoir slot: with ol = 2 and sumtrib, zl and al
    // each 1, element 6 becomes slot 1. A number that is too small turns negative and wraps to a
    // huge unsigned value, so the upper bound check rejects it as well; such elements are ignored
    // without a message.
    const auto at = static_cast<std::size_t>(element - counts.ol - counts.sumtrib - counts.zl - counts.al);
    if (at < 1 || at >= reservoirs.size()) return;
    reservoirCodes[at] = code;
    auto reservoir = std::make_unique<SP_class>();
    SP_class& r = *reservoir;
    // Moving the pointer does not move the object, so the reference r stays valid for the rest of
    // the method.
    reservoirs[at] = std::move(reservoir);
    ReservoirSettings settings;
    settings.logger = logger;
    settings.tracers = tracerTable;
    settings.tracerCount = tracers;
    settings.subbasin = tg;
    settings.codeToPosition = codeToPosition;
    settings.columnRanges = rowColumnRange;
    settings.columns = ncols;
    settings.rows = nrows;
    settings.cellSize = cellsize;
    settings.nodata = nodata_value;
    settings.lakeModelOn = lakeSwitch;
    settings.outputDirectory = outputDirectory;
    settings.dataTimeShift = dataTimeShiftHours;
    settings.stepMinutes = static_cast<int>(range.timeStep);
    r.initialize(settings);
    if (lakeSwitch != 0) {
        // Optional grids that are not found have no positive index and become null pointers here.
        const auto grid = [&](int index) { return index > 0 ? (*gridRegistry)[index].grid : nullptr; };
        LakeGrids g;
        g.lakeCodes = grid(requireGrid("lake_codes"));
        // The plain ponding grid takes precedence; only without it is the top layer's grid
        // requested as a required one.
        const int ponding = findGrid("ponding_storage", true);
        g.ponding = grid(ponding > 0 ? ponding : requireGrid("ponding_storage_top"));
        g.maxPonding = grid(requireGrid("max_ponding_storage"));
        g.zone = grid(requireGrid("zonegrid_soilmodel"));
        g.elevation = grid(requireGrid("[elevation_model]"));
        g.transpiration = grid(requireGrid("real_transpiration0"));
        g.qDownExt = grid(findGrid("q_downext", true));
        // The lake cells' exchange with the aquifer below is a rate (m/s).
        const int release = findGrid("groundwater_storage_release", true);
        // The storage release takes precedence over baseflow. Both lookups are optional, so this
        // pointer can end up null.
        g.baseflow = grid(release > 0 ? release : findGrid("baseflow", true));
        g.precipitation = grid(requireGrid("PrecOnLakes"));
        g.concentration.assign(static_cast<std::size_t>(tracers) + 1, nullptr);
        for (int t = 1; t <= tracers; ++t) {
            const int index = requireGrid(concentrationGridName(t, "unsatzon_model"));
            // Tracers use the grid stack instead of a single grid; entry 0 stays null because
            // tracers count from 1.
            g.concentration[static_cast<std::size_t>(t)] = (*gridRegistry)[index].stack;
        }
        r.setLakeGrids(g);
    }
    r.setSourceLine(line);
    r.readParameters(controlFileName, code, text, position);
    r.initLake();
    r.openOutputFile();
    // With grids read in, the volume is derived from the lake cells after the parameters and the
    // lake are set up. setVolume comes last so that it takes over this value and not the earlier
    // one.
    if (readGrids != 0) r.computeVolumeFromCells();
    r.setVolume(r.volume[0]);
}

void routingclass::SetAblaufModus(int element, int code, const std::string& text, std::size_t position,
                                 int startMinuteOfRun, int startHourOfRun, int startDayOfRun, int startMonthOfRun,
                                 int startYearOfRun, long line) {
    // The slot is found as for reservoirs, except that abstractions come directly after the
    // inflows, so their own count is not subtracted.
    const auto at = static_cast<std::size_t>(element - counts.ol - counts.sumtrib - counts.zl);
    if (at < 1 || at >= abstractions.size()) return;
    abstractionCodes[at] = code;
    abstractions[at] = std::make_unique<AL_class>();
    AL_class& a = *abstractions[at];
    AbstractionSettings settings;
    settings.logger = logger;
    settings.tracers = tracerTable;
    settings.tracerCount = tracers;
    settings.subbasin = tg;
    // This is the area known at this moment; checkBasinArea corrects it later if the zone grid
    // gives another one.
    settings.area = tgArea;
    settings.factor = factor;
    settings.stepMinutes = range.timeStep;
    settings.inputDirectory = inputDirectory;
    settings.outputDirectory = outputDirectory;
    settings.dataTimeShift = dataTimeShiftHours;
    a.initialize(settings);
    a.setSourceLine(line);
    a.readMode(controlFileName, code, text, position, startYearOfRun, startMonthOfRun, startDayOfRun, startHourOfRun,
               startMinuteOfRun);
}

// Opens the control file once and hands the same stream to the reservoirs in slot order. Without
// reservoirs the file is not touched; if it cannot be opened, 28 is thrown.
void routingclass::readReservoirRules() {
    if (reservoirs.size() < 2) return;
    ControlFileStream in(controlFileName);
    if (!in) {
        // Saved at once, because the logging calls that follow may change errno.
        const int error = errno;
        if (logger)
            *logger << "FATAL: error opening " << controlFileName << openFailureReason(controlFileName, error)
                    << "[end-entry]";
        throw 28;
    }
    for (std::size_t i = 1; i < reservoirs.size(); ++i)
        if (reservoirs[i]) reservoirs[i]->readRules(in, controlFileName);
}

void routingclass::registerReservoirs(ReservoirCodeMap* codeMap) {
    reservoirCodeMap = codeMap;
    for (std::size_t i = 1; i < reservoirs.size(); ++i)
        if (reservoirs[i]) reservoirs[i]->registerInCodeMap(codeMap);
}

// Only the last slot is registered, under this subbasin's position. The size check keeps out the
// vector that holds just the unused slot 0.
void routingclass::registerReservoirSwitches(ReservoirSwitchMap* switchMap) {
    reservoirSwitchMap = switchMap;
    // The last reservoir stands at the outlet.
    if (reservoirs.size() >= 2 && reservoirs.back())
        reservoirs.back()->registerInSwitchMap(switchMap, subbasinPosition(tg));
}

void routingclass::computeReservoirOutflows() {
    for (std::size_t i = 1; i < reservoirs.size(); ++i) {
        if (!reservoirs[i]) continue;
        SP_class& r = *reservoirs[i];
        r.outflow = r.computeOutflow(0.0, range.timeStep, dataTimeShiftHours, startYear, startMonth, startDay,
                                     startHour, startMinute);
        // A reservoir cannot release more than it holds within one step. The time step is in
        // minutes, so a volume of 3600 and a step of 60 limit the outflow to 3600 / 3600 = 1 per
        // second.
        r.outflow = std::min(r.outflow, r.volume[0] / (60.0 * range.timeStep));
    }
}

void routingclass::readAbstractionRules() {
    bool rules = false;
    // The comparison relies on the order of the mode values: those that need rules stand at or
    // after internWithRule. One such abstraction is enough to open the file, and then all existing
    // ones get to read from it.
    for (std::size_t i = 1; i < abstractions.size(); ++i)
        if (abstractions[i] && abstractions[i]->mode >= AL_class::internWithRule) rules = true;
    if (!rules) return;
    ControlFileStream in(controlFileName);
    if (!in) {
        const int error = errno;
        if (logger)
            *logger << "FATAL: error opening " << controlFileName << openFailureReason(controlFileName, error)
                    << "[end-entry]";
        throw 28;
    }
    for (std::size_t i = 1; i < abstractions.size(); ++i)
        if (abstractions[i]) abstractions[i]->readRules(in, controlFileName);
}

// The check on ol matters because without single channels slot 1 would hold a summed channel or an
// inflow. The result is then 0.
int routingclass::firstTributaryPosition() const {
    return counts.ol > 0 && channels.size() > 1 ? subbasinPosition(channels[1].code) : 0;
}

void routingclass::flushOutputs() {
    for (std::size_t i = 1; i < abstractions.size(); ++i)
        if (abstractions[i]) abstractions[i]->flushOutput(1);
    for (std::size_t i = 1; i < reservoirs.size(); ++i)
        if (reservoirs[i]) reservoirs[i]->flushOutput(1);
}

// Appends plain pointers while ownership stays here. They become invalid when releaseModule clears
// the reservoirs or SetSpeicherParams replaces one.
void routingclass::collectReservoirs(ReservoirList& list) {
    for (std::size_t i = 1; i < reservoirs.size(); ++i)
        if (reservoirs[i]) list.push_back(reservoirs[i].get());
}

// Logs what is being freed, closes the inflow readers and releases the arrays. The log comes first
// because it reads the codes from vectors emptied below, and the base class is released last.
void routingclass::releaseModule() {
    if (logger) {
        Logger& log = *logger;
        log << " free memory TG " << tg;
        const int tributaryChannels = counts.ol + counts.sumtrib;
        for (int j = 1; j < static_cast<int>(channels.size()); ++j) {
            const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
            if (j > tributaryChannels) {
                log << ", (only ZL's)";
                continue;
            }
            log << ", OL " << j << " (Subb. " << c.code;
            for (std::size_t k = 1; k < c.tributaries.size(); ++k) log << ", " << c.tributaries[k];
            log << ")";
        }
        log << ", --> ZLs...";
        for (std::size_t i = 1; i < inflows.size(); ++i) log << " " << inflows[i].code << ",";
        log << ", --> ALs...";
        for (std::size_t i = 1; i < abstractionCodes.size(); ++i) log << " " << abstractionCodes[i] << ",";
        log << ", --> SPs...";
        for (std::size_t i = 1; i < reservoirCodes.size(); ++i) log << " " << static_cast<int>(i) << " ";
        log << " Rest..."
            << " ok"
            << "[end-entry]";
    }
    for (RoutingInflow& inflow : inflows) inflow.reader.reset();
    // Must precede the two clear calls, since afterwards there are no abstractions or reservoirs
    // left to flush.
    flushOutputs();
    abstractions.clear();
    reservoirs.clear();
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<RoutingChannel>().swap(channels);
    std::vector<double>().swap(areaShare);
    std::vector<RoutingInflow>().swap(inflows);
    std::vector<std::vector<double>>().swap(initialInflow);
    RunoffArray().swap(outletSum);
    RunoffArray().swap(channelFlow);
    modelobject::releaseModule();
}
