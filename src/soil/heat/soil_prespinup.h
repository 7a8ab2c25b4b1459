#pragma once
// The soil temperatures of a temperature pre-spin-up: degree days from the
// air temperatures of a pass over the whole model period, and from them the
// mean annual ground temperature at about 1 m depth and the initial
// temperature profile of a column, frozen or thawed.  Pure functions of one
// cell: no state, no allocation, no logging.

// Whether a step of that hour and minute ends the day: hour * 60 + the
// whole part of (data time shift (h) * 60 + minute) is 1440.
bool preSpinUpStepEndsDay(int hour, int minute, double timeShiftHours) noexcept;

// Ends a day: the day's mean (sum / steps) of 0 or more adds to the thawing
// degree days, a negative mean's magnitude to the freezing degree days; the
// daily sum restarts at 0.
void closePreSpinUpDay(double& dailySum, int stepsOfDay, double& freezingDegreeDays,
                       double& thawingDegreeDays) noexcept;

// Conductivity of soil of porosity phi and water content theta, the pore
// water conducting with lambdaFluid (water or ice): D lambdaDry^((1 - phi) /
// D) lambdaFluid^(theta / D) + (phi - theta) 0.0262, D = 1 - phi + theta.
double preSpinUpConductivity(double porosity, double theta, double lambdaDry, double lambdaFluid) noexcept;

// The soil column of a cell as the profile needs it (arrays by layer, z by
// geodetic level: z[0] the surface, z[k] the bottom of layer k).
struct PreSpinUpColumn {
    int n = 0;
    const double* thickness = nullptr;
    const double* thetaSat = nullptr;
    const double* theta = nullptr;
    const double* dryConductivity = nullptr;
    const double* z = nullptr;
};

// What the pass gathered at a cell and the values that turn it into
// temperatures.
struct PreSpinUpClimate {
    double meanAirTemperature = 0.0;  // Ta
    double freezingDegreeDays = 0.0;
    double thawingDegreeDays = 0.0;
    double years = 1.0;
    double nFactorFreezing = 1.0;
    double nFactorThawing = 1.0;
    double heatFlux = 0.06;  // W/m2 from below
    double lambdaWater = 0.5562;
    double lambdaIce = 2.33;
};

// Reference layer of about 1 m depth: the first layer at whose bottom the
// summed thickness reaches 1 m, else n.
int preSpinUpReferenceLayer(const PreSpinUpColumn& column) noexcept;

// The mean annual ground temperature T* and the profile T (levels 0..n):
// frozen ground (T* < 0) takes T* at the reference layer k, the heat flux
// gradient below it and the line from Ta at the surface above it; thawed
// ground Ta at level 1 and the heat flux gradient below (level 0 is left as
// it is).  Returns T*.
double preSpinUpProfile(const PreSpinUpColumn& column, const PreSpinUpClimate& climate, double* T) noexcept;
