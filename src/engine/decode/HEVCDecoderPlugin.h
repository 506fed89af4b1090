#pragma once

#include <libheif/heif.h>

// libheif hands each HEVC-coded image of a HEIC file (primary image, grid
// tiles, alpha) to a decoder plugin. Its own libde265 plugin returns
// whatever libde265 produced, even a picture whose slice data ran out
// halfway (the rest stays unpainted) and that libde265 itself marked as
// faulty. This one decodes through libde265 too, but refuses such pictures.
namespace tessvane::HEVCDecoderPlugin {

// Makes this plugin the HEVC decoder of one context, ahead of libheif's own.
heif_error registerWith(heif_context* context);

}  // namespace tessvane::HEVCDecoderPlugin
