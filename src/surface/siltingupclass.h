#pragma once
// siltingupclass: silting-up (sealing) of the soil surface by rain
// ("[SiltingUpModel]").  Per cell and step it accumulates the kinetic energy
// of the rain on uncovered soil since the last soil tillage, derives the
// infiltration capacity of the sealed surface and leaves in the water input
// grid only what may infiltrate; the rest becomes "DirectRunoffSiltingUp".
// Method 1 uses the parametric law with fixed parameters, method 2 with
// parameters of the section, method 3 user expressions.
//
// The class holds members and operations; the section, grids and tables are
// in silting_up_config.cpp, the step in silting_up_step.cpp and the equations
// in silting_up_physics.

#include <memory>
#include <string>
#include <vector>

#include "config/process_regions.h"
#include "framework/memory_handling.h"
#include "framework/teilmodellklasse.h"
#include "framework/expression_parser.h"
#include "surface/silting_up_physics.h"

class siltingupclass : public teilmodellklasse {
public:
    // Module name "SiltingUpModel"; a missing section leaves it off.  Errors
    // are thrown as their int code (103 for any other failure).
    explicit siltingupclass(const SubModelSettings& settings);
    ~siltingupclass() override;

    virtual void linkInputGrids(bool interceptionFirst);
    virtual void computeStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    virtual void releaseTracers();
    void releaseModule() override;

    // Read access for tests.
    int getMethod() const { return method; }
    const SiltingUpLaw& getLaw() const { return law; }
    const std::vector<std::string>& getExpressions() const { return expressions; }
    // Minimum rain pause of subbasin position j (1..count).
    double getMinimumRainPause(int j) const { return minimumRainPause[static_cast<std::size_t>(j)]; }

protected:
    void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                           StatisticsDescriptorList& descriptors, int descriptorCount) override;

private:
    // ---- configuration (silting_up_config.cpp) ----
    void linkGrids();
    void readSection();
    void readMethodLine();
    void readCodeList();
    void readExpressionBlock();
    [[noreturn]] void codeListError(const std::string& what) const;
    void makeTables();
    void makeGrids();
    double** makeGrid(OwnedGrid& owned, const std::string& name, const std::string& fileName, int writeCode,
                      bool readable);
    void releaseOwned();

    // ---- the step (silting_up_step.cpp) ----
    // One cell of the step; a fault is logged on log and thrown as its code.
    void computeCell(int r, int c, int julianDay, ExpressionParser* parser, ParserVariableList* variables,
                     Logger& log);
    void mixTracers(int r, int c, double input, double storage);
    void releaseRunoffTracers(int r, int c, double runoff);
    // Evaluates expressions [first, last) into the list; 403 on a parser error.
    void evaluateExpressions(ExpressionParser& parser, std::size_t first, std::size_t last, Logger& log) const;
    void copyToUnitCells();
    int subbasinOf(int r, int c) const;
    bool isDomainCell(int r, int c) const {
        return domainGrid[r][c] != nodata_value && regionReader.contains(r, c);
    }

    // ---- configuration values ----
    int method = 1;
    std::string dispositionStatName, runoffStatName;
    int dispositionStatCode = 0, runoffStatCode = 0;
    struct GridFile {
        std::string name;
        int writeCode = 0;
    };
    // Disposition, rain pause, kinetic energy, time since tillage, direct runoff.
    GridFile files[5];
    std::vector<int> listedCode;          // per subbasin position 1..n: the code, -1 when taken over
    std::vector<double> minimumRainPause;  // per subbasin position 1..n, days
    int storedGridReadCode = 0;
    SiltingUpLaw law;
    std::vector<std::string> expressions;
    bool interceptionFirst = false;
    bool surfaceRoutingLooked = false;
    bool surfaceRoutingActive = false;
    int layerCount = 1;
    std::array<double, 7> logSums{};
    StatisticsDescriptorList* descriptors = nullptr;
    int descriptorCount = 0;
    StatisticsDescriptorList ownDescriptors;

    // ---- grids ----
    double** elevation = nullptr;
    std::vector<RegisteredGridReader> landUseGrids;  // layers 1..layerCount
    std::vector<double**> vegetationGrids;
    RegisteredGridReader soilTypes;
    ProcessRegionReader regionReader;  // this process's cells
    double** surfaceStorage = nullptr;
    double** waterInput = nullptr;
    bool inputLinked = false;
    double** unitOfCell = nullptr;    // "HydrologicResponseUnits"
    double** masterOfUnit = nullptr;  // "MasterHydrologicResponseUnits"
    OwnedGrid dispositionGrid, rainPauseGrid, energyGrid, tillageGrid, runoffGrid;
    std::vector<int> ownIndices;
    std::vector<std::vector<ZoneRecord>> tableZones;
    std::unique_ptr<zonalstatistic> dispositionTable, runoffTable;
    bool released = false;
};
