#pragma once
// What the temperature pre-spin-up hands the unsaturated zone: the air
// temperature of every pre-pass step, and at the end of the pre-pass the
// request to set the initial soil temperatures from them.  The soil
// temperatures belong to the soil model's heat transfer, so without it
// ("[heat_transfer]" off) the pre-spin-up cannot run (1040).
//
// The hand-over keeps the mean air temperature of every domain cell over
// the pre-pass steps (the registry grid "temperature" as interpolated at
// each step); the heat transfer starts its soil temperatures from that mean.

#include <vector>

#include "framework/memory_handling.h"
#include "framework/modelobject.h"

class Logger;
class GridRegistry;

class PreSpinUpSoilTemperatures {
public:
    // heatTransferActive: the unsaturated zone's heat transfer is on.  The
    // registry, rows and column ranges are the run's (not owned).
    PreSpinUpSoilTemperatures(Logger* logger, bool heatTransferActive, GridRegistry* registry,
                              const RowColumnRange* ranges, int firstRow, int lastRow, int ncols, double nodata);
    virtual ~PreSpinUpSoilTemperatures() = default;

    // Adds the step's air temperature of every domain cell.  Without heat
    // transfer: "FATAL: heat transfer model not active in unsatzon_model.
    // This is required for pre-SpinUp!" and 1040.
    virtual void accumulatePreSpinUpTemperatures(int minute, int hour, int day, int month, int year);
    // Ends the accumulation: the mean air temperature of each cell is the
    // initial soil temperature of its column.
    virtual void initSoilTemperaturesFromPreSpinUp();

    // Steps accumulated so far.
    int getStepCount() const { return steps; }
    // Mean air temperature of the cell over the accumulated steps; nodata
    // outside the domain or before the first step.
    double meanAirTemperature(int row, int column) const;

private:
    Logger* logger = nullptr;
    bool heatTransfer = false;
    GridRegistry* registry = nullptr;
    const RowColumnRange* ranges = nullptr;
    int firstRow = 0;
    int lastRow = 0;
    int ncols = 0;
    double nodata = -9999.0;
    int steps = 0;
    // Sum of the air temperature per cell of rows firstRow..lastRow.
    std::vector<double> sums;
    std::vector<int> counts;
};
