/*
 * Clamps a perceptual quality into 0..100 for every format, with NaN giving 0.
 */
#include "engine/plan/QualityCalibration.h"

#include <algorithm>
#include <cmath>

namespace tessvane::QualityCalibration {

double codecQuality(double perceptual, ImageFormat /*format*/) {
    if (std::isnan(perceptual)) return 0;
    return std::clamp(perceptual, 0.0, 100.0);
}

}  // namespace tessvane::QualityCalibration
