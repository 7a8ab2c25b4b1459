#pragma once
// gwflowclass: two-dimensional groundwater flow ("[groundwater_flow]") in one
// or more aquifer layers below the soil columns.  The section is required.
// Per soil sub-step the module sets the head of layer 1 from the soil's
// groundwater level, solves the heads of every layer, releases the storage
// change of layer 1 as a rate into the soil's grid
// "groundwater_storage_release" for the soil columns, computes the balance of
// every cell and moves the tracers with the water.
//
// The solver works on row-major arrays (groundwater_solver.h); the module
// keeps the layers there and publishes them after every sub-step in the
// grids it registers ("gw_head_<n>", "gw_head_old_<n>", ...) that are held:
// a grid that only copies a layer array is held only once it is looked up
// or its write code reads it every step (registerLayerGrids).

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "config/irrigation_table.h"
#include "framework/parallel_loops.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"
#include "soil/groundwater/groundwater_solver.h"
#include "soil/groundwater/gwflowclass_config.h"

class gwflowclass : public teilmodellklasse {
public:
    // Module name "groundwater_flow"; a missing section ends the run with 17.
    gwflowclass(const SubModelSettings& settings, const IrrigationTable* irrigationTable, int subStepCount);

    virtual void setRiverLinkRecords(RiverLinkTable* records);
    virtual void setTotalRunoff(RunoffArray* totalRunoff);
    virtual void setStepDate(int minute, int hour, int day, int month, int year);
    virtual void computeSubStep(int minute, int hour, int day, int month, int year);
    virtual void finishStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    virtual void releaseTracers();
    void releaseModule() override;
    // Per tracer and layer a concentration grid and a statistics table, per
    // tracer one work grid (the base's single storage grid is not made).
    void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                           StatisticsDescriptorList& descriptors, int descriptorCount) override;

    // The aquifer as the solver sees it (layer L at index L - 1).
    const GroundwaterDomain& getDomain() const { return domain; }
    const std::vector<GroundwaterLayer>& getLayers() const { return layers; }
    // Concentration of tracer t (1-based) in layer L (1-based), row-major.
    const std::vector<double>& getConcentration(int tracer, int layer) const;

protected:
    GroundwaterConfiguration configuration;
    GroundwaterLakeSettings lakes;

private:
    // The registered grids of one layer, in the order of registration.
    enum LayerGrid {
        gridHead,
        gridHeadOld,
        gridHeadPrev,
        gridHeadIter,
        gridTx,
        gridTy,
        gridFlowX,
        gridFlowY,
        gridBalance,
        gridLeakage,
        gridTop,
        layerGridCount
    };
    struct LayerGrids {
        std::array<OwnedGrid, layerGridCount> grids;
        std::array<int, layerGridCount> index{};
    };
    // One tracer in one layer.
    struct TracerLayer {
        std::vector<double> concentration;
        OwnedGrid grid;
        int index = 0;
        std::string fileName;
        std::vector<ZoneRecord> zoneSums;
        std::unique_ptr<zonalstatistic> statistics;
    };
    struct LayerTracer {
        std::vector<TracerLayer> layers;  // 1-based
        OwnedGrid work;
        int workIndex = 0;
        double decayPerSubStep = 1.0;
        bool decays = false;
    };
    // A control-cell record of one sub-step.
    struct ControlRecord {
        long year = 0, month = 0, day = 0, hour = 0, minute = 0;
        std::vector<double> values;
    };

    // Reads "[groundwater_flow]" on from the open control file, then "[groundwater_tuning]".
    void readConfiguration();
    // The lake settings of `section` when the model has a lake grid.
    void initLakes(const std::string& section);
    // Input grids, the domain and the layers' inputs.
    void linkInputs();
    void buildLayers();
    // Refuses a negative conductivity or a storage coefficient outside (0, 1]
    // in a domain cell of the layer (1-based), naming its grid file and cell.
    void requireAquiferValues(int layer, const GroundwaterLayer& l) const;
    void registerLayerGrids();
    // Frees the layer grids and their registry entries.
    void releaseLayerGrids();
    // Whether a layer's heads with this write code are held as grids.
    static bool headsHeldForCode(int code);
    // A grid whose rows read a layer array (row-major, rows x columns) in
    // place, for a write that only reads it: no copy of the array is made.
    struct LayerArrayGrid {
        std::vector<double*> rows;     // rows[r], r = 1..nrows
        std::vector<double> firstRow;  // row 1, columns 0..ncols
        double** grid() { return rows.data(); }
    };
    LayerArrayGrid layerArrayGrid(CellValues& source) const;
    void setInitialValues();
    void openControlPointFile();
    // Copies the layers into their registered grids (those that are held);
    // the balance grids are written by the sub-steps themselves.
    void publishLayers();
    // Row r of the registered grid `which` of layer l (0-based) into `row`
    // (columns 1..ncols): a copy of the layer's array, or the flux densities
    // of its heads.  Not for the balance grid, which is always held.
    void layerGridRow(std::size_t l, LayerGrid which, int r, double* row) const;
    // Layer l (0-based) keeps its previous start heads from now on, for the
    // grid that shows them; possible only before the first sub-step.
    void keepPreviousStartHeads(std::size_t l);
    // The balance grids at the start: 0 in the domain; with heads read from a
    // stopped run layer 1's holds the balance of its last sub-step, which the
    // fixed heads carry over into the first sub-step.
    void setStartBalances();
    // The balance of the sub-step of layer l (0-based) into its grid: summed
    // over the step once a step has begun, else the sub-step's own.
    void addLayerBalance(std::size_t l);
    // Makes the grid `which` of layer l and fills it from the layer: the
    // registry's make-on-lookup of a grid that is not held.
    double** publishedGrid(std::size_t l, LayerGrid which);
    // The concentrations of every layer into their registered grids (and
    // the work grid), once the sub-step has moved them.
    void publishTracers();
    // Layer 1 of every tracer starts the sub-step from its registered grid:
    // the soil columns above mixed their saturated zones with it and wrote
    // the aquifer's new concentration there.
    void takeSoilTracers();
    // The glacier fractions of the current step into the domain.
    void refreshGlacier();
    // Head of layer 1 at a domain cell (r, c) from the soil's groundwater level
    // (layerOneStartHeads, read from the grids).
    double layerOneHeadAt(int r, int c) const;
    // Start of the sub-step of layer 1 at the soil's groundwater level.
    void beginLayerOneSubStep();
    // The storage release of layer 1 into the soil's grid at the domain cells.
    void writeStorageRelease();
    std::vector<double> gridValues(double* const* grid, double outside) const;
    // gridValues into values, sized once, each cell written once by rows.
    // Grid: a grid (double**, may be null) or a RegisteredGridReader (may be empty).
    template <typename Grid, typename Values>
    void gridValuesInto(const Grid& grid, double outside, Values& values) const {
        values.resize(domain.zone.size());
        forEachRow([&](int r) {
            for (int c = 1; c <= ncols; ++c)
                values[static_cast<std::size_t>(cellOf(r, c))] = gridValueAt(grid, r, c, outside);
        });
    }
    // An input of a layer from its grid: one value when every domain cell
    // has the same, the array of `same` (may be null) when its domain cells
    // hold the same values, else an array of its own.
    template <typename Grid>
    void readLayerInput(const Grid& grid, double outside, CellInput& values, const CellInput* same) const;
    // The input as one common value and the few domain cells that differ
    // from it (`first`: the first domain cell's value); false when they are
    // too many.
    template <typename Grid>
    bool readListedInput(const Grid& grid, double outside, CellInput& values, double first) const;
    // The input as a code per cell into the table of its distinct values;
    // false when they are more than 65536.
    template <typename Grid>
    bool readCodedInput(const Grid& grid, double outside, CellInput& values) const;
    static bool present(double* const* grid) { return grid != nullptr; }
    static bool present(const RegisteredGridReader& grid) { return static_cast<bool>(grid); }
    static double cellValue(double* const* grid, int r, int c) { return grid[r][c]; }
    static double cellValue(const RegisteredGridReader& grid, int r, int c) { return grid(r, c); }
    // The value gridValues gives the cell (r, c).
    template <typename Grid>
    double gridValueAt(const Grid& grid, int r, int c, double outside) const {
        return present(grid) && r >= std::max(firstRow, 1) && r <= std::min(lastRow, nrows) ? cellValue(grid, r, c)
                                                                                              : outside;
    }
    // body(r) for the grid rows 1..nrows, in parallel where that pays; body
    // changes only the cells of row r.
    template <typename RowBody>
    void forEachRow(RowBody&& body) const {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(1, nrows, ncols))))
        for (int r = 1; r <= nrows; ++r) body(r);
    }
    void writeLog(int layer, const HeadSolution& solution, const OscillationCount& oscillations);
    void recordControlCell();
    // Ends the run (failedCellCode, the code of a cell that fails in a step
    // of the soil) when a head of a layer is no longer a finite number.
    static constexpr int failedCellCode = 199;
    void requireFiniteHeads() const;
    void writeControlPointFluxes(const std::string& fileName, std::vector<ControlRecord>& records);
    void transportTracers(int layer);
    bool hasControlCell() const;
    int cellOf(int row, int column) const { return (row - 1) * ncols + (column - 1); }
    // Row r of a layer array into a grid row (columns 1..ncols); an empty
    // array (the lowest layer's leakage) gives 0 in the domain, nodata outside.
    void copyLayerRow(const CellValues& source, int r, double* row) const;

    GroundwaterDomain domain;
    std::vector<GroundwaterLayer> layers;
    std::vector<LayerGrids> layerGrids;  // index L - 1
    GroundwaterSolverSettings solver;
    double lastError = 0.0;
    // Once a step has begun, each layer's "gw_balance" grid sums the balance
    // residuals of the step's sub-steps (mm): in a fixed-head cell the water
    // the boundary takes (negative) or gives.  The columns give or take the
    // water of a sub-step's heads in the sub-step after it, so a fixed-head
    // cell counts the flow of the sub-step before (kept in boundaryPending).
    // (Set by the step's date: the step's first sub-step starts the sums.)
    bool stepBalanceStarted = false;
    bool stepBalanceBegins = false;
    // Per layer the domain cells with a fixed head, in cell order, and the
    // balance each of them carries over to the next sub-step.
    struct FixedHeadCells {
        std::vector<std::size_t> cells;
        std::vector<double> pending;
    };
    std::vector<FixedHeadCells> boundaryPending;
    // Work array of a sub-step: the frozen depths.
    std::vector<double> frozenDepths;
    // The storage release of layer 1 in the last sub-step (m/s): the soil
    // model's grid, read by the soil columns.
    double** releaseRates = nullptr;

    // Inputs found in the registry (owned by other modules or the configuration).
    double** elevation = nullptr;
    double** recharge = nullptr;
    double** distance = nullptr;
    double** glacierGrid = nullptr;
    double** pondGrid = nullptr;
    double** siltingStorage = nullptr;
    double** frozenDepthGrid = nullptr;
    double** frozenSoil = nullptr;
    double** lakeCodes = nullptr;
    // Inputs that are only read while the aquifer is set up, into the
    // layers' own copies: read through readers, so that a grid kept as its
    // values' table is never made for them.
    RegisteredGridReader soilTypes;
    RegisteredGridReader cellSizeX;
    RegisteredGridReader cellSizeY;
    RegisteredGridReader regions;  // "MPIRegions"
    struct LayerInputs {
        // Layer 1's thickness grid takes the soil depths (read by the soil's
        // tracer mixture), so it is made; a lower layer's is only read.
        double** thicknessOfLayerOne = nullptr;
        RegisteredGridReader thickness;
        RegisteredGridReader kx;
        RegisteredGridReader ky;
        RegisteredGridReader storage;
        RegisteredGridReader fixH;
        RegisteredGridReader fixQ;
        RegisteredGridReader kolmation;
    };
    std::vector<LayerInputs> inputs;  // index L - 1

    std::vector<LayerTracer> layerTracers;  // 1-based
    std::vector<ControlRecord> controlRecords;
    std::size_t controlCapacity = 0;
    bool controlCellHere = false;
};
