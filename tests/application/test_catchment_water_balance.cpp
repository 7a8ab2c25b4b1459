// The water balance of the whole catchment, for every example control file:
// over a shortened run, the precipitation equals the real evapotranspiration
// (with the sublimation of the crowns where it has its own grid), the total
// runoff the subbasins hand to the channels, and the change of every storage
// between the end of the first step and the end of the run: snow, water and
// snow on the leaves, the soil columns with their groundwater, the ponds, and
// the water on its way through the flow-time zones and the linear storages of
// the subbasins.  With surface routing the total runoff, zones and storages
// are its own, and the water standing on the ground is one more storage; an
// aquifer with fixed heads loses there what its balance grid shows.  With a
// glacier, firn and ice melt enter from the glacier's stores, the snow of the
// glacier part is a storage of its own (the ordinary snow of a glacier cell
// lies on the part without glacier), and the glacier's linear storages hold
// the melt on its way.
//
// Everything is taken from what the program writes.  The test's copy of the
// control file writes the grids as binary doubles (the text grids and the
// tables round to a few digits), the fluxes as sums over the run and the
// storages at its end.  A second run, ending after the first step, gives the
// storages the balance starts from and the fluxes of that step, which the
// balance leaves out: the first step starts from a computed state whose
// outputs hold no storage of the start.
//
// A module that is switched on must write its storage or flux; a storage or
// flux counts zero only when its module is off.
//
// With the channel routing on, the balance goes on to the outlets: the
// runoff handed to the channels, less the river water taken for the
// irrigation and infiltrating into the soil (both inputs of the soil's
// balance above), is the outflow at the outlets, the water the abstractions
// take out of the model and the change of the water in the channels and the
// reservoirs, which the stored routing state holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;
using testsupport::readFile;

// ---- the control text ----------------------------------------------------------

// The lines of a section, without its header; empty when there is none.
struct Section {
    std::size_t begin = std::string::npos;  // first character after the header line
    std::size_t end = std::string::npos;    // the next section's header, or the end of the text
    bool found() const { return begin != std::string::npos; }
};

Section sectionOf(const std::string& text, const std::string& name) {
    const std::string header = "\n[" + name + "]\n";
    const std::size_t at = text.find(header);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + header.size();
    const std::size_t next = text.find("\n[", begin);
    return {begin, next == std::string::npos ? text.size() : next + 1};
}

std::vector<std::string> linesOf(const std::string& text, const Section& s) {
    std::vector<std::string> lines;
    std::istringstream in(text.substr(s.begin, s.end - s.begin));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string firstWord(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    return word;
}

// The first word of the k-th line (1-based) of a section; empty when missing.
std::string valueAt(const std::string& text, const std::string& section, std::size_t k) {
    const Section s = sectionOf(text, section);
    if (!s.found()) return "";
    const std::vector<std::string> lines = linesOf(text, s);
    return k >= 1 && k <= lines.size() ? firstWord(lines[k - 1]) : "";
}

// A module is on when its section exists and its first value is not 0.
bool moduleOn(const std::string& text, const std::string& section) {
    const std::string value = valueAt(text, section, 1);
    return !value.empty() && value != "0";
}

// The write code of the grid whose file name (the first word of a line of the
// section) starts with stem and ends in ".asc" becomes code (the first word of
// the next line).  Returns the grid's file name, empty when the section has
// no such line.
std::string setWriteCode(std::string& text, const std::string& section, const std::string& stem, int code) {
    const Section s = sectionOf(text, section);
    if (!s.found()) return "";
    std::size_t at = s.begin;
    while (at < s.end) {
        const std::size_t eol = text.find('\n', at);
        const std::string name = firstWord(text.substr(at, eol - at));
        if (name.starts_with(stem) && name.ends_with(".asc")) {
            const std::size_t next = eol + 1;
            const std::size_t word = text.find_first_not_of(" \t", next);
            const std::size_t wordEnd = text.find_first_of(" \t\n", word);
            text.replace(word, wordEnd - word, std::to_string(code));
            return name;
        }
        if (eol == std::string::npos) break;
        at = eol + 1;
    }
    return "";
}

// The value of "$set $name = value".
std::string setValue(const std::string& text, const std::string& name) {
    const std::string key = "$set $" + name + " = ";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    return firstWord(text.substr(at + key.size(), text.find('\n', at) - at - key.size()));
}

int modelTimeValue(const std::string& text, const std::string& key) {
    const std::string line = "\n" + key + " = ";
    const std::size_t at = text.find(line);
    if (at == std::string::npos) throw std::runtime_error("no " + key);
    return std::stoi(text.substr(at + line.size()));
}

void replaceOnce(std::string& text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    if (at == std::string::npos) throw std::runtime_error("not found: " + what);
    text.replace(at, what.size(), with);
}

// ---- what a run writes ---------------------------------------------------------

// The cells of a binary double grid: twelve header doubles (columns, rows,
// corners, cell size, nodata and six statistics), then the rows.
std::vector<double> doubleGridCells(const fs::path& file) {
    const std::string bytes = readFile(file);
    if (bytes.size() < 12 * sizeof(double)) return {};
    double header[12];
    std::memcpy(header, bytes.data(), sizeof header);
    const auto count = static_cast<std::size_t>(header[0]) * static_cast<std::size_t>(header[1]);
    if (bytes.size() != sizeof header + count * sizeof(double)) return {};
    std::vector<double> cells(count);
    std::memcpy(cells.data(), bytes.data() + sizeof header, count * sizeof(double));
    return cells;
}

// A statistics table: the zone codes of its columns and, per row, the value
// of every zone column (the dates and the total column left out).
struct Table {
    std::vector<int> codes;
    std::vector<std::vector<double>> rows;
};

Table readTable(const fs::path& file) {
    std::istringstream in(readFile(file));
    Table table;
    std::string line;
    std::getline(in, line);
    std::size_t dateColumns = 0;
    std::istringstream heads(line);
    for (std::string word; heads >> word;) {
        if (word.size() > 2 && word.front() == '"')
            table.codes.push_back(std::stoi(word.substr(1)));
        else if (table.codes.empty())
            ++dateColumns;
    }
    for (int skip = 0; skip < 2 && std::getline(in, line); ++skip) {
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        for (std::size_t k = 0; k < dateColumns && fields >> word; ++k) {
        }
        std::vector<double> values;
        for (std::size_t k = 0; k < table.codes.size(); ++k) {
            double v = 0.0;
            if (!(fields >> v)) break;
            values.push_back(v);
        }
        if (values.size() == table.codes.size()) table.rows.push_back(values);
    }
    return table;
}

// The table of a directory whose description (its second line) starts with
// the given text; nullopt when there is none.
std::optional<Table> tableDescribedAs(const fs::path& directory, const std::string& description) {
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        std::istringstream in(readFile(entry.path()));
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        if (first.starts_with("YY") && second.starts_with(description)) return readTable(entry.path());
    }
    return std::nullopt;
}

// The section [unsatzon_model] of the stored state: per subbasin the
// recession constants of direct runoff and interflow (minutes), the records of
// the flow-time zones (n, sx, zone, share, weight) and the outflows of the
// two linear storages.
struct SubbasinRunoffState {
    int code = 0;
    double kelsqd = 0.0;
    double kelsqi = 0.0;
    std::vector<std::vector<double>> directZones;
    std::vector<std::vector<double>> interflowZones;
    double QDd = 0.0;
    double QIi = 0.0;
};

// The lines of a section of the stored state, from its header on.
std::vector<std::string> storedSection(const std::string& stored, const std::string& name) {
    std::vector<std::string> lines;
    const std::size_t at = stored.find("[" + name + "]\n");
    if (at == std::string::npos) return lines;
    std::istringstream in(stored.substr(at));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<double> numbersOf(const std::vector<std::string>& lines, std::size_t k) {
    std::istringstream fields(lines.at(k));
    std::vector<double> values;
    for (double v; fields >> v;) values.push_back(v);
    return values;
}

// The water's zone records and linear storages of every subbasin, starting
// after line k of the section.
void readZoneRecords(const std::vector<std::string>& lines, std::size_t k,
                     std::vector<SubbasinRunoffState>& subbasins) {
    for (SubbasinRunoffState& s : subbasins) {
        const auto zones = static_cast<std::size_t>(numbersOf(lines, ++k).at(1));
        s.directZones.clear();
        s.interflowZones.clear();
        for (std::size_t m = 0; m < zones; ++m) {
            s.directZones.push_back(numbersOf(lines, ++k));
            s.interflowZones.push_back(numbersOf(lines, ++k));
        }
        s.QDd = numbersOf(lines, ++k).at(0);
        s.QIi = numbersOf(lines, ++k).at(0);
    }
}

// With surface routing, its own section (the same records, its subbasins in
// the soil's order) instead of the soil's records.
std::vector<SubbasinRunoffState> readRunoffState(const std::string& stored, bool surfaceRouting) {
    const std::vector<std::string> lines = storedSection(stored, "unsatzon_model");
    if (lines.empty()) return {};
    const auto count = static_cast<std::size_t>(numbersOf(lines, 1).at(0));
    std::vector<SubbasinRunoffState> subbasins(count);
    for (std::size_t j = 0; j < count; ++j) {
        subbasins[j].code = static_cast<int>(numbersOf(lines, 2).at(j));
        subbasins[j].kelsqd = numbersOf(lines, 3).at(j);
        subbasins[j].kelsqi = numbersOf(lines, 4).at(j);
    }
    if (!surfaceRouting) {
        readZoneRecords(lines, 10, subbasins);  // after the water's flow index
        return subbasins;
    }
    const std::vector<std::string> surface = storedSection(stored, "SurfaceRoutingModel");
    if (surface.empty() || static_cast<std::size_t>(numbersOf(surface, 1).at(0)) != count) return {};
    readZoneRecords(surface, 3, subbasins);  // after the water's flow index
    return subbasins;
}

// The water (mm over the subbasin) on its way to the outlet: in the zones
// beyond the first (the first one's content has left with the step), each
// record's runoff over the weight it will carry when it leaves: its own plus
// that of the zones it still passes, added once per sub-step; and in the two
// linear storages, whose content is c / (1 - c) times their outflow for the
// storage factor c = exp(-dt / k) of a step.
double waterOnItsWay(const SubbasinRunoffState& s, double cells, int subSteps, double stepMinutes,
                     bool linearStorages) {
    double water = 0.0;
    for (const auto* zones : {&s.directZones, &s.interflowZones}) {
        double sharePassed = 0.0;
        for (std::size_t m = 0; m < zones->size(); ++m) {
            const std::vector<double>& record = (*zones)[m];
            const double weight = record.at(4) + subSteps * cells * sharePassed;
            if (m > 0 && weight > 0.0) water += record.at(1) / weight;
            sharePassed += record.at(3);
        }
    }
    if (linearStorages)
        for (const auto& [k, outflow] : {std::pair{s.kelsqd, s.QDd}, std::pair{s.kelsqi, s.QIi}}) {
            const double c = std::exp(-stepMinutes / k);
            water += c / (1.0 - c) * outflow;
        }
    return water;
}

// The contents of the glacier's linear storages of ice, firn and snow per
// subbasin (in the order of the ranked subbasin codes), from the section
// [snow_model] of the stored state; empty when no file holds it.
std::vector<std::vector<double>> readGlacierStorages(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        const std::vector<std::string> lines = storedSection(readFile(entry.path()), "snow_model");
        if (lines.size() < 2) continue;
        const auto count = static_cast<std::size_t>(numbersOf(lines, 1).at(0));
        std::vector<std::vector<double>> storages(count, std::vector<double>(3, 0.0));
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t s = 0; s < 3; ++s) storages[i][s] = numbersOf(lines, 2 + 3 * i + s).at(1);
        return storages;
    }
    return {};
}

// ---- the channels and reservoirs -----------------------------------------------

// The channel network of the control's routing descriptions: the storage
// constants (hours) of every tributary channel (keyed by its subbasin code)
// and of every inflow channel (keyed by its inflow code, with its area in
// km2), and the subbasins that drain into another one's outlet.
struct ChannelNetwork {
    struct Channel {
        double kMain = 0.0, kFlood = 0.0, area = 0.0;
    };
    std::map<int, Channel> tributaries, inflows;
    std::vector<int> drainingCodes;
    double qmin = 0.0, qmax = 0.0, intervals = 0.0;
    int splitting = 0;
    std::string problem;  // what the test cannot follow, empty when none
};

// A value "key=number" of a channel line, 0 when missing (the routing then
// takes its default).
double channelValue(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + "=");
    return at == std::string::npos ? 0.0 : std::stod(line.substr(at + key.size() + 1));
}

ChannelNetwork readChannelNetwork(const std::string& text) {
    ChannelNetwork net;
    const Section s = sectionOf(text, "routing_model");
    const std::vector<std::string> lines = linesOf(text, s);
    if (lines.size() < 3) return net;
    std::istringstream range(lines[2]);
    range >> net.qmin >> net.qmax >> net.intervals >> net.splitting;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string keyword;
        int code = 0;
        if (!(words >> keyword)) continue;
        if (keyword == "SUMTRIB") net.problem = "a summed channel (SUMTRIB)";
        if (keyword == "TG" && channelValue(line, "AF") != 1.0) net.problem = "a description factor other than 1";
        if (keyword == "ZL" && line.find("intern") == std::string::npos) net.problem = "an inflow from outside";
        if ((keyword != "OL" && keyword != "ZL") || !(words >> code)) continue;
        ChannelNetwork::Channel c{channelValue(line, "kh"), channelValue(line, "kv"), channelValue(line, "AE")};
        if (c.kMain <= 0.0 || c.kFlood <= 0.0) net.problem = "a channel with a default storage constant";
        if (keyword == "OL") {
            net.tributaries[code] = c;
            net.drainingCodes.push_back(code);
        } else {
            net.inflows[code] = c;
        }
    }
    return net;
}

// A water-level/discharge table: its number of sub-channels and the
// translation (sub-intervals) of every row.
struct WqTable {
    int subChannels = 0;
    std::vector<int> delta{0};  // rows from 1
};

WqTable readWqTable(const fs::path& file) {
    WqTable table;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("number of sub-channels")) table.subChannels = std::stoi(line.substr(line.find(':') + 1));
        std::istringstream fields(line);
        int row = 0;
        std::vector<double> values;
        if (!(fields >> row) || row != static_cast<int>(table.delta.size())) continue;
        for (double v; fields >> v;) values.push_back(v);
        if (values.size() == 11) table.delta.push_back(static_cast<int>(values[9]));
    }
    return table;
}

// The stored routing state of a run: the water of the channels (catchment
// mm) and the reservoirs' volume (m3).
struct RoutingStore {
    double channels = 0.0;
    double reservoirs = 0.0;
    std::string problem;
};

// The translation buffer (water) of one position, its sub-channels' outflows
// of the last step per sub-interval and their flood-plain shares.
struct StoredChannel {
    int position = 0;
    std::vector<double> buffer;
    std::vector<std::vector<double>> outflows;
    std::vector<double> floodShares;
};

// The numbers of a stored line before its comment.
std::vector<double> storedNumbers(const std::string& line) {
    std::istringstream fields(line.substr(0, line.find('(')));
    std::vector<double> values;
    for (std::string word; fields >> word;) values.push_back(std::stod(word));
    return values;
}

// Reads the section [routing_model] of the stored state.  A sub-channel
// translates the water of the last d sub-intervals (d from its table at the
// largest input of the last step) and holds in each linear storage
// c / (1 - c) times its outflow, c = exp(-1 / k) per step; every
// sub-interval carries 1 / S of the step's water.  The input of a
// sub-channel was the outflow of the one above it; the top one's input
// stands as the newest S values of its translation, at the smallest d that
// fits them (older water lies at a translation that does not fit it).
RoutingStore readRoutingStore(const fs::path& directory, const fs::path& tables, const ChannelNetwork& net,
                              double stepMinutes, int subbasins, const std::vector<double>& areaShareOf,
                              double catchmentKm2) {
    RoutingStore store;
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file() && lines.empty()) lines = storedSection(readFile(entry.path()), "routing_model");
    if (lines.empty()) {
        store.problem = "no stored routing state";
        return store;
    }
    std::vector<StoredChannel> channels;
    bool inBuffer = false;
    int flowIndex = 0;
    for (std::size_t k = 1; k < lines.size() && !lines[k].starts_with("["); ++k) {
        const std::string& line = lines[k];
        const std::vector<double> numbers = storedNumbers(line);
        if (line.find("(tracer/flow index and") != std::string::npos) {
            // A flow index's values may end on its successor's header line.
            if (inBuffer && flowIndex == 0)
                channels.back().buffer.insert(channels.back().buffer.end(), numbers.begin(), numbers.end() - 2);
            flowIndex = static_cast<int>(numbers.at(numbers.size() - 2));
            if (flowIndex == 0) channels.push_back({static_cast<int>(numbers.back()), {}, {}, {}});
            inBuffer = true;
        } else if (line.find(".Qaus[subchannel") != std::string::npos) {
            inBuffer = false;
            channels.back().outflows.push_back(numbers);
        } else if (line.find(".qvzuq[subchannel") != std::string::npos) {
            channels.back().floodShares.push_back(numbers.at(0));
        } else if (line.find("(reservoir ") != std::string::npos) {
            store.reservoirs += numbers.at(0);
        } else if (line.find('(') != std::string::npos) {
            inBuffer = false;
        } else if (inBuffer && flowIndex == 0) {
            channels.back().buffer.insert(channels.back().buffer.end(), numbers.begin(), numbers.end());
        }
    }
    const auto rowOf = [&](double q) {
        const double dlog = std::log(net.qmax / net.qmin) / net.intervals;
        int k = 1;
        if (dlog > 0.0)
            k = std::max(1, static_cast<int>(std::ceil(std::log(std::max(1e-7, 16666.668 / stepMinutes * q) / net.qmin) / dlog)));
        return std::min(k, static_cast<int>(net.intervals) + 1);
    };
    for (const StoredChannel& c : channels) {
        const bool inflow = c.position > subbasins;
        const int code = inflow ? c.position - subbasins : c.position;
        char name[32];
        std::snprintf(name, sizeof name, inflow ? "wq_tabZL.%.3d" : "wq_table.%.3d", code);
        const WqTable table = readWqTable(tables / name);
        const auto& listed = inflow ? net.inflows : net.tributaries;
        const auto found = listed.find(code);
        const int m = table.subChannels;
        if (found == listed.end() || m < 1 || static_cast<int>(c.outflows.size()) != m ||
            static_cast<int>(c.floodShares.size()) != m) {
            store.problem = std::string("the stored channel at position ") + std::to_string(c.position) +
                            " does not match its table " + name;
            return store;
        }
        const auto S = static_cast<int>(c.outflows[0].size());
        const int block = (static_cast<int>(c.buffer.size()) - S) / m;
        const double cm = std::exp(-1.0 / found->second.kMain) / (1.0 - std::exp(-1.0 / found->second.kMain));
        const double cf = std::exp(-1.0 / found->second.kFlood) / (1.0 - std::exp(-1.0 / found->second.kFlood));
        const auto largest = [](const std::vector<double>& v, std::size_t from, std::size_t count) {
            double x = v.at(from);
            for (std::size_t i = from; i < from + count; ++i) x = std::max(x, v.at(i));
            return x;
        };
        double water = 0.0;  // mm per step over the channel's area
        for (int s = 1; s <= m; ++s) {
            const auto base = static_cast<std::size_t>(block * (s - 1));  // element 1 is buffer[0]
            int d = -1;
            if (s < m) {
                d = table.delta.at(static_cast<std::size_t>(rowOf(largest(c.outflows[static_cast<std::size_t>(s)], 0, S))));
            } else {
                // With no translation left, water still held may have joined
                // the input, which then fits the shortest translation too.
                for (int candidate = 0; candidate <= block - S && d < 0; ++candidate) {
                    const double input = largest(c.buffer, base + static_cast<std::size_t>(candidate), S);
                    if (table.delta.at(static_cast<std::size_t>(rowOf(input))) == candidate) d = candidate;
                }
                if (d < 0) {
                    store.problem = std::string("no translation fits the top sub-channel of ") + name;
                    return store;
                }
            }
            for (std::size_t i = base + static_cast<std::size_t>(S); i < base + static_cast<std::size_t>(S + d); ++i)
                water += c.buffer.at(i) / S;
            const double phi = c.floodShares[static_cast<std::size_t>(s - 1)];
            for (const double q : c.outflows[static_cast<std::size_t>(s - 1)])
                water += (cm * (1.0 - phi) + cf * phi) * q / S;
        }
        store.channels +=
            water * (inflow ? found->second.area / catchmentKm2 : areaShareOf.at(static_cast<std::size_t>(c.position)));
    }
    return store;
}

// The abstractions that take water out of the model write its rate (m3/s)
// per step into tables whose second line names them "abstraction_<code>":
// the sum of the rates over the rows after the first.
double abstractedRates(const fs::path& directory) {
    double sum = 0.0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        std::istringstream in(readFile(entry.path()));
        std::string first, second, third;
        std::getline(in, first);
        std::getline(in, second);
        std::getline(in, third);
        if (!first.starts_with("YY") || !second.starts_with("abstraction_")) continue;
        const std::size_t dateColumns = first.find("\tmm") != std::string::npos ? 5 : 4;
        std::size_t row = 0;
        for (std::string line; std::getline(in, line); ++row) {
            std::istringstream fields(line);
            double v = 0.0;
            for (std::size_t k = 0; k <= dateColumns && fields >> v; ++k) {
            }
            if (row > 0) sum += v;
        }
    }
    return sum;
}

// ---- the cases -----------------------------------------------------------------

struct BalanceCase {
    std::string control;  // the file of examples/
    // The end of the shortened run, and of its shorter form under the sanitizers.
    int endDay, endMonth, endHour;
    int sanitizerEndDay, sanitizerEndMonth, sanitizerEndHour;
    // The example whose run leaves the state this one starts from (read code 1).
    std::string runsFirst;
    // A variant of the example: its name, and the texts that replace others.
    std::string variant = "";
    std::vector<std::pair<std::string, std::string>> edits = {};
};

std::ostream& operator<<(std::ostream& out, const BalanceCase& c) { return out << c.control; }

// Each run covers rain or snow: June 3 brings the first rain of the summer
// runs, January 3 the first snow of the winter runs.
const BalanceCase cases[] = {
    {"example_catchment_daily.ini", 6, 6, 24, 4, 6, 24, ""},
    {"example_catchment_winter.ini", 4, 1, 24, 3, 1, 20, ""},
    {"example_catchment_frozen.ini", 4, 1, 24, 3, 1, 20, ""},
    {"example_catchment_slides.ini", 6, 1, 24, 4, 1, 24, ""},
    {"example_catchment_winter_energy.ini", 4, 1, 24, 3, 1, 20, ""},
    {"example_catchment_forest.ini", 4, 1, 24, 3, 1, 20, ""},
    {"example_catchment_glacier_energy.ini", 4, 1, 24, 3, 1, 20, ""},
    {"example_catchment_glacier.ini", 4, 6, 24, 3, 6, 20, ""},
    // Without the glacier's melt tables: the glacier runoff drains the same melt.
    {"example_catchment_glacier.ini", 4, 6, 24, 3, 6, 20, "", "without_melt_tables",
     {{"glacier_firn_melt.stat 2001", "glacier_firn_melt.stat 0"},
      {"glacier_ice_melt.stat 2001", "glacier_ice_melt.stat 0"},
      {"glacier_snow_melt.stat 2001", "glacier_snow_melt.stat 0"}}},
    // The June run with two sub-steps per hour, its aquifer drained by the
    // fixed heads at the subbasins' outlets, and without them; and with one.
    {"example_catchment.ini", 4, 6, 24, 3, 6, 20, ""},
    {"example_catchment.ini", 4, 6, 24, 3, 6, 20, "", "without_fixed_heads",
     {{"aquifer_fixed_head.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 1",
       "aquifer_fixed_head.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 0 defaultValue = -9999"}}},
    {"example_catchment.ini", 4, 6, 24, 3, 6, 20, "", "one_substep",
     {{"[soil_surface_groundwater_substeps]\n2", "[soil_surface_groundwater_substeps]\n1"}}},
    // The June run once more from the state a shortened run of the first left.
    {"example_restart.ini", 4, 6, 24, 3, 6, 20, "example_catchment.ini"},
    // The surface routing, its water on the ground, zones and storages, in two
    // sub-steps per hour and in one.
    {"example_catchment_surface_tracers.ini", 4, 6, 24, 3, 6, 20, ""},
    {"example_catchment_surface_tracers.ini", 4, 6, 24, 3, 6, 20, "", "one_substep",
     {{"[soil_surface_groundwater_substeps]\n2", "[soil_surface_groundwater_substeps]\n1"}}},
    {"example_catchment_layered_snow.ini", 4, 1, 24, 3, 1, 20, ""},
    // The water-use run's silting-up and ponds, in two sub-steps per hour,
    // without the irrigation, the river exchange and the surface routing.
    {"example_catchment_water_use.ini", 4, 6, 24, 3, 6, 20, "", "silting_up",
     {{"[irrigation]\n1", "[irrigation]\n0"},
      {"2                          surface water interaction", "0                          surface water interaction"},
      {"[SurfaceRoutingModel]\n1", "[SurfaceRoutingModel]\n0"}}},
    // The same with the surface routing of the water standing on the ground,
    // in two sub-steps per hour and in one.
    {"example_catchment_water_use.ini", 4, 6, 24, 3, 6, 20, "", "silting_up_surface_routing",
     {{"[irrigation]\n1", "[irrigation]\n0"},
      {"2                          surface water interaction", "0                          surface water interaction"}}},
    {"example_catchment_water_use.ini", 4, 6, 24, 3, 6, 20, "", "silting_up_surface_routing_one_substep",
     {{"[irrigation]\n1", "[irrigation]\n0"},
      {"2                          surface water interaction", "0                          surface water interaction"},
      {"[soil_surface_groundwater_substeps]\n2", "[soil_surface_groundwater_substeps]\n1"}}},
    // With the irrigation from the wells and the rivers as well.
    {"example_catchment_water_use.ini", 4, 6, 24, 3, 6, 20, "", "irrigation",
     {{"2                          surface water interaction", "0                          surface water interaction"}}},
    // The whole water-use run, with the rivers and the soil exchanging water:
    // the exfiltration into the rivers is part of the baseflow in the total
    // runoff; the water table lies above the river beds, so no river water
    // infiltrates.
    {"example_catchment_water_use.ini", 4, 6, 24, 3, 6, 20, ""},
    // The same with river beds 0.5 m below the ground, above the water
    // table: river water infiltrates into the soil, taken from the channels.
    {"example_catchment_water_use.ini", 4, 6, 24, 3, 6, 20, "", "river_infiltration",
     {{"river_depth.asc river_depth fillcode = 0 readcode = 1 writecode = 0",
       "river_depth.asc river_depth fillcode = 0 readcode = 0 defaultValue = 0.5 writecode = 0"}}},
};

class CatchmentWaterBalance : public ::testing::TestWithParam<BalanceCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        ec::writeInputFiles(dir.path() / "input");
    }

    // The control text of an example, ending at the case's end.
    std::string shortened(const std::string& file) const {
        const BalanceCase& c = GetParam();
        const std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / file);
        return testsupport::underSanitizers
                   ? testsupport::endingOn(text, c.sanitizerEndDay, c.sanitizerEndMonth, c.sanitizerEndHour)
                   : testsupport::endingOn(text, c.endDay, c.endMonth, c.endHour);
    }

    // Runs a control text from the scratch directory; its output directory is made first.
    void run(const std::string& name, const std::string& text) {
        fs::create_directories(dir.path() / setValue(text, "outpath"));
        dir.write(name, text);
        std::string console;
        ASSERT_EQ(testsupport::runProgramIn(dir.path(), name + " -diagfile:" + name + ".xml", console,
                                            "OMP_NUM_THREADS=2 "),
                  0)
            << name << "\n"
            << console;
    }

    testsupport::TemporaryDirectory dir;
};

TEST_P(CatchmentWaterBalance, PrecipitationIsEvapotranspirationRunoffAndStorageChange) {
    const BalanceCase& c = GetParam();
    if (!c.runsFirst.empty()) {
        ASSERT_NO_FATAL_FAILURE(run("first.ini", shortened(c.runsFirst)));
    }

    std::string text = shortened(c.control);
    for (const auto& [from, to] : c.edits) replaceOnce(text, from, to);
    replaceOnce(text, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
    replaceOnce(text, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
    constexpr int runSum = 13;  // the sum over the run, and the last grid at the end
    constexpr int atEnd = 3;    // the grid at the end of the run
    struct Term {
        std::string what;
        std::string file;  // the grid's file name
        bool storage;
        bool input = false;    // water entering the catchment
        bool counted = true;   // false: only shown, another term holds the water
        bool boundary = false;  // water given (positive) or taken (negative) at the boundary
        // The grid holds its amount per unit of the glacier part of a cell
        // (weighted by the glacier share g) or of the part without glacier (1 - g).
        enum class Area { cell, glacier, offGlacier } area = Area::cell;
    };
    std::vector<Term> terms;
    const auto term = [&](const std::string& what, bool on, const std::string& section, const std::string& stem,
                          bool storage, bool input = false, bool counted = true) {
        if (!on) return;
        const std::string file = setWriteCode(text, section, stem, storage ? atEnd : runSum);
        ASSERT_FALSE(file.empty()) << what << ": no grid " << stem << "*.asc in [" << section << "]";
        terms.push_back({what, file, storage, input, counted});
    };
    const bool snow = moduleOn(text, "snow_model");
    const bool interception = moduleOn(text, "interception_model");
    const std::string interceptionMethod = valueAt(text, "interception_model", 3);
    const bool crowns = interception && (interceptionMethod == "21" || interceptionMethod == "31");
    ASSERT_TRUE(moduleOn(text, "unsatzon_model")) << "the balance closes at the soil's runoff";
    ASSERT_TRUE(moduleOn(text, "evapotranspiration"));
    // The snow methods with a deposition index add the drifted snow, the
    // snowfall times the index, to what falls: the water reaching the ground
    // is then the snow model's rain and snow, the precipitation only shown.
    const std::string snowMethod = valueAt(text, "snow_model", 3);
    const bool drift = snow && (snowMethod == "7" || snowMethod == "9" || snowMethod == "10" || snowMethod == "11" ||
                                snowMethod == "13" || snowMethod == "14");
    ASSERT_NO_FATAL_FAILURE(term("rain", drift, "snow_model", "rain", false, true));
    ASSERT_NO_FATAL_FAILURE(term("snowfall with drift", drift, "snow_model", "snow", false, true));
    // The precipitation is interpolated from the stations; without them it is
    // a standard grid, which the examples give as 0 everywhere.
    if (sectionOf(text, "precipitation").found())
        ASSERT_NO_FATAL_FAILURE(term("precipitation", true, "precipitation", "precipitation", false, true, !drift));
    else
        ASSERT_NE(text.find("\nprecipitation.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0 "),
                  std::string::npos)
            << "no precipitation";
    ASSERT_NO_FATAL_FAILURE(term("real evapotranspiration", true, "evapotranspiration", "etr", false));
    ASSERT_NO_FATAL_FAILURE(term("sublimation in the crowns", crowns, "interception_model", "canopy_sublimation", false));
    ASSERT_NO_FATAL_FAILURE(term("soil water", true, "unsatzon_model", "sb_2", true));
    ASSERT_NO_FATAL_FAILURE(term("ponds", valueAt(text, "unsatzon_model", 5) == "1", "unsatzon_model", "pond", true));
    ASSERT_NO_FATAL_FAILURE(term("snow", snow, "snow_model", "snow_total", true));
    // The glacier: the ordinary snow of a glacier cell lies on its part
    // without glacier, the glacier part holds its own snow; firn and ice
    // melt enter the balance from the glacier's stores of ice and firn, and
    // the melt drains through the glacier's linear storages.
    const bool glacier = snow && sectionOf(text, "ice_firn").found();
    if (glacier) {
        terms.back().area = Term::Area::offGlacier;
        ASSERT_NO_FATAL_FAILURE(term("ice melt", true, "ice_firn", "ice_melt", false, true));
        terms.back().area = Term::Area::glacier;
        ASSERT_NO_FATAL_FAILURE(term("firn melt", true, "ice_firn", "firn_melt", false, true));
        terms.back().area = Term::Area::glacier;
        ASSERT_NO_FATAL_FAILURE(term("solid snow on the glacier", true, "ice_firn", "snow_solid_glacier", true));
        terms.back().area = Term::Area::glacier;
        ASSERT_NO_FATAL_FAILURE(term("liquid snow on the glacier", true, "ice_firn", "snow_liquid_glacier", true));
        terms.back().area = Term::Area::glacier;
        // Its evaporation is a part of the real evapotranspiration.
        ASSERT_NO_FATAL_FAILURE(term("evaporation of the snow on the glacier", true, "ice_firn",
                                     "snow_evaporation_glacier", false, false, false));
        terms.back().area = Term::Area::glacier;
    }
    ASSERT_NO_FATAL_FAILURE(term("water on the leaves", interception, "interception_model", "interception_storage", true));
    // A standard grid written at the end of the run; returns its file name.
    const auto standardGridAtEnd = [&](const std::string& gridName) -> std::string {
        const std::size_t at = text.find(" " + gridName + " ");
        if (at == std::string::npos) return "";
        const std::size_t line = text.rfind('\n', at) + 1;
        const std::size_t code = text.find("writecode = ", at);
        if (code > text.find('\n', at)) return "";
        text.replace(code, text.find_first_of(" \t\n", code + 12) - code, "writecode = " + std::to_string(atEnd));
        return firstWord(text.substr(line, at - line));
    };
    // The water standing on the ground that the surface routing moves.
    const bool surfaceRouting = moduleOn(text, "SurfaceRoutingModel");
    if (surfaceRouting) {
        const std::string file = standardGridAtEnd("SurfStorSiltingUp");
        ASSERT_FALSE(file.empty()) << "no grid SurfStorSiltingUp";
        terms.push_back({"water on the ground", file, true});
    }
    // The groundwater's balance grid shows, cell by cell and summed over the
    // sub-steps, what its storage change and lateral flows leave open: the
    // water that flows into a fixed-head cell leaves the catchment there
    // (negative); everywhere else it is the rounding of the heads.
    if (moduleOn(text, "groundwater_flow")) {
        ASSERT_NO_FATAL_FAILURE(term("groundwater boundary", true, "groundwater_flow", "gw_balance", false));
        terms.back().boundary = true;
    }
    ASSERT_NO_FATAL_FAILURE(term("snow in the crowns", crowns, "interception_model", "canopy_load", true));
    // With the groundwater model and a surface water interaction of 2 or
    // more, river water infiltrates where the water table lies below the
    // river bed: water of the channels entering the soil.
    const std::size_t interactionAt = text.find("surface water interaction");
    const bool riverInfiltration =
        moduleOn(text, "groundwater_flow") && interactionAt != std::string::npos &&
        std::stoi(text.substr(text.rfind('\n', interactionAt) + 1)) >= 2;
    ASSERT_NO_FATAL_FAILURE(
        term("infiltration from the rivers", riverInfiltration, "unsatzon_model", "gwin", false, true));

    // The channels: the routed table in m3/s (its five decimals are finer
    // than those of mm), the storages from the stored routing state.
    const bool routing = moduleOn(text, "routing_model");
    const ChannelNetwork network = routing ? readChannelNetwork(text) : ChannelNetwork{};
    ASSERT_TRUE(network.problem.empty()) << "the balance cannot follow " << network.problem;
    if (routing) replaceOnce(text, "\n0           # second switch", "\n1           # second switch");

    // The irrigation adds its water to the precipitation after that is
    // written: the water from the rivers comes from the channels, beyond the
    // balance's border, while the water from the wells leaves the aquifer
    // within it.  Its grid of the amounts holds both; the irrigation codes
    // tell the cells the rivers water (origin 2, the fourth word of a code's
    // first line in the irrigation table).
    const bool irrigation = moduleOn(text, "irrigation");
    std::string irrigationFile;
    std::vector<double> riverIrrigated;  // per cell: 1 where the rivers give the water
    if (irrigation) {
        irrigationFile = setWriteCode(text, "unsatzon_model", "irrigation", runSum);
        ASSERT_FALSE(irrigationFile.empty()) << "no grid irrigation*.asc in [unsatzon_model]";
        const Section table = sectionOf(text, "irrigation_table");
        ASSERT_TRUE(table.found()) << "no irrigation table";
        std::map<int, int> originOf;
        for (const std::string& line : linesOf(text, table)) {
            std::istringstream words(line);
            std::string code, name, method, origin;
            if (!(words >> code >> name >> method >> origin)) continue;
            if (!std::isdigit(static_cast<unsigned char>(code[0])) || !std::isalpha(static_cast<unsigned char>(name[0])))
                continue;
            originOf[std::stoi(code)] = std::stoi(origin);
        }
        ASSERT_FALSE(originOf.empty()) << "no irrigation codes in the table";
        for (const double code : testsupport::asciiGridCells(dir.path() / "input" / "irrigation_codes.asc")) {
            const auto found = originOf.find(static_cast<int>(code));
            riverIrrigated.push_back(found != originOf.end() && found->second == 2 ? 1.0 : 0.0);
        }
    }

    // The long run, and the run of the first step in a directory beside its
    // output (grid names may be relative to the output directory).
    const std::string output = setValue(text, "outpath");
    ASSERT_FALSE(output.empty());
    ASSERT_NO_FATAL_FAILURE(run("balance.ini", text));
    std::string first = testsupport::endingOn(text, modelTimeValue(text, "startday"),
                                              modelTimeValue(text, "startmonth"), modelTimeValue(text, "starthour"));
    ASSERT_TRUE(output.ends_with("/")) << output;
    const std::string firstOutput = output.substr(0, output.size() - 1) + "_first_step/";
    replaceOnce(first, "$set $outpath = " + output, "$set $outpath = " + firstOutput);
    ASSERT_NO_FATAL_FAILURE(run("first_step.ini", first));
    const fs::path end = dir.path() / output;
    const fs::path start = dir.path() / firstOutput;

    // Catchment means with every cell of a subbasin weighted alike.
    const std::vector<double> zones = testsupport::asciiGridCells(dir.path() / "input" / "zones.asc");
    std::map<int, double> cellsOf;
    std::vector<std::size_t> catchment;
    for (std::size_t k = 0; k < zones.size(); ++k)
        if (zones[k] != ec::nodata) {
            catchment.push_back(k);
            cellsOf[static_cast<int>(zones[k])] += 1.0;
        }
    ASSERT_FALSE(catchment.empty());
    const double cells = static_cast<double>(catchment.size());
    // The glacier share of every cell (the glaciers change only at their
    // yearly evaluation, which no run here passes).
    std::vector<double> share(zones.size(), 0.0);
    std::map<int, double> glacierCellsOf;
    if (glacier) {
        const std::size_t at = text.find(" GlacierizedCells ");
        ASSERT_NE(at, std::string::npos) << "no grid GlacierizedCells";
        const std::size_t line = text.rfind('\n', at) + 1;
        share = testsupport::asciiGridCells(dir.path() / "input" / firstWord(text.substr(line, at - line)));
        ASSERT_EQ(share.size(), zones.size());
        for (double& g : share) g = g == ec::nodata ? 0.0 : std::clamp(g, 0.0, 1.0);
        for (const std::size_t k : catchment) glacierCellsOf[static_cast<int>(zones[k])] += share[k];
    }
    const auto gridMean = [&](const fs::path& file,
                              Term::Area area = Term::Area::cell) -> std::optional<double> {
        const std::vector<double> values = doubleGridCells(file);
        if (values.size() != zones.size()) return std::nullopt;
        double sum = 0.0;
        for (const std::size_t k : catchment) {
            const double w = area == Term::Area::glacier      ? share[k]
                             : area == Term::Area::offGlacier ? 1.0 - share[k]
                                                              : 1.0;
            if (w > 0.0) sum += w * values[k];
        }
        return sum / cells;
    };

    // precipitation - evapotranspiration - runoff - storage change, term by term.
    double incoming = 0.0, outgoing = 0.0, residual = 0.0;
    std::ostringstream account;
    account.precision(10);
    for (const Term& t : terms) {
        const std::string stem = t.file.substr(0, t.file.find('.'));
        const std::string name = t.storage ? t.file : stem + ".sum";
        const std::optional<double> atEndOfRun = gridMean(end / name, t.area);
        const std::optional<double> afterFirstStep = gridMean(start / name, t.area);
        ASSERT_TRUE(atEndOfRun && afterFirstStep) << t.what << ": " << name << " not written as a double grid";
        const double amount = *atEndOfRun - *afterFirstStep;
        account << t.what << (t.storage ? " (change) " : " ") << amount << (t.counted ? "\n" : " (shown)\n");
        if (!t.counted) continue;
        if (t.boundary) {
            residual += amount;
        } else if (t.input) {
            incoming += amount;
            residual += amount;
        } else {
            if (!t.storage) outgoing += amount;
            residual -= amount;
        }
    }

    if (irrigation) {
        const std::vector<double> atEndOfRun = doubleGridCells(end / (irrigationFile.substr(0, irrigationFile.find('.')) + ".sum"));
        const std::vector<double> afterFirstStep =
            doubleGridCells(start / (irrigationFile.substr(0, irrigationFile.find('.')) + ".sum"));
        ASSERT_TRUE(atEndOfRun.size() == zones.size() && afterFirstStep.size() == zones.size() &&
                    riverIrrigated.size() == zones.size())
            << "the irrigation amounts not written as a double grid of the catchment's size";
        double fromRivers = 0.0, fromWells = 0.0;
        for (const std::size_t k : catchment) {
            const double amount = atEndOfRun[k] - afterFirstStep[k];
            (riverIrrigated[k] > 0.0 ? fromRivers : fromWells) += amount / cells;
        }
        account << "irrigation from the rivers " << fromRivers << "\nirrigation from the wells " << fromWells
                << " (shown)\n";
        incoming += fromRivers;
        residual += fromRivers;
    }

    // The soil water table holds each step's end, as the grid does (five decimals).
    const std::optional<Table> soilWater = tableDescribedAs(end, "abs. soil moisture 0..profile depth per zone");
    ASSERT_TRUE(soilWater) << "no table of the soil water";
    const auto tableMean = [&](const std::vector<double>& row, const std::vector<int>& codes) {
        double sum = 0.0;
        for (std::size_t z = 0; z < codes.size(); ++z) sum += row[z] * cellsOf.at(codes[z]) / cells;
        return sum;
    };
    const std::string soilGrid = std::find_if(terms.begin(), terms.end(), [](const Term& t) {
                                     return t.what == "soil water";
                                 })->file;
    EXPECT_NEAR(tableMean(soilWater->rows.back(), soilWater->codes), *gridMean(end / soilGrid), 1e-5);
    EXPECT_NEAR(tableMean(soilWater->rows.front(), soilWater->codes), *gridMean(start / soilGrid), 1e-5);

    // The total runoff the subbasins hand on, from its table (six decimals of
    // mm): with surface routing its own, which the channels take.
    const std::optional<Table> runoff = tableDescribedAs(
        end, surfaceRouting ? "Total_Runoff_Surface_Routing" : "total runoff [mm per zone]");
    ASSERT_TRUE(runoff) << "no table of the total runoff";
    ASSERT_GT(runoff->rows.size(), 1u);
    double total = 0.0;
    for (std::size_t r = 1; r < runoff->rows.size(); ++r) total += tableMean(runoff->rows[r], runoff->codes);
    account << "total runoff " << total << "\n";
    outgoing += total;
    residual -= total;

    // The runoff on its way through the subbasins' zones and storages.
    const auto storedRunoff = [&](const fs::path& directory) {
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (!entry.is_regular_file()) continue;
            const std::vector<SubbasinRunoffState> state = readRunoffState(readFile(entry.path()), surfaceRouting);
            if (!state.empty()) return state;
        }
        return std::vector<SubbasinRunoffState>{};
    };
    const int subSteps = std::max(1, std::stoi(valueAt(text, "soil_surface_groundwater_substeps", 1)));
    const double stepMinutes = std::stod(setValue(text, "time"));
    const auto onItsWay = [&](const fs::path& directory) {
        const std::vector<SubbasinRunoffState> state = storedRunoff(directory);
        EXPECT_EQ(state.size(), cellsOf.size()) << "the stored runoff state of " << directory;
        double water = 0.0;
        for (const SubbasinRunoffState& s : state)
            water += cellsOf.at(s.code) / cells * waterOnItsWay(s, cellsOf.at(s.code), subSteps, stepMinutes, true);
        return water;
    };
    const double onItsWayChange = onItsWay(end) - onItsWay(start);
    account << "runoff on its way (change) " << onItsWayChange << "\n";
    residual -= onItsWayChange;

    // The glacier's linear storages of ice, firn and snow hold c / (1 - c)
    // times the outflow they give per step, for c = exp(-dt / k), their
    // contents kept per unit of the subbasin's glacier area.
    if (glacier) {
        std::vector<double> k(3);
        for (std::size_t s = 0; s < 3; ++s) k[s] = std::stod(valueAt(text, "ice_firn", 10 + s));
        const auto inGlacierStorages = [&](const fs::path& directory) {
            const std::vector<std::vector<double>> storages = readGlacierStorages(directory);
            EXPECT_EQ(storages.size(), cellsOf.size()) << "the stored glacier storages of " << directory;
            double water = 0.0;
            std::size_t i = 0;
            for (const auto& [code, count] : cellsOf) {
                if (i >= storages.size()) break;
                for (std::size_t s = 0; s < 3; ++s) {
                    const double c = std::exp(-stepMinutes / 60.0 / k[s]);
                    water += glacierCellsOf[code] / cells * c / (1.0 - c) * storages[i][s];
                }
                ++i;
            }
            return water;
        };
        const double glacierStorageChange = inGlacierStorages(end) - inGlacierStorages(start);
        account << "glacier runoff storages (change) " << glacierStorageChange << "\n";
        residual -= glacierStorageChange;
    }

    // With no precipitation the water the run moves is what leaves the catchment.
    const double scale = std::max(incoming, outgoing);
    ASSERT_GT(scale, 1.0) << account.str();
    EXPECT_LT(std::abs(residual), 1e-6 * scale) << "residual " << residual << " mm of " << scale << " mm\n"
                                                << account.str();

    // On through the channels to the outlets: the runoff handed on, less the
    // river water taken for the irrigation and infiltrating into the soil,
    // is the outflow at the outlets (the subbasins that drain into no other
    // one), the water the abstractions take out of the model, and the change
    // of the water in the channels and reservoirs.  The diversions between
    // the channels stay within them.  Without the routing the runoff leaves
    // at the subbasins' outlets.
    if (!routing) return;
    std::ostringstream channels;
    channels.precision(10);
    const double stepSeconds = stepMinutes * 60.0;
    const std::vector<std::string> zonesHeader = [&] {
        std::istringstream in(readFile(dir.path() / "input" / "zones.asc"));
        std::vector<std::string> words;
        for (std::string w; words.size() < 12 && in >> w;) words.push_back(w);
        return words;
    }();
    const double cellSize = std::stod(zonesHeader.at(9));
    const double catchmentM2 = cells * cellSize * cellSize;
    const auto m3ToMm = [&](double m3) { return m3 / catchmentM2 * 1000.0; };
    double channelResidual = total;
    channels << "runoff handed to the channels " << total << "\n";
    for (const Term& t : terms)
        if (t.what == "infiltration from the rivers") {
            const std::string sum = t.file.substr(0, t.file.find('.')) + ".sum";
            const double amount = *gridMean(end / sum) - *gridMean(start / sum);
            channels << "river water infiltrating " << amount << "\n";
            channelResidual -= amount;
        }
    if (irrigation) {
        const std::vector<double> atEndOfRun =
            doubleGridCells(end / (irrigationFile.substr(0, irrigationFile.find('.')) + ".sum"));
        const std::vector<double> afterFirstStep =
            doubleGridCells(start / (irrigationFile.substr(0, irrigationFile.find('.')) + ".sum"));
        double fromRivers = 0.0;
        for (const std::size_t k : catchment)
            if (riverIrrigated[k] > 0.0) fromRivers += (atEndOfRun[k] - afterFirstStep[k]) / cells;
        channels << "river water for the irrigation " << fromRivers << "\n";
        channelResidual -= fromRivers;
    }
    const std::optional<Table> routed = tableDescribedAs(end, "routed discharge [ m3 per sec ]");
    ASSERT_TRUE(routed) << "no table of the routed discharge in m3/s";
    double outflow = 0.0;
    for (std::size_t z = 0; z < routed->codes.size(); ++z) {
        if (std::find(network.drainingCodes.begin(), network.drainingCodes.end(), routed->codes[z]) !=
            network.drainingCodes.end())
            continue;
        for (std::size_t r = 1; r < routed->rows.size(); ++r) outflow += m3ToMm(routed->rows[r][z] * stepSeconds);
    }
    channels << "outflow at the outlets " << outflow << "\n";
    channelResidual -= outflow;
    const double abstracted = m3ToMm(abstractedRates(end) * stepSeconds);
    channels << "abstracted out of the model " << abstracted << "\n";
    channelResidual -= abstracted;
    // The area share of every subbasin position (the subbasins in the order of their codes).
    std::vector<double> areaShareOf{0.0};
    for (const auto& [code, count] : cellsOf) areaShareOf.push_back(count / cells);
    const auto store = [&](const fs::path& directory) {
        return readRoutingStore(directory, dir.path(), network, stepMinutes, static_cast<int>(cellsOf.size()),
                                areaShareOf, catchmentM2 / 1e6);
    };
    const RoutingStore storeAtEnd = store(end), storeAtStart = store(start);
    ASSERT_TRUE(storeAtEnd.problem.empty() && storeAtStart.problem.empty())
        << storeAtEnd.problem << " " << storeAtStart.problem;
    const double channelChange = storeAtEnd.channels - storeAtStart.channels;
    const double reservoirChange = m3ToMm(storeAtEnd.reservoirs - storeAtStart.reservoirs);
    channels << "water in the channels (change) " << channelChange << "\nwater in the reservoirs (change) "
             << reservoirChange << "\n";
    channelResidual -= channelChange + reservoirChange;
    EXPECT_LT(std::abs(channelResidual), 1e-6 * scale)
        << "channel residual " << channelResidual << " mm of " << scale << " mm\n"
        << channels.str();
}

INSTANTIATE_TEST_SUITE_P(Examples, CatchmentWaterBalance, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<BalanceCase>& info) {
                             std::string name = info.param.control.substr(0, info.param.control.find('.'));
                             if (!info.param.variant.empty()) name += "_" + info.param.variant;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
