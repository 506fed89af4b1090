#pragma once

#include "engine/CallOptions.h"
#include "engine/Image.h"
#include "engine/ImageFormat.h"
#include "engine/ImageProcessingError.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessvane {

// What decoding a source yields for the pipeline: its format and its first
// frame, upright.
struct DecodedSource {
    ImageFormat format = ImageFormat::png;
    Image image;
};

// The result of a light inspection at import.
struct LightDecodedImage {
    ImageFormat format = ImageFormat::png;
    int pixelWidth = 0;   // after orientation (exchanged for orientations 5-8)
    int pixelHeight = 0;
    std::int64_t fileSizeBytes = 0;
    int frameCount = 1;
    Image thumbnail;      // upright, longest side at most 256 pixels
};

namespace ImageDecoder {

inline constexpr int kThumbnailMaxPixelSize = 256;

// The format of a file's bytes, judged by content only (never by name).
// Only HEIC brands count as HEIC: plain HEIF (mif1/msf1 alone) gives nothing,
// as do TIFF, GIF and anything else.
std::optional<ImageFormat> sniffFormat(std::string_view bytes);

// Detects the source format and decodes the upright first frame. Throws
// ImageProcessingError::decodingFailed for anything it cannot read.
DecodedSource decodeCGImageSource(std::string_view fileData, const CallOptions& options = {});

// Size, format, frame count and an upright thumbnail. Throws decodingFailed.
LightDecodedImage inspect(const std::filesystem::path& path);
LightDecodedImage inspect(std::string_view bytes, std::int64_t fileSizeBytes);

// An upright thumbnail whose longest side is at most maxPixelSize, or
// nothing on any failure.
std::optional<Image> loadPreview(const std::filesystem::path& path, int maxPixelSize);
std::optional<Image> loadPreview(std::string_view data, int maxPixelSize);

// The upright image for an EXIF orientation value; values other than 2-8
// return the image unchanged. Nothing when the image cannot be redrawn.
std::optional<Image> applyOrientation(int orientation, const Image& image);

}  // namespace ImageDecoder

// The format of a file on disk by content, or nothing (TIFF, GIF, plain
// HEIF, unreadable files).
std::optional<ImageFormat> detectImageFormat(const std::filesystem::path& path);

}  // namespace tessvane
