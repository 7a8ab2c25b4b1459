// The start outputs of the unsaturated zone: table headers, control-point
// files and start reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "soil/unsatzone/unsat_outputs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The arguments 2, 3 are the row and column that appear in the headers as [2][3]. The 2 after them
// is the number of layers, so the layered files get the columns [1] and [2], and the last 1 gives
// the single set of columns ending in _1.
TEST(ControlPointFiles, AreCreatedWithTheirHeaderLines) {
    testsupport::TemporaryDirectory dir;
    std::array<std::string, controlPointFileCount> files;
    // The order follows the file indices that createControlPointFiles uses. With two names
    // swapped, each of those files would get the header of the other kind and the checks below
    // would fail.
    const char* names[] = {"qbot.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"};
    for (int i = 0; i < controlPointFileCount; ++i) files[i] = (dir.path() / names[i]).string();
    // The temperature file is not part of the array. It is handed over by pointer, and the next
    // test passes a null pointer to do without it.
    const std::string temperature = (dir.path() / "temper.txt").string();
    testsupport::CapturedLog log;
    createControlPointFiles(log.get(), files, 2, 3, 2, 1, &temperature);
    EXPECT_EQ(testsupport::readFile(dir.path() / "hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t\n");
    EXPECT_EQ(testsupport::readFile(dir.path() / "theta.txt"), "YY\tMM\tDD\tHH\ttheta[2][3][1]\t[2]\t\n");
    EXPECT_EQ(testsupport::readFile(dir.path() / "qbot.txt"), "YY\tMM\tDD\tHH\tq_bottom[2][3][1]\t[2]\t\n");
    // Two layers give three columns here, because index 0 is taken by the evaporation from the
    // first layer and the layers follow as 1 and 2.
    EXPECT_EQ(testsupport::readFile(dir.path() / "etr.txt"),
              "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t\n");
    EXPECT_EQ(testsupport::readFile(dir.path() / "interflow.txt"),
              "YY\tMM\tDD\tHH\tinterflow_per_layer[2][3][1]\t[2]\t\n");
    EXPECT_EQ(testsupport::readFile(dir.path() / "other.txt"),
              "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\t"
              "QDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n");
    EXPECT_EQ(testsupport::readFile(dir.path() / "temper.txt"), "YY\tMM\tDD\tHH\ttemper[2][3][1]\t[2]\t\n");
}

TEST(ControlPointFiles, AFileThatCannotBeCreatedEndsWith62AndNamesItsKind) {
    testsupport::TemporaryDirectory dir;
    std::array<std::string, controlPointFileCount> files;
    for (int i = 0; i < controlPointFileCount; ++i) files[i] = (dir.path() / ("f" + std::to_string(i))).string();
    // The directory "missing" is never made, so opening this one file fails while the others lie
    // in a directory that exists. The message must therefore name the kind that belongs to this
    // index.
    files[pointOtherData] = (dir.path() / "missing" / "other.txt").string();
    testsupport::CapturedLog log;
    EXPECT_TRUE(testsupport::throwsCode([&] { createControlPointFiles(log.get(), files, 1, 1, 2, 1, nullptr); }, 62));
    EXPECT_NE(log.text().find("error opening file for other detail data (single point) \n-> check disk "
                              "space or user rights ("),
              std::string::npos)
        << log.text();
}

TEST(ControlPointFiles, TheControlCellNeedsARowAndTheProcessRegion) {
    double row1[] = {0.0, 0.0, 1.0};
    // Row 0 is a null pointer, so a check that read the grid before testing the row would crash
    // here. In row 1, column 1 belongs to region 0 and column 2 to region 1.
    double* rows[] = {nullptr, row1};
    GridRegistryEntry entry;
    entry.grid = rows;
    const RegisteredGridReader regions(&entry);
    const RegisteredGridReader none;  // one process
    EXPECT_FALSE(isControlCell(0, 0, none, 0));
    EXPECT_FALSE(isControlCell(0, 0, regions, 0));  // row 0 is never read
    EXPECT_TRUE(isControlCell(1, 1, regions, 0));
    // Region 1 is not process 0, so this process does not own the cell. Without a region grid the
    // same cell is accepted below.
    EXPECT_FALSE(isControlCell(1, 2, regions, 0));
    EXPECT_TRUE(isControlCell(1, 2, none, 0));
    // 2 MiB over (n + 1) * 8 + 16 bytes; never less than one record.
    EXPECT_EQ(controlPointBufferRecords(11), 2097152 / 104);
    // One record of a million 8-byte values is larger than the 2097152 bytes of the buffer. The
    // whole-number division would give 0, so the lower bound of 1 takes effect.
    EXPECT_EQ(controlPointBufferRecords(1000000), 1);
}

TEST(StatisticsTables, CarryTheirHeadersDecimalsAndTheImmobilisationName) {
    UnsatzonConfiguration config;
    config.statistics[statProfileMoisture] = {"out/sb2.stat.txt", 1201};
    config.statistics[statDirectRunoff] = {"qd.stat", 1};
    const std::vector<SoilStatisticsTable> tables = soilStatisticsTables(config, HeatTransferSettings{});
    // This has to stop the test on failure, since the checks below index the vector up to 16.
    ASSERT_EQ(tables.size(), 17u);
    EXPECT_EQ(tables[6].header, "direct discharge [mm per Zone] (QD)");
    EXPECT_EQ(tables[6].decimals, 6);
    EXPECT_EQ(tables[6].file.name, "qd.stat");
    EXPECT_EQ(tables[0].header, "groundwater level [m below surface] (GWSTAND)");
    EXPECT_EQ(tables[0].decimals, 5);
    // The last table has no entry of its own in the configuration set here. It takes the code 1201
    // from the profile moisture and derives its name from that file, with "_immo" put before the
    // last dot, so "sb2.stat.txt" becomes "sb2.stat_immo.txt".
    EXPECT_EQ(tables[16].file.name, "out/sb2.stat_immo.txt");
    EXPECT_EQ(tables[16].file.code, 1201);
    EXPECT_EQ(tables[16].condition, SoilTableCondition::glaciers);
    // A name without an extension has no place for the suffix, so the result is empty rather than
    // a guessed name.
    EXPECT_FALSE(immobilisationFileName("sb2").has_value());
}

TEST(StartReports, PrintTheWaterAsTheCLibraryDoes) {
    EXPECT_EQ(controlPointWaterReport(2, 3, 400.0),
              "soil water content (for control point r=2 c=3) at model-start: 400.000000 mm\n");
    EXPECT_EQ(meanWaterReport(0.5, 0.25, 0.25),
              "mean soil water content for all cells at model-start: 0.500000 m^3/m^2\n"
              "mean soil water content for unglacierized or only partly unglacierized cells at model-start: "
              "0.250000 m^3/m^2\n"
              "mean soil water content for partly or completely glacierized cells at model-start: 0.250000 m^3/m^2\n");
}

}  // namespace
