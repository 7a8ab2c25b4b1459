// Dated tables and special output files that cannot be opened tell the
// system's reason and the full path after their own message.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/special_output.h"
#include "framework/special_output_entities.h"
#include "framework/stored_text.h"
#include "framework/time_series_table.h"
#include "framework_test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CapturedLog;
using testsupport::TemporaryDirectory;
using testsupport::throwsCode;

TEST(TimeSeriesTableOpening, MissingFileKeepsWhyForTheCaller) {
    TemporaryDirectory dir;
    const fs::path file = dir.write("flow.dat", "YY MM DD HH Q\n2001 1 1 1 3.5\n2001 1 1 2 4.0\n");
    TimeSeriesTable good(file.string());
    EXPECT_EQ(good.getState(), TimeSeriesTable::lastBlock);
    EXPECT_EQ(good.getOpenFailure(), "");

    // A relative name is told with the full path it was looked for under.
    const std::string relative = "no_such_dir_for_tables/flow.dat";
    TimeSeriesTable missing(relative);
    EXPECT_EQ(missing.getState(), TimeSeriesTable::fileMissing);
    EXPECT_EQ(missing.getOpenFailure(),
              " (No such file or directory: " + (fs::current_path() / relative).string() + ")");

    // The file goes between two blocks: the later block cannot be read.
    TimeSeriesTable blocks;
    blocks.open(file.string(), 1);
    ASSERT_EQ(blocks.getState(), TimeSeriesTable::moreBlocks);
    fs::remove(file);
    blocks.next();
    EXPECT_EQ(blocks.getState(), TimeSeriesTable::readErrorOrNoData);
    EXPECT_EQ(blocks.getOpenFailure(), " (No such file or directory: " + file.string() + ")");
}

// A stored state that is missing or a directory ends 64 with the reason.
TEST(StoredStateOpening, MissingFileOrDirectoryTellsWhy) {
    TemporaryDirectory dir;
    fs::create_directories(dir.path() / "state");
    for (const auto& [name, reason] : {std::pair<std::string, std::string>{"absent.txt", "No such file or directory"},
                                       std::pair<std::string, std::string>{"state", "Is a directory"}}) {
        CapturedLog log;
        const std::string path = (dir.path() / name).string();
        EXPECT_TRUE(throwsCode([&] { readStorageContentFile(log.get(), path); }, 64)) << name;
        EXPECT_NE(log.text().find("error opening storage content file " + path + " (" + reason + ": " + path + ")"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(readStorageContentFile(nullptr, dir.write("stored.txt", "[snow]\n1\n").string()), "[snow]\n1\n");
}

// A 1 x 1 model grid and an output folder in the scratch directory.
struct SpecialFiles {
    CapturedLog log;
    TemporaryDirectory dir;
    GridRegistry registry;
    modelobject owner{log.get(), "", false, false, false, "", ""};
    SpecialOutputSetting setting;

    SpecialFiles() {
        setting.owner = &owner;
        setting.log = log.get();
        setting.registry = &registry;
        setting.ncols = 1;
        setting.nrows = 1;
        setting.lastRow = 1;
        setting.outputDirectory = dir.path().string() + "/";
    }
};

TEST(SpecialOutputOpening, HeaderAndRowFailuresTellWhy) {
    {
        SpecialFiles f;
        const std::string name = f.setting.outputDirectory + "no/such/dir/e.txt";
        EXPECT_TRUE(throwsCode(
            [&] { SpecialOutputFile file("{\nfilename = no/such/dir/e.txt;\nheader = h;\n}\n", f.setting); },
            1007));
        EXPECT_NE(f.log.text().find("error opening file for special output of file\n" + name +
                                    "\n-> check file name, disk space or user rights (No such file or directory: " +
                                    name + ")\n"),
                  std::string::npos)
            << f.log.text();
    }
    {
        // The folder goes after the header lines: the buffered rows cannot be
        // appended.
        SpecialFiles f;
        fs::create_directories(f.dir.path() / "sub");
        SpecialOutputFile file("{\nfilename = sub/r.txt;\nheader = h;\n}\n", f.setting);
        file.writeStep(0, 1, 1, 1, 2001, true, 0);
        fs::remove_all(f.dir.path() / "sub");
        const std::string name = f.setting.outputDirectory + "sub/r.txt";
        EXPECT_TRUE(throwsCode([&] { file.flush(); }, 65));
        EXPECT_NE(f.log.text().find("\nerror opening file " + name + " (No such file or directory: " + name + ")\n"),
                  std::string::npos)
            << f.log.text();
    }
}

}  // namespace
