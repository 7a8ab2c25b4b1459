// Layered snow through the program on the frozen-soil example: the run with
// snow layers on the soil writes the same files on one and eight threads,
// and faults of the snow
// types end the run with their codes and texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;

// Gives one line of the snow types section, ending in a newline so that several types can be
// joined after the line with their count. Only the code and the layer count vary, which lets a
// test make types that differ in nothing but their layers.
std::string snowType(int code, int layers) {
    return std::to_string(code) + " snow { MultipleHorizons; layers = " + std::to_string(layers) +
           "; thickness = 0.1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 3; Par_n = 2.5;"
           " DryDensity = 250; }\n";
}

// [LayeredSnowModel] switched on, followed by the given snow types section.
std::string layeredSnow(const std::string& properties) {
    std::string text = "\n[LayeredSnowModel]\n1\n2\n450\n550\n0\n0.01\n0.1\n1\n1\n";
    // Each name adds two lines, for example "swes.asc" and then "3"; the thread test reads several
    // of these files back from the output directory.
    for (const char* n : {"swes", "swel", "tsnow", "thsnow", "hhyd", "hgeo", "qu", "thick", "dens", "upper"})
        text += std::string(n) + ".asc\n3\n";
    // The properties come last and unchanged, so an empty string leaves the snow types section out
    // altogether, as the "no snow types" case needs.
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
        // Both path settings of the example are turned into paths inside this object's own
        // directory, so that runs do not share input or output.
        for (const auto& [what, with] :
             {std::pair<std::string, std::string>{"$set $inpath = ./input/",
                                                  "$set $inpath = " + (dir.path() / "input").string() + "/"},
              {"$set $outpath = ./output/", "$set $outpath = " + (dir.path() / "output").string() + "/"}}) {
            const std::size_t at = text.find(what);
            EXPECT_NE(at, std::string::npos) << what;
            // EXPECT_NE does not stop the constructor, and replace() at npos would throw
            // std::out_of_range.
            if (at != std::string::npos) text.replace(at, what.size(), with);
        }
        // The newlines on both sides match the heading only as a whole line. The snow sections go
        // in before the first of them, so the heading still starts its own line.
        const std::size_t heat = text.find("\n[heat_transfer]\n");
        EXPECT_NE(heat, std::string::npos);
        text.insert(heat, snowSections);
        testsupport::writeFile(dir.path() / "run.ini", text);
    }
    int run(const std::string& environment, std::string& output) const {
        return testsupport::runProgramIn(dir.path(), "run.ini", output, environment);
    }
};

// Every case runs in a fresh example and must match in both exit code and message; the EXPECT
// checks let the later cases run after one fails.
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

// The outputs of each run are joined in a fixed order into one string, so a single differing
// character in any listed file fails the final comparison.
TEST(LayeredSnowProgram, RunsAlikeOnOneAndEightThreads) {
    std::vector<std::string> stacks;
    for (const char* threads : {"OMP_NUM_THREADS=1 ", "OMP_NUM_THREADS=8 "}) {
        SnowExample example(layeredSnow("\n[LayeredSnowProperties]\n1\n" + snowType(1, 3)));
        std::string output;
        // A failed run ends the test here, so the comparison after the loop always has both
        // entries.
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

}  // namespace
