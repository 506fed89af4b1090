/*
 * Maps each ImageFormat to its fixed texts through one table, so the accessors below are plain
 * lookups. Parsing and joining walk kAllImageFormats, which keeps them in menu order.
 */
#include "engine/ImageFormat.h"

namespace tessvane {
namespace {

struct FormatInfo {
    std::string_view raw;
    std::string_view display;
    std::string_view extension;
    std::string_view identifier;
    std::string_view mime;
};

// Rows must follow the enum's declaration order, because info() indexes the table with the enum's
// underlying value; png is row 0 and jxl is row 5.
constexpr FormatInfo kInfo[] = {
    {"png", "PNG", "png", "public.png", "image/png"},
    {"jpeg", "JPEG", "jpg", "public.jpeg", "image/jpeg"},
    {"heic", "HEIC", "heic", "public.heic", "image/heic"},
    {"avif", "AVIF", "avif", "public.avif", "image/avif"},
    {"webp", "WebP", "webp", "org.webmproject.webp", "image/webp"},
    {"jxl", "JPEG XL", "jxl", "public.jpeg-xl", "image/jxl"},
};

const FormatInfo& info(ImageFormat format) { return kInfo[static_cast<size_t>(format)]; }

}  // namespace

std::string_view rawValue(ImageFormat format) { return info(format).raw; }
std::string_view displayName(ImageFormat format) { return info(format).display; }
std::string_view fileExtension(ImageFormat format) { return info(format).extension; }
std::string_view typeIdentifier(ImageFormat format) { return info(format).identifier; }
std::string_view mimeType(ImageFormat format) { return info(format).mime; }

// A linear scan comparing raw values exactly. For example, "jpeg" matches the second row and
// returns ImageFormat::jpeg, while "jpg" matches no row and gives nothing.
std::optional<ImageFormat> imageFormatFromRawValue(std::string_view raw) {
    for (const ImageFormat format : kAllImageFormats) {
        if (rawValue(format) == raw) return format;
    }
    return std::nullopt;
}

std::string joinedRawValues(std::string_view separator) {
    std::string out;
    for (const ImageFormat format : kAllImageFormats) {
        // The separator is added only between values, so joining with ", " gives "png, jpeg, heic,
        // avif, webp, jxl" with nothing trailing.
        if (!out.empty()) out += separator;
        out += rawValue(format);
    }
    return out;
}

}  // namespace tessvane
