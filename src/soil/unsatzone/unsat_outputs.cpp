/*
 * Builds the texts that accompany the unsaturated zone's start: the table list, the header lines
 * and the soil water reports are returned as values, and createControlPointFiles alone touches the
 * disk. That function takes each header from controlPointHeader or temperatureControlPointHeader,
 * writes it to a new file and closes it, so that rows can later be appended below it. The
 * functions share no state. What ties them to the row writer is the number and order of the
 * columns, which must be the same on both sides.
 */
#include "soil/unsatzone/unsat_outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"

namespace {

// Formats in two passes: the first snprintf only measures, the second fills a buffer one character
// longer for the terminating zero, which the last resize cuts off again. A negative size, the sign
// of a formatting error, is taken as 0 and gives an empty text.
std::string formatted(const char* format, auto... values) {
    const int size = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.resize(static_cast<std::size_t>(std::max(size, 0)));
    return text;
}

// Ends the header line as well as listing the layers: first 1 and last 3 give "[1]", "[2]" and
// "[3]", each followed by a tab, then the line break. With last below first just the line break
// remains.
std::string layerColumns(int first, int last) {
    std::string text;
    for (int k = first; k <= last; ++k) text += formatted("[%d]\t", k);
    return text + "\n";
}

}  // namespace

std::optional<std::string> immobilisationFileName(const std::string& profileMoistureFile) {
    const std::size_t dot = profileMoistureFile.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    // The last dot counts, so "theta.v1.grid" becomes "theta.v1_immo.grid".
    return profileMoistureFile.substr(0, dot) + "_immo" + profileMoistureFile.substr(dot);
}

std::vector<SoilStatisticsTable> soilStatisticsTables(const UnsatzonConfiguration& config,
                                                      const HeatTransferSettings& heat) {
    using C = SoilTableCondition;
    const auto& s = config.statistics;
    // Positions in this list identify the tables elsewhere in the class (tableListPositions), so a
    // new entry in the middle shifts the ones behind it. The condition is merely recorded here;
    // all entries are returned whatever the configuration says.
    std::vector<SoilStatisticsTable> tables = {
        {s[statGroundwaterLevel], "groundwater level [m below surface] (GWSTAND)", 5, C::always},
        {s[statRecharge], "groundwater recharge per zone [mm] (GWN)", 5, C::always},
        {s[statRootZoneMoisture], "rel. soil moisture 0..root depth per zone ", 5, C::always},
        {s[statProfileMoisture], "abs. soil moisture 0..profile depth per zone ", 5, C::always},
        {s[statRootDepth], "root depth [mm per zone] ", 5, C::always},
        {s[statInfiltrationExcess], "Infiltration excess [mm per zone]  ", 5, C::always},
        {s[statDirectRunoff], "direct discharge [mm per Zone] (QD)", 6, C::always},
        {s[statInterflow], "Interflow [mm per zone]", 6, C::always},
        {s[statBaseflow], "base flow [mm per Zone]", 6, C::always},
        {s[statTotalRunoff], "total runoff [mm per zone] (sum of QB, QI und QD)", 6, C::always},
        {s[statMacropores], "macropore_infiltration_per_zone_[mm] ", 6, C::always},
        {s[statInfiltration], "total_infiltration_per_zone_[mm] ", 6, C::always},
        {config.subStepStatistics, "Number_of_Substeps_per_Time_Step[-] ", 6, C::dynamicStep},
        {heat.thawDepthStatistics, "soil thaw depth [m] ", 5, C::heatTransfer},
        {s[statDrainage], "drainage discharge [mm per zone] (QDRAIN)", 5, C::drainage},
        {s[statPonding], "ponding water storage content [mm per zone]  ", 5, C::ponding},
    };
    // A name without a dot leaves an empty file name instead of failing here, because runs without
    // glaciers never need this table.
    NamedOutput immo{immobilisationFileName(s[statProfileMoisture].name).value_or(std::string()),
                     s[statProfileMoisture].code};
    tables.push_back({immo, "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5,
                      C::glaciers});
    return tables;
}

std::string controlPointHeader(UnsatControlPointFile file, int row, int column, int layerCount,
                               int vegetationLayers) {
    switch (file) {
        case pointHydraulicHead:
            return formatted("YY\tMM\tDD\tHH\thhyd[%d][%d]", row, column) + layerColumns(1, layerCount);
        case pointTheta:
            return formatted("YY\tMM\tDD\tHH\ttheta[%d][%d]", row, column) + layerColumns(1, layerCount);
        case pointBottomFlux:
            return formatted("YY\tMM\tDD\tHH\tq_bottom[%d][%d]", row, column) + layerColumns(1, layerCount);
        // The layer columns start at 0, unlike those of the other layer files, since element 0
        // holds a value of its own. The rows are written from 0 to match.
        case pointEvapotranspiration:
            return formatted("YY\tMM\tDD\tHH\tetr[%d][%d](etr[0] is evaporation from first layer)", row, column) +
                   layerColumns(0, layerCount);
        case pointInterflow:
            return formatted("YY\tMM\tDD\tHH\tinterflow_per_layer[%d][%d]", row, column) +
                   layerColumns(1, layerCount);
        // Names 18 fixed columns and six per vegetation layer, so two vegetation layers give 30.
        // writePendingPointOutput computes the same number for the rows, and both must change
        // together. The fixed part ends without a tab because each vegetation group brings its own
        // leading one.
        case pointOtherData: {
            std::string text = formatted("YY\tMM\tDD\tHH\totherdata[%d][%d]", row, column) +
                               "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\t"
                               "INFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
            for (int i = 1; i <= vegetationLayers; ++i)
                text += formatted("\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", i, i, i, i, i, i);
            return text + "\n";
        }
        default:
            return {};
    }
}

std::string temperatureControlPointHeader(int row, int column, int layerCount) {
    return formatted("YY\tMM\tDD\tHH\ttemper[%d][%d]", row, column) + layerColumns(1, layerCount);
}

int controlPointBufferRecords(int valuesPerRecord) {
    // With 20 values a record takes 20 * 8 + 16 = 176 bytes and 11915 records fit. A record larger
    // than the whole buffer would give 0, which the maximum lifts to 1. The product is formed in
    // long to keep it out of int arithmetic.
    return std::max(1, static_cast<int>(2097152 / (static_cast<long>(valuesPerRecord) * 8 + 16)));
}

bool isControlCell(int controlRow, int controlColumn, const RegisteredGridReader& regions, int processRank) {
    // The row is tested before the region grid is read, so a control row of 0 or less never
    // becomes an index.
    if (controlRow < 1) return false;
    return !regions || regions(controlRow, controlColumn) == processRank;
}

void createControlPointFiles(Logger* log, const std::array<std::string, controlPointFileCount>& files, int row,
                             int column, int layerCount, int vegetationLayers,
                             const std::string* temperatureFile) {
    // Indexed by the numeric value of UnsatControlPointFile, as the file names are, and not by the
    // creation order below. A change to the enumeration has to be carried over here.
    const char* kinds[controlPointFileCount] = {"bottom fluxes", "soil theta", "hydraulic head", "other detail data",
                                                "transpiration/evaporation per layer", "interflow"};
    const auto create = [&](const std::string& path, const std::string& header, const std::string& kind) {
        int error = 0;
        // The file waits under a temporary name until the run ends; the
        // rows are appended there.
        ReplacedFile output(path);
        FileHandle file = openFileHandle(output.writeName(), "wt", error);
        // Captures error by reference, so the message gives the reason known at the moment of the
        // call, be it from opening, closing or holding the file.
        auto fail = [&] {
            if (log)
                *log << "FATAL: error opening file for " << kind
                     << " \n-> check disk space or user rights" << openFailureReason(path, error) << "[end-entry]";
            throw 62;
        };
        if (!file) fail();
        std::fputs(header.c_str(), file.get());
        // Cleared so that an errno left by an earlier call is not reported as the reason for a
        // failed close. If the close fails without setting it, EIO stands in, which keeps error
        // from staying 0.
        errno = 0;
        if (!closeFile(file)) error = errno != 0 ? errno : EIO;
        // Reached only after a close without error, so an incompletely written file is not passed
        // on.
        if (error == 0) error = output.holdOrCommit();
        if (error != 0) fail();
    };
    // Sets the order of creation, and with it which file is reported when several cannot be made:
    // the first failure throws and the rest are not attempted.
    const UnsatControlPointFile order[controlPointFileCount] = {pointHydraulicHead, pointOtherData, pointTheta,
                                                                pointBottomFlux, pointEvapotranspiration,
                                                                pointInterflow};
    for (const UnsatControlPointFile which : order) {
        const int i = static_cast<int>(which);
        create(files[static_cast<std::size_t>(i)], controlPointHeader(which, row, column, layerCount, vegetationLayers),
               std::string(kinds[i]) + " (single point)");
    }
    // A null pointer means that no temperature file is wanted.
    if (temperatureFile)
        create(*temperatureFile, temperatureControlPointHeader(row, column, layerCount),
               "soil temperatures (single point details)");
}

std::string controlPointWaterReport(int row, int column, double millimetres) {
    return formatted("soil water content (for control point r=%d c=%d) at model-start: %lf mm\n", row, column,
                     millimetres);
}

// The overall mean is taken as given and not derived from the other two. The three lines form one
// string, so a caller can write them in one piece.
std::string meanWaterReport(double all, double unglacierized, double glacierized) {
    return formatted("mean soil water content for all cells at model-start: %lf m^3/m^2\n", all) +
           formatted("mean soil water content for unglacierized or only partly unglacierized cells at model-start: "
                     "%lf m^3/m^2\n",
                     unglacierized) +
           formatted("mean soil water content for partly or completely glacierized cells at model-start: %lf "
                     "m^3/m^2\n",
                     glacierized);
}
