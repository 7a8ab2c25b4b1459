/*
 * Decides when a log entry is due and builds its text; both functions depend on their arguments
 * alone.
 */
#include "soil/groundwater/gwflowclass_log.h"

#include <sstream>

bool groundwaterLogDue(int minute, int hour, double dataTimeShiftHours, int outputIntervalHours) {
    if (outputIntervalHours == 1) return true;
    if (outputIntervalHours <= 0) return false;
    // Minutes since midnight plus the data shift: with interval 6, hour 5, minute 30 and a shift
    // of 0.5 h give 360, which divides by 360 and is due.
    const int minutes = hour * 60 + static_cast<int>(minute + dataTimeShiftHours * 60.0);
    return minutes % (outputIntervalHours * 60) == 0 && hour != 0;
}

std::string groundwaterLevelLogText(int layer, int rank, int method, const HeadSolution& solution, bool adaptiveSor,
                                    double sorParameter, const OscillationCount& oscillations) {
    std::ostringstream text;
    text << "GWlevel " << layer << ", MPI-rank " << rank << ", Steps ";
    if (method == 2) return text.str();
    // A count of 0 would divide by zero, so the adaptive factor is then given as 0.
    const double factor = adaptiveSor ? (solution.sorSums.count > 0.0 ? solution.sorSums.sum / solution.sorSums.count
                                                                       : 0.0)
                                      : sorParameter;
    const double mean = oscillations.count < 1 ? 0.0 : oscillations.sum / oscillations.count;
    text << solution.iterations << " err " << solution.error << ", SOR " << factor << ", osc. at "
         << oscillations.count << " points (av: " << mean << ", max " << oscillations.largest << ")";
    return text.str();
}
