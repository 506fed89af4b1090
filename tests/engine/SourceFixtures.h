#pragma once

#include "engine/decode/RGBABuffer.h"

// Small source files made in memory with libpng and libjpeg, for tests of
// the decoders and of everything that starts from a decoded image.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessvane::test {

// PNG colour types, as stored in IHDR.
enum PngColorType : int { kPngGrey = 0, kPngRGB = 2, kPngPalette = 3, kPngGreyAlpha = 4, kPngRGBA = 6 };

struct PngFixture {
    int width = 1;
    int height = 1;
    int bitDepth = 8;
    int colorType = kPngRGBA;
    // Row-major samples as stored: one per channel of the colour type
    // (palette: the index), each within the bit depth.
    std::vector<std::uint16_t> samples;
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::vector<std::uint8_t> paletteAlpha;     // tRNS of a palette image
    std::vector<std::uint16_t> transparentKey;  // tRNS of grey (1 value) or RGB (3 values)
    std::vector<std::uint8_t> icc;              // iCCP
    bool sRGBChunk = false;
    std::string exif;         // eXIf chunk contents (TIFF bytes), written after the image data
    int animationFrames = 0;  // > 0: an APNG whose first frame is the default image
    bool interlaced = false;
};

std::string makePng(const PngFixture& fixture);

// Signature, an IHDR for an 8-bit RGBA image of the given size, and IEND,
// with correct checksums: a header that claims a size and holds nothing.
std::string makePngHeaderOnly(std::uint32_t width, std::uint32_t height);

// A complete one-colour PNG of any size (1-bit palette), made without holding
// its pixels: a 16,384 × 16,384 one is a few tens of kilobytes.
std::string makeFlatPng(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> colour);

struct JpegFixture {
    int width = 1;
    int height = 1;
    // 1 grey, 3 RGB, 4 CMYK given as ink amounts (0 = no ink); CMYK is stored
    // inverted behind an Adobe segment, the way most software writes it.
    int components = 3;
    std::vector<std::uint8_t> samples;  // row-major, `components` per pixel
    int quality = 95;
    bool ycck = false;         // CMYK stored as YCCK
    bool progressive = false;
    bool scanPerComponent = false;  // sequential, each component in a scan of its own
    std::string exif;          // APP1 contents after "Exif\0\0" (TIFF bytes)
    std::vector<std::uint8_t> icc;
    bool iccMarkersReversed = false;  // write the APP2 parts last to first
    bool iccDropLastMarker = false;   // leave out the last part
};

std::string makeJpeg(const JpegFixture& fixture);

// A TIFF structure whose IFD0 holds an orientation tag (after a dummy tag, so
// the reader has to walk the directory).
std::string exifWithOrientation(int orientation, bool bigEndian);

// Samples for width × height pixels of `channels` each, from a function of
// (x, y, channel).
std::vector<std::uint8_t> samples8(int width, int height, int channels,
                                   const std::function<std::uint8_t(int, int, int)>& value);
std::vector<std::uint16_t> samples16(int width, int height, int channels,
                                     const std::function<std::uint16_t(int, int, int)>& value);

// ICC profiles made with lcms2.
std::vector<std::uint8_t> sRGBProfile();  // lcms2's built-in sRGB
std::vector<std::uint8_t> greyProfile();  // grey, gamma 2.2
// A wide-gamut RGB profile with tabulated curves of the given length, so
// that its size can be made to need several JPEG markers. lcms2 uses
// curves of up to 32,767 entries (which already need two markers); a
// profile with longer ones counts as unusable.
std::vector<std::uint8_t> wideGamutProfile(int curveEntries);
// A wide-gamut profile whose header and tag directory are intact but whose
// tag contents are noise: lcms2 opens it, since it reads tags only when it
// uses them, and then cannot use it.
std::vector<std::uint8_t> damagedProfile();

// An sRGB RGBABuffer whose samples come from value(x, y, channel); without
// alpha the fourth sample is 255 whatever value says.
RGBABuffer makeRGBABuffer(int width, int height, bool hasAlpha,
                          const std::function<std::uint8_t(int, int, int)>& value);

// The level at (x, y) of a grey photograph stand-in: light falling across
// the frame, a soft round shadow and sparse grain. Like a real grey photo it
// uses over a hundred levels, yet more than half of its pixels equal their
// neighbours, because smooth tones move by less than a level per pixel.
std::uint8_t greyPhotoLevel(int x, int y, int width, int height);

// An independent reading of a PNG: libpng's simplified reader, expanded to
// 8-bit RGBA (palette and transparency included). Empty pixels on failure.
struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};
DecodedPng decodePngRGBA(const std::string& png);

}  // namespace tessvane::test
