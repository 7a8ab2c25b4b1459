// Grid reads of broken and hostile files: headers that ask for more memory
// than the file or the model grid can fill are refused before anything is
// allocated (checked in a child process whose address space is limited),
// ASCII grids holding more values than their header declares, values that
// are not finite numbers, and the reason why a grid could not be opened.

#include <gtest/gtest.h>
#include <netcdf.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework_test_support.h"
#include "grid_file_fixture.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

namespace {

constexpr std::int64_t readingMemoryBytes = std::int64_t{200} << 20;

// The address space the process maps now, from /proc/self/status.
std::int64_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::int64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

// Runs read in a child process that may map at most 200 MB more than it has
// at its start; the int the read threw (0 when it threw nothing, -1 when the
// child did not end normally, -2 for anything but an int).
int codeWithBoundedMemory(const std::function<void()>& read) {
    const pid_t child = ::fork();
    if (child == 0) {
        const auto limit = static_cast<rlim_t>(mappedBytes() + readingMemoryBytes);
        const rlimit bound{limit, limit};
        if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(120);
        int code = 0;
        try {
            read();
        } catch (int thrown) {
            code = thrown;
        } catch (...) {
            code = 121;
        }
        ::_exit(code & 0xFF);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    if (!WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    return code == 121 ? -2 : code;
}

void bigEndian(std::string& bytes, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void ncName(std::string& bytes, const std::string& name) {
    bigEndian(bytes, static_cast<std::uint32_t>(name.size()));
    bytes += name;
    while (bytes.size() % 4 != 0) bytes.push_back('\0');
}

// A classic netCDF file of 112 bytes: dimensions t (unlimited, with the
// given number of records), y and x, one double variable "v" (t, y, x) and
// no values at all; the variable list may claim more variables than it holds.
std::string classicNetcdfHeader(std::uint32_t records, std::uint32_t rows, std::uint32_t columns,
                                std::uint32_t variables = 1) {
    std::string b = "CDF";
    b.push_back('\x01');
    bigEndian(b, records);
    bigEndian(b, 0x0A);  // dimensions
    bigEndian(b, 3);
    ncName(b, "t");
    bigEndian(b, 0);
    ncName(b, "y");
    bigEndian(b, rows);
    ncName(b, "x");
    bigEndian(b, columns);
    bigEndian(b, 0);  // no global attributes
    bigEndian(b, 0);
    bigEndian(b, 0x0B);  // variables
    bigEndian(b, variables);
    ncName(b, "v");
    bigEndian(b, 3);
    bigEndian(b, 0);
    bigEndian(b, 1);
    bigEndian(b, 2);
    bigEndian(b, 0);  // no attributes
    bigEndian(b, 0);
    bigEndian(b, 6);  // double
    bigEndian(b, 0xFFFFFFFFu);
    bigEndian(b, 112);  // where the values would begin
    return b;
}

// A GIF of the given screen whose single image's LZW data run over
// dataBytes bytes of sub-blocks.
std::string gifOfScreen(int width, int height, std::size_t dataBytes) {
    std::string b = "GIF89a";
    auto word = [&](int v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    word(width);
    word(height);
    b += std::string("\x00\x00\x00", 3);
    b.push_back(',');
    word(0);
    word(0);
    word(width);
    word(height);
    b.push_back('\0');
    b.push_back('\x08');
    for (std::size_t left = dataBytes; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 255);
        b.push_back(static_cast<char>(n));
        b += std::string(n, '\x01');
        left -= n;
    }
    b.push_back('\0');
    b.push_back(';');
    return b;
}

}  // namespace

TEST(GridReadLimits, HeadersAskingForMoreThanFileOrModelCanHoldAreRefusedWithinBoundedMemory) {
    struct Case {
        const char* label;
        const char* file;
        std::string bytes;
        int code;
        std::string text;  // after the directory-prefixed file name
    } cases[] = {
        // 17000 x 17000 doubles are 2.3 GB.  100 KB of LZW data describe at
        // most 273 million pixels; 120 KB could describe them, but the screen
        // is far more than a model grid of 3 x 4 cells can use.
        {"GIF screen beyond its compressed size", "big.gif", gifOfScreen(17000, 17000, 100000), 22,
         " (a logical screen of 17000 x 17000 pixels is more than the "},
        {"GIF screen beyond the model grid", "bigger.gif", gifOfScreen(17000, 17000, 120000), 22,
         " (a logical screen of 17000 x 17000 pixels is more than the 16777216 pixels an input grid may hold for "
         "a model grid of 3 rows and 4 columns)"},
        // 40000 x 40000 doubles are 12.8 GB.
        {"netCDF slice of a record that does not exist", "empty.nc", classicNetcdfHeader(0, 40000, 40000), 26,
         ". Internal message is: record 0 lies beyond the 0 records of variable v"},
        {"netCDF slice larger than its uncompressed file", "short.nc", classicNetcdfHeader(1, 40000, 40000), 26,
         ". Internal message is: variable v has a grid of 40000 rows and 40000 columns, more than the 112 bytes "
         "of the file hold"},
        // The library would size its variable list by the count: 17 GB.
        {"netCDF header claiming more variables than the file holds", "claims.nc",
         classicNetcdfHeader(1, 2, 2, 0x80000003u), 26,
         ". Internal message is: the header declares 2147483651 variables, more than the 112 bytes of the file hold"},
        // The first variable's empty attribute list carries another tag (that
        // of a short): the library takes it as empty all the same and goes on
        // to a second variable that claims 2147483632 dimensions (17 GB).
        {"netCDF variable after an empty attribute list under another tag", "tagged.nc",
         [] {
             std::string b = classicNetcdfHeader(1, 2, 2, 2);
             b[95] = '\x03';
             ncName(b, "w");
             bigEndian(b, 0x7FFFFFF0u);
             return b;
         }(),
         26,
         ". Internal message is: the header declares 2147483632 dimensions of a variable, more than the 124 bytes "
         "of the file hold"},
        // A variable of the grid's two dimensions alone declares its values
        // in the file: 40000 x 40000 doubles where 108 bytes are.
        {"netCDF variable declaring more values than its file holds", "declared.nc",
         [] {
             std::string b = classicNetcdfHeader(0, 40000, 40000);
             // v of (y, x): one dimension id fewer, the values' place 4 bytes earlier.
             b.erase(80, 4);
             b[79] = '\x02';
             b[b.size() - 1] = 108;
             return b;
         }(),
         26,
         ". Internal message is: the header declares variable v of 40000 x 40000 values, more than the 108 bytes of "
         "the file hold"},
        // A value type of no size: the library would divide by that size.
        {"netCDF variable of a type no classic file holds", "typed.nc",
         [] {
             std::string b = classicNetcdfHeader(1, 2, 2);
             b[103] = '\x0c';
             return b;
         }(),
         26, ". Internal message is: the header gives the value type 12, which no file of its format holds"},
        {"binary grid larger than its file", "big.bin",
         [] {
             const double header[12] = {1e6, 1e6, 0, 0, 1, -9999, 0, 0, 0, 0, 0, 0};
             return std::string(reinterpret_cast<const char*>(header), sizeof header);
         }(),
         22, ""},
        {"ASCII grid larger than its file", "big.asc",
         "ncols 100000\nnrows 100000\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3\n", 22,
         " in ASCII-Format in row 1, col 4"},
    };
    for (const Case& k : cases) {
        CapturedLog log;
        GridFileComponent component(log.get(), log.dir.path());
        component.setGeometry(3, 4, 0.0, 0.0, 10.0);
        if (std::string(k.file).ends_with(".nc")) component.setGifGeoreference(0.0, 0.0, 10.0, nullptr);
        const auto path = log.dir.write(k.file, k.bytes);
        const std::string input = std::string(k.file).ends_with(".nc") ? std::string(k.file) + "<v>0" : k.file;
        // The address space of a sanitized process cannot be limited: there
        // the refusal and its text are checked alone.
        if (!testsupport::underSanitizers) {
            const int code = codeWithBoundedMemory([&] {
                OwnedGrid g;
                component.readGrid(input, g, 0, false, 0.0, false);
            });
            EXPECT_EQ(code, k.code) << k.label;
        }
        // The child's log is gone with it: the same read here, now with the
        // whole memory, gives the same refusal and names the file.
        OwnedGrid g;
        EXPECT_TRUE(throwsCode([&] { component.readGrid(input, g, 0, false, 0.0, false); }, k.code)) << k.label;
        EXPECT_NE(log.text().find(path.string() + k.text), std::string::npos) << k.label << "\n" << log.text();
    }
}

TEST(GridReadLimits, AsciiGridsMustHoldExactlyTheirValuesAndOnlyFiniteOnes) {
    const std::string header2x3 = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value -9999\n";
    const std::string shifted = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 9\nnodata_value -9999\n";
    struct Case {
        const char* label;
        std::string text;
        int code;
        std::string message;  // follows "FATAL: " ... the file name
    } cases[] = {
        // The declared cells are read in order; what follows them is named once and passed over.
        {"one column more than declared", header2x3 + "1 2 3 4\n5 6 7 8\n", 0,
         " holds more values than its header declares (2 rows of 3 columns); only the values of these cells are read"},
        {"one row more than declared", header2x3 + "1 2 3\n4 5 6\n7 8 9\n", 0,
         " holds more values than its header declares (2 rows of 3 columns)"},
        {"nan in row 2, column 1", header2x3 + "1 2 3\nnan 5 6\n", 22,
         " in ASCII-Format in row 2, col 1 (the value nan is not a finite number)"},
        {"inf in a grid that is resampled", shifted + "1 2 3\n4 5 -inf\n", 22,
         " in ASCII-Format in row 2, col 3 (the value -inf is not a finite number)"},
        {"text after the last value", header2x3 + "1 2 3\n4 5 6\nend of grid\n", 0, ""},
    };
    for (const Case& k : cases) {
        CapturedLog log;
        GridFileComponent component(log.get(), log.dir.path());
        component.setGeometry(2, 3, 0.0, 0.0, 10.0);
        const auto path = log.dir.write("grid.asc", k.text);
        OwnedGrid g;
        if (k.code == 0) {
            component.readGrid("grid.asc", g, 0, false, 0.0, false);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) EXPECT_EQ(g[r][c], (r - 1) * 3 + c) << k.label;
            const std::string warning = "ascii grid " + path.string() + k.message;
            const std::size_t at = log.text().find(warning);
            if (k.message.empty()) {
                EXPECT_EQ(log.text().find("WARNING: ascii grid"), std::string::npos) << k.label;
            } else {
                EXPECT_NE(at, std::string::npos) << k.label << "\n" << log.text();
                EXPECT_EQ(log.text().find(warning, at + 1), std::string::npos) << k.label;
            }
            continue;
        }
        EXPECT_TRUE(throwsCode([&] { component.readGrid("grid.asc", g, 0, false, 0.0, false); }, k.code)) << k.label;
        EXPECT_NE(log.text().find(path.string() + k.message), std::string::npos) << k.label << "\n" << log.text();
    }
}

TEST(GridReadLimits, BinaryValuesThatAreNotFiniteAreRefusedWithTheirCell) {
    for (const bool single : {false, true}) {
        for (const bool resampled : {false, true}) {
            CapturedLog log;
            GridFileComponent component(log.get(), log.dir.path());
            component.setGeometry(2, 3, 0.0, 0.0, 10.0);
            // Header (ncols, nrows, corner, cell size, nodata, statistics),
            // then rows 1 and 2 with an infinite value in row 2, column 2.
            const double cellsize = resampled ? 9.0 : 10.0;
            const std::vector<double> values = {3, 2, 0, 0, cellsize, -9999, 0, 0, 0, 0, 0, 0,
                                                1, 2, 3, 4, std::numeric_limits<double>::infinity(), 6};
            std::string bytes;
            for (const double v : values) {
                if (single) {
                    const float f = static_cast<float>(v);
                    bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
                } else {
                    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
                }
            }
            const auto path = log.dir.write("grid.bin", bytes);
            OwnedGrid g;
            const std::string label = std::string(single ? "single" : "double") + (resampled ? " resampled" : "");
            EXPECT_TRUE(throwsCode([&] { component.readGrid("grid.bin", g, 0, false, 0.0, false); }, 22)) << label;
            const std::string want =
                std::string(resampled ? "error reading (irregular) float  grid " : "error reading double grid ") +
                path.string() + " (the value inf in row 2, column 2 is not a finite number)";
            EXPECT_NE(log.text().find(want), std::string::npos) << label << "\n" << log.text();
        }
    }
}

TEST(GridReadLimits, AMissingGridNamesTheSystemsReasonAndTheFullPath) {
    CapturedLog log;
    GridFileComponent component(log.get(), log.dir.path());
    component.setGeometry(2, 3, 0.0, 0.0, 10.0);
    OwnedGrid g;
    EXPECT_TRUE(throwsCode([&] { component.readGrid("missing.asc", g, 0, false, 0.0, false); }, 21));
    const std::string path = (log.dir.path() / "missing.asc").string();
    EXPECT_NE(log.text().find("still error opening " + path + " - no retry. (No such file or directory: " + path + ")"),
              std::string::npos)
        << log.text();
}

TEST(GridReadLimits, AnAllocationFailureNamesWhatWasBeingAllocated) {
    CapturedLog log;
    {
        AllocationPurpose outer("the grid read from outer.asc");
        {
            AllocationPurpose inner("the pixels of the GIF image inner.gif");
            // Rows of 300 million columns fit no chunk: refused as a failed
            // allocation of 2 x 300000001 doubles.
            EXPECT_TRUE(throwsCode([&] { allocateGridRows(log.get(), 1, 2, 300000000, 0); }, 1));
        }
        EXPECT_EQ(AllocationPurpose::current(), "the grid read from outer.asc");
    }
    EXPECT_EQ(AllocationPurpose::current(), "");
    EXPECT_NE(log.text().find("too long matrix rows while allocating the pixels of the GIF image inner.gif (4800000016 "
                              "bytes)"),
              std::string::npos)
        << log.text();
}

TEST(GridReadLimits, AnInfiniteNetcdfValueIsRefusedWithItsCell) {
    CapturedLog log;
    GridFileComponent component(log.get(), log.dir.path());
    component.setGeometry(2, 3, 0.0, 0.0, 10.0);
    component.setGifGeoreference(9999.0, 9999.0, 9999.0, nullptr);  // cell by cell
    // Layout (t, y, x) without a "y" variable: the rows run from the south,
    // so the second value of the first row stored is row 2, column 2.
    const std::string path = (log.dir.path() / "inf.nc").string();
    int nc = 0, t = 0, y = 0, x = 0, v = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &nc), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "t", NC_UNLIMITED, &t), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "y", 2, &y), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "x", 3, &x), NC_NOERR);
    const int dims[3] = {t, y, x};
    ASSERT_EQ(nc_def_var(nc, "v", NC_DOUBLE, 3, dims, &v), NC_NOERR);
    ASSERT_EQ(nc_enddef(nc), NC_NOERR);
    const double values[6] = {1, std::numeric_limits<double>::infinity(), 3, 4, 5, 6};
    const std::size_t start[3] = {0, 0, 0}, count[3] = {1, 2, 3};
    ASSERT_EQ(nc_put_vara_double(nc, v, start, count, values), NC_NOERR);
    ASSERT_EQ(nc_close(nc), NC_NOERR);

    OwnedGrid g;
    EXPECT_TRUE(throwsCode([&] { component.readGrid("inf.nc<v>0", g, 0, false, 0.0, false); }, 22));
    EXPECT_NE(log.text().find("error reading netCDF grid " + path +
                              "<v>0 (the value inf in row 2, column 2 is not a finite number)"),
              std::string::npos)
        << log.text();
}
