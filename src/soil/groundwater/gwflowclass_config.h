#pragma once
// Settings of the groundwater flow model read from "[groundwater_flow]" and
// "[groundwater_tuning]".

#include <istream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "shell/log/logger.h"

// Output names and write codes of one aquifer layer.
struct GroundwaterLayerFiles {
    std::string heads;
    std::string headsOld;  // the heads name with "_old" before its extension
    std::string flowX;
    std::string flowY;
    std::string balance;
    int headsCode = 0;
    int flowXCode = 0;
    int flowYCode = 0;
    int balanceCode = 0;
};

struct GroundwaterConfiguration {
    int method = 0;
    int maxiter = 0;
    double maxErrorAllowed = 0.0;
    double alpha = 0.0;
    double sorParameter = 0.0;
    int adaptiveSor = 0;
    int gridReadParameter = 0;
    int layerCount = 0;
    int controlRow = 0;
    int controlColumn = 0;
    std::string controlPointFileName;
    int usePondFlag = 0;
    int pondGridUsed = 0;
    double frozenDepthScaling = 1.0;
    std::vector<GroundwaterLayerFiles> layers;  // 1-based, entry 0 unused
};

// Ceilings of the counts of [groundwater_flow].
inline constexpr long maximumGroundwaterLayers = 1000;
inline constexpr long maximumGroundwaterIterations = 1000000;

struct GroundwaterReadContext {
    std::string moduleName;
    std::string outputDirectory;
    int nrows = 0;
    int ncols = 0;
    bool pondGridExists = false;
};

// The name of the previous heads: "_old" inserted before the last "." of the
// heads name, or appended when it has none ("heads.asc" gives "heads_old.asc").
std::string previousHeadsName(const std::string& heads);

// "[groundwater_flow]" after the flag and the time step.  Errors: 8 and 9 for
// a control cell outside the grid, 17 for a missing value.
void readGroundwaterSection(modelobject& reader, Logger* log, std::istream& in, const GroundwaterReadContext& context,
                            GroundwaterConfiguration& config);

// "[groundwater_tuning]" after its header, up to the end of the file, the
// first empty line or the next section header: the key line
// "frozenDepthScaling = <v>" (readKeyLines: other keys are warned about).
// frozenDepthScaling must be a finite number >= 0 (17 otherwise).
void readGroundwaterTuning(std::istream& in, GroundwaterConfiguration& config, Logger* log = nullptr,
                           const std::string& controlFileName = "");

struct GroundwaterLakeSettings {
    int lakeSwitch = 0;
    int lakeInitMethod = 0;
};

// The lake section (its header read) as far as the groundwater model needs
// it: lakes switched on require the Use-Pond-Flag 1 (214), a pond grid (28)
// and an initialization method 1 or 2 (214).  With the spin-up switch set
// the lakes are off.
GroundwaterLakeSettings readGroundwaterLakeSettings(modelobject& reader, Logger* log, std::istream& in,
                                                    const std::string& section, const std::string& moduleName,
                                                    int usePondFlag, bool pondGridExists, bool spinUp);
