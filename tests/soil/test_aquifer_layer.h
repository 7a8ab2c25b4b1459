// A small aquifer layer for the balance tests of the groundwater solver:
// 6 x 7 cells of 100 m, top 10 m, 8 m thick, storage coefficient 0.2, a
// corner outside the domain, a second zone of one cell that flows only within
// itself, conductivities that vary by row and column, a fixed head in the
// first cell and a well taking 2e-6 m/s in another.

#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "soil/groundwater/groundwater_solver.h"

struct TestAquiferLayer {
    static constexpr int rows = 6;
    static constexpr int columns = 7;
    static constexpr double size = 100.0;  // m
    static constexpr double S = 0.2;
    static constexpr double top = 10.0;   // m
    static constexpr double bottom = 2.0;  // m: 8 m thick
    static constexpr double wellRate = -2e-6;  // m/s

    GroundwaterDomain domain = GroundwaterDomain::uniform(rows, columns, size);
    std::vector<GroundwaterLayer> layers;
    int fixedCell = domain.at(0, 0);
    int well = domain.at(3, 4);
    int outside = domain.at(5, 6);
    GroundwaterSolverSettings settings;
    CellValues balance;  // of the last sub-step (mm)

    // startHead(i, j) gives the start head of every cell, fixedHead the head
    // the first cell keeps.
    TestAquiferLayer(const std::function<double(int, int)>& startHead, double fixedHead) {
        domain.activeFlag = 3;
        domain.zone.set(static_cast<std::size_t>(outside), domain.nodata);
        domain.zone.set(static_cast<std::size_t>(domain.at(4, 6)), 2.0);
        GroundwaterLayer layer(domain, top, top - bottom, 1e-4, S);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const auto c = static_cast<std::size_t>(domain.at(i, j));
                layer.kx[c] = 1e-4 * (1.0 + 0.3 * j);
                layer.ky[c] = 2e-5 * (1.0 + 0.5 * i);
                layer.h[c] = layer.hOld[c] = layer.hPrev[c] = layer.hIter[c] = startHead(i, j);
            }
        layer.h[static_cast<std::size_t>(outside)] = domain.nodata;
        layer.fixH[static_cast<std::size_t>(fixedCell)] = fixedHead;
        layer.fixQ[static_cast<std::size_t>(well)] = wellRate;
        layers.push_back(std::move(layer));
        settings.dt = 3600.0;
        settings.alpha = 1.0;
        settings.sorParameter = 1.0;
        settings.maxErrorAllowed = 1e-13;
    }

    GroundwaterLayer& layer() { return layers.front(); }

    // What the balance tests name, handed out in one piece:
    //   auto [rows, columns, size, domain, settings, fixedCell, well, l] = aquifer.names();
    struct Names {
        int rows;
        int columns;
        double size;
        const GroundwaterDomain& domain;
        const GroundwaterSolverSettings& settings;
        int fixedCell;
        int well;
        GroundwaterLayer& layer;
    };
    Names names() { return {rows, columns, size, domain, settings, fixedCell, well, layer()}; }

    // One sub-step of the solver up to the layer's balance; returns what the
    // balance counted as each cell's water.
    std::vector<double> subStep() {
        GroundwaterLayer& l = layer();
        beginLayerSubStep(domain, l, nullptr, settings.maxErrorAllowed);
        computeLayerTransmissivities(domain, l, nullptr, 1.0);
        solveLayerHeads(domain, layers, 0, 1, 100000, settings, 0.0);
        computeLateralFlows(domain, l);
        return computeLayerBalance(domain, l, nullptr, false, l.storage, settings.dt, balance);
    }
};
