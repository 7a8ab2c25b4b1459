// The groundwater model's steps: the date, the sub-step (leakage, start
// heads from the soil's groundwater level, transmissivities, heads, flows,
// storage release for the soil columns, balance and tracers, the control cell),
// the end of a step with its outputs, and the control-point file.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <omp.h>

#include "framework/file_errors.h"
#include "framework/finite_state.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"
#include "soil/groundwater/gwflowclass.h"
#include "soil/groundwater/gwflowclass_control_point.h"
#include "soil/groundwater/gwflowclass_log.h"

void gwflowclass::setRiverLinkRecords(RiverLinkTable*) {}
void gwflowclass::setTotalRunoff(RunoffArray*) {}

void gwflowclass::setStepDate(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    // setMeteoTime only stores the date inside a parallel region.
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    // The balance grids sum the step's sub-steps.
    stepBalanceStarted = true;
    stepBalanceBegins = true;
    // The tracer tables start the step; every sub-step adds its cells, so a
    // row holds the mean over the step's sub-steps.
    for (std::size_t t = 1; t < layerTracers.size(); ++t)
        for (std::size_t l = 1; l < layerTracers[t].layers.size(); ++l)
            if (layerTracers[t].layers[l].statistics) layerTracers[t].layers[l].statistics->resetStep();
}

void gwflowclass::computeSubStep(int, int, int, int, int) {
    if (active == 0) return;
    const int n = static_cast<int>(layers.size());
    // 1. (The tracer tables started the step with its date.)
    refreshGlacier();
    // 2. Leakage between the layers, from the heads the last sub-step left.
    for (int a = 0; a + 1 < n; ++a)
        computeLeakage(domain, layers[static_cast<std::size_t>(a)], layers[static_cast<std::size_t>(a) + 1]);
    // 3. Start of the sub-step: layer 1 follows the soil's groundwater level,
    //    and its tracers take what the soil columns left in their grids before
    //    they decay, so that the tracer the columns mixed into the aquifer is
    //    the one that decays and moves on.
    takeSoilTracers();
    for (int l = 0; l < n; ++l) {
        if (l == 0) {
            beginLayerOneSubStep();
        } else {
            beginLayerSubStep(domain, layers[static_cast<std::size_t>(l)], nullptr, solver.maxErrorAllowed);
        }
        for (std::size_t t = 1; t < layerTracers.size(); ++t) {
            const LayerTracer& tracer = layerTracers[t];
            if (!tracer.decays) continue;
            std::vector<double>& c = layerTracers[t].layers[static_cast<std::size_t>(l) + 1].concentration;
            forEachRow([&](int r) {
                for (int cell = cellOf(r, 1); cell <= cellOf(r, ncols); ++cell)
                    if (domain.isActive(cell)) c[static_cast<std::size_t>(cell)] *= tracer.decayPerSubStep;
            });
        }
    }
    // 4. Transmissivities; frozen ground thins layer 1 where the soil says so.
    if (frozenSoil) gridValuesInto(frozenSoil, nodata_value, frozenDepths);
    for (int l = 0; l < n; ++l)
        computeLayerTransmissivities(domain, layers[static_cast<std::size_t>(l)],
                                     l == 0 && frozenSoil ? &frozenDepths : nullptr,
                                     configuration.frozenDepthScaling);
    // 5. Heads, layer by layer.
    for (int l = 0; l < n; ++l) {
        const HeadSolution solution =
            solveLayerHeads(domain, layers, l, configuration.method, configuration.maxiter, solver, lastError);
        lastError = solution.error;
        const OscillationCount oscillations =
            countOscillations(domain, layers[static_cast<std::size_t>(l)], configuration.maxErrorAllowed);
        writeLog(l + 1, solution, oscillations);
    }
    // 6. Flux densities.
    for (GroundwaterLayer& layer : layers) computeLateralFlows(domain, layer);
    // 7. Storage release of layer 1 (m/s) into its own grid, which the soil
    //    columns of the next sub-step give or take.
    if (n >= 1) writeStorageRelease();
    // 8. Balance and tracers, layer by layer; cells without a zone lose their head.
    for (int l = 0; l < n; ++l) {
        addLayerBalance(static_cast<std::size_t>(l));
        transportTracers(l + 1);
        GroundwaterLayer& layer = layers[static_cast<std::size_t>(l)];
        forEachRow([&](int r) {
            for (int cell = cellOf(r, 1); cell <= cellOf(r, ncols); ++cell)
                if (!domain.inDomain(cell)) layer.h[static_cast<std::size_t>(cell)] = nodata_value;
        });
        // Cells past the grid's rows, if the arrays hold any.
        for (std::size_t cell = static_cast<std::size_t>(nrows) * ncols; cell < layer.h.size(); ++cell)
            if (!domain.inDomain(static_cast<int>(cell))) layer.h[cell] = nodata_value;
    }
    stepBalanceBegins = false;
    requireFiniteHeads();
    // 9. The control cell.
    recordControlCell();
    publishLayers();
    publishTracers();
}

void gwflowclass::requireFiniteHeads() const {
    // A head that is no longer a number would pass into the soil's
    // groundwater level and every later step: the run ends at the first such
    // cell (cells outside the domain hold nodata by now).
    std::vector<StateStorage> heads;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const std::string layer = std::to_string(l + 1);
        StateStorage s;
        s.quantity = "head of layer " + layer + " (gw_head_" + layer + ")";
        s.rows = layers[l].h.data();
        heads.push_back(std::move(s));
    }
    requireFiniteState(logger, name, heads, StateCells{std::max(firstRow, 1), std::min(lastRow, nrows), ncols},
                       failedCellCode);
}

void gwflowclass::writeLog(int layer, const HeadSolution& solution, const OscillationCount& oscillations) {
    if (logger == nullptr || omp_in_parallel()) return;
    if (!groundwaterLogDue(stepMinute, stepHour, dataTimeShiftHours, outputInterval)) return;
    *logger << groundwaterLevelLogText(layer, processRank, configuration.method, solution,
                                       configuration.adaptiveSor != 0, configuration.sorParameter, oscillations)
            << "[end-entry]";
}

void gwflowclass::recordControlCell() {
    if (!hasControlCell()) return;
    ControlRecord record{stepYear, stepMonth, stepDay, stepHour, stepMinute, {}};
    for (const GroundwaterLayer& layer : layers) {
        const int row = configuration.controlRow;
        const int column = configuration.controlColumn;
        const std::vector<double> values =
            groundwaterControlPointValues(domain, layer, releaseRates[row][column], row, column);
        record.values.insert(record.values.end(), values.begin(), values.end());
    }
    controlRecords.push_back(std::move(record));
    if (controlRecords.size() >= controlCapacity)
        writeControlPointFluxes(configuration.controlPointFileName, controlRecords);
}

void gwflowclass::writeControlPointFluxes(const std::string& fileName, std::vector<ControlRecord>& records) {
    if (records.empty()) return;
    // Ctrl-C waits until the records are written.
    const auto previousHandler = std::signal(SIGINT, SIG_IGN);
    if (logger) *logger << "write " << fileName << "[end-entry]";
    int error = 0;
    // The file started at set-up waits under its temporary name.
    FileHandle file = openFileHandle(RunOutputs::writeNameOf(fileName), "a+", error);
    if (!file) {
        if (previousHandler != SIG_ERR) std::signal(SIGINT, previousHandler);
        if (logger)
            *logger << "FATAL: error opening file " << fileName << openFailureReason(fileName, error) << "[end-entry]";
        throw 65;
    }
    for (const ControlRecord& record : records) {
        const std::string line =
            groundwaterControlPointLine(record.year, record.month, record.day, record.hour, record.values);
        std::fwrite(line.data(), 1, line.size(), file.get());
    }
    closeFile(file);
    const long bytes = static_cast<long>(48 * layers.size() + 24) * static_cast<long>(records.size());
    if (logger)
        *logger << "(" << bytes << " of " << 2097152 << " buffer-bytes)"
                << "[end-entry]";
    records.clear();
    if (previousHandler != SIG_ERR) std::signal(SIGINT, previousHandler);
}

void gwflowclass::finishStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    for (std::size_t l = 0; l < layerGrids.size(); ++l) {
        const LayerGrids& grids = layerGrids[l];
        for (LayerGrid which : {gridHead, gridHeadOld, gridFlowX, gridFlowY, gridBalance}) {
            const int index = grids.index[which];
            if (index <= 0) continue;
            GridRegistryEntry& entry = (*gridRegistry)[index];
            const bool heads = which == gridHead || which == gridHeadOld;
            if (!heads || entry.grid != nullptr || l >= layers.size()) {
                writeGridByCode(index, true, false);
                continue;
            }
            // Heads that no one looked up are written from the layer itself:
            // the grid stands for the layer's array during the write only.
            LayerArrayGrid view = layerArrayGrid(which == gridHead ? layers[l].h : layers[l].hOld);
            struct Unset {
                GridRegistryEntry& entry;
                ~Unset() { entry.grid = nullptr; }
            } unset{entry};
            entry.grid = view.grid();
            writeGridByCode(index, true, false);
        }
    }
    for (std::size_t t = 1; t < layerTracers.size(); ++t)
        for (std::size_t l = 1; l < layerTracers[t].layers.size(); ++l) {
            TracerLayer& tracer = layerTracers[t].layers[l];
            if (tracer.index > 0) writeGridByCode(tracer.index, true, false);
            if (tracer.statistics) tracer.statistics->finishStep(year, month, day, hour, minute);
        }
}

void gwflowclass::flushStatistics() {
    if (active == 0) return;
    for (std::size_t t = 1; t < layerTracers.size(); ++t)
        for (std::size_t l = 1; l < layerTracers[t].layers.size(); ++l)
            if (layerTracers[t].layers[l].statistics) layerTracers[t].layers[l].statistics->flush();
    if (configuration.controlRow > 0) writeControlPointFluxes(configuration.controlPointFileName, controlRecords);
}
