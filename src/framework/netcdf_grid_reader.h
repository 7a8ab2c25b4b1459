#pragma once
// NetcdfGridReader: one time slice of one variable of a netCDF file as an
// input grid.  The input text names file, variable and record together as
// "file<variable>step" (step counted from 0).  Every file opened stays open
// for the rest of the run (at most 200 at a time), so a sequence of slices
// from one file costs one open.
//
// The slice comes back column by column (x = 0..ncols-1), within a column
// from the northern row to the southern, whatever the variable's layout:
//   - (t, y, x) or (t, x, y), told by which of the two grid dimensions is
//     named "x" (or, failing that, contains an "x"); CF order (t, y, x) when
//     neither tells;
//   - rows ascending (south first) or descending, told by the coordinate
//     variable "y" compared as doubles; ascending without one.
// A raw value equal to the variable's "missing_value" or "_FillValue" (or
// not a number) becomes the caller's nodata value; every other value becomes
// value * "scale_factor" + "add_offset" (1 and 0 without them).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Logger;

namespace netCDF {
class NcFile;
}

class NetcdfGridReader {
public:
    static constexpr std::size_t maxOpenFiles = 200;

    explicit NetcdfGridReader(Logger* log);
    ~NetcdfGridReader();
    NetcdfGridReader(const NetcdfGridReader&) = delete;
    NetcdfGridReader& operator=(const NetcdfGridReader&) = delete;

    // Called with the slice's rows and columns before anything of the slice
    // is allocated or read; it throws (an int code) to refuse them.
    using SizeCheck = std::function<void(int nrows, int ncols)>;

    // Reads the slice named by inputText, which is cut back to its file name.
    // Errors (logged FATAL, thrown as int): 50 the text is not of the form
    // "file<variable>step"; 1100 a 201st file while 200 are open; 26 no
    // variable name, no such variable, no x and y dimensions, a step beyond
    // the records, a slice larger than the whole file of a format that stores
    // its values uncompressed, and any failure of the netCDF library (file
    // cannot be opened, a read fails); 1 no memory for the slice.
    std::vector<double> readGrid(std::string& inputText, int& nrows, int& ncols, double nodata,
                                 const SizeCheck& check = {});

    // Closes every open file.
    void closeAll();
    std::size_t openFileCount() const { return openFiles.size(); }

private:
    netCDF::NcFile* currentFile = nullptr;
    std::map<std::string, std::unique_ptr<netCDF::NcFile>> openFiles;
    Logger* logger = nullptr;
};
