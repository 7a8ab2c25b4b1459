// The "[evapotranspiration]" section: its rows in their order, the checks of
// the coefficients, the optional inputs and the grids the computation needs.

#include <cmath>
#include <cstdio>
#include <sstream>

#include "config/grid_readers.h"
#include "config/multilayer_land_use.h"
#include "config/spin_up.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/module_section.h"
#include "shell/log/logger.h"

namespace {
// Opening and closing lines that frame the longer error messages of this section.
const char* const methodBlockBegin = "\n---------------------- error in evapotranspiration model ------------------- \n";
const char* const blockEnd = "\n\n-----------------------------------------------------------------------\n";
}  // namespace

// The last dot counts: layer 2 of "etp.day.grd" gives "etp.day_Layer_2.grd", and of "etp" gives
// "etp_Layer_2".
std::string verdunstungsmodellklasse::layerFileName(const std::string& name, int layer) {
    if (layer == 0) return name;
    const std::size_t dot = name.rfind('.');
    const std::string suffix = "_Layer_" + std::to_string(layer);
    if (dot == std::string::npos) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Reads twelve values separated by any white space, so they may run over several lines. The rest
// of the last line is not consumed here, unlike in readNumbers. Messages count the months from 1.
void verdunstungsmodellklasse::readMonthlyNumbers(evapotranspiration::MonthlyTable& table, const char* what,
                                                  std::string_view key) {
    std::array<double, 12> months{};
    for (std::size_t m = 0; m < months.size(); ++m) {
        if (!(controlFile >> months[m])) {
            *logger << "FATAL: " << methodBlockBegin << "there have to be 12 (monthly) values for the " << what
                    << " in the control file.\n" << blockEnd << "[end-entry]";
            throw 45;
        }
        // Monthly factors scale an evapotranspiration: none may be negative.
        requireInRange(logger, {controlFileName, "[evapotranspiration]", "", lineOfPosition(controlFile)},
                       std::string(key) + "[" + std::to_string(m + 1) + "]", months[m], ValueRange::atLeast(0.0));
    }
    // Reached only when all twelve values were read and lie in range; until then the caller's
    // table is unchanged.
    table = evapotranspiration::monthlyTable(months);
}

// Plain numbers, then the rest of their line.  A row that does not hold its
// numbers would shift every later row, so it ends the run.
void verdunstungsmodellklasse::readNumbers(double* values, int count, std::string_view what, std::string_view key,
                                           const ValueRange& range) {
    // Values go straight into the caller's array, each checked after it is stored, so after an
    // error the array may be partly filled.
    for (int i = 0; i < count; ++i) {
        if (!(controlFile >> values[i])) {
            // A failed stream gives no position, so its error state is cleared before the line
            // number for the message is looked up.
            controlFile.clear();
            *logger << "FATAL: error in control file " << controlFileName << ", line " << lineOfPosition(controlFile)
                    << ", [evapotranspiration]: " << count << " number(s) expected for " << std::string(what)
                    << "[end-entry]";
            throw 17;
        }
        // Rows with several numbers are reported by their index from 0, as in CG[2]; a single
        // number goes by its plain key.
        requireInRange(logger, {controlFileName, "[evapotranspiration]", "", lineOfPosition(controlFile)},
                       count > 1 ? std::string(key) + "[" + std::to_string(i) + "]" : std::string(key), values[i],
                       range);
    }
    // Drops whatever follows the numbers, such as a remark, so that the next read starts on the
    // next row.
    std::getline(controlFile, workBuffer);
}

// The rows have no keys except the last optional one: they are known by their position alone. A
// new row therefore has to be read at the very place where it stands in the control file, and a
// row that a method does not use is still read.
void verdunstungsmodellklasse::readSection() {
    *logger << "file " << "etpetr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // The first entry of the land use table sets the layer count for the whole run. It is raised
    // to at least 1, so layer 1 exists in every per-layer array.
    layerCount = multiLayerLandUseTable ? multiLayerLandUseTable[1].getLayerCount() : 1;
    if (layerCount < 1) layerCount = 1;

    readValue(controlFile, method, "Methode fuer ");
    // 1 Penman-Monteith, 2 HAMON, 3 WENDLING, 4 HAUDE; any other number has
    // no evapotranspiration and ends the run with the code of a method
    // without its inputs.
    requireInRange(logger, {controlFileName, "[evapotranspiration]", "", lineOfPosition(controlFile)}, "method",
                   method, ValueRange::oneOf({penmanMonteith, hamon, wendling, haude}), 46);
    // Methods 2 to 4 have no treatment of layers; only Penman-Monteith goes on with more than one.
    if (method > 1 && layerCount > 1) {
        *logger << "FATAL: " << methodBlockBegin
                << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
                   "Vegetation. Actual parameters: method: "
                << method << ", number of layers: " << layerCount << blockEnd << "[end-entry]";
        throw 44;
    }
    // Only a warning: a Haude run with a time step of 60 minutes is logged here and continues.
    if (method > 1 && timeStep < 1440) {
        *logger << "WARNING: " << methodBlockBegin
                << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor daily "
                   "time steps or larger. The actual time step is less than 1440 min.\nactual parameters: method: "
                << method << ", timestep: " << getTimeStep() << " minutes" << blockEnd << "[end-entry]";
    }
    // Both monthly rows and fk must be present and valid for every method, since the rows after
    // them are found by position.
    readMonthlyNumbers(pec, "PEC-parameter for \nHAMON-evaporation", "PEC");
    readMonthlyNumbers(fh, "fh-parameter for \nHAUDE-evaporation", "fh");
    readInRange(controlFile, fk, "fk - Coastfactor (WENDLING) for", "[evapotranspiration]", "fk",
                ValueRange::atLeast(0.0));
    // Each of these calls fills four values for one result: grid name, write code, statistics name
    // and statistics code. The order of the six calls is the order in the control file, with the
    // interception evaporation last.
    readOutputRows(*this, controlFile, etpGrid, etpWriteCode, etpStat, etpStatCode,
                   {"Name of the ETP-Grids for ", "Writegrid ETP for ", "Name of ETP-stat.file for "});
    readOutputRows(*this, controlFile, etrGrid, etrWriteCode, etrStat, etrStatCode,
                   {"Name of the ETR-Grids for ", "Writegrid ETR for    ", "Name of the ETR-stat.file for "});
    readOutputRows(*this, controlFile, evaporationGrid, evaporationWriteCode, evaporationStat, evaporationStatCode,
                   {"Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
                    "Name of the evaporation_potential-stat.files for "});
    readOutputRows(*this, controlFile, realEvaporationGrid, realEvaporationWriteCode, realEvaporationStat,
                   realEvaporationStatCode,
                   {"Name of the evaporation_real grid for ", "Writegrid evaporation real for    ",
                    "Name of the evaporation_real-stat.files for "});
    readOutputRows(*this, controlFile, snowEvaporationGrid, snowEvaporationWriteCode, snowEvaporationStat,
                   snowEvaporationStatCode,
                   {"Name of the snow evaporation grid for ", "Writegrid snow evaporation for    ",
                    "Name of the evaporation_real-stat.files for "});
    readOutputRows(*this, controlFile, eipGrid, eipWriteCode, eipStat, eipStatCode,
                   {"Name of the EIP-Grids for ", "Writegrid ETP for ", "Name of EIP-stat.file for "});
    // The radiation has a statistics row but no grid row, so only a name and a code are read.
    readTwoValues(controlFile, radiationStat, radiationStatCode, "Name of the RGEX-stat.file for ");
    // Here the coefficients need only be finite; their range, their sum and the root of the
    // sunshine relation are examined in checkCoefficients once the section is read.
    readNumbers(cg.data(), 4, "the coefficients CG of the relative global radiation", "CG", ValueRange::finite());
    readNumbers(cs.data(), 4, "the coefficients CS of the relative sunshine duration", "CS", ValueRange::finite());
    double transmissivity[2] = {0.0, 0.0};
    readNumbers(transmissivity, 2, "the mean and the amplitude of the transmissivity", "transmissivity",
                ValueRange::between(0.0, 1.0));
    transmissivityMean = transmissivity[0];
    transmissivityAmplitude = transmissivity[1];
    readNumbers(&amplitudeElevationScale, 1, "the elevation scale of the temperature amplitude",
                "elevation scale of the temperature amplitude", ValueRange::finite());
    std::array<double, 12> amplitudes{};
    readNumbers(amplitudes.data(), 12, "the monthly temperature amplitudes", "temperature amplitude",
                ValueRange::atLeast(0.0));
    temperatureAmplitudes = evapotranspiration::monthlyTable(amplitudes);
    // Both numbers share one error code. The day fraction gets its range check later, in
    // checkCoefficients, where a longer message explains it.
    if (!(controlFile >> amplitudeFractionDay) || !(controlFile >> annualVariability)) {
        *logger << "FATAL: error reading fraction for temperature amplitude for day/night\n"
                << "or the annual variability\n" << "[end-entry]";
        throw 112;
    }
    requireInRange(logger, {controlFileName, "[evapotranspiration]", "", lineOfPosition(controlFile)},
                   "annual_variability", annualVariability, ValueRange::finite());
    // Day and night share the whole amplitude: a day fraction of 0.66 leaves 0.34 for the night. A
    // day fraction outside 0..1 still ends the run below, before either is used.
    amplitudeFractionNight = 1.0 - amplitudeFractionDay;
    // Finishes the row of the two numbers; without this the next getline would return its
    // remainder instead of the optional line.
    std::getline(controlFile, workBuffer);

    // Optional: the cloudiness statistics ("%s%d"); a line that does not hold
    // both counts as absent.
    std::string line;
    std::getline(controlFile, line);
    // Three characters are the shortest line with a name, a blank and a code, as in "a 1".
    if (line.size() >= 3) {
        std::istringstream in(line);
        std::string name;
        int code = 0;
        // Name and code are taken over together or not at all; otherwise the file name stays
        // "cloudiness" and the code 0.
        if (in >> name >> code) {
            cloudinessStatFile = name;
            cloudinessStatCode = code;
        }
    }
    // Optional: "HamonCorrectionOpenWater = <value>".
    line.clear();
    // This is always the line after the cloudiness line, whether or not that one held its two
    // values. The correction is looked for in this line alone.
    std::getline(controlFile, line);
    const std::size_t equals = line.find('=');
    if (line.find("HamonCorrectionOpenWater") != std::string::npos && equals != std::string::npos) {
        double value = 0.0;
        // Reads from just behind the first equals sign and ignores text after the number:
        // "HamonCorrectionOpenWater = 1.2 x" gives 1.2. With no number there, the factor keeps its
        // 1.0.
        if (std::sscanf(line.c_str() + equals + 1, "%lf", &value) == 1) {
            requireInRange(logger, {controlFileName, "[evapotranspiration]", "", lineOfPosition(controlFile)},
                           "HamonCorrectionOpenWater", value, ValueRange::atLeast(0.0));
            hamonCorrectionOpenWater = value;
        }
    }

    // Runs after the last row, when every coefficient is known, and also sets x0.
    checkCoefficients();
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
        throw 11;
    }

    // Entry 0 is the cell total under the plain name, entries 1 to n the layers: two layers give
    // "etp.grd", "etp_Layer_1.grd" and "etp_Layer_2.grd". The names are appended, so the section
    // may be read only once per object, or the indices would no longer match the layers.
    for (int l = 0; l <= layerCount; ++l) {
        etpFile.push_back(layerFileName(etpGrid, l));
        etrFile.push_back(layerFileName(etrGrid, l));
        eipFile.push_back(layerFileName(eipGrid, l));
        etpStatFile.push_back(layerFileName(etpStat, l));
        etrStatFile.push_back(layerFileName(etrStat, l));
        eipStatFile.push_back(layerFileName(eipStat, l));
    }
}

// Checks the values that depend on each other or need a longer explanation. The first failure ends
// the run, so a later one shows up only after the earlier one is corrected.
void verdunstungsmodellklasse::checkCoefficients() {
    // The explanation is logged first; the range check inside then fails on the same condition and
    // ends the run with code 132.
    if (!ValueRange::between(0.0, 1.0).contains(amplitudeFractionDay)) {
        *logger << "FATAL: \n---------------------------- error in control file --------------------\n\nThe splitting "
                   "of the temperature amplitude between day and night\nhas to be done in a way that the fraction "
                   "for the bright day is between 0..1\nread: amplitude_fraction_day: "
                << amplitudeFractionDay << blockEnd << "[end-entry]";
        requireInRange(logger, {controlFileName, "[evapotranspiration]", "", 0}, "amplitude_fraction_day",
                       amplitudeFractionDay, ValueRange::between(0.0, 1.0), 132);
    }
    // Written as a negated comparison so that a value that is not a number fails too; a plain
    // "less than" would let it pass. The limits themselves, 0.05 and 0.5, are allowed.
    if (!(cg[0] >= 0.05)) {
        *logger << "FATAL: fraction of diffuse radiation is too small: " << cg[0] << " (should be 0.05 ... 0.5)\n"
                << "[end-entry]";
        throw 113;
    }
    if (cg[0] > 0.5) {
        *logger << "FATAL: fraction of diffuse radiation is too large: " << cg[0] << " (should be 0.05 ... 0.5)\n"
                << "[end-entry]";
        throw 114;
    }
    // The four coefficients may miss 1 by up to 0.01 to leave room for rounding: a sum of 1.005
    // passes, 0.98 ends the run with code 115.
    const double sum = cg[0] + cg[1] + cg[2] + cg[3];
    if (!(std::fabs(sum - 1.0) <= 0.01)) {
        *logger << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
                   "ergeben\n"
                << " derzeitige Summe: " << cg[0] << " + " << cg[1] << " + " << cg[2] << " + " << cg[3] << " = "
                << sum << "[end-entry]";
        throw 115;
    }
    // One call both judges the CS coefficients and finds the threshold. Its two failures share
    // code 10 and differ only in their message.
    const evapotranspiration::SunshineThreshold t = evapotranspiration::sunshineThreshold(cs);
    if (t.result == evapotranspiration::ThresholdResult::notAtLeastLinear) {
        *logger << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a "
                   "linear relationship\nbetween radiation and sunshine duration\nCS[0]="
                << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3] << "\n\n"
                << "[end-entry]";
        throw 10;
    }
    if (t.result == evapotranspiration::ThresholdResult::noRootInRange) {
        *logger << "FATAL: \n----------------------------!! Error !! -----------------------\nThe coefficients for "
                   "sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and 1!\nCS[0]="
                << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
                << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                   "----------------------------------------------------------------"
                << "[end-entry]";
        throw 10;
    }
    // Set only after both failures are ruled out, so x0 holds a root that was really found.
    x0 = t.x0;
}

// Looks up the inputs that may be absent and then checks that the method has enough of them. The
// method must be known by now. A pointer left null tells the later steps that the input is not
// there.
void verdunstungsmodellklasse::findOptionalInputs() {
    regionReader = ProcessRegionReader(gridRegistry, processRank);
    if (method == penmanMonteith) {
        airPressure = optional("air_pressure");
        // Optional at this point only: linkRequiredGrids asks for the wind speed again and insists
        // on it for Penman-Monteith.
        windSpeed = optional("wind_speed");
        humidity = optional("air_humidity");
        vapourPressure = optional("vapor_pressure");
    } else if (method == haude) {
        humidity = optional("air_humidity_14");
        vapourPressure = optional("vapor_pressure_14");
    }
    if (method == penmanMonteith || method == wendling) {
        radiationInput = optional("net_radiation");
        // Must be set before the fallback in the next line: afterwards radiationInput may hold
        // global radiation, and the pointer alone no longer tells which of the two it is. Net
        // radiation wins when both exist.
        netRadiationInput = radiationInput != nullptr;
        if (!radiationInput) radiationInput = optional("global_radiation");
        sunshine = optional("sunshine_duration");
    }
    // Concerns Penman-Monteith and Wendling; for them sunshine duration alone is enough, as is
    // either kind of radiation.
    if (!radiationInput && !sunshine && method != hamon && method != haude) {
        *logger << "FATAL: --------------------------- ERROR ----------------------------------------\n"
                << "Evapotranspiration requires at least one of the following entities\n"
                << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
                << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
                << "-------------------------------------------------------------------\n" << "[end-entry]";
        throw 46;
    }
    // One of the two humidity inputs is enough, and both may be present.
    if (!vapourPressure && !humidity && (method == penmanMonteith || method == haude)) {
        *logger << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
                << "Evapotranspiration requires at least one of the following entities\n"
                << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
                << "-------------------------------------------------------------------\n" << "[end-entry]";
        throw 46;
    }
}

// Links the grids the chosen method cannot do without; it relies on the method and the layer count
// from readSection.
void verdunstungsmodellklasse::linkRequiredGrids() {
    if (method == haude) {
        temperature = require("temperature_14");
    } else {
        // There are only two candidates here; the plain temperature is named twice to fill the
        // third place. The result is an index into the registry.
        temperature = (*gridRegistry)[requireOneOfThreeGrids("corr_temperature", "temperature", "temperature")].grid;
    }
    // A separate night temperature is needed only by Penman-Monteith with steps longer than 720
    // minutes: a step of 1440 takes "temperature_night", one of 720 does not. Otherwise both
    // pointers lead to the same grid, so neither is ever null.
    temperatureNight = method == penmanMonteith && timeStep > 720 ? require("temperature_night") : temperature;
    elevation = require("[elevation_model]");
    if (layerCount > 1) multiLayerLandUse = requireGridReader(*this, "landuse");
    // One entry more than there are layers, so that layer l stands at index l; entry 0 stays
    // empty. Three layers make four entries.
    layers.assign(static_cast<std::size_t>(layerCount) + 1, LayerGrids{});
    for (int l = 1; l <= layerCount; ++l) {
        const std::string n = std::to_string(l);
        LayerGrids& g = layers[l];
        // The layer number is part of each grid name, also with a single layer: "landuse1",
        // "leaf_area_index1".
        g.landUse = requireGridReader(*this, "landuse" + n);
        g.leafAreaIndex = require("leaf_area_index" + n);
        g.rootDepth = require("root_depth" + n);
        g.cover = require("vegetation_coverage_degree" + n);
        g.canopyResistance = require("SurfaceCanopyResistance" + n);
        g.interceptionResistance = require("SurfaceIntercepResistance" + n);
        g.roughness = require("RoughnessLength" + n);
    }
    if (method == penmanMonteith) {
        windSpeed = require("wind_speed");
        soilResistance = require("SurfaceEvaporationResistance");
    }
    // Hamon and Haude do without the albedo, and its pointer stays null for them.
    if (method == penmanMonteith || method == wendling) albedo = require("albedo");
    // Glacier cover is optional under either name; with neither grid the pointer stays null and
    // the run continues.
    glacierFraction = optional("GlacierizedCells");
    if (!glacierFraction) glacierFraction = optional("ice_firn");
    // The same condition that switches the lakes off in initLakes. Outside such a spin-up both
    // pointers stay null.
    if (spinUp > 0 && responseUnits && !responseUnits->empty()) {
        hruGrid = require("HydrologicResponseUnits");
        masterHruGrid = require("MasterHydrologicResponseUnits");
    }
}
