/*
 * Sets up the model defaults object in numbered steps, hands out the result and releases it again.
 * A caller repeats runInitStep until it sets done; each call runs the step that the counter
 * initStep names, and later steps lean on members that earlier ones filled. The control file
 * opened in step 1 is closed in step 5, and the steps after that work on the grid registry and the
 * tables. getSettings then passes on copies of the values and pointers into this object, so its
 * receiver depends on the tables that releaseModule empties. The failures raised here leave as
 * thrown int codes, after a line in the log.
 */
#include <exception>

#include "config/defaultini.h"
#include "shell/log/logger.h"

defaultini::defaultini(int& errorCode, Logger* log, const std::string& controlFile,
                       std::vector<StatisticsDescriptor>* descriptors, int descriptorCount, int variant,
                       GridRegistry* registry)
    : modelobject(log, controlFile, false, false, false, std::string(), std::string()) {
    // Only the body is guarded: a throw from it becomes errorCode, a thrown int as its own value
    // and anything else as 103. The base class is constructed before the try, so an exception from
    // there still reaches the caller.
    errorCode = 0;
    try {
        if (logger) *logger << "file " << "defltuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        name = "defaults";
        configurationVariant = variant;
        statisticsDescriptors = descriptors;
        statisticsDescriptorCount = descriptorCount;
        setGridRegistry(registry);
        initStep = 0;
        // Layers count from 1, so a single null entry at index 0 means that no layer is known yet;
        // step 13 sets the real content.
        landUseLayerGrids.assign(1, nullptr);
    } catch (int code) {
        errorCode = code;
    } catch (...) {
        errorCode = 103;
    }
}

defaultini::~defaultini() = default;

// Runs one step and returns the number of the next one. A step that throws skips the increment at
// the end, so the counter stays on it; step 15 is the exception. done is set to true at the end
// but not reset here, so the caller must start it at false.
int defaultini::runInitStep(bool& done) {
    switch (initStep) {
        case 0: initStep0(); break;
        case 1: initStep1(); break;
        case 2: initStep2(); break;
        case 3: initStep3(); break;
        case 4: initStep4(); break;
        case 5: initStep5(); break;
        case 6: initStep6(); break;
        case 7: initStep7(); break;
        case 8: initStep8(); break;
        case 9: initStep9(); break;
        case 10: initStep10(); break;
        case 11: initStep11(); break;
        case 12: initStep12(); break;
        case 13: initStep13(); break;
        case 14: initStep14(); break;
        case 15:
            // Step 15 moves the counter on before it works.
            initStep = 16;
            initStep15();
            // Returns directly because the increment below would take the counter from 16 to 17
            // and leave out step 16. As the counter is already 16 while the step works, a throw
            // from it does not make the next call repeat step 15.
            return initStep;
        case 16: initStep16(); break;
        // Steps 17 and 21 do no work, yet each still takes a call and moves the counter on, which
        // keeps the numbers of the later steps.
        case 17: break;
        case 18: initStep18(); break;
        case 19: initStep19(); break;
        case 20: initStep20(); break;
        case 21: break;
        case 22: initStep22(); break;
        // Reached with 23, after step 22. The counter is left as it is, so a further call ends
        // here again.
        default:
            closeControlFile();
            keepStandardGridsCoded();
            setOutputInterval(1);
            done = true;
            return initStep;
    }
    return ++initStep;
}

// Closing a stream that is not open sets its fail state, so without the first test a second call
// would end in throw 11. With it the method can be called whether or not a file is open.
void defaultini::closeControlFile() {
    if (!controlFile.is_open()) return;
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
        throw 11;
    }
}

// After this step both names hold what preprocessControlFile returned: controlFileName serves the
// steps that read the file, and the copy is what getSettings later moves out.
void defaultini::initStep0() {
    controlFileNameCopy = controlFileName;
    controlFileName = preprocessControlFile(controlFileNameCopy);
    controlFileNameCopy = controlFileName;
    readGeneralSections(controlFileName, general);
    dataTimeShiftMinutes = general.minToIntEnd;
    // Dividing by 60.0 keeps parts of an hour: a shift of 90 minutes gives 1.5 hours.
    dataTimeShiftHours = general.minToIntEnd / 60.0;
}

void defaultini::initStep1() {
    if (!openControlFile()) {
        *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    readStandardGrids();
}

void defaultini::initStep2() {
    readModelTime();
    setEndDate(endYear, endMonth, endDay, endHour, endMinute);
}

void defaultini::initStep3() {
    readMultiLayerLandUseTable(configurationVariant);
    readLandUseTable(configurationVariant);
}

void defaultini::initStep4() { readSoilTable(configurationVariant); }

void defaultini::initStep5() {
    // Starts at 0, the value on which step 15 skips its check, so the check runs only if something
    // sets the switch afterwards.
    irrigationSwitch = 0;
    readIrrigationTable(configurationVariant);
    readRadiationCorrectionSwitch();
    closeControlFile();
}

void defaultini::initStep6() {
    zoneGrid = nullptr;
    elevationModel = nullptr;
    readZoneGridHeader();
    readZoneAndElevationGrids();
    buildMPIRegions();
}

void defaultini::initStep7() { rankZones(); }

void defaultini::initStep8() {
    readStandardGridCells();
    *logger << "before reading variable grids" << processRank << "[end-entry]";
    readVariableGrids();
}

void defaultini::initStep9() {
    // A position above 0 counts as found. Without the grid relCellArea is null, so its users have
    // to test it.
    const int position = findGrid("RelCellArea", false);
    relCellArea = position > 0 ? (*gridRegistry)[position].grid : nullptr;
}

void defaultini::initStep10() { makeCellSizeGrids(); }

void defaultini::initStep11() { makeCoordinateGrids(); }

void defaultini::initStep12() {
    // Relies on the elevation grid being at registry position 2, the position that findGridMaximum
    // is given as well.
    elevationModel = (*gridRegistry)[2].grid;
    maximumElevation = findGridMaximum(2);
}

// Settles the land-use layers in one of three ways: no grid gives 0 layers, a grid without a
// multi-layer table gives 1, and otherwise the table gives the count. replaceLandUseCodes runs
// before the found test, so it also receives positions that mean not found. Step 14 depends on
// landUseGridFound and landUseLayerCount from here.
void defaultini::initStep13() {
    const int position = findGrid("landuse", false);
    landUseGridFound = position > 0;
    replaceLandUseCodes(position);
    if (!landUseGridFound) {
        landUseLayerGrids.clear();
        landUseLayerCount = 0;
        return;
    }
    if (!hasMultiLayerLandUseTable()) {
        // One layer: the land-use grid is its own layer 1 and is known as landuse1.
        double** landUse = (*gridRegistry)[position].grid;
        // Two entries put the grid at index 1, where layer 1 belongs; index 0 holds the same
        // pointer. The registry position keeps this pointer too, so emptying the array frees no
        // grid.
        landUseLayerGrids.assign(2, landUse);
        (*gridRegistry)[position].gridName = "landuse1";
        landUseLayerCount = 1;
        return;
    }
    buildLandUseLayerGrids();
    landUseLayerCount = multiLayerLayerCount();
}

void defaultini::initStep14() {
    if (!landUseGridFound) return;
    *logger << "generateMultiLayerParameterGrids..." << "[end-entry]";
    generateMultiLayerParameterGrids(landUseLayerCount);
    *logger << "...ok" << "[end-entry]";
}

void defaultini::initStep15() {
    if (irrigationSwitch == 0) return;
    *logger << "check_irrig_Codes" << "[end-entry]";
    check_irrig_Codes(findGridForSetUp("irrigation_codes", false));
    *logger << "...ok" << "[end-entry]";
}

void defaultini::initStep16() {
    *logger << "check_SOIL_Codes..." << "[end-entry]";
    check_SOIL_Codes(findGridForSetUp("soil_types", false));
    *logger << "...ok" << "[end-entry]";
}

void defaultini::initStep18() {
    *logger << "make_Slope_and_Aspect..." << "[end-entry]";
    make_Slope_and_Aspect();
    *logger << "...ok" << "[end-entry]";
}

void defaultini::initStep19() {
    *logger << "check_ice_firn_grid..." << "[end-entry]";
    check_ice_firn_grid();
    *logger << "...ok" << "[end-entry]";
}

void defaultini::initStep20() {
    *logger << "MakeRegionWeightGrids..." << "[end-entry]";
    MakeRegionWeightGrids();
    *logger << "...ok" << "[end-entry]";
}

void defaultini::initStep22() {
    *logger << "GetCouplingParameters..." << "[end-entry]";
    GetCouplingParameters();
    *logger << "...ok" << "[end-entry]";
}

// Meant to be called once the steps are done, and once only: the control file name is moved out,
// so a second call would deliver an empty one. The tables are passed as pointers to members, which
// means that this object must outlive the use of the settings.
DefaultiniSettings defaultini::getSettings() {
    DefaultiniSettings s;
    s.controlFileName = std::move(controlFileNameCopy);
    controlFileNameCopy.clear();
    s.general = general;
    s.registeredGridCount = registeredGridCount;
    s.ncols = ncols;
    s.nrows = nrows;
    s.firstRow = firstRow;
    s.lastRow = lastRow;
    s.xllcorner = xllcorner;
    s.yllcorner = yllcorner;
    s.cellsize = cellsize;
    s.nodata = nodata_value;
    s.zonePositionByCode = &zonePositionByCode;
    s.zoneTable = &zoneTable;
    s.rowColumnRange = &columnRanges;
    s.zoneCount = zoneCount;
    s.largestZoneCode = largestZoneCode;
    s.regionTable = &regionTable;
    s.regionCount = regionTable.count;
    s.largestRegionCode = regionTable.largestCode;
    s.start = getStartDate();
    s.end = getEndDate();
    s.landUseTable = &landUseTable;
    s.soilTable = &soilTable;
    s.irrigationTable = getIrrigationTable();
    s.multiLayerLandUseTable = getMultiLayerLandUseTable();
    s.writeAsciiGrids = writeAsciiGrids;
    s.writeDoubleGrids = writeDoubleGrids;
    s.writeNetcdfGrids = writeNetcdfGrids;
    s.inputDirectory = inputDirectory;
    s.outputDirectory = outputDirectory;
    s.processRegions = &processRegions;
    return s;
}

// Opens and closes the control file itself, as step 5 has closed it. A control file without the
// section leaves the count at 1, and subStepCount changes only after the file has been closed
// without error.
int defaultini::readSubstepCount() {
    if (!openControlFile()) {
        *logger << "FATAL: Error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    int count = 1;
    // Every sub-step runs the soil, surface and groundwater models once and
    // adds a row to their control-point files: 0 would run none, a count in
    // the millions would run for days.
    if (findSection("[soil_surface_groundwater_substeps]", false))
        readInRange(controlFile, count, "sub step counter from [soil_surface_groundwater_substeps] not found",
                    "[soil_surface_groundwater_substeps]", "sub step count", ValueRange::count(maximumSubStepCount));
    closeControlFile();
    subStepCount = count;
    return count;
}

// Swapping with an empty temporary gives the memory back, where clear alone would keep the
// capacity.
void defaultini::releaseModule() {
    // The external coupling holds nothing of its own yet.
    // River links of the process regions.
    processRegions.links.clear();
    processRegions.links.shrink_to_fit();
    // The tables: multi-layer land use, land use, soil, irrigation.
    std::vector<MultiLayerLandUseEntry>().swap(multiLayerLandUseTable);
    std::vector<LandUseEntry>().swap(landUseTable);
    SoilTable().swap(soilTable);
    IrrigationTable().swap(irrigationTable);
    // The land-use layer grid array.
    std::vector<double**>().swap(landUseLayerGrids);
    // The statistics tables of the standard grids write what they still hold;
    // a table that cannot be written ends the run once everything is released.
    int tableFailure = 0;
    // Only an int code is held back until the end; another kind of exception would leave here,
    // before the grids are released.
    try {
        releaseStandardGridStatistics();
    } catch (int code) {
        tableFailure = code;
    }
    // Every registry position this object filled, with the grids it owns.
    if (gridRegistry) {
        // Looks at positions 1 to registeredGridCount + 2, so a count of 10 covers 1 to 12, but
        // does not go beyond the last usable entry. Unused positions in between are skipped.
        const int last = registeredGridCount + 2;
        for (int p = 1; p <= last && p <= GridRegistry::lastUsableEntry; ++p)
            if ((*gridRegistry)[p].isUsed()) releaseGrid(p);
    }
    std::vector<OwnedGrid>().swap(ownedGrids);
    // These pointers refer to grids held in the registry, so they are cleared with them rather
    // than left pointing at released memory.
    relCellArea = nullptr;
    zoneGrid = nullptr;
    elevationModel = nullptr;
    // Domain columns, zones, regions and the directories.
    RowColumnRange().swap(columnRanges);
    std::vector<int>().swap(zonePositionByCode);
    std::vector<ZoneRecord>().swap(zoneTable);
    regionTable = RegionTable();
    inputDirectory.clear();
    outputDirectory.clear();
    modelobject::releaseModule();
    if (tableFailure != 0) throw tableFailure;
}
