#pragma once
// Water movement in one soil column and its sources and sinks.
//
// The operations work on arrays of one column that the caller owns (one set
// per row and thread).  Every array pointer points at the element of layer 0,
// so a[k] is layer k for k = -S .. n: soil layers 1..n from the surface down,
// snow layers top+1..0 above the soil when the layered snow model holds snow
// (top = 0 without).  Fluxes are in m/s, positive upward; K[k] is the flux
// through the bottom of layer k, K[top] the flux through the top of the
// column.
//
// None of the operations keeps state, allocates or logs: they run inside the
// parallel cell loop, one cell per thread.

#include "config/soil_hydraulics.h"

struct SoilTypeEntry;

// The straight piece of a layer's suction table that the flux limit reads
// off in its passes, with the tables it belongs to and its index there.
// Kept per layer from call to call (the water contents change little between
// the iterations), valid for the tables it names.
struct SuctionLine : SuctionPiece {
    const void* tables = nullptr;
    int piece = 0;
};

// What the look-ups of one layer found last, kept from call to call (the
// water contents change little between the iterations): the straight
// suction pieces of the flux limit, one for the layer above its bottom
// boundary and one below its top boundary (their predicted water contents
// differ), and the table intervals of the suction and relative-conductivity
// look-ups (0: none yet).  Stale values cost only a fresh search.
struct LayerLookups {
    SuctionLine lineAbove;
    SuctionLine lineBelow;
    // The same for the water contents the flux limit predicts without the
    // flux through the boundary (they lie on other pieces of the table).
    SuctionLine startAbove;
    SuctionLine startBelow;
    int suctionInterval = 0;
    int conductivityInterval = 0;
};

// The column arrays (non-owning views, indexed by layer).
struct SoilColumnArrays {
    double* z = nullptr;          // z[0] the surface, z[k] the bottom of layer k (m a.s.l.)
    double* d = nullptr;          // layer thickness (m)
    double* thetaSat = nullptr;   // saturated water content
    double* thetaRes = nullptr;   // residual water content
    double* thetaOld = nullptr;   // water content at the start of the inner step
    double* theta = nullptr;      // current water content
    double* thetaIt = nullptr;    // iterate for heads and conductivities
    double* thetaWork = nullptr;  // work copy filled by the layer balance
    double* psiOld = nullptr;     // suction of thetaOld (m)
    double* H = nullptr;          // hydraulic head at the layer centre (m)
    double* K = nullptr;          // flux through the bottom of the layer (m/s)
    double* lat = nullptr;        // lateral outflow (interflow and drainage, m/s)
    double* rin = nullptr;        // river infiltration into the layer (m/s)
    double* rex = nullptr;        // river exfiltration out of the layer (m/s)
    double* ksatWork = nullptr;   // scratch: the local copy of the layer ksat
    const double* SE = nullptr;   // liquid fraction of the layer water; null: 1 everywhere
    // Field capacity (water content at 3.45 m suction) of the layer, filled
    // with ksatWork by prepareLayerConstants; null: looked up where needed.
    double* fieldCapacity = nullptr;
    // The inner step over the layer thickness (s/m), filled with ksatWork
    // by prepareLayerConstants; null: divided out where needed.
    double* stepOverThickness = nullptr;
    // The look-ups of each layer; null: nothing kept between calls.
    LayerLookups* lookups = nullptr;
    // The ice factor of each layer (prepareIceFactors), for the iterations
    // of an inner step, over which the liquid fractions stand still; null:
    // reckoned where needed.
    double* iceFactors = nullptr;
};

// Everything of one cell that the column operations read besides the arrays.
struct SoilColumnSetup {
    int n = 0;                // soil layers
    int top = 0;              // the column starts at layer top + 1 (top <= 0)
    int snowLayers = 0;       // S, configured number of snow layers
    const SoilTypeEntry* soil = nullptr;
    const SoilTypeEntry* snow = nullptr;  // needed only when top < 0
    int gwl = 1;                          // layer holding the water table
    double groundwaterDistance = 0.0;     // water table minus surface (m, negative below)
    double dt = 0.0;                      // inner step (s)
    double iceEffectivenessSnow = 1.0;    // dSEeffectiveness
    double iceEffectivenessSoil = 1.0;    // dSEeffectivenessSoil
    // Conductivities and lateral outflow.
    int clayLayer = -1000000;             // no clay layer by default
    double ksatClay = 0.0;
    double reducedKsat = 1e-9;
    bool hasPermafrost = false;
    double permafrostThawDepth = 0.0;     // m below the surface
    double drainageDensity = 0.0;         // of the cell's subbasin
    double drainageDensitySnow = 0.0;
    double tangensBeta = 0.0;
    bool hasDrainage = false;
    int drainageLevel = 0;
    double drainageDistance = 1.0;        // L_d (m)
    double cellsize = 1.0;                // m
    // River exchange: filled by the river-link model when the coupling is on.
    bool groundwaterCoupling = false;
    int surfaceWaterInteraction = 0;
    void (*riverExchange)(void* context) = nullptr;
    void* riverExchangeContext = nullptr;
    // Whether ksatWork (and fieldCapacity) hold the layer constants of the
    // column as it stands (prepareLayerConstants); else computeLayerFluxes
    // prepares them on every call.
    bool layerConstantsReady = false;
};

// Ice factor F = 1 - (1 - SE) e of layer k.
double iceFactor(const SoilColumnSetup& s, const SoilColumnArrays& a, int k) noexcept;
// Fills `factors` with the ice factor of the layers top+1..n.
void prepareIceFactors(const SoilColumnSetup& s, const SoilColumnArrays& a, double* factors) noexcept;

// Hydraulic heads H (and on iteration 0 the suction of thetaOld) down to the
// operation's lowest layer; scratch receives the last mean suction.
void computeHydraulicHeads(const SoilColumnSetup& s, SoilColumnArrays& a, int iteration, int inputLayer,
                           double& scratch) noexcept;

// The layer constants of the column top+1..n that stay the same over the
// iterations of an inner step: ksatWork (the saturated conductivity of the
// layer, the reduced one below the permafrost thaw depth) and, when the
// arrays are there, the field capacity and dt / d.
void prepareLayerConstants(const SoilColumnSetup& s, SoilColumnArrays& a) noexcept;

// Surface flux, interlayer fluxes and lateral outflow, then the limiting of
// fluxes that would invert the heads.  The surface input rate (m/s) is
// limited to the reduced ksat when layer 1 lies in permafrost; drainageRate
// receives the drainage of the cell when a drainage level is reached.
void computeLayerFluxes(const SoilColumnSetup& s, SoilColumnArrays& a, int inputLayer, double& surfaceInputRate,
                        double& drainageRate) noexcept;

// The flux through the bottom of layer j after the over-saturation reduction
// and the inversion test with bisection; may change lat[j].
double limitLayerFlux(const SoilColumnSetup& s, SoilColumnArrays& a, int j) noexcept;

// Layer balance with the corrections of over- and under-saturation, at most
// `sweeps` sweeps from the lowest layer up.  thetaWork gets the water
// contents of the last sweep; K, lat, rin, rex and the river totals are
// corrected.  Returns whether the last sweep found every layer within its
// bounds and changed nothing: thetaWork then holds the water contents of the
// fluxes as they stand, down to the balance's lowest layer.  The local
// variant is meant for columns of fewer than 200 layers.
bool balanceLayers(const SoilColumnSetup& s, SoilColumnArrays& a, int sweeps, int inputLayer,
                   double& riverInfiltrationTotal, double& riverExfiltrationTotal) noexcept;
bool balanceLayersLocal(const SoilColumnSetup& s, SoilColumnArrays& a, int sweeps, int inputLayer,
                        double& riverInfiltrationTotal, double& riverExfiltrationTotal) noexcept;
inline constexpr int localBalanceLayers = 200;

// New water contents from the fluxes, clipped to 0..1, relaxed into thetaIt;
// returns the largest change of a water content.  `balanced`: the balance
// just returned true and nothing changed the fluxes since, so the contents
// are taken from thetaWork instead of being reckoned again (the same values).
double updateWaterContents(const SoilColumnSetup& s, SoilColumnArrays& a, int iteration, int inputLayer,
                           bool balanced = false) noexcept;

// Lowest layer of each operation (exposed for the callers' balances).
int lowestHeadLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int inputLayer) noexcept;
int lowestFluxLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int inputLayer) noexcept;
int lowestBalanceLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int inputLayer) noexcept;
int lowestUpdateLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int inputLayer) noexcept;
