// Step start and end of the subbasin runoff.

#include "soil/runoff/subbasin_runoff.h"

#include "shell/log/logger.h"

namespace {

// One extra element in both dimensions, because flow index 0 is the water row and subbasins count
// from 1; 2 tracers and 5 subbasins give 3 rows of 6 values.
RunoffArray zeroed(int tracers, int subbasins) {
    return RunoffArray(static_cast<std::size_t>(tracers) + 1,
                       std::vector<double>(static_cast<std::size_t>(subbasins) + 1, 0.0));
}

}  // namespace

void SubbasinRunoff::setUp(FlowTimeZoneLayout layout, int tracerCount) {
    tracers = tracerCount;
    state.maxzeit = std::move(layout.maxzeit);
    state.QD = std::move(layout.QD);
    state.QI = std::move(layout.QI);
    // Read only after maxzeit has been moved in, since subbasinCount() derives the count from its
    // size.
    const int count = subbasinCount();
    for (RunoffArray* a : {&state.QDd, &state.QIi, &QD, &QI, &QBb, &Qg, &glacier}) *a = zeroed(tracerCount, count);
}

void SubbasinRunoff::release() {
    // Emptying maxzeit along with the rest of the state is what turns isSetUp() false.
    state = RunoffConcentrationState{};
    QD.clear();
    QI.clear();
    QBb.clear();
    Qg.clear();
    glacier.clear();
    tracers = 0;
}

void SubbasinRunoff::shiftZones() {
    for (FlowTimeZoneArray* zones : {&state.QD, &state.QI})
        for (auto& flow : *zones)
            for (std::size_t j = 1; j < flow.size(); ++j) shiftFlowTimeZones(flow[j], state.maxzeit[j]);
}

void SubbasinRunoff::concentrate(int j, double stepMinutes, double kelsqd, double kelsqi, bool surfaceRoutingActive) {
    const auto s = static_cast<std::size_t>(j);
    // Both arrays get zone 1 for every flow index first, because the storages below are handed the
    // whole arrays.
    for (std::size_t t = 0; t < QD.size(); ++t) {
        QD[t][s] = zoneOutflow(state.QD[t][s][1]);
        QI[t][s] = zoneOutflow(state.QI[t][s][1]);
    }
    passLinearStorage(QD, state.QDd, j, storageFactor(stepMinutes, kelsqd, surfaceRoutingActive));
    passLinearStorage(QI, state.QIi, j, storageFactor(stepMinutes, kelsqi, surfaceRoutingActive));
}

double SubbasinRunoff::setBaseflow(int j, double value) {
    const double baseflow = value < 0.0 ? 0.0 : value;
    // Only the water row is written; tracer rows of QBb keep their values.
    QBb[0][static_cast<std::size_t>(j)] = baseflow;
    return baseflow;
}

void SubbasinRunoff::combine(int j, bool hasGlacier) {
    const auto s = static_cast<std::size_t>(j);
    // Copied before combineTotalRunoff, which turns Qg into the total and so ends its role as
    // glacier input.
    for (std::size_t t = 0; t < glacier.size() && t < Qg.size(); ++t) glacier[t][s] = hasGlacier ? Qg[t][s] : 0.0;
    combineTotalRunoff(state.QDd, state.QIi, QBb, Qg, j, hasGlacier);
}

RunoffArray* requireRunoffArray(RunoffArray& array, const std::string& name, Logger* log) {
    const char* reason = " not initialized (may be, tracer module not linked? -> programmers error!)";
    // The outer test comes first so that array[0] is never read from an empty array. The throw
    // happens with or without a log.
    if (array.empty() || array[0].empty()) {
        if (log) *log << "FATAL: " << name << (array.empty() ? "" : "[0]") << reason << "[end-entry]";
        throw 57;
    }
    return &array;
}
