#pragma once
// The groundwater model's log entry per layer and sub-step: iterations, the
// remaining error, the over-relaxation factor and the oscillating cells.

#include <string>

#include "soil/groundwater/groundwater_solver.h"

// Whether the sub-step at (minute, hour) writes the entries: at every full
// output interval (hours) except midnight, or always with an interval of 1.
bool groundwaterLogDue(int minute, int hour, double dataTimeShiftHours, int outputIntervalHours);

// "GWlevel <layer>, MPI-rank <rank>, Steps <n> err <error>, SOR <factor>, osc.
// at <count> points (av: <mean>, max <largest>)"; method 2 ends after "Steps ".
// The factor is the mean adaptive factor of the last sweep under adaptive
// over-relaxation, else the configured one.
std::string groundwaterLevelLogText(int layer, int rank, int method, const HeadSolution& solution, bool adaptiveSor,
                                    double sorParameter, const OscillationCount& oscillations);
