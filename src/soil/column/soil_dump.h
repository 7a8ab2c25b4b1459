#pragma once
// Cell dumps of the column step (the command-line option -dumpmode): after
// every inner step the cell's baseflow, water contents and temperatures are
// checked against their expected ranges; for a cell that fails, the state it
// had at the start of that inner step is written to a binary dump file
// ("MPI_<rank>_..._dump_row_R_col_C_substep_K_<date>.dmp", native ints and
// doubles without header) and, with the heat transfer or the snow layers on
// the column, to a readable ".dmp_asc" companion.  The column arrays are
// kept over the column indices -m..n (m the snow layers, 0 without them).  Then the run ends (-closeAfterDump, 199), or the
// offending values are pushed back into range (-repairAfterDump), or the
// column step goes on unchanged.

#include <array>
#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "soil/column/soil_column.h"
#include "soil/heat/soil_column_heat.h"

class Logger;

// The options of the command line and the run's dump counter.
struct CellDumpOptions {
    bool on = false;
    bool closeAfter = false;
    bool repairAfter = false;
    int maxFiles = 0;  // 0: no limit
    std::atomic<int>* counter = nullptr;
    Logger* logger = nullptr;
    int processRank = 0;
};

// The state of a cell at the start of an inner step (and the few current
// values a dump shows), in the order of the binary file.
struct CellDumpRecord {
    int rootLayers = 0;        // of the previous inner step
    double scratch = 0.0;      // of the hydraulic heads of the previous inner step
    double inputRate = 0.0;    // surface input rate of the previous inner step (m/s)
    double baseflow = 0.0;
    std::vector<double> realTranspiration;  // vegetation layers 0..V
    // rex, rin, psiOld, thetaOld, thetaIt, H, z, K, lat, thetaSat, d,
    // thetaWork, thetaRes, theta (layers 0..n).
    std::array<std::vector<double>, 14> water;
    // SE, T, lambda, dEdT, heat capacity, heat flux, T after the heat step.
    std::array<std::vector<double>, 7> heat;
    double heatStepLength = 0.0;
    // The snow layers (m of them; none without layered snow): levels 0..m
    // of "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
    // "SnowDensity" and "SnowLayerThickness", then the cell's
    // "upperIndexSnow", "snowstorage_solid", "snowstorage_liquid" and
    // "snow_storage_total".
    bool layeredSnow = false;
    int snowLayers = 0;
    std::array<std::vector<double>, 4> snow;
    std::array<double, 4> snowGrids{};
    int soilIndex = 0;
    std::vector<double> landUse;  // vegetation layers 1..V (current)
    int hour = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    double innerSteps = 0.0;
    double innerStepLength = 0.0;
    int top = 0;
    double heatSteps = 0.0;
    int heatRatio = 1;
    double airTemperature = 0.0;
    double surfaceTemperature = 0.0;      // current
    double keptSurfaceTemperature = 0.0;  // of the last heat step
};

// Copies the column's water arrays (and with heat its heat arrays) of the
// column indices -m..n into the record (element 0 is index -m).
void keepColumnState(CellDumpRecord& record, const SoilColumnArrays& a, const ColumnHeatArrays* heat, int n,
                     int m = 0);

// The snow of a cell as its stacks and grids hold it: levels 0..m of the
// four stacks and the four grid values (a missing grid reads 0).
struct CellDumpSnow {
    const double* solid = nullptr;
    const double* liquid = nullptr;
    const double* density = nullptr;
    const double* thickness = nullptr;
    std::array<double, 4> grids{};  // upperIndexSnow, snowstorage_solid, snowstorage_liquid, snow_storage_total
};

// Copies the snow of the cell (m snow layers) into the record.
void keepSnowState(CellDumpRecord& record, const CellDumpSnow& snow, int m);

// The first offending index of each check; none: noOffence.
inline constexpr int noOffence = INT_MIN;
struct CellDumpChecks {
    bool dgw = false;
    int theta = noOffence;
    int thetaSnow = noOffence;
    int heat = noOffence;
    bool failed() const { return dgw || theta != noOffence || thetaSnow != noOffence || heat != noOffence; }
};

// The checks after an inner step over the column indices -m + 1..n (m the
// snow layers; the snow check only with m > 0).  top is the column's top
// index t; T and Tstart are the temperatures after and at the start of the
// inner step (null without heat transfer, Tstart indexed like T);
// surfaceNeighbour is the n-factor times the surface temperature, the
// neighbour above layer t + 1; the lower boundary is the neighbour below
// layer n.
CellDumpChecks checkCellState(const SoilColumnArrays& a, int n, int top, double baseflow, const double* T,
                              const double* Tstart, double surfaceNeighbour, double lowerBoundary, int m = 0);

// "MPI_<rank>_" + the failed checks + "dump_row_R_col_C_substep_K_" + the
// year and the two-digit month, day and hour (without extension).
std::string cellDumpName(int rank, const CellDumpChecks& checks, int row, int column, int innerStep,
                         const CellDumpRecord& record);

// Writes "<name>.dmp" and, with heat transfer or layered snow,
// "<name>.dmp_asc" (the current snow, water contents and heat arrays beside
// the kept ones; snow is the cell's current snow, null without layered
// snow).  A file that cannot be created is logged as a WARNING (serialised)
// and the writing goes on.
void writeCellDump(const std::string& name, const CellDumpRecord& record, bool heatTransfer, int n,
                   const double* theta, const ColumnHeatArrays* heat, Logger* logger,
                   const CellDumpSnow* snow = nullptr);

// Pushes the offending values back into range: the baseflow to -10 or 10,
// the water contents of layers 1..n into 0..theta_sat, the temperatures of
// layers 1..n into -70..70 and between their neighbours.
void repairCellState(const CellDumpChecks& checks, SoilColumnArrays& a, int n, double& baseflow, double* T,
                     const double* Tstart, double surfaceNeighbour, double lowerBoundary);

// After a failed check: counts it, writes the dump while the maximum allows,
// and ends (returns 199 with the FATAL text in message) or repairs as the
// options say; 0 to go on.
int handleFailedChecks(const CellDumpOptions& options, const CellDumpChecks& checks, const std::string& name,
                       const CellDumpRecord& record, bool heatTransfer, int n, SoilColumnArrays& a,
                       ColumnHeatArrays* heat, double& baseflow, double surfaceNeighbour, double lowerBoundary,
                       std::string& message, const CellDumpSnow* snow = nullptr);
