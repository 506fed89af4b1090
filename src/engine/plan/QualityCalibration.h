#pragma once

#include "engine/ImageFormat.h"

namespace tessvane::QualityCalibration {

// The codec quality for a perceptual quality: the value clamped to 0..100.
// Each encoder maps this onto its library's own scale, so one number means
// about the same visual distance in every format.
double codecQuality(double perceptual, ImageFormat format);

}  // namespace tessvane::QualityCalibration
