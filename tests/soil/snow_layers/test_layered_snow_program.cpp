// Layered snow through the program on the frozen-soil example: the run with
// snow layers on the soil writes the same files on one and eight threads,
// also with river-link cells under every surface water interaction, a run
// continued from the stored snow stacks goes on as one run, and faults of
// the snow types and of the stored stacks end the run with their codes and
// texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;

std::string snowType(int code, int layers) {
    return std::to_string(code) + " snow { MultipleHorizons; layers = " + std::to_string(layers) +
           "; thickness = 0.1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 3; Par_n = 2.5;"
           " DryDensity = 250; }\n";
}

// [LayeredSnowModel] switched on, followed by the given snow types section.
std::string layeredSnow(const std::string& properties) {
    std::string text = "\n[LayeredSnowModel]\n1\n2\n450\n550\n0\n0.01\n0.1\n1\n1\n";
    for (const char* n : {"swes", "swel", "tsnow", "thsnow", "hhyd", "hgeo", "qu", "thick", "dens", "upper"})
        text += std::string(n) + ".asc\n3\n";
    return text + properties;
}

// The frozen-soil example in a scratch directory with the layered snow.
struct SnowExample {
    testsupport::TemporaryDirectory dir;
    explicit SnowExample(const std::string& snowSections) {
        ec::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        std::string text =
            testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_frozen.ini");
        for (const auto& [what, with] :
             {std::pair<std::string, std::string>{"$set $inpath = ./input/",
                                                  "$set $inpath = " + (dir.path() / "input").string() + "/"},
              {"$set $outpath = ./output_frozen/", "$set $outpath = " + (dir.path() / "output").string() + "/"}}) {
            const std::size_t at = text.find(what);
            EXPECT_NE(at, std::string::npos) << what;
            if (at != std::string::npos) text.replace(at, what.size(), with);
        }
        const std::size_t heat = text.find("\n[heat_transfer]\n");
        EXPECT_NE(heat, std::string::npos);
        text.insert(heat, snowSections);
        control = text;
        testsupport::writeFile(dir.path() / "run.ini", text);
    }
    std::string control;
    // Replaces one text of the control file and writes it anew.
    void replace(const std::string& what, const std::string& with) {
        const std::size_t at = control.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        if (at != std::string::npos) control.replace(at, what.size(), with);
        testsupport::writeFile(dir.path() / "run.ini", control);
    }
    // The run ends at the end of the given day.
    void endOn(int day, int month) {
        control = testsupport::endingOn(control, day, month);
        testsupport::writeFile(dir.path() / "run.ini", control);
    }
    int run(const std::string& environment, std::string& output) const {
        return testsupport::runProgramIn(dir.path(), "run.ini", output, environment);
    }
};

TEST(LayeredSnowProgram, SnowTypeFaultsEndTheRunWithTheirCodes) {
    struct Case {
        const char* what;
        std::string sections;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"3 and 4 layers", layeredSnow("\n[LayeredSnowProperties]\n2\n" + snowType(1, 3) + snowType(2, 4)), 30,
         "the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 4 layers, but "
         "snow type 1: 3 layers)"},
        {"old-style entry",
         layeredSnow("\n[LayeredSnowProperties]\n1\n1 snow 25 35 1e-5 300 1 0.9 0.02 3 2.5 3 0.05 1000 0\n"), 30,
         "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax"},
        {"no snow types", layeredSnow(""), 17, "[LayeredSnowProperties]"},
    };
    for (const Case& c : cases) {
        SnowExample example(c.sections);
        std::string output;
        EXPECT_EQ(example.run("", output), c.code) << c.what << "\n" << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.what << "\n" << output;
    }
}

// Over the first days of the winter (three under the sanitizers).
TEST(LayeredSnowProgram, RunsAlikeOnOneAndEightThreads) {
    std::vector<std::string> stacks;
    for (const char* threads : {"OMP_NUM_THREADS=1 ", "OMP_NUM_THREADS=8 "}) {
        SnowExample example(layeredSnow("\n[LayeredSnowProperties]\n1\n" + snowType(1, 3)));
        example.endOn(testsupport::underSanitizers ? 3 : 10, 1);
        std::string output;
        ASSERT_EQ(example.run(threads, output), 0) << threads << "\n" << output;
        std::string all;
        for (const char* file : {"thaw_depth.asc", "temperature.stack", "liquid_share.stack", "thaw.stat",
                                 "theta.stack", "qd.stat", "swes.asc", "swel.asc", "tsnow.asc", "thsnow.asc",
                                 "thick.asc", "upper.asc"})
            all += testsupport::readFile(example.dir.path() / "output" / file);
        for (const char* file : {"swes.asc", "upper.asc"})
            EXPECT_TRUE(fs::exists(example.dir.path() / "output" / file)) << file;
        stacks.push_back(all);
    }
    EXPECT_EQ(stacks[0], stacks[1]);
}

// The frozen-soil example with the snow layers on the soil, the example's
// rivers as river links, and each surface water interaction parameter, on 1
// and 8 threads, over the snowy 3 January.  Without the
// groundwater model no water is exchanged with the rivers, so the river-link
// cells computed in the pseudo-row (parameters 2 and 3) must give the snow
// and soil of the same cells in their own rows (parameters 0 and 1).
TEST(LayeredSnowProgram, RiverLinksUnderEveryInteractionRunAlikeOnOneAndEightThreads) {
    const std::vector<std::string> compared = {"swes.asc", "swel.asc", "tsnow.asc", "thsnow.asc", "hhyd.asc",
                                               "hgeo.asc", "thick.asc", "dens.asc", "upper.asc", "theta.stack",
                                               "hh.stack", "temperature.stack", "liquid_share.stack", "qd.stat",
                                               "qi.stat", "gwn.stat", "thaw.stat", "snow_storage.stat"};
    std::map<std::string, std::string> first;
    for (const char* interaction : {"0", "1", "2", "3"}) {
        std::map<std::string, std::string> files[2];
        for (int t = 0; t < 2; ++t) {
            const std::string threads = t == 0 ? "OMP_NUM_THREADS=1 " : "OMP_NUM_THREADS=8 ";
            SCOPED_TRACE(std::string("interaction ") + interaction + ", " + threads);
            SnowExample example(layeredSnow("\n[LayeredSnowProperties]\n1\n" + snowType(1, 3)));
            example.replace("startday = 1\n", "startday = 3\n");
            // Under the sanitizers the morning of that day.
            const std::string endHour = testsupport::underSanitizers ? "12" : "24";
            example.replace("endhour = 24\nendday = 14\nendmonth = 2",
                            "endhour = " + endHour + "\nendday = 3\nendmonth = 1");
            example.replace("0                          surface water interaction",
                            std::string(interaction) + "                          surface water interaction");
            example.control = testsupport::withStandardGrids(
                example.control, {"river_links.asc river_links fillcode = 0 readcode = 1 writecode = 0",
                                  "river_depth.asc river_depth fillcode = 0 readcode = 1 writecode = 0",
                                  "river_width.asc river_width fillcode = 0 readcode = 1 writecode = 0",
                                  "kolmation.asc kolmation fillcode = 0 readcode = 1 writecode = 0"});
            testsupport::writeFile(example.dir.path() / "run.ini", example.control);
            std::string output;
            ASSERT_EQ(example.run(threads, output), 0) << output;
            // The meteorological tables name their input files: the
            // scratch directory is left out.
            const std::string scratch = example.dir.path().string();
            for (const auto& entry : fs::directory_iterator(example.dir.path() / "output")) {
                const std::string name = entry.path().filename().string();
                if (name.find(".log") != std::string::npos) continue;
                std::string bytes = testsupport::readFile(entry.path());
                for (std::size_t at = bytes.find(scratch); at != std::string::npos; at = bytes.find(scratch, at))
                    bytes.erase(at, scratch.size());
                files[t][name] = bytes;
            }
        }
        EXPECT_GT(files[0].size(), 10u);
        ASSERT_EQ(files[0].size(), files[1].size()) << "interaction " << interaction;
        for (const auto& [name, bytes] : files[0])
            EXPECT_TRUE(files[1][name] == bytes) << "interaction " << interaction << ": " << name;
        for (const std::string& name : compared) {
            ASSERT_EQ(files[0].count(name), 1u) << name;
            if (first.count(name) == 0)
                first[name] = files[0][name];
            else
                EXPECT_TRUE(files[0][name] == first[name]) << "interaction " << interaction << ": " << name;
        }
    }
    // Snow lay on the soil in these days.
    std::istringstream swes(first["swes.asc"]);
    std::vector<std::string> words;
    for (std::string word; swes >> word;) words.push_back(word);
    double largest = 0.0;
    for (std::size_t k = 24; k < words.size(); ++k) largest = std::max(largest, std::atof(words[k].c_str()));
    EXPECT_GT(largest, 1.0);
}

// The words of a written grid or stack file.
std::vector<std::string> wordsOf(const fs::path& file) {
    std::istringstream in(testsupport::readFile(file));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool asNumber(const std::string& word, double& value) {
    std::size_t used = 0;
    try {
        value = std::stod(word, &used);
    } catch (...) {
        return false;
    }
    return used == word.size();
}

// The snow model stores its own storages, days and age at the end of the run.
void storingSnow(SnowExample& example) {
    for (const char* file : {"snowdays.asc               snow days grid\n",
                             "snowage.asc                snow age grid\n",
                             "snow_solid.asc             solid water of the snow pack\n",
                             "snow_liquid.asc            liquid water of the snow pack\n"})
        example.replace(std::string(file) + "0 ", std::string(file) + "3 ");
}

// Turns a run of January 1 to `lastDay` into the run of the next days (to
// `endDay`, the next day alone when 0) that reads its grids and its state
// (read code 1) from that run's output and writes into "output2".
void continueNextDay(SnowExample& example, int lastDay, int endDay = 0) {
    const fs::path first = example.dir.path() / "output";
    for (const auto& entry : fs::directory_iterator(example.dir.path() / "input"))
        if (entry.path().extension() == ".asc" && !fs::exists(first / entry.path().filename()))
            fs::copy_file(entry.path(), first / entry.path().filename());
    fs::create_directories(example.dir.path() / "output2");
    example.replace("/output/", "/output2/");
    example.replace("InitialStateDirectory = $inpath", "InitialStateDirectory = " + first.string() + "/");
    example.replace("startday = 1\n", "startday = " + std::to_string(lastDay + 1) + "\n");
    example.replace("endday = " + std::to_string(lastDay) + "\n",
                    "endday = " + std::to_string(endDay > 0 ? endDay : lastDay + 1) + "\n");
    example.replace("0                          storage grids start empty", "1 storage grids are read");
    example.replace("0                          read code: 0 the initial state is computed",
                    "1                          read code: 1 the stored state is read");
}

// Four days as one run against three days and a fourth day read from the
// snow stacks and the soil state the three days stored (read code 1).  The
// snow that fell in the first days lies on the soil at the split.  The state
// is stored with six significant digits, so a day of steps from it keeps the
// stacks within 1e-3 relative (1e-4 absolute) of the one run, while a cold
// start or a stack read into the wrong place is off by millimetres of water.
// The snow model stores and reads its own storages, days and age alongside.
TEST(LayeredSnowProgram, RunContinuedFromTheStoredSnowStacksGoesOnAsOneRun) {
    const std::string sections = layeredSnow("\n[LayeredSnowProperties]\n1\n" + snowType(1, 3));
    std::string output;

    SnowExample whole(sections);
    storingSnow(whole);
    whole.replace("endday = 14\nendmonth = 2", "endday = 4\nendmonth = 1");
    ASSERT_EQ(whole.run("", output), 0) << output;

    SnowExample split(sections);
    storingSnow(split);
    split.replace("endday = 14\nendmonth = 2", "endday = 3\nendmonth = 1");
    ASSERT_EQ(split.run("", output), 0) << output;
    const fs::path first = split.dir.path() / "output";
    // The stack file holds twelve header pairs, then the levels of every cell.
    const std::vector<std::string> stored = wordsOf(first / "swes.asc");
    double largest = 0.0;
    for (std::size_t k = 24; k < stored.size(); ++k) {
        double v = 0.0;
        if (asNumber(stored[k], v)) largest = std::max(largest, v);
    }
    EXPECT_GT(largest, 1.0) << "no snow on the soil at the split";

    continueNextDay(split, 3);
    ASSERT_EQ(split.run("", output), 0) << output;

    for (const char* file :
         {"swes.asc", "swel.asc", "tsnow.asc", "thsnow.asc", "thick.asc", "dens.asc", "upper.asc"}) {
        SCOPED_TRACE(file);
        const std::vector<std::string> a = wordsOf(whole.dir.path() / "output" / file);
        const std::vector<std::string> b = wordsOf(split.dir.path() / "output2" / file);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GT(a.size(), 12u);
        for (std::size_t k = 0; k < a.size(); ++k) {
            double x = 0.0;
            double y = 0.0;
            if (asNumber(a[k], x) && asNumber(b[k], y))
                EXPECT_NEAR(y, x, 1e-3 * std::abs(x) + 1e-4) << "word " << k;
            else
                EXPECT_EQ(b[k], a[k]) << "word " << k;
        }
    }
}

// The rows of a table (after its three header lines) by their date, the
// first four words.
std::map<std::string, std::vector<std::string>> tableRows(const fs::path& file) {
    std::istringstream in(testsupport::readFile(file));
    std::map<std::string, std::vector<std::string>> rows;
    std::string line;
    for (int k = 0; std::getline(in, line); ++k) {
        if (k < 3) continue;
        std::istringstream words(line);
        std::string date;
        std::vector<std::string> values;
        int count = 0;
        for (std::string word; words >> word; ++count) {
            if (count < 4)
                date += word + " ";
            else
                values.push_back(word);
        }
        rows[date] = values;
    }
    return rows;
}

// Ten days as one run against five days and five more continued from the
// state the first five stored (the snow stacks and the soil with read code
// 1, the snow model's storages, snow days and age by its own read code),
// table by table over the last five days.  The state is stored with six
// significant digits, so the tables of the continued run keep within 1e-3
// relative (1e-3 absolute) of the one run.
TEST(LayeredSnowProgram, FiveAndFiveDaysThroughTheStoredStateGiveTheTablesOfTenDays) {
    const std::string sections = layeredSnow("\n[LayeredSnowProperties]\n1\n" + snowType(1, 3));
    std::string output;

    SnowExample whole(sections);
    storingSnow(whole);
    whole.replace("endday = 14\nendmonth = 2", "endday = 10\nendmonth = 1");
    ASSERT_EQ(whole.run("", output), 0) << output;

    SnowExample split(sections);
    storingSnow(split);
    split.replace("endday = 14\nendmonth = 2", "endday = 5\nendmonth = 1");
    ASSERT_EQ(split.run("", output), 0) << output;
    continueNextDay(split, 5, 10);
    ASSERT_EQ(split.run("", output), 0) << output;

    int tables = 0;
    for (const auto& entry : fs::directory_iterator(split.dir.path() / "output2")) {
        if (entry.path().extension() != ".stat") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto continued = tableRows(entry.path());
        const auto one = tableRows(whole.dir.path() / "output" / name);
        ASSERT_FALSE(continued.empty());
        ++tables;
        for (const auto& [date, values] : continued) {
            const auto row = one.find(date);
            ASSERT_NE(row, one.end()) << date;
            ASSERT_EQ(values.size(), row->second.size()) << date;
            for (std::size_t k = 0; k < values.size(); ++k) {
                double x = 0.0;
                double y = 0.0;
                if (asNumber(row->second[k], x) && asNumber(values[k], y))
                    EXPECT_NEAR(y, x, 1e-3 * std::abs(x) + 1e-3) << date << " column " << k;
                else
                    EXPECT_EQ(values[k], row->second[k]) << date << " column " << k;
            }
        }
    }
    EXPECT_GE(tables, 10);
}

// Stored snow stacks of two levels read by a run with snow types of three
// layers: the first stack read (the water contents) and a later one (the
// solid water) have their own texts.
TEST(LayeredSnowProgram, StoredSnowStackOfAnotherLevelCountEndsTheRunWith13) {
    const auto firstDay = [](int layers) {
        auto example =
            std::make_unique<SnowExample>(layeredSnow("\n[LayeredSnowProperties]\n1\n" + snowType(1, layers)));
        storingSnow(*example);
        example->replace("endday = 14\nendmonth = 2", "endday = 1\nendmonth = 1");
        std::string output;
        EXPECT_EQ(example->run("", output), 0) << output;
        return example;
    };
    const auto twoLevels = firstDay(2);
    struct Case {
        const char* what;
        std::vector<const char*> twoLevelFiles;
        const char* message;
    };
    const Case cases[] = {
        {"every stack", {"swes.asc", "swel.asc", "tsnow.asc", "thsnow.asc", "hhyd.asc", "hgeo.asc", "thick.asc",
                         "dens.asc"},
         "wrong number of snow levels in stack thsnow.asc (there are 2 level, it must be 3"},
        {"the solid water", {"swes.asc"},
         "wrong number of levels in stack swes.asc (there are 2 level, it must be 3"},
    };
    for (const Case& c : cases) {
        const auto example = firstDay(3);
        for (const char* file : c.twoLevelFiles)
            fs::copy_file(twoLevels->dir.path() / "output" / file, example->dir.path() / "output" / file,
                          fs::copy_options::overwrite_existing);
        continueNextDay(*example, 1);
        std::string output;
        EXPECT_EQ(example->run("", output), 13) << c.what << "\n" << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.what << "\n" << output;
    }
}

}  // namespace
