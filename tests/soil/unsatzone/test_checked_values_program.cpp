// Broken soil inputs through the program, one fault at a time: soil, land-use,
// irrigation and tracer tables, the sections of the unsaturated zone, its
// heat transfer and tuning, the groundwater section, the sub-step count, the
// flow times and the stored state a run goes on from.  Every case ends
// before the first step with its reader's code and one message naming the
// file, the section or block and the key; no output holds a NaN, and the run
// stays within 200 MB of address space (an unbounded count would fail).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

// Three subbasins on a 3 x 3 grid, the soil model on, one day of 60-minute steps.
struct CheckedRun {
    // Holds the input files at its top level and the program's results in its subdirectory output,
    // which run() empties each time. Files that a later run needs, such as a stored state,
    // therefore belong at the top level.
    testsupport::TemporaryDirectory dir;
    // The control file as text in memory. replace() changes only this string; nothing reaches the
    // disk until run() writes run.ini.
    std::string control;
    // Filled by run() through runProgramIn; expectRefused searches it for the expected words and
    // prints it when a check fails.
    std::string output;
    // Turned into text at each run(), where it takes the place of the whole [unsatzon_model]
    // section of control. Changes to that section must be made here, since an edit of it in
    // control would be overwritten.
    UnsatzonSection soil;

    // Builds a run that is valid as it stands, so that a test case needs to break just one thing.
    // The control text must be loaded before replace() can work on it, and the grids named in the
    // added lines are written into the same directory.
    CheckedRun() {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        for (const char* file : {"temperature.dat", "precipitation.dat"})
            fs::copy_file(fixtures / file, dir.file(file));
        control = testsupport::readFile(fixtures / "minimal.ini");
        // Each column is one subbasin: columns 1, 2 and 3 give zones 1, 2 and 3, so every subbasin
        // has three cells, one per row.
        grid("zones.asc", [](int, int c) { return 1.0 + (c - 1) % 3; });
        // Heights run from 511 in row 1, column 1 to 533 in row 3, column 3, and no two cells are
        // equal.
        grid("elevation.asc", [](int r, int c) { return 500.0 + 10.0 * r + c; });
        grid("landuse.asc", [](int, int) { return 1.0; });
        grid("soil.asc", [](int, int) { return 1.0; });
        grid("zeros.asc", [](int, int) { return 0.0; });
        // Rows 1, 2 and 3 get 0, 3600 and 7200 s, so each subbasin has cells at flow times of
        // zero, one and two hours.
        grid("flowtimes.asc", [](int r, int) { return r == 1 ? 0.0 : 3600.0 * (r - 1); });
        std::string lines =
            "zones.asc zonegrid_soilmodel fillcode = 0 readcode = 1 writecode = 0\n"
            "flowtimes.asc flow_times fillcode = 0 readcode = 1 writecode = 0\n";
        for (const char* g : {"pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                              "SurfaceEvaporationResistance", "potential_evaporation", "real_evaporation"})
            lines += std::string("zeros.asc ") + g + " fillcode = 0 readcode = 1 writecode = 0\n";
        // The number below the section name counts the grid lines after it: the fixture's 3, the 2
        // named above and the 7 sharing zeros.asc make 12. Adding or removing a line here means
        // changing that count as well.
        replace("[standard_grids]\n3\n", "[standard_grids]\n12\n" + lines);
        soil.gridCode = "3";  // every grid and stack of the soil at the end of the run: the stored state
    }
    // Writes an ASCII grid of 3 x 3 cells, calling value with row and column counted from 1, the
    // first row first. A name already in use is overwritten, which is how a test swaps in a broken
    // grid after the constructor has run.
    void grid(const std::string& name, const std::function<double(int, int)>& value) {
        std::ostringstream text;
        text << "ncols 3\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) text << value(r, c) << " ";
            text << "\n";
        }
        dir.write(name, text.str());
    }
    // Changes the first occurrence only. The assertion makes a changed fixture show up as a failed
    // test instead of an input that was never broken. It leaves just this function, so the caller
    // carries on with control unchanged.
    void replace(const std::string& what, const std::string& with) {
        const std::size_t at = control.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        control.replace(at, what.size(), with);
    }
    // Replaces what in a file of the run's directory.
    void edit(const std::string& file, const std::string& what, const std::string& with) {
        std::string text = testsupport::readFile(dir.file(file));
        const std::size_t at = text.find(what);
        ASSERT_NE(at, std::string::npos) << file << ": " << what;
        text.replace(at, what.size(), with);
        dir.write(file, text);
    }
    // Sets one value of a stored stack (written as text: twelve header lines,
    // then one value per line, row by row, per cell its levels 0..n).
    void setStackValue(const std::string& file, int valueIndex, const std::string& value) {
        // valueIndex counts from 0 through all cells. With six layers a cell has seven levels, 0
        // to 6: index 3 is level 3 of the cell in row 1, column 1, and index 8 is 7 + 1, so level
        // 1 of row 1, column 2.
        std::istringstream in(testsupport::readFile(dir.file(file)));
        std::string text, line;
        for (int k = 0; std::getline(in, line); ++k) text += (k == 12 + valueIndex ? value : line) + "\n";
        // Checked before writing: a stack not stored as text has no such header, and counting its
        // lines would not find a value.
        ASSERT_EQ(text.rfind("stack_ncols", 0), 0u) << file;
        dir.write(file, text);
    }
    // Replaces the line of a file of the run's directory that holds what.
    void editLine(const std::string& file, const std::string& what, const std::string& line) {
        std::string text = testsupport::readFile(dir.file(file));
        const std::size_t at = text.find(what);
        ASSERT_NE(at, std::string::npos) << file << ": " << what;
        // On the first line rfind finds no newline and returns npos; adding 1 wraps it to 0, the
        // start of the text. The newline that ends the line is not part of the replaced range, so
        // line must not bring its own.
        const std::size_t start = text.rfind('\n', at) + 1;
        text.replace(start, text.find('\n', at) - start, line);
        dir.write(file, text);
    }
    // The control file with the soil section, run within 200 MB of address
    // space (a sanitized program reserves far more than it uses: there the
    // codes and texts are checked alone).
    int run() {
        // Works on a copy, so control keeps its own section and run() can be called again after
        // further changes.
        std::string text = control;
        const std::size_t at = text.find("\n[unsatzon_model]\n");
        EXPECT_NE(at, std::string::npos);
        // The section ends at the first blank line after its heading. The search and the
        // replacement start at at + 1 to keep the newline in front of the heading.
        const std::size_t end = text.find("\n\n", at + 1);
        text.replace(at + 1, end - at - 1, soil.text());
        dir.write("run.ini", text);
        // Clears what an earlier run left, so that outputsWithNan() judges this run alone. The
        // directory is created again at once because the program is to write into it.
        fs::remove_all(dir.path() / "output");
        fs::create_directories(dir.path() / "output");
        // The limit is given in units of 1024 bytes: 200 x 1024 = 204800.
        return testsupport::runProgramIn(dir.path(), "run.ini", output, testsupport::boundedAddressSpace(204800));
    }
    // The files of the output directory that hold a NaN.
    std::vector<std::string> outputsWithNan() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "output")) {
            if (!entry.is_regular_file()) continue;
            std::string text = testsupport::readFile(entry.path());
            // Lower case lets one search find nan, NaN and -nan alike. The lambda takes unsigned
            // char because tolower is undefined for negative char values.
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
            if (text.find("nan") != std::string::npos) files.push_back(entry.path().string());
        }
        return files;
    }
};

struct Case {
    const char* label;
    // Applied by the test before expectRefused is called, which never uses it; the stored-state
    // test can therefore pass nullptr here.
    std::function<void(CheckedRun&)> breakInput;
    int code;
    std::vector<std::string> words;  // the message must hold every one
};

// Starts the program itself, so the input has to be broken beforehand. The checks are all EXPECT,
// so one failing case reports every mismatch and the remaining cases still run.
void expectRefused(CheckedRun& run, const Case& k) {
    EXPECT_EQ(run.run(), k.code) << k.label << "\n" << run.output;
    for (const std::string& w : k.words)
        EXPECT_NE(run.output.find(w), std::string::npos) << k.label << ": " << w << "\n" << run.output;
    // Refused at set-up: no step was computed.
    EXPECT_EQ(run.output.find("1.1.2001"), std::string::npos) << k.label << "\n" << run.output;
    // Comparing with an empty list, rather than testing for emptiness, prints the names of the
    // offending files on failure.
    EXPECT_EQ(run.outputsWithNan(), std::vector<std::string>{}) << k.label;
}

const std::string soilBlock =
    "1 loam method = MultipleHorizons {\n"
    "  ksat = 1e-5 1e-6;\n"
    "  theta_sat = 0.45 0.40;\n"
    "  theta_res = 0.05 0.05;\n"
    "  alpha = 1.5 1.5;\n"
    "  Par_n = 1.4 1.4;\n"
    "  ksat_topmodel = 1e-5;\n"
    "  k_recession = 0.9;\n"
    "  layers = 2 4;             # layers per horizon\n"
    "  thickness = 0.25 0.5;      # layer thickness per horizon in m\n"
    "}\n";

// Begins with a newline because it is appended to the end of control. The values have no keys and
// are told apart by their position, so heatCapacity has to stay on the line after -0.007.
std::string heatSection(const std::string& heatCapacity) {
    std::string s = "\n[heat_transfer]\n1\n1\n0\n0\n12\n-0.007\n" + heatCapacity;
    s += "\n1500\n0.58\n1e-10\n0.5562\n2.33\n";
    s += "4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemp.txt\nthaw.stat 0\ntemper.asc\n0\n";
    s += "thaw.asc\n0\nse.asc\n0\n";
    return s;
}

// Stands in for the heading and first two lines of the switched-off section in the fixture. Only
// the number of layers varies; the other entries stay the same whatever count is given.
std::string groundwaterSection(const std::string& layers) {
    return "[groundwater_flow]\n1\n$time\n1\n100\n0.0001\n1\n1.2\n0\n" + layers +
           "\n0 0\ngw_control.txt\n0\ngw_head.asc\n0\ngw_fx.asc\n0\ngw_fy.asc\n0\ngw_balance.asc\n0\n";
}

}  // namespace

TEST(CheckedValuesProgram, BrokenSoilInputsAreRefusedAtSetUpNamingFileSectionAndKey) {
    // Messages count layers, not horizons: with layers = 2 4 the second horizon starts at layer 3,
    // so a fault in a second value is reported there. Likewise the second value of a subbasin row
    // belongs to code 3, the second entry of codes.
    const Case cases[] = {
        {"soil horizon of thickness 0",
         [](CheckedRun& r) { r.replace("thickness = 0.25 0.5;", "thickness = 0 0.5;"); }, 29,
         {"run.ini", "[soil_table] soil 1, layer 1: thickness = 0 is out of range; allowed: [0.001, inf)"}},
        {"theta_res above theta_sat",
         [](CheckedRun& r) { r.replace("theta_res = 0.05 0.05;", "theta_res = 0.05 0.42;"); }, 29,
         {"run.ini", "[soil_table] soil 1, layer 3: theta_sat = 0.4 is out of range; allowed: (0.42, 1]"}},
        {"conductivity of 0", [](CheckedRun& r) { r.replace("ksat = 1e-5 1e-6;", "ksat = 1e-5 0;"); }, 29,
         {"[soil_table] soil 1, layer 3: ksat = 0 is out of range; allowed: (0, inf)"}},
        {"alpha of nan", [](CheckedRun& r) { r.replace("alpha = 1.5 1.5;", "alpha = nan 1.5;"); }, 29,
         {"[soil_table] soil 1, layer 1: alpha = nan is not a finite number"}},
        {"conductivity that is no number", [](CheckedRun& r) { r.replace("ksat = 1e-5 1e-6;", "ksat = 1e-5 fast;"); },
         29, {"run.ini", "[soil_table] soil 1: the value of \"ksat\" cannot be read (\"1e-5 fast\")"}},
        {"a required key missing", [](CheckedRun& r) { r.replace("  alpha = 1.5 1.5;\n", ""); }, 29,
         {"[soil_table] soil 1: the key \"alpha\" is missing"}},
        {"a block without its closing brace, another soil after it",
         [](CheckedRun& r) {
             std::string second = soilBlock;
             // The six characters replaced are "1 loam", which turns the copy into a soil with a
             // number and name of its own.
             second.replace(0, 6, "2 sand");
             r.replace("[soil_table]\n1 ", "[soil_table]\n2 ");
             // The matched text includes the closing brace of soil 1, and the replacement leaves
             // it out, so the block of soil 2 starts while soil 1 is still open.
             r.replace("layer thickness per horizon in m\n}\n", "layer thickness per horizon in m\n" + second);
         },
         29, {"[soil_table] soil 1: the block has no closing \"}\" before the next block"}},
        {"heat capacity of nan", [](CheckedRun& r) { r.control += heatSection("nan"); }, 17,
         {"run.ini", "[heat_transfer]", "dTModCDrySoil = nan is not a finite number"}},
        {"heat capacity of 0", [](CheckedRun& r) { r.control += heatSection("0"); }, 17,
         {"[heat_transfer]", "dTModCDrySoil = 0 is out of range; allowed: (0, inf)"}},
        {"snowmelt runoff fraction of 1.5",
         [](CheckedRun& r) { r.soil.values = "3 8\n2 2\n0.4 0.4\n50 50\n0.1 0.1\n0.5 1.5\n"; }, 10,
         {"run.ini", "[unsatzon_model] subbasin 3: SnowRunoff_fraction = 1.5 is out of range; allowed: [0, 1]"}},
        // The switches of [unsatzon_model]: 0 or 1 (river exchange 0, 1, 2 and more).
        {"pond parameter 2", [](CheckedRun& r) { r.soil.pond = "2"; }, 17,
         {"run.ini", "[unsatzon_model]: pond parameter = 2 is out of range; allowed: one of 0, 1"}},
        {"drainage parameter -1", [](CheckedRun& r) { r.soil.drainage = "-1"; }, 17,
         {"run.ini", "[unsatzon_model]: drainage parameter = -1 is out of range; allowed: one of 0, 1"}},
        {"clay parameter 7", [](CheckedRun& r) { r.soil.clay = "7"; }, 17,
         {"run.ini", "[unsatzon_model]: clay parameter = 7 is out of range; allowed: one of 0, 1"}},
        {"surface water interaction parameter -1", [](CheckedRun& r) { r.soil.surfaceWater = "-1"; }, 17,
         {"run.ini", "[unsatzon_model]: surface water interaction parameter = -1 is out of range"}},
        {"max_iterations of 0", [](CheckedRun& r) { r.control += "\n[unsatzon_tuning]\nmax_iterations = 0\n"; }, 17,
         {"[unsatzon_tuning]: max_iterations = 0 is out of range"}},
        {"2e9 sub-steps",
         [](CheckedRun& r) {
             // 2000000000 still fits a 32-bit int (at most 2147483647), so the number can be read
             // and it is the range check that has to refuse it.
             r.replace("[soil_surface_groundwater_substeps]\n1 ", "[soil_surface_groundwater_substeps]\n2000000000 ");
         },
         17,
         {"run.ini", "[soil_surface_groundwater_substeps]: sub step count = 2000000000 is out of range; allowed: "
                     "whole number in [1, 10000]"}},
        {"0 sub-steps",
         [](CheckedRun& r) {
             r.replace("[soil_surface_groundwater_substeps]\n1 ", "[soil_surface_groundwater_substeps]\n0 ");
         },
         17, {"[soil_surface_groundwater_substeps]: sub step count = 0 is out of range"}},
        {"2e9 groundwater layers",
         [](CheckedRun& r) { r.replace("[groundwater_flow]\n0     # off\n$time\n", groundwaterSection("2000000000")); },
         17, {"run.ini", "[groundwater_flow]: number of layers = 2000000000 is out of range"}},
        {"more groundwater layers than the section holds",
         [](CheckedRun& r) { r.replace("[groundwater_flow]\n0     # off\n$time\n", groundwaterSection("5")); }, 17,
         {"[groundwater_flow] gives number of layers 5"}},
        {"a flow time of 1e12 s",
         [](CheckedRun& r) { r.grid("flowtimes.asc", [](int row, int) { return row == 3 ? 1e12 : 0.0; }); }, 17,
         {"flowtimes.asc, subbasin 1: a flow time of 1e+12 s gives more than 10000 flow-time zones"}},
        {"land use of albedo 1.5", [](CheckedRun& r) { r.replace("Albedo = 0.25 0.25;", "Albedo = 0.25 1.5;"); }, 29,
         {"run.ini", "[landuse_table] land use 1, fix point 2: Albedo = 1.5 is out of range; allowed: [0, 1]"}},
        {"tracer of negative initial soil concentration",
         [](CheckedRun& r) {
             // The final # turns what is left of the fixture's original line into a comment.
             r.replace("[substance_transport]\n0 ",
                       "[substance_transport]\n1\nchloride non_radioactive non_evaporating min_conc = 0 max_conc = 1 "
                       "mg/l soilini = -1 gwini = 0 statcode = 0 gridcode = 0 path = ./ statext = .stat gridext = "
                       ".asc\n#");
         },
         56, {"[substance_transport] tracer 1: soilini = -1 is out of range; allowed: [0, inf)"}},
    };
    for (const Case& k : cases) {
        // A new run for each case, with its own directory and control text, keeps one fault from
        // reaching the next case.
        CheckedRun run;
        k.breakInput(run);
        expectRefused(run, k);
    }
}

// A run that goes on from a stored state (read code 1) refuses a state that
// does not fit it: NaN or impossible water contents, another layer geometry,
// NaN or negative stored amounts of the runoff concentration.
TEST(CheckedValuesProgram, StoredStateThatDoesNotFitTheRunIsRefusedBeforeTheFirstStep) {
    // Runs with read code 0 and with grid code 3 set by the constructor, so its output directory
    // afterwards holds the state that the cases below start from.
    CheckedRun first;
    ASSERT_EQ(first.run(), 0) << first.output;
    // The stored state: the grids and stacks of the soil and the storage content file.
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::directory_iterator(first.dir.path() / "output")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("grid") || name == "storage.txt_0") state[name] = testsupport::readFile(entry.path());
    }
    // Without these files the cases would be refused for a missing file and not for the value they
    // break, so the test stops here.
    ASSERT_TRUE(state.count("storage.txt_0"));
    ASSERT_TRUE(state.count("grid3.asc"));  // theta
    ASSERT_TRUE(state.count("grid5.asc"));  // geodetic heads

    // The first case is the control: the untouched state must be accepted, which shows that the
    // later refusals come from the edit. The allowed water contents reach 0.001 beyond theta_res
    // and theta_sat of the layer's horizon: 0.05 and 0.40 give [0.049, 0.401] at level 3, while
    // level 1 with 0.45 goes up to 0.451.
    struct StateCase {
        const char* label;
        std::function<void(CheckedRun&)> breakState;
        int code;
        std::vector<std::string> words;
    } cases[] = {
        {"the stored state as written", [](CheckedRun&) {}, 0, {}},
        {"NaN in the stored theta stack",
         [](CheckedRun& r) { r.setStackValue("grid3.asc", 3, "nan"); }, 13,
         {"grid3.asc", "stored theta cell row 1 column 1, level 3: theta = nan is not a finite number"}},
        {"a stored water content of 5", [](CheckedRun& r) { r.setStackValue("grid3.asc", 3, "5"); }, 13,
         {"grid3.asc",
          "stored theta cell row 1 column 1, level 3: theta = 5 is out of range; allowed: [0.049, 0.401]"}},
        {"a stored water content of -0.3", [](CheckedRun& r) { r.setStackValue("grid3.asc", 8, "-0.3"); }, 13,
         {"grid3.asc",
          "stored theta cell row 1 column 2, level 1: theta = -0.3 is out of range; allowed: [0.049, 0.451]"}},
        {"a stored state of another layer geometry",
         [](CheckedRun& r) { r.replace("thickness = 0.25 0.5;", "thickness = 0.2 0.5;"); }, 13,
         {"grid5.asc", "stored geodetic_heads", "geodetic height"}},
        {"NaN stored direct-runoff storage",
         [](CheckedRun& r) { r.editLine("storage.txt_0", "(QDd[0][1])", "nan (QDd[0][1])"); }, 71,
         {"storage.txt_0", "[unsatzon_model] tracer 0, subbasin 1: QDd = nan is not a finite number"}},
        {"a negative stored runoff sum of a flow-time zone",
         [](CheckedRun& r) {
             r.editLine("storage.txt_0", "(zoneFZT_QD", "1 -5 1 1 1 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)");
         },
         71, {"storage.txt_0", "[unsatzon_model] tracer 0, subbasin 1, zone 1: sx = -5 is out of range"}},
    };
    for (const auto& k : cases) {
        CheckedRun run;
        // The state goes beside run.ini, not into output, which run() deletes. It has to be in
        // place before breakState, whose edits read these files.
        for (const auto& [name, text] : state) run.dir.write(name, text);
        run.soil.tail = "1     # read code\nstorage.txt\n";
        k.breakState(run);
        // The accepted case cannot go through expectRefused, which demands that no step was
        // computed.
        if (k.code == 0) {
            EXPECT_EQ(run.run(), 0) << k.label << "\n" << run.output;
            continue;
        }
        expectRefused(run, Case{k.label, nullptr, k.code, k.words});
    }
}
