#pragma once

#include "engine/analyze/ImageCharacteristics.h"
#include "engine/decode/RGBABuffer.h"

namespace tessvane::ImageAnalyzer {

// Measures colour count, flatness, edges, gradients and noise on at most
// about 1.2 million sampled pixels and classifies the content.
ImageCharacteristics analyze(const RGBABuffer& buffer);

}  // namespace tessvane::ImageAnalyzer
