// What a run keeps and what it refuses when things do not go to plan: the
// teardown goes on after a module's end-of-run failure, routing-only mode
// switches the modules off that take no part in it, only modules that are
// on carry tracers, a temperature pre-spin-up that this build cannot run is
// refused, an error on the way keeps the rows of the finished steps (the
// control-point files too, and through a link under an output name), the
// good run after it clears what the failed one left, runs of one control
// file started together do not disturb each other, and the stored model
// state takes its name whole.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "application_test_support.h"
#include "support/stopped_state_writer.h"

namespace apptest {
namespace {

// ---- the teardown after a failure --------------------------------------------------

// Where the end of the run fails: each double first does its own release,
// then throws the code (0: no failure).
struct Failures {
    int regionalFlush = 0;
    int routingRelease = 0;
    int groundwaterRelease = 0;
};

class FailingRegional : public RegionalSuperpositionDouble {
public:
    FailingRegional(const SubModelSettings& s, const RegionTable* r, Journal& j, int code)
        : RegionalSuperpositionDouble(s, r, j), code(code) {}
    void flushStatistics() override {
        RegionalSuperpositionDouble::flushStatistics();
        if (code != 0) throw code;
    }
    int code;
};

class FailingRouting : public RoutingDouble {
public:
    FailingRouting(const SubModelSettings& s, const ModelDate& start, int n, const TracerDescription* t, Journal& j,
                   int code)
        : RoutingDouble(s, start, n, t, 0, j, false), code(code) {}
    void releaseModule() override {
        RoutingDouble::releaseModule();
        if (code != 0) throw code;
    }
    int code;
};

class FailingGroundwater : public GroundwaterDouble {
public:
    FailingGroundwater(const SubModelSettings& s, const IrrigationTable* t, int n, Journal& j, int code)
        : GroundwaterDouble(s, t, n, j), code(code) {}
    void releaseModule() override {
        GroundwaterDouble::releaseModule();
        if (code != 0) throw code;
    }
    int code;
};

class FailingFactory : public RecordingFactory {
public:
    FailingFactory(Journal& j, Failures f) : RecordingFactory(j, Behaviour{}), failures(f) {}
    std::unique_ptr<RegionalSuperposition> makeRegionalSuperposition(const SubModelSettings& s,
                                                                     const RegionTable* r) override {
        return std::make_unique<FailingRegional>(s, r, journal, failures.regionalFlush);
    }
    std::unique_ptr<abflussmodellklasse> makeRouting(const SubModelSettings& s, const ModelDate& start, int n,
                                                     const TracerDescription* t, int) override {
        return std::make_unique<FailingRouting>(s, start, n, t, journal, failures.routingRelease);
    }
    std::unique_ptr<gwflowclass> makeGroundwater(const SubModelSettings& s, const IrrigationTable* t,
                                                 int n) override {
        return std::make_unique<FailingGroundwater>(s, t, n, journal, failures.groundwaterRelease);
    }
    Failures failures;
};

struct TeardownFailure {
    const char* name;
    Failures failures;
    int firstCode;
    // The FATAL entries naming the failed modules.
    std::vector<std::string> reports;
};

void PrintTo(const TeardownFailure& c, std::ostream* os) { *os << c.name; }

class TeardownAfterFailure : public ApplicationTest, public ::testing::WithParamInterface<TeardownFailure> {};

TEST_P(TeardownAfterFailure, GoesOnWithEveryLaterModuleAndEndsWithTheFirstCode) {
    const TeardownFailure c = GetParam();
    application = std::make_unique<ModellApplication>(std::make_unique<FailingFactory>(journal, c.failures));
    arguments = {"rudazare", control};
    for (std::string& a : arguments) argv.push_back(a.data());
    application->init(*log, static_cast<int>(argv.size()), argv.data(), 1);
    ASSERT_EQ(application->run(), 0);
    journal.clear();
    console.str("");

    EXPECT_TRUE(testsupport::throwsCode([&] { application->ClearMemory(); }, c.firstCode));
    const std::string text = console.str();
    for (const std::string& report : c.reports) EXPECT_NE(text.find(report), std::string::npos) << report << text;
    EXPECT_NE(text.find("Exception in Modellapplication::ClearMemory() caught!"), std::string::npos);
    // Every end-of-run operation after the failure still ran, in its order.
    const Journal last = {"special.releaseModule", "assimilation.releaseModule"};
    ASSERT_GE(journal.size(), last.size());
    EXPECT_EQ(Journal(journal.end() - 2, journal.end()), last);
    EXPECT_EQ(only(journal, "soil.finishRun").size(), 1u);
    EXPECT_EQ(only(journal, "surface.finishRun").size(), 1u);
    EXPECT_NE(text.find("deleting module defaults"), std::string::npos);
    EXPECT_NE(text.find("deleting modules..."), std::string::npos);
    // The land-use table, written after the failed module, holds its three
    // header lines and the row of the one step; the failed run keeps it apart.
    EXPECT_FALSE(fs::exists(dir / "output" / "landuse.stat"));
    const std::string table = readFile(dir / "output" / "landuse.stat.incomplete");
    EXPECT_EQ(countOf(table, "\n"), 4u) << table;
    EXPECT_NE(table.find("2001\t 1\t 1\t 1\t1.00000"), std::string::npos) << table;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TeardownAfterFailure,
    ::testing::Values(
        TeardownFailure{"routing release", Failures{0, 18, 0}, 18,
                        {"error 18 at the end of the run of module routing_model"}},
        TeardownFailure{"flush before the tables of later modules", Failures{18, 0, 0}, 18,
                        {"error 18 at the end of the run of module RegionalSuperposition"}},
        TeardownFailure{"two failures", Failures{0, 18, 21}, 18,
                        {"error 18 at the end of the run of module routing_model",
                         "error 21 at the end of the run of module groundwater_flow"}}));

// ---- program runs --------------------------------------------------------------------

class RunIntegrityProgram : public ApplicationTest {
protected:
    int runProgram(const std::string& arguments) { return testsupport::runProgramIn(dir, arguments, output); }
    std::string output;
};

// Routing-only mode: the modules that take no part in it are off before
// their on/off flag is looked at; the channel routing takes part and needs
// its subbasins, which the minimal file lacks.
// Modules not built yet: a built one shows it in its own program tests.
struct RoutingOnlyCase {
    const char* section;
    int exitCode;
    // What refuses the section outside routing-only mode; null: the refusal
    // of a module whose computation is not in this build.  A module that
    // reads its whole section stops at the first row the minimal file lacks.
    const char* refusalText = nullptr;
    // The exit code without the mode: 17 for a module that refuses itself;
    // a module that reads its configuration first ends with that one's fault.
    int plainExitCode = 17;
};

void PrintTo(const RoutingOnlyCase& c, std::ostream* os) { *os << c.section; }

class RoutingOnlyMode : public RunIntegrityProgram, public ::testing::WithParamInterface<RoutingOnlyCase> {};

TEST_P(RoutingOnlyMode, SwitchesTheOtherModulesOff) {
    const RoutingOnlyCase c = GetParam();
    const std::string header = std::string("[") + c.section + "]";
    replaceIn(dir / "minimal.ini", header + "\n0", header + "\n1");
    EXPECT_EQ(runProgram("minimal.ini -mode:routing"), c.exitCode) << output;
    const std::string refusal = c.refusalText ? c.refusalText : "is switched on in section " + header;
    if (c.exitCode == 0) {
        EXPECT_EQ(output.find(refusal), std::string::npos) << output;
        EXPECT_NE(output.find("reached end of simulation sucessfully"), std::string::npos) << output;
        // The same control file without the mode is refused.
        EXPECT_EQ(runProgram("minimal.ini"), c.plainExitCode) << output;
        if (c.plainExitCode != 17) return;
    }
    EXPECT_NE(output.find(refusal), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingOnlyMode,
                         ::testing::Values(RoutingOnlyCase{"snow_model", 0, nullptr, 33}, RoutingOnlyCase{"evapotranspiration", 0, "Methode fuer ; evapotranspiration"},
                                           RoutingOnlyCase{"SiltingUpModel", 0, nullptr, 33},
                                           RoutingOnlyCase{"unsatzon_model", 0, nullptr, 33},
                                           RoutingOnlyCase{"SurfaceRoutingModel", 0, nullptr, 33},
                                           RoutingOnlyCase{"irrigation", 0, nullptr, 33},
                                           RoutingOnlyCase{"groundwater_flow", 0, "method in ; groundwater_flow"},
                                           RoutingOnlyCase{"data_assimilation", 0, "number of data-assimilation rules"},
                                           RoutingOnlyCase{"routing_model", 33, "zonegrid_soilmodel not found in memory"}));

// One tracer: the modules that are off set up no tracer storage and write
// no tracer table.
TEST_F(RunIntegrityProgram, ModulesThatAreOffWriteNoTracerTable) {
    const fs::path tracers = dir / "tracers";
    fs::create_directories(tracers);
    replaceIn(dir / "minimal.ini", "[substance_transport]\n0     # number of tracers",
              "[substance_transport]\n1 tracer\nBromide non_radioactive non_evaporating min_conc = 0 max_conc = 1 "
              "mg/l soilini = 3 gwini = 4 statcode = 2001 gridcode = 0 path = " +
                  tracers.string() + "/ statext = sta gridext = grd");
    EXPECT_EQ(runProgram("minimal.ini"), 0) << output;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(tracers)) written.push_back(entry.path().filename().string());
    EXPECT_TRUE(written.empty()) << written.front();
}

TEST_F(ApplicationTest, OnlyTheModuleThatIsOnSetsUpItsTracers) {
    const fs::path tracers = dir / "tracers";
    fs::create_directories(tracers);
    replaceIn(dir / "minimal.ini", "[substance_transport]\n0     # number of tracers",
              "[substance_transport]\n1 tracer\nBromide non_radioactive non_evaporating min_conc = 0 max_conc = 1 "
              "mg/l soilini = 3 gwini = 4 statcode = 2001 gridcode = 0 path = " +
                  tracers.string() + "/ statext = sta gridext = grd");
    Behaviour b;
    b.unsaturatedZoneActive = true;
    initWith(b);
    EXPECT_EQ(factory->soilModel->getTracerCount(), 1);
    EXPECT_EQ(factory->snowModel->getTracerCount(), 0);
    EXPECT_EQ(factory->irrigationModel->getTracerCount(), 0);
    Journal setUp;
    for (const std::string& e : journal)
        if (e.ends_with(".initTracers")) setUp.push_back(e);
    EXPECT_EQ(setUp, Journal{"soil.initTracers"});
    // The one table, complete at the end of the run: "bro" of the tracer,
    // "unsat" of the module, its extension.
    ASSERT_EQ(application->run(), 0);
    application->ClearMemory();
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(tracers)) written.push_back(entry.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{"brounsat.sta"});
}

// "[SpinUp]" asking for the temperature pre-spin-up: it needs the
// temperature as the first variable, and the soil model's heat transfer
// (off in the fixture) takes the air temperature of its first step.
struct PreSpinUpCase {
    const char* name;
    int doTemperaturePreSpinUp;
    const char* arguments;
    int exitCode;
    // Text the run shows; null: none of the pre-spin-up's messages.
    const char* message = nullptr;
    // The control file's change to the meteorological variables.
    const char* variables = nullptr;
    const char* changedVariables = nullptr;
};

void PrintTo(const PreSpinUpCase& c, std::ostream* os) { *os << c.name; }

class PreSpinUp : public RunIntegrityProgram, public ::testing::WithParamInterface<PreSpinUpCase> {};

TEST_P(PreSpinUp, NeedsTheTemperatureFirstAndTheHeatTransfer) {
    const PreSpinUpCase c = GetParam();
    replaceIn(dir / "minimal.ini", "[SpinUp]\n0     # spin-up off",
              "[SpinUp]\n1\n" + std::to_string(c.doTemperaturePreSpinUp) + "\n1\n1\nelevation_model 100 lin");
    if (c.variables) replaceIn(dir / "minimal.ini", c.variables, c.changedVariables);
    EXPECT_EQ(runProgram(c.arguments), c.exitCode % 256) << output;
    if (c.message) {
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_NE(output.find("Exception in Modellapplication::run() caught!"), std::string::npos) << output;
    } else {
        EXPECT_EQ(output.find("pre-SpinUp"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreSpinUp,
    ::testing::Values(PreSpinUpCase{"pre-spin-up on", 1, "minimal.ini", 1040,
                                    "heat transfer model not active in unsatzon_model. This is required for "
                                    "pre-SpinUp!"},
                      PreSpinUpCase{"temperature second", 1, "minimal.ini", 1035,
                                    "temperature interpolation not found. This is required for pre-SpinUp! (no "
                                    "regions should be used for pre-SpinUp)",
                                    "[meteo_names]\ntemperature\nprecipitation",
                                    "[meteo_names]\nprecipitation\ntemperature"},
                      PreSpinUpCase{"no variables", 1, "minimal.ini", 1035,
                                    "temperature interpolation not found. This is required for pre-SpinUp!",
                                    "[meteo_data_count]\n2", "[meteo_data_count]\n0"},
                      PreSpinUpCase{"pre-spin-up off", 0, "minimal.ini", 0},
                      // Routing-only mode does not read "[SpinUp]".
                      PreSpinUpCase{"routing only", 1, "minimal.ini -mode:routing", 0}));

// An error in step 20 of 24: the rows of steps 1 to 19, still buffered in
// memory, reach the run's own ".incomplete" table before the run ends with
// the error.
TEST_F(RunIntegrityProgram, ErrorDuringTheStepsKeepsTheRowsOfTheFinishedSteps) {
    // The precipitation record of hour 20 carries the next day: the step of
    // hour 20 cannot be interpolated.
    replaceIn(dir / "precipitation.dat", "2001 1 1 20 ", "2001 1 2 20 ");
    EXPECT_EQ(runProgram("minimal.ini"), 52) << output;
    EXPECT_FALSE(fs::exists(dir / "output" / "landuse.stat"));
    const std::string table = readFile(dir / "output" / "landuse.stat.incomplete");
    std::istringstream lines(table);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u + 19u) << table;
    for (int hour = 1; hour <= 19; ++hour) {
        std::ostringstream date;
        date << "2001\t 1\t 1\t" << (hour < 10 ? " " : "") << hour << "\t";
        EXPECT_EQ(rows[static_cast<std::size_t>(2 + hour)].rfind(date.str(), 0), 0u)
            << "row of hour " << hour << ": " << rows[static_cast<std::size_t>(2 + hour)];
    }
    EXPECT_NE(readFile(dir / "Brimo_Diag.xml").find("Program aborted with exit code 52"), std::string::npos);
}

// Runs of one control file started together each read the text they
// preprocessed themselves, never the other's half-written copy.
TEST_F(RunIntegrityProgram, RunsOfOneControlFileStartedTogetherEndWell) {
    for (int pair = 1; pair <= 20; ++pair) {
        std::string first, second;
        int firstCode = -1, secondCode = -1;
        std::thread a([&] { firstCode = testsupport::runProgramIn(dir, "minimal.ini", first); });
        std::thread b([&] { secondCode = testsupport::runProgramIn(dir, "minimal.ini", second); });
        a.join();
        b.join();
        ASSERT_EQ(firstCode, 0) << "pair " << pair << "\n" << first;
        ASSERT_EQ(secondCode, 0) << "pair " << pair << "\n" << second;
    }
    EXPECT_TRUE(fs::exists(dir / "minimal.ini.intern"));
}

// The example with the soil's control-point files, over seven hours, in a
// folder of its own: a station record broken at hour 5, a run of the
// repaired data after it, and a set-up failure.
class ExampleRunFiles : public ::testing::Test {
protected:
    void SetUp() override {
        example_catchment::writeInputFiles(dir.path() / "input");
        fs::create_directories(output());
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_surface_tracers.ini");
        const auto end = text.find("endhour = 24\nendday = 4");
        ASSERT_NE(end, std::string::npos);
        text.replace(end, std::string("endhour = 24\nendday = 4").size(), "endhour = 7\nendday = 1");
        dir.write("run.ini", text);
    }
    int run() { return testsupport::runProgramIn(dir.path(), "run.ini", console, "OMP_NUM_THREADS=2 "); }
    // The example's own output folder.
    fs::path output() const { return dir.path() / "output_surface_tracers"; }
    std::vector<std::string> incompleteFiles(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".incomplete") names.push_back(entry.path().filename().string());
        return names;
    }
    // The hours of the dated rows of a control-point file.
    static std::vector<int> hoursOf(const std::string& table) {
        std::vector<int> hours;
        std::istringstream lines(table);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("2001\t")) continue;
            std::istringstream row(line);
            int year = 0, month = 0, day = 0, hour = 0;
            row >> year >> month >> day >> hour;
            hours.push_back(hour);
        }
        return hours;
    }
    // The section heads of a storage content file, in their order.
    static std::vector<std::string> sectionHeads(const std::string& text) {
        std::vector<std::string> heads;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("[")) heads.push_back(line);
        return heads;
    }
    fs::path state() const { return output() / "soil_storage.txt_0"; }
    // The soil stacks, larger than the stored state, are not written.
    static void withoutSoilStacks(std::string& control) {
        for (const std::string stack : {"theta.stack", "hh.stack", "hgeo.stack"}) {
            const auto code = control.find("\n3 ", control.find("\n" + stack));
            ASSERT_NE(code, std::string::npos) << stack;
            control[code + 1] = '0';
        }
    }
    // Fails when a file the run writes, other than the stored state, is not
    // below limit by a margin (its inputs are only read).
    void expectOutputsBelow(std::uintmax_t limit) const {
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            const fs::path& p = entry.path();
            if (!entry.is_regular_file() || p == state() || p.parent_path().filename() == "input" ||
                p.filename() == "run.ini" || p.filename() == "second_name")
                continue;
            EXPECT_LT(entry.file_size() + 4096, limit) << p << " would fail before the state";
        }
    }
    testsupport::TemporaryDirectory dir;
    std::string console;
};

const std::vector<std::string> storedSections = {"[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]",
                                                 "[evapotranspiration]", "[snow_model]"};

// A failed run keeps the rows of its complete steps apart, the control-point
// files included, and a link under an output name stays a link to the file
// it pointed to, which keeps its earlier content; the good run after it
// replaces that file, removes the stale ".incomplete" files and says so.
TEST_F(ExampleRunFiles, FailedRunThenGoodRun) {
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    testsupport::writeFile(shared / "point_etr.txt", "earlier\n");
    fs::create_symlink(shared / "point_etr.txt", output() / "point_etr.txt");
    const fs::path precipitation = dir.path() / "input" / "precipitation.dat";
    const std::string good = readFile(precipitation);
    std::string broken = good;
    const auto at = broken.find("\n2001 6 1 5 ");
    ASSERT_NE(at, std::string::npos);
    broken.replace(at, 11, "\n2001 6 2 5 ");
    testsupport::writeFile(precipitation, broken);

    EXPECT_EQ(run(), 52) << console;
    EXPECT_TRUE(fs::is_symlink(output() / "point_etr.txt"));
    EXPECT_EQ(readFile(shared / "point_etr.txt"), "earlier\n");
    for (const fs::path& file : {shared / "point_etr.txt.incomplete",
                                 output() / "point_theta.txt.incomplete",
                                 output() / "point_interflow.txt.incomplete"}) {
        SCOPED_TRACE(file.string());
        const std::vector<int> hours = hoursOf(readFile(file));
        for (int hour = 1; hour <= 4; ++hour) EXPECT_NE(std::count(hours.begin(), hours.end(), hour), 0) << hour;
        for (int hour : hours) EXPECT_LE(hour, 4);
    }
    const std::size_t kept = incompleteFiles(output()).size();
    EXPECT_GT(kept, 3u);

    testsupport::writeFile(precipitation, good);
    EXPECT_EQ(run(), 0) << console;
    EXPECT_TRUE(incompleteFiles(output()).empty());
    EXPECT_TRUE(incompleteFiles(shared).empty());
    EXPECT_NE(console.find("removed " + std::to_string(kept + 1) + " \".incomplete\" files"), std::string::npos)
        << console;
    EXPECT_TRUE(fs::is_symlink(output() / "point_etr.txt"));
    const std::vector<int> hours = hoursOf(readFile(shared / "point_etr.txt"));
    EXPECT_NE(std::count(hours.begin(), hours.end(), 7), 0);
}

// Temporary files of a process that no longer runs go as soon as the output
// folder is known, also when the run then fails in its set-up: those of
// the output folder and those beside the file a link there points to.
TEST_F(ExampleRunFiles, SetUpFailureRemovesTheTemporaryFilesOfEndedRuns) {
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    fs::create_symlink("../shared/qg.stat", output() / "qg.stat");
    const fs::path stale = output() / ("qd.stat." + std::to_string(ended) + "_7.tmp");
    const fs::path own = output() / ("qd.stat." + std::to_string(::getpid()) + "_7.tmp");
    const fs::path besideTarget = shared / ("qg.stat." + std::to_string(ended) + "_8.tmp");
    testsupport::writeFile(stale, "rows of a killed run\n");
    testsupport::writeFile(own, "rows of a running process\n");
    testsupport::writeFile(besideTarget, "rows of a killed run\n");
    fs::remove(dir.path() / "input" / "soil.asc");
    EXPECT_NE(run(), 0) << console;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_FALSE(fs::exists(besideTarget));
    EXPECT_NE(console.find("removed 1 temporary file of ended runs from the output folder"), std::string::npos)
        << console;
    EXPECT_NE(console.find("removed 1 temporary file of ended runs beside the files that links of the output folder"),
              std::string::npos)
        << console;
}

// A link under an output name into a folder that does not exist: the run
// names the link's target and its missing folder.
TEST_F(ExampleRunFiles, LinkIntoAMissingFolderNamesItsTarget) {
    fs::create_symlink("../shared/qg.stat", output() / "qg.stat");
    EXPECT_EQ(run(), 15) << console;
    EXPECT_NE(console.find("qg.stat (qg.stat is a link to ../shared/qg.stat, whose folder ../shared does not exist)"),
              std::string::npos)
        << console;
}

// The stored model state takes its name whole at the end of the run: the
// file standing under that name is never written in place (a second name
// of it keeps its bytes), and every section is there once, in order.  A run
// that fails while the sections are written (the disk takes no more than
// the first sections: every file may grow to a little less than the whole
// state) leaves the state of the good run byte for byte and keeps what it
// wrote in ".incomplete".
TEST_F(ExampleRunFiles, StoredStateTakesItsNameWhole) {
    // The soil stacks, larger than the state, are not written.
    std::string control = readFile(dir.path() / "run.ini");
    ASSERT_NO_FATAL_FAILURE(withoutSoilStacks(control));
    dir.write("run.ini", control);
    const std::string earlier = "[routing_model]\nof an earlier run\n";
    testsupport::writeFile(state(), earlier);
    fs::create_hard_link(state(), dir.path() / "second_name");
    ASSERT_EQ(run(), 0) << console;
    EXPECT_EQ(readFile(dir.path() / "second_name"), earlier);
    const std::string good = readFile(state());
    EXPECT_EQ(sectionHeads(good), storedSections) << good;

    const std::uintmax_t limit = good.size() - 1024;
    ASSERT_GT(limit, good.find("[unsatzon_model]"));
    expectOutputsBelow(limit);
    ASSERT_FALSE(HasFailure());
    {
        const testsupport::FileSizeLimit full(limit);
        EXPECT_EQ(run(), 18) << console;
    }
    // The cut falls into the evapotranspiration's section.
    EXPECT_NE(console.find("write error ./output_surface_tracers/soil_storage.txt_0 ! (27)"), std::string::npos)
        << console;
    EXPECT_NE(console.find("error 18 at the end of the run of module evapotranspiration"), std::string::npos)
        << console;
    EXPECT_EQ(readFile(state()), good);
    const std::string kept = readFile(state().string() + ".incomplete");
    EXPECT_EQ(kept.size(), limit);
    EXPECT_EQ(kept, good.substr(0, kept.size()));
    for (const auto& entry : fs::directory_iterator(output()))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
}

// The channel routing's section, the first of the stored state, that cannot
// be written is only a warning, and the run ends well; but the stored state
// of the earlier run stays byte for byte under its name (a state without the
// routing would stop the next run that reads it), and the sections written
// after the failure are kept in ".incomplete".  The next run that reads the
// routing's section starts from the earlier state.
TEST_F(ExampleRunFiles, ARoutingSectionThatCannotBeWrittenKeepsTheEarlierState) {
    std::string control = readFile(dir.path() / "run.ini");
    ASSERT_NO_FATAL_FAILURE(withoutSoilStacks(control));
    // A long, flat channel: its translation buffer makes the routing's
    // section larger than all the other sections together.
    const std::string channel = "I=0.012, L=9000,";
    const auto at = control.find(channel);
    ASSERT_NE(at, std::string::npos);
    control.replace(at, channel.size(), "I=0.0005, L=150000,");
    dir.write("run.ini", control);
    ASSERT_EQ(run(), 0) << console;
    const std::string good = readFile(state());
    ASSERT_EQ(sectionHeads(good), storedSections) << good;
    const std::size_t routingSection = good.find("[unsatzon_model]");
    const std::size_t otherSections = good.size() - routingSection;
    // The disk takes every other file, but not the routing's section.
    const std::uintmax_t limit = (routingSection + otherSections) / 2;
    ASSERT_LT(otherSections + 4096, limit);
    ASSERT_LT(limit, routingSection);
    expectOutputsBelow(limit);
    ASSERT_FALSE(HasFailure());
    {
        const testsupport::FileSizeLimit full(limit);
        EXPECT_EQ(run(), 0) << console;
    }
    EXPECT_NE(console.find("couldn't write file \"./output_surface_tracers/soil_storage.txt_0\""), std::string::npos)
        << console;
    EXPECT_NE(console.find("the stored state of the earlier run stays whole under its names"), std::string::npos)
        << console;
    EXPECT_NE(console.find("\"./output_surface_tracers/soil_storage.txt_0.incomplete\""), std::string::npos)
        << console;
    // Compared whole, without printing a state of some 70 kB.
    EXPECT_TRUE(readFile(state()) == good) << "the earlier stored state was replaced";
    const std::vector<std::string> later(storedSections.begin() + 1, storedSections.end());
    EXPECT_EQ(sectionHeads(readFile(state().string() + ".incomplete")), later);
    for (const auto& entry : fs::directory_iterator(output()))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();

    // Read code 5: the soil grids are computed, the other modules read
    // their sections.
    const std::string readCode = "\n0                          read control parameter for storage grids";
    const auto code = control.find(readCode);
    ASSERT_NE(code, std::string::npos);
    control[code + 1] = '5';
    dir.write("run.ini", control);
    EXPECT_EQ(run(), 0) << console;
}

// Runs of one control file started together each leave the stored state
// of a run on its own: each section once, never the sections of both.
TEST_F(ExampleRunFiles, RunsStartedTogetherLeaveTheStoredStateOfARunOnItsOwn) {
    ASSERT_EQ(run(), 0) << console;
    const std::string solo = readFile(state());
    for (int pair = 1; pair <= 4; ++pair) {
        std::string first, second;
        int firstCode = -1, secondCode = -1;
        std::thread a([&] { firstCode = testsupport::runProgramIn(dir.path(), "run.ini", first, "OMP_NUM_THREADS=2 "); });
        std::thread b([&] { secondCode = testsupport::runProgramIn(dir.path(), "run.ini", second, "OMP_NUM_THREADS=2 "); });
        a.join();
        b.join();
        ASSERT_EQ(firstCode, 0) << "pair " << pair << "\n" << first;
        ASSERT_EQ(secondCode, 0) << "pair " << pair << "\n" << second;
        EXPECT_EQ(readFile(state()), solo) << "pair " << pair;
    }
}

// ---- the stored state as one set ---------------------------------------------------

// The example catchment over two days and its restart, which reads the whole
// stored state back (the storage content file, the soil stacks and grids,
// the groundwater heads, the ponds and the interception storages) from
// ./output/ and writes into ./output_restart/.  The grids are binary, and a
// long, flat channel makes the routing's section of the storage content
// file larger than any other file the run writes, so that a limit on the
// file size can cut that section alone.  "Run 2" is run 1 with the
// saturated conductivity of the first soil doubled: another state.
class StoredStateSet : public ::testing::Test {
protected:
    void SetUp() override {
        example_catchment::writeInputFiles(dir.path() / "input");
        for (const char* folder : {"output", "output_restart"}) fs::create_directories(dir.path() / folder);
        const auto edited = [](const std::string& file) {
            std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / file);
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"\nendday = 30\n", "\nendday = 2\n"},
                                           {"\nWriteAsciiGrids = 1\n", "\nWriteAsciiGrids = 0\n"},
                                           {"I=0.012, L=9000,", "I=0.0005, L=300000,"}}) {
                const auto at = text.find(from);
                EXPECT_NE(at, std::string::npos) << file << ": " << from;
                if (at != std::string::npos) text.replace(at, from.size(), to);
            }
            return text;
        };
        first = edited("example_catchment.ini");
        second = first;
        const std::string ksat = "  ksat = 2e-6 8e-7;";
        const auto at = second.find(ksat);
        ASSERT_NE(at, std::string::npos);
        second.replace(at, ksat.size(), "  ksat = 4e-6 1.6e-6;");
        restart = edited("example_restart.ini");
    }
    int run(const std::string& control) {
        dir.write("run.ini", control);
        return testsupport::runProgramIn(dir.path(), "run.ini", console, "OMP_NUM_THREADS=2 ");
    }
    fs::path output() const { return dir.path() / "output"; }
    // Copies the output folder as it stands into folder.
    void keepOutputAs(const std::string& folder) const {
        fs::remove_all(dir.path() / folder);
        fs::copy(output(), dir.path() / folder);
    }
    // Every file the restart from folder writes, by name; the run must end 0.
    std::map<std::string, std::string> restartFrom(const std::string& folder) {
        std::string control = restart;
        const std::string from = "$set $statepath = ./output/";
        const auto at = control.find(from);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) control.replace(at, from.size(), "$set $statepath = ./" + folder + "/");
        dir.write("restart.ini", control);
        const fs::path out = dir.path() / "output_restart";
        fs::remove_all(out);
        fs::create_directories(out);
        EXPECT_EQ(testsupport::runProgramIn(dir.path(), "restart.ini", console, "OMP_NUM_THREADS=2 "), 0) << console;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(out)) files[entry.path().filename().string()] = readFile(entry);
        return files;
    }
    static std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                              const std::map<std::string, std::string>& b) {
        std::vector<std::string> names;
        for (const auto& [name, text] : a)
            if (!b.contains(name) || b.at(name) != text) names.push_back(name);
        for (const auto& [name, text] : b)
            if (!a.contains(name)) names.push_back(name);
        return names;
    }
    testsupport::TemporaryDirectory dir;
    std::string first, second, restart, console;
};

// The files of the example's stored state.
const std::vector<std::string> exampleStateFiles = {
    "soil_storage.txt_0", "theta.stack",       "hh.stack",  "hgeo.stack",    "gw_head.asc",
    "gw_head_old.asc",    "gwlevel.asc",       "gwstand.asc", "gwtheta.asc", "qb.asc",
    "pond.asc",           "interception_storage.asc", "interception_storage_Layer_1.asc",
    "interception_storage_Layer_2.asc"};

// The routing's section that cannot be written after a good run: run 2
// ends well with its warning, the earlier state stays whole, every file of
// it, and run 2's state is in ".incomplete" files, each of which the
// warning names.  The restart from that folder is the restart from the
// earlier whole state, output for output (that from run 2's state differs).
TEST_F(StoredStateSet, ARoutingSectionThatCannotBeWrittenKeepsTheWholeEarlierState) {
    ASSERT_EQ(run(second), 0) << console;
    keepOutputAs("whole2");
    ASSERT_EQ(run(first), 0) << console;
    keepOutputAs("whole1");
    const std::string stored = readFile(output() / "soil_storage.txt_0");
    const std::size_t routingSection = stored.find("[unsatzon_model]");
    ASSERT_NE(routingSection, std::string::npos);
    // Every file below the limit but the routing's section.
    std::uintmax_t largestOther = stored.size() - routingSection;
    for (const auto& entry : fs::directory_iterator(output()))
        if (entry.path().filename() != "soil_storage.txt_0")
            largestOther = std::max<std::uintmax_t>(largestOther, entry.file_size());
    const std::uintmax_t limit = (routingSection + largestOther) / 2;
    ASSERT_LT(largestOther + 4096, limit);
    ASSERT_LT(limit + 4096, routingSection);
    {
        const testsupport::FileSizeLimit full(limit);
        EXPECT_EQ(run(second), 0) << console;
    }
    EXPECT_NE(console.find("couldn't write file \"./output/soil_storage.txt_0\""), std::string::npos) << console;
    EXPECT_NE(console.find("the stored state of the earlier run stays whole under its names"), std::string::npos)
        << console;
    for (const std::string& name : exampleStateFiles) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(readFile(output() / name) == readFile(dir.path() / "whole1" / name)) << "replaced";
        const std::string incomplete = name + ".incomplete";
        EXPECT_TRUE(fs::exists(output() / incomplete));
        EXPECT_NE(console.find("\"./output/" + incomplete + "\""), std::string::npos) << "not named";
    }
    // Every ".incomplete" file the entries name exists.
    std::size_t named = 0;
    for (std::size_t open = console.find("\"./"); open != std::string::npos; open = console.find("\"./", open + 1)) {
        const std::string name = console.substr(open + 1, console.find('"', open + 1) - open - 1);
        if (!name.ends_with(".incomplete")) continue;
        ++named;
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    }
    EXPECT_EQ(named, exampleStateFiles.size());
    // Run 2's own state files are those of run 2 (the outputs other than the
    // state are taken as they are).
    EXPECT_TRUE(readFile(output() / "theta.stack.incomplete") == readFile(dir.path() / "whole2" / "theta.stack"));

    const auto fromFolder = restartFrom("output");
    const auto fromEarlier = restartFrom("whole1");
    const auto fromSecond = restartFrom("whole2");
    EXPECT_TRUE(differing(fromFolder, fromEarlier).empty()) << testing::PrintToString(differing(fromFolder, fromEarlier));
    EXPECT_FALSE(differing(fromEarlier, fromSecond).empty()) << "the two states restart alike";
}

// Run 2 stopped (as a kill would) while its stored state took its names in
// the folder of run 1: after the first file, or before the list of the set
// went.  The restart completes run 2's state, also after a later run into
// the folder that failed, and equals the restart from run 2's whole state.
// Where a file of the set is gone, the restart stops with 71 and names the
// folder, and so it does after the later run.  A restart from a copy of the
// folder is refused with 71 too, naming the copy, and changes nothing of
// the folder the run wrote.
TEST_F(StoredStateSet, AStateStoppedWhileTakingItsNamesIsCompletedOrRefused) {
    ASSERT_EQ(run(second), 0) << console;
    keepOutputAs("whole2");
    ASSERT_EQ(run(first), 0) << console;
    keepOutputAs("whole1");
    const auto fromSecond = restartFrom("whole2");
    ASSERT_FALSE(differing(restartFrom("whole1"), fromSecond).empty()) << "the two states restart alike";

    // A failing run: the precipitation's records jump a day after 4 steps.
    const fs::path precipitation = dir.path() / "input" / "precipitation.dat";
    const std::string good = readFile(precipitation);
    std::string broken = good;
    const auto jump = broken.find("\n2001 6 1 5 ");
    ASSERT_NE(jump, std::string::npos);
    broken.replace(jump, 11, "\n2001 6 2 5 ");

    struct Case {
        const char* what;
        std::size_t stopAfter;  // files of the set that took their names
        bool laterFailingRun;
        bool fileGone;          // a file of the set still waiting is removed
        bool copied = false;    // the restart reads a copy of the folder
    };
    const Case cases[] = {{"after the first file", 1, false, false},
                          {"after the third file, then a failing run", 3, true, false},
                          {"before the list went", exampleStateFiles.size(), false, false},
                          {"a waiting file gone, then a failing run", 3, true, true},
                          {"a copy of the folder after the second file", 2, false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output());
        fs::copy(dir.path() / "whole1", output());
        // Run 2's end in this folder, stopped where the case says.
        std::vector<std::pair<fs::path, std::string>> state;
        for (const std::string& name : exampleStateFiles)
            state.emplace_back(output() / name, readFile(dir.path() / "whole2" / name));
        const pid_t writer = testsupport::writeStoredStateStoppedAfter(state, c.stopAfter);
        ASSERT_GT(writer, 0);
        const fs::path list = output() / ("stored_state." + std::to_string(writer) + ".renaming");
        ASSERT_TRUE(fs::exists(list));
        if (c.fileGone) {
            bool removed = false;
            for (const auto& entry : fs::directory_iterator(output()))
                if (!removed && entry.path().filename().string().starts_with("interception_storage_Layer_2.asc." +
                                                                               std::to_string(writer) + "_"))
                    removed = fs::remove(entry.path());
            ASSERT_TRUE(removed);
        }
        if (c.laterFailingRun) {
            testsupport::writeFile(precipitation, broken);
            EXPECT_EQ(run(first), 52) << console;
            testsupport::writeFile(precipitation, good);
        }
        if (c.copied) {
            // The modeller keeps the folder as it stands; the restart from
            // the copy is refused, and the folder the run wrote stays as it
            // was, its list and waiting files included.
            const auto snapshot = [](const fs::path& folder) {
                std::map<std::string, std::string> files;
                for (const auto& entry : fs::directory_iterator(folder))
                    files[entry.path().filename().string()] = readFile(entry.path());
                return files;
            };
            const auto before = snapshot(output());
            keepOutputAs("kept");
            std::string control = restart;
            const std::string from = "$set $statepath = ./output/";
            control.replace(control.find(from), from.size(), "$set $statepath = ./kept/");
            dir.write("restart.ini", control);
            EXPECT_EQ(testsupport::runProgramIn(dir.path(), "restart.ini", console), 71) << console;
            EXPECT_NE(console.find("the stored state in " + fs::absolute(dir.path() / "kept").lexically_normal().string() +
                                   " is not one run's"),
                      std::string::npos)
                << console;
            EXPECT_NE(console.find("restart from the folder that run wrote"), std::string::npos) << console;
            EXPECT_TRUE(snapshot(output()) == before) << "the folder the run wrote changed";
            EXPECT_TRUE(fs::exists(list));
            continue;
        }
        if (c.fileGone) {
            std::string control = restart;
            dir.write("restart.ini", control);
            EXPECT_EQ(testsupport::runProgramIn(dir.path(), "restart.ini", console), 71) << console;
            EXPECT_NE(console.find("the stored state in " + fs::absolute(output()).lexically_normal().string() +
                                   " is not one run's"),
                      std::string::npos)
                << console;
            EXPECT_TRUE(fs::exists(list));
            continue;
        }
        const auto fromFolder = restartFrom("output");
        EXPECT_TRUE(differing(fromFolder, fromSecond).empty()) << testing::PrintToString(differing(fromFolder, fromSecond));
        EXPECT_FALSE(fs::exists(list));
        for (const std::string& name : exampleStateFiles)
            EXPECT_TRUE(readFile(output() / name) == readFile(dir.path() / "whole2" / name)) << name;
    }
}

// Grids written as netCDF only: the stored state's grids and stacks go to
// "<name>.nc", which no restart reads.  The run says so at its start, naming
// them, and the earlier run's grids stay under the names a restart reads.
TEST_F(StoredStateSet, AStateWrittenAsNetcdfOnlyIsNamedAtItsStart) {
    ASSERT_EQ(run(first), 0) << console;
    EXPECT_EQ(console.find("as netCDF only"), std::string::npos) << console;
    const std::string earlier = readFile(output() / "theta.stack");
    std::string netcdf = first;
    const std::string flag = "\nWriteNetcdfGrids = 0\n";
    const auto at = netcdf.find(flag);
    ASSERT_NE(at, std::string::npos);
    netcdf.replace(at, flag.size(), "\nWriteNetcdfGrids = 1\n");
    ASSERT_EQ(run(netcdf), 0) << console;
    const auto warning = console.find("WriteNetcdfGrids = 1 writes the grids and stacks of the stored state (");
    ASSERT_NE(warning, std::string::npos) << console;
    EXPECT_LT(warning, console.find("end of initialization reached")) << console;
    const std::string line = console.substr(warning, console.find('\n', warning) - warning);
    for (const std::string name : {"theta.stack", "gw_head.asc", "pond.asc"}) {
        EXPECT_NE(line.find(name), std::string::npos) << name << ": " << line;
        EXPECT_TRUE(fs::exists(output() / (name + ".nc"))) << name;
    }
    EXPECT_TRUE(readFile(output() / "theta.stack") == earlier) << "the earlier stack was replaced";
}

}  // namespace
}  // namespace apptest
