// Output files that a run creates anew take their name only when complete:
// a write that fails (a file that reaches the size the process may write,
// standing in for a full disk) leaves the earlier file byte for byte and no
// temporary file; a statistics table replaces an earlier one only when it is
// complete and ends with whole rows when a block cannot be written; during a
// run the files wait for its end, which gives them their names or keeps them
// as ".incomplete" files.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "framework/netcdf_grid_writer.h"
#include "framework/replaced_file.h"
#include "framework/zonal_statistic.h"
#include "framework_test_support.h"
#include "grid_file_fixture.h"
#include "shell/signals/signals.h"

using testsupport::CapturedLog;
using testsupport::FileSizeLimit;
using testsupport::readFile;
using testsupport::throwsCode;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Values that do not compress away: row * 1000 + column + a fraction.
OwnedGrid variedGrid(int rows, int columns) {
    OwnedGrid g(nullptr, 1, rows, 1, columns, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) g[r][c] = r * 1000.0 + c + 1.0 / (r + c);
    return g;
}

OwnedStack variedStack(int rows, int columns, int top) {
    OwnedStack s(nullptr, 1, rows, 1, columns, top, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            for (int k = 0; k <= top; ++k) s[r][c][k] = r * 1000.0 + c + k / 7.0;
    return s;
}

}  // namespace

TEST(OutputReplacement, FailedWriteKeepsTheEarlierFile) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    fs::create_directories(out);
    GridFileComponent obj(log.get(), out);
    // Small outputs stay below the limit, large ones cross it.
    const OwnedGrid smallGrid = variedGrid(3, 4);
    const OwnedGrid largeGrid = variedGrid(120, 120);
    OwnedStack smallStack = variedStack(3, 4, 1);
    OwnedStack largeStack = variedStack(120, 120, 2);
    struct Case {
        const char* what;
        const char* file;  // the file on disk
        std::function<void(bool large)> write;
        int code;
    };
    OwnedGrid masked = variedGrid(120, 120);
    const std::vector<Case> cases = {
        {"ASCII grid", "a.asc",
         [&](bool large) { obj.writeGrid("a.asc", (large ? largeGrid : smallGrid).rows(), true, false, false); }, 18},
        {"single binary grid", "s.bin",
         [&](bool large) { obj.writeGrid("s.bin", (large ? largeGrid : smallGrid).rows(), false, false, false); }, 18},
        {"double binary grid", "d.bin",
         [&](bool large) { obj.writeGrid("d.bin", (large ? largeGrid : smallGrid).rows(), false, true, false); }, 18},
        {"masked ASCII grid", "m.asc",
         [&](bool large) {
             obj.writeMaskedGrid("m.asc", large ? masked.rows() : variedGrid(3, 4).rows(), true, false, false);
         },
         18},
        {"ASCII stack", "a.stk",
         [&](bool large) { obj.writeStack("a.stk", (large ? largeStack : smallStack).data(), large ? 2 : 1, true,
                                          false, false); },
         18},
        {"binary stack", "b.stk",
         [&](bool large) { obj.writeStack("b.stk", (large ? largeStack : smallStack).data(), large ? 2 : 1, false,
                                          true, false); },
         18},
        {"netCDF grid of a new run", "n.asc.nc",
         [&](bool large) {
             NetcdfGridWriter::startNewRun();
             obj.writeGrid("n.asc", (large ? largeGrid : smallGrid).rows(), false, true, true);
         },
         26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool large = false;
        obj.setGeometry(3, 4, 0, 0, 30);
        c.write(large);
        const std::string earlier = readFile(out / c.file);
        ASSERT_FALSE(earlier.empty());
        const std::vector<std::string> before = namesIn(out);
        obj.setGeometry(120, 120, 0, 0, 30);
        {
            FileSizeLimit limit(40000);
            EXPECT_TRUE(throwsCode([&] { c.write(true); }, c.code));
        }
        resetCtrlCHandler();
        EXPECT_EQ(readFile(out / c.file), earlier);
        // No temporary file is left beside it.
        EXPECT_EQ(namesIn(out), before);
        // Without the limit the same write replaces the earlier file.
        c.write(true);
        EXPECT_GT(readFile(out / c.file).size(), 40000u);
        EXPECT_EQ(namesIn(out), before);
    }
    // The reason of a file that cannot be created follows the message.
    obj.setGeometry(3, 4, 0, 0, 30);
    const std::string missing = (out / "no_dir" / "g.asc").string();
    EXPECT_TRUE(throwsCode([&] { obj.writeGrid(missing, smallGrid.rows(), true, false, false); }, 26));
    EXPECT_NE(log.text().find("error creating " + missing +
                              " for writing in text mode. (No such file or directory: " + missing + ")"),
              std::string::npos)
        << log.text();
    NetcdfGridWriter::startNewRun();
    EXPECT_TRUE(throwsCode([&] { obj.writeGrid(missing, smallGrid.rows(), false, true, true); }, 26));
    EXPECT_NE(log.text().find(" for writing in netCDF: "), std::string::npos);
    EXPECT_NE(log.text().find("(No such file or directory: " + missing + ".nc)"), std::string::npos) << log.text();
    EXPECT_TRUE(throwsCode([&] { obj.writeStack(missing, smallStack.data(), 1, false, false, false); }, 26));
    EXPECT_NE(log.text().find("error opening " + missing + " (No such file or directory: " + missing + ")"),
              std::string::npos);
    resetCtrlCHandler();
}

namespace {

// Three zones with codes 10, 20, 30 and relative areas 0.2, 0.3, 0.5; a
// step puts the value v into every zone, so each row reads v in every
// column and as the total.
class TableReplacement : public ::testing::Test {
protected:
    CapturedLog log;
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(4);
    StatisticsDescriptorList list = StatisticsDescriptorList(statisticsListSize + 1);
    const std::string header = "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\t\"30\"\ttot_average\nd_submodel:m\n"
                               "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n";

    void SetUp() override {
        zones[0].field = {0, 0, 1, 250.0, 0};
        zones[1].field = {0, 0, 10, 0.2, 0};
        zones[2].field = {0, 0, 20, 0.3, 0};
        zones[3].field = {0, 0, 30, 0.5, 0};
    }
    std::string name(const std::string& leaf) const { return log.dir.file(leaf).string(); }
    // The bytes of the one temporary file of leaf ("<leaf>.<pid>_<n>.tmp").
    std::string temporaryOf(const std::string& leaf) const {
        std::string found;
        for (const std::string& n : namesIn(log.dir.path()))
            if (n.starts_with(leaf + ".") && n.ends_with(".tmp")) {
                EXPECT_TRUE(found.empty()) << "two temporary files of " << leaf;
                found = readFile(log.dir.file(n));
            }
        return found;
    }
    // Kind 2, one step a row; 100 buffer bytes hold two rows of 48 bytes.
    std::unique_ptr<zonalstatistic> table(const std::string& leaf) {
        int status = -1;
        auto t = std::make_unique<zonalstatistic>(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 1,
                                                  name(leaf), "", 0, nullptr, false, 100);
        EXPECT_EQ(status, 0);
        return t;
    }
    static void step(zonalstatistic& t, int hour, double v) {
        t.resetStep();
        for (int z = 1; z <= 3; ++z) t.addValue(1, 1, z, v, 1.0);
        t.finishStep(2001, 1, 1, hour, 0);
    }
    static std::string row(int hour, double v) {
        const std::string value = std::to_string(static_cast<int>(v)) + ".0";
        return "2001\t 1\t 1\t" + std::string(hour < 10 ? " " : "") + std::to_string(hour) + "\t" + value + "\t" +
               value + "\t" + value + "\t" + value + "\n";
    }
};

}  // namespace

TEST_F(TableReplacement, EarlierTableStaysUntilThisTableIsComplete) {
    const std::string earlier = "the table of an earlier run\n";
    testsupport::writeFile(name("a.stat"), earlier);
    testsupport::writeFile(name("b.stat"), earlier);
    testsupport::writeFile(name("c.stat"), earlier);
    {
        // Tables dropped without complete(): header and rows go.
        auto a = table("a.stat");
        auto b = table("b.stat");
        a->writeHeader("d", "m", list, statisticsListSize);
        b->writeHeader("d", "m", list, statisticsListSize);
        // Each table has its own temporary file in the folder.
        EXPECT_EQ(namesIn(log.dir.path()).size(), 3u + 1u + 2u) << "three tables, the log, two temporary files";
        step(*a, 0, 1.0);
        step(*a, 1, 2.0);
        step(*a, 2, 3.0);
    }
    EXPECT_EQ(readFile(name("a.stat")), earlier);
    EXPECT_EQ(readFile(name("b.stat")), earlier);
    EXPECT_EQ(namesIn(log.dir.path()).size(), 4u);

    // Blocks of rows go to the temporary file; the table takes its name
    // when it is complete.
    auto c = table("c.stat");
    c->writeHeader("d", "m", list, statisticsListSize);
    step(*c, 0, 1.0);
    step(*c, 1, 2.0);
    step(*c, 2, 3.0);
    EXPECT_EQ(readFile(name("c.stat")), earlier);
    EXPECT_EQ(temporaryOf("c.stat"), header + row(0, 1.0) + row(1, 2.0));
    c->release();
    EXPECT_EQ(readFile(name("c.stat")), header + row(0, 1.0) + row(1, 2.0) + row(2, 3.0));

    // A completed table without rows replaces the earlier one: the run ended.
    auto a = table("a.stat");
    a->writeHeader("d", "m", list, statisticsListSize);
    a->complete();
    EXPECT_EQ(readFile(name("a.stat")), header);
    EXPECT_EQ(namesIn(log.dir.path()).size(), 4u);
}

// While a run holds its outputs, its tables and grids wait for its end:
// commitAll gives them their names, keepAllAsIncomplete keeps them apart
// and the earlier files as they were, discardAll removes them.
TEST_F(TableReplacement, RunDecidesOverEveryFileItHolds) {
    GridFileComponent grids(log.get(), log.dir.path());
    grids.setGeometry(2, 2, 0, 0, 30);
    const OwnedGrid first = variedGrid(2, 2);
    OwnedGrid second = variedGrid(2, 2);
    second[1][1] = -5.0;
    const std::string earlier = "earlier\n";
    struct Case {
        const char* what;
        std::function<void()> decide;
        bool committed;
        bool incomplete;
    };
    const Case cases[] = {
        {"normal end",
         [] {
             std::size_t stale = 0;
             EXPECT_TRUE(RunOutputs::commitAll(&stale).empty());
             EXPECT_EQ(stale, 1u) << "the earlier run's r.stat.incomplete";
         },
         true, false},
        {"failure after steps", [] { EXPECT_EQ(RunOutputs::keepAllAsIncomplete(), 2u); }, false, true},
        {"failure before the first step", [] { RunOutputs::discardAll(); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(name("r.stat"), earlier);
        testsupport::writeFile(name("g.asc"), earlier);
        // An earlier run's incomplete table is replaced.
        testsupport::writeFile(name("r.stat.incomplete"), "rows of an earlier failed run\n");
        std::filesystem::remove(name("g.asc.incomplete"));
        RunOutputs::begin();
        auto r = table("r.stat");
        r->writeHeader("d", "m", list, statisticsListSize);
        step(*r, 0, 1.0);
        step(*r, 1, 2.0);
        // A grid written twice in the run: the second stands for it.
        grids.writeGrid("g.asc", first.rows(), true, false, false);
        const std::string firstGrid = temporaryOf("g.asc");
        grids.writeGrid("g.asc", second.rows(), true, false, false);
        const std::string secondGrid = temporaryOf("g.asc");
        EXPECT_NE(firstGrid, secondGrid);
        step(*r, 2, 3.0);
        r->release();
        // Nothing has taken its name yet.
        EXPECT_EQ(readFile(name("r.stat")), earlier);
        EXPECT_EQ(readFile(name("g.asc")), earlier);
        EXPECT_EQ(RunOutputs::heldCount(), 2u);
        c.decide();
        EXPECT_FALSE(RunOutputs::holding());
        const std::string rows = header + row(0, 1.0) + row(1, 2.0) + row(2, 3.0);
        EXPECT_EQ(readFile(name("r.stat")), c.committed ? rows : earlier);
        EXPECT_EQ(readFile(name("g.asc")), c.committed ? secondGrid : earlier);
        // A good end removes what an earlier failed run left of the name.
        EXPECT_EQ(std::filesystem::exists(name("r.stat.incomplete")), !c.committed);
        if (!c.committed) {
            EXPECT_EQ(readFile(name("r.stat.incomplete")), c.incomplete ? rows : "rows of an earlier failed run\n");
        }
        EXPECT_EQ(std::filesystem::exists(name("g.asc.incomplete")), c.incomplete);
        if (c.incomplete) {
            EXPECT_EQ(readFile(name("g.asc.incomplete")), secondGrid);
        }
        for (const std::string& n : namesIn(log.dir.path())) EXPECT_FALSE(n.ends_with(".tmp")) << n;
    }
}

// A save during the run puts the rows so far under the table's name and
// the run goes on writing behind them; a failure afterwards keeps the saved
// rows and puts only the later ones into ".incomplete" (none after the
// save: the ".incomplete" file of an earlier failed run goes too).  A name
// that is a link stays a link: the file it points to is replaced at a good
// end, and after a failure it stays as it was beside its ".incomplete" file.
TEST_F(TableReplacement, SavesDuringTheRunAndLinkedNames) {
    const fs::path shared = log.dir.path() / "shared";
    fs::create_directories(shared);
    struct Case {
        const char* what;
        bool linked;
        bool save;
        int rowsAfter;  // steps after the save (or after the first two)
        bool fails;
    };
    const Case cases[] = {
        {"save, good end", false, true, 1, false},
        {"save, failure with rows after it", false, true, 2, true},
        {"save, failure right after it", false, true, 0, true},
        {"link, good end", true, false, 1, false},
        {"link, failure", true, false, 1, true},
        {"link, save, failure", true, true, 1, true},
    };
    const std::string earlier = "earlier\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path link = name("q.stat");
        const fs::path target = c.linked ? shared / "q.stat" : link;
        for (const fs::path& p : {link, target}) fs::remove(p);
        testsupport::writeFile(target, earlier);
        // What an earlier failed run kept apart is older than every row of this run.
        testsupport::writeFile(target.string() + ".incomplete", "rows of an earlier failed run\n");
        if (c.linked) fs::create_symlink(target, link);
        RunOutputs::begin();
        auto t = table("q.stat");
        t->writeHeader("d", "m", list, statisticsListSize);
        step(*t, 0, 1.0);
        step(*t, 1, 2.0);
        const std::string first = header + row(0, 1.0) + row(1, 2.0);
        t->flush();
        if (c.save) {
            EXPECT_TRUE(RunOutputs::saveAll().empty());
            EXPECT_EQ(readFile(target), first);
        }
        std::string after;
        for (int k = 0; k < c.rowsAfter; ++k) {
            step(*t, 2 + k, 3.0 + k);
            after += row(2 + k, 3.0 + k);
        }
        t->flush();
        std::size_t stale = 0;
        if (c.fails)
            RunOutputs::keepAllAsIncomplete(&stale);
        else
            RunOutputs::commitAll(&stale);
        EXPECT_EQ(stale, !c.fails || (c.save && c.rowsAfter == 0) ? 1u : 0u);
        t.reset();
        EXPECT_EQ(fs::is_symlink(link), c.linked);
        const fs::path incomplete = target.string() + ".incomplete";
        if (!c.fails) {
            EXPECT_EQ(readFile(target), first + after);
            EXPECT_FALSE(fs::exists(incomplete));
        } else {
            EXPECT_EQ(readFile(target), c.save ? first : earlier);
            const std::string kept = c.save ? after : first + after;
            EXPECT_EQ(fs::exists(incomplete), !kept.empty());
            if (!kept.empty()) {
                EXPECT_EQ(readFile(incomplete), kept);
            }
        }
        for (const fs::path& folder : {log.dir.path(), shared})
            for (const std::string& n : namesIn(folder)) EXPECT_FALSE(n.ends_with(".tmp")) << n;
    }
}

// Files another program reads during the run take their names at once.
TEST_F(TableReplacement, ExchangeFilesTakeTheirNamesAtOnce) {
    GridFileComponent grids(log.get(), log.dir.path());
    grids.setGeometry(2, 2, 0, 0, 30);
    const OwnedGrid g = variedGrid(2, 2);
    RunOutputs::begin();
    {
        const RunOutputs::CommitAtOnce exchange;
        grids.writeGrid("x.asc", g.rows(), true, false, false);
    }
    grids.writeGrid("y.asc", g.rows(), true, false, false);
    EXPECT_TRUE(fs::exists(name("x.asc")));
    EXPECT_FALSE(fs::exists(name("y.asc")));
    EXPECT_EQ(RunOutputs::heldCount(), 1u);
    RunOutputs::discardAll();
    EXPECT_TRUE(fs::exists(name("x.asc")));
    EXPECT_FALSE(fs::exists(name("y.asc")));
}

TEST_F(TableReplacement, BlockThatCannotBeWrittenIsCutOffWhole) {
    auto t = table("t.stat");
    t->writeHeader("d", "m", list, statisticsListSize);
    step(*t, 0, 1.0);
    step(*t, 1, 2.0);
    const std::string written = header + row(0, 1.0) + row(1, 2.0);
    ASSERT_EQ(temporaryOf("t.stat"), written);
    step(*t, 2, 3.0);
    {
        // Room for most of one row, not for the block of two.
        FileSizeLimit limit(written.size() + row(2, 3.0).size() - 5);
        EXPECT_TRUE(throwsCode([&] { step(*t, 3, 4.0); }, 18));
    }
    resetCtrlCHandler();
    EXPECT_EQ(temporaryOf("t.stat"), written);
    EXPECT_NE(log.text().find("error writing " + name("t.stat") + ": File too large"), std::string::npos);
    // A table dropped after the failure leaves nothing behind.
    t.reset();
    EXPECT_EQ(namesIn(log.dir.path()), (std::vector<std::string>{"diag.xml"}));

    // A table that cannot be opened names the reason and the full path; a
    // link into a folder that does not exist names its target's folder.
    const std::string folder = log.dir.path().string() + "/";
    fs::create_symlink("../shared/l.stat", name("l.stat"));
    struct Case {
        const char* leaf;
        std::string directory;
        std::string reason;
    };
    const Case cases[] = {
        {"s.stat", folder + "no/", " (No such file or directory: " + folder + "no/s.stat)"},
        {"l.stat", folder, " (l.stat is a link to ../shared/l.stat, whose folder ../shared does not exist)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        int status = -1;
        zonalstatistic missing(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 1, c.leaf, c.directory, 0,
                               nullptr, false);
        EXPECT_TRUE(throwsCode([&] { missing.writeHeader("d", "m", list, statisticsListSize); }, 15));
        EXPECT_NE(log.text().find("error opening \n" + c.directory + c.leaf + c.reason), std::string::npos)
            << log.text();
        resetCtrlCHandler();
    }
}

// The stored model state is filled section by section at the end of a
// run: the sections wait under one temporary name and take the final name
// whole when the run ends well; a failed run leaves the earlier file as it
// was (a second name of it, which a write in place would change, shows
// that) and keeps its sections in ".incomplete".  Outside a run the file
// takes its name when started and is appended to in place.
TEST_F(TableReplacement, StoredStateTakesItsNameWhole) {
    const std::string state = name("storage.txt_0");
    const std::string sections = "[routing_model]\n1 2\n\n[unsatzon_model]\n3\n\n[snow_model]\n4\n\n";
    const std::string earlier = "[routing_model]\nearlier\n";
    struct Case {
        const char* what;
        bool run;
        std::function<void()> decide;
        std::string kept;        // under the final name afterwards
        std::string incomplete;  // in ".incomplete", empty: none
    };
    const Case cases[] = {
        {"good end", true, [] { EXPECT_TRUE(RunOutputs::commitAll().empty()); }, sections, ""},
        {"failure", true, [] { EXPECT_EQ(RunOutputs::keepAllAsIncomplete(), 1u); }, earlier, sections},
        {"outside a run", false, [] {}, sections, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& n : namesIn(log.dir.path()))
            if (n != "diag.xml") fs::remove(log.dir.file(n));
        testsupport::writeFile(state, earlier);
        fs::create_hard_link(state, name("witness"));
        if (c.run) RunOutputs::begin();
        EXPECT_EQ(writeFileSection(state, "[routing_model]\n1 2\n\n", true).error, 0);
        EXPECT_EQ(writeFileSection(state, "[unsatzon_model]\n3\n\n", false).error, 0);
        if (c.run) {
            EXPECT_EQ(readFile(state), earlier);
            EXPECT_EQ(RunOutputs::heldCount(), 1u);
        }
        EXPECT_EQ(writeFileSection(state, "[snow_model]\n4\n\n", false).error, 0);
        c.decide();
        EXPECT_EQ(readFile(state), c.kept);
        EXPECT_EQ(readFile(name("witness")), earlier) << "written in place";
        EXPECT_EQ(fs::exists(state + ".incomplete"), !c.incomplete.empty());
        if (!c.incomplete.empty()) {
            EXPECT_EQ(readFile(state + ".incomplete"), c.incomplete);
        }
        for (const std::string& n : namesIn(log.dir.path())) EXPECT_FALSE(n.ends_with(".tmp")) << n;
    }

    // A run whose first section could not be written never adds to the
    // earlier file: the next section starts the file.
    testsupport::writeFile(state, earlier);
    RunOutputs::begin();
    EXPECT_EQ(writeFileSection(state, "[unsatzon_model]\n3\n\n", false).error, 0);
    EXPECT_EQ(readFile(state), earlier);
    EXPECT_TRUE(RunOutputs::commitAll().empty());
    EXPECT_EQ(readFile(state), "[unsatzon_model]\n3\n\n");

    // A section that failed keeps the earlier file under its name, however
    // the run ends: the sections written after it (and the file that was
    // waiting) go to ".incomplete", and the warning says so.
    const std::function<void()> ends[] = {[] { EXPECT_TRUE(RunOutputs::commitAll().empty()); },
                                          [] { EXPECT_EQ(RunOutputs::keepAllAsIncomplete(), 1u); }};
    for (const bool waiting : {false, true}) {
        for (const auto& end : ends) {
            SCOPED_TRACE(waiting ? "a file was waiting" : "no file was waiting");
            fs::remove(state + ".incomplete");
            testsupport::writeFile(state, earlier);
            RunOutputs::begin();
            std::string written;
            if (waiting) {
                written = "[routing_model]\n1 2\n\n";
                EXPECT_EQ(writeFileSection(state, written, true).error, 0);
            }
            EXPECT_NE(earlierFileKeptNote(state).find("the stored state of the earlier run stays whole under its names"),
                      std::string::npos);
            EXPECT_EQ(writeFileSection(state, "[unsatzon_model]\n3\n\n", false).error, 0);
            EXPECT_EQ(writeFileSection(state, "[snow_model]\n4\n\n", true).error, 0);
            EXPECT_TRUE(RunOutputs::saveAll().empty());
            EXPECT_EQ(readFile(state), earlier);
            end();
            EXPECT_EQ(readFile(state), earlier);
            EXPECT_EQ(readFile(state + ".incomplete"), written + "[unsatzon_model]\n3\n\n[snow_model]\n4\n\n");
            EXPECT_FALSE(RunOutputs::keepsEarlierFile(state)) << "the mark ends with the run";
        }
    }
    EXPECT_TRUE(earlierFileKeptNote(state).empty()) << "outside a run";

    // A section that cannot be opened says so.
    const SectionWriteFailure failed = writeFileSection(name("no/storage.txt_0"), "[routing_model]\n", true);
    EXPECT_EQ(failed.error, ENOENT);
    EXPECT_TRUE(failed.opening);
}

// Temporary files of ended runs go from the output folder and from beside
// the files its links point to: only those of the linked files' names and
// of processes that no longer run.
TEST(OutputReplacement, TemporaryFilesBesideLinkTargetsOfEndedRuns) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "output";
    const fs::path shared = log.dir.path() / "shared";
    fs::create_directories(out);
    fs::create_directories(shared);
    testsupport::writeFile(shared / "qg.stat", "rows\n");
    fs::create_symlink("../shared/qg.stat", out / "qg.stat");
    // A link into a folder that does not exist has nothing beside it.
    fs::create_symlink("../gone/q.stat", out / "q.stat");
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string gone = "." + std::to_string(ended) + "_3.tmp";
    const std::string running = "." + std::to_string(::getpid()) + "_4.tmp";
    struct Row {
        fs::path file;
        bool removed;
    };
    const Row rows[] = {
        {shared / ("qg.stat" + gone), true},
        {shared / ("qg.stat.incomplete" + gone), true},
        {out / ("other.stat" + gone), true},
        {shared / ("qg.stat" + running), false},
        {shared / ("other.stat" + gone), false},
        {shared / ("qg" + gone), false},
    };
    for (const Row& r : rows) testsupport::writeFile(r.file, "half\n");
    removeTemporaryFilesOfEndedRuns(log.get(), out.string());
    for (const Row& r : rows) EXPECT_EQ(fs::exists(r.file), !r.removed) << r.file;
    EXPECT_TRUE(fs::is_symlink(out / "qg.stat"));
    EXPECT_EQ(readFile(shared / "qg.stat"), "rows\n");
    EXPECT_NE(log.text().find("removed 1 temporary file of ended runs from the output folder " + out.string()),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("removed 2 temporary files of ended runs beside the files that links of the output "
                              "folder " +
                              out.string() + " point to"),
              std::string::npos)
        << log.text();
}

// A process that ends through exit() without unwinding (the Ctrl-C choice
// to stop at once) leaves no temporary file.
TEST(OutputReplacement, TemporaryFilesGoWhenTheProcessExits) {
    testsupport::TemporaryDirectory dir;
    const fs::path target = dir.file("grid.asc");
    testsupport::writeFile(target, "earlier");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // exit() does not unwind this frame: the object is never destroyed.
        ReplacedFile pending(target.string());
        testsupport::writeFile(pending.writeName(), "half");
        std::exit(fs::exists(pending.writeName()) ? 98 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 98);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"grid.asc"});
    EXPECT_EQ(readFile(target), "earlier");
}

// Devices are written through, never replaced by a file.
TEST(OutputReplacement, DeviceIsWrittenThrough) {
    ReplacedFile device("/dev/null");
    EXPECT_FALSE(device.pending());
    EXPECT_EQ(device.writeName(), "/dev/null");
    EXPECT_EQ(device.commit(), 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// The stored model state is one set: the storage content file and the
// grids and stacks written as state.  When a part of it cannot be written
// (the routing's section) and an earlier state stands under its name, the
// earlier state stays whole and every file of this run's state goes to its
// ".incomplete" name; without an earlier state (nothing, or a folder under
// the name) the grids take their names and the sections go to
// ".incomplete".  Every ".incomplete" file the warning names exists.  A save
// during the run leaves the state as it was.
TEST_F(TableReplacement, StoredStateIsKeptOrReplacedAsOneSet) {
    const std::string state = name("storage.txt_0");
    const std::string grid = name("theta.asc");
    const std::string table = name("qg.stat");
    enum class Earlier { wholeState, none, folder };
    struct Case {
        const char* what;
        Earlier earlier;
    };
    const Case cases[] = {{"an earlier state", Earlier::wholeState},
                          {"no earlier state", Earlier::none},
                          {"a folder under the state's name", Earlier::folder}};
    const auto writeStateGrid = [](const std::string& finalName, const std::string& text) {
        const RunOutputs::StoredStateFiles stateFiles;
        ReplacedFile file(finalName);
        testsupport::writeFile(file.writeName(), text);
        EXPECT_EQ(file.holdOrCommit(), 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& n : namesIn(log.dir.path()))
            if (n != "diag.xml") fs::remove_all(log.dir.file(n));
        if (c.earlier == Earlier::wholeState) testsupport::writeFile(state, "earlier state\n");
        if (c.earlier == Earlier::folder) fs::create_directories(state);
        testsupport::writeFile(grid, "earlier grid\n");
        testsupport::writeFile(table, "earlier table\n");

        RunOutputs::begin();
        writeStateGrid(grid, "this run's grid\n");
        ReplacedFile rows(table);
        testsupport::writeFile(rows.writeName(), "this run's table\n");
        EXPECT_EQ(rows.holdOrCommit(), 0);
        EXPECT_TRUE(RunOutputs::saveAll().empty());
        EXPECT_EQ(readFile(table), "this run's table\n") << "the table is saved";
        EXPECT_EQ(readFile(grid), "earlier grid\n") << "the state is saved at the end only";

        // The routing's section fails; the next one follows it.
        const std::string note = earlierFileKeptNote(state);
        EXPECT_NE(note.find(c.earlier == Earlier::wholeState ? "stays whole under its names" : "no stored state of an"),
                  std::string::npos)
            << note;
        EXPECT_EQ(writeFileSection(state, "[unsatzon_model]\n3\n\n", false).error, 0);
        RunOutputs::StoredStateKeptApart kept;
        EXPECT_TRUE(RunOutputs::commitAll(nullptr, &kept).empty());

        EXPECT_EQ(readFile(table), "this run's table\n");
        EXPECT_EQ(readFile(state + ".incomplete"), "[unsatzon_model]\n3\n\n");
        std::vector<std::string> expected = {state + ".incomplete"};
        if (c.earlier == Earlier::wholeState) {
            EXPECT_EQ(readFile(state), "earlier state\n");
            EXPECT_EQ(readFile(grid), "earlier grid\n");
            EXPECT_EQ(readFile(grid + ".incomplete"), "this run's grid\n");
            expected.insert(expected.begin(), grid + ".incomplete");
        } else {
            EXPECT_EQ(readFile(grid), "this run's grid\n");
            EXPECT_FALSE(fs::exists(grid + ".incomplete"));
        }
        std::sort(kept.incompleteFiles.begin(), kept.incompleteFiles.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept.incompleteFiles, expected);
        const std::string warning = storedStateKeptApartWarning(kept);
        for (const std::string& file : expected) {
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
            EXPECT_NE(warning.find("\"" + file + "\""), std::string::npos) << warning;
        }
        EXPECT_EQ(warning.find("stays whole") != std::string::npos, c.earlier == Earlier::wholeState) << warning;
        for (const std::string& n : namesIn(log.dir.path()))
            EXPECT_FALSE(n.ends_with(".tmp") || n.ends_with(".renaming")) << n;
    }
}
