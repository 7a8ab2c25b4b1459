#pragma once
// The soil table: one SoilTypeEntry per soil type of "[soil_table]".
//
// A soil type is written either as a block of horizons
//     1 loam { MultipleHorizons; layers = 2 3; thickness = 0.1 0.3;
//              ksat = 1e-5 5e-6; theta_sat = 0.45; theta_res = 0.05;
//              alpha = 2.5; Par_n = 1.4; }
// (each horizon made of one or more computational layers, every per-horizon
// key giving one value per horizon), or in the older one-line form
//     code name FCap mSB ksat_topmodel suction method theta_sat theta_res
//     alpha Par_n layers thickness maxratio kReduction
// with equal layers and one set of van Genuchten parameters.  All soil types
// of a table have the same number of layers.
//
// The table holds count + 1 entries: entry 0 is no soil type (its code is the
// count), entries 1..count follow the section.  Cell values of the grid
// "soil_types" are replaced by these positions, so a cell value indexes the
// table directly.  Per-layer arrays hold layers 1 (top) .. layerCount at
// index 1..L; index 0 holds the value of layer 1 unless noted.
//
// The snow-layer property table of the unsaturated zone uses the same record
// and the block reader.

#include <array>
#include <istream>
#include <string>
#include <vector>

#include "config/soil_hydraulics.h"
#include "framework/value_range.h"

class Logger;
class modelobject;

struct SoilTypeEntry {
    std::string name;
    int code = 0;
    // Method of the one-line form (only 1 is accepted); 0 for a block.
    int method = 0;
    double FCap = 0.0;
    double mSB = 0.0;
    double mSBMinusFCap = 0.0;  // (mSB - FCap) * 0.01
    double ksat_topmodel = 0.0;
    double suction = 0.0;
    int conductivityTableSize = 0;
    int retentionTableSize = 0;
    int layerCount = 0;
    int horizonCount = 0;
    // Index 1..H the layers of each horizon, top down; index 0 their sum.
    std::vector<int> layersPerHorizon;
    // Per layer 0..L: the 30-point tables and the 1000-step tables.
    std::vector<HydraulicLayerTables> hydraulics;
    std::vector<double> ksat;
    std::vector<double> thickness;  // m, after ThicknessScaling; one-line form: index 0 the nominal thickness
    std::vector<double> theta_sat;
    std::vector<double> theta_res;
    std::vector<double> Par_n;
    std::vector<double> Par_m;
    std::vector<double> alpha;  // 1/m
    std::vector<double> Par_tau;
    std::vector<double> k_recession;
    double kReduction = 0.0;  // one-line form: recession of ksat with depth
    double maxratio = 0.0;
    double EvapMaxDepth = 0.1;
    double MaxInterflowDepth = 2.0;
    double ThicknessScaling = 1.0;
    double totalDepth = 0.0;
    double PMacroThresh = 1.0;   // stored divided by 3,600,000
    double MacroCapacity = 0.0;  // stored divided by 3,600,000
    double MacroDepth = 0.0;
    double CapacityRedu = 1.0;
    // Sand, silt, clay, stones1..4.
    std::array<double, 7> GrainSizeDist{0.3333, 0.3333, 0.3334, 0.0, 0.0, 0.0, 0.0};
    std::array<double, 11> SU_PAR{};
    // Thermal properties of the dry soil; -1 means not given.
    std::vector<double> DryHeatCapacity;
    std::vector<double> DryDensity;
    std::vector<double> DryThermalConduct;
    double KMinFrozenSoil = -1.0;
    double logKMinFrozenSoil = -20.0;
    double minimumHead = retentionCurveMinimumHead;
    int tableStepCount = retentionCurveSteps;

    // ---- reading (failures log a FATAL entry and throw the int code) -------
    // A block (code, name, "{" and the keys up to "}"): failures 29.  With
    // refuseDegenerateLayers (the soil table) every value must lie in its
    // physical range; the snow-layer property table is read with NaN and
    // infinity refused only.
    void readFromBlock(Logger& log, const std::string& block, bool refuseDegenerateLayers = false);
    // The same with the place of the block (file, section, line of its first
    // line) for the messages: a value that cannot be read or is missing names
    // its key and the soil type's code; with refuseDegenerateLayers every value
    // is checked against its physical range (layer thickness > 0, 0 <=
    // theta_r < theta_s <= 1, conductivities > 0, ...).  NaN and infinity are
    // refused in either case.
    void readFromBlock(Logger& log, const std::string& block, bool refuseDegenerateLayers, const ValueSource& where);
    // A one-line entry (variant 2: the 15 values above): failures 30.
    void readOldFormat(Logger& log, const std::string& line, int variant);
    void readOldFormat(Logger& log, const std::string& line, int variant, const ValueSource& where);
    // Builds the 30-point tables of layer 0..L and sizes its 1000-step tables.
    void buildHydraulicTables(int layer);

    // ---- hydraulic lookups (no allocation, no logging) ---------------------
    double getThetaForSuction(int layer, double suction) const noexcept {
        return thetaForSuction(hydraulics[static_cast<std::size_t>(layer)], suction);
    }
    double getSuctionForTheta(int layer, double theta) const noexcept {
        return suctionForTheta(hydraulics[static_cast<std::size_t>(layer)], theta);
    }
    double getRelativeConductivity(int layer, double thetaA, double thetaB) const noexcept {
        return relativeConductivity(hydraulics[static_cast<std::size_t>(layer)], thetaA, thetaB);
    }
    // Fills the 1000-step tables of the layer with the head factor.
    void tabulateRetentionCurve(int layer, double factor) noexcept;
    double getHeadShift(int layer, double relativeSaturation) const noexcept {
        return headShift(hydraulics[static_cast<std::size_t>(layer)], relativeSaturation, tableStepCount);
    }
    // For layers i = 1..L the arrays are used at index i + offset (a negative
    // offset places the layers below others in one column array).  A null
    // heads array makes it do nothing.
    void computeSaturationAndCapacity(int offset, double* saturation, double* capacity, const double* heads,
                                      const double* thetas) const noexcept;
    void computeLayerHeatCapacity(int offset, const double* temperatures, double* heatCapacity,
                                  const double* liquidShare, const double* addend, const double* thetas,
                                  double waterDensity, double waterHeatCapacity, double iceHeatCapacity0,
                                  double iceHeatCapacity20) const noexcept;

    // ---- accessors -----------------------------------------------------------
    int getCode() const { return code; }
    void setCode(int value) { code = value; }
    double getFCap() const { return FCap; }
    double getMSB() const { return mSB; }
    double getKsatTopmodel() const { return ksat_topmodel; }
    double getParN(int layer) const { return Par_n[static_cast<std::size_t>(layer)]; }
    double getParM(int layer) const { return Par_m[static_cast<std::size_t>(layer)]; }
    double getAlpha(int layer) const { return alpha[static_cast<std::size_t>(layer)]; }
    const std::vector<double>& getDryHeatCapacityArray() const { return DryHeatCapacity; }
    const std::vector<double>& getDryDensityArray() const { return DryDensity; }
    double getLogKMinFrozenSoil() const { return logKMinFrozenSoil; }
    int getLayerCount() const { return layerCount; }
    void setLayerCount(int value) { layerCount = value; }
    const std::vector<double>& getLayerThickness() const { return thickness; }
    double getThetaSat(int layer) const { return theta_sat[static_cast<std::size_t>(layer)]; }
    const std::vector<double>& getThetaSatArray() const { return theta_sat; }
    double getThetaRes(int layer) const { return theta_res[static_cast<std::size_t>(layer)]; }
    const std::vector<double>& getThetaResArray() const { return theta_res; }
    double getSuction() const { return suction; }
    double getMaxRatio() const { return maxratio; }
    double getPMacroThresh() const { return PMacroThresh; }
    double getMacroCapacity() const { return MacroCapacity; }
    double getMacroDepth() const { return MacroDepth; }
    double getCapacityRedu() const { return CapacityRedu; }
    double getEvapMaxDepth() const { return EvapMaxDepth; }
    double getDryHeatCapacity(int layer) const { return DryHeatCapacity[static_cast<std::size_t>(layer)]; }
    void setDryHeatCapacity(int layer, double v) { DryHeatCapacity[static_cast<std::size_t>(layer)] = v; }
    double getDryDensity(int layer) const { return DryDensity[static_cast<std::size_t>(layer)]; }
    void setDryDensity(int layer, double v) { DryDensity[static_cast<std::size_t>(layer)] = v; }
    double getDryThermalConduct(int layer) const { return DryThermalConduct[static_cast<std::size_t>(layer)]; }
    void setDryThermalConduct(int layer, double v) { DryThermalConduct[static_cast<std::size_t>(layer)] = v; }
    double getKMinFrozenSoil() const { return KMinFrozenSoil; }
    void setKMinFrozenSoil(double v) { KMinFrozenSoil = v; }
    double getTableStepCount() const { return static_cast<double>(tableStepCount); }

private:
    void allocateLayerArrays();
    void buildAllHydraulicTables();
    void checkHydraulicParameters(Logger& log, const ValueSource& where, int failureCode) const;
    int readHorizonValues(Logger& log, const std::string& block, const std::string& key, std::vector<double>* values);
};

// Entries 0..count; entry 0's code is the count.
using SoilTable = std::vector<SoilTypeEntry>;

// Reads the soil types of "[soil_table]" from in, which stands right behind
// the section line: the count (positionally through reader, 17 when it cannot
// be read), then the entries, each a block or a one-line entry.  Lines are
// read in pieces of at most 2399 characters.  Different layer counts end the
// run with 30; a table that ends early with 29.
SoilTable readSoilTableEntries(modelobject& reader, std::istream& in, Logger& log);
