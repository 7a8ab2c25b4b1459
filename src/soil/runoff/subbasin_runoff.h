#pragma once
// The runoff of the subbasins of the unsaturated zone: the flow-time zones
// of direct runoff and interflow, their linear storages, the baseflow and the
// total runoff that the other modules read through the runoff arrays.  The
// model fills the zones in its sub-steps; this class shifts them at the step
// start and turns what reaches the outlet into runoff at the step end.

#include <string>

#include "framework/runoff_arrays.h"
#include "soil/runoff/runoff_concentration.h"
#include "soil/runoff/storage_content.h"

class Logger;

class SubbasinRunoff {
public:
    // Zeroed arrays for the flow indexes 0..tracers and the subbasins of the layout.
    void setUp(FlowTimeZoneLayout layout, int tracerCount);
    bool isSetUp() const { return !state.maxzeit.empty(); }
    int subbasinCount() const { return state.maxzeit.empty() ? 0 : static_cast<int>(state.maxzeit.size()) - 1; }
    int tracerCount() const { return tracers; }

    // Frees the zones and arrays; isSetUp() is false afterwards.
    void release();

    // Step start: every zone moves one zone towards the outlet.
    void shiftZones();
    // Step end of subbasin j: zone 1 leaves into QD and QI, which pass the
    // linear storages (recessions in minutes; none with the surface routing).
    void concentrate(int j, double stepMinutes, double kelsqd, double kelsqi, bool surfaceRoutingActive);
    // The baseflow of subbasin j; a negative value becomes 0.  Returns it.
    double setBaseflow(int j, double value);
    // Qg of subbasin j from its parts (with the glacier runoff Qg held, when flagged).
    void combine(int j, bool glacier);

    RunoffConcentrationState state;  // zones, QDd, QIi: the stored part
    RunoffArray QD, QI, QBb, Qg;
    // The glacier runoff of the step as combine took it from Qg (water and
    // the concentrations the snow model gave it), 0 without a glacier.
    RunoffArray glacier;

private:
    int tracers = 0;
};

// A runoff array handed to another module; an array or water row that does
// not exist is a programming error (57), named by the array's name.
RunoffArray* requireRunoffArray(RunoffArray& array, const std::string& name, Logger* log);
