#pragma once

#include "engine/Image.h"

namespace tessvane::ChromaDetail {

// True when halving the chroma resolution (4:2:0) would visibly smear the
// image's colour: sharp coloured edges, as in screenshots, icons and UI
// text, where the subsampled picture stays far from the source however many
// bits the luma gets. Photos, whose colour changes smoothly, answer false.
bool needsFullChroma(const Image& image);

}  // namespace tessvane::ChromaDetail
