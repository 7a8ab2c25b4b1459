// Building and wiring a run, the dump options of the command line, and the
// end of the run: flushes, end-of-run operations with their append flags,
// deletion, failures while writing.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "application_test_support.h"

namespace apptest {
namespace {

// ---- dump options -------------------------------------------------------------

struct DumpCase {
    // These follow the program name. The test itself puts "rudazare" in front as argv[0], so a row
    // lists just what a user would type after it.
    std::vector<std::string> arguments;
    // Compared only when error is 0. The rows that expect an error leave it as {}.
    DumpOptions expected;
    int error;              // 0: none
    // Checked in both directions: a row with false fails if the entry does appear. Rows that
    // expect an error never reach this check.
    bool infoEntry;         // an INFO entry on the number of dump files
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DumpCase. Without it a failing row would be reported as the raw bytes of the struct.
void PrintTo(const DumpCase& c, std::ostream* os) {
    for (const std::string& a : c.arguments) *os << a << " ";
}

// Stands apart from ApplicationTest because readDumpOptions is static: it needs a log and an
// argument list, but no application that was built and initialised.
class DumpOptionArguments : public ::testing::TestWithParam<DumpCase> {};

// Each row is turned into an argv as main would get it. An invalid count shows itself as a thrown
// int, checked together with the logged message; otherwise the four returned options are compared
// one by one.
TEST_P(DumpOptionArguments, AreReadFromEveryArgument) {
    const DumpCase c = GetParam();
    std::ostringstream console;
    // The process id in the name keeps test processes that run at the same time from writing to
    // the same log file. The messages are searched in console, not in this file.
    Logger log((fs::temp_directory_path() / ("rudazare_dump_" + std::to_string(::getpid()) + ".xml")).string(), 4,
               console);
    std::vector<std::string> args = {"rudazare"};
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    // The pointers lead into the strings held by args, so args must be complete before this loop.
    // A later insert could move the strings and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    if (c.error != 0) {
        try {
            ModellApplication::readDumpOptions(log, static_cast<int>(argv.size()), argv.data());
            FAIL() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, c.error);
        }
        EXPECT_NE(console.str().find("in argument list: invalid number of max dumpfiles given in argument "),
                  std::string::npos);
    } else {
        const DumpOptions d = ModellApplication::readDumpOptions(log, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(d.dumpMode, c.expected.dumpMode);
        EXPECT_EQ(d.closeAfterDump, c.expected.closeAfterDump);
        EXPECT_EQ(d.repairAfterDump, c.expected.repairAfterDump);
        EXPECT_EQ(d.maxDumpFiles, c.expected.maxDumpFiles);
        // Two truth values are compared, so the entry must be present exactly when the row says
        // so.
        EXPECT_EQ(console.str().find("max dumpfiles given in argument ") != std::string::npos, c.infoEntry);
    }
    std::remove((fs::temp_directory_path() / ("rudazare_dump_" + std::to_string(::getpid()) + ".xml")).c_str());
}

// The count is read from the leading digits: "-dumpmode:5x" gives 5, while "-dumpmode:x" has none
// and ends with 1061. So does 99999999999, which is beyond the largest 32-bit int, 2147483647. A
// bare "-dumpmode:" is no error and leaves the 7 of the argument before it in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpOptionArguments,
    ::testing::Values(DumpCase{{"a.ini"}, {false, false, false, 0}, 0, false},
                      DumpCase{{"a.ini", "-dumpmode"}, {true, false, false, 0}, 0, false},
                      DumpCase{{"-dumpmode:12"}, {true, false, false, 12}, 0, true},
                      DumpCase{{"-dumpmode:7", "-dumpmode:"}, {true, false, false, 7}, 0, true},
                      DumpCase{{"-dumpmode:5x"}, {true, false, false, 5}, 0, true},
                      DumpCase{{"-dumpmode:x"}, {}, 1061, false},
                      DumpCase{{"-dumpmode:99999999999"}, {}, 1061, false},
                      // The first matching check wins for each argument.
                      DumpCase{{"-closeAfterDump-dumpmode"}, {true, false, false, 0}, 0, false},
                      DumpCase{{"-closeAfterDump", "-repairAfterDump"}, {false, true, true, 0}, 0, false}));

// ---- wiring -------------------------------------------------------------------

struct WiringCase {
    bool surfaceActive;
    bool routingActive;
};

void PrintTo(const WiringCase& c, std::ostream* os) {
    *os << "surface " << c.surfaceActive << ", routing " << c.routingActive;
}

// Takes its parameter through WithParamInterface, not TestWithParam: the latter would bring in a
// second ::testing::Test base beside the one from ApplicationTest.
class RunoffWiring : public ApplicationTest, public ::testing::WithParamInterface<WiringCase> {};

// The modules made by the factory keep the pointers they are handed, so the wiring is checked by
// comparing addresses. Equal contents in another array would not pass.
TEST_P(RunoffWiring, HandsTheRunoffOfTheRightModuleToTheRouting) {
    const WiringCase c = GetParam();
    Behaviour b;
    b.surfaceRoutingActive = c.surfaceActive;
    b.routingActive = c.routingActive;
    initWith(b);
    // Stays null with the routing off, whatever the surface routing does. With the routing on, the
    // surface model's own runoff takes precedence, and the soil model's qg is used only when the
    // surface routing is off.
    RunoffArray* expected = nullptr;
    if (c.routingActive) expected = c.surfaceActive ? &factory->surfaceModel->own : &factory->soilModel->qg;
    EXPECT_EQ(factory->routingModel->routed, expected);
    EXPECT_EQ(factory->surfaceModel->baseflow, c.surfaceActive ? &factory->soilModel->baseflow : nullptr);
    // The journal is counted instead of merely searched: an active module must be told exactly
    // once and an inactive one not at all.
    EXPECT_EQ(only(journal, "soil.setSurfaceRoutingActive").size(), c.surfaceActive ? 1u : 0u);
    EXPECT_EQ(only(journal, "routing.initializeRouting").size(), c.routingActive ? 1u : 0u);
    // Irrigation always takes the unsaturated zone's total runoff.
    EXPECT_EQ(factory->irrigationModel->totalRunoff, &factory->soilModel->qg);
    // The routing counts as initialised only when it is active, whereas the irrigation does in all
    // four combinations.
    EXPECT_EQ(factory->routingModel->getInitialised(), c.routingActive ? 1 : 0);
    EXPECT_EQ(factory->irrigationModel->getInitialised(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunoffWiring,
                         ::testing::Values(WiringCase{false, false}, WiringCase{false, true}, WiringCase{true, false},
                                           WiringCase{true, true}));

// The soil model's read code for stored states reaches the routing's
// constructor as it is (with a code other than 0 the routing skips its
// warm-up runs).
TEST_F(ApplicationTest, RoutingIsBuiltWithTheSoilModelsReadCode) {
    // Both codes run in one test, so each pass ends with ClearMemory before the next initWith
    // builds a new application.
    for (const int code : {0, 4}) {
        Behaviour b;
        b.routingActive = true;
        b.unsaturatedZoneActive = true;
        b.storageReadCode = code;
        initWith(b);
        EXPECT_EQ(factory->routingModel->readCode, code);
        EXPECT_EQ(factory->routingModel->getReadGrids(), code);
        application->ClearMemory();
    }
}

TEST_F(ApplicationTest, ActiveUnsaturatedZonePreparesReinfiltrationAtTheEnd) {
    Behaviour b;
    b.unsaturatedZoneActive = true;
    initWith(b);
    // Holds every journal entry of this name, wherever it stands. The position near the end of the
    // initialisation is checked through the console text below.
    const Journal tail = only(journal, "soil.prepareMPIReinfiltration");
    EXPECT_EQ(tail.size(), 1u);
    const std::string text = console.str();
    EXPECT_LT(text.find("initializing re-infiltration in-order-processing..."),
              text.find("end of initialization reached..."));
}

// ---- end of the run ----------------------------------------------------------

TEST_F(ApplicationTest, TeardownRunsInItsFixedOrder) {
    initWith(Behaviour{});
    ASSERT_EQ(application->run(), 0);
    // Journal and console are emptied after the run, so that what is compared below comes from
    // ClearMemory alone.
    journal.clear();
    console.str("");
    application->ClearMemory();
    const Journal expected = {
        // 2. buffered tables
        "interpolator.temperature.flushStatistics", "interpolator.precipitation.flushStatistics",
        "regional.flushStatistics", "et.flushStatistics", "snow.flushStatistics", "interception.flushStatistics",
        "irrigation.flushStatistics", "silting.flushStatistics", "soil.flushStatistics", "surface.flushStatistics",
        "gw.flushStatistics", "routing.flushStatistics", "special.flushFiles", "assimilation.flushStatistics",
        // 3. interpolators, last to first
        "interpolator.precipitation.releaseModule", "interpolator.temperature.releaseModule",
        // 4. tracers
        "snow.releaseTracers", "interception.releaseTracers", "silting.releaseTracers", "irrigation.releaseTracers",
        "gw.releaseTracers", "regional.releaseTracers", "assimilation.releaseTracers",
        // 5. end-of-run operations
        "routing.releaseModule", "soil.finishRun(create)", "silting.releaseModule", "surface.finishRun(create)",
        "interception.releaseModule", "irrigation.releaseModule", "snow.releaseModule", "et.releaseModule",
        "radiation.releaseModule", "regional.releaseModule", "precipitation.releaseModule", "gw.releaseModule",
        "special.releaseModule", "assimilation.releaseModule"};
    // The whole journal is compared, so an additional, missing or repeated call fails just as a
    // changed order does. A module that gains an end-of-run call needs its entry in the list
    // above.
    EXPECT_EQ(journal, expected);

    // The log lines of the teardown in their order.
    const std::vector<std::string> lines = {"reached end of simulation sucessfully",
                                            "deleting module precipitation\n",
                                            "deleting module temperature\n",
                                            "deleting module routing_model\n",
                                            "deleting module unsatzon_model\n",
                                            "deleting module SiltingUpModel\n",
                                            "deleting module SurfaceRoutingModel\n",
                                            "deleting module interception_model\n",
                                            "deleting module irrigation\n",
                                            "deleting module snow_model\n",
                                            "deleting module evapotranspiration\n",
                                            "deleting module radiation_correction\n",
                                            "deleting module RegionalSuperposition\n",
                                            "deleting module precipitation_correction\n",
                                            "deleting module groundwater_flow\n",
                                            "deleting module tracer_ini\n",
                                            "deleting module special_output\n",
                                            "deleting module data_assimilation\n",
                                            "deleting module defaults\n",
                                            "o.k.\n",
                                            "deleting modules..."};
    // Each search starts behind the previous hit, which enforces the order. The line break at the
    // end of the module names matters: without it "deleting module precipitation" would also match
    // the line of precipitation_correction.
    const std::string text = console.str();
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << text;
        at = found + line.size();
    }
    // The statistics table of the fixture's land-use grid holds its header
    // lines and the row of the one step.
    const std::string table = readFile(dir / "output" / "landuse.stat");
    // Three header lines and one row make 4 line breaks. The table is read after ClearMemory
    // because until then it lies under a temporary name.
    EXPECT_EQ(countOf(table, "\n"), 4u) << table;
}

struct AppendCase {
    bool routingActive;
    bool soilActive;
    // The journal entry expected from this module, with the mode it was called with in brackets.
    const char* soil;
    const char* surface;
};

void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << "routing " << c.routingActive << ", soil " << c.soilActive;
}

class StorageSections : public ApplicationTest, public ::testing::WithParamInterface<AppendCase> {};

// The storage file is shared by the routing, the soil and the surface model, which finish in that
// order. A "create" after an earlier writer would discard that writer's sections.
TEST_P(StorageSections, FirstWriterCreatesTheFileAndLaterOnesAppend) {
    const AppendCase c = GetParam();
    Behaviour b;
    b.routingActive = c.routingActive;
    b.unsaturatedZoneActive = c.soilActive;
    initWith(b);
    ASSERT_EQ(application->run(), 0);
    journal.clear();
    application->ClearMemory();
    // Comparing with a journal of one entry checks the mode and also that the call came once.
    EXPECT_EQ(only(journal, "soil.finishRun"), Journal{c.soil});
    EXPECT_EQ(only(journal, "surface.finishRun"), Journal{c.surface});
}

// An inactive module does not count as a writer. With routing and soil both off, the surface model
// is still told to create; with only the soil on, the soil creates and the surface appends. Once
// the routing is on, both others append, even if the soil is off.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageSections,
    ::testing::Values(AppendCase{false, false, "soil.finishRun(create)", "surface.finishRun(create)"},
                      AppendCase{false, true, "soil.finishRun(create)", "surface.finishRun(append)"},
                      AppendCase{true, false, "soil.finishRun(append)", "surface.finishRun(append)"},
                      AppendCase{true, true, "soil.finishRun(append)", "surface.finishRun(append)"}));

TEST_F(ApplicationTest, WriteErrorWhileFlushingEndsTheRunWith18AfterTheWholeTeardown) {
    // A second table of the same module, after the one that fails.
    replaceIn(dir / "minimal.ini", "soil.asc     soil_types  fillcode = 1 readcode = 1 writecode = 0",
              "soil.asc     soil_types  fillcode = 1 readcode = 1 writecode = 0 statfile = soil.stat statcode = 2001");
    initWith(Behaviour{});
    ASSERT_EQ(application->run(), 0);
    // The statistics table can no longer take its rows: its file, still
    // under its temporary name, is replaced by a device that takes no byte.
    std::vector<fs::path> pending;
    for (const auto& entry : fs::directory_iterator(dir / "output"))
        if (entry.path().filename().string().starts_with("landuse.stat.")) pending.push_back(entry.path());
    // An assertion, not an expectation, since pending[0] is used right after it.
    ASSERT_EQ(pending.size(), 1u);
    // The file has to go first, because create_symlink fails on a name that exists.
    fs::remove(pending[0]);
    fs::create_symlink("/dev/full", pending[0]);
    journal.clear();
    try {
        application->ClearMemory();
        FAIL() << "the lost output was not reported";
    } catch (int code) {
        EXPECT_EQ(code, 18);
    }
    EXPECT_NE(console.str().find("Exception in Modellapplication::ClearMemory() caught!"), std::string::npos);
    // The failure names its module; every module still ended its run.
    EXPECT_NE(console.str().find("error 18 at the end of the run of module defaults"), std::string::npos)
        << console.str();
    // These are the first, the second and the last call of the end-of-run operations, so the
    // failure neither cut the sequence short nor made it start again.
    EXPECT_EQ(only(journal, "routing.releaseModule").size(), 1u);
    EXPECT_EQ(only(journal, "soil.finishRun").size(), 1u);
    EXPECT_EQ(only(journal, "assimilation.releaseModule").size(), 1u);
    // The module's other table is complete, kept apart as the failed run's:
    // three header lines and the row of the one step the fixture's station
    // data hold (1 January 2001, hour 1).
    const std::string soilTable = readFile(dir / "output" / "soil.stat.incomplete");
    EXPECT_EQ(countOf(soilTable, "\n"), 3u + 1u) << soilTable;
    // The leading line break ties the match to the start of a row: year, month, day and hour.
    EXPECT_NE(soilTable.find("\n2001\t 1\t 1\t 1\t"), std::string::npos) << soilTable;
}

// ---- the program ----------------------------------------------------------------

class Program : public ApplicationTest {
protected:
    // Runs the built program in the fixture's directory and returns its exit code. What it prints
    // goes to output, which the tests search and show on failure.
    int runProgram(const std::string& arguments) {
        return testsupport::runProgramIn(dir, arguments, output);
    }
    std::string output;
};

TEST_F(Program, MinimalControlFileRunsToTheEnd) {
    EXPECT_EQ(runProgram("minimal.ini"), 0) << output;
    const std::size_t end = output.find("reached end of simulation sucessfully");
    const std::size_t released = output.find("deleting module defaults");
    const std::size_t deleted = output.find("deleting modules...");
    const std::size_t exitLine = output.find("exitcode 0");
    ASSERT_NE(end, std::string::npos) << output;
    // A text that is missing in the middle gives npos, the largest value, and so fails the
    // comparison that follows it.
    EXPECT_LT(end, released);
    EXPECT_LT(released, deleted);
    EXPECT_LT(deleted, exitLine);
    EXPECT_NE(readFile(dir / "Brimo_Diag.xml").find("exitcode 0"), std::string::npos);
}

TEST_F(Program, ControlFilesRunInTurnWithOptionsBetweenThem) {
    fs::copy_file(dir / "minimal.ini", dir / "second.ini");
    EXPECT_EQ(runProgram("minimal.ini -dumpmode:2 second.ini -diaglevel:info"), 0) << output;
    EXPECT_EQ(countOf(output, "reached end of simulation sucessfully"), 2u) << output;
    // Two entries for two runs: the option stands behind the first control file, yet it is read
    // for each of them.
    EXPECT_EQ(countOf(output, "max dumpfiles given in argument -dumpmode:2 read as 2"), 2u) << output;
    EXPECT_NE(output.find("exitcode 0\no.k.\n\nthe end.\n"), std::string::npos);
}

// A complete groundwater section switched on is read whole (its tuning too);
// without the soil model the aquifer lacks the soil's grids (33).
TEST_F(Program, SwitchedOnGroundwaterNeedsTheSoilModelsGrids) {
    replaceIn(dir / "minimal.ini", "[groundwater_flow]\n0     # off", "[groundwater_flow]\n1     # on");
    // The section's values are inserted in front of the next section's header, so they end up
    // directly below the switch that was just set to 1.
    replaceIn(dir / "minimal.ini", "\n\n[routing_model]",
              "\n1 method in\n50 maxiter in\n0.001 maxerror_allowed in\n1 alpha in\n1 sor-parameter in\n"
              "0 grid read parameter in\n1 number of layers in\n0 0 control_row/column for control point fluxes in\n"
              "gw.txt name of the control point file\n0 Use-Pond-Flag\nheads.asc\n0\nqx.asc\n0\nqy.asc\n0\n"
              "bal.asc\n0\n\n[groundwater_tuning]\nfrozenDepthScaling = 0.5\n\n[routing_model]");
    EXPECT_EQ(runProgram("minimal.ini"), 33) << output;
    // The pond message shows that the reading got past the method and layer lines; the stop comes
    // later, over a grid.
    EXPECT_NE(output.find("Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"), std::string::npos) << output;
    EXPECT_NE(output.find("groundwater_recharge"), std::string::npos) << output;
}

struct FailingControlFile {
    // The text in minimal.ini that gets replaced. Together with by it makes up the single change
    // of a row.
    const char* what;
    const char* by;
    const char* message;
};

// Prints the replacement only, which is enough to tell the rows apart.
void PrintTo(const FailingControlFile& c, std::ostream* os) { *os << c.by; }

class FailingRun : public Program, public ::testing::WithParamInterface<FailingControlFile> {};

TEST_P(FailingRun, EndsWith17AndItsMessage) {
    const FailingControlFile c = GetParam();
    replaceIn(dir / "minimal.ini", c.what, c.by);
    EXPECT_EQ(runProgram("minimal.ini"), 17) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_NE(output.find("exceptions in ModellApplication::init() caught!"), std::string::npos);
    // The diagnostics file tells the same.
    const std::string diag = readFile(dir / "Brimo_Diag.xml");
    EXPECT_NE(diag.find(c.message), std::string::npos);
    EXPECT_NE(diag.find("Program aborted with exit code 17"), std::string::npos);
}

// The messages are matched character by character, so rewording one in the program means changing
// its row here. Renaming a header is enough to make a section missing: the search for [snow_model]
// does not accept [snow_modell] and runs to the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingRun,
    ::testing::Values(
        // A required section that is missing.
        FailingControlFile{"[snow_model]", "[snow_modell]", "error in control file, [snow_model]; (EOF)not found!"},
        FailingControlFile{"[routing_model]", "[no_routing]", "error in control file, [routing_model]; (EOF)not found!"},
        // The irrigation section is required even with the module off.
        FailingControlFile{"[irrigation]", "[irrigations]", "error in control file, [irrigation]; (EOF)not found!"},
        // A module switched on reads its section and stops at the first value it lacks.
        FailingControlFile{"[groundwater_flow]\n0", "[groundwater_flow]\n1",
                           "error in control file, method in ; groundwater_flownot found!"},
        // The groundwater section is required even with the module off.
        FailingControlFile{"[groundwater_flow]", "[groundwater_flows]",
                           "error in control file, [groundwater_flow]; (EOF)not found!"}));

}  // namespace
}  // namespace apptest
