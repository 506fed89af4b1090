/*
 * Deleters that pass each libheif object to the libheif call that frees it, and unique_ptr aliases
 * pairing each object type with its deleter, so a decode or encode that returns early or throws
 * still releases its contexts, encoders, image handles, images, nclx colour profiles and option
 * blocks.
 */
#pragma once

#include <libheif/heif.h>

#include <memory>

// One owner per libheif handle, shared by the HEIC decoder and encoder.
namespace tessvane::heif {

struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
// The nclx profile goes back through libheif's own free call rather than delete.
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
// Option blocks that libheif allocates are freed by its matching call, with decoding and encoding
// each having their own.
struct DecodingOptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct EncodingOptionsDeleter {
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

using ContextPtr = std::unique_ptr<heif_context, ContextDeleter>;
using EncoderPtr = std::unique_ptr<heif_encoder, EncoderDeleter>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleDeleter>;
using ImagePtr = std::unique_ptr<heif_image, ImageDeleter>;
using NclxPtr = std::unique_ptr<heif_color_profile_nclx, NclxDeleter>;
using DecodingOptionsPtr = std::unique_ptr<heif_decoding_options, DecodingOptionsDeleter>;
using EncodingOptionsPtr = std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter>;

}  // namespace tessvane::heif
