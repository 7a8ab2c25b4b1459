// The groundwater model through the program: the soil columns of a 3 x 3
// catchment over one or two aquifer layers, the heads files and a run that
// starts from them, the control-point file, and the refusals of its section.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

constexpr double kNodata = -9999.0;

// Elevation falling towards row 3, column 3, where a fixed head 3 m below
// the surface drains the aquifer; hourly steps over one day.
double elevation(int r, int c) { return 520.0 - 5.0 * (r - 1) - 3.0 * (c - 1); }

struct GroundwaterRun {
    testsupport::TemporaryDirectory dir;
    std::string control;
    std::string output;
    int layers;

    explicit GroundwaterRun(int layerCount = 1) : layers(layerCount) {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        for (const char* file : {"temperature.dat", "precipitation.dat"})
            fs::copy_file(fixtures / file, dir.file(file));
        control = testsupport::readFile(fixtures / "minimal.ini");
        grid("zones.asc", [](int, int c) { return 1.0 + (c - 1) % 3; });
        grid("elevation.asc", elevation);
        grid("landuse.asc", [](int, int) { return 1.0; });
        grid("soil.asc", [](int, int) { return 1.0; });
        grid("zeros.asc", [](int, int) { return 0.0; });
        grid("nodata.asc", [](int, int) { return kNodata; });
        grid("flowtimes.asc", [](int r, int) { return r == 1 ? 0.0 : 3600.0; });
        grid("thickness.asc", [](int, int) { return 5.0; });
        grid("k.asc", [](int, int) { return 1e-4; });
        grid("storage.asc", [](int, int) { return 0.1; });
        grid("fixh.asc", [](int r, int c) { return r == 3 && c == 3 ? elevation(r, c) - 3.0 : kNodata; });
        std::vector<std::string> lines = {"zones.asc zonegrid_soilmodel", "flowtimes.asc flow_times"};
        for (const char* g : {"pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                              "SurfaceEvaporationResistance", "potential_evaporation", "real_evaporation"})
            lines.push_back(std::string("zeros.asc ") + g);
        for (int l = 1; l <= layers; ++l) {
            const std::string n = std::to_string(l);
            // Layer 2 does not conduct: its heads stay where they start.
            lines.push_back("thickness.asc aquifer_thickness_" + n);
            lines.push_back((l == 1 ? "k.asc" : "zeros.asc") + std::string(" gw_k_x_") + n);
            lines.push_back((l == 1 ? "k.asc" : "zeros.asc") + std::string(" gw_k_y_") + n);
            lines.push_back("storage.asc gw_storage_coeff_" + n);
            lines.push_back((l == 1 ? "fixh.asc" : "nodata.asc") + std::string(" gw_boundary_fix_h_") + n);
            lines.push_back("nodata.asc gw_boundary_fix_q_" + n);
            if (l < layers) lines.push_back("zeros.asc gw_kolmation_" + n);
        }
        std::string text = "[standard_grids]\n" + std::to_string(lines.size() + 3) + "\n";
        for (const std::string& line : lines) text += line + " fillcode = 0 readcode = 1 writecode = 0\n";
        replace("[standard_grids]\n3\n", text);
    }
    void replace(const std::string& what, const std::string& with) {
        const std::size_t at = control.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        control.replace(at, what.size(), with);
    }
    void grid(const std::string& name, const std::function<double(int, int)>& value) {
        std::ostringstream text;
        text.precision(17);
        text << "ncols 3\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) text << value(r, c) << " ";
            text << "\n";
        }
        dir.write(name, text.str());
    }
    // The section with the control cell and the grid read parameter given.
    std::string usePondFlag = "0";
    std::string section(const std::string& controlCell, int readParameter) const {
        std::ostringstream s;
        s << "[groundwater_flow]\n1\n$time\n1 method\n200 maxiter\n1e-9 maxerror_allowed\n1 alpha\n1 sor-parameter\n"
          << readParameter << " grid read parameter\n"
          << layers << " number of layers\n"
          << controlCell << " control cell\ngw_point.txt\n"
          << usePondFlag << " Use-Pond-Flag\n";
        s << "heads.asc\n3\nqx.asc\n0\nqy.asc\n0\nbalance.asc\n3\n";
        if (layers > 1) s << "deep\n3\ndqx.asc\n0\ndqy.asc\n0\ndbalance.asc\n0\n";
        return s.str();
    }
    int run(const std::string& controlCell, int readParameter, const UnsatzonSection& soil = soilSection(),
            const std::string& more = "") {
        std::string text = control + more;
        const std::size_t at = text.find("\n[unsatzon_model]\n");
        EXPECT_NE(at, std::string::npos);
        text.replace(at + 1, text.find("\n\n", at + 1) - at - 1, soil.text());
        const std::string off = "[groundwater_flow]\n0     # off\n$time\n";
        const std::size_t gw = text.find(off);
        EXPECT_NE(gw, std::string::npos);
        text.replace(gw, off.size(), section(controlCell, readParameter));
        dir.write("run.ini", text);
        return testsupport::runProgramIn(dir.path(), "run.ini", output);
    }
    static UnsatzonSection soilSection() {
        UnsatzonSection soil;
        soil.gridCode = "3";
        return soil;
    }
    std::vector<double> cells(const std::string& file) const {
        return testsupport::asciiGridCells(dir.path() / "output" / file);
    }
};

// The sum of levels 1..levels of every cell of an ASCII stack file (after
// its header of twelve lines each cell holds level 0 to the last).
std::vector<double> stackSums(const fs::path& file, int levels) {
    std::istringstream lines(testsupport::readFile(file));
    std::string line;
    for (int k = 0; k < 12 && std::getline(lines, line); ++k) {
    }
    std::vector<double> sums;
    std::vector<double> cell;
    for (double x; lines >> x;) {
        cell.push_back(x);
        if (static_cast<int>(cell.size()) < levels + 1) continue;
        double sum = 0.0;
        for (std::size_t k = 1; k < cell.size(); ++k) sum += cell[k];
        sums.push_back(sum);
        cell.clear();
    }
    return sums;
}

std::vector<std::vector<double>> rowsOf(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        for (double x; fields >> x;) row.push_back(x);
        rows.push_back(row);
    }
    return rows;
}

// The heads are written with their "_old" companions, a run with the grid
// read parameter 1 starts from those files (layer 2, which does not conduct
// and exchanges nothing, keeps the heads it read), and a control cell in
// the corner records -8888 for its missing neighbours and its own storage
// release as the sixth value.
TEST(GroundwaterProgram, HeadsFilesRestartAndTheControlCellInTheCorner) {
    GroundwaterRun run(2);
    ASSERT_EQ(run.run("1 1", 0), 0) << run.output;
    for (const char* file : {"heads.asc", "heads_old.asc", "deep", "deep_old", "balance.asc"})
        EXPECT_TRUE(fs::exists(run.dir.path() / "output" / file)) << file;

    // The last record of the control cell against the written grids: the
    // heads of the cell and its neighbours at the end.  The cell's storage
    // release is a rate of the aquifer's own grid, not the soil's "baseflow"
    // (written as grid16.asc), which is the exfiltration into the rivers:
    // none, without rivers.
    const std::vector<double> heads = run.cells("heads.asc");
    const std::vector<double> baseflow = run.cells("grid16.asc");
    ASSERT_EQ(heads.size(), 9u);
    ASSERT_EQ(baseflow.size(), 9u);
    for (double b : baseflow) EXPECT_EQ(b, 0.0);
    const auto records = rowsOf(testsupport::readFile(run.dir.path() / "output" / "gw_point.txt"));
    ASSERT_EQ(records.size(), 24u);
    const std::vector<double>& last = records.back();
    ASSERT_EQ(last.size(), 4u + 12u);
    EXPECT_EQ(last[3], 24.0);
    EXPECT_NEAR(last[4], heads[0], 1e-3);
    EXPECT_EQ(last[5], -8888.0);
    EXPECT_NEAR(last[6], heads[1], 1e-3);
    EXPECT_NEAR(last[7], heads[3], 1e-3);
    EXPECT_EQ(last[8], -8888.0);
    // The highest cell only gives water downhill: its head fell.
    EXPECT_GT(last[9], 0.0);
    // Layer 2 the same way.
    EXPECT_EQ(last[11], -8888.0);
    EXPECT_EQ(last[14], -8888.0);

    // The fixed head holds.
    EXPECT_NEAR(heads[8], elevation(3, 3) - 3.0, 1e-9);

    // The next run reads the heads of both layers from the input directory.
    for (const char* file : {"heads.asc", "heads_old.asc"})
        fs::copy_file(run.dir.path() / "output" / file, run.dir.file(file), fs::copy_options::overwrite_existing);
    run.grid("deep", [](int, int) { return 123.25; });
    run.grid("deep_old", [](int, int) { return 123.25; });
    fs::remove(run.dir.path() / "output" / "gw_point.txt");
    ASSERT_EQ(run.run("0 0", 1), 0) << run.output;
    EXPECT_NE(run.output.find("reading ./deep for groundwater_flow"), std::string::npos) << run.output;
    for (double h : run.cells("deep")) EXPECT_NEAR(h, 123.25, 1e-9);
    // Without a control cell there is no control-point file.
    EXPECT_FALSE(fs::exists(run.dir.path() / "output" / "gw_point.txt"));
}

// Without the "_old" file of the heads a run that reads its heads cannot start.
TEST(GroundwaterProgram, ReadingHeadsNeedsTheOldHeadsToo) {
    GroundwaterRun run;
    run.grid("heads.asc", [](int r, int c) { return elevation(r, c) - 2.0; });
    EXPECT_EQ(run.run("0 0", 1), 21) << run.output;
    EXPECT_NE(run.output.find("heads_old.asc"), std::string::npos) << run.output;
}

// Lakes ask the aquifer to take the ponded water into its heads: a section
// without the Use-Pond-Flag 1 cannot have them.
TEST(GroundwaterProgram, LakesNeedTheUsePondFlag) {
    GroundwaterRun run;
    run.grid("lakes.asc", [](int r, int c) { return r == 2 && c == 2 ? 1.0 : 0.0; });
    run.grid("maxpond.asc", [](int, int) { return 0.005; });
    run.replace("zones.asc zonegrid_soilmodel",
                "lakes.asc lake_codes fillcode = 0 readcode = 1 writecode = 0\n"
                "maxpond.asc max_ponding_storage fillcode = 0 readcode = 1 "
                "writecode = 0\nzones.asc zonegrid_soilmodel");
    const std::string count = std::to_string(3 + 9 + 6 + 2);
    run.replace("[standard_grids]\n" + std::to_string(3 + 9 + 6) + "\n", "[standard_grids]\n" + count + "\n");
    UnsatzonSection soil = GroundwaterRun::soilSection();
    soil.pond = "1";
    const std::string lakes = "\n[lake_model]\n1     # on\n1     # initialization method\n";
    EXPECT_EQ(run.run("0 0", 0, soil, lakes), 214) << run.output;
    EXPECT_NE(run.output.find("pond_use must be set in groundwater_flow\nfor using the [lake_model]"),
              std::string::npos)
        << run.output;
    run.usePondFlag = "1";
    EXPECT_EQ(run.run("0 0", 0, soil, lakes), 0) << run.output;
    EXPECT_NE(run.output.find("Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"),
              std::string::npos)
        << run.output;
}

// The table of an externally coupled groundwater model, read at every step:
// one far below the soil profile drains every column down to the profile's
// bottom, which becomes the table the model hands back (the soil of the
// fixture: two layers of 0.25 m and four of 0.5 m, 2.5 m in all).
TEST(GroundwaterProgram, ExternalTableBelowTheProfileIsMovedToTheProfilesBottom) {
    GroundwaterRun run;
    run.grid("external.asc", [](int r, int c) { return elevation(r, c) - 100.0; });
    run.replace("[ExternalCoupling]\n0     # coupling mode: off",
                "[ExternalCoupling]\n1  mode\ncmd.txt  command file\n5  poll ms\nI  interval\n60  external step\n"
                "1  grids to read\nexternal.asc GWTableExtern 1 2\n1  grids to write\ntable.asc GWTableExtern Actual\n"
                "0  statistics\nreply.txt  reply file\nCommand=StepDone;  reply text\n");
    // The partner: a command for every step, each after the model's reply.
    std::atomic<bool> running{true};
    std::thread partner([&] {
        const fs::path dir = run.dir.path();
        while (running) {
            testsupport::writeFile(dir / "cmd.part", "Command=Continue;");
            fs::rename(dir / "cmd.part", dir / "cmd.txt");
            while (running && !fs::exists(dir / "reply.txt")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::error_code ignored;
            fs::remove(dir / "reply.txt", ignored);
        }
    });
    const int code = run.run("0 0", 0);
    running = false;
    partner.join();
    ASSERT_EQ(code, 0) << run.output;
    const std::vector<double> table = run.cells("table.asc");
    ASSERT_EQ(table.size(), 9u);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_NEAR(table[static_cast<std::size_t>((r - 1) * 3 + c - 1)], elevation(r, c) - 2.5, 1e-9) << r << c;
}

// A closed box: 3 x 3 flat cells, no rain, no fixed head, no rivers; the
// soil of the fixture (two layers of 0.25 m, four of 0.5 m, theta_s 0.45
// and 0.40) with its lowest three layers saturated (the water table at 1 m)
// over one aquifer layer; one tracer that does not evaporate, its stack of
// masses written at the end of the day.  The soil columns mix their
// saturated zones with the aquifer, which starts each sub-step from what
// they wrote: the tracer in the box is what it started with (a radioactive
// one halves in its half-life), for one thread and eight alike.  At the
// start each layer holds soilini above the water table and gwini below it,
// times its water: 0.40 x 1.5 m = 600 mm below; above, the water the box
// keeps less those 600 mm (the run of one concentration everywhere tells
// it).
TEST(GroundwaterProgram, TheTracerTheSoilAndTheAquiferExchangeStaysInAClosedBox) {
    struct Case {
        const char* name;
        double soilini, gwini;
        const char* decay;
        double kept;  // the share of the start left at the end
    };
    const Case cases[] = {
        {"one concentration", 10.0, 10.0, "non_radioactive", 1.0},
        {"soil 0, groundwater 10", 0.0, 10.0, "non_radioactive", 1.0},
        {"soil 10, groundwater 0", 10.0, 0.0, "non_radioactive", 1.0},
        {"half-life of a day", 10.0, 10.0, "radioactive half_time = 1 d", 0.5},
    };
    const double saturated = 0.40 * 1.5 * 1000.0;  // mm
    double unsaturated = -1.0;                      // mm, from the first row
    for (const Case& k : cases) {
        for (const char* threads : {"OMP_NUM_THREADS=1 ", "OMP_NUM_THREADS=8 "}) {
            SCOPED_TRACE(std::string(k.name) + ", " + threads);
            GroundwaterRun run;
            run.grid("elevation.asc", [](int, int) { return 500.0; });
            run.grid("fixh.asc", [](int, int) { return kNodata; });
            run.replace("precipitation.asc   result grid\n0                   write code: not written\n1.0",
                        "precipitation.asc   result grid\n0                   write code: not written\n0.0");
            std::ostringstream tracer;
            tracer << "[substance_transport]\n1     # number of tracers\nBromide " << k.decay
                   << " non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = " << k.soilini
                   << " gwini = " << k.gwini << " statcode = 0 gridcode = 3 path = ./ statext = sta gridext = asc\n";
            run.replace("[substance_transport]\n0     # number of tracers\n", tracer.str());
            // The rain's concentration (there is no rain).
            run.replace("zones.asc zonegrid_soilmodel",
                        "zeros.asc concflux_tracer_1_input fillcode = 0 readcode = 1 writecode = 0\n"
                        "zones.asc zonegrid_soilmodel");
            run.replace("[standard_grids]\n" + std::to_string(3 + 9 + 6) + "\n",
                        "[standard_grids]\n" + std::to_string(3 + 9 + 6 + 1) + "\n");
            UnsatzonSection soil = GroundwaterRun::soilSection();
            soil.method = "3";
            soil.tail += "60\nsubsteps.stat 0\nsubsteps.asc\n0\n";  // the shortest inner step (s)
            run.replace("[soil_surface_groundwater_substeps]\n1", "[soil_surface_groundwater_substeps]\n2");
            ASSERT_EQ(run.run("0 0", 0, soil), 0) << run.output;
            const std::vector<double> masses = stackSums(run.dir.path() / "output" / "brounsat.asc", 6);
            ASSERT_EQ(masses.size(), 9u);
            for (std::size_t c = 0; c < masses.size(); ++c) {
                if (unsaturated < 0.0) unsaturated = masses[c] / 10.0 - saturated;  // the first row
                const double start = k.soilini * unsaturated + k.gwini * saturated;
                EXPECT_NEAR(masses[c], k.kept * start, 1e-6 * start) << "cell " << c;
            }
        }
    }
}

}  // namespace
