#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessvane {

// The six output formats. Their order is the order of format menus and of
// format detection.
enum class ImageFormat { png, jpeg, heic, avif, webp, jxl };

inline constexpr std::array<ImageFormat, 6> kAllImageFormats = {
    ImageFormat::png,  ImageFormat::jpeg, ImageFormat::heic,
    ImageFormat::avif, ImageFormat::webp, ImageFormat::jxl,
};

// "png", "jpeg", ... — also the identity in lists and the stored JSON value.
std::string_view rawValue(ImageFormat format);
// "PNG", "JPEG", "HEIC", "AVIF", "WebP", "JPEG XL".
std::string_view displayName(ImageFormat format);
// The raw value, except "jpg" for JPEG.
std::string_view fileExtension(ImageFormat format);
// The uniform type identifier ("public.png", ...).
std::string_view typeIdentifier(ImageFormat format);
// The MIME type ("image/png", ...), the Linux counterpart of the identifier.
std::string_view mimeType(ImageFormat format);

// Exact, case-sensitive: "jpg" or "PNG" give nothing. Callers that accept
// looser spellings from users adapt them first.
std::optional<ImageFormat> imageFormatFromRawValue(std::string_view raw);

// The six raw values joined by separator, in case order.
std::string joinedRawValues(std::string_view separator);

}  // namespace tessvane
