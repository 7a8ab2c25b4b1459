// The example catchment run with one broken value at a time in a module
// section of its control file (snow, glacier, evapotranspiration,
// interception and the crowns, surface routing, channel routing, reservoirs
// and their rules, soil, heat transfer and groundwater, the meteorological
// inputs) or in the routing, surface routing, glacier, layered snow and
// evapotranspiration state it stored: every case ends before its first step
// with the section's (or the state reader's) code and one message that
// names the file, the section or block and the key with its value, never
// with NaN in a result, and the run stays within 200 MB of address space.
// Values the model gives a meaning run as that meaning instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <ranges>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// The example's control files the cases edit, each shortened to one step.
struct Base {
    const char* file;
    const char* end;  // the end of the run: one step after its start
    // An edit of both runs of a stored-state case (the stored state holds
    // what the run reads back).
    std::pair<const char*, const char*> stateEdit = {};
    const char* start = nullptr;  // the start hour line, when not the base's
};
const Base example{"example_catchment.ini", "endhour = 2\nendday = 1\nendmonth = 6\n"};
const Base glacier{"example_catchment_glacier.ini", "endhour = 2\nendday = 1\nendmonth = 6\n"};
const Base slides{"example_catchment_slides.ini", "endhour = 24\nendday = 2\nendmonth = 1\n"};
const Base forest{"example_catchment_forest.ini", "endhour = 2\nendday = 1\nendmonth = 1\n"};
// Stored without its tracer, whose soil grids the example does not write.
const Base surface{"example_catchment_surface_tracers.ini", "endhour = 2\nendday = 1\nendmonth = 6\n",
                   {"[substance_transport]\n1     # number", "[substance_transport]\n0     # number"}};
const Base layered{"example_catchment_layered_snow.ini", "endhour = 2\nendday = 1\nendmonth = 1\n"};
const Base frozen{"example_catchment_frozen.ini", "endhour = 2\nendday = 1\nendmonth = 1\n"};
// The frozen example in June (the case edits its start and its data).
const Base frozenJune{"example_catchment_frozen.ini", "endhour = 2\nendday = 1\nendmonth = 6\n"};
const Base waterUse{"example_catchment_water_use.ini", "endhour = 2\nendday = 1\nendmonth = 6\n"};
// Longer runs and the hours of the day, where a value shows only there.
const Base exampleEightHours{"example_catchment.ini", "endhour = 8\nendday = 1\nendmonth = 6\n"};
const Base exampleTwoDays{"example_catchment.ini", "endhour = 2\nendday = 2\nendmonth = 6\n"};
const Base exampleMidday{"example_catchment.ini", "endhour = 12\nendday = 1\nendmonth = 6\n", {}, "starthour = 10\n"};

// The control file, a line of the storage content file, or one value of a
// stored stack of the layered snow.
enum class Target { control, storedState, storedStack };

// A text of a row: written out in its table, or made from the example's
// input files when the row runs.  The tables are made before any test
// starts, in every run of the test program, and the suite writes those
// files only before its first test.
class RowText {
public:
    RowText(std::string text = {}) : make_([text = std::move(text)] { return text; }) {}
    RowText(const char* text) : RowText(std::string(text)) {}
    template <class Make>
        requires std::is_invocable_r_v<std::string, const Make&>
    RowText(Make make) : make_(std::move(make)) {}
    std::string operator()() const { return make_(); }

private:
    std::function<std::string()> make_;
};
// A file written into the input directory: its name and text.
using InputFile = std::pair<std::string, RowText>;

struct Case {
    const char* what;
    const Base* base;
    Target target;
    std::string from;  // replaced at its first occurrence (in the stored state: its whole line; a stack: its file)
    std::string to;    // a stack: the value that replaces level `level` of the first cell of the domain
    int code;
    std::vector<std::string> words;  // besides the file's name
    int level = 0;
    std::string after = {};  // in the storage content file: the line searched for follows this text
    std::pair<std::string, std::string> controlEdit = {};  // a second edit (of the run that reads the stored state)
    InputFile inputFile = {};
};

using Edit = std::pair<std::string, std::string>;
// A value the model gives a meaning, in the control file of the base.
struct Meaning {
    const char* what;
    const Base* base;
    std::string from;
    RowText written;  // the value as written
    RowText meant;    // what the model makes of it
    RowText differs;  // a value of another meaning: other outputs
    // Input files the three runs read instead.
    InputFile writtenInput = {};
    InputFile meantInput = {};
    InputFile differsInput = {};
    // A table and the title of its column that records the value itself,
    // as written: the column is left out of the comparison.
    Edit recordOfTheValue = {};
    // Edits of the control file of all three runs: the setting in which
    // the value shows.
    std::vector<Edit> setting = {};
};

// A row in a failure's report: its text.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }
void PrintTo(const Meaning& c, std::ostream* out) { *out << c.what; }

// Land use 2 of the example ("forest") as its control file writes it, a
// block, and as one line with twelve monthly canopy resistances rsc.
std::string forestBlock() {
    const std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
    const auto begin = text.find("2 forest method = VariableDayCount {");
    return text.substr(begin, text.find("}\n", begin) + 2 - begin);
}
std::string forestAsOneLine(const std::string& rsc) {
    std::string line = "2 forest 0.12";
    for (int month = 1; month <= 12; ++month) line += " " + rsc;
    return line + " 1 110 250 366 6 6 8 7 1.2 1.2 1.2 1.2 0.9 0.9 0.95 0.9 1.2 1.2 1.2 1.2 1.0 3.45\n";
}

// The example's precipitation correction switched on, with a rain factor
// of 1.2, and the regional superposition (on in the example) on or off.
std::pair<std::string, std::string> correctionOn(bool superposition) {
    const std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
    const auto begin = text.find("[precipitation_correction]\n0     # off");
    const std::string last = "[RegionalSuperposition]\n1";
    const std::string from = text.substr(begin, text.find(last, begin) + last.size() - begin);
    std::string to = from;
    to.replace(to.find("0     # off"), 11, "1     # on");
    to.replace(to.find("1.0   # rain"), 3, "1.2");
    if (!superposition) to.back() = '0';
    return {from, to};
}

bool holdsNan(const std::string& text) {
    for (std::size_t at = text.find("nan"); at != std::string::npos; at = text.find("nan", at + 1)) {
        const bool before = at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]));
        const bool after = at + 3 < text.size() && std::isalpha(static_cast<unsigned char>(text[at + 3]));
        if (!before && !after) return true;
    }
    return false;
}

// A tab-separated table without the column titled title in its first line.
std::string withoutColumn(const std::string& table, const std::string& title) {
    std::istringstream lines(table);
    std::string kept;
    std::size_t column = std::string::npos;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (column == std::string::npos) column = std::ranges::find(fields, title) - fields.begin();
        if (column < fields.size()) fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(column));
        for (const std::string& cell : fields) kept += cell + "\t";
        kept += "\n";
    }
    return kept;
}

class ModuleValueRanges : public ::testing::Test {
public:
    // A file of the example's inputs that the suite wrote.
    static fs::path exampleInput(const std::string& name) { return inputs->path() / "input" / name; }

protected:
    static void SetUpTestSuite() {
        inputs = new testsupport::TemporaryDirectory;
        example_catchment::writeInputFiles(inputs->path() / "input");
    }
    static void TearDownTestSuite() {
        delete inputs;
        inputs = nullptr;
    }

    static void replaceFirst(std::string& text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    static void replaceLine(std::string& text, const std::string& from, const std::string& to,
                            const std::string& after = {}) {
        const auto at = text.find(from, text.find(after));
        ASSERT_NE(at, std::string::npos) << from;
        const auto begin = text.rfind('\n', at) + 1;
        const auto end = text.find('\n', at);
        text.replace(begin, end - begin, to);
    }

    // The base control file for one step, its output in dir/output.
    std::string control(const Base& base) const {
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / base.file);
        fs::create_directories(dir.path() / "output");
        replaceFirst(text, "$set $inpath = ./input/", "$set $inpath = " + (inputs->path() / "input").string() + "/");
        const std::string outpath = "$set $outpath = ./";
        const auto at = text.find(outpath);
        if (at != std::string::npos) {
            const auto end = text.find('/', at + outpath.size());
            text.replace(at, end + 1 - at, "$set $outpath = " + (dir.path() / "output").string() + "/");
        }
        // The three end lines, one after the other.
        if (base.start) replaceFirst(text, "starthour = 1\n", base.start);
        const auto endLines = text.find("\nendhour = ") + 1;
        const auto endMonth = text.find("\nendmonth = ", endLines);
        const auto afterEnd = text.find('\n', endMonth + 1) + 1;
        text.replace(endLines, afterEnd - endLines, base.end);
        return text;
    }

    int run(const std::string& text) {
        dir.write("run.ini", text);
        // Within 200 MB of address space: a count that sized memory without a
        // bound fails at once.
        return testsupport::runProgramIn(dir.path(), "run.ini", console, testsupport::boundedAddressSpace(204800));
    }

    // A first run of the base stores its state (once per base); the case
    // edits a copy of it in "state", and its run reads it back.
    std::string fromStoredState(const Case& c) {
        const fs::path stored = dir.path() / ("stored_" + std::string(c.base->file));
        if (!fs::exists(stored)) {
            std::string first = control(*c.base);
            if (c.base->stateEdit.first) replaceFirst(first, c.base->stateEdit.first, c.base->stateEdit.second);
            fs::create_directories(stored);
            replaceFirst(first, "$set $outpath = " + (dir.path() / "output").string() + "/",
                         "$set $outpath = " + stored.string() + "/");
            EXPECT_EQ(run(first), 0) << console;
            for (const auto& entry : fs::directory_iterator(inputs->path() / "input"))
                if (entry.path().extension() == ".asc" && !fs::exists(stored / entry.path().filename()))
                    fs::copy_file(entry.path(), stored / entry.path().filename());
        }
        fs::remove_all(dir.path() / "state");
        fs::copy(stored, dir.path() / "state", fs::copy_options::recursive);
        if (c.target == Target::storedState) {
            const fs::path stored = dir.path() / "state" / "soil_storage.txt_0";
            std::string state = readFile(stored);
            replaceLine(state, c.from, c.to, c.after);
            testsupport::writeFile(stored, state);
        } else if (!c.to.empty()) {
            setSnowStackValue(dir.path() / "state" / c.from, c.level, c.to);
        }

        std::string text = control(*c.base);
        if (c.base->stateEdit.first) replaceFirst(text, c.base->stateEdit.first, c.base->stateEdit.second);
        if (!c.controlEdit.first.empty()) replaceFirst(text, c.controlEdit.first, c.controlEdit.second);
        replaceFirst(text, "InitialStateDirectory = $inpath",
                     "InitialStateDirectory = " + (dir.path() / "state").string() + "/");
        replaceFirst(text, "0                          read code: 0 the initial state", "1 read code: 1 the initial state");
        return text;
    }

    // Runs the case: its code, the file and words in the console, no
    // failed allocation, no NaN in any output.
    void expectCase(const Case& c) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "output");
        const std::string text = c.target == Target::control ? control(*c.base) : fromStoredState(c);
        std::string edited = text;
        if (c.target == Target::control) {
            replaceFirst(edited, c.from, c.to);
            if (!c.controlEdit.first.empty()) replaceFirst(edited, c.controlEdit.first, c.controlEdit.second);
        }
        if (!c.inputFile.first.empty())
            testsupport::writeFile(inputs->path() / "input" / c.inputFile.first, c.inputFile.second());
        // The exit status carries the code's last eight bits.
        EXPECT_EQ(run(edited), c.code % 256) << console;
        if (c.code == 0) return;
        const std::string file = c.target == Target::control     ? "run.ini"
                                 : c.target == Target::storedState ? "soil_storage.txt"
                                                                   : c.from;
        EXPECT_NE(console.find(file), std::string::npos) << console;
        for (const std::string& w : c.words) EXPECT_NE(console.find(w), std::string::npos) << w << "\n" << console;
        EXPECT_EQ(console.find("bad_alloc"), std::string::npos) << console;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "output")) {
            if (!entry.is_regular_file()) continue;
            EXPECT_FALSE(holdsNan(readFile(entry.path()))) << entry.path();
        }
    }
    void expectEach(const std::vector<Case>& cases) {
        for (const Case& c : cases) expectCase(c);
    }

    // The output files of a run of the row's base in the row's setting
    // with the value written as `to`, the input file written first: each
    // file's text by its path, and the table that records the value also
    // without that record.
    std::map<std::string, std::string> outputs(const Meaning& c, const std::string& to, const InputFile& input) {
        fs::remove_all(dir.path() / "output");
        if (!input.first.empty()) testsupport::writeFile(inputs->path() / "input" / input.first, input.second());
        std::string text = control(*c.base);
        for (const auto& [from, with] : c.setting) replaceFirst(text, from, with);
        replaceFirst(text, c.from, to);
        EXPECT_EQ(run(text), 0) << to << "\n" << console;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "output")) {
            if (!entry.is_regular_file()) continue;
            const std::string file = fs::relative(entry.path(), dir.path()).string();
            files[file] = readFile(entry.path());
            if (!c.recordOfTheValue.first.empty() && file.ends_with(c.recordOfTheValue.first))
                files[file + " without its record of the value"] =
                    withoutColumn(files[file], c.recordOfTheValue.second);
        }
        return files;
    }

    // A stored stack is text: twelve header lines, then one value per line,
    // cell by cell, per cell its levels.  The first cell of the domain is the
    // first whose stored snow heights (never nodata there) hold a value.
    void setSnowStackValue(const fs::path& file, int level, const std::string& value) {
        const auto lines = [](const std::string& text) {
            std::vector<std::string> all;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) all.push_back(line);
            return all;
        };
        const std::vector<std::string> heights = lines(readFile(dir.path() / "state" / "hgsnow.stack"));
        std::size_t first = 12;
        while (first < heights.size() && heights[first].rfind("-9999", 0) == 0) ++first;
        std::vector<std::string> values = lines(readFile(file));
        ASSERT_LT(first + static_cast<std::size_t>(level), values.size()) << file;
        values[first + static_cast<std::size_t>(level)] = value;
        std::string text;
        for (const std::string& line : values) text += line + "\n";
        testsupport::writeFile(file, text);
    }

    static testsupport::TemporaryDirectory* inputs;
    testsupport::TemporaryDirectory dir;
    std::string console;
};

testsupport::TemporaryDirectory* ModuleValueRanges::inputs = nullptr;

// An input file of the example with its line `line` (from 1) replaced;
// an empty replacement cuts the file after the line before.
std::string inputWithLine(const std::string& name, std::size_t line, const std::string& replacement) {
    std::istringstream in(readFile(ModuleValueRanges::exampleInput(name)));
    std::string text;
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) {
        if (++n == line) {
            if (replacement.empty()) break;
            l = replacement;
        }
        text += l + "\n";
    }
    return text;
}
// An input file of the example with the words of each line (numbered
// from 1) passed through edit, joined again by single blanks.
std::string inputWithWords(const std::string& name,
                           const std::function<void(std::size_t, std::vector<std::string>&)>& edit) {
    std::istringstream in(readFile(ModuleValueRanges::exampleInput(name)));
    std::string text;
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) {
        std::istringstream words(l);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        edit(++n, w);
        for (std::size_t k = 0; k < w.size(); ++k) text += (k ? " " : "") + w[k];
        text += "\n";
    }
    return text;
}
// The precipitation stations with the first one's elevation (line 2,
// after the four date titles) written as value.
std::string precipitationWithFirstElevation(const std::string& value) {
    return inputWithWords("precipitation.dat", [&](std::size_t line, std::vector<std::string>& w) {
        if (line == 2) w.at(4) = value;
    });
}
// The precipitation of the first eight hours turned to rain that
// differs from station to station (40 mm/h at the first one unless
// firstRain), the first station's elevation written as firstElevation
// when given.
std::string rainyPrecipitation(const std::string& firstElevation = {}, const std::string& firstRain = "40") {
    return inputWithWords("precipitation.dat", [&](std::size_t line, std::vector<std::string>& w) {
        if (line == 2 && !firstElevation.empty()) w.at(4) = firstElevation;
        if (w.size() == 9 && w[0] == "2001" && w[1] == "6" && w[2] == "1" && std::stoi(w[3]) <= 8)
            w = {w[0], w[1], w[2], w[3], firstRain, "30", "35", "45", "50"};
    });
}
// The precipitation stations of the file name with a column before their
// values: a title word in the header lines, a 0 in the records.
std::string precipitationWithExtraColumn(const std::string& name = "precipitation.dat") {
    return inputWithWords(name, [](std::size_t line, std::vector<std::string>& w) {
        if (line > 1 && w.size() > 4) w.insert(w.begin() + 4, line <= 5 ? "extra" : "0");
    });
}
// The zone grid's area of the subbasins codes in km2: its cells of the
// grid's cell size.
std::string zoneArea(const std::vector<int>& codes) {
    const fs::path zones = ModuleValueRanges::exampleInput("zones.asc");
    std::size_t cells = 0;
    for (double v : testsupport::asciiGridCells(zones))
        cells += static_cast<std::size_t>(std::ranges::count(codes, static_cast<int>(v)));
    const std::string header = readFile(zones);
    const double cellsize = std::stod(header.substr(header.find("cellsize") + 8));
    std::ostringstream area;
    area << static_cast<double>(cells) * cellsize * cellsize / 1e6;
    return area.str();
}
// An input grid of the example whose first value that is not nodata
// (a river cell of the river grids) reads value.
std::string gridWithFirstCell(const std::string& name, const std::string& value) {
    std::istringstream in(readFile(ModuleValueRanges::exampleInput(name)));
    std::string text;
    bool replaced = false;
    for (std::string l; std::getline(in, l);) {
        if (!replaced && !l.empty() && !std::isalpha(static_cast<unsigned char>(l[0]))) {
            std::istringstream words(l);
            std::string row;
            for (std::string w; words >> w;) {
                if (!replaced && w != "-9999") {
                    w = value;
                    replaced = true;
                }
                row += w + " ";
            }
            l = row;
        }
        text += l + "\n";
    }
    return text;
}

TEST_F(ModuleValueRanges, UnchangedExamplesRunTheirStep) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    for (const Base* base : {&example, &glacier, &slides, &forest, &surface, &layered, &waterUse}) {
        EXPECT_EQ(run(control(*base)), 0) << base->file << "\n" << console;
        EXPECT_EQ(console.find("FATAL"), std::string::npos) << base->file << "\n" << console;
    }
}

// The rows' names among the test names: the words of each row's text,
// letters and digits joined by underscores.  Rows whose texts give the same
// name end with their index.
std::string rowWords(const char* what) {
    std::string name;
    for (const char* at = what; *at; ++at) {
        if (std::isalnum(static_cast<unsigned char>(*at)))
            name += *at;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}
template <class Row>
std::vector<std::string> rowNames(const std::vector<Row>& rows) {
    std::vector<std::string> names;
    std::map<std::string, int> alike;
    for (const Row& row : rows) ++alike[names.emplace_back(rowWords(row.what))];
    for (std::size_t index = 0; index < names.size(); ++index)
        if (names[index].empty() || alike[names[index]] > 1)
            names[index] = (names[index].empty() ? "row" : names[index]) + "_" + std::to_string(index);
    return names;
}

// Each broken value of the control file: one test per row, so that the
// rows' runs spread over the cores.
const std::vector<Case>& brokenControlValues() {
    const Target inControl = Target::control;
    static const std::vector<Case> rows = {
        // [snow_model]
        {"snow T0R nan", &example, inControl, "0.5                        T0R", "nan   T0R", 17,
         {"[snow_model]: T0R = nan is not a finite number"}},
        // A method above 14 reads rows 44 to 65 as every method above 4 does;
        // the entry for their absence names the method as written.
        {"snow method 15 without rows 44 to 65", &example, inControl, "1                          method: degree-day",
         "15                         method: degree-day", 404,
         {"cannot read additional parameters for snow model methods 5 to 11 from ",
          "run.ini.intern; snow method 15 reads them as every method above 4 does"}},
        {"snow CWH above 1", &example, inControl, "0.1                        CWH", "1.5   CWH", 17,
         {"[snow_model]: CWH = 1.5 is out of range; allowed: [0, 1]"}},
        {"snow degree-day factor below 0", &example, inControl, "3.0                        monthly degree-day",
         "-3.0   monthly degree-day", 17, {"[snow_model]: monthlyDDF[1] = -3 is out of range"}},
        {"snow albedo nan", &example, inControl, "0.9                        ALBsnow_max", "nan   ALBsnow_max", 17,
         {"[snow_model]: ALBsnow_max = nan"}},
        {"snow deposition slope nan", &slides, inControl, "55                         maximum slope for deposition",
         "nan   maximum slope", 405,
         {"[snow_model]: maxDepositionSlope = nan is not a finite number; allowed: [0, 90]", "of the control file run.ini"}},
        {"snow slide fraction 0.05abc", &slides, inControl, "0.05                       fraction of the snow",
         "0.05abc   fraction of the snow", 408, {"[snow_model]: slideMassFrac = 0.05abc is not a number"}},
        {"snow statistics code 4001.5", &slides, inControl, "deposition_daily.stat 4001",
         "deposition_daily.stat 4001.5", 17,
         {"statistics code = 4001.5 is not a whole number", "of the control file run.ini"}},
        // [ice_firn]
        {"glacier firn levels 2.5", &glacier, inControl, "3 1600 0.5                 firn levels",
         "2.5 1600 0.5   firn levels", 80,
         {"Could not read the three parameters firn_levels (int),"}},
        {"glacier firn change with a decimal comma", &glacier, inControl, "3 1600 0.5                 firn levels",
         "3 1600 0,5   firn levels", 80, {"Could not read the three parameters firn_levels (int),"}},
        {"glacier firn levels 2e9", &glacier, inControl, "3 1600 0.5                 firn levels",
         "2000000000 1600 0.5   firn levels", 80,
         {"[ice_firn]: firn_levels = 2000000000 is out of range; allowed: whole number in [1, 1000]"}},
        {"glacier storage constant 0", &glacier, inControl, "24                         kice_els",
         "0   kice_els", 80, {"[ice_firn]: kice_els = 0 is out of range; allowed: (0, inf)"}},
        {"glacier degree-day factor inf", &glacier, inControl, "6.0                        DDFice", "inf   DDFice",
         80, {"[ice_firn]: DDFice = inf is not a finite number"}},
        // [evapotranspiration]
        {"evapotranspiration method 7", &example, inControl, "1                          method: 1 Penman",
         "7   method: 1 Penman", 46, {"[evapotranspiration]: method = 7 is out of range; allowed: one of 1, 2, 3, 4"}},
        {"evapotranspiration coast factor inf", &example, inControl, "1.0                        fk:", "inf   fk:", 17,
         {"[evapotranspiration]: fk = inf is not a finite number"}},
        {"evapotranspiration day share 1.5", &example, inControl, "0.6 0.0\ncloudiness", "1.5 0.0\ncloudiness", 132,
         {"read: amplitude_fraction_day: 1.5", "[evapotranspiration]: amplitude_fraction_day = 1.5 is out of range"}},
        {"evapotranspiration HAMON factor below 0", &example, inControl, "1 1 1 1 1 1 1 1 1 1 1 1",
         "1 1 1 -1 1 1 1 1 1 1 1 1", 17, {"[evapotranspiration]: PEC[4] = -1 is out of range; allowed: [0, inf)"}},
        // [interception_model]: a method outside the list ends with 1161.
        {"interception method 5", &example, inControl, "2                          method: after the snow",
         "5   method: after the snow", 1161,
         {"method 5 is not supported in interception model",
          "[interception_model]: method = 5 is out of range; allowed: one of 1, 2, 11, 12, 21, 22, 31, 32"}},
        {"interception capacity below 0", &example, inControl, "0.2                        storage per unit",
         "-0.2   storage per unit", 17, {"[interception_model]: maximum water layer thickness = -0.2"}},
        // [interception_model]: the thresholds of the snow held in the crowns
        {"canopy leaf-area threshold inf", &forest, inControl,
         "1.0                        leaf area index at or below which", "inf   leaf area index at or below which", 17,
         {"[interception_model]: minCanopySnowLAI = inf is not a finite number"}},
        {"canopy roughness threshold nan", &forest, inControl, "0.1                        roughness length at or",
         "nan   roughness length at or", 17, {"[interception_model]: minCanopySnowZ0 = nan is not a finite number"}},
        // [SurfaceRoutingModel]: inner steps and iterations that bound its loops
        {"surface inner step of 1e-9 s", &surface, inControl, "10                         minimum sub time step",
         "1e-9   minimum sub time step", 17,
         {"[SurfaceRoutingModel]: minSubTimeStep = 1e-09 is out of range; allowed: [0.0018, inf)"}},
        {"surface iterations 2e9", &surface, inControl, "20                         maximum iteration steps for A_NL",
         "2000000000   maximum iteration steps for A_NL", 17,
         {"[SurfaceRoutingModel]: maxIterANL = 2000000000 is out of range; allowed: whole number in [0, 100000]"}},
        // [routing_model] and its descriptions
        {"routing table intervals 2e9", &example, inControl, "1 1000 10 2 ", "1 1000 2e9 2 ", 17,
         {"[routing_model]: number of table intervals = 2000000000 is out of range"}},
        {"routing sub-intervals 2e9", &example, inControl, "1 1000 10 2 ", "1 1000 10 2000000000 ", 17,
         {"[routing_model]: splitting = 2000000000 is out of range; allowed: whole number in [1, 10000]"}},
        {"routing table line with a trailing word", &example, inControl, "1 1000 10 2 ", "1 1000 10 2x ", 17,
         {"[routing_model]: splitting = 2x is not a number", "is line 431 of the control file"}},
        {"channel length inf", &example, inControl, "L=9000", "L=inf", 17,
         {"[routing_model] TG 3: OL 1: channel length = inf is not a finite number"}},
        {"description factor 0", &example, inControl, "AF=1.0)      the outlet", "AF=0)      the outlet", 17,
         {"[routing_model] TG 3: factor = 0 is out of range; allowed: (0, inf)"}},
        {"channel of a travel time beyond any run", &example, inControl, "L=6000", "L=6e12", 17,
         {"[routing_model] TG 3: the channel of subbasin 2", "storage elements"}},
        // reservoirs and their rules
        {"reservoir V0 nan", &example, inControl, "V0 = 400000", "V0 = nan", 35,
         {"[routing_model] reservoir 1: V0 = nan is not a finite number; allowed: [0, inf)"}},
        {"reservoir sub-steps of no length", &example, inControl, "C0 = 0 0 0 0 0 0 0 0 0",
         "C0 = 0 0 0 0 0 0 0 0 0 dTmin = 1e-9", 35,
         {"[routing_model] reservoir 1: dTmin = 1e-09 is out of range; allowed: [1, inf)"}},
        {"rule table of 2e9 rows", &example, inControl, "[abstraction_rule_reservoir_1]\n2\n",
         "[abstraction_rule_reservoir_1]\n2000000000\n", 34,
         {"section [abstraction_rule_reservoir_1]", "the row count = 2000000000 is out of range"}},
        {"rule table volumes descending", &example, inControl, "2000000  4", "-5  4", 34,
         {"section [abstraction_rule_reservoir_1]", "must not descend, but table row 2 holds -5 after 0",
          "is line 447 of the control file"}},
        {"rule table row count in hex", &example, inControl, "[abstraction_rule_reservoir_1]\n2\n",
         "[abstraction_rule_reservoir_1]\n0x2\n", 34,
         {"section [abstraction_rule_reservoir_1]", "the row count = 0x2 is not a number",
          "is line 445 of the control file"}},
        {"rule table more rows than it holds", &example, inControl, "[abstraction_rule_reservoir_1]\n2\n",
         "[abstraction_rule_reservoir_1]\n3\n", 34,
         {"section [abstraction_rule_reservoir_1]", "gives 3 table rows, but the table ends after row 2"}},
        // the readers of values, the configuration sections and the land use: every value read whole
        {"sub-steps 2.5", &example, inControl, "2   # sub-steps", "2.5   # sub-steps", 17,
         {"[soil_surface_groundwater_substeps]: sub step count = 2.5 is not a whole number; allowed: whole number in [1, ",
          "of the control file"}},
        {"sub-steps 3abc", &example, inControl, "2   # sub-steps", "3abc   # sub-steps", 17,
         {"sub step count = 3abc is not a number"}},
        {"output list count 3.5", &example, inControl, "[output_list]\n3   #", "[output_list]\n3.5   #", 17,
         {"[output_list]: number of subbasins in output list = 3.5 is not a whole number; allowed: whole number in [0, ",
          "of the control file"}},
        {"meteorological variables 5abc", &example, inControl, "[meteo_data_count]\n5", "[meteo_data_count]\n5abc",
         17, {"[meteo_data_count]: number of meteorological variables = 5abc is not a number"}},
        {"sub-steps nan", &example, inControl, "2   # sub-steps", "nan   # sub-steps", 17,
         {"sub step count = nan is not a finite number"}},
        {"sub-steps beyond a long", &example, inControl, "2   # sub-steps", "9223372036854775808   # sub-steps", 17,
         {"sub step count = 9223372036854775808 is out of range"}},
        {"standard grid write code 8e3", &example, inControl, "defaultValue = 0.2 writecode = 0",
         "defaultValue = 0.2 writecode = 8e3", 17,
         {"[standard_grids] grid 3: writecode = 8e3 is not a whole number; allowed: whole number in [0, 2147483647]",
          "of the control file"}},
        {"standard grid default value 0,005", &example, inControl, "defaultValue = 0.005", "defaultValue = 0,005", 17,
         {"[standard_grids] grid 6: defaultValue = 0,005 is not a number"}},
        {"standard grid write code missing", &example, inControl, "defaultValue = 0.2 writecode = 0",
         "defaultValue = 0.2 writecode  ; statcode = 5", 17, {"[standard_grids] grid 3: writecode = (nothing)"}},
        {"latitude 47,5", &example, inControl, "47.5    # geographic latitude", "47,5    # geographic latitude", 17,
         {"[coordinates]: latitude = 47,5 is not a number; allowed: [-90, 90]", "of the control file"}},
        {"latitude 95", &example, inControl, "47.5    # geographic latitude", "95    # geographic latitude", 17,
         {"[coordinates]: latitude = 95 is out of range; allowed: [-90, 90]"}},
        // a longitude beyond 180 degrees east: see the values given a meaning
        {"longitude nan", &example, inControl, "8.5     # geographic longitude", "nan     # geographic longitude", 17,
         {"[coordinates]: longitude = nan is not a finite number"}},
        {"soil iterations 0x10", &example, inControl, "max_iterations = 100", "max_iterations = 0x10", 17,
         {"[unsatzon_tuning]: max_iterations = 0x10 is not a number; allowed: whole number in [1, 100000]",
          "of the control file"}},
        {"soil iteration bound nan", &example, inControl, "max_error = 1e-5", "max_error = nan", 17,
         {"[unsatzon_tuning]: max_error = nan is not a finite number; allowed: [0, inf)"}},
        {"leaf area nan", &example, inControl, "LAI = 1.0 1.0 3.5", "LAI = 1.0 nan 3.5", 29,
         {"[landuse_table] land use 1, fix point 2: LAI = nan is not a finite number"}},
        {"canopy resistance nan", &example, inControl, "rsc = 80 80 60 60 80 80;", "rsc = 80 nan 60 60 80 80;", 29,
         {"[landuse_table] land use 1, fix point 2: rsc = nan is not a finite number"}},
        {"monthly canopy resistance nan", &example, inControl, forestBlock(), forestAsOneLine("nan"), 29,
         {"[landuse_table] land use 2, fix point 1: rsc = nan is not a finite number"}},
        {"soil-evaporation resistance below 0", &example, inControl, "rs_evaporation = 200 200 200 200 200 200;",
         "rs_evaporation = 200 -5 200 200 200 200;", 29,
         {"[landuse_table] land use 1, fix point 2: rs_evaporation = -5 is out of range; allowed: [0, inf)"}},
        {"interception capacity of a land use nan", &example, inControl, "IntercepCap = 0.2;",
         "IntercepCap = nan;", 29, {"[landuse_table] land use 1: IntercepCap = nan is not a finite number"}},
        {"fix-point days descending", &example, inControl, "JulDays = 1 110 140 250 290 366;",
         "JulDays = 1 140 110 250 290 366;", 29,
         {"[landuse_table] land use 1: JulDays 110 (fix point 3) follows 140 (fix point 2); the days of the fix "
          "points must ascend"}},
        {"fix-point days equal", &example, inControl, "JulDays = 1 110 140 250 290 366;",
         "JulDays = 1 110 110 250 290 366;", 0, {}},
        {"extinction coefficient nan", &example, inControl, "k_extinct = 0.3;", "k_extinct = nan;", 110,
         {"[multilayer_landuse] land use 1: k_extinct = nan is not a finite number; allowed: [0, inf)"}},
        {"multi-layer land uses 2e9", &example, inControl, "2   # two vegetation layers",
         "2e9   # two vegetation layers", 110,
         {"[multilayer_landuse]: number of entries = 2e9 is not a whole number", "of the control file"}},
        {"multi-layer land uses beyond the section", &example, inControl, "2   # two vegetation layers",
         "2000000000   # two vegetation layers", 110,
         {"[multilayer_landuse]: number of entries = 2000000000 is out of range; allowed: whole number in [1, "}},
        // the regional superposition and the station files
        {"entity count 1.5", &example, inControl, "NumberOfEntities = 1;", "NumberOfEntities = 1.5;", 133,
         {"section [RegionalSuperposition]: NumberOfEntities = \"1.5\" is no whole number of entities (0 or more)"}},
        {"entity count nan", &example, inControl, "NumberOfEntities = 1;", "NumberOfEntities = nan;", 133,
         {"NumberOfEntities = \"nan\" is no whole number"}},
        {"entity write code nan", &example, inControl, "writecode = 83;", "writecode = nan;", 17,
         {"section [RegionalSuperposition], entity wind_chill: writecode = \"nan\" is no whole number"}},
        {"additional columns nan", &example, inControl, "$inpath//precipitation.dat",
         "$inpath//precipitation.dat AdditionalColumns=nan", 49,
         {"AdditionalColumns=nan of station data file nr. ", "is no whole number of columns (0 or more)"}},
        {"precipitation station elevation nan", &example, inControl, "$inpath//precipitation.dat",
         "$inpath//precipitation_nan.dat", 49, {"precipitation_nan.dat", "station 1", "elevation = nan"},
         0, {}, {}, {"precipitation_nan.dat", [] { return precipitationWithFirstElevation("nan"); }}},
        // The correction at the stations (the regional superposition off)
        // reads their elevations: there the bound holds.
        {"precipitation station elevation -9999 read by the correction", &example, inControl,
         "$inpath//precipitation.dat", "$inpath//precipitation_9999.dat", 49,
         {"precipitation_9999.dat", "line 2", "station 1: elevation = -9999 is out of range; allowed: [-1000, 9000]"},
         0, {}, correctionOn(false),
         {"precipitation_9999.dat", [] { return precipitationWithFirstElevation("-9999"); }}},
        // snow and glacier
        {"snow albedo minimum above the maximum", &example, inControl, "0.4                        ALBsnow_min",
         "0.95   ALBsnow_min", 17, {"[snow_model]: ALBsnow_min = 0.95 is out of range; allowed: [0, 0.9]"}},
        {"glacier ice coefficient minimum above the maximum", &glacier, inControl,
         "0.001                      Aice_min", "0.003   Aice_min", 80,
         {"[ice_firn]: Aice_min = 0.003 is out of range; allowed: [0, 0.002]"}},
        // A glacier share above 1 is held to 1, not refused: every cell is then
        // glacierized, as with a share of 1, and needs its glacier code.
        {"glacier share 5", &glacier, inControl, "glacier.asc  GlacierizedCells fillcode = 0 readcode = 1",
         "glacier.asc  GlacierizedCells fillcode = 0 readcode = 0 defaultValue = 5", 80,
         {"There is a cell in the GlacierizedCells-grid having no valid value in"}},
        {"glacier share 1", &glacier, inControl, "glacier.asc  GlacierizedCells fillcode = 0 readcode = 1",
         "glacier.asc  GlacierizedCells fillcode = 0 readcode = 0 defaultValue = 1", 80,
         {"There is a cell in the GlacierizedCells-grid having no valid value in"}},
        // soil, heat transfer and groundwater
        {"soil layer of 1e-300 m", &example, inControl, "  thickness = 0.1 0.3;", "  thickness = 1e-300 0.3;", 29,
         {"[soil_table] soil 1, layer 1: thickness = 1e-300 is out of range; allowed: [0.001, inf)",
          "is line 140 of the control file"}},
        {"soil layer thickness in hex", &example, inControl, "  thickness = 0.1 0.3;", "  thickness = 0x1 0.3;", 29,
         {"[soil_table] soil 1: the value of \"thickness\" cannot be read (\"0x1 0.3\")"}},
        {"recession constant nan", &example, inControl, "6 5 10                     kelsqd",
         "nan 5 10                     kelsqd", 10,
         {"error reading kelsqd[1] for unsatzon_model", "\"nan\" is not a number", "is line 385 of the control file"}},
        {"recession constant with a decimal comma", &example, inControl, "60 50 100                  kelsqi",
         "60 50,5 100                  kelsqi", 10,
         {"error reading kelsqi[2] for unsatzon_model", "line ", "\"50,5\" is not a number",
          "is line 386 of the control file"}},
        {"heat transfer method nan", &frozen, inControl, "11                         method of heat transfer modelling",
         "nan                        method of heat transfer modelling", 17,
         {"[heat_transfer]: method of heat transfer modelling = nan is not a finite number"}},
        {"SOR factor 5", &example, inControl, "1.2                        sor-parameter",
         "5                          sor-parameter", 17,
         {"[groundwater_flow]: sor-parameter = 5 is out of range; allowed: (0, 2)", "is line 413 of the control file"}},
        {"SOR factor 1e300", &example, inControl, "1.2                        sor-parameter",
         "1e300                      sor-parameter", 17,
         {"[groundwater_flow]: sor-parameter = 1e+300 is out of range; allowed: (0, 2)"}},
        {"aquifer storage coefficient 0", &example, inControl, "gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = 0.15",
         "gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = 0", 17,
         {"gw_storage_coeff_1.asc, row ", "gw_storage_coeff_1 = 0 is out of range; allowed: (0, 1]"}},
        {"aquifer conductivity below 0", &example, inControl, "aquifer_k.asc gw_k_y_1 fillcode = 1 readcode = 1",
         "aquifer_k.asc gw_k_y_1 fillcode = 1 readcode = 0 defaultValue = -1e-4", 17,
         {", row ", "gw_k_y_1 = -0.0001 is out of range; allowed: [0, inf)"}},
        // river exchange, channel routing, reservoirs, rule tables, abstractions and dated tables
        {"TG of no subbasin", &example, inControl, "TG 3 (AE=215.5", "TG 9 (AE=215.5", 41,
         {"there is no subbasin with code 9 (routing description 2 of [routing_model] in run.ini.intern, line ",
          "of the control file"}},
        // a channel value of 0 or less takes its default (see the values given a meaning), nan is none
        {"channel slope nan", &example, inControl, "I=0.012", "I=nan", 17,
         {"[routing_model] TG 3: OL 1: slope = nan is not a finite number", "of the control file"}},
        {"channel length with a decimal comma", &example, inControl, "L=9000", "L=9000,5", 17,
         {"[routing_model] TG 3: OL 1: channel length = 9000,5 is not a number"}},
        {"channel width with a trailing word", &example, inControl, "Bh=8", "Bh=8m", 17,
         {"[routing_model] TG 3: OL 1: width of the main channel = 8m is not a number"}},
        // a description's area of 0 or less is its zone grid's, except where an intern or extern
        // abstraction's residual flow and maximum are amounts over the area written
        {"description area 0 with an intern abstraction", &waterUse, inControl, "TG 1 (AE=76.5", "TG 1 (AE=0", 17,
         {"[routing_model] TG 1, AL 1: catchment area (it scales the residual flow and the maximum of the "
          "abstraction) = 0 is out of range; allowed: (0, inf)",
          "is line 499 of the control file"},
         0, {}, {"AL 1 (mode = intern_with_rule_from_reservoir)", "AL 1 (mode = intern 0 0.5 1 m3/s)"}},
        {"description area below 0 with an extern abstraction", &waterUse, inControl, "TG 3 (AE=215.5", "TG 3 (AE=-1",
         17,
         {"[routing_model] TG 3, AL 2: catchment area (it scales the residual flow and the maximum of the "
          "abstraction) = -1 is out of range; allowed: (0, inf)"},
         0, {}, {"AL 2 (mode = from_file input_file = $inpath//water_supply.dat column = 5 output = water_supply.stat)",
                 "AL 2 (mode = extern water_out.stat 0 0.5 2 m3/s)"}},
        {"description area inf", &example, inControl, "AE=215.5", "AE=inf", 17,
         {"[routing_model] TG 3: catchment area = inf is not a finite number"}},
        {"tributary listed twice", &example, inControl, "OL 2 (kh=2", "OL 1 (kh=2", 41,
         {"subbasin 1 is listed as a tributary twice: it already drains to subbasin 3",
          "(routing description 2 of [routing_model] in run.ini.intern, line "}},
        {"reservoir V0 with a trailing word", &example, inControl, "V0 = 400000", "V0 = 400000m3", 35,
         {"[routing_model] reservoir 1: V0 = 400000m3 is not a number; allowed: [0, inf)", "of the control file"}},
        // equal volumes: see the values given a meaning
        {"rule table release below 0", &example, inControl, "2000000  4", "2000000  -4", 34,
         {"section [abstraction_rule_reservoir_1]",
          "table row 2: the flow of column 1 = -4 is out of range; allowed: [0, inf)"}},
        {"rule table release with a trailing word", &example, inControl, "2000000  4", "2000000  4abc", 34,
         {"section [abstraction_rule_reservoir_1]", "table row 2: the value of column 1 = \"4abc\" is no number"}},
        {"abstraction rule abstracting below 0", &waterUse, inControl, "2000000  1", "2000000  -1", 34,
         {"section [abstraction_rule_abstraction_1]", "table row 2: the flow of column 1 = -1 is out of range"}},
        {"river link to no subbasin", &example, inControl, "river_links.asc river_links",
         "river_links_9.asc river_links", 199,
         {"river_links_9.asc, cell row ", "river link 9 names no subbasin: there is no subbasin with code 9"},
         0, {}, {}, {"river_links_9.asc", [] { return gridWithFirstCell("river_links.asc", "9"); }}},
        {"observed table without its value column", &example, inControl, "$inpath//observed_discharge.dat",
         "$inpath//observed_no_values.dat", 203,
         {"observed_no_values.dat, line 3: the row holds no value after its date"},
         0, {}, {}, {"observed_no_values.dat", "observed discharge\nYY MM DD HH\n2001 6 1 1\n2001 6 1 2\n"}},
        {"observed table rows out of date order", &example, inControl, "$inpath//observed_discharge.dat",
         "$inpath//observed_disorder.dat", 203,
         {"observed_disorder.dat, line 5: the date 2001 6 1 3 does not follow the date of the row before"},
         0, {}, {},
         {"observed_disorder.dat", [] { return inputWithLine("observed_discharge.dat", 4, "2001 6 1 3 0.015000"); }}},
        {"abstraction column beyond the table", &waterUse, inControl, "column = 5", "column = 7", 38,
         {"[routing_model] TG 3, AL 2 (input table ", "water_supply.dat with 1 value column): column = 7 is out of range; "
          "allowed: [5, 5]"}},
        {"abstraction table with a word at hour 3", &waterUse, inControl, "$inpath//water_supply.dat", "$inpath//water_supply_word.dat",
         38,
         {"error reading", "water_supply_word.dat for abstraction 2, line 5: value 1 = \"abc\" is not a number"},
         0, {}, {}, {"water_supply_word.dat", [] { return inputWithLine("water_supply.dat", 5, "2001 6 1 3 abc"); }}},
        {"abstraction table with nan at hour 3", &waterUse, inControl, "$inpath//water_supply.dat", "$inpath//water_supply_nan.dat", 38,
         {"water_supply_nan.dat for abstraction 2, line 5: value 1 = \"nan\" is not a finite number"},
         0, {}, {}, {"water_supply_nan.dat", [] { return inputWithLine("water_supply.dat", 5, "2001 6 1 3 nan"); }}},
        {"abstraction rate below 0", &waterUse, inControl, "$inpath//water_supply.dat", "$inpath//water_supply_below_0.dat", 38,
         {"water_supply_below_0.dat, line 3, abstraction 2: abstraction rate (column 5) = -3 is out of range; "
          "allowed: [0, inf)"},
         0, {}, {}, {"water_supply_below_0.dat", [] { return inputWithLine("water_supply.dat", 3, "2001 6 1 1 -3"); }}},
        {"abstraction table out of date order", &waterUse, inControl, "$inpath//water_supply.dat", "$inpath//water_supply_disorder.dat", 38,
         {"water_supply_disorder.dat for abstraction 2, line 5: the date 2001 6 1 3 does not follow"},
         0, {}, {},
         {"water_supply_disorder.dat", [] { return inputWithLine("water_supply.dat", 4, "2001 6 1 3 0.5"); }}},
        {"abstraction table ending before the run", &waterUse, inControl, "$inpath//water_supply.dat", "$inpath//water_supply_short.dat", 39,
         {"error reading from ", "water_supply_short.dat for abstraction 2\nreached end of file before "},
         0, {}, {}, {"water_supply_short.dat", [] { return inputWithLine("water_supply.dat", 4, ""); }}},
        // rule tables' key lines, the column descriptors of the routing and each glacier row at its own line
        {"abstraction rule on weekday 8", &waterUse, inControl, "WeekDays = 12345", "WeekDays = 12348", 34,
         {"section [abstraction_rule_abstraction_1]", "WeekDays = 12348 is out of range; allowed: -1 (every day) or "
          "the digits of the weekdays, 1 (Monday) to 7 (Sunday)", "is line 519 of the control file"}},
        {"observed column with a fraction", &example, inControl, "3 1                          subbasin 3",
         "3 1.5                        subbasin 3", 17,
         {"[routing_model] column descriptor 1: observed column = 1.5 is not a whole number; allowed: whole number in "
          "[0, 2147483647]",
          "is line 435 of the control file"}},
        {"column descriptor of no subbasin", &example, inControl, "3 1                          subbasin 3",
         "9 1                          subbasin 3", 41,
         {"there is no subbasin with code 9 (column descriptor 1 of [routing_model] in run.ini.intern, line ",
          "is line 435 of the control file"}},
        {"glacier evaluation month 13", &glacier, inControl, "9 30                       evaluation",
         "13 30                      evaluation", 80,
         {"[ice_firn]: GMBEvalMonth = 13 is out of range; allowed: [1, 12]", "is line 551 of the control file"}},
        // the land-use and multi-layer land-use tables: every value whole and within its meaning
        {"vegetation cover nan", &example, inControl, "VCF = 0.6 0.6 0.9 0.9 0.7 0.6;",
         "VCF = 0.6 0.6 nan 0.9 0.7 0.6;", 29,
         {"[landuse_table] land use 1, fix point 3: VCF = nan is not a finite number",
          "of the control file", "landuse table code 1: some values could not be read"}},
        {"leaf area with a decimal comma", &example, inControl, "LAI = 1.0 1.0 3.5", "LAI = 1.0 1,5 3.5", 29,
         {"landuse table code 1: key \"LAI\" gives 7 values for 6 fix points"}},
        {"roughness length with a trailing word", &example, inControl, "Z0 = 0.02 0.02 0.05", "Z0 = 0.02 0.02m 0.05", 29,
         {"[landuse_table] land use 1, fix point 2: Z0 = 0.02m is not a number"}},
        {"multi-layer code with a fraction", &example, inControl, "Landuse_Layers = 2, 1;", "Landuse_Layers = 2, 1.5;", 110,
         {"[multilayer_landuse] land use 2: Landuse_Layers = 1.5 is not a whole number\n",
          "of the control file"}},
    };
    return rows;
}

class ModuleValueRangesBroken : public ModuleValueRanges, public ::testing::WithParamInterface<Case> {};

TEST_P(ModuleValueRangesBroken, EachBrokenValueEndsWithItsCodeNamingFileSectionAndKey) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    expectCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, ModuleValueRangesBroken, ::testing::ValuesIn(brokenControlValues()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             static const std::vector<std::string> names = rowNames(brokenControlValues());
                             return names[info.index];
                         });

// The heat transfer method's line of the control file, the method written
// as value.
std::string heatMethodLine(const std::string& value) {
    return value + "                         method of heat transfer modelling";
}

// Each value given a meaning: one test per row, so that the rows' runs
// spread over the cores.
const std::vector<Meaning>& valuesGivenAMeaning() {
    static const std::vector<Meaning> rows = [] {
        // The example's rain of the first hours (written by the suite).
        const std::vector<Edit> rain = {{"$inpath//precipitation.dat", "$inpath//precipitation_rain.dat"}};
        // The frozen example from 1 June, with the example's June data and its
        // rain, and macropores in both soils that take the rain from the first
        // drop on (up to 100 mm/h).
        std::vector<Edit> macroporesInTheRain = {
            {"startmonth = 1", "startmonth = 6"},
            {"$inpath//precipitation_winter.dat", "$inpath//precipitation_rain.dat"}};
        for (const std::string meteo : {"temperature", "air_humidity", "wind_speed", "global_radiation"})
            macroporesInTheRain.emplace_back("$inpath//" + meteo + "_winter.dat", "$inpath//" + meteo + ".dat");
        for (const std::string ksat : {"2e-6", "1.2e-5"})
            macroporesInTheRain.emplace_back(
                "ksat_topmodel = " + ksat + ";\n}",
                "ksat_topmodel = " + ksat + ";\n  PMacroThresh = 0;\n  MacroCapacity = 100;\n}");
        const std::string rule = "[abstraction_rule_reservoir_1]\n";
        return std::vector<Meaning>{
            {"vegetation cover above 1", &example, "VCF = 0.6 0.6 0.9 0.9 0.7 0.6;", "VCF = 1.3 1.3 1.3 1.3 1.3 1.3;",
             "VCF = 1 1 1 1 1 1;", "VCF = 0.5 0.5 0.5 0.5 0.5 0.5;"},
            {"leaf area below 0", &example, "LAI = 1.0 1.0 3.5 3.5 1.5 1.0;", "LAI = -1 -1 -2 -2 -1 -1;",
             "LAI = 0 0 0 0 0 0;", "LAI = 1.0 1.0 3.5 3.5 1.5 1.0;"},
            {"roughness length of 0 or less", &example, "Z0 = 0.02 0.02 0.05 0.05 0.02 0.02;", "Z0 = 0 0 -1 -1 0 0;",
             "Z0 = 0.01 0.01 0.01 0.01 0.01 0.01;", "Z0 = 0.02 0.02 0.05 0.05 0.02 0.02;"},
            {"root depth below 0.01", &example, "RootDepth = 0.2 0.2 0.4 0.4 0.3 0.2;",
             "RootDepth = -0.5 0 0.005 -1 0 -0.5;", "RootDepth = 0.01 0.01 0.01 0.01 0.01 0.01;",
             "RootDepth = 0.2 0.2 0.4 0.4 0.3 0.2;"},
            // In the rain, where the canopy holds water that evaporates.
            {"interception resistance below 0", &example, "rs_interception = 50 50 50 50 50 50;",
             "rs_interception = -5 -5 -5 -5 -5 -5;", "rs_interception = 0 0 0 0 0 0;",
             "rs_interception = 50 50 50 50 50 50;", {}, {}, {}, {}, rain},
            // The interception's own water layer per leaf area is 0.2, as the
            // land use writes it: the third run holds five times that.
            {"interception capacity below 0: not given", &example, "IntercepCap = 0.2;", "IntercepCap = -0.5;",
             "IntercepCap = -1;", "IntercepCap = 1;", {}, {}, {}, {}, rain},
            {"recession constants below 0.001 h", &example, "6 5 10                     kelsqd",
             "-6 0 0.0002                kelsqd", "0.0005 0.0005 0.0005       kelsqd",
             "6 5 10                     kelsqd"},
            // In rain beyond what the soil takes in.
            {"pond capacity below 0: no pond", &example,
             "max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0.005",
             "max_ponding_storage fillcode = 0 readcode = 0 defaultValue = -0.005",
             "max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0",
             "max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0.005", {}, {}, {}, {}, rain},
            // 13 runs as 12, the implicit scheme with the heat the water
            // carries, not as 11 without it.  That heat shows where the
            // macropores carry water into the layers at the air's temperature:
            // the frozen example in June, in the rain, with macropores in its
            // soils.
            {"heat transfer method 13", &frozenJune, heatMethodLine("11"), heatMethodLine("13"), heatMethodLine("12"),
             heatMethodLine("11"), {}, {}, {}, {}, macroporesInTheRain},
            // A river-link cell without width or with its bed above the surface
            // exchanges nothing, as one whose bed lies at the surface; the
            // example's own grids exchange.
            {"river width 0 on a river link", &example, "river_depth.asc river_depth", "river_depth.asc river_depth",
             "river_depth_0.asc river_depth", "river_depth.asc river_depth",
             {"river_width.asc", [] { return gridWithFirstCell("river_width.asc", "0"); }},
             {"river_depth_0.asc", [] { return gridWithFirstCell("river_depth.asc", "0"); }}},
            {"river depth below 0 on a river link", &example, "river_depth.asc river_depth",
             "river_depth_below_0.asc river_depth", "river_depth_0.asc river_depth", "river_depth.asc river_depth",
             {"river_depth_below_0.asc", [] { return gridWithFirstCell("river_depth.asc", "-1.5"); }},
             {"river_depth_0.asc", [] { return gridWithFirstCell("river_depth.asc", "0"); }}},
            {"heat transfer method 5", &frozen, heatMethodLine("11"), heatMethodLine("5 "), heatMethodLine("1 "),
             heatMethodLine("11")},
            // A canopy resistance below 0 acts as 0: the surface resistance is 0
            // whenever it is 0 or less; over a day and an hour, so the daily
            // update of the parameter grids takes it too.  That update writes
            // the grid as the land use gives it, and the control point records
            // that grid.
            {"canopy resistance below 0", &exampleTwoDays, "rsc = 80 80 60 60 80 80;", "rsc = -5 -5 -5 -5 -5 -5;",
             "rsc = 0 0 0 0 0 0;", "rsc = 80 80 60 60 80 80;", {}, {}, {}, {"point_otherdata.txt", "RSC_1"}},
            // The same of the forest's monthly resistances, over a day and an
            // hour, so that the daily update of the parameter grids takes the
            // month's value too.  The control point lies outside the forest:
            // its record of the grid is the same in all three runs and is
            // compared whole.
            {"monthly canopy resistance below 0", &exampleTwoDays, forestBlock(), forestAsOneLine("-5"),
             forestAsOneLine("0"), forestAsOneLine("80")},
            // A negative fix point is no 0: on 1 June (day 152, between the fix
            // points of days 140 and 250) the line from -70 to 70 stands at
            // -54.7, so the resistance is 0 as on a curve of 0 there; a 0 at day
            // 140 would give 7.6 instead.
            {"canopy resistance fix point below 0 beside one above", &example, "rsc = 90 90 70 70 90 90;",
             "rsc = 90 90 -70 70 90 90;", "rsc = 90 90 0 0 90 90;", "rsc = 90 90 0 70 90 90;"},
            // A whole number that stands alone, written with a fraction of zeros.
            {"entity count 1.0", &example, "NumberOfEntities = 1;", "NumberOfEntities = 1.0;", "NumberOfEntities = 1;",
             "NumberOfEntities = 0;"},
            {"entity write and statistics codes with a fraction of zeros", &example,
             "writecode = 83; outputtable = wind_chill.stat; statcode = 2001;",
             "writecode = 83.0; outputtable = wind_chill.stat; statcode = 2001.00;",
             "writecode = 83; outputtable = wind_chill.stat; statcode = 2001;",
             "writecode = 0; outputtable = wind_chill.stat; statcode = 2001;"},
            // Two additional columns would take the first station for one.
            {"additional columns 1.0", &example, "$inpath//precipitation.dat",
             "$inpath//precipitation_extra.dat AdditionalColumns=1.0",
             "$inpath//precipitation_extra.dat AdditionalColumns=1",
             "$inpath//precipitation_extra.dat AdditionalColumns=2",
             {"precipitation_extra.dat", [] { return precipitationWithExtraColumn("precipitation_rain.dat"); }},
             {"precipitation_extra.dat", [] { return precipitationWithExtraColumn("precipitation_rain.dat"); }},
             {"precipitation_extra.dat", [] { return precipitationWithExtraColumn("precipitation_rain.dat"); }}},
            // A precipitation station's elevation that nothing reads (inverse
            // distance weighting, the correction off; or the correction on with
            // the regional superposition, so that it corrects the grid) is any
            // finite number.  The station's rain shows in the outputs: the
            // third run gives it other rain.
            {"precipitation station elevation -9999 unread", &example, "$inpath//precipitation.dat",
             "$inpath//precipitation_elevation.dat", "$inpath//precipitation_elevation.dat",
             "$inpath//precipitation_elevation.dat",
             {"precipitation_elevation.dat", [] { return rainyPrecipitation("-9999"); }},
             {"precipitation_elevation.dat", [] { return rainyPrecipitation("999"); }},
             {"precipitation_elevation.dat", [] { return rainyPrecipitation("999", "10"); }}},
            {"precipitation station elevation -9999 with the correction after the superposition", &example,
             "$inpath//precipitation.dat", "$inpath//precipitation_elevation.dat",
             "$inpath//precipitation_elevation.dat", "$inpath//precipitation_elevation.dat",
             {"precipitation_elevation.dat", [] { return rainyPrecipitation("-9999"); }},
             {"precipitation_elevation.dat", [] { return rainyPrecipitation("453"); }},
             {"precipitation_elevation.dat", [] { return rainyPrecipitation("453", "10"); }}, {}, {correctionOn(true)}},
            // A channel value of 0 or less takes its default; a slope of 0 the
            // square root 0.0316 (of the slope 0.0316 * 0.0316, written to the
            // last digit of a double).
            {"channel slope 0", &example, "I=0.012", "I=0", "I=0.0009985600000000001", "I=0.012"},
            {"channel storage constant below 0", &example, "kh=3", "kh=-1", "kh=0.01", "kh=3"},
            {"channel length and area 0", &example, "L=9000, AE=76.5", "L=0, AE=0", "L=1, AE=0.000001",
             "L=9000, AE=76.5"},
            // The flood plain carries water once the rain has filled the channel.
            {"channel Manning coefficient 0", &exampleEightHours, "Mv=12, I=0.02", "Mv=0, I=0.02", "Mv=1, I=0.02",
             "Mv=12, I=0.02", {}, {}, {}, {}, rain},
            {"each channel value 0 or less", &example,
             "(kh=2, kv=8, Bh=5, Bv=60, Th=1.0, Mh=28, Mv=12, I=0.02, L=6000, AE=41.5)",
             "(kh=0, kv=-8, Bh=0, Bv=-60, Th=0, Mh=-28, Mv=0, I=-0.02, L=-6000, AE=0)",
             "(kh=0.01, kv=0.01, Bh=0.1, Bv=0.1, Th=0.1, Mh=1, Mv=1, I=0.0009985600000000001, L=1, AE=0.000001)",
             "(kh=2, kv=8, Bh=5, Bv=60, Th=1.0, Mh=28, Mv=12, I=0.02, L=6000, AE=41.5)"},
            // A description's area of 0 or less is not refused: it runs as the
            // zone grid's area written out.  The model takes the zone grid's
            // area for every description, whatever area the control file
            // gives, so these rows show no more than that the value is
            // accepted.  The third run changes the description's factor, which
            // divides its discharges: the routed outputs of the description are
            // those compared.
            {"description area 0 not refused, run as the zone grid's area", &example, "(AE=215.5, AF=1.0)",
             "(AE=0, AF=1.0)", [] { return "(AE=" + zoneArea({1, 2, 3}) + ", AF=1.0)"; },
             [] { return "(AE=" + zoneArea({1, 2, 3}) + ", AF=2.0)"; }},
            {"description area below 0 not refused, run as the zone grid's area, with an abstraction from its "
             "reservoir",
             &waterUse, "TG 1 (AE=76.5, AF=1.0)", "TG 1 (AE=-1, AF=1.0)",
             [] { return "TG 1 (AE=" + zoneArea({1}) + ", AF=1.0)"; },
             [] { return "TG 1 (AE=" + zoneArea({1}) + ", AF=2.0)"; }},
            // A longitude counted from 0 to 360 degrees east, in the hours of
            // the sun; 30 degrees further east the sun stands elsewhere.
            {"longitude 368.5", &exampleMidday, "8.5     # geographic longitude", "368.5     # geographic longitude",
             "8.5     # geographic longitude", "38.5     # geographic longitude"},
            // Two equal volumes of a rule table: the segment between them has
            // no width (and the slope 0), so the table is its top row alone.
            // The reservoir starts empty, on that segment; the example's table
            // releases nothing there.
            {"rule table volumes equal", &example, rule + "2\n0        0\n2000000  4", rule + "2\n0        0\n0  4",
             rule + "1\n0  4", rule + "2\n0        0\n2000000  4", {}, {}, {}, {}, {{"V0 = 400000", "V0 = 0"}}},
        };
    }();
    return rows;
}

class ModuleValueRangesMeaning : public ModuleValueRanges, public ::testing::WithParamInterface<Meaning> {
protected:
    static void SetUpTestSuite() {
        ModuleValueRanges::SetUpTestSuite();
        // Rain in the first hours: eight hours of it at 30 to 50 mm/h, more
        // than the soil takes in, so that the canopy holds water and ponds form.
        testsupport::writeFile(exampleInput("precipitation_rain.dat"), rainyPrecipitation());
    }
};

// Values the model gives a meaning run as that meaning: the run with the
// value as a user may write it leaves every output file as the run with its
// meaning written out does (a cover held to 1, a roughness length and a
// root depth to 0.01, no pond, the shortest recession, the heat method's
// scheme, a canopy resistance of 0, a whole number, an elevation nothing
// reads, a channel's defaults, the zone grid's area, a longitude east, a
// rule table's top row).  A third run, with a value of another meaning,
// must leave other outputs: each row's run (its hours, its rain, its
// reservoir) is one where the value shows.  Their NaN rows above stay
// refused.
TEST_P(ModuleValueRangesMeaning, ValuesGivenAMeaningRunAsThatMeaning) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    const Meaning& c = GetParam();
    SCOPED_TRACE(c.what);
    const std::string original =
        c.writtenInput.first.empty() ? "" : readFile(inputs->path() / "input" / c.writtenInput.first);
    const auto meant = outputs(c, c.meant(), c.meantInput);
    ASSERT_FALSE(meant.empty());
    const auto differs = outputs(c, c.differs(), c.differsInput);
    const auto written = outputs(c, c.written(), c.writtenInput);
    if (!original.empty()) testsupport::writeFile(inputs->path() / "input" / c.writtenInput.first, original);
    EXPECT_EQ(written.size(), meant.size());
    // The table that records the value is compared without that record.
    const auto recordsTheValue = [&](const std::string& file) {
        return !c.recordOfTheValue.first.empty() && file.ends_with(c.recordOfTheValue.first);
    };
    for (const auto& [file, text] : meant) {
        const auto same = written.find(file);
        if (same == written.end()) {
            ADD_FAILURE() << file << " is missing";
            continue;
        }
        if (recordsTheValue(file))
            EXPECT_NE(same->second, text) << file << " records the value as written";
        else
            EXPECT_TRUE(same->second == text) << file;
    }
    const bool sameAsMeant = std::ranges::equal(
        differs | std::views::filter([&](const auto& f) { return !recordsTheValue(f.first); }),
        meant | std::views::filter([&](const auto& f) { return !recordsTheValue(f.first); }));
    EXPECT_FALSE(sameAsMeant) << c.differs() << " leaves the outputs of " << c.meant();
}

INSTANTIATE_TEST_SUITE_P(Rows, ModuleValueRangesMeaning, ::testing::ValuesIn(valuesGivenAMeaning()),
                         [](const ::testing::TestParamInfo<Meaning>& info) {
                             static const std::vector<std::string> names = rowNames(valuesGivenAMeaning());
                             return names[info.index];
                         });

// Method 0 runs the explicit scheme without the thaw-depth table.
TEST_F(ModuleValueRanges, HeatTransferMethod0WritesNoThawDepthTable) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    const auto thawTable = [](const std::map<std::string, std::string>& files) {
        return std::ranges::any_of(files, [](const auto& file) { return file.first.ends_with("thaw.stat"); });
    };
    const Meaning thaw{"heat transfer method 0", &frozen, heatMethodLine("11"), heatMethodLine("0 "),
                       heatMethodLine("11"), heatMethodLine("11")};
    EXPECT_TRUE(thawTable(outputs(thaw, thaw.meant(), {})));
    EXPECT_FALSE(thawTable(outputs(thaw, thaw.written(), {})));
}

// A stored row of the sunshine mean: every column holds value, the last
// shortBy columns none.
std::string sunshineRow(const std::string& value, int row, int shortBy = 0) {
    std::string text;
    for (int c = 1; c <= example_catchment::ncols - shortBy; ++c) text += value + " ";
    return text + "(SSDTemp row " + std::to_string(row) + ")";
}

TEST_F(ModuleValueRanges, EachBrokenStoredValueEndsWithItsReadersCodeNamingFileBlockAndKey) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    const Target state = Target::storedState;
    const Target stack = Target::storedStack;
    const std::vector<Case> cases = {
        // the routing state stored by a run before
        {"stored channel flow below 0", &example, state, "0 1 (tracer/flow index and tributary subbasin)",
         "0 1 (tracer/flow index and tributary subbasin)\n-5", 71,
         {"soil_storage.txt", "[routing_model] TG 3, position", "flow index 0 at subbasin position 1[1] = -5",
          "allowed: [0, inf)"}},
        {"stored flood-plain share 1.5", &example, state, "(wqtab[local tributary 1].qvzuq[subchannel 1])",
         "1.5 (wqtab[local tributary 1].qvzuq[subchannel 1])", 71,
         {"soil_storage.txt", "[routing_model] TG 3, position",
          "subchannel 1: qvzuq = 1.5 is out of range; allowed: [0, 1]"}},
        {"stored reservoir volume nan", &example, state, "(reservoir 1)", "nan  (reservoir 1)", 71,
         {"soil_storage.txt", "[routing_model] TG 1", "reservoir 1: volume and concentrations[0] = nan"}},
        {"stored reservoir volume in hex", &example, state, "(reservoir 1)", "0x54C00  (reservoir 1)", 71,
         {"soil_storage.txt", "[routing_model] TG 1", "reservoir 1: volume and concentrations[0] = 0x54C00 is not a "
          "number; allowed: [0, inf)"}},
        {"stored reservoir volume with a decimal comma", &example, state, "(reservoir 1)", "347115,13  (reservoir 1)",
         71, {"[routing_model] TG 1", "reservoir 1: volume and concentrations[0] = 347115,13 is not a number"}},
        {"stored glacier storage below 0", &glacier, state, "(TG code and Qice_slr value)",
         "1\t-4(TG code and Qice_slr value)", 71,
         {"soil_storage.txt", "[snow_model] subbasin 1: Qice_slr = -4 is out of range; allowed: [0, inf)"}},
        {"stored surface-routing interflow storage nan", &surface, state, "(QIi[0][1])", "nan (QIi[0][1])", 71,
         {"soil_storage.txt", "[SurfaceRoutingModel] tracer 0, subbasin 1: QIi = nan is not a finite number"}, 0,
         "[SurfaceRoutingModel]"},
        // the layered snow stored as stacks: the first cell of the domain is row 1, column 14
        {"stored layered snow as written", &layered, stack, "swes.stack", "", 0, {}},
        {"stored solid snow nan", &layered, stack, "swes.stack", "nan", 13,
         {"stored SnowWaterEquivalentSolid cell row 1 column 14, level 1: solid water equivalent = nan is not a "
          "finite number; allowed: [0, inf)"},
         1},
        {"stored liquid snow below 0", &layered, stack, "swel.stack", "-2", 13,
         {"stored SnowWaterEquivalentLiquid cell row 1 column 14, level 3: liquid water equivalent = -2"}, 3},
        {"stored snow water content 5", &layered, stack, "thsnow.stack", "5", 13,
         {"stored theta_Snow cell row 1 column 14, level 2: theta = 5 is out of range; allowed: [0.019, 0.901]"}, 2},
        {"stored snow layer of thickness 0", &layered, stack, "thicksnow.stack", "0", 13,
         {"stored SnowLayerThickness cell row 1 column 14, level 3: thickness = 0 is out of range; allowed: (0, inf)"},
         3},
        {"stored snow layers of another snow type", &layered, stack, "hgsnow.stack", "", 13,
         {"stored geodetic_height_Snow cell row 1 column 14, level 2: geodetic height (the snow type and soil surface "
          "of this run give"},
         0, {}, {"layers = 3; thickness = 0.1;", "layers = 3; thickness = 0.12;"}},
        {"stored tributaries of another network", &example, state, "(routing subbasin with tributaries 1 2",
         "3 (routing subbasin with tributaries 2 1", 71,
         {"error reading the tributary codes of subbasin 3", "soil_storage.txt",
          "stored are 2 1, the control file gives 1 2"}},
        // the sunshine bookkeeping of the evapotranspiration, stored at night
        {"stored in-day flag 2", &example, state, "(in-day flag and day steps of the sunshine mean)",
         "2 0 (in-day flag and day steps of the sunshine mean)", 71,
         {"soil_storage.txt", "[evapotranspiration]: in-day flag = 2 is out of range; allowed: one of 0, 1"}},
        {"stored day steps 2e9", &example, state, "(in-day flag and day steps of the sunshine mean)",
         "0 2e9 (in-day flag and day steps of the sunshine mean)", 71,
         {"[evapotranspiration]: day steps = 2000000000 is out of range; allowed: whole number in [0, 527040]"}},
        {"stored sunshine mean 7.5", &example, state, "(SSDTemp row 1)", sunshineRow("7.5", 1), 71,
         {"[evapotranspiration] row 1, column 14: SSDTemp = 7.5 is out of range; allowed: [0, 1]"}},
        {"stored sunshine mean -3", &example, state, "(SSDTemp row 1)", sunshineRow("-3", 1), 71,
         {"row 1, column 14: SSDTemp = -3 is out of range"}},
        {"stored sunshine mean nan", &example, state, "(SSDTemp row 1)", sunshineRow("nan", 1), 71,
         {"row 1, column 14: SSDTemp = nan is not a finite number"}},
        {"stored sunshine row cut", &example, state, "(SSDTemp row 8)", "", 71,
         {"soil_storage.txt", "[evapotranspiration]: SSDTemp row 8 is missing"}},
        {"stored sunshine row without a value", &example, state, "(SSDTemp row 10)", sunshineRow("0.5", 10, 1), 71,
         {"[evapotranspiration]: SSDTemp row 10 holds 29 of its 30 values"}},
        {"stored sunshine section twice", &example, state, "(in-day flag and day steps of the sunshine mean)",
         "0 0 (in-day flag and day steps of the sunshine mean)\n[evapotranspiration]", 71,
         {"[evapotranspiration]: the section is given twice"}},
    };
    expectEach(cases);
}

}  // namespace
