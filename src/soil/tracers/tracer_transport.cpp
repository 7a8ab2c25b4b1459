#include "soil/tracers/tracer_transport.h"

#include <algorithm>
#include <cmath>

#include "framework/teilmodellklasse.h"

namespace {

// A layer whose outflows stay within its water keeps the full rates.
constexpr double unscaled = 0.99999;
// Water content below which a layer gives no own share of its mass.
constexpr double driedOut = 0.001;

// The loads of one layer (mm times concentration over the inner step).
struct Loads {
    double Q = 0.0;  // in through the top
    double O = 0.0;  // out through the bottom
    double S = 0.0;  // lateral
    double R = 0.0;  // baseflow
    double P = 0.0;  // exfiltration
    double I = 0.0;  // river inflow
};

// The transport of one tracer through layers 1..L.
class TracerColumn {
public:
    TracerColumn(const TracerWater& w, const TracerWork& work, const TracerColumnSettings& t, int number, double* C,
                 const double* C0, double cR, double cG)
        : w_(w), m_(work), t_(t), number_(number), c_(C), c0_(C0), cR_(cR), cG_(cG) {}

    // Layers 1..L; returns the interflow concentration or load.  The loads
    // of the last layer stay in last for the report after the mixing.
    double transport(int L, Loads& last) {
        double interflow = 0.0;
        Loads& loads = last;
        for (int k = 1; k <= L; ++k) {
            const double Q = k == 1 ? surfaceLoad() : loads.O;
            loads = t_.evaporating ? concentrationLoads(k) : massLoads(k);
            loads.Q = Q;
            interflow += t_.evaporating ? loads.S / w_.dtms : loads.S;
            const double inOut = loads.Q - loads.O - loads.S - loads.R - loads.P + loads.I;
            if (t_.evaporating) {
                const double water = w_.d[k] * 1000.0 * w_.theta[k];
                c_[k] = w_.theta[k] > 0.0 ? (inOut + w_.thetaOld[k] * 1000.0 * w_.d[k] * c0_[k]) / water : 0.0;
            } else {
                c_[k] = inOut + c0_[k];
                if (k == 1) c_[0] -= loads.Q;
            }
            reportFault(k, loads);
        }
        if (L < w_.n) arriveBelow(L, loads.O);
        if (t_.evaporating) interflow = w_.interflow > 0.0 ? interflow / w_.interflow : 0.0;
        return interflow;
    }

    // The saturated zone g..n (with the aquifer below under the coupling)
    // takes one concentration; returns the groundwater's new one.
    double mix() {
        const int g = std::clamp(w_.g, 1, w_.n);
        double W = 0.0;
        double T = 0.0;
        for (int k = g; k <= w_.n; ++k) {
            W += w_.theta[k] * w_.d[k];
            T += t_.evaporating ? w_.theta[k] * w_.d[k] * c_[k] : c_[k];
        }
        // The aquifer's share below the column; a column that reaches below
        // the aquifer mixes with no aquifer water (a negative share would
        // take tracer out of the column that no water carries).
        const double A = std::max(0.0, w_.aquiferThickness - (w_.z[0] - w_.z[w_.n]));
        if (w_.groundwaterCoupling) {
            if (t_.evaporating) {
                W += w_.thetaSat[w_.n] * A;
                T += w_.thetaSat[w_.n] * A * cG_;
            } else {
                W += w_.thetaSat[g] * A;
                T += w_.thetaSat[g] * A * cG_ * 1000.0;
            }
        }
        // Without water in the mixture (a dried-out saturated zone, or an
        // aquifer share that outweighs it) there is no concentration to
        // share: the layers and the groundwater keep their tracer rather
        // than lose it.
        if (!(W > 0.0)) return cG_;
        const double mean = T / W;
        for (int k = g; k <= w_.n; ++k) c_[k] = t_.evaporating ? mean : w_.theta[k] * w_.d[k] * mean;
        return t_.evaporating ? mean : mean / 1000.0;
    }

    // A floating-point exception flagged by the signal handler is reported
    // once, with the layer, the tracer and its loads; with nothing flagged
    // the report call has nothing to change, so it is left out.  The log is
    // shared by the threads of the cell loop, hence the lock.
    void reportFault(int k, const Loads& l) const {
        teilmodellklasse* module = w_.faultReport;
        if (module == nullptr || *module->floatingPointErrorFlag() == 0) return;
#pragma omp critical
        module->reportFloatingPointError(w_.row, w_.column, k, number_, l.Q, l.O, l.S, l.R, l.P);
    }

private:
    // When the transport stops above the bottom of the column, the load O
    // through the bottom of its last layer L is not lost: it arrives in layer
    // L + 1 (a negative O, water rising into L, leaves L + 1).  Layer L + 1
    // lies in the saturated zone, which is mixed next, so the load is shared
    // among the layers g..n there.  A mass column simply takes the load.  A
    // concentration column keeps the concentration of a layer below the
    // transport, so its water - including what crossed its top - counts at
    // that concentration; the water that crossed its top is counted with the
    // load it actually carried instead.
    void arriveBelow(int L, double O) {
        const int below = L + 1;
        if (!t_.evaporating) {
            c_[below] += O;
            return;
        }
        const double water = w_.theta[below] * w_.d[below] * 1000.0;
        if (water > 0.0) c_[below] += (O + w_.K[L] * w_.dtms * c0_[below]) / water;
    }

    bool scaled(int k) const { return !(m_.scale[k] > unscaled); }

    // Evaporating tracer: the load through the surface into layer 1.
    double surfaceLoad() const {
        const double K0 = w_.K[0];
        if (t_.evaporating) return K0 < 0.0 ? -K0 * c0_[0] * w_.dtms : -K0 * c0_[1] * w_.dtms;
        const double cm = t_.maxConc;
        if (K0 >= 0.0) {
            const double own = w_.thetaOld[1] > driedOut ? K0 * w_.dt / w_.d[1] * c0_[1] / w_.thetaOld[1] : 0.0;
            return -std::min(own, K0 * cm * w_.dtms);
        }
        const double surface = w_.directRunoff - K0;
        const double X = surface > 0.0 ? -K0 / surface * c0_[0] : 0.0;
        return std::min(X, -K0 * cm * w_.dtms);
    }

    // A rate f out of layer k with its scaled part fs: own content of the
    // layer for fs, the upper layer's (evaporating: concentration) for the rest.
    double concentrationShare(int k, double f, double fs) const {
        if (!scaled(k)) return f * c0_[k] * w_.dtms;
        return fs * c0_[k] * w_.dtms + (f - fs) * c_[k - 1] * w_.dtms;
    }

    Loads concentrationLoads(int k) const {
        Loads l;
        const int n = w_.n;
        const double Kk = w_.K[k];
        if (Kk > 0.0) {
            l.O = k < n ? -Kk * c0_[k + 1] * w_.dtms : 0.0;
        } else if (k < n) {
            l.O = -concentrationShare(k, Kk, m_.K[k]);
        }  // else: the bottom of the column is closed
        l.S = concentrationShare(k, w_.lat[k], m_.lat[k]);
        l.R = concentrationShare(k, w_.B[k], m_.B[k]);
        if (w_.groundwaterCoupling) l.R -= cG_ * w_.U[k] * w_.dtms;
        l.P = concentrationShare(k, w_.rex[k], m_.rex[k]);
        l.I = w_.rin[k] > 0.0 ? w_.rin[k] * cR_ * w_.dtms : 0.0;
        return l;
    }

    // Masses: the own share of a rate f out of layer k, and the pass-through
    // share of a rate difference from above (the surface water for layer 1).
    double own(int k, double f) const {
        return w_.thetaOld[k] > driedOut ? f * w_.dt / w_.d[k] * c0_[k] / w_.thetaOld[k] : 0.0;
    }
    double passThrough(int k, double df) const {
        if (k == 1) {
            const double surface = w_.directRunoff - w_.K[0];
            return surface > 0.0 ? df * c_[0] / surface : 0.0;
        }
        return w_.theta[k - 1] > 0.0 ? df * w_.dt * c_[k - 1] / (w_.theta[k - 1] * w_.d[k - 1]) : 0.0;
    }
    // The load of an outflow f (scaled part fs), limited by max_conc.
    double outflowLoad(int k, double f, double fs) const {
        double X = own(k, f);
        if (scaled(k)) {
            X = own(k, fs);
            if (w_.thetaOld[k - 1] > driedOut) X += passThrough(k, f - fs);
        }
        return std::min(X, f * t_.maxConc * w_.dtms);
    }

    Loads massLoads(int k) const {
        Loads l;
        const int n = w_.n;
        const double cm = t_.maxConc;
        const double Kk = w_.K[k];
        if (Kk > 0.0) {
            if (k < n) {
                const double up = w_.thetaOld[k + 1] > driedOut
                                      ? Kk * w_.dt / w_.d[k + 1] * c0_[k + 1] / w_.thetaOld[k + 1]
                                      : 0.0;
                l.O = -std::min(up, Kk * cm * w_.dtms);
            }
        } else if (k < n) {
            double X = own(k, -Kk);
            if (scaled(k)) X = own(k, -m_.K[k]) + passThrough(k, m_.K[k] - Kk);
            l.O = std::min(X, -Kk * cm * w_.dtms);
        }  // else: the bottom of the column is closed
        l.S = outflowLoad(k, w_.lat[k], m_.lat[k]);
        l.R = outflowLoad(k, w_.B[k], m_.B[k]);
        if (w_.groundwaterCoupling) l.R -= cG_ * w_.U[k] * w_.dtms;
        l.P = outflowLoad(k, w_.rex[k], m_.rex[k]);
        l.I = w_.rin[k] > 0.0 ? w_.rin[k] * cR_ * w_.dtms : 0.0;
        return l;
    }

    const TracerWater& w_;
    const TracerWork& m_;
    const TracerColumnSettings& t_;
    int number_;
    double* c_;
    const double* c0_;
    double cR_;
    double cG_;
};

}  // namespace

void transportTracers(const TracerWater& w, const TracerColumnSettings* tracers, int count, double* const* C,
                      double* const* C0, double* interflowLoad, const double* riverConcentration,
                      double* groundwaterConcentration, const TracerWork& work) noexcept {
    const int n = w.n;
    if (count <= 0 || n <= 0) return;
    for (int t = 1; t <= count; ++t)
        for (int k = 0; k <= n; ++k) C0[t][k] = C[t][k];
    // The transport depth: below the groundwater level as far as water
    // comes up from below or is exchanged with the river.
    const int g = std::clamp(w.g, 1, n);
    int L = g < n ? g + 1 : n;
    while (L < n && w.U[L + 1] > 0.0) ++L;
    while (L < n && (w.rin[L + 1] > 0.0 || w.rex[L + 1] > 0.0)) ++L;
    // Outflows beyond the stored water carry the layer's content only in
    // proportion; the rest passes through from above.
    for (int k = 1; k <= L; ++k) {
        const double a = w.thetaOld[k] > 0.0 ? w.thetaOld[k] * w.d[k] / w.dt : 0.0;
        const double o = w.B[k] + w.lat[k] - w.K[k] + w.rex[k];
        const double m = a > 0.0 && a < o ? a / o : 1.0;
        work.available[k] = a;
        work.scale[k] = m;
        work.lat[k] = m * w.lat[k];
        work.B[k] = m * w.B[k];
        work.rex[k] = m * w.rex[k];
        work.K[k] = m * w.K[k];
    }
    for (int t = 1; t <= count; ++t) {
        const TracerColumnSettings& tracer = tracers[t];
        const double cG = w.groundwaterCoupling && groundwaterConcentration ? groundwaterConcentration[t] : 0.0;
        const double cR = riverConcentration ? riverConcentration[t] : 0.0;
        TracerColumn column(w, work, tracer, t, C[t], C0[t], cR, cG);
        Loads last;
        interflowLoad[t] = column.transport(L, last);
        const double mixed = column.mix();
        column.reportFault(n, last);
        if (w.groundwaterCoupling && groundwaterConcentration) groundwaterConcentration[t] = mixed;
        // Decay of the inner step in the soil layers; the surface water
        // decays where the inner step takes it up.
        if (tracer.decayFactor != 1.0)
            for (int k = 1; k <= n; ++k) C[t][k] *= tracer.decayFactor;
    }
}

double innerStepDecay(double subStepFactor, int innerSteps) noexcept {
    if (subStepFactor == 1.0 || innerSteps <= 1) return subStepFactor;
    return std::pow(subStepFactor, 1.0 / innerSteps);
}
