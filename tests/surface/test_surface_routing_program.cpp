// The surface routing through the program on the example catchment: its
// section with the sub time steps fitted to the sub-step, the refused
// methods and glacier grids, the optional storage statistics line, the
// runoff tables of a run to the end, and the example's tracer variant.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// Five lines of the section can be varied and the rest are fixed. The default limits 7 and 700 do
// not divide 3600, so a run with an unchanged Section has both of them refitted.
struct Section {
    std::string method = "2";
    std::string minStep = "7";
    std::string maxStep = "700";
    // Carries its own line break, so an empty string takes the whole line out of the section
    // instead of leaving a blank one.
    std::string storageLine = "qsur.stat 2001\n";
    // The values are written by position, without keys, so a line added or dropped here shifts the
    // meaning of all that follow it.
    std::string text() const {
        return "[SurfaceRoutingModel]\n1     # on\n$time\n" + method +
               "\nqdsr.stat 2001\nqisr.stat 2001\nqbsr.stat 2001\nqgsr.stat 2001\nvelocity.stack\n0\nfluxes.stack\n0\n"
               "0.001\n20\n0.001\n20\n" +
               minStep + "\n" + maxStep + "\n0.01\n1.0\n0\n" + storageLine;
    }
};

// A line break at the end of the file adds no extra entry, so the size of the result is the number
// of written lines and can be compared with a row count.
std::vector<std::string> linesOf(const fs::path& file) {
    std::istringstream in(readFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reading stops at the first word that is not a number; a row with text in it gives just the
// columns before that text, and a heading may give none.
std::vector<double> columnsOf(const std::string& row) {
    std::istringstream in(row);
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    return values;
}

// Each test gets a new fixture, hence its own directory and its own control text. Tests change
// control before they call run(), which puts the section in.
class SurfaceRoutingRuns : public ::testing::Test {
protected:
    // A failed assertion here ends the set-up and keeps the test body from running, so a missing
    // program is reported once with its path.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        example_catchment::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        control = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        // The surface storage and the rivers as standard grids (no river cell).
        // One sub-step per hour: the sub-time-step limits are fitted to 3600 s.
        replace("2   # sub-steps of the soil, surface and groundwater models",
                "1   # sub-steps of the soil, surface and groundwater models");
        control = testsupport::withStandardGrids(
            control, {"surfstor.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0",
                      "rdepth.asc river_depth fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0",
                      "rwidth.asc river_width fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0",
                      "rlinks.asc river_links fillcode = 0 readcode = 0 defaultValue = -9999 writecode = 0"});
    }
    // Changes the first occurrence only. The assertion returns from this function, not from its
    // caller: after a missing text the test is marked as failed but goes on with control
    // unchanged.
    void replace(const std::string& from, const std::string& to) {
        const std::size_t at = control.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        control.replace(at, from.size(), to);
    }
    // Works on a copy of control, so the switched-off block is still there for the next call and
    // one test can run many sections. If that block is absent, find gives npos and
    // std::string::replace throws, which fails the test. The result is the program's exit code.
    int run(const Section& section) {
        std::string text = control;
        const std::string off = "[SurfaceRoutingModel]\n0     # off\n$time\n";
        text.replace(text.find(off), off.size(), section.text());
        testsupport::writeFile(dir.path() / "surface.ini", text);
        return testsupport::runProgramIn(dir.path(), "surface.ini", console);
    }
    fs::path output() const { return dir.path() / "output"; }
    testsupport::TemporaryDirectory dir;
    std::string control;
    // Filled by run(). The checks for absent messages need it to hold the output of the last run
    // alone.
    std::string console;
};

TEST_F(SurfaceRoutingRuns, RunsToTheEndWithItsTablesAndFittedSubTimeSteps) {
    // June, under the sanitizers its first five days.
    const std::size_t days = testsupport::underSanitizers ? 5 : 30;
    control = testsupport::endingOn(control, static_cast<int>(days), 6);
    ASSERT_EQ(run(Section{}), 0) << console;
    // One hour, one sub-step: 3600 s / 5 = 720 s and 3600 s / 514.
    EXPECT_NE(console.find("longest allowed subtimestep changed from 700 to 720. Must be integer fraction of time "
                           "step in seconds."),
              std::string::npos)
        << console;
    // 3600 / 7 is 514.3, so 514 steps fit and each becomes slightly longer than asked: 3600 / 514
    // = 7.00389 to six digits. In the same way 3600 / 700 = 5.14 gives the 5 steps of 720 s.
    EXPECT_NE(console.find("shortest allowed subtimestep changed from 7 to 7.00389. Must be integer fraction of time "
                           "step in seconds."),
              std::string::npos);
    // File name and the heading expected in its second line.
    const char* const tables[][2] = {
        {"qdsr.stat", "Direct_Discharge_Surface_Routing_submodel:SurfaceRoutingModel"},
        {"qisr.stat", "Interflow_Surface_Routing_submodel:SurfaceRoutingModel"},
        {"qbsr.stat", "Baseflow_Surface_Routing_submodel:SurfaceRoutingModel"},
        {"qgsr.stat", "Total_Runoff_Surface_Routing_submodel:SurfaceRoutingModel"},
        {"qsur.stat", "Surface_Storage_in_SurfaceRouting_Module_submodel:SurfaceRoutingModel"},
    };
    for (const auto& t : tables) {
        const std::vector<std::string> lines = linesOf(output() / t[0]);
        // Three heading lines and one row per hour: 3 + 24 * 30 = 723 lines for June, 123 for five
        // days. It is an assertion because the row loop further down indexes four of these tables
        // by the same row number.
        ASSERT_EQ(lines.size(), 3u + 24u * days) << t[0];
        EXPECT_EQ(lines[1], t[1]) << t[0];
    }
    // Its section of the storage content file follows the channel
    // routing's and the soil model's.
    const std::string storage = readFile(output() / "soil_storage.txt_0");
    // The leading line break ties the match to the start of a line. The routing section opens the
    // file and has no line break before it, so it is tested with rfind at position 0, which can
    // only match at the very beginning.
    const std::size_t soil = storage.find("\n[unsatzon_model]\n");
    const std::size_t own = storage.find("\n[SurfaceRoutingModel]\n3 (number of subasins)\n0 (number of tracers)\n");
    EXPECT_EQ(storage.rfind("[routing_model]\n", 0), 0u) << storage;
    EXPECT_NE(soil, std::string::npos) << storage;
    EXPECT_NE(own, std::string::npos) << storage;
    // This comparison alone would also hold if own were npos, the largest value, so it needs the
    // check for own above.
    EXPECT_LT(soil, own) << storage;
    // Both models take their flow-time zones from the same flow times.
    for (const char* zone : {"1 ", "2 ", "3 "}) {
        const std::string label = std::string(" (zone ") + zone + "and maxzeit)\n";
        // The search starts at the top of the file, so it finds the soil model's line first. The
        // assertion also covers a missing label, since npos is never less than own.
        const std::size_t soilLine = storage.find(label);
        ASSERT_LT(soilLine, own) << label;
        // Without an earlier line break rfind gives npos, and adding 1 wraps to 0, the start of
        // the file.
        const std::size_t lineStart = storage.rfind('\n', soilLine) + 1;
        const std::string line = storage.substr(lineStart, soilLine + label.size() - lineStart);
        EXPECT_EQ(line.rfind(zone, 0), 0u) << line;
        // The line is cut out with its closing line break and looked for again from own onwards
        // with one in front, so the whole line must recur character by character, not just its
        // label.
        EXPECT_NE(storage.find("\n" + line, own), std::string::npos) << line;
    }

    // Every total-runoff row is the sum of its parts, column by column, to the printed precision.
    const std::vector<std::string> d = linesOf(output() / "qdsr.stat");
    const std::vector<std::string> i = linesOf(output() / "qisr.stat");
    const std::vector<std::string> b = linesOf(output() / "qbsr.stat");
    const std::vector<std::string> g = linesOf(output() / "qgsr.stat");
    // Rows 0 to 2 are headings. The first four columns of a row are not runoff and are left out of
    // the sum.
    for (std::size_t row = 3; row < g.size(); ++row) {
        const std::vector<double> total = columnsOf(g[row]);
        const std::vector<double> parts[3] = {columnsOf(d[row]), columnsOf(i[row]), columnsOf(b[row])};
        ASSERT_EQ(total.size(), parts[0].size()) << g[row];
        for (std::size_t k = 4; k < total.size(); ++k)
            EXPECT_NEAR(total[k], parts[0][k] + parts[1][k] + parts[2][k], 2e-5) << g[row];
    }
}

TEST_F(SurfaceRoutingRuns, SectionValuesAndTheirFaults) {
    // A null present or absent means that this text is not checked.
    struct Case {
        const char* what;
        Section section;
        int code;
        const char* present;
        const char* absent;
    };
    std::vector<Case> cases;
    // Every case starts from a fresh default Section, so it differs from the run that works only
    // by what its change sets.
    auto add = [&](const char* what, auto change, int code, const char* present, const char* absent) {
        Section s;
        change(s);
        cases.push_back({what, s, code, present, absent});
    };
    add("longest step above the sub-step", [](Section& s) { s.maxStep = "5000"; }, 0,
        "longest allowed subtimestep changed from 5000 to 3600.", nullptr);
    // 3600 / 100 = 36 and 3600 / 10 = 360 are whole numbers, so neither limit is moved and no
    // message may appear.
    add("fitting steps", [](Section& s) { s.maxStep = "100"; s.minStep = "10"; }, 0, nullptr,
        "allowed subtimestep changed");
    add("method 0", [](Section& s) { s.method = "0"; }, 10,
        "-----------------error------------\ninvalid method (0) read for SurfaceRoutingModel", nullptr);
    add("method 7", [](Section& s) { s.method = "7"; }, 10, "invalid method (7) read for SurfaceRoutingModel",
        nullptr);
    // Method 6 is accepted and runs to the end, while its neighbour 7 is refused: the upper end of
    // the valid range lies between them.
    add("implicit water levels", [](Section& s) { s.method = "6"; }, 0, nullptr, "NaN or Inf found");
    add("unreadable step", [](Section& s) { s.minStep = "short"; }, 17,
        "[SurfaceRoutingModel]: minSubTimeStep = short is not a number", nullptr);
    // Without the storage line the next section ([groundwater_flow], first
    // line "0") is neither taken for it nor disturbed.
    add("no storage line", [](Section& s) { s.storageLine = ""; }, 0, nullptr, nullptr);
    // The first day is enough for what the cases show.
    replace("endhour = 24\nendday = 30\n", "endhour = 24\nendday = 1\n");
    for (const Case& c : cases) {
        // The output directory is emptied before each run; otherwise tables of an earlier case
        // would satisfy or break the checks for existing files below.
        fs::remove_all(output());
        fs::create_directories(output());
        EXPECT_EQ(run(c.section), c.code) << c.what << "\n" << console;
        if (c.present) {
            EXPECT_NE(console.find(c.present), std::string::npos) << c.what << "\n" << console;
        }
        if (c.absent) {
            EXPECT_EQ(console.find(c.absent), std::string::npos) << c.what;
        }
        // The conversion to std::string makes this a comparison of the text; two plain character
        // pointers would be compared by address.
        if (std::string(c.what) == "no storage line") {
            EXPECT_FALSE(fs::exists(output() / "qsur.stat"));
            EXPECT_TRUE(fs::exists(output() / "qgsr.stat"));
            // If the "0" that opens the next section were read as the name of the storage table, a
            // file of that name would appear here.
            EXPECT_FALSE(fs::exists(output() / "0"));
        }
    }
}

TEST_F(SurfaceRoutingRuns, GlacierGridsAreRefused) {
    // The added grid entry is the only difference from a default section that runs to the end, so
    // exit code 2 comes from it.
    control = testsupport::withStandardGrids(
        control, {"gcodes.asc GlacierCodes fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0"});
    EXPECT_EQ(run(Section{}), 2) << console;
    EXPECT_NE(console.find("Surface routing module cannot be used when glacier model is active. Remove grids for "
                           "glacier codes and glaciated cell fractions from the grid list"),
              std::string::npos)
        << console;
}

// The example's control file with the surface routing and a bromide tracer,
// for 2 and 3 June: it runs to the end on one and on eight threads and
// writes the same bytes; the total runoff of every subbasin carries the
// tracer in every hour, and the stored state holds its flow-time zones and
// storages.
TEST(SurfaceRoutingTracerRuns, ExampleVariantRunsAlikeOnOneAndEightThreads) {
    testsupport::TemporaryDirectory dir;
    example_catchment::writeInputFiles(dir.path() / "input");
    std::string text =
        readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_surface_tracers.ini");
    // The assertion leaves only this lambda; the test itself continues with text as it was.
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
    replace("starthour = 1\nstartday = 1\n", "starthour = 1\nstartday = 2\n");
    replace("endhour = 24\nendday = 4\n", "endhour = 24\nendday = 3\n");
    // Collects name and content of the regular files in one output directory. Names containing
    // ".log" are left out, so logs may differ between the two runs.
    auto outputs = [&](const std::string& output) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir.path() / output)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.find(".log") == std::string::npos) files[name] = readFile(entry.path());
        }
        return files;
    };
    std::string console;
    for (const char* threads : {"1", "8"}) {
        const std::string output = std::string("output") + threads;
        fs::create_directories(dir.path() / output);
        // The path is replaced in a copy: text must keep its original output line, or the second
        // pass would not find it. Separate directories keep both results for the comparison.
        std::string run = text;
        const std::string from = "$set $outpath = ./output_surface_tracers/";
        ASSERT_NE(run.find(from), std::string::npos) << from;
        run.replace(run.find(from), from.size(), "$set $outpath = " + (dir.path() / output).string() + "/");
        testsupport::writeFile(dir.path() / "tracers.ini", run);
        ASSERT_EQ(testsupport::runProgramIn(dir.path(), "tracers.ini", console,
                                            std::string("OMP_NUM_THREADS=") + threads + " "),
                  0)
            << console;
    }
    const auto single = outputs("output1");
    // Compares file names as well as contents, so a file written by just one run also fails.
    // EXPECT_TRUE keeps the full contents of the files out of the failure message.
    EXPECT_TRUE(outputs("output8") == single);
    ASSERT_EQ(single.count("broSurfa.sta"), 1u);
    std::istringstream table(single.at("broSurfa.sta"));
    int rows = 0;
    std::string line;
    for (int k = 0; std::getline(table, line); ++k) {
        if (k < 3) continue;
        const std::vector<double> values = columnsOf(line);
        // Four leading columns and four values. The loop below checks columns 4 to 6, one for each
        // of the three subbasins, and leaves the last one out.
        ASSERT_EQ(values.size(), 4u + 4u) << line;
        // (The baseflow's part is the soil model's value at the groundwater level.)
        for (std::size_t c = 4; c < 7; ++c) {
            EXPECT_GT(values[c], 0.0) << line;
            // NaN already fails the comparison with 0, but infinity passes it and is caught here.
            EXPECT_TRUE(std::isfinite(values[c])) << line;
        }
        ++rows;
    }
    // Two days of 24 hours; the count also fails an empty table, for which the loop would check
    // nothing.
    EXPECT_EQ(rows, 48);
    const std::string storage = single.at("soil_storage.txt_0");
    EXPECT_NE(storage.find("\n[SurfaceRoutingModel]\n3 (number of subasins)\n1 (number of tracers)\n"),
              std::string::npos)
        << storage;
    EXPECT_NE(storage.find(" (QIi[1][3])\n"), std::string::npos);
}

}  // namespace
