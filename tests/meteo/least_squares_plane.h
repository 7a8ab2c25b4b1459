#pragma once
// The least-squares plane r = a + bx x + by y through points (x, y, r),
// solved from its normal equations by Gaussian elimination: a computation
// of its own to check the model's fit against.

#include <array>
#include <vector>

namespace meteotest {

inline std::array<double, 3> leastSquaresPlane(const std::vector<std::array<double, 3>>& points) {
    double m[3][4] = {};
    for (const auto& p : points) {
        const double row[3] = {1.0, p[0], p[1]};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
            m[i][3] += row[i] * p[2];
        }
    }
    for (int k = 0; k < 3; ++k)
        for (int i = k + 1; i < 3; ++i) {
            const double f = m[i][k] / m[k][k];
            for (int j = k; j < 4; ++j) m[i][j] -= f * m[k][j];
        }
    std::array<double, 3> s{};
    for (int i = 2; i >= 0; --i) {
        double t = m[i][3];
        for (int j = i + 1; j < 3; ++j) t -= m[i][j] * s[static_cast<std::size_t>(j)];
        s[static_cast<std::size_t>(i)] = t / m[i][i];
    }
    return s;
}

}  // namespace meteotest
