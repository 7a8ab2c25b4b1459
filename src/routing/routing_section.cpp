// Construction of the channel routing: the "[routing_model]" section in its
// order, the two passes over the routing descriptions, the checks of their
// subbasins, the water-level and discharge tables and the routed-discharge
// table.

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <sstream>

#include "config/tracer_table.h"
#include "framework/control_file_lines.h"
#include "framework/module_section.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "routing/abflussmodellklasse.h"
#include "routing/wq_table.h"
#include "shell/log/logger.h"

namespace {
// Ceilings of the counts that size the tables and buffers of every channel.
constexpr long mostTableIntervals = 10000;
constexpr long mostSplitting = 10000;
}  // namespace

// Copies the settings and, for an active module, reads the section. An inactive one returns with
// the plain values set and without zones, descriptions or tables, so its arrays must not be used.
abflussmodellklasse::abflussmodellklasse(const SubModelSettings& settings, int startMinuteOfRun, int startHourOfRun,
                                         int startDayOfRun, int startMonthOfRun, int startYearOfRun, int tracers,
                                         const TracerDescription* table, int readGrids)
    : teilmodellklasse(settings, SubModelSection{"routing_model", 1, true}) {
    readGridsSwitch = readGrids;
    startMinute = startMinuteOfRun;
    startHour = startHourOfRun;
    startDay = startDayOfRun;
    startMonth = startMonthOfRun;
    startYear = startYearOfRun;
    // A negative count is taken as 0, because the arrays are sized tracerCount + 1 and need their
    // element 0.
    tracerCount = std::max(tracers, 0);
    // The pointer is kept and later handed to the routing descriptions, so the table must live on
    // after the constructor.
    tracerTable = table;
    descriptorList = settings.statisticsDescriptors;
    descriptorCount = settings.statisticsDescriptorCount;
    if (active == 0) return;
    guardInitialisation(
        [&] { readSection(startMinuteOfRun, startHourOfRun, startDayOfRun, startMonthOfRun, startYearOfRun); },
        [this] {
            // A registry entry must not outlive the grid it points to.
            if (precOnLakesIndex > 0) releaseGrid(precOnLakesIndex);
            // With the index back at 0 the entry counts as released and is not given back a second
            // time.
            precOnLakesIndex = 0;
        },
        {.everyThrowBecomes103 = true});
}

// Turns a subbasin code into its position from 1 to n. A result of 0 means there is no such
// subbasin; negative codes and codes beyond the table give it too, so callers can pass numbers
// straight from the control file.
int abflussmodellklasse::subbasinPosition(int code) const {
    if (code < 0 || static_cast<std::size_t>(code) >= routingZones.codeToIndex.size()) return 0;
    return routingZones.codeToIndex[static_cast<std::size_t>(code)];
}

// The leading :: picks the free function; without it the method would call itself without end.
int abflussmodellklasse::countSubstring(const std::string& text, const std::string& pattern) const {
    return ::countSubstring(text, pattern);
}

// Works through one open control stream, so the order of the steps matters: the leading values
// note where the descriptions begin, the lake section moves the stream elsewhere, and the second
// pass seeks back. What a step throws goes up to the constructor's guard.
void abflussmodellklasse::readSection(int startMinute, int startHour, int startDay, int startMonth, int startYear) {
    // 1. Build stamp, zones and the per-subbasin arrays.
    *logger << "file "
            << "abfluss"
            << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    observedSubstitution = active == 2 ? 1 : 0;
    routingZones = rankZones(routingZoneGrid);
    n = routingZones.zoneCount;
    const auto size = static_cast<std::size_t>(n) + 1;
    abfrel.assign(2, SubbasinValues(size, 0.0));
    for (std::size_t z = 0; z < size; ++z) abfrel[0][z] = routingZones.zones[z][ZoneRecord::relativeArea];
    // Row 0 holds the relative areas of the zones, row 1 a neutral factor of 1.
    std::fill(abfrel[1].begin(), abfrel[1].end(), 1.0);
    // Three lists by position: [0] the tributaries in the order they are named, ended by a 0, [1]
    // the subbasin each position drains to, [2] the number of the description whose TG it is. In
    // the last two, 0 means none.
    RoutingTargetTable = {SubbasinCodes(2 * static_cast<std::size_t>(n) + 1, 0), SubbasinCodes(size, 0),
                          SubbasinCodes(size, 0)};
    observationColumn.assign(size, 0);

    // 2., 3. The values of the section, then the first pass over the descriptions.
    readLeadingValues();
    countDescriptions();

    // 4. Tracers, the maximum takes and the description array.
    int status = 0;
    // Stands in for the list when no descriptors were given, since a null pointer must not be
    // dereferenced.
    StatisticsDescriptorList none;
    initTracers(status, tracerCount, tracerTable, descriptorList ? *descriptorList : none, descriptorCount);
    if (status != 0) throw status;
    maxirrig.assign(static_cast<std::size_t>(tracerCount) + 1, SubbasinValues(size, 0.0));
    maxirrigFromReservoirs = maxirrig;
    // Descriptions are numbered from 1 and slot 0 stays empty, which is why the loops below begin
    // at 1. The size comes from the first pass.
    descriptions.resize(static_cast<std::size_t>(totals.tg) + 1);

    // 5., 6. Lakes.
    readLakeModelSection("[lake_model]");
    registerLakePrecipitation();

    // 7., 8. The second pass, from where the first one began.
    buildDescriptions(startMinute, startHour, startDay, startMonth, startYear);
    // A circle can run through several descriptions, so it can be looked for only when the last
    // one has been entered.
    refuseCycles();

    // 9. Reservoirs, abstractions, areas and tables of every description.
    for (std::size_t i = 1; i < descriptions.size(); ++i) {
        routingclass& d = *descriptions[i];
        d.readReservoirRules();
        d.registerReservoirs(&reservoirCodeMap);
        d.registerReservoirSwitches(&reservoirSwitchMap);
    }
    for (std::size_t i = 1; i < descriptions.size(); ++i) {
        descriptions[i]->computeReservoirOutflows();
        descriptions[i]->readAbstractionRules();
    }
    for (std::size_t i = 1; i < descriptions.size(); ++i) {
        routingclass& d = *descriptions[i];
        d.checkBasinArea();
        d.writeWqTables();
        d.setMaxIrrigArrays(&maxirrig, &maxirrigFromReservoirs);
    }

    // 10., 11. The routed-discharge table.
    openRoutedTable();

    // 12. The split input and the translation buffers, then the control file is closed.
    const auto positions = static_cast<std::size_t>(n + totals.zl) + 1;
    const auto flows = static_cast<std::size_t>(tracerCount) + 1;
    // The size is a product of counts from the control file and can exceed the memory. With no
    // tracers, a splitting of 10 and 8 positions it is 1 * 11 * 8 = 88 values.
    try {
        splitInput.assign(flows,
                          RunoffArray(static_cast<std::size_t>(splitting) + 1, std::vector<double>(positions, 0.0)));
        flowBuffer.assign(flows, std::vector<std::vector<double>>(positions));
    } catch (const std::bad_alloc&) {
        *logger << "FATAL: memory allocation error in " << name << "[end-entry]";
        throw 1;
    }
    openObservedTable();
    // Flags left by earlier reads would otherwise be taken for a failure of the close.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
        throw 11;
    }
}

// Reads the part of the section ahead of the descriptions. The items have no keys of their own, so
// they must be read in exactly this order. It ends by storing the stream position for the second
// pass.
void abflussmodellklasse::readLeadingValues() {
    // 3. Four numbers, possibly on one line; the rest of their last line is
    // skipped.  Each is a number as a whole: "2x" or "0x2" is none.  A word
    // that does not even begin as a number (or as nan or inf), such as the
    // name of the next line, is a missing value.
    const char* const keys[4] = {"qmin", "qmax", "number of table intervals", "splitting"};
    const ValueRange ranges[4] = {ValueRange::finite(), ValueRange::finite(), ValueRange::finite(),
                                  ValueRange::count(mostSplitting)};
    double values[4] = {};
    long lines[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::string word;
        std::optional<double> value;
        if (controlFile >> word) {
            // Kept per value, since the range checks run after the four are read and must still
            // name the right line.
            lines[i] = lineOfPosition(controlFile);
            value = numberWord(logger, {controlFileName, "[routing_model]", "", lines[i]}, keys[i], word, ranges[i]);
        }
        if (!value) {
            controlFile.clear();
            *logger << "FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \n"
                       "not found in control file"
                    << "[end-entry]";
            throw 17;
        }
        values[i] = *value;
    }
    const auto source = [&](int i) { return ValueSource{controlFileName, "[routing_model]", "", lines[i]}; };
    const ValueRange anyInt = ValueRange::anyInt();
    // Checked before the cast below: converting a double such as 3e9 to int is undefined where int
    // has 32 bits.
    requireInRange(logger, source(3), keys[3], values[3], anyInt);
    qmin = values[0];
    qmax = values[1];
    intervals = values[2];
    splitting = static_cast<int>(values[3]);
    std::string rest;
    std::getline(controlFile, rest);
    // Tables between qmin and qmax need 0 < qmin < qmax, at least one
    // interval and at least one sub-interval per step.
    if (!(qmin > 0.0) || !(qmax > qmin) || !std::isfinite(qmax) || !(intervals >= 1.0) || splitting < 1) {
        *logger << "FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \n"
                   "not usable in control file "
                << controlFileName << ": qmin " << qmin << ", qmax " << qmax << ", intervals " << intervals
                << ", splitting " << splitting
                << " (the tables need 0 < qmin < qmax, at least 1 interval and a splitting of at least 1)"
                << "[end-entry]";
        throw 17;
    }
    // The intervals size every channel's table and the sub-intervals every
    // translation buffer: both are bounded before any table is built.
    requireInRange(logger, source(2), "number of table intervals", intervals,
                   ValueRange::between(1.0, static_cast<double>(mostTableIntervals)));
    requireInRange(logger, source(3), "splitting", splitting, ValueRange::count(mostSplitting));
    // 4. to 6.
    readTwoValues(controlFile, routedTableName, routedTableCode, "name of the Qstatfiles for ");
    readValue(controlFile, observedTableName,
              std::string("name of ") + specificDischargeAbbreviation + "discharge files for ");
    int columnDescriptors = 0;
    readValue(controlFile, columnDescriptors, "number column descriptors for");
    // 7. Subbasin code and observed column, pair by pair, across lines.
    // Each is a whole word: "3abc" or "2.5" is no code and no column.  A
    // word that does not even begin as a number (the next line's "TG", the
    // end of the file) is a missing value.
    for (int i = 0; i < columnDescriptors; ++i) {
        const std::string pair = "column descriptor " + std::to_string(i + 1);
        // The next word as a whole number of range; a missing one is the entry.
        const auto nextWhole = [&](const char* key, const ValueRange& range, const char* missing) {
            std::string word;
            std::optional<double> value;
            // Narrows the range to whole numbers, so 2.5 is refused and not cut to 2.
            const ValueRange whole = range.wholeNumbers();
            if (controlFile >> word) {
                const ValueSource where{controlFileName, "[routing_model]", pair, lineOfPosition(controlFile)};
                value = numberWord(logger, where, key, word, whole);
                if (value) requireInRange(logger, where, key, *value, whole);
            }
            if (!value) {
                controlFile.clear();
                *logger << missing << "[end-entry]";
                throw 17;
            }
            // Both ranges used below lie within int, so the cast loses nothing.
            return static_cast<int>(*value);
        };
        const int code = nextWhole("subbasin code", anyInt,
                                   "FATAL: error reading a subbasin index for column indexing in routing model");
        // Noted before the column is read, because the column may stand on the next line while the
        // message below has to name the line of the code.
        const long codeLine = lineOfPosition(controlFile);
        // A column of the observed table; 0 for none (a column beyond the
        // table's leaves the subbasin unobserved as well).
        const int column = nextWhole("observed column", ValueRange::between(0.0, std::numeric_limits<int>::max()),
                                     "FATAL: error reading a column number for column indexing in routing model");
        const int position = subbasinPosition(code);
        if (position == 0) {
            *logger << "FATAL: there is no subbasin with code " << code << " (" << pair << " of [routing_model] in "
                    << controlFileName << ", line " << codeLine << ")" << originalLineNote(controlFileName, codeLine)
                    << "[end-entry]";
            throw 41;
        }
        // If a code appears in two pairs, the later column replaces the earlier one. Whether the
        // table has that column is settled in openObservedTable.
        observationColumn[static_cast<std::size_t>(position)] = column;
    }
    // Reading by words leaves the end of the last pair's line in the stream. It is skipped here,
    // but only if pairs were read, since otherwise the line of the next value would be lost.
    if (columnDescriptors > 0) std::getline(controlFile, rest);
    // 8.
    readValue(controlFile, rSquareOffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
    // buildDescriptions returns to this position, so nothing may be read between the last value
    // and this line.
    descriptionStart = controlFile.tellg();
}

// First pass: it counts without building, because the descriptions array, the buffers and the
// check of the inflow codes need the totals of the whole basin beforehand. The first line without
// a routing keyword ends it; the end of the file before such a line is an error.
void abflussmodellklasse::countDescriptions() {
    std::string line;
    for (;;) {
        if (!readDescriptionLine(controlFile, line, logger)) {
            *logger << "FATAL: error reading a routing description from control file! (eof reached)."
                    << "[end-entry]";
            throw 38;
        }
        if (!hasRoutingKeyword(line)) break;
        // Counts lines and not occurrences, in step with buildDescriptions, which starts a
        // description at each line that contains TG.
        if (line.find("TG") != std::string::npos) ++totals.tg;
        totals.addText(line);
    }
    Logger& log = *logger;
    log << "number inbetween areas (routings)    : " << totals.tg << "[end-entry]";
    log << "number tributaries  total      (OL)  : " << totals.sumtrib + totals.ol + totals.ampersand << "[end-entry]";
    log << " - flowing into another at the end   : " << totals.ol << "[end-entry]";
    log << " - flowing into another at the start : " << totals.sumtrib + totals.ampersand << "[end-entry]";
    // A tributary joined by an ampersand shares the channel of the one it is joined to. With 3
    // summed tributaries, 2 of OL and 1 ampersand there are 6 tributaries but 5 channels.
    log << "so the total of routingchannels is   : " << totals.sumtrib + totals.ol << "[end-entry]";
    log << "number of inflows              (ZL)  : " << totals.zl << "[end-entry]";
    log << "number of abstractions         (AL)  : " << totals.al << "[end-entry]";
    log << "number reservoirs              (SP)  : " << totals.sp << "[end-entry]";
}

// Second pass: it joins the lines from one TG line up to the next into one text and hands that to
// buildDescription. The loop reads one line ahead, so on leaving the inner loop the variable line
// already holds the start of the next description.
void abflussmodellklasse::buildDescriptions(int startMinute, int startHour, int startDay, int startMonth,
                                            int startYear) {
    // seekg fails on a stream whose fail flag is set, so flags from the sections read in between
    // are cleared first.
    controlFile.clear();
    controlFile.seekg(descriptionStart);
    std::string line;
    if (totals.tg == 0) return;
    if (!controlFile || !readDescriptionLine(controlFile, line, logger)) {
        *logger << "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)"
                << "[end-entry]";
        throw 38;
    }
    // The first pass accepts a line with any routing keyword. Lines ahead of the first TG belong
    // to no description, and this is where they are refused.
    if (line.find("TG") == std::string::npos) {
        *logger << "FATAL: the routing descriptions of [routing_model] in " << controlFileName
                << " must begin with a TG line, but begin with:\n"
                << line << "[end-entry]";
        throw 17;
    }
    long lineNumber = lineOfPosition(controlFile);
    for (int number = 1; number <= totals.tg; ++number) {
        std::string text = line;
        // Pairs of offset in the joined text and line in the control file, so that a message can
        // name the line. If the first line has 40 characters and stands at 120, the next entry is
        // 40 and 121.
        std::vector<DescriptionLine> lines{{0, lineNumber}};
        for (;;) {
            if (!readDescriptionLine(controlFile, line, logger)) {
                *logger << "FATAL: unexpected end of control file reached reading routing descriptions"
                        << "[end-entry]";
                throw 38;
            }
            lineNumber = lineOfPosition(controlFile);
            if (line.find("TG") != std::string::npos || !hasRoutingKeyword(line)) break;
            // Must come before the append, while the size of the text is still the offset at which
            // the new line begins.
            lines.push_back({text.size(), lineNumber});
            text += line;
        }
        *logger << "reading routing description " << number << "[end-entry]";
        buildDescription(number, text, std::move(lines), startMinute, startHour, startDay, startMonth, startYear);
    }
}

// Builds the end of a message. A line number of 0 or less means it is unknown and leaves that part
// out.
std::string abflussmodellklasse::descriptionPlace(int number, long line) const {
    std::string place = "(routing description " + std::to_string(number) + " of [routing_model] in " + controlFileName;
    if (line > 0) place += ", line " + std::to_string(line);
    return place + ")" + originalLineNote(controlFileName, line);
}

// Logs and throws 41, so a caller can go on as if the code were known to exist.
void abflussmodellklasse::noSubbasin(int code, const char* text, const std::string& place) const {
    *logger << "FATAL: there cant be a tributary with code " << code << " for no subbasin (according to zones)" << text
            << place << "[end-entry]";
    throw 41;
}

// Parses one joined text, creates its routingclass and enters tributaries, inflows, abstractions
// and reservoirs in that order. On the way it fills RoutingTargetTable, which refuseCycles reads
// afterwards. An error is logged with its place and thrown, leaving the description half entered.
void abflussmodellklasse::buildDescription(int number, const std::string& text, std::vector<DescriptionLine> lines,
                                           int startMinute, int startHour, int startDay, int startMonth,
                                           int startYear) {
    // The line list moves into the parser and is used from p.lines from here on.
    const ParsedDescription p = parseDescription(text, logger, controlFileName, std::move(lines));
    const int tgPosition = subbasinPosition(p.tg);
    if (tgPosition == 0) {
        *logger << "FATAL: there is no subbasin with code " << p.tg << " " << descriptionPlace(number, p.tgLine)
                << "[end-entry]";
        throw 41;
    }
    // Negated so that NaN is refused along with 0 and negative factors.
    if (!(p.factor > 0.0)) {
        *logger << "FATAL: the factor of routing description " << number << " (TG " << p.tg << ") in "
                << controlFileName << " is " << p.factor << "; it must be greater than 0"
                << "[end-entry]";
        throw 17;
    }
    RoutingDescriptionSettings s;
    s.logger = logger;
    s.controlFileName = controlFileName;
    s.inputDirectory = inputDirectory;
    s.range = TableRange{qmin, qmax, intervals, splitting, timeStep};
    s.subbasinCount = n;
    s.counts = p.counts;
    s.tg = p.tg;
    s.tgArea = p.area;
    s.factor = p.factor;
    // This and the code table below are passed as pointers to members, so those must stay in place
    // as long as the description is used.
    s.abfrel = &abfrel;
    s.codeToPosition = &routingZones.codeToIndex;
    s.tracerCount = tracerCount;
    s.tracers = tracerTable;
    s.lakeSwitch = lakeModelSwitch;
    s.readGrids = readGridsSwitch;
    s.registry = gridRegistry;
    s.rowColumnRange = rowColumnRange;
    s.ncols = ncols;
    s.nrows = nrows;
    s.cellsize = cellsize;
    s.nodata = nodata_value;
    s.outputDirectory = outputDirectory;
    s.dataTimeShift = dataTimeShiftHours;
    s.startMinute = startMinute;
    s.startHour = startHour;
    s.startDay = startDay;
    s.startMonth = startMonth;
    s.startYear = startYear;
    auto description = std::make_unique<routingclass>(s);
    // The reference is taken before the pointer moves into the array. The object itself does not
    // move, so d stays valid for the rest of the method.
    routingclass& d = *description;
    descriptions[static_cast<std::size_t>(number)] = std::move(description);

    SubbasinCodes& tributaryList = RoutingTargetTable[0];
    SubbasinCodes& downstream = RoutingTargetTable[1];
    // Enters one link of the network in both lists. The code must have been checked before, since
    // an unknown one would give position 0 and write into the unused element.
    const auto addTributary = [&](int code, long line) {
        // A subbasin drains to one outlet: named as a tributary twice, its
        // water would be routed twice.
        const int position = subbasinPosition(code);
        if (downstream[static_cast<std::size_t>(position)] != 0) {
            *logger << "FATAL: subbasin " << code << " is listed as a tributary twice: it already drains to subbasin "
                    << static_cast<int>(routingZones.zones[static_cast<std::size_t>(
                           downstream[static_cast<std::size_t>(position)])][ZoneRecord::code])
                    << "; the water of a subbasin flows through one channel only " << descriptionPlace(number, line)
                    << "[end-entry]";
            throw 41;
        }
        std::size_t at = 0;
        while (at < tributaryList.size() && tributaryList[at] != 0) ++at;
        // Keeps a 0 behind the last entry as the end mark. With size 3 and two entries, at is 2;
        // the list grows to 4, slot 2 is filled and slot 3 stays 0.
        if (at + 1 >= tributaryList.size()) tributaryList.resize(at + 2, 0);
        tributaryList[at] = position;
        downstream[static_cast<std::size_t>(position)] = tgPosition;
    };
    // Refuses a code that is no subbasin and one that equals the description's own TG. It enters
    // nothing; that is left to addTributary.
    const auto checkTributary = [&](int code, int element, const char* end, long line) {
        if (subbasinPosition(code) == 0) noSubbasin(code, end, descriptionPlace(number, line));
        if (code == p.tg) {
            *logger << "FATAL: subbasin " << p.tg << ": code of tributary " << element << " (" << code
                    << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into "
                       "\nthe same subbasin. Use a reservoir instead."
                    << end << "[end-entry]";
            throw 41;
        }
    };

    // element numbers the parts of the description, channel just those that have a channel. One
    // OL, two summed tributaries and one inflow take 1 to 4 in both; a following abstraction is
    // element 5 and adds no channel.
    int element = 0;
    int channel = 0;
    for (const ParsedTributary& t : p.ol) {
        checkTributary(t.code, ++element, "\n", t.line);
        addTributary(t.code, t.line);
        d.setChannel(++channel, t.code, {}, t.values, qmin, qmax, intervals, splitting, observedSubstitution, true);
    }
    for (const ParsedTributary& t : p.sumtrib) {
        checkTributary(t.code, ++element, "", t.line);
        // The joined codes are looked up before the first of them is entered, as addTributary does
        // not test them itself.
        for (const int code : t.ampersand)
            if (subbasinPosition(code) == 0) noSubbasin(code, "", descriptionPlace(number, t.line));
        addTributary(t.code, t.line);
        for (const int code : t.ampersand) {
            // Called just for the equal code, where it is certain to throw with the right message.
            // The element number is that of the tributary the code is joined to.
            if (code == p.tg) checkTributary(code, element, "", t.line);
            addTributary(code, t.line);
        }
        d.setChannel(++channel, t.code, t.ampersand, t.values, qmin, qmax, intervals, splitting, observedSubstitution,
                     true);
    }
    int inflow = 0;
    for (const ParsedInflow& z : p.zl) {
        ++element;
        // Inflow codes run from 1 to the count of the whole basin, not of this description: with 3
        // inflows in total, code 4 is refused. The positions array has room for exactly that many.
        if (z.code < 1 || z.code > totals.zl) {
            *logger << "FATAL: there is/are only " << totals.zl
                    << " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least " << z.code
                    << "! in " << name << "[end-entry]";
            throw 42;
        }
        d.setChannel(++channel, z.code, {}, z.values, qmin, qmax, intervals, splitting, observedSubstitution, false);
        d.setInflow(++inflow, z, startMinute, startHour, startDay, startMonth, startYear);
    }
    for (std::size_t i = 0; i < p.al.size(); ++i)
        d.SetAblaufModus(++element, p.al[i], p.text, p.alPositions[i], startMinute, startHour, startDay, startMonth,
                         startYear, descriptionLineAt(p.lines, p.alPositions[i]));
    // A description's area of 0 or less is replaced by its zone grid's
    // area; the residual flows and maxima of its intern and extern
    // abstractions are amounts over the written area, which then scales
    // them: there the area must be above 0.
    if (!(p.area > 0.0))
        for (int i = 1; i <= d.getAbstractionCount(); ++i) {
            const int mode = d.getAbstraction(i).mode;
            if (mode == AL_class::intern || mode == AL_class::extern_)
                requireInRange(logger,
                               {controlFileName, "[routing_model]", "TG " + std::to_string(p.tg) + ", AL " +
                                                                       std::to_string(d.getAbstraction(i).code),
                                p.areaLine},
                               "catchment area (it scales the residual flow and the maximum of the abstraction)",
                               p.area, ValueRange::above(0.0));
        }
    for (std::size_t i = 0; i < p.sp.size(); ++i)
        d.SetSpeicherParams(++element, p.sp[i], p.text, p.spPositions[i], descriptionLineAt(p.lines, p.spPositions[i]));
    // Set last, so a number here stands for a description that was entered completely.
    RoutingTargetTable[2][static_cast<std::size_t>(tgPosition)] = number;
}

// Follows the drains from every subbasin and refuses a network in which the walk does not end.
// Reads the downstream list alone, so the descriptions must all have been entered.
void abflussmodellklasse::refuseCycles() const {
    const SubbasinCodes& downstream = RoutingTargetTable[1];
    const auto codeAt = [&](int position) {
        return static_cast<int>(routingZones.zones[static_cast<std::size_t>(position)][ZoneRecord::code]);
    };
    for (int start = 1; start <= n; ++start) {
        int position = start;
        int steps = 0;
        // Without a circle a walk visits each subbasin at most once and needs at most n - 1 steps.
        // The limit stops an endless walk: for n = 3, 1 to 2 to 3 ends after 2 steps, while 1 to 2
        // to 1 goes on until steps is 4.
        while (downstream[static_cast<std::size_t>(position)] != 0 && steps <= n) {
            position = downstream[static_cast<std::size_t>(position)];
            ++steps;
        }
        if (steps <= n) continue;
        // The walk went round: name the subbasins of the cycle it ended in.
        std::ostringstream path;
        // The start may lie outside the circle and merely drain into it. After n + 1 steps the
        // walk is surely inside, so this position comes round again and the loop below ends.
        const int first = position;
        // Tested at the end, because position equals first at the beginning as well.
        do {
            const int next = downstream[static_cast<std::size_t>(position)];
            path << "\n  subbasin " << codeAt(position) << " drains to subbasin " << codeAt(next);
            position = next;
        } while (position != first);
        *logger << "FATAL: the routing descriptions of [routing_model] in " << controlFileName
                << " route the water in a circle:" << path.str()
                << "\nno water could leave the network; a subbasin must not drain, through other descriptions, "
                   "into itself"
                << "[end-entry]";
        throw 41;
    }
}

// Without a lake grid it returns before the section is looked for, so the control file needs no
// lake section then.
void abflussmodellklasse::readLakeModelSection(const std::string& section) {
    if (findGrid("lake_codes", true) <= 0) {
        *logger << "INFO: no LAKE-grid was found in " << name << "\n"
                << "Lake modelling is switched off for " << name << ".\n"
                << "[end-entry]";
        return;
    }
    findSection(section, true);
    readValue(controlFile, lakeModelSwitch, "flow control parameter for ");
    // During spin-up and in routing-only mode both switches are forced to 0, whatever the control
    // file says.
    if (spinUp != 0 || routingOnly) {
        lakeModelSwitch = 0;
        readGridsSwitch = 0;
    } else if (lakeModelSwitch != 0) {
        std::string skipped;
        // readgrids is found by its place, three line reads after the flow control parameter, so
        // the section must keep its layout.
        for (int i = 0; i < 3; ++i) std::getline(controlFile, skipped);
        readValue(controlFile, readGridsSwitch, "readgrids for ");
    } else {
        readGridsSwitch = 0;
    }
}

// Creates a grid of zeros and makes it known in the registry under its name. The member
// PrecOnLakes stays the owner; the registry gets a pointer to the rows, which is why the entry has
// to be released before the grid goes.
void abflussmodellklasse::registerLakePrecipitation() {
    const int index = freeRegistryEntry();
    // Usable entries run from 1 to refusedEntry - 1; a value outside that means the registry is
    // full.
    if (index < 1 || index >= GridRegistry::refusedEntry) {
        *logger << "FATAL: no more free grids in memory, (max. " << GridRegistry::refusedEntry << ")!"
                << "[end-entry]";
        throw 12;
    }
    PrecOnLakes = std::make_unique<OwnedGrid>(logger, 1, nrows, 1, ncols);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 0; c <= ncols; ++c) (*PrecOnLakes)[r][c] = 0.0;
    registerGrid(index, "PrecOnLakes", PrecOnLakes->rows(), nullptr, 0, "PrecOnLakes", 0, 1, nrows);
    // Stored after the registration, so a failure before this point leaves the index unset and the
    // guard's clean-up has nothing to release.
    precOnLakesIndex = index;
}

// Needs the ranked zones and their relative areas. It creates the output table, reads the measure
// and writes the header, whose descriptor is kept in routedDescriptor.
void abflussmodellklasse::openRoutedTable() {
    // The table sums into a copy of the zones that starts empty.
    routedZones = routingZones.zones;
    for (ZoneRecord& z : routedZones)
        z[ZoneRecord::weightCount] = z[ZoneRecord::valueSum] = z[ZoneRecord::weightSum] = 0.0;
    // Element 0 of the list is its count. With no list, or an empty one, the table gets 0 and a
    // null pointer.
    const int listedCount = listedZones && !listedZones->empty() ? (*listedZones)[0] : 0;
    int status = 0;
    routedTable = std::make_unique<routstatistic>(status, *logger, routedZones.data(), n, abfrel[0].data(),
                                                  routedTableCode, routedTableName, outputDirectory, listedCount,
                                                  listedCount > 0 ? listedZones->data() : nullptr, timeStep < 60.0);
    if (status != 0) throw status;

    findSection("[output_interval]", true);
    std::string skipped;
    for (int i = 0; i < 2; ++i) std::getline(controlFile, skipped);
    readValue(controlFile, outputMeasure, "measure of the routed discharge for ");
    // A measure other than 0 or 1 is not refused; it shows in the header as unknown.
    const char* header = outputMeasure == 0   ? "routed discharge [mm per subbasin] "
                         : outputMeasure == 1 ? "routed discharge [ m3 per sec ] "
                                              : "routed discharge (unknown measure)";
    StatisticsDescriptorList none;
    // Without a descriptor list the count is passed as 0 too, so that it fits the empty list.
    routedDescriptor = routedTable->writeHeader(header, name, descriptorList ? *descriptorList : none,
                                                descriptorList ? descriptorCount : 0);
}
