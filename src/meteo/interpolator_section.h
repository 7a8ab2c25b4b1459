#pragma once
// The control-file section of one interpolator ("[<variable name>]") and the
// description text of its statistics table.
//
// Values are read by position: the method, one whole line per station file
// (its first word the file name, "AdditionalColumns=<n>" anywhere on it), one
// whole line of method parameters (methods 9 to 12) or the regression file
// name (methods 1 to 8), the result grid, write code, scaling factor,
// statistics file and code, nodata bound, inverse-distance weight, fraction
// and radius, anisotropy slope and ratio, the two limits with their
// replacements, and the scenario settings.

#include <array>
#include <istream>
#include <string>
#include <vector>

class Logger;
class modelobject;

struct InterpolatorSection {
    int method = 0;
    int stationFileCount = 1;
    std::array<std::string, 2> stationFileNames;
    std::array<std::string, 2> stationFileLines;
    std::array<int, 2> additionalColumns{};
    // Method 9: the GIF value mapping.
    double gifF1 = 0.0, gifX1 = 0.0, gifF2 = 0.0, gifX2 = 0.0;
    int gifThreshold = 0;
    // Methods 10 and 11.
    double lowerInversion = 0.0, upperInversion = 0.0, regressionTolerance = 0.0, clusterRange = 0.0;
    int inversionOverlap = 0;
    // Methods 10, 11 (above the upper inversion) and 12 (below the inversion).
    double lapseRate = 0.0;
    // Method 12: the lapse rate above the inversion height (upperInversion).
    double upperLapseRate = 0.0;
    std::string pTypeText;
    int isPType = 0;
    std::string regressionFileName;
    std::string resultGridName;
    int writeCode = 0;
    double scalingFactor = 1.0;
    std::string statisticsFileName;
    int statisticsCode = 0;
    double nodataBound = 0.0;
    double idwWeight = 2.0;
    double idwFraction = 0.0;
    // Squared when the weight selects the inverse squared distance.
    double maxDistance = 0.0;
    double anisotropySlope = 0.0;  // degrees as read
    double anisotropyRatio = 1.0;
    double lowerLimit = 0.0, lowerReplacement = 0.0, upperLimit = 0.0, upperReplacement = 0.0;
    int szenUse = 0;
    int szenMeth = 0;
    int szenNum = 0;
    std::array<std::string, 13> scenarioGridFiles;  // months 1..12
    // Per scenario point (rows 1..szenNum, row 0 unused): columns 1, 2 x and
    // y, 3..14 January..December, 15 the value of the current day.
    std::vector<std::array<double, 16>> scenarioTable;
};

// Reads the section from reader's control file (file, opened by the caller).
// Errors: 17 section or value missing, 49 station file line or method line,
// 17 scenario grid name, 48 scenario number.
InterpolatorSection readInterpolatorSection(modelobject& reader, std::istream& file, Logger& log,
                                            const std::string& name);

// The description text of the statistics table; an empty text for a method
// outside 1..12.
std::string describeInterpolation(const InterpolatorSection& s, const std::string& name, const std::string& zoneFile,
                                  const std::string& controlFile);
