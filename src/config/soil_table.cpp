#include "config/soil_table.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>

#include "config/defaultini.h"
#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "shell/log/logger.h"

namespace {

// Raised inside the readers; their one handler reports the whole entry.
struct EntryUnreadable {};

// The most computational layers a soil type may have.
constexpr long long maximumLayerCount = 100000;

bool hasKey(const std::string& block, const std::string& key) { return block.find(key) != std::string::npos; }

// Reads a whole int token ("3"), nothing else.
bool parseLayerCount(const std::string& token, long long& value) {
    std::istringstream in(token);
    long long v = 0;
    if (!(in >> v)) return false;
    in >> std::ws;
    if (!in.eof()) return false;
    value = v;
    return true;
}

// One piece of a line as a buffer of 2400 characters takes it: up to the line
// end (included) or 2399 characters.  False at the end of the input.
bool readLinePiece(std::istream& in, std::string& piece) {
    constexpr std::size_t pieceLength = 2399;
    piece.clear();
    while (piece.size() < pieceLength) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) break;
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

}  // namespace

// ---- block form ---------------------------------------------------------------

void SoilTypeEntry::allocateLayerArrays() {
    const auto size = static_cast<std::size_t>(layerCount) + 1;
    for (auto* v : {&thickness, &ksat, &theta_sat, &theta_res, &Par_m, &Par_n, &alpha, &Par_tau, &k_recession,
                    &DryHeatCapacity, &DryDensity, &DryThermalConduct})
        v->assign(size, 0.0);
}

int SoilTypeEntry::readHorizonValues(Logger& log, const std::string& block, const std::string& key,
                                     std::vector<double>* values) {
    const std::string text = keyedValueText(block, key, &log);  // a missing key throws
    if (values == nullptr) {
        std::vector<std::string> tokens;
        splitQuoted(text, "\t ;,", tokens);
        std::vector<int> counts{0};
        long long sum = 0;
        for (const std::string& token : tokens) {
            if (token.empty()) continue;
            long long n = 0;
            if (!parseLayerCount(token, n) || n < 1 || n > maximumLayerCount) throw EntryUnreadable{};
            sum += n;
            if (sum > maximumLayerCount) throw EntryUnreadable{};
            counts.push_back(static_cast<int>(n));
        }
        if (counts.size() < 2) throw EntryUnreadable{};
        counts[0] = static_cast<int>(sum);
        horizonCount = static_cast<int>(counts.size()) - 1;
        layersPerHorizon = std::move(counts);
        return layersPerHorizon[0];
    }
    std::istringstream in(text);
    double last = 0.0;
    bool anyRead = false;
    int layer = 1;
    for (int h = 1; h <= horizonCount; ++h) {
        double v = 0.0;
        if (in >> v) {
            last = v;
            anyRead = true;
        }
        if (!anyRead) throw EntryUnreadable{};
        for (int l = 0; l < layersPerHorizon[static_cast<std::size_t>(h)]; ++l, ++layer)
            (*values)[static_cast<std::size_t>(layer)] = last;
    }
    (*values)[0] = (*values)[1];
    return layer - 1;
}

void SoilTypeEntry::buildHydraulicTables(int layer) {
    const auto l = static_cast<std::size_t>(layer);
    ::buildHydraulicTables(hydraulics[l], theta_sat[l], theta_res[l], alpha[l], Par_n[l], Par_m[l], Par_tau[l]);
    allocateRetentionCurve(hydraulics[l], tableStepCount);
}

void SoilTypeEntry::buildAllHydraulicTables() {
    conductivityTableSize = hydraulicTablePoints;
    retentionTableSize = hydraulicTablePoints;
    hydraulics.assign(static_cast<std::size_t>(layerCount) + 1, HydraulicLayerTables{});
    for (int l = 0; l <= layerCount; ++l) buildHydraulicTables(l);
}

// Refuses parameters for which the hydraulic tables would divide by zero or
// leave the range of water contents.
void SoilTypeEntry::checkHydraulicParameters(Logger& log) const {
    for (int l = 1; l <= layerCount; ++l) {
        const auto i = static_cast<std::size_t>(l);
        const char* problem = nullptr;
        if (!(theta_sat[i] > theta_res[i]))
            problem = "theta_sat must be greater than theta_res";
        else if (!(Par_n[i] > 0.0))
            problem = "Par_n must be greater than 0";
        else if (!(Par_m[i] > 0.0))
            problem = "Par_m must be greater than 0 (Par_n must be greater than 1 when Par_m is derived from it)";
        else if (!(alpha[i] > 0.0))
            problem = "alpha must be greater than 0";
        if (problem) {
            log << "FATAL: soil type " << code << ", layer " << l << ": " << problem << " (theta_sat = "
                << theta_sat[i] << ", theta_res = " << theta_res[i] << ", alpha = " << alpha[i] << ", Par_n = "
                << Par_n[i] << ", Par_m = " << Par_m[i] << ")" << "[end-entry]";
            throw EntryUnreadable{};
        }
    }
}

void SoilTypeEntry::readFromBlock(Logger& log, const std::string& blockText, bool refuseDegenerateLayers) {
    if (blockText.find("MultipleHorizons") == std::string::npos) {
        log << "FATAL: soil table definition method unknown " << blockText << "[end-entry]";
        throw 29;
    }
    std::string block = blockText;
    try {
        std::istringstream head(block);
        int readCode = 0;
        if (!(head >> readCode)) throw EntryUnreadable{};
        code = readCode;
        std::string word;
        if (!(head >> word)) throw EntryUnreadable{};
        name = word.substr(0, 199);
        const auto brace = block.find('{');
        if (brace == std::string::npos) throw EntryUnreadable{};
        block.erase(0, brace);

        method = 0;
        horizonCount = -1;
        layerCount = readHorizonValues(log, block, "layers", nullptr);
        allocateLayerArrays();

        readHorizonValues(log, block, "ksat", &ksat);
        readHorizonValues(log, block, "theta_sat", &theta_sat);
        readHorizonValues(log, block, "theta_res", &theta_res);
        readHorizonValues(log, block, "alpha", &alpha);
        readHorizonValues(log, block, "Par_n", &Par_n);
        readHorizonValues(log, block, "thickness", &thickness);

        EvapMaxDepth = thickness[1];
        if (hasKey(block, "EvapMaxDepth")) readKeyDouble(block, "EvapMaxDepth", EvapMaxDepth, &log);

        ThicknessScaling = 1.0;
        if (hasKey(block, "ThicknessScaling")) readKeyDouble(block, "ThicknessScaling", ThicknessScaling, &log);
        if (ThicknessScaling != 1.0)
            log << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of " << ThicknessScaling
                << "[end-entry]";
        totalDepth = 0.0;
        for (int l = 0; l <= layerCount; ++l) {
            thickness[static_cast<std::size_t>(l)] *= ThicknessScaling;
            if (l >= 1) totalDepth += thickness[static_cast<std::size_t>(l)];
        }

        if (hasKey(block, "GrainSizeDist")) {
            std::istringstream in(keyedValueText(block, "GrainSizeDist", &log));
            for (double& fraction : GrainSizeDist) {
                double v = 0.0;
                if (!(in >> v)) break;
                fraction = v;
            }
            if (!(GrainSizeDist[0] > 0.0)) {
                log << "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: " << code << "\n"
                    << block << "[end-entry]";
                throw EntryUnreadable{};
            }
            double sum = 0.0;
            for (std::size_t f = 0; f < GrainSizeDist.size(); ++f) {
                if (f > 0 && !(GrainSizeDist[f] >= 0.0)) {
                    log << "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)"
                        << "\nsoil type: " << code << "\n" << block << "[end-entry]";
                    throw EntryUnreadable{};
                }
                sum += GrainSizeDist[f];
            }
            if (!(std::fabs(sum - 1.0) <= 1e-4)) {
                log << "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0"
                    << "\n soil type: " << code << "\n" << block << "[end-entry]";
                throw EntryUnreadable{};
            }
        } else {
            GrainSizeDist = {0.3333, 0.3333, 0.3334, 0.0, 0.0, 0.0, 0.0};
        }

        for (int k = 0; k <= 10; ++k) {
            const std::string key = std::string("SU_PAR") + (k < 10 ? "0" : "") + std::to_string(k);
            SU_PAR[static_cast<std::size_t>(k)] = 0.0;
            if (hasKey(block, key)) readKeyDouble(block, key, SU_PAR[static_cast<std::size_t>(k)], &log);
        }

        auto perHorizonOr = [&](const char* key, std::vector<double>& values, double fallback, int firstLayer) {
            if (hasKey(block, key)) {
                readHorizonValues(log, block, key, &values);
            } else {
                for (int l = firstLayer; l <= layerCount; ++l) values[static_cast<std::size_t>(l)] = fallback;
            }
        };
        auto scalarOr = [&](const char* key, double& value, double fallback) {
            value = fallback;
            if (hasKey(block, key)) readKeyDouble(block, key, value, &log);
        };
        perHorizonOr("Par_tau", Par_tau, 0.5, 0);
        perHorizonOr("k_recession", k_recession, 1.0, 1);
        scalarOr("PMacroThresh", PMacroThresh, 1000.0);
        scalarOr("MacroCapacity", MacroCapacity, 0.0);
        scalarOr("CapacityRedu", CapacityRedu, 1.0);
        scalarOr("MacroDepth", MacroDepth, 1.0);
        perHorizonOr("DryHeatCapacity", DryHeatCapacity, -1.0, 0);
        perHorizonOr("DryDensity", DryDensity, -1.0, 0);
        perHorizonOr("DryThermalConduct", DryThermalConduct, -1.0, 0);
        if (hasKey(block, "KMinFrozenSoil")) {
            readKeyDouble(block, "KMinFrozenSoil", KMinFrozenSoil, &log);
            logKMinFrozenSoil = KMinFrozenSoil > 0.0 ? std::log(KMinFrozenSoil) : -27.631;
        }
        PMacroThresh /= 3600000.0;
        MacroCapacity /= 3600000.0;

        scalarOr("maxratio", maxratio, 1000.0);
        scalarOr("FCap", FCap, 25.0);
        scalarOr("mSB", mSB, 35.0);
        scalarOr("ksat_topmodel", ksat_topmodel, 1e-5);
        scalarOr("suction", suction, 300.0);
        mSBMinusFCap = (mSB - FCap) * 0.01;

        if (hasKey(block, "Par_m")) {
            readHorizonValues(log, block, "Par_m", &Par_m);
        } else {
            for (int l = 0; l <= layerCount; ++l) {
                const auto i = static_cast<std::size_t>(l);
                Par_m[i] = Par_n[i] == 0.0 ? 0.0 : 1.0 - 1.0 / Par_n[i];
            }
        }
        scalarOr("MaxInterflowDepth", MaxInterflowDepth, 2.0);

        if (refuseDegenerateLayers) checkHydraulicParameters(log);
        buildAllHydraulicTables();

        // Saturated conductivity falls with the depth below the top of each
        // horizon, down to the layer whose midpoint lies below MaxInterflowDepth.
        double depthBelowSurface = 0.0;
        double depthBelowHorizonTop = 0.0;
        int layer = 1;
        bool reachedLimit = false;
        for (int h = 1; h <= horizonCount && !reachedLimit; ++h) {
            for (int n = 0; n < layersPerHorizon[static_cast<std::size_t>(h)]; ++n, ++layer) {
                const auto i = static_cast<std::size_t>(layer);
                const double half = thickness[i] * 0.5;
                depthBelowSurface = layer == 1 ? half : depthBelowSurface + thickness[i - 1] * 0.5 + half;
                depthBelowHorizonTop = n == 0 ? half : depthBelowHorizonTop + thickness[i - 1] * 0.5 + half;
                if (depthBelowSurface > MaxInterflowDepth) {
                    reachedLimit = true;
                    break;
                }
                ksat[i] *= std::pow(k_recession[i], depthBelowHorizonTop);
            }
        }
    } catch (...) {
        log << "FATAL: Soil table code " << code << ": some values could not be read\n" << block << "[end-entry]";
        throw 29;
    }
}

// ---- one-line form ---------------------------------------------------------------

void SoilTypeEntry::readOldFormat(Logger& log, const std::string& line, int /*variant*/) {
    try {
        std::istringstream in(line);
        int readCode = 0;
        if (!(in >> readCode)) throw EntryUnreadable{};
        code = readCode;
        double thetaSat = 0.0, thetaRes = 0.0, a = 0.0, n = 0.0, d = 0.0;
        int layers = 0;
        if (!(in >> name >> FCap >> mSB >> ksat_topmodel >> suction >> method >> thetaSat >> thetaRes >> a >> n >>
              layers))
            throw EntryUnreadable{};
        if (name.size() > 199) name.resize(199);
        if (!(in >> d)) {
            log << "FATAL: error reading layer thickness for soiltype " << code << "[end-entry]";
            throw EntryUnreadable{};
        }
        if (!(in >> maxratio)) {
            log << "FATAL: error reading maxratio for soil type " << code << "[end-entry]";
            throw EntryUnreadable{};
        }
        if (!(in >> kReduction)) {
            log << "FATAL: error reading k reduction for soil type " << code << "[end-entry]";
            throw EntryUnreadable{};
        }
        mSBMinusFCap = (mSB - FCap) * 0.01;
        if (method != 1) {
            log << "FATAL: error reading soil parameters for soil type " << code
                << ": only old method 1 (van-Genuchten Parameter) is supported in Brimo newer than 6.4.\n"
                << "Use the new soil type table format instead." << "[end-entry]";
            throw EntryUnreadable{};
        }
        if (layers < 1 || layers > maximumLayerCount) {
            log << "FATAL: soil type " << code << ": the number of layers must be at least 1 (here " << layers << ")"
                << "[end-entry]";
            throw EntryUnreadable{};
        }
        layerCount = layers;
        horizonCount = 1;
        layersPerHorizon = {layers, layers};
        allocateLayerArrays();
        for (int l = 0; l <= layerCount; ++l) {
            const auto i = static_cast<std::size_t>(l);
            theta_sat[i] = thetaSat;
            theta_res[i] = thetaRes;
            alpha[i] = a;
            Par_n[i] = n;
            Par_m[i] = n == 0.0 ? 0.0 : 1.0 - 1.0 / n;
            Par_tau[i] = 0.5;
            k_recession[i] = 1.0;
            DryHeatCapacity[i] = -1.0;
            DryDensity[i] = -1.0;
            DryThermalConduct[i] = -1.0;
        }
        checkHydraulicParameters(log);
        buildAllHydraulicTables();

        if (!(d >= 0.1)) {
            log << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << d
                << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << 0.05
                << " m)" << "[end-entry]";
            throw EntryUnreadable{};
        }
        thickness[0] = d;
        thickness[1] = 0.05;
        if (layerCount >= 2) thickness[2] = d - 0.05;
        for (int l = 3; l <= layerCount; ++l) thickness[static_cast<std::size_t>(l)] = d;

        const double K = ksat_topmodel;
        const double r = kReduction;
        ksat[1] = std::pow(r, 0.025) * K;
        if (layerCount >= 2) ksat[2] = std::pow(r, (thickness[2] - 0.05) * 0.5 + 0.05) * K;
        for (int j = 3; j <= layerCount; ++j) {
            const double z = (j - 1.5) * d;
            const auto i = static_cast<std::size_t>(j);
            ksat[i] = z <= 2.0 ? std::pow(r, z) * K : ksat[i - 1];
        }
        ksat[0] = ksat[1];

        totalDepth = 0.0;
        for (int l = 1; l <= layerCount; ++l) totalDepth += thickness[static_cast<std::size_t>(l)];
        ThicknessScaling = 1.0;
        MaxInterflowDepth = 2.0;
        SU_PAR.fill(0.0);
    } catch (...) {
        log << "FATAL: soil table code " << code << ": some values could not be read\n" << line << "[end-entry]";
        throw 30;
    }
}

// ---- 1000-step tables and their use ------------------------------------------------

void SoilTypeEntry::tabulateRetentionCurve(int layer, double factor) noexcept {
    const auto l = static_cast<std::size_t>(layer);
    ::tabulateRetentionCurve(hydraulics[l], alpha[l], Par_n[l], Par_m[l], factor, minimumHead, tableStepCount);
}

void SoilTypeEntry::computeSaturationAndCapacity(int offset, double* saturation, double* capacity,
                                                 const double* heads, const double* thetas) const noexcept {
    if (heads == nullptr) return;
    const int N = tableStepCount;
    for (int i = 1; i <= layerCount; ++i) {
        const int a = i + offset;
        const auto li = static_cast<std::size_t>(i);
        if (heads[a] > 0.0) {
            saturation[a] = 1.0;
            capacity[a] = 0.0;
            continue;
        }
        if (heads[a] <= minimumHead) {
            saturation[a] = 0.0;
            capacity[a] = 0.0;
            continue;
        }
        const double s = (thetas[a] - theta_res[li]) / (theta_sat[li] - theta_res[li]);
        const double h = heads[a] + getHeadShift(i, s);
        if (h >= 0.0) {
            saturation[a] = 1.0;
            capacity[a] = 0.0;
            continue;
        }
        double p = N * h / minimumHead;
        // p lies in (0, N) for every head above minimumHead; a NaN takes index 0.
        if (!(p >= 0.0)) p = 0.0;
        if (p > N) p = N;
        int j = static_cast<int>(p);
        const double q = p - j;
        if (j > N - 1) j = N - 1;
        const auto& t = hydraulics[li];
        const auto ju = static_cast<std::size_t>(j);
        saturation[a] = (1.0 - q) * t.saturationTable[ju] + q * t.saturationTable[ju + 1];
        capacity[a] = (1.0 - q) * t.capacityTable[ju] + q * t.capacityTable[ju + 1];
    }
}

void SoilTypeEntry::computeLayerHeatCapacity(int offset, const double* temperatures, double* heatCapacity,
                                             const double* liquidShare, const double* addend, const double* thetas,
                                             double waterDensity, double waterHeatCapacity, double iceHeatCapacity0,
                                             double iceHeatCapacity20) const noexcept {
    for (int i = 1; i <= layerCount; ++i) {
        const int a = i + offset;
        const auto li = static_cast<std::size_t>(i);
        const double T = temperatures[a];
        double ice;
        if (T < -20.0)
            ice = iceHeatCapacity20;
        else if (T >= 0.0)
            ice = iceHeatCapacity0;
        else
            ice = (1.0 + T / 20.0) * iceHeatCapacity0 - (T / 20.0) * iceHeatCapacity20;
        heatCapacity[a] = waterDensity * thetas[a] * ((1.0 - liquidShare[a]) * ice + liquidShare[a] * waterHeatCapacity) +
                          DryDensity[li] * DryHeatCapacity[li] + addend[a];
    }
}

// ---- the section -------------------------------------------------------------------

SoilTable readSoilTableEntries(modelobject& reader, std::istream& in, Logger& log) {
    int count = 0;
    std::string rest;
    reader.readValue(in, count, "number of soil types in [soil_table]", rest);
    if (count < 0) {
        log << "FATAL: the number of soil types in [soil_table] must not be negative (here " << count << ")"
            << "[end-entry]";
        throw 29;
    }
    SoilTable table;
    table.reserve(static_cast<std::size_t>(std::min(count, 1000)) + 1);
    table.emplace_back();
    table[0].code = count;
    std::string text;
    std::string piece;
    for (int i = 1; i <= count; ++i) {
        SoilTypeEntry& entry = table.emplace_back();
        entry.code = i;
        bool complete = readLinePiece(in, text);
        if (complete && (text.find("MultipleHorizons") != std::string::npos ||
                         text.find("method") != std::string::npos || text.find('{') != std::string::npos)) {
            while (text.find('}') == std::string::npos) {
                if (!readLinePiece(in, piece)) {
                    complete = false;
                    break;
                }
                text += piece;
            }
            if (complete) entry.readFromBlock(log, text, true);
        } else if (complete) {
            entry.readOldFormat(log, text, 2);
        }
        if (!complete) {
            log << "FATAL: [soil_table] ends before soil type " << i << " of " << count
                << " is complete (a soil type missing, or a block without \"}\")" << "[end-entry]";
            throw 29;
        }
        if (i >= 2 && entry.layerCount != table[static_cast<std::size_t>(i) - 1].layerCount) {
            const SoilTypeEntry& previous = table[static_cast<std::size_t>(i) - 1];
            log << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
                << entry.code << ": " << entry.layerCount << " layers, but soil type " << previous.code << ": "
                << previous.layerCount << " layers)\n\n" << "[end-entry]";
            throw 30;
        }
    }
    return table;
}

// ---- the configuration's step ------------------------------------------------------

void defaultini::readSoilTable(int /*variant*/) {
    findSection("[soil_table]", true);
    soilTable = readSoilTableEntries(*this, controlFile, *logger);
}
