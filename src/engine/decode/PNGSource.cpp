#include "engine/decode/PNGSource.h"

#include "engine/color/ColorProfile.h"
#include "engine/decode/CodecHook.h"
#include "engine/ImageProcessingError.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tessvane::PNGSource {
namespace {

// libpng refuses any single chunk larger than this (profiles, text, EXIF).
// Real ones are a few kilobytes to a few megabytes; a hostile length field
// must not turn into an allocation of that size.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{32} << 20;

struct ReadState {
    std::string_view bytes;
    std::size_t offset = 0;
    char message[256] = {};  // libpng's last error, kept for debugging
    CodecHook* hook = nullptr;  // the caller's stop and progress, while the pixels are read
    png_uint_32 height = 0;
    int passes = 1;  // 7 for an interlaced image
};

void readBytes(png_structp png, png_bytep out, std::size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (length > state->bytes.size() - state->offset) png_error(png, "unexpected end of data");
    std::memcpy(out, state->bytes.data() + state->offset, length);
    state->offset += length;
}

// libpng requires the error handler not to return. It jumps back to the
// point set by guarded(); nothing here may throw across libpng's C frames.
[[noreturn]] void onError(png_structp png, png_const_charp message) {
    if (auto* state = static_cast<ReadState*>(png_get_error_ptr(png))) {
        std::snprintf(state->message, sizeof state->message, "%s", message);
    }
    png_longjmp(png, 1);
}

// Called after every row of every pass. A stop fails the read through
// libpng's error path; decode() throws once libpng has let go.
void onRow(png_structp png, png_uint_32 row, int pass) {
    const auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (state == nullptr || state->hook == nullptr) return;
    const png_uint_32 rows = state->passes == 1 ? state->height : PNG_PASS_ROWS(state->height, pass);
    const double inPass = rows > 0 ? static_cast<double>(row) / rows : 1.0;
    if (!state->hook->proceed((pass + inPass) / state->passes)) png_error(png, "stopped");
}

void onWarning(png_structp, png_const_charp) {
    // Warnings are about damage libpng already worked around (a bad CRC in
    // an ancillary chunk, an odd profile): the image itself is still good.
}

// Owns libpng's read and info structures for one source.
class Reader {
public:
    explicit Reader(std::string_view bytes) {
        m_state.bytes = bytes;
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_state, onError, onWarning);
        if (m_png != nullptr) m_info = png_create_info_struct(m_png);
        if (m_png == nullptr || m_info == nullptr) throw ImageProcessingError::decodingFailed();
    }
    ~Reader() { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }
    ReadState& state() { return m_state; }

private:
    ReadState m_state;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// The one place that sets libpng's jump point. Steps run here call libpng
// and touch plain data only: an error jumps over their frames, so nothing in
// them may need a destructor.
template <typename Step>
bool guarded(png_structp png, Step&& step) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    step();
    return true;
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
};

Header readHeader(Reader& reader) {
    png_structp png = reader.png();
    png_infop info = reader.info();
    ReadState* state = &reader.state();
    Header header;
    Header* out = &header;
    const bool ok = guarded(png, [png, info, state, out] {
        png_set_read_fn(png, state, readBytes);
        // libpng checks these against IHDR before it allocates anything for
        // the image, so an absurd header fails here.
        png_set_user_limits(png, DecodeLimits::kMaxSide, DecodeLimits::kMaxSide);
        png_set_chunk_malloc_max(png, kMaxChunkBytes);
        png_read_info(png, info);
        png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType, nullptr, nullptr,
                     nullptr);
    });
    if (!ok || !DecodeLimits::allows(header.width, header.height)) {
        throw ImageProcessingError::decodingFailed();
    }
    return header;
}

std::uint32_t bigEndian32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Facts libpng does not report: the APNG frame count (acTL) and the EXIF
// orientation (eXIf, which may also follow the image data).
struct ChunkFacts {
    int frameCount = 1;
    int orientation = 1;
};

ChunkFacts scanChunks(std::string_view bytes) {
    ChunkFacts facts;
    bool seenImageData = false;
    bool seenExif = false;
    std::size_t position = 8;  // after the signature
    while (bytes.size() - position >= 12) {
        const std::uint32_t length = bigEndian32(bytes, position);
        if (length > bytes.size() - position - 12) break;
        const std::string_view type = bytes.substr(position + 4, 4);
        const std::string_view data = bytes.substr(position + 8, length);
        if (type == "IDAT") {
            seenImageData = true;
        } else if (type == "acTL" && !seenImageData && data.size() >= 8) {
            // Only an acTL before the image data makes an animation.
            const std::uint32_t frames = bigEndian32(data, 0);
            if (frames >= 1) facts.frameCount = static_cast<int>(std::min<std::uint32_t>(frames, INT_MAX));
        } else if (type == "eXIf" && !seenExif) {
            seenExif = true;
            // Some writers keep JPEG's APP1 prefix in the chunk.
            constexpr std::string_view kJpegPrefix{"Exif\0\0", 6};
            facts.orientation = orientationFromExif(data.starts_with(kJpegPrefix) ? data.substr(6) : data);
        } else if (type == "IEND") {
            break;
        }
        position += 12 + static_cast<std::size_t>(length);
    }
    return facts;
}

ColorSpace readColorSpace(png_structp png, png_infop info) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_valid(png, info, PNG_INFO_iCCP) != 0 &&
        png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr &&
        length > 0) {
        return ColorProfile::colorSpaceForICC(std::vector<std::uint8_t>(profile, profile + length));
    }
    // An sRGB chunk, gAMA/cHRM alone or nothing at all: all read as sRGB,
    // which is what viewers assume for untagged PNG.
    return ColorSpace::sRGB();
}

}  // namespace

SourceInfo inspect(std::string_view bytes) {
    Reader reader(bytes);
    const Header header = readHeader(reader);
    const ChunkFacts facts = scanChunks(bytes);
    return SourceInfo{static_cast<int>(header.width), static_cast<int>(header.height), facts.orientation,
                      facts.frameCount};
}

DecodedFrame decode(std::string_view bytes, const CallOptions& options) {
    options.throwIfStopped();
    CodecHook hook(&options);
    Reader reader(bytes);
    const Header header = readHeader(reader);
    png_structp png = reader.png();
    png_infop info = reader.info();
    ReadState* state = &reader.state();
    state->height = header.height;

    const bool hasAlpha =
        (header.colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const Header* in = &header;
    // Everything becomes interleaved RGBA at 8 or 16 bits; grey content
    // keeps its values in all three channels.
    const bool configured = guarded(png, [png, info, in, hasAlpha, state] {
        if (in->colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if ((in->colorType & PNG_COLOR_MASK_COLOR) == 0 && in->bitDepth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
        if ((in->colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
        if (in->bitDepth < 8) png_set_packing(png);
        if constexpr (std::endian::native == std::endian::little) {
            if (in->bitDepth == 16) png_set_swap(png);
        }
        if (!hasAlpha) png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
        state->passes = png_set_interlace_handling(png);
        png_set_read_status_fn(png, onRow);
        png_read_update_info(png, info);
    });
    if (!configured) throw ImageProcessingError::decodingFailed();

    const int outputDepth = png_get_bit_depth(png, info);
    const std::size_t width = header.width;
    const std::size_t height = header.height;
    const std::size_t rowBytes = width * 4 * static_cast<std::size_t>(outputDepth / 8);
    if ((outputDepth != 8 && outputDepth != 16) || png_get_channels(png, info) != 4 ||
        png_get_rowbytes(png, info) != rowBytes) {
        throw ImageProcessingError::decodingFailed();
    }

    DecodedFrame frame;
    Image& image = frame.image;
    image.width = static_cast<int>(header.width);
    image.height = static_cast<int>(header.height);
    image.bitsPerComponent = outputDepth;
    image.hasAlphaChannel = hasAlpha;
    png_bytep base = nullptr;
    if (outputDepth == 16) {
        image.pixels16.resize(width * height * 4);
        base = reinterpret_cast<png_bytep>(image.pixels16.data());
    } else {
        image.pixels8.resize(width * height * 4);
        base = image.pixels8.data();
    }
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = base + y * rowBytes;

    png_bytepp rowPointers = rows.data();
    state->hook = &hook;
    if (!guarded(png, [png, rowPointers] { png_read_image(png, rowPointers); })) {
        hook.raiseIfEnded();
        throw ImageProcessingError::decodingFailed();
    }
    state->hook = nullptr;

    image.colorSpace = readColorSpace(png, info);
    const ChunkFacts facts = scanChunks(bytes);
    frame.info = SourceInfo{image.width, image.height, facts.orientation, facts.frameCount};
    return frame;
}

}  // namespace tessvane::PNGSource
