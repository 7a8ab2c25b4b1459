// netCDF grids: records written by the model checked with the netCDF C
// interface (dimensions, unlimited t, deflate, attributes, orientation,
// values), read back through the grid reader, files made directly with the C
// interface in every layout and orientation read the right way up, and every
// refusal with its code and text.

#include <gtest/gtest.h>

#include <netcdf.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/netcdf_grid_reader.h"
#include "framework/netcdf_grid_writer.h"
#include "framework_test_support.h"
#include "grid_file_fixture.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

namespace {

// ASSERT_EQ returns from the enclosing function on failure, so the macro can be used just in
// functions that return void. The helpers below return values and use EXPECT_EQ for this reason.
#define NC_OK(call) ASSERT_EQ(NC_NOERR, (call)) << nc_strerror(call)

// An open netCDF file, closed at the end of the scope.
struct NcHandle {
    // A negative id means that there is nothing to close, which the destructor tests.
    int id = -1;
    explicit NcHandle(const std::string& path, int mode = NC_NOWRITE) { EXPECT_EQ(NC_NOERR, nc_open(path.c_str(), mode, &id)); }
    ~NcHandle() {
        if (id >= 0) nc_close(id);
    }
    int var(const char* name) const {
        int v = -1;
        EXPECT_EQ(NC_NOERR, nc_inq_varid(id, name, &v)) << name;
        return v;
    }
    std::size_t dimLength(const char* name) const {
        int d = -1;
        std::size_t n = 0;
        EXPECT_EQ(NC_NOERR, nc_inq_dimid(id, name, &d)) << name;
        EXPECT_EQ(NC_NOERR, nc_inq_dimlen(id, d, &n));
        return n;
    }
    // The length is asked for first and the string sized to it, because text attributes in netCDF
    // are stored with a length and need not end in a zero character.
    std::string textAttribute(const char* varName, const char* att) const {
        std::size_t n = 0;
        EXPECT_EQ(NC_NOERR, nc_inq_attlen(id, var(varName), att, &n)) << varName << " " << att;
        std::string s(n, '\0');
        EXPECT_EQ(NC_NOERR, nc_get_att_text(id, var(varName), att, s.data()));
        return s;
    }
    // Returns the whole variable as one flat array in which the last dimension runs fastest. The
    // library converts from the stored type to double, so short and float variables can be read
    // this way too.
    std::vector<double> values(const char* varName) const {
        const int v = var(varName);
        int ndims = 0;
        EXPECT_EQ(NC_NOERR, nc_inq_varndims(id, v, &ndims));
        std::vector<int> dims(static_cast<std::size_t>(ndims));
        EXPECT_EQ(NC_NOERR, nc_inq_vardimid(id, v, dims.data()));
        // The product starts at 1, and the lengths are taken from the file. An unlimited dimension
        // thus counts with its current number of records.
        std::size_t total = 1;
        for (int d : dims) {
            std::size_t n = 0;
            nc_inq_dimlen(id, d, &n);
            total *= n;
        }
        std::vector<double> out(total);
        EXPECT_EQ(NC_NOERR, nc_get_var_double(id, v, out.data()));
        return out;
    }
};

// Whether the console shows the entry (the console drops the level prefix).
bool logged(const CapturedLog& log, std::string message) {
    for (const char* prefix : {"FATAL: ", "WARNING: "})
        if (message.rfind(prefix, 0) == 0) message.erase(0, std::string(prefix).size());
    return log.text().find(message) != std::string::npos;
}

std::vector<std::string> dimNames(const NcHandle& f, const char* varName) {
    const int v = f.var(varName);
    int ndims = 0;
    nc_inq_varndims(f.id, v, &ndims);
    std::vector<int> dims(static_cast<std::size_t>(ndims));
    nc_inq_vardimid(f.id, v, dims.data());
    std::vector<std::string> names;
    for (int d : dims) {
        // NC_MAX_NAME does not include the terminating zero, hence the extra character.
        char name[NC_MAX_NAME + 1] = {};
        nc_inq_dimname(f.id, d, name);
        names.emplace_back(name);
    }
    return names;
}

struct Deflate {
    // The start value -1 is neither on nor off, so a failed inquiry cannot pass for a variable
    // without compression.
    int shuffle = -1, deflate = -1, level = -1;
};
Deflate deflateOf(const NcHandle& f, const char* varName) {
    Deflate d;
    EXPECT_EQ(NC_NOERR, nc_inq_var_deflate(f.id, f.var(varName), &d.shuffle, &d.deflate, &d.level));
    return d;
}

// 3 rows x 4 columns, lower-left corner (1000, 2000), cells of 50.
constexpr int rows = 3, columns = 4;

// Builds a record row by row, north first, with values that name their own place: record 2, row 1,
// column 3 gives 213.125. The fraction 0.125 is exact in binary, which allows exact comparisons
// even after a passage through float.
std::vector<double> recordValues(int k) {
    std::vector<double> v;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) v.push_back(100.0 * k + 10.0 * r + c + 0.125);
    return v;
}

// The component is built from the log and the directory, so both must be declared before it.
// Members are built in this order and destroyed in the reverse one, which keeps the two alive as
// long as the component.
class NetcdfGrids : public ::testing::Test {
protected:
    CapturedLog log;
    testsupport::TemporaryDirectory dir;
    GridFileComponent component{log.get(), dir.path()};
    void SetUp() override {
        // The writer remembers across objects which files were created in the current run.
        // Starting a new run for each test keeps that memory from reaching over from the test
        // before.
        NetcdfGridWriter::startNewRun();
        component.setGeometry(rows, columns, 1000.0, 2000.0, 50.0);
    }
    std::string path(const std::string& name) const { return dir.file(name).string(); }
};

}  // namespace

// The name is what lies between the last slash of either kind and the first point after it,
// without "_" and "-". From "snow_water.equiv.txt" remains snowwater. A file name that begins with
// a point leaves an empty name, which WriteFailuresEndWith26 relies on.
TEST(NetcdfNames, VariableNameAndFileName) {
    struct Case {
        const char* file;
        const char* variable;
    } cases[] = {
        {"out/temp_mean-1.asc", "tempmean1"},
        {"C:\\runs\\snow_water.equiv.txt", "snowwater"},
        {"a/b\\c_d", "cd"},
        {"plain", "plain"},
        {"out/.hidden", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(netcdfVariableName(c.file), c.variable) << c.file;
    // The extension is added to the full name and does not replace ".asc", so the tests below look
    // for "name.asc.nc".
    EXPECT_EQ(appendNcExtension("out/temp_mean-1.asc"), "out/temp_mean-1.asc.nc");
}

TEST_F(NetcdfGrids, RecordsAppendWithLayoutAttributesAndCompression) {
    std::vector<OwnedGrid> grids;
    for (int k = 0; k < 3; ++k) {
        grids.push_back(gridOf(rows, columns, recordValues(k)));
        // Each call adds one record to the same file, which is named after the first argument and
        // placed in the directory of the component.
        component.writeGrid("temp_mean-1.asc", grids.back().rows(), false, true, true);
    }
    const std::string file = path("temp_mean-1.asc.nc");
    // The file is opened while the component still exists. The records therefore have to be
    // readable from outside once writeGrid has returned, not just after the component is gone.
    NcHandle f(file);
    int format = 0;
    NC_OK(nc_inq_format(f.id, &format));
    EXPECT_EQ(format, NC_FORMAT_NETCDF4);
    EXPECT_EQ(f.dimLength("x"), 4u);
    EXPECT_EQ(f.dimLength("y"), 3u);
    EXPECT_EQ(f.dimLength("t"), 3u);
    int unlimited = -1, tDim = -1;
    NC_OK(nc_inq_unlimdim(f.id, &unlimited));
    NC_OK(nc_inq_dimid(f.id, "t", &tDim));
    EXPECT_EQ(unlimited, tDim);

    // The coordinates are the lower-left corners of the cells and not their centres: x = 1000 + 50
    // * (c - 1) and y = 2000 + 50 * (3 - r), so row 1 has y = 2100.
    EXPECT_EQ(f.values("x"), (std::vector<double>{1000, 1050, 1100, 1150}));
    EXPECT_EQ(f.values("y"), (std::vector<double>{2100, 2050, 2000}));  // northern row first
    EXPECT_EQ(f.values("t"), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(f.textAttribute("x", "units"), "m East of reference point");
    EXPECT_EQ(f.textAttribute("y", "units"), "m North of reference point");

    EXPECT_EQ(dimNames(f, "tempmean1"), (std::vector<std::string>{"t", "x", "y"}));
    nc_type type = 0;
    NC_OK(nc_inq_vartype(f.id, f.var("tempmean1"), &type));
    EXPECT_EQ(type, NC_DOUBLE);
    nc_type attType = 0;
    double missing = 0;
    NC_OK(nc_inq_atttype(f.id, f.var("tempmean1"), "missing_value", &attType));
    EXPECT_EQ(attType, NC_DOUBLE);
    NC_OK(nc_get_att_double(f.id, f.var("tempmean1"), "missing_value", &missing));
    EXPECT_EQ(missing, -9999.0);

    // The coordinates and the grid are deflated at level 9 without the shuffle filter. The record
    // axis t is left uncompressed, as the check after the loop shows.
    for (const char* v : {"x", "y", "tempmean1"}) {
        const Deflate d = deflateOf(f, v);
        EXPECT_EQ(d.shuffle, 0) << v;
        EXPECT_EQ(d.deflate, 1) << v;
        EXPECT_EQ(d.level, 9) << v;
    }
    EXPECT_EQ(deflateOf(f, "t").deflate, 0);

    // Value (k, x = c - 1, y = r - 1) is cell (r, c) of the k-th grid.
    const std::vector<double> all = f.values("tempmean1");
    // In the file y runs fastest, then x, then t, while recordValues runs along the columns first.
    // For k = 1, c = 2, r = 3 the file index is (1 * 4 + 1) * 3 + 2 = 17, the index in the record
    // is 9, and both hold 132.125.
    for (int k = 0; k < 3; ++k)
        for (int c = 1; c <= columns; ++c)
            for (int r = 1; r <= rows; ++r)
                EXPECT_EQ(all[static_cast<std::size_t>((k * columns + (c - 1)) * rows + (r - 1))],
                          recordValues(k)[static_cast<std::size_t>((r - 1) * columns + (c - 1))]);

    // Read back through the grid reader, cell by cell (georeference 9999)
    // and without any georeference.
    for (const double geo : {9999.0, 0.0}) {
        component.setGifGeoreference(geo, geo, geo, nullptr);
        for (int k = 0; k < 3; ++k) {
            OwnedGrid back;
            // The input is written as file<variable>record, with records counted from 0. The grid
            // is passed empty and has its size after the read.
            component.readGrid("temp_mean-1.asc.nc<tempmean1>" + std::to_string(k), back, 0, false, 0.0, false);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c)
                    EXPECT_EQ(back[r][c], grids[static_cast<std::size_t>(k)][r][c]) << k << " " << r << " " << c;
        }
    }
}

TEST_F(NetcdfGrids, SinglePrecisionIsFloatWithDoubleMissingValue) {
    OwnedGrid g = gridOf(rows, columns, recordValues(1));
    g[2][3] = 0.1;
    // The fourth argument is false here and true in the tests that expect NC_DOUBLE; it selects
    // the precision of the stored values. The missing value stays a double in both cases.
    component.writeGrid("single.asc", g.rows(), false, false, true);
    NcHandle f(path("single.asc.nc"));
    nc_type type = 0, attType = 0;
    NC_OK(nc_inq_vartype(f.id, f.var("single"), &type));
    NC_OK(nc_inq_atttype(f.id, f.var("single"), "missing_value", &attType));
    EXPECT_EQ(type, NC_FLOAT);
    EXPECT_EQ(attType, NC_DOUBLE);
    component.setGifGeoreference(9999, 9999, 9999, nullptr);
    OwnedGrid back;
    component.readGrid("single.asc.nc<single>0", back, 0, false, 0.0, false);
    // 0.1 has no exact binary form, so the value that returns is the nearest float widened to
    // double, which differs from 0.1. The cell compared next holds 111.125, which float represents
    // exactly.
    EXPECT_EQ(back[2][3], static_cast<double>(0.1f));
    EXPECT_EQ(back[1][1], 110.0 + 1 + 0.125);
}

TEST_F(NetcdfGrids, StackLevelsBecomeRecords) {
    // The 4 is the index of the top level and not the number of levels. Levels 0 to 4 make five,
    // and the file must have five records.
    OwnedStack stack(nullptr, 1, rows, 1, columns, 4, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            for (int k = 0; k <= 4; ++k) stack[r][c][k] = 1000.0 * k + 10.0 * r + c;
    component.writeStack("layers.stk", stack.data(), 4, false, true, true);
    // The same stack given row by row.
    component.writeStackRows(
        "rows.stk",
        [&](int r, double* values) {
            // The callback is given a row number and a buffer to fill with columns * 5 values. The
            // level runs fastest within a column, which must agree with the order in which the
            // writer takes them out.
            for (int c = 1; c <= columns; ++c)
                for (int k = 0; k <= 4; ++k) *values++ = stack[r][c][k];
        },
        4, false, true, true);
    for (const char* name : {"layers", "rows"}) {
        NcHandle f(path(std::string(name) + ".stk.nc"));
        EXPECT_EQ(f.dimLength("t"), 5u);
        EXPECT_EQ(f.values("t"), (std::vector<double>{0, 1, 2, 3, 4}));
        // Both ways of writing must lead to the same layout as a series of grids, with the level
        // in the place of the time. Level 2, column 3, row 1 is 2013 and stands at (2 * 4 + 2) * 3
        // = 30.
        const std::vector<double> all = f.values(name);
        for (int k = 0; k <= 4; ++k)
            for (int c = 1; c <= columns; ++c)
                for (int r = 1; r <= rows; ++r)
                    EXPECT_EQ(all[static_cast<std::size_t>((k * columns + (c - 1)) * rows + (r - 1))],
                              1000.0 * k + 10.0 * r + c)
                        << name;
    }
}

TEST_F(NetcdfGrids, ObjectsOfOneRunShareAFileAndANewRunReplacesIt) {
    // A file left from an earlier run holds 1 record after the first write.
    GridFileComponent other(log.get(), dir.path());
    other.setGeometry(rows, columns, 1000.0, 2000.0, 50.0);
    OwnedGrid g = gridOf(rows, columns, recordValues(0));
    component.writeGrid("shared.asc", g.rows(), false, true, true);
    component.writeGrid("shared.asc", g.rows(), false, true, true);
    NetcdfGridWriter::startNewRun();
    // Two records are in the file at this point. The first write after the start of a new run
    // creates the file again, so the length of t falls from 2 to 1 and does not rise to 3.
    component.writeGrid("shared.asc", g.rows(), false, true, true);
    EXPECT_EQ(NcHandle(path("shared.asc.nc")).dimLength("t"), 1u);
    EXPECT_EQ(log.text().find("WARNING"), std::string::npos);

    // A second object appends instead of recreating, and says so once.
    other.writeGrid("shared.asc", g.rows(), false, true, true);
    other.writeGrid("shared.asc", g.rows(), false, true, true);
    NcHandle f(path("shared.asc.nc"));
    // One record came from component and two from other. The t values go on from the last one in
    // the file, so a second object does not begin again at 0.
    EXPECT_EQ(f.dimLength("t"), 3u);
    EXPECT_EQ(f.values("t"), (std::vector<double>{0, 1, 2}));
    const std::string text = log.text();
    const std::string warning = path("shared.asc.nc") + " was created in this run by another model object";
    const auto first = text.find(warning);
    EXPECT_NE(first, std::string::npos) << text;
    // The search goes on behind the first find. The warning must not appear again, although the
    // second object wrote twice.
    EXPECT_EQ(text.find(warning, first + warning.size()), std::string::npos);
}

TEST_F(NetcdfGrids, LatitudeAndLongitudeOfTheStandardGrids) {
    GridRegistry registry;
    component.setGridRegistry(&registry);
    OwnedGrid zone = gridOf(rows, columns, std::vector<double>(rows * columns, 1.0));
    std::vector<double> lat, lon;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            // Latitude depends on the row alone and longitude on the column alone, so exchanged
            // axes or swapped grids would give wrong numbers.
            lat.push_back(47.0 + 0.01 * r);
            lon.push_back(11.0 + 0.01 * c);
        }
    OwnedGrid latGrid = gridOf(rows, columns, lat), lonGrid = gridOf(rows, columns, lon);
    component.registerGrid(1, "", zone.rows(), nullptr, 0, "zones", 0, 1, rows);
    component.registerGrid(2, "", latGrid.rows(), nullptr, 0, "latitude", 0, 1, rows);
    component.registerGrid(3, "", lonGrid.rows(), nullptr, 0, "longitude", 0, 1, rows);
    // Both flags belong to registry entry 1, and the indices 2 and 3 are the entries under which
    // the two coordinate grids were registered above. The grid written below is the one of entry
    // 1.
    registry[1].latitudeFlag = registry[1].longitudeFlag = true;
    registry[1].latitudeIndex = 2;
    registry[1].longitudeIndex = 3;
    component.writeGrid("geo.asc", zone.rows(), false, true, true);
    NcHandle f(path("geo.asc.nc"));
    EXPECT_EQ(dimNames(f, "lat"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(f.textAttribute("lat", "units"), "degrees north");
    EXPECT_EQ(f.textAttribute("lon", "units"), "degrees east");
    EXPECT_EQ(deflateOf(f, "lon").level, 9);
    const std::vector<double> latValues = f.values("lat"), lonValues = f.values("lon");
    for (int c = 1; c <= columns; ++c)
        for (int r = 1; r <= rows; ++r) {
            // There is no record dimension here, so the index is (c - 1) * 4-column layout without
            // t: y runs fastest with 3 values per column, and column 2, row 1 stands at 3.
            EXPECT_EQ(latValues[static_cast<std::size_t>((c - 1) * rows + (r - 1))], 47.0 + 0.01 * r);
            EXPECT_EQ(lonValues[static_cast<std::size_t>((c - 1) * rows + (r - 1))], 11.0 + 0.01 * c);
        }
}

TEST_F(NetcdfGrids, WriteFailuresEndWith26) {
    OwnedGrid g = gridOf(rows, columns, recordValues(0));
    struct Case {
        std::string name;
    } cases[] = {{"missing_dir/a.asc"}, {".hidden"}};
    for (const auto& c : cases) {
        // The first name points into a directory that does not exist. The second has an empty
        // variable name, since nothing stands before its point. The two end with the same code and
        // the same beginning of the message.
        EXPECT_TRUE(throwsCode([&] { component.writeGrid(c.name, g.rows(), false, true, true); }, 26)) << c.name;
        EXPECT_TRUE(logged(log, "FATAL: error creating " + path(c.name) + ".nc for writing in netCDF: ")) << log.text();
    }
    // A grid of another geometry does not go into an existing file.
    component.writeGrid("geometry.asc", g.rows(), false, true, true);
    // The file has 4 by 3 cells and the component now writes 2 by 2. The write is refused, and the
    // length of t read afterwards shows that no second record was begun.
    component.setGeometry(2, 2, 1000.0, 2000.0, 50.0);
    EXPECT_TRUE(throwsCode([&] { component.writeGrid("geometry.asc", g.rows(), false, true, true); }, 26));
    EXPECT_EQ(NcHandle(path("geometry.asc.nc")).dimLength("t"), 1u);
}

// ---- files made with the C interface -----------------------------------------------

namespace {

// Writes variable "v" of type short with rows [north..south] given as raw
// values, in layout (t, y, x) or (t, x, y), with a "y" coordinate variable
// ascending or descending (or none), two equal records.
struct ExternalFile {
    bool yFirst = true;      // (t, y, x)
    bool ascending = false;  // y[0] is the southern row
    // The coordinates are listed in the order in which they are stored, so the list has to agree
    // with the flag ascending: {100, 200, 300} belongs to true. It may stay empty when no y
    // variable is written.
    std::vector<double> yAxis;
    std::string xName = "x", yName = "y";
    bool withYVariable = true;
};

// 3 rows (north first) x 2 columns of raw short values.
const short rawNorthFirst[3][2] = {{100, 250}, {-32767, 0}, {-500, 1234}};

void writeExternal(const std::string& path, const ExternalFile& layout) {
    int id = 0, t = 0, x = 0, y = 0;
    NC_OK(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id));
    NC_OK(nc_def_dim(id, "time", NC_UNLIMITED, &t));
    NC_OK(nc_def_dim(id, layout.yName.c_str(), 3, &y));
    NC_OK(nc_def_dim(id, layout.xName.c_str(), 2, &x));
    // The two flags act independently: yFirst exchanges the two space dimensions here, and
    // ascending turns the rows round when the data are filled in below.
    const int dims[3] = {t, layout.yFirst ? y : x, layout.yFirst ? x : y};
    int v = 0, yv = 0;
    NC_OK(nc_def_var(id, "temp", NC_SHORT, 3, dims, &v));
    const double scale = 0.01, offset = 273.15;
    // The missing value is given in the packed form, before scale and offset. A reader has to
    // compare the raw short with it, because -32767 * 0.01 + 273.15 would be an ordinary number.
    const short missing = -32767;
    NC_OK(nc_put_att_double(id, v, "scale_factor", NC_DOUBLE, 1, &scale));
    NC_OK(nc_put_att_double(id, v, "add_offset", NC_DOUBLE, 1, &offset));
    NC_OK(nc_put_att_short(id, v, "missing_value", NC_SHORT, 1, &missing));
    if (layout.withYVariable) {
        // The variable is called "y" even where the dimension has another name such as yc, so in
        // that case the two names differ.
        NC_OK(nc_def_var(id, "y", NC_DOUBLE, 1, &y, &yv));
    }
    // Dimensions, variables and attributes are complete at this point; the values are written
    // after leaving the define mode.
    NC_OK(nc_enddef(id));
    if (layout.withYVariable) {
        NC_OK(nc_put_var_double(id, yv, layout.yAxis.data()));
    }
    short data[6];
    for (int yi = 0; yi < 3; ++yi)
        for (int xi = 0; xi < 2; ++xi) {
            // Here yi is the place along y in the file and north the row counted from the north.
            // With x first and ascending y, yi = 0 and xi = 1 give row 2 and position 3, which
            // receives 1234.
            const int north = layout.ascending ? 2 - yi : yi;
            const int at = layout.yFirst ? yi * 2 + xi : xi * 3 + yi;
            data[at] = rawNorthFirst[north][xi];
        }
    for (std::size_t k = 0; k < 2; ++k) {
        // The start index k along the unlimited dimension makes the file grow by one record per
        // pass. The count takes the two space lengths in the same order as dims.
        const std::size_t start[3] = {k, 0, 0};
        const std::size_t count[3] = {1, layout.yFirst ? 3u : 2u, layout.yFirst ? 2u : 3u};
        NC_OK(nc_put_vara_short(id, v, start, count, data));
    }
    NC_OK(nc_close(id));
}

// raw * 0.01 + 273.15 by hand, column by column, north first; -32767 is nodata.
const std::vector<double> expectedColumns = {274.15, -9999.0, 268.15, 275.65, 273.15, 285.49};

}  // namespace

TEST_F(NetcdfGrids, ExternalFilesReadTheRightWayUpWithScaleOffsetAndMissingValue) {
    // All layouts hold the same field, so a single list of expected values serves for them. The
    // two spacings below 1 would fail if the direction of y were found from differences cut to
    // whole numbers. Without a y variable the reader takes the rows as ascending.
    struct Case {
        const char* label;
        ExternalFile layout;
    } cases[] = {
        {"t,y,x descending", {true, false, {300, 200, 100}}},
        {"t,y,x ascending", {true, true, {100, 200, 300}}},
        {"t,x,y descending", {false, false, {300, 200, 100}}},
        {"t,x,y ascending", {false, true, {100, 200, 300}}},
        {"spacing below 1 ascending", {true, true, {0.1, 0.2, 0.3}}},
        {"spacing below 1 descending", {true, false, {0.3, 0.2, 0.1}}},
        {"no y variable: ascending", {true, true, {}, "x", "y", false}},
        {"CF-like names xc, yc", {true, false, {3, 2, 1}, "xc", "yc"}},
    };
    NetcdfGridReader reader(log.get());
    for (const auto& c : cases) {
        // The position in the table gives each layout its own file name. This matters because the
        // one reader is kept through the loop and holds its files open.
        const std::string file = path(std::string("ext") + std::to_string(&c - cases) + ".nc");
        writeExternal(file, c.layout);
        std::string text = file + "<temp>1";
        int ny = 0, nx = 0;
        const std::vector<double> values = reader.readGrid(text, ny, nx, -9999.0);
        // The call shortens the text to the plain file name. A caller who wants to read again has
        // to build the full text anew, as the following tests do.
        EXPECT_EQ(text, file) << c.label;
        EXPECT_EQ(ny, 3) << c.label;
        EXPECT_EQ(nx, 2) << c.label;
        ASSERT_EQ(values.size(), expectedColumns.size()) << c.label;
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], expectedColumns[i], 1e-9) << c.label << " " << i;
        // Position 4 is the second column, second row, with the raw value 0. The result is then
        // the offset itself, and an exact comparison is possible where the others need a
        // tolerance.
        EXPECT_EQ(values[4], 273.15) << c.label;  // the offset is not truncated
    }
}

TEST_F(NetcdfGrids, OneOpenPerFileAndAtMost200Files) {
    NetcdfGridReader reader(log.get());
    writeExternal(path("series.nc"), {true, false, {300, 200, 100}});
    // Three reads, one of them a return to record 0, must lead to one open file. The count is by
    // file and not by read.
    for (int k : {0, 1, 0}) {
        std::string text = path("series.nc") + "<temp>" + std::to_string(k);
        int ny = 0, nx = 0;
        EXPECT_EQ(reader.readGrid(text, ny, nx, -9999.0).size(), 6u);
    }
    EXPECT_EQ(reader.openFileCount(), 1u);

    // Classic files are quick to make: 199 more fill the reader.
    for (int i = 1; i < 200; ++i) {
        const std::string file = path("f" + std::to_string(i) + ".nc");
        int id = 0, t = 0, x = 0, y = 0, v = 0;
        NC_OK(nc_create(file.c_str(), NC_CLOBBER, &id));
        NC_OK(nc_def_dim(id, "t", NC_UNLIMITED, &t));
        NC_OK(nc_def_dim(id, "x", 1, &x));
        NC_OK(nc_def_dim(id, "y", 1, &y));
        const int dims[3] = {t, x, y};
        NC_OK(nc_def_var(id, "v", NC_FLOAT, 3, dims, &v));
        NC_OK(nc_enddef(id));
        // One record of one cell is enough, and its value is the number of the file. A reader that
        // mixed up its open files would return the number of another one.
        const std::size_t start[3] = {0, 0, 0}, count[3] = {1, 1, 1};
        const float value = static_cast<float>(i);
        NC_OK(nc_put_vara_float(id, v, start, count, &value));
        NC_OK(nc_close(id));
        std::string text = file + "<v>0";
        int ny = 0, nx = 0;
        EXPECT_EQ(reader.readGrid(text, ny, nx, -9999.0), std::vector<double>{static_cast<double>(i)});
    }
    EXPECT_EQ(reader.openFileCount(), 200u);
    // The copy has the content of f1.nc but a name of its own, so it would be file number 201 and
    // is refused with code 1100.
    std::filesystem::copy_file(path("f1.nc"), path("f200.nc"));
    std::string text = path("f200.nc") + "<v>0";
    int ny = 0, nx = 0;
    EXPECT_TRUE(throwsCode([&] { reader.readGrid(text, ny, nx, -9999.0); }, 1100));
    EXPECT_TRUE(logged(log, "FATAL: more than 200 different netCDF files can not be hold open at the same time. "
                            "If you read time series of input grids from netCDF, please put all the single nc "
                            "files into one large file or into some groups of files"));
    text = path("f7.nc") + "<v>0";
    // The refusal leaves the open files as they were: f7.nc is among the 200 and can still be read
    // at the limit.
    EXPECT_EQ(reader.readGrid(text, ny, nx, -9999.0), std::vector<double>{7.0});
    reader.closeAll();
    EXPECT_EQ(reader.openFileCount(), 0u);
}

TEST_F(NetcdfGrids, ReadRefusalsWithTheirCodesAndTexts) {
    const std::string file = path("ext.nc");
    writeExternal(file, {true, false, {300, 200, 100}});
    {
        // Dimensions that name neither x nor y.
        int id = 0, t = 0, a = 0, b = 0, v = 0;
        // The file is valid, but its dimensions are called lat and lon. The refusal therefore
        // comes from the search for an x or y dimension and not from opening the file or finding
        // the variable.
        NC_OK(nc_create(path("latlon.nc").c_str(), NC_CLOBBER, &id));
        NC_OK(nc_def_dim(id, "time", NC_UNLIMITED, &t));
        NC_OK(nc_def_dim(id, "lat", 2, &a));
        NC_OK(nc_def_dim(id, "lon", 2, &b));
        const int dims[3] = {t, a, b};
        NC_OK(nc_def_var(id, "v", NC_FLOAT, 3, dims, &v));
        NC_OK(nc_close(id));
    }
    const std::string exception = "FATAL: exception occured when reading from netCDF file ";
    // Code 50 stands for a text that does not have the form file<variable>record; code 26 for a
    // text that could be taken apart but not read. The file has records 0 and 1, so 2 lies just
    // behind the end and -1 before the beginning.
    struct Case {
        std::string text;
        int code;
        std::string message;
    } cases[] = {
        {file + "temp1", 50, "FATAL: Give netcdf input files as filename<varname>timestep."},
        {"<temp>1", 50, "FATAL: Give netcdf input files as filename<varname>timestep."},
        {file + "<temp", 50, "FATAL: Give netcdf input files as filename<varname>timestep."},
        {file + "<>0", 26, "FATAL: No variable name given for reading from netCDF."},
        // ">" before "<": the file name is the text before "<".
        {file + ">0<temp", 26, exception + file + ">0. Internal message is: "},
        {file + "<rain>0", 26, "FATAL: cannot find variable rain in file " + file + " for reading from netCDF."},
        {file + "<temp>2", 26, exception + file + ". Internal message is: "},
        {file + "<temp>-1", 26, exception + file + ". Internal message is: "},
        {path("absent.nc") + "<temp>0", 26, exception + path("absent.nc") + ". Internal message is: "},
        {path("latlon.nc") + "<v>0", 26,
         "FATAL: cannot find an x or y dimension of variable v in file " + path("latlon.nc") +
             " for reading from netCDF."},
    };
    NetcdfGridReader reader(log.get());
    for (const auto& c : cases) {
        // The reader changes the text it is given, so it works on a copy and the message below can
        // still name the input of the case.
        std::string text = c.text;
        int ny = 0, nx = 0;
        EXPECT_TRUE(throwsCode([&] { reader.readGrid(text, ny, nx, -9999.0); }, c.code)) << c.text;
        EXPECT_TRUE(logged(log, c.message)) << c.text << "\n" << log.text();
    }
}

TEST_F(NetcdfGrids, PlacementOnTheModelGridByTheGeoreference) {
    OwnedGrid g = gridOf(rows, columns, recordValues(0));
    component.writeGrid("place.asc", g.rows(), false, true, true);
    const std::string input = "place.asc.nc<place>0";

    // The georeference names the centre of the lower-left cell, and each
    // model cell samples its lower-left corner: with the centre on the model's
    // corner every model cell takes its own cell's value.
    component.setGifGeoreference(1000.0, 2000.0, 50.0, nullptr);
    OwnedGrid back;
    component.readGrid(input, back, 0, false, 0.0, false);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) EXPECT_DOUBLE_EQ(back[r][c], g[r][c]);
    // Shifted by half a cell east and north, each model cell takes the mean
    // of its own cell, its western neighbour and the two cells south of them
    // (clamped at the edges).
    component.setGifGeoreference(1025.0, 2025.0, 50.0, nullptr);
    component.readGrid(input, back, 0, false, 0.0, false);
    // The four cells hold 11.125, 12.125, 21.125 and 22.125, so the mean is 16.625. Cell (3, 1)
    // has no neighbour to the west or south; all four samples fall on itself and it keeps its
    // value.
    EXPECT_DOUBLE_EQ(back[1][2], (g[1][1] + g[1][2] + g[2][1] + g[2][2]) / 4);
    EXPECT_DOUBLE_EQ(back[3][1], g[3][1]);

    // Cell by cell (9999), the mask's nodata cells become nodata.
    OwnedGrid mask = gridOf(rows, columns, std::vector<double>(rows * columns, 1.0));
    // The mask is changed in one cell. That cell must come back as nodata, while its neighbour (2,
    // 3) with a mask value of 1 is read as usual.
    mask[2][2] = -9999.0;
    component.setGifGeoreference(9999, 9999, 9999, mask.rows());
    OwnedGrid masked;
    component.readGrid(input, masked, 0, false, 0.0, false);
    EXPECT_EQ(masked[2][2], -9999.0);
    EXPECT_EQ(masked[2][3], g[2][3]);

    // Another size without georeference (or cell by cell) fails with 22.
    component.setGeometry(2, 2, 1000.0, 2000.0, 50.0);
    for (const double geo : {0.0, 9999.0}) {
        component.setGifGeoreference(geo, geo, geo, nullptr);
        OwnedGrid small;
        EXPECT_TRUE(throwsCode([&] { component.readGrid(input, small, 0, false, 0.0, false); }, 22));
        EXPECT_TRUE(logged(log, "FATAL: error assigning cell values from a netCDF file to Brimo grids from file " +
                                  path("place.asc.nc") +
                                  ". number of columns (4) and/or rows (3) in nc-file not matching those in Brimo (2 "
                                  "and 2 resp.).\n If the error occurs in interpolation method 9, please define "
                                  "xllcorner, yllcorner and cellsize in the x-, y- and z header rows of the input "
                                  "file for interpolation"))
            << log.text();
    }
}

TEST_F(NetcdfGrids, FilesOfTheNetcdfToolsInBothFormats) {
    // Made by ncgen from a CDL text: packed shorts with scale, offset and a
    // missing value, y descending, layout (time, y, x).
    ASSERT_EQ(std::system("command -v ncgen > /dev/null 2>&1"), 0) << "ncgen (package netcdf-bin) is not installed";
    // The first record is all zeros and the second holds the field. Reading record 0 by mistake
    // would give 273.15 everywhere and fail. The numbers are the same as in rawNorthFirst, so
    // expectedColumns can be used again.
    dir.write("tools.cdl",
              "netcdf tools {\n"
              "dimensions:\n  time = UNLIMITED ;\n  y = 3 ;\n  x = 2 ;\n"
              "variables:\n  double y(y) ;\n  short temp(time, y, x) ;\n"
              "    temp:scale_factor = 0.01 ;\n    temp:add_offset = 273.15 ;\n    temp:missing_value = -32767s ;\n"
              "data:\n  y = 300, 200, 100 ;\n"
              "  temp = 0, 0, 0, 0, 0, 0,\n         100, 250, -32767, 0, -500, 1234 ;\n}\n");
    // Three rows and two columns match the file, which the cell-by-cell reading with 9999 demands.
    component.setGeometry(3, 2, 0.0, 0.0, 100.0);
    component.setGifGeoreference(9999, 9999, 9999, nullptr);
    for (const char* kind : {"nc4", "classic"}) {
        const std::string out = path(std::string("tools_") + kind + ".nc");
        // The quotes keep a temporary directory with blanks in its name from being split by the
        // shell. Each format gets its own output name, since the component is used for both.
        const std::string command = "ncgen -k " + std::string(kind) + " -o '" + out + "' '" + path("tools.cdl") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        OwnedGrid g;
        component.readGrid(std::string("tools_") + kind + ".nc<temp>1", g, 0, false, 0.0, false);
        // The expected list runs down the columns, so column 2, row 3 is at (2 - 1) * 3 + 2 = 5,
        // the value 285.49 from raw 1234.
        for (int c = 1; c <= 2; ++c)
            for (int r = 1; r <= 3; ++r)
                EXPECT_NEAR(g[r][c], expectedColumns[static_cast<std::size_t>((c - 1) * 3 + (r - 1))], 1e-9)
                    << kind << " " << r << " " << c;
    }
}
