#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace tessvane::QualityCurve {

// One measured point of a calibration curve: a library setting reached at a
// 0..1 caller quality.
struct Knot {
    double quality;
    double value;
};

// The value at quality, linear between the knots (given in increasing
// quality, first at 0 and last at 1); NaN counts as 0.
inline double valueAt(std::span<const Knot> knots, double quality) {
    const double q = quality > 0 ? std::min(quality, 1.0) : 0.0;
    for (std::size_t i = 1; i < knots.size(); ++i) {
        if (q <= knots[i].quality) {
            const Knot& low = knots[i - 1];
            const Knot& high = knots[i];
            return low.value + (high.value - low.value) * (q - low.quality) / (high.quality - low.quality);
        }
    }
    return knots.back().value;
}

}  // namespace tessvane::QualityCurve
