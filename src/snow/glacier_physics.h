#pragma once
// The equations of the glacier part of the snow module as plain functions:
// the glacier share of a cell, the firn of a cold start, the melt of ice and
// firn after the snow on the glacier part, the depletion of the firn levels,
// the linear storages of the glacier runoff and the name of the table of the
// snow melt on glaciers.
//
// Amounts of water in mm, temperatures in degrees Celsius, storage constants
// and time steps in hours.

#include <string>

namespace snow {

// Glacier methods: 1 and 2 static, 11, 12 and 13 with changing glacier area.
bool isGlacierMethod(int glacierMethod);
bool isDynamicGlacierMethod(int glacierMethod);
// Methods whose melt is corrected by the radiation (2, 12, 13).
bool glacierMethodUsesRadiation(int glacierMethod);

// The cell's glacier share: the value clamped to 0..1 (nodata is below 0).
double glacierShare(double value);

// Water equivalent of every firn level at a cold start:
// max(0, (elevation - firnBase) * deltaPerMetre).
double coldStartFirnLevel(double elevation, double firnBase, double deltaPerMetre);

// The melt rates of one cell and step.
struct GlacierMeltParameters {
    int glacierMethod = 11;
    double T0 = 0.0;
    double DDFice = 0.0;
    double DDFfirn = 0.0;
    double DDFsnow = 0.0;
    double MF = 0.0;
    double Asnow = 0.0;  // seasonal radiation coefficient of snow and firn
    double Aice = 0.0;   // seasonal radiation coefficient of ice
    double stepsPerDay = 1.0;
};

// Melt potential of snow (on or off the glacier part) in the step: 0 at or
// below T0 or without snow, else dT DDFsnow / spd (methods 1, 11) or
// (rad Asnow + MF / spd) dT (methods 2, 12).
double glacierSnowMelt(const GlacierMeltParameters& p, double temperature, double radiation, double snowStorage);

// Ice and firn melt of a cell whose glacier part is free of snow, with the
// snow melt of the step Mg subtracted; negative rates give 0.  debris is
// the cell's debris value times the global scaling.
double iceMeltRate(const GlacierMeltParameters& p, double temperature, double radiation, double snowMelt,
                   double debris);
double firnMeltRate(const GlacierMeltParameters& p, double temperature, double radiation, double snowMelt);

// Removes the firn melt h from the levels 1..levelCount (level 1 the
// youngest; levels[0] is the sum and is set to the new total).  A level
// that runs out passes the deficit on to the next; returns the deficit left
// after the last level, which melts ice.
double depleteFirn(double* levels, int levelCount, double melt, double nodata);

// One step of a linear storage of the glacier runoff: c = exp(-dt / k),
// content = (1 - c) input / share + c content; share <= 0 empties it.
double linearStorageStep(double content, double input, double share, double dtHours, double kHours);

// The table of the snow melt on glaciers of the static methods takes the
// name of the total melt table: the part before the last ".", "_qsgl_",
// then the part from the last "." on; a name without "." gives the name
// followed by "_qsgl_".
std::string snowOnGlacierTableName(const std::string& totalTableName);

}  // namespace snow
