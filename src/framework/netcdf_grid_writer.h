#pragma once
// NetcdfGridWriter: model grids as records of netCDF-4 files.  One file per
// output name, one data variable per file, one record along the unlimited
// dimension "t" per call.  The first call for a file in a run creates it with
// its coordinate variables (replacing a file of that name left from an earlier
// run); every later call of the run appends the next record, whichever model
// object makes it.
//
// File layout: dimensions "x" (ncols), "y" (nrows) and "t" (unlimited);
// coordinate variables "x" (x origin + i * cell size, units "m East of
// reference point"), "y" (y origin + (nrows - 1 - j) * cell size, so y[0] is
// the northern row; units "m North of reference point") and "t" (the record
// index); optional "lat" and "lon" (dimensions x, y); the data variable
// (double or float, dimensions t, x, y) with the double attribute
// "missing_value".  Everything but "t" is deflated at level 9 without the
// shuffle filter; one record of the data variable is one chunk (split along x
// for very large grids), so writing or reading one time slice touches one
// chunk.
//
// Values of one record are ordered column by column (x = 0..ncols-1), within
// a column from the northern row to the southern.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Logger;

// The data variable's name for an output file name: everything up to the last
// "/" or "\" dropped, the rest cut before its first ".", every "_" and "-"
// deleted ("out/temp_mean-1.asc" gives "tempmean1").
std::string netcdfVariableName(std::string_view fileName);
// The netCDF file written for an output name: the name followed by ".nc".
std::string appendNcExtension(std::string_view fileName);

class NetcdfGridWriter {
public:
    explicit NetcdfGridWriter(Logger* log) : logger(log) {}

    // The model grid's lower-left corner and cell size; set before each call.
    void setOrigin(double xllcorner, double yllcorner, double cellsize);
    // Latitudes and longitudes (ncols * nrows values in the record order)
    // written as "lat" and "lon" when a file is created.  The values are not
    // copied: they must live until clearCoordinates or the next write.
    void setLatitudes(std::span<const double> values);
    void setLongitudes(std::span<const double> values);
    void clearCoordinates();

    // Writes one record: doubleValues when doublePrecision is set, else
    // floatValues (nrows * ncols values each).  Creates the file when no
    // writer of this run has created it yet (under a temporary name that it
    // takes once its first record is in), else appends.  Any failure of the
    // netCDF library logs "FATAL: error creating <file> for writing in netCDF:
    // <message>", for a file that cannot be opened or created followed by the
    // system's reason and the full path, and throws 26.
    void writeGrid(bool doublePrecision, const double* doubleValues, const float* floatValues,
                   const std::string& fileName, const std::string& variableName, int nrows, int ncols,
                   double nodata);

    // Files this writer has written in this run.
    const std::vector<std::string>& createdFiles() const { return ownFiles; }

    // Forgets the process-wide record of the files created in this run, so
    // that the next run of the process creates its files anew.
    static void startNewRun();

private:
    // Creates the file with its first record; returns the name the later
    // records go to.
    std::string createFile(bool doublePrecision, const void* values, const std::string& fileName,
                           const std::string& variableName, int nrows, int ncols, double nodata);
    void appendRecord(bool doublePrecision, const void* values, const std::string& fileName,
                      const std::string& variableName, int nrows, int ncols);

    double xOrigin = 0.0;
    double yOrigin = 0.0;
    double cellSize = 1.0;
    Logger* logger = nullptr;
    std::span<const double> latitudes;
    std::span<const double> longitudes;
    std::vector<std::string> ownFiles;
    // The errno of a file that could not be opened or created in the current
    // call (0 when the library gave none); -1 when opening was not the failure.
    int openFailure = -1;
};
