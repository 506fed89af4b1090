#pragma once

#include "engine/CallOptions.h"
#include "engine/Image.h"

namespace tessvane::ChromaDetail {

// True when halving the chroma resolution (4:2:0) would visibly smear the
// image's colour: sharp coloured edges, as in screenshots, icons and UI
// text, where the subsampled picture stays far from the source however many
// bits the luma gets. Photos, whose colour changes smoothly, answer false.
// A whole-image pass: it looks at the options' stop token as it goes and
// throws CancellationError.
bool needsFullChroma(const Image& image, const CallOptions& options = {});

}  // namespace tessvane::ChromaDetail
