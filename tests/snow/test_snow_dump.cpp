// Detection of broken layered snow stacks, the dump file names and the
// run-wide count of detections.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "snow/snow_dump.h"

namespace {

TEST(SnowDump, LayerBreaksAndFileNames) {
    struct Case {
        std::vector<double> solid;   // levels 0..n
        std::vector<double> liquid;
        int solidBreak;
        int liquidBreak;
    };
    const Case cases[] = {
        {{0, 5, 4, 3, 0}, {0, 1, 1, 1, 0}, 3, 0},   // solid in layer 3, none in layer 4
        {{0, 5, 0, 3, 2}, {0, 0, 0, 0, 0}, 1, 0},   // the first break counts
        {{0, 5, 4, 0, 0}, {0, 0, 0, 2, 0}, 2, 3},   // liquid in a layer without solid
        {{0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, 0, 2},
        {{0, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, 0, 0},   // all layers full: the last one is not checked against n + 1
        {{0, 1, 1, 1, 0}, {0, 0, 0, 0, 9}, 3, 0},   // layer n itself is never checked for liquid
    };
    for (const Case& c : cases) {
        EXPECT_EQ(solidLayerBreak(c.solid.data(), 4), c.solidBreak);
        EXPECT_EQ(liquidLayerBreak(c.solid.data(), c.liquid.data(), 4), c.liquidBreak);
    }

    EXPECT_EQ(snowDumpFileName(0, 3, 0, 12, 40, 2005, 3, 7, 12), "MPI_0_swes(3)_dump_row_12_col_40_2005030712.dmp");
    EXPECT_EQ(snowDumpFileName(2, 1, 4, 1, 7, 1999, 11, 30, 0), "MPI_2_swes(1)_swel(4)_dump_row_1_col_7_1999113000.dmp");
    EXPECT_EQ(snowDumpFileName(0, 0, 2, 3, 5, 2010, 1, 1, 23), "MPI_0_swel(2)_dump_row_3_col_5_2010010123.dmp");
}

TEST(SnowDump, CounterDecidesFilesAndEntries) {
    // A maximum of 2: files for the first two detections, the maximum entry
    // once, at the second.
    SnowDumpCounter limited(false, false, 2);
    const SnowDumpDecision first = limited.detect();
    const SnowDumpDecision second = limited.detect();
    const SnowDumpDecision third = limited.detect();
    EXPECT_TRUE(first.writeFile && second.writeFile);
    EXPECT_FALSE(third.writeFile);
    EXPECT_FALSE(first.maximumEntry || third.maximumEntry);
    EXPECT_TRUE(second.maximumEntry);
    EXPECT_EQ(limited.detections(), 3);

    // No maximum: every detection writes, nothing else is logged.
    SnowDumpCounter unlimited(false, true, 0);
    for (int i = 0; i < 5; ++i) {
        const SnowDumpDecision d = unlimited.detect();
        EXPECT_TRUE(d.writeFile);
        EXPECT_FALSE(d.repairEntry || d.maximumEntry || d.closeAfterDump);
    }

    // Repair below the maximum; the detection that reaches it tells so instead.
    SnowDumpCounter repair(false, true, 3);
    EXPECT_TRUE(repair.detect().repairEntry);
    EXPECT_TRUE(repair.detect().repairEntry);
    const SnowDumpDecision reached = repair.detect();
    EXPECT_FALSE(reached.repairEntry);
    EXPECT_TRUE(reached.maximumEntry);

    // Close after dump wins over the other entries.
    SnowDumpCounter close(true, true, 1);
    const SnowDumpDecision d = close.detect();
    EXPECT_TRUE(d.writeFile && d.closeAfterDump);
    EXPECT_FALSE(d.repairEntry || d.maximumEntry);
}

TEST(SnowDump, TheMaximumHoldsAcrossThreads) {
    SnowDumpCounter counter(false, false, 7);
    std::atomic<int> files{0};
    std::atomic<int> maximumEntries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const SnowDumpDecision d = counter.detect();
                if (d.writeFile) ++files;
                if (d.maximumEntry) ++maximumEntries;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(files.load(), 7);
    EXPECT_EQ(maximumEntries.load(), 1);
    EXPECT_EQ(counter.detections(), 1600);
}

}  // namespace
