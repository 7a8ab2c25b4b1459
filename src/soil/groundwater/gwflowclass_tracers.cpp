// Tracers of the groundwater model: per tracer and aquifer layer a
// concentration grid and a statistics table of the mean concentration per
// zone, per tracer one work grid; their transport with the water of every
// sub-step, together with the balance of each layer.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "config/tracer_table.h"
#include "shell/log/logger.h"
#include "soil/groundwater/gwflowclass.h"

namespace {

// snprintf into a string; the texts are a path and a few short parts.
template <typename... Values>
std::string formatted(const char* format, Values... values) {
    // The first call, without a buffer, only measures the text. The string gets one character more
    // for the terminator that the second call writes, and the resize takes it off again. A
    // negative result, a formatting error, counts as 0 and gives an empty text.
    const int size = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.resize(static_cast<std::size_t>(std::max(size, 0)));
    return text;
}

}  // namespace

// Tracers and layers are counted from 1 in the storage, while the settings start at 0, so tracer t
// takes tracers[t - 1]. No exception leaves this method: a thrown int becomes the status as it is,
// and anything else becomes 103. What was set up before an error stays in layerTracers until
// releaseTracers runs, here on the next call or from outside.
void gwflowclass::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                    StatisticsDescriptorList& descriptors, int descriptorCount) {
    status = 0;
    if (active == 0) return;
    try {
        // Storage of an earlier call goes first, while the indexes of its registered grids are
        // still known; once layerTracers is rebuilt they could no longer be released.
        releaseTracers();
        tracerCount = static_cast<int>(tracers.size());
        if (tracerCount <= 0) return;
        const int n = static_cast<int>(layers.size());
        // The caller's count is capped by the length of the list, so a count of 10 with 6
        // descriptors uses 6.
        const int usableDescriptors = std::min(descriptorCount, static_cast<int>(descriptors.size()));
        // Slot 0 stays empty so that a tracer number can be used directly as an index. The layers
        // of each tracer follow the same rule, which is why the loops over both start at 1.
        layerTracers.resize(static_cast<std::size_t>(tracerCount) + 1);
        for (int t = 1; t <= tracerCount; ++t) {
            const TracerStorageSettings& tracer = tracers[static_cast<std::size_t>(t - 1)];
            LayerTracer& storage = layerTracers[static_cast<std::size_t>(t)];
            if (tracer.radioactive) {
                storage.decays = true;
                // The factor covers one sub-step, not the whole time step: a time step of 60 with
                // 4 sub-steps gives a length of 15. A sub-step count of 0 is taken as 1, which
                // keeps the division defined.
                storage.decayPerSubStep = decayFactor(timeStep / std::max(subStepCount, 1), tracer.halfLife);
            }
            // Every layer holds the concentration of its water, whether the
            // tracer evaporates or not: the transport mixes concentrations by
            // the water volumes, the tables show them, and the soil columns
            // above take them as the concentration of the groundwater.
            const double initial = tracerTable != nullptr ? tracerTable[t].gwini : 0.0;
            storage.layers.resize(static_cast<std::size_t>(n) + 1);
            for (int l = 1; l <= n; ++l) {
                TracerLayer& layer = storage.layers[static_cast<std::size_t>(l)];
                layer.zoneSums = zoneTableCopy();
                // Only the first three characters of the tracer name and the first four of the
                // module name enter the file name. With the path "out/", tracer "chloride", module
                // "aquifer", layer 2 and extension "stat" it becomes "out/chlaqui2.stat". No
                // separator is inserted after the path, so the path has to bring its own.
                const std::string statisticsFile =
                    formatted("%s%.3s%.4s%.1d.%s", tracer.path.c_str(), tracer.name.c_str(), name.c_str(), l,
                              tracer.statext.c_str());
                layer.statistics = makeZoneStatistics(
                    layer.zoneSums.data(), zoneCount, statisticsFile, tracer.statcode, 99,
                    formatted("tracer concentration for tracer %d in layer %d (%s) ", t, l, tracer.name.c_str()), name,
                    descriptors, usableDescriptors);
                // The check comes before the layer's grid is made and registered, and it is
                // repeated for every layer because each one takes an entry of its own. The 12 ends
                // up in status through the handler below.
                if (freeRegistryEntry() >= GridRegistry::refusedEntry) {
                    if (logger) *logger << "FATAL: no free grid left " << GridRegistry::refusedEntry << "[end-entry]";
                    throw 12;
                }
                // Here the layer number stands before the module name, unlike in the statistics
                // file: the same example gives "out/chl2aqui" followed by the grid extension.
                layer.fileName = formatted("%s%.3s%.1d%.4s.%s", tracer.path.c_str(), tracer.name.c_str(), l,
                                           name.c_str(), tracer.gridext.c_str());
                // With 1 the run continues from stored grids and the initial concentration of the
                // tracer table is not used. With other values each cell of the domain starts at
                // that initial value.
                if (configuration.gridReadParameter == 1) {
                    readGrid(layer.fileName, layer.grid, 1, true, 0.0, true);
                    layer.concentration = gridValues(layer.grid.rows(), nodata_value);
                } else {
                    layer.grid = makeGrid(1, nrows, 1, ncols);
                    layer.concentration.assign(domain.zone.size(), nodata_value);
                    for (std::size_t c = 0; c < layer.concentration.size(); ++c)
                        if (domain.inDomain(static_cast<int>(c))) layer.concentration[c] = initial;
                }
                // A grid read from a file may carry values outside the domain, so these cells are
                // set to nodata whichever way the layer was filled.
                for (std::size_t c = 0; c < layer.concentration.size(); ++c)
                    if (!domain.inDomain(static_cast<int>(c))) layer.concentration[c] = nodata_value;
                // The cleaned values go back into the grid before it is registered, so grid and
                // concentration agree from the start. Column 0 of a grid row is not used, hence
                // the + 1 on the target; the copy relies on the cells of a row lying next to each
                // other.
                for (int r = 1; r <= nrows; ++r)
                    std::copy_n(layer.concentration.data() + cellOf(r, 1), ncols, layer.grid[r] + 1);
                layer.index = registerGridWithCode(layer.fileName, layer.grid.rows(), nullptr, 0,
                                                   formatted("concstor_tracer_%d_layer_%d_%s", t, l, name.c_str()),
                                                   tracer.gridcode);
                markStoredState(layer.index);
            }
            storage.work = makeGrid(1, nrows, 1, ncols);
            const std::string workName = formatted("concflux_tracer_%d_%s", t, name.c_str());
            // The work grid has no file of its own, so its name serves both as file name and as
            // grid name. It gets its first concentrations in publishTracers.
            storage.workIndex = registerGridWithCode(workName, storage.work.rows(), nullptr, 0, workName, 0);
        }
    } catch (int code) {
        status = code;
    } catch (...) {
        status = 103;
    }
}

// A statistics table that fails to close must not keep the remaining grids and tables from being
// released. The first exception is therefore kept, later ones are dropped, and the kept one is
// thrown again at the very end.
void gwflowclass::releaseTracers() {
    if (active == 0) return;
    std::exception_ptr firstFailure;
    for (LayerTracer& tracer : layerTracers) {
        for (TracerLayer& layer : tracer.layers) {
            // The registry was given the rows of this grid, so its entry goes before the memory
            // does. An index of 0 means not registered, which also covers a layer whose setup
            // stopped halfway.
            if (layer.index > 0) releaseGrid(layer.index);
            layer.index = 0;
            layer.grid.reset();
            layer.fileName.clear();
            if (layer.statistics) {
                try {
                    layer.statistics->release();
                } catch (...) {
                    if (!firstFailure) firstFailure = std::current_exception();
                }
                layer.statistics.reset();
            }
        }
        if (tracer.workIndex > 0) releaseGrid(tracer.workIndex);
        tracer.workIndex = 0;
        tracer.work.reset();
    }
    layerTracers.clear();
    teilmodellklasse::releaseTracers();
    // By now the own storage is empty and the base class has released its part, so a caller that
    // catches this can set up the tracers anew.
    if (firstFailure) std::rethrow_exception(firstFailure);
}

// Both numbers count from 1. Numbers beyond the storage throw std::out_of_range, as does tracer 0,
// which has no layers; layer 0 of an existing tracer gives an empty vector. The reference ends
// with releaseTracers, and pointers into its data already with the next transport of that layer.
const std::vector<double>& gwflowclass::getConcentration(int tracer, int layer) const {
    return layerTracers.at(static_cast<std::size_t>(tracer)).layers.at(static_cast<std::size_t>(layer)).concentration;
}

// layerNumber runs from 1 to n: it indexes the tracer layers directly, but the water layers one
// lower. The neighbouring layers are read as they stand at the call, so the order in which the
// layers are moved affects the result.
void gwflowclass::transportTracers(int layerNumber) {
    const int n = static_cast<int>(layers.size());
    const auto l = static_cast<std::size_t>(layerNumber - 1);
    const GroundwaterLayer& layer = layers[l];
    // The leakage between two layers is kept with the upper one. For layer 2, l is 1 and the
    // leakage comes from layers[0]; layer 1 has nothing above it and passes null.
    const CellValues* upperLeakage = layerNumber >= 2 ? &layers[l - 1].leakage : nullptr;
    const bool hasLower = layerNumber < n;
    std::vector<std::vector<double>> next(layerTracers.size());
    for (std::size_t t = 1; t < layerTracers.size(); ++t) {
        std::vector<TracerLayer>& tracer = layerTracers[t].layers;
        const auto own = static_cast<std::size_t>(layerNumber);
        const TracerLayers concentration{&tracer[own].concentration,
                                         layerNumber >= 2 ? &tracer[own - 1].concentration : nullptr,
                                         hasLower ? &tracer[own + 1].concentration : nullptr};
        next[t] =
            transportTracer(domain, layer, upperLeakage, hasLower, layers.front().storage, solver.dt, concentration);
        zonalstatistic* table = tracer[own].statistics.get();
        // Only the statistics are skipped here; the new concentrations are already in next[t].
        if (table == nullptr || !table->isOn()) continue;
        const std::vector<double>& values = next[t];
        table->addRows(1, nrows, false, [&](int r, auto&& add) {
            for (int c = 1; c <= ncols; ++c) {
                const int cell = cellOf(r, c);
                if (!domain.isActive(cell)) continue;
                // Zone codes are stored as double, so they are rounded to the nearest whole
                // number: 2.9999 becomes 3, where a plain cast would give 2.
                const int code = static_cast<int>(std::floor(domain.zone[static_cast<std::size_t>(cell)] + 0.5));
                // A code without a place in the position table is left out of the statistics, as
                // the lookup below would otherwise read outside the table.
                if (zonePositionByCode == nullptr || code < 0 || code >= static_cast<int>(zonePositionByCode->size()))
                    continue;
                add(c, (*zonePositionByCode)[static_cast<std::size_t>(code)], values[static_cast<std::size_t>(cell)],
                    1.0);
            }
        });
    }
    // The results are stored only after all tracers are through, so an exception on the way leaves
    // every concentration of this layer as it was.
    for (std::size_t t = 1; t < layerTracers.size(); ++t)
        layerTracers[t].layers[static_cast<std::size_t>(layerNumber)].concentration = std::move(next[t]);
}

// This is the way back from the grid to the concentrations, for layer 1 only. It has to run after
// the grid was changed from outside and before publishTracers, which overwrites the grid. Inactive
// cells keep their concentration.
void gwflowclass::takeSoilTracers() {
    for (std::size_t t = 1; t < layerTracers.size(); ++t) {
        // A model without aquifer layers has only the empty slot 0 here.
        if (layerTracers[t].layers.size() < 2) continue;
        TracerLayer& layer = layerTracers[t].layers[1];
        forEachRow([&](int r) {
            for (int c = 1; c <= ncols; ++c) {
                const int cell = cellOf(r, c);
                if (domain.isActive(cell)) layer.concentration[static_cast<std::size_t>(cell)] = layer.grid[r][c];
            }
        });
    }
}

// Whole rows are copied, so the nodata values outside the domain reach the grids too. Until this
// runs, the grids still show the concentrations from before the transport.
void gwflowclass::publishTracers() {
    for (std::size_t t = 1; t < layerTracers.size(); ++t) {
        LayerTracer& tracer = layerTracers[t];
        for (std::size_t l = 1; l < tracer.layers.size(); ++l) {
            const TracerLayer& layer = tracer.layers[l];
            forEachRow([&](int r) {
                std::copy_n(layer.concentration.data() + cellOf(r, 1), ncols, layer.grid[r] + 1);
                // The work grid holds the new concentrations of the last layer moved.
                if (l + 1 == tracer.layers.size())
                    std::copy_n(layer.concentration.data() + cellOf(r, 1), ncols, tracer.work[r] + 1);
            });
        }
    }
}
