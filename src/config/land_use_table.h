#pragma once
// The land-use table: one LandUseEntry per land use of "[landuse_table]".
//
// A land use describes its vegetation by curves over the year (albedo, leaf
// area index, resistances, roughness, vegetation cover, root depth, ...), one
// value per Julian-day fix point, and by scalar parameters of the reduction
// functions, the dynamic phenology, the silting-up and soil freezing.
//
// Table layout: element i (1..count) is the i-th entry of the section; element
// 0 summarises: its code is the count, its JDVegetationResetForBalance and
// JDVegetationWriteForBalance the first values of 1 or more among the entries
// (1 and 365 when there are none).
//
// An entry is written either as a block
//     3 forest method = DynamicPhenology_1 {
//         RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
//         JulDays = 1 -1 30 300 366; Albedo = ...; ... }
// or on one line (the monthly form):
//     code name albedo rsc*12 JulDays*4 LAI*4 Z0*4 VCF*4 RootDepth*4 RootDist HReduDry
//
// Curves are vectors of count + 1 elements, element 0 equal to element count;
// JulDays[0] is the last fix point's day - 366.  With the monthly form the
// curves rsc, rs_interception and rs_evaporation hold 14 monthly values
// (0 December of the previous year .. 13 January of the next year).
//
// The day-curve operations (defined in day_curves.cpp) are reentrant: they
// read the record and the linked per-cell grids only, allocate nothing and
// log only on the way to an error, so the cell loops call them concurrently.

#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/day_curves.h"
#include "framework/value_range.h"

class Logger;

class LandUseEntry {
public:
    // Methods of a land use.
    static constexpr int methodMonthly = 1;
    static constexpr int methodVariableDayCount = 2;
    static constexpr int methodDynamicPhenology1 = 3;
    static constexpr int methodDynamicPhenology2 = 4;
    static constexpr int methodDynamicPhenology3 = 5;
    static constexpr int methodDynamicPhenology4 = 6;
    // Longest name kept (the name buffer holds 200 bytes).
    static constexpr std::size_t maximumNameLength = 199;

    LandUseEntry() = default;
    explicit LandUseEntry(int code) : code(code) {}

    // ---- reading (land_use_table.cpp) ---------------------------------------
    // The file and the line of the entry's first line, named by the messages
    // of the values read after it.
    void setSource(const std::string& file, long line) {
        sourceFile = file;
        sourceLine = line;
    }
    // Fills the entry from the text of one block; methodKeyword is one of
    // "VariableDayCount", "DynamicPhenology_1" .. "DynamicPhenology_4".  Any
    // failure logs its own entry where it has one, then "FATAL: landuse table
    // code <code>: some values could not be read\n<block>", and throws 29.
    void readFromBlock(Logger& log, const std::string& block, const std::string& methodKeyword);
    // What the values read cannot show one by one: the fix points' days
    // ascend; 29 otherwise.
    void checkRanges(Logger& log, const std::string& fileName) const;
    // The days of the fix points ascend (dynamic fix points apart); 29 otherwise.
    void checkFixPointsAscend(Logger& log, const ValueSource& where) const;
    // Fills the entry from one line of the monthly form; failure: the same
    // common message with the line, int 29.  variant 2 is this system's.
    void readFromLine(Logger& log, const std::string& line, int variant);
    // "JulDays" of the block (from its "{" on): count, JulDays, JulDaysCorrected.
    void readJulDays(Logger& log, const std::string& block);
    // Extracts n numbers of key into values[1..n] (n + 1 elements) and sets
    // values[0] := values[n].  Returns false when the key is missing.  Fewer
    // numbers than n, or more, fail the entry (29); so does a piece that is not, as a
    // whole, a number of range (the range message first).
    bool readCurve(Logger& log, const std::string& block, const std::string& key, std::vector<double>& values, int n,
                   const ValueRange& range);
    void readSoilTillage(Logger& log, const std::string& block);

    // ---- day curves (day_curves.cpp) ------------------------------------------
    static int computeJulianDay(int day, int month, int year) { return daycurve::computeJulianDay(day, month, year); }

    // Altitude-corrected fix points of one call: a view that computes element i
    // on demand from the record, the elevation and the cell's start day.
    class CorrectedFixPoints {
    public:
        CorrectedFixPoints(const LandUseEntry& entry, double elevation, int startDay)
            : entry_(&entry), elevation_(elevation), startDay_(startDay) {}
        int operator[](int i) const;
        int size() const { return entry_->count + 1; }

    private:
        const LandUseEntry* entry_;
        double elevation_;
        int startDay_;
    };

    // Checks every corrected fix point 1..count against -1..366 (first failure:
    // the altitude-correction message, int 152) and returns the corrected list.
    CorrectedFixPoints correctFixPoints(Logger& log, double elevation, int startDay) const;
    // Index 1..count+1 of the first corrected fix point on or after the day or
    // below 0; corrected receives the list of this call.  An index outside
    // 1..count+1 logs the range message and throws 151.
    int findFixPoint(Logger& log, int julianDay, double elevation, int startDay, CorrectedFixPoints* corrected = nullptr) const;

    double getRscForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getRsInterceptionForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getRsEvaporationForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getZ0ForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getLAIForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getVCFForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getRootDepthForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getAlbedoForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    // Layer 1's per-cell values.
    double getStemDiameterForDay(Logger& log, int julianDay, double elevation, int row, int col) const;
    double getResidueCoverageForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;

    double getRscForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row, int col) const;
    double getRsInterceptionForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row,
                                    int col) const;
    double getRsEvaporationForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row,
                                   int col) const;
    double getZ0ForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row, int col) const;
    double getLAIForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row, int col) const;
    double getVCFForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row, int col) const;
    double getRootDepthForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row,
                               int col) const;
    double getAlbedoForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row,
                            int col) const;
    double getStemDiameterForDate(Logger& log, int day, int month, int year, double elevation, int row, int col) const;
    double getResidueCoverageForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row,
                                     int col) const;

    // The n-factor on the plain fix points (no altitude correction, no hold).
    double getNFactorForDay(Logger& log, int julianDay) const;
    double getNFactorForDate(Logger& log, int day, int month, int year) const;

    // The day (as a double) when it opens / closes the vegetation period of
    // the balances, -1 when it does not, 0 when no period is defined.
    double getVegetationStartForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getVegetationStopForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col) const;
    double getVegetationStartForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row,
                                     int col) const;
    double getVegetationStopForDate(Logger& log, int day, int month, int year, double elevation, int layer, int row,
                                    int col) const;

    // Start state of the dynamic phenology for the run's start date (methods
    // 3, 4 and 6 only).
    void initStartState(int day, int month, int year);

    // Per-cell links of the dynamic phenology, indexed by layer (1-based):
    // references to the configuration's lists, not copies.
    void setCellFixPoints(const std::vector<double***>* stacks, int levelCount) {
        cellFixPoints = stacks;
        CellFixPointCount = levelCount;
    }
    void setPhenoStartGrids(const std::vector<double**>* grids) { phenoStartGrids = grids; }
    void setForcingSumGrids(const std::vector<double**>* grids) { forcingSumGrids = grids; }
    void setFStarGrids(const std::vector<double**>* grids) { fStarGrids = grids; }

    // ---- accessors ------------------------------------------------------------
    const std::string& getName() const { return name; }
    int getCode() const { return code; }
    void setCode(int value) { code = value; }
    int getMethod() const { return method; }
    int getFixPointCount() const { return count; }
    int getCellFixPointCount() const { return CellFixPointCount; }
    const std::vector<int>& getJulDays() const { return JulDays; }
    const std::vector<double>& getAltDeps() const { return AltDep; }
    const std::vector<double>& getForcingThresholds() const { return ForcingThreshold; }
    int getJulDay(int i) const { return i < 0 || i > count ? -1 : JulDays[static_cast<std::size_t>(i)]; }
    double getAltDep(int i) const { return i < 0 || i > count ? 0.0 : AltDep[static_cast<std::size_t>(i)]; }
    double getForcingThreshold(int i) const {
        return i < 0 || i > count || method != methodDynamicPhenology3 ? -1.0 : ForcingThreshold[static_cast<std::size_t>(i)];
    }
    double getRootDist() const { return RootDist; }
    double getHReduDry() const { return HReduDry; }
    double getTReduWet() const { return TReduWet; }
    double getLimitReduWet() const { return LimitReduWet; }
    double getETPHamonFactor() const { return ETPHamonFactor; }
    double getIntercepCap() const { return IntercepCap; }
    double getStressFactorDynPhen() const { return StressFactorDynPhen; }
    int getTStart() const { return TStart; }
    void setTStart(int value) { TStart = value; }
    unsigned char getUseDP1Start() const { return UseDP1Start; }
    void setUseDP1Start(unsigned char value) { UseDP1Start = value; }
    int getDynamicFixPoint() const { return DynamicFixPoint; }
    double getFStar() const { return FStar; }
    int getJDReset_TStart() const { return JDReset_TStart; }
    int getDP1_t1_dorm() const { return DP1_t1_dorm; }
    double getDP1_T_Bf() const { return DP1_T_Bf; }
    int getDP2_t0_dorm() const { return DP2_t0_dorm; }
    int getDP2_t1_dorm() const { return DP2_t1_dorm; }
    double getDP2_T_Bf() const { return DP2_T_Bf; }
    double getDP2_T_Bc() const { return DP2_T_Bc; }
    double getDP2_Par_a() const { return DP2_Par_a; }
    double getDP2_Par_b() const { return DP2_Par_b; }
    double getDP2_Offset_1() const { return DP2_Offset_1; }
    double getDP2_Offset_2() const { return DP2_Offset_2; }
    int getDP4_t0_dorm() const { return DP4_t0_dorm; }
    int getDP4_t1_dorm() const { return DP4_t1_dorm; }
    double getDP4_T0() const { return DP4_T0; }
    double getDP4_T1() const { return DP4_T1; }
    double getDP4_Par_a() const { return DP4_Par_a; }
    double getDP4_Par_b() const { return DP4_Par_b; }
    double getDP4_T_xylstop() const { return DP4_T_xylstop; }
    int getDP4_t_xs1() const { return DP4_t_xs1; }
    int getDP4_SPSLF() const { return DP4_SPSLF; }
    int getMaxStartJDforDP1() const { return maxStartJDforDP1; }
    int getStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
    int getStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
    int getJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
    void setJDVegetationResetForBalance(int value) { JDVegetationResetForBalance = value; }
    int getJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
    void setJDVegetationWriteForBalance(int value) { JDVegetationWriteForBalance = value; }
    int getUseInternalParameters() const { return useInternalParameters; }
    void setUseInternalParameters(int value) { useInternalParameters = value; }
    std::string getUseInternalParametersText() const { return useInternalParametersText; }
    int testUseInternalParameters(int bits) const { return bits & useInternalParameters; }
    int getSR_cultivation() const { return SR_cultivation; }
    double getSR_CropDistX() const { return SR_CropDistX; }
    double getSR_CropDistY() const { return SR_CropDistY; }
    double getSR_K_ST() const { return SR_K_ST; }
    double getSR_C_WR() const { return SR_C_WR; }
    double getNfFreezing() const { return nf_freezing; }
    double getNfThawing() const { return nf_thawing; }
    // Number of tillage days and the list (element 0 = last day - 366).
    void getSoilTillage(int& tillageCount, std::span<const int>& days) const {
        tillageCount = SoilTillageCount;
        days = SoilTillage;
    }
    // Coefficients 1..3 of the four-value lists.
    void getSR_rough_coeff1(double& c1, double& c2, double& c3) const {
        c1 = SR_rough_coeff1[1];
        c2 = SR_rough_coeff1[2];
        c3 = SR_rough_coeff1[3];
    }
    void getSR_rough_coeff2(double& c1, double& c2, double& c3) const {
        c1 = SR_rough_coeff2[1];
        c2 = SR_rough_coeff2[2];
        c3 = SR_rough_coeff2[3];
    }

private:
    enum class Curve { Rsc, RsInterception, RsEvaporation, Z0, LAI, VCF, RootDepth, Albedo, StemDiameter, ResidueCoverage };
    const std::vector<double>& curveOf(Curve curve) const;
    // Whether the curve keeps the value before the dynamic fix point.
    bool holdsAtDynamicFixPoint(Curve curve) const;
    // The cell's start day of the season for the standard path, -1 when unknown.
    int startDayOfCell(int layer, int row, int col) const;
    bool usesCellFixPoints() const;
    double curveForDay(Logger& log, Curve curve, int julianDay, double elevation, int layer, int row, int col) const;
    double curveForDate(Logger& log, Curve curve, int day, int month, int year, double elevation, int layer, int row,
                        int col) const;
    double standardPath(Logger& log, Curve curve, int julianDay, double elevation, int layer, int row, int col) const;
    double cellPath(Curve curve, int julianDay, int layer, int row, int col) const;
    // Interval index k of the per-cell path for the day (step 1).
    int cellInterval(const double* q, double x) const;
    const double* cellList(int layer, int row, int col) const;

    [[noreturn]] void failEntry(Logger& log, const std::string& text) const;
    // The value text of key in text read as a whole number of range (a whole
    // number when the range takes whole numbers only); any other text logs
    // the range message at the key's line, then fails the entry with text.
    // fixPoint (from 1) names the element of a curve or list, 0 a scalar.
    double valueInRange(Logger& log, const std::string& text, const std::string& key, std::string_view value,
                        const ValueRange& range, std::size_t fixPoint = 0) const;
    void readGeneralKeys(Logger& log, const std::string& block);
    void readPhenologyKeys(Logger& log, const std::string& block);
    void readCurvesAndRemainingKeys(Logger& log, const std::string& block);
    void setOneLineDefaults();

    std::string name;
    std::string sourceFile;
    long sourceLine = 0;
    int code = 0;
    int method = 0;
    int count = 0;
    int CellFixPointCount = 0;
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;
    int JDVegetationWriteForBalance = 0;
    int useInternalParameters = 255;
    std::string useInternalParametersText = "11111111";
    const std::vector<double***>* cellFixPoints = nullptr;
    const std::vector<double**>* phenoStartGrids = nullptr;
    const std::vector<double**>* fStarGrids = nullptr;
    const std::vector<double**>* forcingSumGrids = nullptr;
    int TStart = 0;
    int DynamicFixPoint = 0;
    std::vector<int> JulDays;
    std::vector<int> JulDaysCorrected;
    std::vector<double> rsc;
    std::vector<double> rs_interception;
    std::vector<double> rs_evaporation;
    std::vector<double> Albedo;
    std::vector<double> LAI;
    std::vector<double> Z0;
    std::vector<double> VCF;
    std::vector<double> RootDepth;
    std::vector<double> AltDep;
    std::vector<double> ForcingThreshold;
    double RootDist = 0.0;
    double HReduDry = 0.0;
    double TReduWet = 0.0;
    double LimitReduWet = 0.0;
    double ETPHamonFactor = 1.0;
    double FStar = 0.0;
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0.0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    double DP2_T_Bc = 0.0;
    double DP2_T_Bf = 0.0;
    double DP2_Par_a = 0.0;
    double DP2_Par_b = 0.0;
    double DP2_Offset_1 = 0.0;
    double DP2_Offset_2 = 0.0;
    int DP4_t0_dorm = 0;
    int DP4_t1_dorm = 0;
    double DP4_T0 = 0.0;
    double DP4_T1 = 0.0;
    double DP4_Par_a = 0.0;
    double DP4_Par_b = 0.0;
    double DP4_T_xylstop = 0.0;
    int DP4_t_xs1 = 0;
    int DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    unsigned char UseDP1Start = 0;
    double StressFactorDynPhen = 0.0;
    double IntercepCap = -1.0;
    std::vector<int> SoilTillage{-9999};
    int SoilTillageCount = 0;
    int SR_cultivation = 0;
    std::vector<double> SR_StemDiameter;
    std::vector<double> SR_ResidCovrg;
    double SR_CropDistX = 0.0;
    double SR_CropDistY = 0.0;
    double SR_K_ST = 0.0;
    double SR_C_WR = 0.0;
    std::vector<double> SR_rough_coeff1{0.0, 0.0198, 0.712, 0.142};
    std::vector<double> SR_rough_coeff2{0.0, 0.0198, 0.712, 0.142};
    std::vector<double> n_factor;
    double nf_freezing = -9999.9;
    double nf_thawing = -9999.9;
};

// Reads the entries of "[landuse_table]" from the stream, which stands at the
// line after the section header: a line whose first number is the count, then
// count entries.  Returns count + 1 records (element 0 the summary).  A count
// line without a number, a negative count, a section that ends early and a
// block whose "}" never comes are reported as failures of the table (29).
// Every entry's values are checked against their range (the albedo in
// [0, 1], the Hamon factor >= 0, every number finite; the curves the
// parameter grids clamp need only be finite): 29 naming the file (fileName),
// the land use and the key.
std::vector<LandUseEntry> readLandUseTable(std::istream& in, Logger& log, int variant,
                                           const std::string& fileName = "control file");
