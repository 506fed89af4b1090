/*
 * Deleters handing each libimagequant object to its destroy call, and unique_ptr aliases pairing
 * them, so attributes, images and quantisation results are freed on every exit path.
 */
#pragma once

#include <libimagequant.h>

#include <memory>

// One owner per libimagequant handle.
namespace tessvane::liq {

struct AttrDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct ImageDeleter {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct ResultDeleter {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

using AttrPtr = std::unique_ptr<liq_attr, AttrDeleter>;
using ImagePtr = std::unique_ptr<liq_image, ImageDeleter>;
using ResultPtr = std::unique_ptr<liq_result, ResultDeleter>;

}  // namespace tessvane::liq
