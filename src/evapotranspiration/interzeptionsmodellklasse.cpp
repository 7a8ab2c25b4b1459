#include "evapotranspiration/interzeptionsmodellklasse.h"

#include <exception>
#include <new>

#include "framework/module_section.h"
#include "shell/log/logger.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"interception_model", 1, false}) {
    guardInitialisation([&] {
        // Routing-only runs compute no evapotranspiration, whose grids the
        // interception needs: the module takes no part in them.
        switchOffInRoutingOnlyMode();
        if (active == 0 || !gridRegistry) return;
        useStatisticsDescriptors(settings.statisticsDescriptors, settings.statisticsDescriptorCount, descriptors, descriptorCount,
                                 ownDescriptors);
        readSection();
        linkInputs();
        makeOutputs();
    }, [this] { releaseOutputs(); },
       {.reportMemoryShortage = [this] { memoryError(1); }, .releaseFailureIgnored = true});
}

int interzeptionsmodellklasse::getMethod() const { return active != 0 ? method : 0; }

void interzeptionsmodellklasse::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                                  StatisticsDescriptorList& list, int count) {
    status = 0;
    if (active == 0) return;
    // The tracers of the storages are read back with the storages.
    readGridCode = readInitialGrids == 1 ? 1 : 0;
    teilmodellklasse::initTracerStorage(status, tracers, list, count);
    if (status != 0) return;
    try {
        // The water entering the module comes from the snow pack, the
        // irrigation or the input itself, the first of them that carries it;
        // with a method of 11 or higher the module runs before the snow model
        // and takes the water before it reaches the snow pack.
        const bool beforeSnow = method >= 11;
        for (int i = 1; i <= tracerCount; ++i) {
            const std::string t = std::to_string(i);
            const int index = beforeSnow ? requireOneOfThreeGrids("concflux_tracer_" + t + "_irrigation",
                                                                  "concflux_tracer_" + t + "_input", "!!_no_entry_!!")
                                         : requireOneOfThreeGrids("concflux_tracer_" + t + "_snow_model",
                                                                  "concflux_tracer_" + t + "_irrigation",
                                                                  "concflux_tracer_" + t + "_input");
            tracerStorage[static_cast<std::size_t>(i)].inputFlux = (*gridRegistry)[index].grid;
            markStoredState(tracerStorage[static_cast<std::size_t>(i)].concentrationIndex);
        }
        makeCanopySnowTracers(tracers);
    } catch (int code) {
        status = code;
    } catch (...) {
        status = 103;
    }
}

void interzeptionsmodellklasse::flushStatistics() {
    if (active == 0) return;
    if (outputsMade)
        for (std::size_t j = 0; j < evaporationTable.size(); ++j)
            for (auto* t : {&evaporationTable[j], &storageTable[j], &throughfallTable[j]})
                if (*t) (*t)->flush();
    for (int i = 1; i <= tracerCount && i < static_cast<int>(tracerStorage.size()); ++i)
        if (tracerStorage[static_cast<std::size_t>(i)].statistics)
            tracerStorage[static_cast<std::size_t>(i)].statistics->flush();
    for (CanopyOutput& o : canopy)
        if (o.table) o.table->flush();
}

void interzeptionsmodellklasse::releaseTracers() {
    if (active == 0) return;
    releaseCanopySnowTracers();
    teilmodellklasse::releaseTracers();
}

void interzeptionsmodellklasse::releaseModule() {
    if (active != 0) {
        try {
            releaseOutputs();
        } catch (int) {
            modelobject::releaseModule();
            throw;
        }
    }
    modelobject::releaseModule();
}
