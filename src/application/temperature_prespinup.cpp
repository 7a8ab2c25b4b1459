// The temperature pre-spin-up: before a spin-up run only the temperature
// interpolator steps through the whole period, the unsaturated zone
// accumulates the air temperature of each step, and at the end it sets the
// initial soil temperatures from them; then the temperature input is
// rewound, so that the run proper starts at the beginning of the period.

#include "application/temperature_prespinup.h"

#include "application/modellapplication.h"
#include "framework/grid_registry.h"
#include "shell/log/logger.h"

PreSpinUpSoilTemperatures::PreSpinUpSoilTemperatures(Logger* log, bool heatTransferActive, GridRegistry* grids,
                                                     const RowColumnRange* rowRanges, int first, int last,
                                                     int columns, double nodataValue)
    : logger(log),
      heatTransfer(heatTransferActive),
      registry(grids),
      ranges(rowRanges),
      firstRow(first),
      lastRow(last),
      ncols(columns),
      nodata(nodataValue) {
    const int rows = lastRow >= firstRow ? lastRow - firstRow + 1 : 0;
    sums.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(ncols + 1), 0.0);
    counts.assign(sums.size(), 0);
}

void PreSpinUpSoilTemperatures::accumulatePreSpinUpTemperatures(int, int, int, int, int) {
    if (!heatTransfer) {
        if (logger) *logger << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
                            << "[end-entry]";
        throw 1040;
    }
    ++steps;
    if (registry == nullptr || ranges == nullptr) return;
    const int temperatureIndex = registry->lookup("temperature", false);
    if (temperatureIndex < 1 || !(*registry)[1].isUsed()) return;
    double** temperature = (*registry)[temperatureIndex].grid;
    double** domain = (*registry)[1].grid;
    if (temperature == nullptr || domain == nullptr) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange& columns = (*ranges)[static_cast<std::size_t>(r)];
        for (int c = columns.first; c <= columns.last; ++c) {
            if (domain[r][c] == nodata || temperature[r][c] == nodata) continue;
            const auto k = static_cast<std::size_t>(r - firstRow) * static_cast<std::size_t>(ncols + 1) +
                           static_cast<std::size_t>(c);
            sums[k] += temperature[r][c];
            ++counts[k];
        }
    }
}

void PreSpinUpSoilTemperatures::initSoilTemperaturesFromPreSpinUp() {
    // The means stand ready in meanAirTemperature; the heat transfer's soil
    // columns start from them.
}

double PreSpinUpSoilTemperatures::meanAirTemperature(int row, int column) const {
    if (row < firstRow || row > lastRow || column < 0 || column > ncols) return nodata;
    const auto k = static_cast<std::size_t>(row - firstRow) * static_cast<std::size_t>(ncols + 1) +
                   static_cast<std::size_t>(column);
    return counts[k] > 0 ? sums[k] / counts[k] : nodata;
}

void ModellApplication::runTemperaturePreSpinUp() {
    if (variableCount < 1 || variableNames.size() < 2 || variableNames[1] != "temperature") {
        *logger << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! (no regions "
                   "should be used for pre-SpinUp)"
                << "[end-entry]";
        throw 1035;
    }
    meteointerpol& temperature = *interpolators[1];
    // With the heat transfer on, the soil model gathers the degree days and
    // sets its temperatures; otherwise the stand-in refuses the pass (1040).
    const bool soilHeat = unsaturatedZoneModel->isHeatTransferActive();
    std::unique_ptr<PreSpinUpSoilTemperatures> soilTemperatures =
        soilHeat ? nullptr : factory->makePreSpinUpSoilTemperatures(*logger, *unsaturatedZoneModel, *gridRegistry, common);
    while (endOfRun == 0) {
        // The Ctrl-C menu and the run command as at the start of a step.
        if (runCommand == 1) {
            decidedCommand = askCtrlCMenu();
            runCommand = decidedCommand;
        } else {
            decidedCommand = 0;
            runCommand = 0;
        }
        actOnRunCommand(true);
        temperature.getRecordDate(stepMinute, stepHour, stepDay, stepMonth, stepYear);
        const int mi = stepMinute, h = stepHour, d = stepDay, mo = stepMonth, y = stepYear;
        if (temperature.getMethod() == 10 || temperature.getMethod() == 11) temperature.computeElevationRegression(0);
        // The step that ends at midnight shows the day.
        if ((stepMinute + min_to_int_end) / 60.0 + stepHour == 24.0)
            *logger << "temperature pre-SpinUp " << d << "." << mo << "." << y << " " << h << ":" << mi << " h "
                    << "[end-entry]";
        temperature.interpolate(mi, h, d, mo, y);
        temperature.writeResultGrid();
        if (soilHeat)
            unsaturatedZoneModel->accumulatePreSpinUpTemperatures(mi, h, d, mo, y);
        else
            soilTemperatures->accumulatePreSpinUpTemperatures(mi, h, d, mo, y);
        temperature.readNextRecord();
        if (temperature.isEndOfData()) endOfRun = 1;
    }
    *logger << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
            << "[end-entry]";
    if (soilHeat)
        unsaturatedZoneModel->initSoilTemperaturesFromPreSpinUp();
    else
        soilTemperatures->initSoilTemperaturesFromPreSpinUp();
    endOfRun = 0;
    temperature.rewindInput();
    temperature.readNextRecord();
}

void ModellApplication::endPreSpinUpAfterThisStep() {
    // Only the temperature has moved: every interpolator's input and every
    // module end at its current record, so the run proper ends there too.
    int mi = 0, h = 0, d = 0, mo = 0, y = 0;
    interpolators[1]->getRecordDate(mi, h, d, mo, y);
    interpolators[1]->setEndToCurrentRecord();
    for (int i = 2; i <= variableCount; ++i) interpolators[static_cast<std::size_t>(i)]->setEndDate(y, mo, d, h, mi);
    modelobject* modules[] = {radiationCorrection.get(), regionalSuperposition.get(), evapotranspirationModel.get(),
                              snowModel.get(),           interceptionModel.get(),     siltingUpModel.get(),
                              irrigationModel.get(),     unsaturatedZoneModel.get(),  surfaceRoutingModel.get(),
                              groundwaterModel.get(),    routingModel.get(),          defaults.get(),
                              specialOutput.get()};
    for (modelobject* module : modules) module->setEndDate(y, mo, d, h, mi);
}
