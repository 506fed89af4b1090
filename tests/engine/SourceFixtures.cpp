/*
 * Builds in-memory test sources. PNGs are written through libpng with optional tRNS, iCCP, sRGB,
 * APNG and eXIf chunks, or assembled by hand with zlib CRCs. JPEGs are written through libjpeg
 * with Exif and split ICC markers. It also makes TIFF orientation blobs, lcms2 profiles,
 * ready-made RGBABuffers and an independent PNG decode. Library errors longjmp back to the setjmp
 * inside writePng or writeJpeg, which then return false; makePng and makeJpeg destroy the library
 * state and throw std::runtime_error. The job structs hold pointers into the caller's locals,
 * which must outlive the write.
 */
#include "SourceFixtures.h"

#include "engine/owners/LCMSOwners.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tessvane::test {
namespace {

// Most significant byte first: 10 becomes 00 00 00 0A.
void appendBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// ---- PNG ----

void writeToString(png_structp png, png_bytep data, std::size_t length) {
    // The io pointer is the std::string that writePng passes to png_set_write_fn; each block
    // libpng emits is appended to it.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Output goes to a string, so there is nothing to flush.
void flushNothing(png_structp) {}

// libpng's error callback must not return: it jumps back to the setjmp in writePng, and the
// message is dropped.
[[noreturn]] void pngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Samples per pixel for a colour type; a palette pixel is one index, and any unlisted type counts
// as four.
int pngChannels(int colorType) {
    switch (colorType) {
    case kPngGrey:
    case kPngPalette:
        return 1;
    case kPngGreyAlpha:
        return 2;
    case kPngRGB:
        return 3;
    default:
        return 4;
    }
}

// Rows in libpng's layout: 16-bit samples big-endian, samples below 8 bits
// one per byte (the writer packs them, see png_set_packing).
std::vector<std::vector<png_byte>> pngRows(const PngFixture& f) {
    const int channels = pngChannels(f.colorType);
    const std::size_t perRow = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(channels);
    // The fixture must hold exactly width × channels × height samples; otherwise
    // std::invalid_argument is thrown before libpng is touched.
    if (f.samples.size() != perRow * static_cast<std::size_t>(f.height)) {
        throw std::invalid_argument("PngFixture: wrong number of samples");
    }
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(f.height));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint16_t sample = f.samples[y * perRow + i];
            // At depth 16 the high byte goes first; at depth 8 and below only the low byte is
            // kept, one sample per byte, for png_set_packing to pack.
            if (f.bitDepth == 16) rows[y].push_back(static_cast<png_byte>(sample >> 8));
            rows[y].push_back(static_cast<png_byte>(sample & 0xff));
        }
    }
    return rows;
}

// The type is copied into a zero-terminated five-byte name, so it must have at least four
// characters; png_write_chunk adds the length and CRC.
void writeChunk(png_structp png, const char* type, const std::string& data) {
    png_byte name[5] = {};
    std::memcpy(name, type, 4);
    png_write_chunk(png, name, reinterpret_cast<png_const_bytep>(data.data()), data.size());
}

// A 26-byte fcTL body: sequence number, full image size, zero offsets, then the six bytes of
// timing and disposal, so every frame covers the whole canvas.
std::string frameControl(std::uint32_t sequence, const PngFixture& f) {
    std::string data;
    appendBigEndian32(data, sequence);
    appendBigEndian32(data, static_cast<std::uint32_t>(f.width));
    appendBigEndian32(data, static_cast<std::uint32_t>(f.height));
    appendBigEndian32(data, 0);  // x offset
    appendBigEndian32(data, 0);  // y offset
    data += std::string("\x00\x01\x00\x0a\x00\x00", 6);  // delay 1/10 s, dispose none, blend source
    return data;
}

// Later frames: all-zero rows with filter byte 0, compressed as fdAT.
std::string frameData(std::uint32_t sequence, const PngFixture& f) {
    // Bytes per row are width × channels × depth rounded up to whole bytes: 3 grey pixels at 1 bit
    // give 1 byte, and each row gets one extra filter byte.
    const std::size_t rowBytes =
        (static_cast<std::size_t>(f.width) * static_cast<std::size_t>(pngChannels(f.colorType)) *
             static_cast<std::size_t>(f.bitDepth) + 7) / 8;
    const std::string raw((rowBytes + 1) * static_cast<std::size_t>(f.height), '\0');
    // compressBound gives the worst-case size; compress writes the real length back into size, and
    // the string is trimmed to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK) {
        throw std::runtime_error("zlib failed");
    }
    compressed.resize(size);
    std::string data;
    appendBigEndian32(data, sequence);
    // An fdAT body is its sequence number followed by the zlib stream.
    return data + compressed;
}

// Null animation pointers mean a plain PNG; makePng sets all three together.
struct PngWriteJob {
    const PngFixture* fixture;
    png_bytepp rows;
    const std::string* animationControl;
    const std::string* firstFrameControl;
    const std::vector<std::string>* laterFrames;  // fcTL, fdAT, fcTL, fdAT, ...
};

// setjmp sits in this frame because libpng's calls below run inside it, so any error returns false
// here. Order matters: IHDR, PLTE, tRNS, iCCP and sRGB are set on info and written by
// png_write_info. acTL and the first fcTL precede the image data, so the default image is frame
// one. Later fcTL/fdAT pairs and eXIf follow the image, then IEND.
bool writePng(png_structp png, png_infop info, const PngWriteJob& job, std::string* out) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    const PngFixture& f = *job.fixture;
    png_set_write_fn(png, out, writeToString, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), f.bitDepth,
                 f.colorType, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!f.palette.empty()) {
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(f.palette.data()),
                     static_cast<int>(f.palette.size()));
    }
    // Palette alpha takes precedence over a transparency key when both are given.
    if (!f.paletteAlpha.empty()) {
        png_set_tRNS(png, info, f.paletteAlpha.data(), static_cast<int>(f.paletteAlpha.size()), nullptr);
    } else if (!f.transparentKey.empty()) {
        // gray always takes the first value; with three or more values, red, green and blue take
        // the first three. libpng writes the field that matches the colour type.
        png_color_16 key{};
        key.gray = f.transparentKey[0];
        if (f.transparentKey.size() >= 3) {
            key.red = f.transparentKey[0];
            key.green = f.transparentKey[1];
            key.blue = f.transparentKey[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (!f.icc.empty()) {
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, f.icc.data(),
                     static_cast<png_uint_32>(f.icc.size()));
    }
    if (f.sRGBChunk) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    // Set after png_write_info so the one-sample-per-byte rows built by pngRows are packed down to
    // the bit depth.
    if (f.bitDepth < 8) png_set_packing(png);
    if (job.animationControl != nullptr) {
        writeChunk(png, "acTL", *job.animationControl);
        writeChunk(png, "fcTL", *job.firstFrameControl);
    }
    png_write_image(png, job.rows);
    if (job.laterFrames != nullptr) {
        for (std::size_t i = 0; i < job.laterFrames->size(); ++i) {
            // Even entries are fcTL and odd ones fdAT, matching the order in which makePng pushes
            // them.
            writeChunk(png, i % 2 == 0 ? "fcTL" : "fdAT", (*job.laterFrames)[i]);
        }
    }
    if (!f.exif.empty()) writeChunk(png, "eXIf", f.exif);
    png_write_end(png, nullptr);
    return true;
}

// ---- JPEG ----

struct JpegErrors {
    // Must stay the first member: info->err points at it, and jpegFailed casts that pointer back
    // to JpegErrors.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces error_exit, which must not return, with a jump to the setjmp in writeJpeg.
[[noreturn]] void jpegFailed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Suppresses libjpeg's printing of warnings and messages.
void jpegSilent(j_common_ptr) {}

struct JpegWriteJob {
    const JpegFixture* fixture;
    const std::vector<std::uint8_t>* stored;     // samples as written (CMYK inverted)
    const std::vector<std::string>* iccMarkers;  // in writing order
};

// Colour spaces are set before jpeg_set_defaults, which depends on them. For 4 components,
// jpeg_set_colorspace then chooses CMYK or YCCK storage, which makes libjpeg add an Adobe marker.
bool writeJpeg(j_compress_ptr info, const JpegWriteJob& job, unsigned char** buffer, unsigned long* size) {
    if (setjmp(reinterpret_cast<JpegErrors*>(info->err)->jump) != 0) return false;
    const JpegFixture& f = *job.fixture;
    jpeg_create_compress(info);
    jpeg_mem_dest(info, buffer, size);
    info->image_width = static_cast<JDIMENSION>(f.width);
    info->image_height = static_cast<JDIMENSION>(f.height);
    info->input_components = f.components;
    info->in_color_space = f.components == 1 ? JCS_GRAYSCALE : f.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(info);
    if (f.components == 4) jpeg_set_colorspace(info, f.ycck ? JCS_YCCK : JCS_CMYK);
    // Every component is sampled 1 × 1, so no component is subsampled.
    for (int c = 0; c < info->num_components; ++c) {
        info->comp_info[c].h_samp_factor = 1;
        info->comp_info[c].v_samp_factor = 1;
    }
    jpeg_set_quality(info, f.quality, TRUE);
    // scanPerComponent is applied after this, so it replaces the progressive script when both
    // flags are set.
    if (f.progressive) jpeg_simple_progression(info);
    // libjpeg keeps the pointer until the end of the compression.
    static const jpeg_scan_info kScanPerComponent[] = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}, {1, {3}, 0, 63, 0, 0}};
    // Each entry of the static table is a full sequential scan (coefficients 0 to 63) of one
    // component; num_scans uses the first 1, 3 or 4 of them.
    if (f.scanPerComponent) {
        info->scan_info = kScanPerComponent;
        info->num_scans = info->num_components;
    }
    // Markers may only be written after jpeg_start_compress and before the first scanline; Exif
    // APP1 goes before the ICC APP2 parts.
    jpeg_start_compress(info, TRUE);
    if (!f.exif.empty()) {
        // The six-byte prefix is built with an explicit length because it contains zero bytes.
        const std::string app1 = std::string("Exif\0\0", 6) + f.exif;
        jpeg_write_marker(info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    }
    for (const std::string& marker : *job.iccMarkers) {
        jpeg_write_marker(info, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(marker.data()),
                          static_cast<unsigned>(marker.size()));
    }
    const std::size_t stride = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.components);
    // Each jpeg_write_scanlines call consumes one row and advances next_scanline, so row y starts
    // y × stride bytes into the stored samples.
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job.stored->data() + info->next_scanline * stride);
        jpeg_write_scanlines(info, &row, 1);
    }
    // Writes the end of the image and sets *buffer and *size for jpeg_mem_dest.
    jpeg_finish_compress(info);
    return true;
}

// Each part is the 12-byte "ICC_PROFILE\0" tag, a 1-based part number and the part count, then up
// to kPart bytes. A 70,000-byte profile gives two parts of 65,519 and 4,481 bytes, and an empty
// profile gives none.
std::vector<std::string> iccMarkers(const JpegFixture& f) {
    constexpr std::size_t kPart = 65519;  // 65533 bytes of marker data less the 14-byte header
    const std::size_t count = (f.icc.size() + kPart - 1) / kPart;
    std::vector<std::string> markers;
    for (std::size_t i = 0; i < count; ++i) {
        std::string marker("ICC_PROFILE\0", 12);
        marker.push_back(static_cast<char>(i + 1));
        marker.push_back(static_cast<char>(count));
        const std::size_t begin = i * kPart;
        const std::size_t end = std::min(f.icc.size(), begin + kPart);
        marker.append(reinterpret_cast<const char*>(f.icc.data()) + begin, end - begin);
        markers.push_back(std::move(marker));
    }
    // Dropping a part leaves the others still announcing the full count; the drop happens before
    // reversal, so it removes the true last part.
    if (f.iccDropLastMarker && !markers.empty()) markers.pop_back();
    if (f.iccMarkersReversed) std::reverse(markers.begin(), markers.end());
    return markers;
}

// Throws when lcms::saveProfile returns nothing; otherwise returns the serialized bytes.
std::vector<std::uint8_t> save(cmsHPROFILE profile) {
    auto bytes = lcms::saveProfile(profile);
    if (!bytes) throw std::runtime_error("lcms2 could not save a profile");
    return *bytes;
}

}  // namespace

// rows must outlive rowPointers, which point into it. APNG sequence numbers are shared by fcTL and
// fdAT: with three frames, the first fcTL is 0, then 1 and 2, then 3 and 4. With one frame, only
// acTL and the first fcTL are added.
std::string makePng(const PngFixture& fixture) {
    std::vector<std::vector<png_byte>> rows = pngRows(fixture);
    std::vector<png_bytep> rowPointers;
    for (auto& row : rows) rowPointers.push_back(row.data());

    std::string animationControl;
    std::string firstFrameControl;
    std::vector<std::string> laterFrames;
    PngWriteJob job{&fixture, rowPointers.data(), nullptr, nullptr, nullptr};
    if (fixture.animationFrames > 0) {
        appendBigEndian32(animationControl, static_cast<std::uint32_t>(fixture.animationFrames));
        appendBigEndian32(animationControl, 0);  // loop for ever
        std::uint32_t sequence = 0;
        firstFrameControl = frameControl(sequence++, fixture);
        for (int frame = 1; frame < fixture.animationFrames; ++frame) {
            laterFrames.push_back(frameControl(sequence++, fixture));
            laterFrames.push_back(frameData(sequence++, fixture));
        }
        job.animationControl = &animationControl;
        job.firstFrameControl = &firstFrameControl;
        job.laterFrames = &laterFrames;
    }

    // pngFailed is installed as the error callback. The structs are destroyed whether or not the
    // write succeeded, before any exception is thrown.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::string out;
    const bool ok = info != nullptr && writePng(png, info, job, &out);
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("libpng could not write the fixture");
    return out;
}

namespace {

// Length of the data, then type and data, then the CRC-32 of type plus data; the type is assumed
// to be four characters.
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string out;
    appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    appendBigEndian32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                            static_cast<uInt>(body.size()))));
    return out;
}

// The 13-byte IHDR body is width, height, depth and colour type, then zero compression, filter and
// interlace bytes, placed after the 8-byte signature.
std::string pngHeader(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType) {
    std::string header;
    appendBigEndian32(header, width);
    appendBigEndian32(header, height);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colorType);
    header += std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
}

}  // namespace

// No PLTE or IDAT follows: the file announces a size and carries no pixel data.
std::string makePngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    return pngHeader(width, height, 8, kPngRGBA) + pngChunk("IEND", "");
}

std::string makeFlatPng(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> colour) {
    // One bit per pixel, every row the filter byte and zeros: the rows are
    // fed to zlib one at a time, so nothing of the image's size is held.
    const std::string row(1 + (width + 7) / 8, '\0');
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
    std::string compressed;
    std::string buffer(1 << 16, '\0');
    // Deflate is called again while it fills the whole 64 KiB buffer, so all pending output is
    // collected before more input is fed.
    const auto pump = [&](int flush) {
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            compressed.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        stream.avail_in = static_cast<uInt>(row.size());
        pump(Z_NO_FLUSH);
    }
    // Flushes what remains and ends the zlib stream before the state is released.
    pump(Z_FINISH);
    deflateEnd(&stream);
    const std::string palette(reinterpret_cast<const char*>(colour.data()), colour.size());
    return pngHeader(width, height, 1, kPngPalette) + pngChunk("PLTE", palette) +
           pngChunk("IDAT", compressed) + pngChunk("IEND", "");
}

// Samples are validated, then CMYK ink is stored inverted: ink 0 becomes 255. The error manager is
// configured before writeJpeg creates the compressor. The memory buffer is copied out before
// std::free, which runs on failure as well.
std::string makeJpeg(const JpegFixture& fixture) {
    const std::size_t expected = static_cast<std::size_t>(fixture.width) *
                                 static_cast<std::size_t>(fixture.height) *
                                 static_cast<std::size_t>(fixture.components);
    if (fixture.samples.size() != expected) throw std::invalid_argument("JpegFixture: wrong number of samples");
    std::vector<std::uint8_t> stored = fixture.samples;
    if (fixture.components == 4) {
        for (std::uint8_t& sample : stored) sample = static_cast<std::uint8_t>(255 - sample);
    }
    const std::vector<std::string> markers = iccMarkers(fixture);

    JpegErrors errors{};
    jpeg_compress_struct info{};
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegFailed;
    errors.pub.output_message = jpegSilent;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = writeJpeg(&info, JpegWriteJob{&fixture, &stored, &markers}, &buffer, &size);
    jpeg_destroy_compress(&info);
    std::string out;
    if (ok && buffer != nullptr) out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    if (!ok) throw std::runtime_error("libjpeg could not write the fixture");
    return out;
}

// A TIFF header holds the byte-order mark, 42 and an offset of 8. IFD0 follows with two 12-byte
// entries, then a zero next-IFD offset: 38 bytes in all. The four ASCII bytes fit in the value
// field, and the SHORT orientation takes its first two bytes, padded with zeros.
std::string exifWithOrientation(int orientation, bool bigEndian) {
    std::string tiff;
    const auto put = [&](std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            // Big-endian emits the high byte first: 42 in two bytes becomes 00 2A, and 2A 00 for
            // little-endian.
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            tiff.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    };
    tiff += bigEndian ? "MM" : "II";
    put(42, 2);
    put(8, 4);  // IFD0 right after the header
    put(2, 2);  // two entries
    // The inline string is appended as raw bytes, so it is the same in both byte orders.
    put(0x010f, 2), put(2, 2), put(4, 4), tiff += std::string("Cam\0", 4);  // Make, ASCII, inline
    put(0x0112, 2), put(3, 2), put(1, 4), put(static_cast<std::uint32_t>(orientation), 2), put(0, 2);
    put(0, 4);  // no next IFD
    return tiff;
}

// Row-major with channels interleaved; value is called once per sample, in y, x, c order.
std::vector<std::uint8_t> samples8(int width, int height, int channels,
                                   const std::function<std::uint8_t(int, int, int)>& value) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) out.push_back(value(x, y, c));
        }
    }
    return out;
}

// A ramp starting at 70, rising by 90 across and 40 down. From it is subtracted a Gaussian shadow
// of depth 60 centred at (0.62 w, 0.45 h), whose spread scales with width in both directions.
// Grain is added, then the result is rounded and clamped to 0…255. At the centre of a square
// image: 70 + 55.8 + 18 − 60 = 83.8, so 84.
std::uint8_t greyPhotoLevel(int x, int y, int width, int height) {
    auto hash = [](int a, int b) {
        std::uint32_t h =
            static_cast<std::uint32_t>(a) * 73856093u ^ static_cast<std::uint32_t>(b) * 19349663u;
        h ^= h >> 13;
        h *= 0x5BD1E995u;
        return h ^ (h >> 15);
    };
    const double dx = x - 0.62 * width;
    const double dy = y - 0.45 * height;
    const double light = 70 + 90.0 * x / width + 40.0 * y / height;
    const double shadow = 60 * std::exp(-(dx * dx + dy * dy) / (0.08 * width * width));
    // One pixel in thirteen gets grain of -2, 0 or +2.
    const int grain = hash(x, y) % 13 == 0 ? (static_cast<int>(hash(y, x) % 3) - 1) * 2 : 0;
    return static_cast<std::uint8_t>(
        std::clamp(static_cast<int>(std::lround(light - shadow)) + grain, 0, 255));
}

// Same layout and call order as samples8, for 16-bit samples.
std::vector<std::uint16_t> samples16(int width, int height, int channels,
                                     const std::function<std::uint16_t(int, int, int)>& value) {
    std::vector<std::uint16_t> out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) out.push_back(value(x, y, c));
        }
    }
    return out;
}

std::vector<std::uint8_t> sRGBProfile() {
    const lcms::Context context = lcms::makeContext();
    const lcms::Profile profile = lcms::makeSRGBProfile(context.get());
    return save(profile.get());
}

// A grey profile with a D50 white point and a gamma-2.2 curve, returned as serialized bytes.
std::vector<std::uint8_t> greyProfile() {
    const lcms::Context context = lcms::makeContext();
    const lcms::ToneCurve curve(cmsBuildGamma(context.get(), 2.2));
    const lcms::Profile profile(cmsCreateGrayProfileTHR(context.get(), cmsD50_xyY(), curve.get()));
    return save(profile.get());
}

// Entry i is round((i / (n − 1))^2.2 × 65535): with n = 64, entry 0 is 0 and entry 63 is 65535.
// The single curve is used for all three channels with fixed white point and primaries.
std::vector<std::uint8_t> wideGamutProfile(int curveEntries) {
    const lcms::Context context = lcms::makeContext();
    std::vector<cmsUInt16Number> table(static_cast<std::size_t>(curveEntries));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(table.size() - 1);
        table[i] = static_cast<cmsUInt16Number>(std::pow(x, 2.2) * 65535.0 + 0.5);
    }
    const lcms::ToneCurve curve(
        cmsBuildTabulatedToneCurve16(context.get(), static_cast<cmsUInt32Number>(table.size()), table.data()));
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    const lcms::Profile profile(cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
    return save(profile.get());
}

std::vector<std::uint8_t> damagedProfile() {
    std::vector<std::uint8_t> icc = wideGamutProfile(64);
    const auto bigEndian32 = [&](std::size_t at) {
        return std::uint32_t{icc[at]} << 24 | std::uint32_t{icc[at + 1]} << 16 |
               std::uint32_t{icc[at + 2]} << 8 | icc[at + 3];
    };
    // The tag count follows the 128-byte header, then 12 bytes per tag.
    const std::size_t tagData = 132 + 12 * std::size_t{bigEndian32(128)};
    if (tagData >= icc.size()) throw std::runtime_error("unexpected profile layout");
    // Every byte from there on becomes 0x5a XOR the low byte of its index, a fixed pattern; the
    // header and directory are untouched.
    for (std::size_t i = tagData; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(0x5a ^ i);
    return icc;
}

// Fills the buffer directly, without any conversion. When hasAlpha is false, value is never called
// for the fourth sample.
RGBABuffer makeRGBABuffer(int width, int height, bool hasAlpha,
                          const std::function<std::uint8_t(int, int, int)>& value) {
    RGBABuffer rgba;
    rgba.width = width;
    rgba.height = height;
    rgba.hasAlpha = hasAlpha;
    rgba.colorSpace = ColorSpace::sRGB();
    rgba.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* p = rgba.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) *p++ = c == 3 && !hasAlpha ? 255 : value(x, y, c);
        }
    }
    return rgba;
}

// libpng's simplified API converts to 8-bit RGBA into a buffer sized by PNG_IMAGE_SIZE, with the
// default row stride (0). If the header cannot be read or the decode fails, an empty DecodedPng
// with zero size is returned.
DecodedPng decodePngRGBA(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    DecodedPng decoded{static_cast<int>(image.width), static_cast<int>(image.height),
                       std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return decoded;
}

}  // namespace tessvane::test
