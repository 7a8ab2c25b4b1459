// Tracer storage of the sub-model base: registry names and order, the
// statistics file and its header, the concentration grids, the decay factors
// over the module's own step and sub-step, and the mixing formulas checked
// against the mass they must conserve.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/tracer_storage.h"
#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::readFile;
using testsupport::TemporaryDirectory;

namespace {

// The members of a tracer table entry that the storage reads.
struct Tracer {
    // The first three characters go into the file names: "chloride" leads to chlunsat.sta.
    std::string name;
    // With 0 the decay factors stay 1 whatever half_time says.
    int radioactive = 0;
    // In days. A negative value means no decay, so the default leaves the mass unchanged.
    double half_time = -9999.0;
    // Put in front of the file name without a separator, so it needs its own trailing slash. It is
    // relative to the output directory for statistics and to the input directory for stored grids.
    std::string path;
    std::string statext = "sta";
    std::string gridext = "grd";
    int statcode = 0;
    int gridcode = 0;
};

// Makes the tracer storage of the base class readable for the tests and lets them choose whether
// stored grids are read.
class TracerModule : public teilmodellklasse {
public:
    TracerModule(const SubModelSettings& s, const SubModelSection& section, int readStoredGrids)
        : teilmodellklasse(s, section) {
        // Set after the base constructor has run, so the test's choice replaces whatever the base
        // left there; initTracers looks at it later.
        readGridCode = readStoredGrids;
        if (controlFile.is_open()) controlFile.close();
    }
    // Tracers count from 1, so entry 0 belongs to none. References into the vector end with
    // releaseTracers, which empties it.
    const std::vector<TracerStorage>& storage() const { return tracerStorage; }
};

// A 2 x 3 model grid: zone codes 7 3 nodata / nodata 12 nodata.
struct TracerFixture {
    // Declare the fixture before any module made from it: the module registers its grids in this
    // registry and gives them back on release, so the fixture has to live longer.
    CapturedLog log;
    TemporaryDirectory dir;
    GridRegistry registry;
    // Rows run from 1 to 2 and columns from 1 to 3, as in the loops that fill and check the grids.
    OwnedGrid zones{nullptr, 1, 2, 1, 3};
    // First and last column inside the domain for each row; entry 0 is an empty range because rows
    // count from 1. Row 1 covers columns 1 to 2, row 2 just column 2, matching the cells that
    // carry a zone code.
    RowColumnRange ranges{{0, -1}, {1, 2}, {2, 2}};
    // Thirteen entries give the indices 0 to 12, enough for the highest zone code, 12.
    std::vector<int> positions = std::vector<int>(13, 0);
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(4);
    std::vector<int> listed{0};
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(statisticsListSize + 1);
    SubModelSettings settings;

    TracerFixture() {
        const double codes[2][3] = {{7, 3, -9999}, {-9999, 12, -9999}};
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) zones[r][c] = codes[r - 1][c - 1];
        // Entry 1 is taken from the start, so the first entry a tracer can get is 2.
        occupy(1, "zonegrid");
        // Code 1 occurs in no cell and has the odd area 3.0, so using it by mistake would show.
        // The areas of the three zones in the grid add up to 1.
        const double zoneCodes[4] = {1, 3, 7, 12};
        const double areas[4] = {3.0, 1.0 / 3, 1.0 / 3, 1.0 / 3};
        for (int k = 0; k < 4; ++k) {
            zoneTable[static_cast<std::size_t>(k)][ZoneRecord::code] = zoneCodes[k];
            zoneTable[static_cast<std::size_t>(k)][ZoneRecord::relativeArea] = areas[k];
        }
        // Created beforehand for the statistics file with the path "results/".
        std::filesystem::create_directories(dir.path() / "out" / "results");
        testsupport::useTwoByThreeZoneGrid(settings, log.get(), registry, listed, positions, zoneTable, ranges);
        // Both directories end in a slash because paths and names are appended directly.
        settings.outputDirectory = (dir.path() / "out").string() + "/";
        settings.inputDirectory = (dir.path() / "in").string() + "/";
    }
    // All occupied entries share the rows of the zone grid; for these tests it matters only that
    // an entry is in use and under which name.
    void occupy(int index, const std::string& gridName) {
        registry[index].grid = zones.rows();
        registry[index].gridName = gridName;
        registry.markUsed(index);
    }
    // Writes a control file with a single module section and builds the module from it. Each call
    // overwrites run.intern, so a module made earlier has to have read its step by then.
    TracerModule make(const std::string& module, double step, int subSteps = 1, int readStoredGrids = 0) {
        settings.controlFileName =
            dir.write("run.intern", "[" + module + "]\n1 on\n" + std::to_string(step) + " minutes\n").string();
        return TracerModule(settings, SubModelSection{module, subSteps, true}, readStoredGrids);
    }
};

}  // namespace

TEST(TracerStorage, NoTracersAllocatesAndRegistersNothing) {
    TracerFixture f;
    auto m = f.make("unsatzon_model", 60);
    // Starting from -1 shows that initTracers sets the status itself, even when there is nothing
    // to do.
    int status = -1;
    // The null table is allowed here because the tracer count is 0 and no entry has to be read.
    m.initTracers(status, 0, static_cast<const Tracer*>(nullptr), f.descriptors, statisticsListSize);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m.getTracerCount(), 0);
    EXPECT_TRUE(m.storage().empty());
    EXPECT_EQ(f.registry.highestUsedEntry(), 1);
    // Releasing without any storage must leave the zone grid's entry in use.
    m.releaseTracers();
    EXPECT_EQ(f.registry.highestUsedEntry(), 1);
}

TEST(TracerStorage, TwoTracersRegisterFourConsecutiveGridsAndReleaseThemTwiceSafely) {
    TracerFixture f;
    f.occupy(2, "elevation");
    auto m = f.make("unsatzon_model", 60);
    // One entry more than there are tracers, as the table is read from index 1.
    std::vector<Tracer> table(3);
    table[1].name = "chl";
    table[2].name = "tri";
    int status = -1;
    m.initTracers(status, 2, table.data(), f.descriptors, statisticsListSize);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(m.getTracerCount(), 2);
    const char* expected[] = {"concstor_tracer_1_unsatzon_model", "concflux_tracer_1_unsatzon_model",
                              "concstor_tracer_2_unsatzon_model", "concflux_tracer_2_unsatzon_model"};
    // The order is concentration then flux for tracer 1, followed by the same pair for tracer 2,
    // starting at the first free entry, 3.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.registry[3 + k].gridName, expected[k]) << "entry " << 3 + k;
    EXPECT_EQ(m.storage()[1].concentrationIndex, 3);
    EXPECT_EQ(m.storage()[1].fluxIndex, 4);
    EXPECT_EQ(m.storage()[2].concentrationIndex, 5);
    EXPECT_EQ(m.storage()[2].fluxIndex, 6);
    // Concentration grid: write code of the tracer, the file name; flux grid never written.
    EXPECT_EQ(f.registry[3].grid, m.storage()[1].concentration.rows());
    EXPECT_EQ(f.registry[4].grid, m.storage()[1].flux.rows());
    EXPECT_EQ(f.registry[4].unitsDigit, 0);
    // The name joins three characters of the tracer, five of the module and the extension: chl +
    // unsat + .grd.
    EXPECT_EQ(f.registry[3].fileName, "chlunsat.grd");
    EXPECT_EQ(f.registry[4].fileName, "chlunsat.grd");
    // Zero in the domain, nodata outside.
    const double expectedCells[2][3] = {{0, 0, -9999}, {-9999, 0, -9999}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(m.storage()[2].concentration[r][c], expectedCells[r - 1][c - 1]);

    // Frees exactly the four entries taken above; entry 2 belongs to another grid and stays in
    // use.
    m.releaseTracers();
    for (int k = 3; k <= 6; ++k) EXPECT_FALSE(f.registry[k].isUsed());
    EXPECT_TRUE(f.registry[2].isUsed());
    EXPECT_TRUE(m.storage().empty());
    // After the first release no index may be remembered, or a second one could free an entry that
    // somebody else has taken since.
    m.releaseTracers();
    EXPECT_TRUE(f.registry[2].isUsed());
}

TEST(TracerStorage, FluxGridNeverTakesAnEntryInUse) {
    // Entry 2 was released by an earlier module while entry 3 still holds a grid.
    TracerFixture f;
    // Leaves 2 and 4 as the lowest free entries. Taking the flux entry as concentration index plus
    // one would overwrite entry 3, so each grid needs its own search.
    f.occupy(3, "somebody_elses_grid");
    auto m = f.make("snow_model", 60);
    std::vector<Tracer> table(2);
    table[1].name = "chl";
    int status = -1;
    m.initTracers(status, 1, table.data(), f.descriptors, statisticsListSize);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(f.registry[2].gridName, "concstor_tracer_1_snow_model");
    EXPECT_EQ(f.registry[3].gridName, "somebody_elses_grid");
    EXPECT_EQ(f.registry[4].gridName, "concflux_tracer_1_snow_model");
    m.releaseTracers();
    EXPECT_TRUE(f.registry[3].isUsed());
}

TEST(TracerStorage, FullRegistryGivesTwelve) {
    struct Case {
        int lastFree;  // 0: none free
        const char* message;
    };
    // With no free entry the concentration grid already fails. With 999 free it takes that entry
    // and the flux grid fails, which gives the other message.
    const Case cases[] = {
        {0, "no free grid left. Please contact the author to set the number of available grids to a larger value 1000"},
        {999, "no free grid in memory,(max. 1000)!"},
    };
    for (const Case& c : cases) {
        TracerFixture f;
        for (int k = 2; k <= 999; ++k)
            if (k != c.lastFree) f.occupy(k, "g" + std::to_string(k));
        auto m = f.make("snow_model", 60);
        std::vector<Tracer> table(2);
        table[1].name = "chl";
        int status = -1;
        m.initTracers(status, 1, table.data(), f.descriptors, statisticsListSize);
        EXPECT_EQ(status, 12) << c.lastFree;
        EXPECT_NE(f.log.text().find(c.message), std::string::npos) << f.log.text();
        // The release after a failed start must also give back entry 999, which the concentration
        // grid had already taken.
        m.releaseTracers();
        if (c.lastFree) {
            EXPECT_FALSE(f.registry[c.lastFree].isUsed());
        }
    }
}

TEST(TracerStorage, StatisticsFileNameAndHeader) {
    TracerFixture f;
    auto m = f.make("unsatzon_model", 1440);
    std::vector<Tracer> table(2);
    table[1].name = "chloride";  // only its first three characters count
    table[1].path = "results/";
    // Cut to three characters as well, hence the extension .sta below.
    table[1].statext = "stat";
    table[1].statcode = 2001;
    int status = -1;
    m.initTracers(status, 1, table.data(), f.descriptors, statisticsListSize);
    ASSERT_EQ(status, 0);
    // The stored name contains the tracer's path but not the output directory, which is added when
    // the file is opened.
    EXPECT_EQ(m.storage()[1].statisticsFileName, "results/chlunsat.sta");
    const auto file = f.dir.path() / "out" / "results" / "chlunsat.sta";
    const std::string text =
              "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"12\"\ttot_average\n"
              "tracer concentration for tracer 1 (chloride) _submodel:unsatzon_model\n"
              "--\t--\t--\t--\t0.3333333\t0.3333333\t0.3333333\t1.0000\n";
    // Checked before the statistics are used: the descriptor shows that the file was registered,
    // and the steps below dereference the statistics pointer.
    ASSERT_TRUE(f.descriptors[0].isUsed());
    // Zone codes and areas copied from the module's zone table, sums cleared.
    EXPECT_EQ(m.storage()[1].zoneSums[2][ZoneRecord::code], 7.0);
    EXPECT_EQ(m.storage()[1].zoneSums[0][ZoneRecord::relativeArea], 3.0);

    // A row still buffered is written when the storage is released.
    zonalstatistic& stats = *m.storage()[1].statistics;
    // One complete step: clear, add one value per zone, finish with the date. The third argument
    // is the index into the zone table, so 2 is code 7 with the value 4. The row then lists 2, 4
    // and 6 for codes 3, 7 and 12, and their area-weighted mean (2 + 4 + 6) / 3 = 4.
    stats.resetStep();
    stats.addValue(1, 1, 2, 4.0, 1.0);
    stats.addValue(1, 2, 1, 2.0, 1.0);
    stats.addValue(2, 2, 3, 6.0, 1.0);
    stats.finishStep(2001, 2, 3, 24, 0);
    // The file is compared only after this call, because the buffered row reaches it here. The
    // reference stats is no longer valid from here on.
    m.releaseTracers();
    EXPECT_EQ(readFile(file), text + "2001\t 2\t 3\t24\t2\t4\t6\t4\n");
}

TEST(TracerStorage, DecayFactorsOverTheModulesOwnStepAndSubStep) {
    struct Case {
        double stepMinutes;
        int subSteps;
        double halfLifeDays;
        int radioactive;
        double perStep;     // closed form 2^(-dt / T)
        double perSubStep;
    };
    // A day in four sub-steps gives 360 minutes each, a quarter of the half-life, so 2^(-0.25) =
    // 0.841 per sub-step and 0.5 over the whole step. The last case has a half-life but
    // radioactive 0, so both factors stay 1.
    const Case cases[] = {
        {1440, 1, 1.0, 1, 0.5, 0.5},
        {1440, 4, 1.0, 1, 0.5, std::pow(2.0, -0.25)},
        {60, 1, 12.3, 1, std::pow(2.0, -1.0 / 24 / 12.3), std::pow(2.0, -1.0 / 24 / 12.3)},
        {60, 2, 4500.0, 0, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        TracerFixture f;
        auto m = f.make("unsatzon_model", c.stepMinutes, c.subSteps);
        std::vector<Tracer> table(2);
        table[1].name = "tri";
        table[1].radioactive = c.radioactive;
        table[1].half_time = c.halfLifeDays;
        int status = -1;
        m.initTracers(status, 1, table.data(), f.descriptors, statisticsListSize);
        ASSERT_EQ(status, 0);
        // The constant -1.442695041111 stands for -1/ln 2 to 10 digits.
        EXPECT_NEAR(m.storage()[1].decayFactorPerStep, c.perStep, 1e-10) << c.stepMinutes << " " << c.subSteps;
        EXPECT_NEAR(m.storage()[1].decayFactorPerSubStep, c.perSubStep, 1e-10) << c.stepMinutes << " " << c.subSteps;
    }
    // Two modules with different steps keep their own factors.
    TracerFixture f;
    // Both modules share this table, so differing factors can only come from their steps: a whole
    // half-life for 1440 minutes, half of one for 720.
    std::vector<Tracer> table(2);
    table[1].name = "tri";
    table[1].radioactive = 1;
    table[1].half_time = 1.0;
    auto daily = f.make("snow_model", 1440);
    auto hourly = f.make("unsatzon_model", 720);
    int status = -1;
    // Runs after the control file has been rewritten for the second module; the factor 0.5 shows
    // that the first one kept its own step of 1440 minutes.
    daily.initTracers(status, 1, table.data(), f.descriptors, statisticsListSize);
    hourly.initTracers(status, 1, table.data(), f.descriptors, statisticsListSize);
    EXPECT_NEAR(daily.storage()[1].decayFactorPerStep, 0.5, 1e-10);
    EXPECT_NEAR(hourly.storage()[1].decayFactorPerStep, std::sqrt(0.5), 1e-10);
    // The factor alone, over minutes and over days (the routing's form): a
    // half-life of 0 leaves nothing, a negative one (no decay) everything.
    struct Span {
        double minutes;
        double halfLifeDays;
        double expected;  // closed form 2^(-dt / T)
    };
    const Span spans[] = {
        {1440.0, 1.0, 0.5},
        {360.0, 1.0, std::pow(2.0, -0.25)},
        {60.0, 4500.0, std::pow(2.0, -1.0 / 24 / 4500.0)},
        {60.0, 0.0, 0.0},
        {60.0, -9999.0, 1.0},
    };
    for (const Span& c : spans) {
        EXPECT_NEAR(decayFactor(c.minutes, c.halfLifeDays), c.expected, 1e-10) << c.minutes << " " << c.halfLifeDays;
        // The same span in days, 1440 minutes to the day: 360 minutes become 0.25, and both
        // functions must agree with the closed form.
        EXPECT_NEAR(decayFactorOverDays(c.minutes / 1440.0, c.halfLifeDays), c.expected, 1e-10)
            << c.minutes << " " << c.halfLifeDays;
    }
}

TEST(TracerStorage, StoredConcentrationGridIsReadFromItsFile) {
    TracerFixture f;
    std::filesystem::create_directories(f.dir.path() / "in" / "st");
    f.dir.write("in/st/chlsnow_.grd",
                "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
                "1.5 2.5 3.5\n4.5 5.5 6.5\n");
    // The last argument switches on reading the stored grid, which replaces the zeros a new
    // concentration grid otherwise starts with.
    auto m = f.make("snow_model", 60, 1, 1);
    std::vector<Tracer> table(2);
    table[1].name = "chl";
    table[1].path = "st/";
    int status = -1;
    m.initTracers(status, 1, table.data(), f.descriptors, statisticsListSize);
    ASSERT_EQ(status, 0) << f.log.text();
    // The first data line of the file becomes row 1, so 1.5 lies at [1][1] and 5.5 at [2][2].
    EXPECT_EQ(m.storage()[1].concentration[1][1], 1.5);
    EXPECT_EQ(m.storage()[1].concentration[2][2], 5.5);
    // The registry entry must point to the rows that were filled, or other users of the grid would
    // see different values from the module.
    EXPECT_EQ(f.registry[m.storage()[1].concentrationIndex].grid, m.storage()[1].concentration.rows());
    // A stored grid that is missing ends with the reader's error.
    TracerFixture g;
    // This fixture has its own directory, in which no stored grid was written.
    auto n = g.make("snow_model", 60, 1, 1);
    n.initTracers(status, 1, table.data(), g.descriptors, statisticsListSize);
    EXPECT_EQ(status, 21);
}

TEST(TracerStorage, MixingAndConcentratingConserveTheMass) {
    struct Mix {
        double c1, c2, vol1, vol2, expected;
    };
    // The expected value is (c1*vol1 + c2*vol2) / (vol1 + vol2), for example (10*3 + 0*1) / 4 =
    // 7.5. A withdrawal counts as a negative volume: (60 - 12) / 8 = 6. When no water is left the
    // result is 0, so nothing is divided by a zero or negative volume.
    const Mix mixes[] = {
        {2, 4, 1, 1, 3},
        {10, 0, 3, 1, 7.5},        // dilution with clean water
        {5, 5, 2, 6, 5},           // equal concentrations stay
        {1, 9, 0, 4, 9},           // nothing in the first volume
        {6, 6, 10, -2, 6},         // a withdrawal at the storage's concentration
        {2, 4, 0, 0, 0},           // no water
        {2, 4, 1, -3, 0},          // more withdrawn than there is
    };
    for (const Mix& m : mixes) {
        const double c = mixConcentrations(m.c1, m.c2, m.vol1, m.vol2);
        EXPECT_DOUBLE_EQ(c, m.expected) << m.c1 << " " << m.c2 << " " << m.vol1 << " " << m.vol2;
        // The balance holds only while water is left; in the other cases the concentration is set
        // to 0 and the tracer mass is not kept.
        if (m.vol1 + m.vol2 > 0) {
            EXPECT_NEAR(tracerMass(c, m.vol1 + m.vol2), tracerMass(m.c1, m.vol1) + tracerMass(m.c2, m.vol2), 1e-12);
        }
    }
    struct Loss {
        double c, vol, loss, expected;
    };
    // The mass stays while the volume shrinks: c*vol / (vol - loss), so 3*4 / 3 = 4. A negative
    // loss adds water, 2*10 / 20 = 1. A loss equal to or above the volume gives 0.
    const Loss losses[] = {
        {1, 10, 5, 2},
        {3, 4, 1, 4},
        {2, 10, 0, 2},
        {2, 10, -10, 1},  // a gain of clean water dilutes
        {1, 10, 10, 0},   // everything evaporated
        {1, 10, 12, 0},   // more than everything
    };
    for (const Loss& l : losses) {
        const double c = concentrateByLoss(l.c, l.vol, l.loss);
        EXPECT_DOUBLE_EQ(c, l.expected) << l.c << " " << l.vol << " " << l.loss;
        // Leaves out the cases in which everything evaporates, where a concentration of 0 cannot
        // carry the mass that was there.
        if (l.vol > l.loss) {
            EXPECT_NEAR(tracerMass(c, l.vol - l.loss), tracerMass(l.c, l.vol), 1e-12);
        }
    }
    EXPECT_DOUBLE_EQ(tracerMass(2.5, 4.0), 10.0);
}
