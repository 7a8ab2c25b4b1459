#pragma once
// The numerics of surface water moving from cell to cell, as small functions
// on plain values: slope and aspect over the eight neighbours, the flow
// weights per direction, velocities and outflows by Manning-Strickler, the
// roughness coefficient of a land use, the inner routing step schedule, the
// plan curvature of the elevation model and the linear storage of a subbasin.
//
// Directions are coded 1 north (row - 1), 2 north-east, 3 east, 4 south-east,
// 5 south (row + 1), 6 south-west, 7 west, 8 north-west; arrays of nine hold
// them at their code and leave element 0 for the cell itself or a sum.

#include <array>

// Gravity of the surface routing (m/s2) and the depth of shallow overland flow
// the outflows stop at (m).
inline constexpr double surfaceGravity = 9.8159;
inline constexpr double smallestFlowDepth = 1e-4;
inline constexpr double degreesPerRadian = 57.29577951307855;

inline constexpr std::array<int, 9> directionRowOffset{0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr std::array<int, 9> directionColumnOffset{0, 0, 1, 1, 1, 0, -1, -1, -1};
constexpr bool isDiagonalDirection(int d) { return d % 2 == 0; }
// The direction pointing the other way: 1-5, 2-6, 3-7, 4-8.
constexpr int oppositeDirection(int d) { return (d + 3) % 8 + 1; }

using DirectionValues = std::array<double, 9>;

// How a cell takes part in the flow: a river cell takes what reaches it, an
// interior cell has eight neighbours inside the domain, a border cell not.
enum class CellKind { none = 0, river = 1, interior = 2, border = 3 };

// What a cell sees of its neighbourhood: its own level (elevation, plus the
// water depth for the methods that route on the water surface) and, per
// direction, the neighbour's level and elevation and whether it exists.
struct CellNeighbourhood {
    double level = 0.0;
    double elevation = 0.0;
    DirectionValues neighbourLevel{};
    DirectionValues neighbourElevation{};
    // Inside the grid with a zone value that is not nodata.
    std::array<bool, 9> exists{};
    // Inside the grid with a zone value above 0.
    std::array<bool, 9> inZone{};
    bool river = false;
    // The cell lies in the first or last row or column of the grid.
    bool onGridEdge = false;
};

struct SlopeAspect {
    double slope = 0.0;   // largest gradient, or degrees for a border cell with a tie
    double aspect = 0.0;  // degrees clockwise from north
    CellKind kind = CellKind::none;
};

// Slope, aspect and kind of a cell from its neighbourhood (L the cell size).
SlopeAspect slopeAndAspect(const CellNeighbourhood& cell, double L);

// The main flow direction of an aspect in degrees: 1..8, the sector of 45
// degrees around each direction; an aspect at or above 337.5 points north.
int directionOfAspect(double aspect);

struct FlowWeights {
    DirectionValues weight{};  // weights 1..8, summing to 1 where water can flow
    int mainDirection = 0;     // 0: none
    CellKind kind = CellKind::none;
};

// The share of the outflow going each way.  Methods 1 and 3 split the flow
// over the main direction and, where the plan curvature is 0 or less, its two
// neighbour directions; methods 2, 4 and 5 send it one way.  A cell without a
// downhill weight, a border cell and a flat cell take the fallback: every
// lower neighbour in proportion to its drop (methods 1 and 3), or the
// steepest of them (methods 2, 4, 5).  A river cell keeps no weights.
FlowWeights flowWeights(int method, const SlopeAspect& slope, const CellNeighbourhood& cell, double planCurvature);

// Directions whose weight moved by at most 0.01 since the previous inner step.
int stableDirectionCount(const DirectionValues& before, const DirectionValues& after);

// The roughness parameters of the land use on a cell.
struct SurfaceRoughness {
    int cultivation = 0;       // 1 conserving, 2 nonconserving, other: fixed coefficient
    double K_ST = 0.0;         // Strickler coefficient of the surface
    double C_WR = 0.0;         // drag coefficient of the crop stems at high Reynolds numbers
    double cropDistX = 0.0;    // m
    double cropDistY = 0.0;    // m
    std::array<double, 3> roughCoeff1{};  // Reynolds numbers below 20000
    std::array<double, 3> roughCoeff2{};
    double residueCoverage = 0.5;  // 0..1
    double stemDiameter = 0.0;     // m
};

// The iteration limits of the roughness and velocity iterations.
struct SurfaceIteration {
    double wakeLengthTolerance = 0.0;  // m
    int wakeLengthSteps = 0;           // also the steps of the water-level ratio
    double velocityTolerance = 0.0;    // m/s
    int velocitySteps = 0;
    double cropMinimumDepth = 0.0;     // m
};

// The Strickler coefficient k at velocity v (m/s) and flow depth y (m) with
// r the root of the gradient: from the residue coverage (conserving), from
// the drag of crop stems (nonconserving), else the land use's K_ST.
double stricklerCoefficient(double v, double y, double r, const SurfaceRoughness& land, const SurfaceIteration& it);

// Velocity of method 5: a fixed coefficient of 10, capped so that water
// crosses no more than a twentieth of the width U in the shortest step.
double cappedUniformVelocity(double h, double r, double U, double tMin);

// Everything the outflows of one cell depend on.
struct OutflowInput {
    int method = 2;
    CellKind kind = CellKind::interior;
    double depth = 0.0;      // h (m)
    double L = 0.0;          // cell size (m)
    double tMin = 0.0;       // s
    double tMax = 0.0;       // s
    CellNeighbourhood cell;
    DirectionValues weight{};
    SurfaceRoughness land;
    SurfaceIteration iteration;
    double criticalShear = 0.9;      // N/m2
    double concentrationFactor = 1.0;
};

struct CellOutflows {
    DirectionValues velocity{};  // m/s
    DirectionValues outflow{};   // m3/s
    double total = 0.0;          // sum of the outflows
};

// Velocities and outflows of a cell towards each direction; velocity holds
// the values of the last computation, which start the iterations.
CellOutflows cellOutflows(const OutflowInput& in, const DirectionValues& velocity);

// No cell sends more than it holds: when the outflow over s seconds exceeds
// the storage S (mm) of the cell of size L, every outflow shrinks by the same
// factor so that exactly the storage leaves.  Returns the factor (1 when the
// storage suffices).
double limitOutflowToStorage(DirectionValues& outflow, double s, double S, double L);

// The inner routing steps of one soil sub-step of sSub seconds: the step
// length from the Courant length T (the shortest time water needs to cross a
// cell), kept within tMin..tMax, and the number of steps the sub-step needs.
struct InnerStepSchedule {
    double length = 0.0;
    int stepsNeeded = 0;   // 1 + whole number of sSub / length
    int stepsTaken = 0;    // the steps the sub-step loop runs
};
InnerStepSchedule innerStepSchedule(double sSub, double courantLength, double tMin, double tMax);

// The steps between two full recomputations of the velocities: once per
// longest inner step, at least every step.
int fullRecomputationInterval(int stepsNeeded, double sSub, double tMax);

// The longest sub time step that is an integer fraction of the sub-step of
// sSub seconds and not longer than wanted.
double integerFractionOfSubStep(double sSub, double wanted);

// Plan curvature of a 3 x 3 elevation window (z[row][column], the cell at
// [1][1], row 0 to the north) with the cell size L.
double planCurvature(const std::array<std::array<double, 3>, 3>& z, double L);

// One single linear storage over a step of stepMinutes with the recession
// constant k in minutes: returns the new outflow (1 - e) input + e outflow,
// e = exp(-step / k), which is 0 for k = 0.
double linearStorageOutflow(double input, double previousOutflow, double stepMinutes, double kMinutes);
