// The silting-up model's links and lifecycle: the water input grid, the
// tracers, the buffered tables and the end of the run.

#include "surface/siltingupclass.h"

#include "shell/log/logger.h"

void siltingupclass::linkInputGrids(bool interceptionFirstFlag) {
    if (active == 0) return;
    interceptionFirst = interceptionFirstFlag;
    if (inputLinked) return;
    const int index = interceptionFirst ? requireOneOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
                                        : requireOneOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
    waterInput = (*gridRegistry)[index].grid;
    inputLinked = true;
}

// The tracer storage of the surface water; the water entering the module
// brings the tracers of the canopy, the snow pack, the irrigation or the
// input itself, the first of them that carries them.
void siltingupclass::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                       StatisticsDescriptorList& list, int count) {
    status = 0;
    if (active == 0) return;
    // The tracers of the surface storage are read back with the storage
    // grids: the standing water and its tracers continue together.
    readGridCode = storedGridReadCode;
    teilmodellklasse::initTracerStorage(status, tracers, list, count);
    if (status != 0) return;
    try {
        for (int i = 1; i <= tracerCount; ++i) {
            markStoredState(tracerStorage[static_cast<std::size_t>(i)].concentrationIndex);
            const std::string t = std::to_string(i);
            const int index = requireOneOfFourGrids(
                "concflux_tracer_" + t + "_interception_model", "concflux_tracer_" + t + "_snow_model",
                "concflux_tracer_" + t + "_irrigation", "concflux_tracer_" + t + "_input");
            tracerStorage[static_cast<std::size_t>(i)].inputFlux = (*gridRegistry)[index].grid;
        }
    } catch (int code) {
        status = code;
    } catch (...) {
        status = 103;
    }
}

void siltingupclass::releaseTracers() {
    if (active == 0) return;
    teilmodellklasse::releaseTracers();
}

void siltingupclass::flushStatistics() {
    if (active == 0) return;
    for (zonalstatistic* t : {dispositionTable.get(), runoffTable.get()})
        if (t) t->flush();
    for (TracerStorage& t : tracerStorage)
        if (t.statistics) t.statistics->flush();
}

void siltingupclass::releaseModule() {
    if (active != 0 && !released) {
        released = true;
        int failure = 0;
        for (std::unique_ptr<zonalstatistic>* t : {&dispositionTable, &runoffTable})
            if (*t) {
                try {
                    (*t)->release();
                } catch (int code) {
                    if (failure == 0) failure = code;
                }
                t->reset();
            }
        tableZones.clear();
        for (int index : ownIndices) releaseGrid(index);
        ownIndices.clear();
        for (OwnedGrid* g : {&dispositionGrid, &rainPauseGrid, &energyGrid, &tillageGrid, &runoffGrid}) g->reset();
        minimumRainPause.clear();
        listedCode.clear();
        landUseGrids.clear();
        vegetationGrids.clear();
        expressions.clear();
        modelobject::releaseModule();
        if (failure != 0) throw failure;
        return;
    }
    modelobject::releaseModule();
}
