#pragma once
// Head solver of the aquifer layers below the soil columns: leakage between
// layers, transmissivities, the two inner solvers (Gauss-Seidel with
// over-relaxation and row-segment tridiagonal), oscillations, lateral flux
// densities and the water balance of a sub-step.  The functions work on plain
// row-major arrays so that the module and its tests share one code path.
//
// Cells are addressed as (row i, column j), rows running from north to south;
// Tx(i, j) is the face towards (i, j+1), Ty(i, j) the face towards (i+1, j).
// Every cell loop runs in parallel over rows and gives the same numbers at any
// thread count: the Gauss-Seidel sweep updates rows in two colours (even rows,
// then odd rows), so a cell reads each neighbouring row either wholly before
// or wholly after its update; sums are formed per row and added in row order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

// Allocator of the per-cell arrays of the aquifer: a resize leaves the new
// values unset instead of writing zeros, because every such array is written
// cell by cell (by rows in parallel) right after it is sized; a large block
// comes as fresh zero pages, so its pages are first touched by the threads
// that fill them.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// One value per cell, row-major.
using CellValues = std::vector<double, UnfilledAllocator<double>>;

// An input of a layer, one value per cell, row-major: an array of its own,
// one array shared with another input of the same values, one value for
// every cell (an input read as a constant), one value for every cell but a
// few listed ones (a boundary grid that fixes a handful of cells), or a
// two-byte code per cell into a table of its few distinct values (a grid of
// classes, such as conductivities by rock type).  A copy of the input has an
// array of its own unless it lists or codes its cells; writing a cell is
// meant for an input with its own array (a listed or coded input refuses it).
class CellInput {
public:
    CellInput() = default;
    CellInput(const CellInput& other) { *this = other; }
    CellInput(CellInput&&) noexcept = default;
    CellInput& operator=(const CellInput& other) {
        if (this != &other) {
            values_ = other.values_ ? std::make_shared<CellValues>(*other.values_) : nullptr;
            data_ = values_ ? values_->data() : nullptr;
            mask_ = other.mask_;
            size_ = other.size_;
            listed_ = other.listed_;
            marks_ = other.marks_;
            coded_ = other.coded_;
            codes_ = other.codes_;
            table_ = other.table_;
        }
        return *this;
    }
    CellInput& operator=(CellInput&&) noexcept = default;
    ~CellInput() = default;

    // An array of its own with `value` in every cell.
    void assign(std::size_t cells, double value) {
        own(cells);
        std::fill(values_->begin(), values_->end(), value);
    }
    // An array of its own whose cells the caller writes next.
    void resize(std::size_t cells) { own(cells); }
    // `value` in every cell, without an array.
    void setUniform(std::size_t cells, double value) {
        values_ = std::make_shared<CellValues>(1, value);
        data_ = values_->data();
        mask_ = 0;
        size_ = cells;
        listed_.reset();
        marks_ = nullptr;
        dropCodes();
    }
    // table[codes[c]] in cell c, without an array of the values.
    void setCoded(std::vector<std::uint16_t> codes, std::vector<double> table) {
        setUniform(codes.size(), table.empty() ? 0.0 : table.front());
        auto coded = std::make_shared<CodedCells>();
        coded->codes = std::move(codes);
        coded->table = std::move(table);
        codes_ = coded->codes.data();
        table_ = coded->table.data();
        coded_ = std::move(coded);
    }
    // `value` in every cell but the listed ones (in ascending cell order),
    // which hold their own values; no array of the cells.
    void setListed(std::size_t cells, double value, std::vector<std::size_t> listedCells,
                   std::vector<double> listedValues) {
        setUniform(cells, value);
        auto listed = std::make_shared<ListedCells>();
        listed->marks.assign(cells / 64 + 1, 0);
        for (std::size_t c : listedCells) listed->marks[c / 64] |= std::uint64_t{1} << (c % 64);
        listed->cells = std::move(listedCells);
        listed->values = std::move(listedValues);
        marks_ = listed->marks.data();
        listed_ = std::move(listed);
    }
    // The values of `other`, in its array.
    void share(const CellInput& other) {
        values_ = other.values_;
        data_ = other.data_;
        mask_ = other.mask_;
        size_ = other.size_;
        listed_ = other.listed_;
        marks_ = other.marks_;
        coded_ = other.coded_;
        codes_ = other.codes_;
        table_ = other.table_;
    }
    double& operator[](std::size_t c) {
        if (marks_ != nullptr || codes_ != nullptr)
            throw std::logic_error("a cell of an input with listed or coded cells is written");
        return data_[c & mask_];
    }
    double operator[](std::size_t c) const {
        if (codes_ != nullptr) return table_[codes_[c]];
        if (marks_ != nullptr && ((marks_[c / 64] >> (c % 64)) & 1U) != 0) return listedValue(c);
        return data_[c & mask_];
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool isUniform() const { return mask_ == 0 && marks_ == nullptr && codes_ == nullptr; }
    bool isListed() const { return marks_ != nullptr; }
    bool isCoded() const { return codes_ != nullptr; }
    bool sharesWith(const CellInput& other) const { return values_ && values_ == other.values_; }

private:
    struct ListedCells {
        std::vector<std::uint64_t> marks;  // one bit per cell: listed
        std::vector<std::size_t> cells;    // ascending
        std::vector<double> values;
    };
    struct CodedCells {
        std::vector<std::uint16_t> codes;  // per cell
        std::vector<double> table;
    };
    void own(std::size_t cells) {
        values_ = std::make_shared<CellValues>(cells);
        data_ = values_->data();
        mask_ = ~std::size_t{0};
        size_ = cells;
        listed_.reset();
        marks_ = nullptr;
        dropCodes();
    }
    void dropCodes() {
        coded_.reset();
        codes_ = nullptr;
        table_ = nullptr;
    }
    double listedValue(std::size_t c) const {
        const auto at = std::lower_bound(listed_->cells.begin(), listed_->cells.end(), c);
        return listed_->values[static_cast<std::size_t>(at - listed_->cells.begin())];
    }
    std::shared_ptr<CellValues> values_;
    double* data_ = nullptr;
    std::size_t mask_ = ~std::size_t{0};  // 0 for a uniform input: every cell reads the one value
    std::size_t size_ = 0;
    std::shared_ptr<const ListedCells> listed_;
    const std::uint64_t* marks_ = nullptr;
    std::shared_ptr<const CodedCells> coded_;
    const std::uint16_t* codes_ = nullptr;
    const double* table_ = nullptr;
};

// The zone-grid value of every cell, row-major, kept as a code per cell into
// the table of the distinct values: 2 bytes a cell while there are at most
// 65535 of them, 4 beyond.  Code 0 stands for every cell outside the domain
// (a value not above nodata), which reads nodata.
class ZoneCells {
public:
    // `cells` cells of `value`; nodata marks the cells outside the domain.
    void assign(std::size_t cells, double value, double nodata = -9999.0) {
        nodata_ = nodata;
        values_.assign(1, nodata);
        codeOf_.clear();
        narrow_.clear();
        wide_.clear();
        narrow_.assign(cells, 0);
        const std::uint32_t code = codeFor(value);
        if (wide_.empty()) {
            std::fill(narrow_.begin(), narrow_.end(), static_cast<std::uint16_t>(code));
        } else {
            std::fill(wide_.begin(), wide_.end(), code);
        }
    }
    // The cells of `values` (its size), by the rule of assign.
    void assign(const std::vector<double>& values, double nodata) {
        assign(values.size(), nodata, nodata);
        double last = nodata;
        std::uint32_t lastCode = 0;
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (!(values[c] == last)) {
                last = values[c];
                lastCode = codeFor(last);
            }
            store(c, lastCode);
        }
    }
    // Cell c takes `value` (not from several threads at once).
    void set(std::size_t c, double value) { store(c, codeFor(value)); }
    double operator[](std::size_t c) const { return values_[code(c)]; }
    bool inside(std::size_t c) const { return code(c) != 0; }
    std::size_t size() const { return wide_.empty() ? narrow_.size() : wide_.size(); }

private:
    std::uint32_t code(std::size_t c) const { return wide_.empty() ? narrow_[c] : wide_[c]; }
    // The code of `value`, entered into the table when new.  Equal values
    // (0 and -0 too) share one code, so codes compare as the values do.
    std::uint32_t codeFor(double value) {
        if (!(value > nodata_)) return 0;
        const auto [at, added] = codeOf_.try_emplace(value, static_cast<std::uint32_t>(values_.size()));
        if (added) {
            values_.push_back(value);
            if (values_.size() > 65536 && wide_.empty()) {
                wide_.assign(narrow_.begin(), narrow_.end());
                std::vector<std::uint16_t>().swap(narrow_);
            }
        }
        return at->second;
    }
    void store(std::size_t c, std::uint32_t code) {
        if (wide_.empty()) {
            narrow_[c] = static_cast<std::uint16_t>(code);
        } else {
            wide_[c] = code;
        }
    }
    double nodata_ = -9999.0;
    std::vector<double> values_{-9999.0};  // by code; 0: outside the domain
    std::unordered_map<double, std::uint32_t> codeOf_;
    std::vector<std::uint16_t> narrow_;
    std::vector<std::uint32_t> wide_;
};

// The cells of the model grid and what the aquifer needs of them.
struct GroundwaterDomain {
    int rows = 0;
    int columns = 0;
    double nodata = -9999.0;
    int activeFlag = 1;               // 3: no flow between cells of different zones
    ZoneCells zone;                   // zone-grid value; nodata outside the domain
    std::vector<double> glacier;      // glacier fraction in [0, 1]; empty: no glaciers
    std::vector<double> dx;           // cell size in x (m); empty: cellSize everywhere
    std::vector<double> dy;           // cell size in y (m); empty: cellSize everywhere
    double cellSize = 0.0;            // the cell size of a grid of equal cells (m)

    // Uniform rows x columns domain of zone 1 without glaciers.
    static GroundwaterDomain uniform(int rows, int columns, double cellSize);
    int at(int i, int j) const { return i * columns + j; }
    double glacierAt(int c) const { return glacier.empty() ? 0.0 : glacier[static_cast<std::size_t>(c)]; }
    double dxAt(int c) const { return dx.empty() ? cellSize : dx[static_cast<std::size_t>(c)]; }
    double dyAt(int c) const { return dy.empty() ? cellSize : dy[static_cast<std::size_t>(c)]; }
    bool inDomain(int c) const { return zone.inside(static_cast<std::size_t>(c)); }
    bool isActive(int c) const { return inDomain(c) && glacierAt(c) < 1.0; }
    // A neighbour takes part in the cell's exchange (same zone under flag 3).
    bool linked(int c, int n) const { return inDomain(n) && (activeFlag != 3 || zone[n] == zone[c]); }
};

// One aquifer layer: inputs, heads and results, each rows x columns.  The
// inputs are read at the cells of the domain only.
struct GroundwaterLayer {
    // Elevation of the layer's top: layer 1's is the land surface, an input
    // like the others; a lower layer's has an array of its own.
    CellInput top;
    CellInput thickness, kx, ky, storage, fixH, fixQ;
    // Leakage coefficient to the layer below; empty in the lowest layer.
    CellValues kolmation;
    // Heads now and at the sub-step start.
    CellValues h, hOld;
    // Heads at the previous sub-step's start, for the oscillation test.  A
    // layer may leave them empty and keep instead, per cell, how its start
    // head changed against them: startChangeOf the difference (one byte
    // instead of eight); the module keeps the heads only for a grid that shows them.
    CellValues hPrev;
    std::vector<std::uint8_t> startChange;
    // Heads before the latest sweep: read only by the adaptive
    // over-relaxation (sorParameter <= 0), which needs it sized; the module
    // leaves it empty otherwise, and the sub-step start then skips it.
    CellValues hIter;
    CellValues tx, ty;
    // Leakage to the layer below (m/s); the module leaves it empty in the
    // lowest layer, which leaks into nothing: every cell reads 0 there.
    CellValues leakage;
    // Set by computeLateralFlows: from then on the flux densities are those
    // of the heads h, computed where they are needed (lateralFlowX/Y); before
    // it every flux density of a domain cell reads 0.  None is stored: they
    // follow from h, the conductivities and the cell sizes of the domain.
    bool flowsComputed = false;
    double leakageAt(std::size_t c) const { return leakage.empty() ? 0.0 : leakage[c]; }

    // Layer with every grid of the domain's size; fixed heads and fluxes nodata.
    GroundwaterLayer(const GroundwaterDomain& domain, double top, double thickness, double k, double storage);
    // Layer without grids, for a caller that gives every grid its size and
    // writes each of its cells once (the module builds its layers from the
    // input grids by rows in parallel, not over constant-filled grids).
    GroundwaterLayer() = default;
};

struct GroundwaterSolverSettings {
    double dt = 0.0;                  // sub-step length (s)
    double alpha = 1.0;               // time weighting of the neighbour heads
    double sorParameter = 1.0;        // over-relaxation factor; <= 0: adaptive
    double maxErrorAllowed = 0.0;     // convergence limit (m)
    double frozenDepthScaling = 1.0;
};

// Sum and count of the adaptive over-relaxation factors of one sweep.
struct SorFactorSums {
    double sum = 0.0;
    double count = 0.0;
};

struct OscillationCount {
    int count = 0;
    double sum = 0.0;
    double largest = 0.0;
};

// Leakage from layer `upper` to `lower` (m/s, upward positive) into upper.leakage.
void computeLeakage(const GroundwaterDomain& domain, GroundwaterLayer& upper, const GroundwaterLayer& lower);

// Tx and Ty of a layer; `frozenDepth` (may be null) thins the cells of layer 1.
void computeLayerTransmissivities(const GroundwaterDomain& domain, GroundwaterLayer& layer,
                                  const std::vector<double>* frozenDepth, double frozenDepthScaling);

// One Gauss-Seidel sweep over `layers[index]` (0-based); `layers[0]` gives the
// unconfined storage coefficient.  Returns the largest change of head.
double iterateHeadsMethod1(const GroundwaterDomain& domain, std::vector<GroundwaterLayer>& layers, int index,
                           const GroundwaterSolverSettings& settings, SorFactorSums& sums);

// One pass of the row-segment tridiagonal solver.  Returns the largest change.
double iterateHeadsMethod2(const GroundwaterDomain& domain, GroundwaterLayer& layer,
                           const GroundwaterSolverSettings& settings);

OscillationCount countOscillations(const GroundwaterDomain& domain, const GroundwaterLayer& layer,
                                   double maxErrorAllowed);

// The flux densities follow the solved heads from now on (see flowsComputed).
void computeLateralFlows(const GroundwaterDomain& domain, GroundwaterLayer& layer);

// Flux density (m/s) from cell (i, j) towards its right neighbour: 0 in a cell
// that is not active, in the last column and towards a neighbour under a full
// glacier, nodata towards a neighbour outside the domain, else
// (h - h right) * Kx / dx; before computeLateralFlows 0 in the domain, nodata outside.
double lateralFlowX(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int i, int j);
// The same towards the lower neighbour with Ky / dy and the last row.
double lateralFlowY(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int i, int j);

// Concentrations of one tracer in the layer itself and in the layers above
// and below (null where there is none).
struct TracerLayers {
    const std::vector<double>* own = nullptr;
    const std::vector<double>* upper = nullptr;
    const std::vector<double>* lower = nullptr;
};

// Water balance residual (mm) of the sub-step of the cells of row i into
// balance[j] (j = 0 .. columns - 1): 0 in a domain cell that is not active,
// cells outside the domain are not written.  `upperLeakage` is the leakage of
// the layer above (null for layer 1), `storageLayer1` the storage coefficient
// of layer 1.  Where `water` is not null, water[j] gets the volume W the
// active cell holds after the sub-step (m3), and 0 in every other cell.
void layerBalanceRow(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int i,
                     const CellValues* upperLeakage, bool hasLowerLayer, const CellInput& storageLayer1, double dt,
                     double* balance, double* water);

// layerBalanceRow over every row into `balance` (sized to the domain, 0
// outside it).  Returns the volume W per cell.
std::vector<double> computeLayerBalance(const GroundwaterDomain& domain, const GroundwaterLayer& layer,
                                        const CellValues* upperLeakage, bool hasLowerLayer,
                                        const CellInput& storageLayer1, double dt, CellValues& balance);

// Concentrations of a tracer after the sub-step: the mass of the stored water
// plus the masses moved with upstream concentrations, over the new volume W
// (0 where W is not positive); cells outside the domain become nodata.
std::vector<double> transportTracer(const GroundwaterDomain& domain, const GroundwaterLayer& layer,
                                    const CellValues* upperLeakage, bool hasLowerLayer,
                                    const CellInput& storageLayer1, double dt,
                                    const TracerLayers& concentration);

// What the oscillation test needs of the change of a start head against the
// previous start: bit 1 when above maxerror_allowed, bit 2 when below its negative.
inline std::uint8_t startChangeOf(double change, double maxErrorAllowed) {
    return static_cast<std::uint8_t>((change > maxErrorAllowed ? 1U : 0U) | (change < -maxErrorAllowed ? 2U : 0U));
}

// Cell c of the layer starts from `start`, `previousStart` being the start
// before: into hPrev where the layer keeps it, else into startChange.
inline void recordStart(GroundwaterLayer& layer, std::size_t c, double previousStart, double start,
                        double maxErrorAllowed) {
    if (!layer.hPrev.empty()) {
        layer.hPrev[c] = previousStart;
    } else {
        layer.startChange[c] = startChangeOf(start - previousStart, maxErrorAllowed);
    }
}

// Start of a sub-step for one layer: the previous start heads are kept for the
// oscillation test; `startHead` (layer 1: the unsaturated zone's groundwater
// level) replaces the heads where given, otherwise the solved heads carry on.
void beginLayerSubStep(const GroundwaterDomain& domain, GroundwaterLayer& layer,
                       const std::vector<double>* startHead, double maxErrorAllowed);

// The same for one active cell c; `startHead` null: the solved head carries on.
inline void beginCellSubStep(GroundwaterLayer& layer, std::size_t c, const double* startHead,
                             double maxErrorAllowed) {
    const double previousStart = layer.hOld[c];
    if (startHead != nullptr) layer.h[c] = *startHead;
    if (!layer.hIter.empty()) layer.hIter[c] = layer.h[c];
    layer.hOld[c] = layer.h[c];
    recordStart(layer, c, previousStart, layer.hOld[c], maxErrorAllowed);
}

struct HeadSolution {
    int iterations = 0;
    double error = 0.0;
    SorFactorSums sorSums;
};

// Heads of one layer: method 1 sweeps until the error is not above the limit
// or maxiter sweeps are made (at least one); method 2 makes one pass; any
// other method computes nothing and keeps `previousError`.
HeadSolution solveLayerHeads(const GroundwaterDomain& domain, std::vector<GroundwaterLayer>& layers, int index,
                             int method, int maxiter, const GroundwaterSolverSettings& settings,
                             double previousError);

// Storage release of layer 1 during the sub-step (m/s, positive when its head
// fell) into `baseflow`, 0 under a full glacier; cells outside the domain keep theirs.
void computeStorageRelease(const GroundwaterDomain& domain, const GroundwaterLayer& layer1, double dt,
                           std::vector<double>& baseflow);

// The same for one domain cell c.
inline double storageReleaseAt(const GroundwaterDomain& domain, const GroundwaterLayer& layer1, int c, double dt) {
    const auto k = static_cast<std::size_t>(c);
    return domain.glacierAt(c) < 1.0 ? (layer1.hOld[k] - layer1.h[k]) * layer1.storage[k] / dt : 0.0;
}

// Head of layer 1 from the unsaturated zone's groundwater level: elevation +
// groundwater distance, plus the ponded water (or else the silting-up surface
// storage, when positive) in mm where the water table reaches the surface
// (|distance| < 0.001 m).  `pond` and `silting` may be null; nodata outside
// the domain.
std::vector<double> layerOneStartHeads(const GroundwaterDomain& domain, const std::vector<double>& elevation,
                                       const std::vector<double>& distance, const std::vector<double>* pond,
                                       const std::vector<double>* silting);

// Top of every layer: the land surface for layer 1 (an array of its own),
// then setLowerLayerTops; nodata outside the domain.
void setUpperLimits(const GroundwaterDomain& domain, const std::vector<double>& elevation,
                    std::vector<GroundwaterLayer>& layers);

// Top of every layer below layer 1, into arrays of their own: each lies one
// thickness below the one above; nodata outside the domain.
void setLowerLayerTops(const GroundwaterDomain& domain, std::vector<GroundwaterLayer>& layers);
