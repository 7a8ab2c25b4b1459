#pragma once
// Tracer storage of a sub-model: for every dissolved tracer that travels with
// the water, a concentration grid and a concentration-flux grid published in
// the grid registry, a zonal statistics table of the concentration, and the
// tracer's decay factor over this module's own time step and sub-step.
//
// Registry names, from the tracer number i and the module name:
//   "concstor_tracer_<i>_<module>"  concentration in the module's storage
//   "concflux_tracer_<i>_<module>"  concentration of what leaves the module
// A module downstream finds the flux grid of its upstream module by name.
//
// The three mixing formulas are used by the tracer code of every sub-model.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/zonal_statistic.h"

// What the storage needs to know of one tracer of the run's tracer table
// (taken from its TracerDescription, which lives with the configuration).
struct TracerStorageSettings {
    std::string name;     // short name of the tracer
    bool radioactive = false;
    double halfLife = 0.0;  // days
    std::string path;       // prefix of the tracer's output files
    std::string statext;    // extension of its statistics files
    std::string gridext;    // extension of its concentration grids
    int statcode = 0;       // statistics table switch (zonal_statistic.h)
    int gridcode = 0;       // write code of the concentration grid
};

// One tracer's storage in one module; a module keeps tracers 1..n at
// positions 1..n of a vector (position 0 holds nothing).  Move-only: the
// statistics table keeps a pointer to the zone sums.
struct TracerStorage {
    // Zone sums laid out like the module's zone table: [0] weight count,
    // [1] value sum, [2] zone code, [3] relative area, [4] weight sum.
    std::vector<ZoneRecord> zoneSums;
    std::unique_ptr<zonalstatistic> statistics;
    std::string statisticsFileName;
    std::string concentrationFileName;
    int concentrationIndex = 0;  // registry entry of the concentration grid
    int fluxIndex = 0;           // registry entry of the flux grid
    OwnedGrid concentration;
    // The flux grid of the upstream module, looked up by the sub-model itself.
    double** inputFlux = nullptr;
    OwnedGrid flux;
    // Remaining fraction of a radioactive tracer after one time step and after
    // one sub-step of this module; 1 for a tracer that does not decay.
    double decayFactorPerStep = 1.0;
    double decayFactorPerSubStep = 1.0;
};

// Remaining fraction of a tracer with a half-life given in days after a time
// span of stepMinutes: exp(-ln 2 * dt / T), with dt (stepMinutes / 60 / 24)
// and T in days.  A half-life of 0 days gives 0 (the tracer is gone after any
// step); a negative one (the -9999 of a tracer that does not decay) gives 1.
double decayFactor(double stepMinutes, double halfLifeDays);
// The same for a time span already in days.  The routing turns its minutes
// into days as minutes / 1440, which differs from minutes / 60 / 24 in the
// last bit for some steps; it passes its days here.
double decayFactorOverDays(double days, double halfLifeDays);

// The file names of a tracer's outputs: the tracer's path, the first 3
// characters of its name, the first 5 of the module name, ".", the first 3 of
// the extension.
std::string tracerFileName(const TracerStorageSettings& tracer, std::string_view moduleName,
                           std::string_view extension);
// "concstor_tracer_<i>_<module>" and "concflux_tracer_<i>_<module>".
std::string concentrationGridName(int tracer, std::string_view moduleName);
std::string fluxGridName(int tracer, std::string_view moduleName);

// Mass of a tracer in a volume: concentration * volume.
double tracerMass(double concentration, double volume);
// Concentration of two volumes mixed: (c1*vol1 + c2*vol2) / (vol1 + vol2);
// 0 when no water is left (vol1 + vol2 not positive).
double mixConcentrations(double c1, double c2, double vol1, double vol2);
// Concentration after a loss of clean water (evaporation): c*vol / (vol - loss);
// 0 when no water is left (loss not smaller than vol).
double concentrateByLoss(double c, double vol, double loss);
