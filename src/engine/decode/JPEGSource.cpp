#include "engine/decode/JPEGSource.h"

#include "engine/color/ColorProfile.h"
#include "engine/decode/CodecHook.h"
#include "engine/ImageProcessingError.h"
#include "engine/owners/LCMSOwners.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

// jerror.h lists the arithmetic-coding messages only after jpeglib.h has
// included the configuration that enables them.
#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessvane::JPEGSource {
namespace {

// A progressive file may hold any number of scans, and each one walks the
// whole coefficient buffer again: a small hostile file could keep a thread
// busy for minutes. Real encoders write about ten.
constexpr int kMaxScans = 500;

constexpr std::string_view kExifPrefix{"Exif\0\0", 6};
constexpr std::string_view kIccPrefix{"ICC_PROFILE\0", 12};

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];  // libjpeg's last error, kept for debugging
};

ErrorManager& errorManager(j_common_ptr info) { return *reinterpret_cast<ErrorManager*>(info->err); }

// libjpeg requires error_exit not to return; the default one calls exit().
// We jump back to the point set by guarded() instead.
[[noreturn]] void onError(j_common_ptr info) {
    ErrorManager& manager = errorManager(info);
    (*info->err->format_message)(info, manager.message);
    std::longjmp(manager.jump, 1);
}

// Fails the file from inside a guarded step for a reason of our own.
[[noreturn]] void refuse(j_common_ptr info, const char* reason) {
    ErrorManager& manager = errorManager(info);
    std::snprintf(manager.message, sizeof manager.message, "%s", reason);
    std::longjmp(manager.jump, 1);
}

void onMessage(j_common_ptr info, int level) {
    constexpr int kWarning = -1;
    if (level != kWarning) return;  // trace output
    // For these libjpeg fills the blocks it could not read with grey and
    // carries on: a file cut short (even one closed again with an
    // end-of-image marker), a header claiming more pixels than the data
    // holds, or damaged coded data. Compressing that would quietly ship a
    // broken picture. Running out of data is not one of them by itself:
    // many files merely lack their final marker after complete image data,
    // and when bits are really missing the decoder then hits the marker
    // libjpeg puts at the end. Other warnings (stray bytes between markers,
    // which some cameras write, odd markers) concern files every viewer
    // shows whole. Arithmetic-coded data may legally stop early (the decoder
    // then reads zeros), so a cut there draws no warning at all; such files
    // are rare enough, and unreadable by most viewers anyway.
    switch (info->err->msg_code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
            onError(info);
        default:
            break;
    }
    ++info->err->num_warnings;
}

void onOutput(j_common_ptr) {
    // Never print: the engine runs inside other programs.
}

struct Progress {
    jpeg_progress_mgr pub;       // first, so libjpeg's pointer to it is a pointer to us
    unsigned scannedComponents;  // bit c set once component c appeared in a scan
    CodecHook* hook;             // the caller's stop and progress, when decoding for a caller
};

// libjpeg's passes: every scan of a multi-scan file while it is read whole,
// then the output pass.
double fractionDone(const jpeg_progress_mgr& progress) {
    if (progress.total_passes <= 0) return 0.0;
    const double inPass = progress.pass_limit > 0 ? static_cast<double>(progress.pass_counter) /
                                                        static_cast<double>(progress.pass_limit)
                                                  : 0.0;
    return (progress.completed_passes + inPass) / progress.total_passes;
}

void onProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) refuse(info, "too many scans");
    // libjpeg reports progress at least once within every scan.
    auto* progress = reinterpret_cast<Progress*>(info->progress);
    for (int i = 0; i < decompress->comps_in_scan; ++i) {
        progress->scannedComponents |= 1u << decompress->cur_comp_info[i]->component_index;
    }
    // Called for every row group, so a stop ends even a huge picture at
    // once; the caller throws once libjpeg has let go.
    if (progress->hook != nullptr && !progress->hook->proceed(fractionDone(progress->pub))) {
        refuse(info, "stopped");
    }
}

// A file of several scans may end (with a proper end-of-image marker) after
// any one of them without a single warning from libjpeg: a progressive
// file then lacks its finer detail or whole colour components, a
// sequential one whole components. Called once every scan has been read.
void requireAllScans(j_decompress_ptr info) {
    if (!jpeg_has_multiple_scans(info)) return;
    if (info->progressive_mode) {
        // Each coefficient's precision still missing, -1 when never sent.
        for (int c = 0; c < info->num_components; ++c) {
            for (int k = 0; k < DCTSIZE2; ++k) {
                if (info->coef_bits[c][k] != 0) refuse(reinterpret_cast<j_common_ptr>(info), "scans missing");
            }
        }
        return;
    }
    const unsigned all = (1u << info->num_components) - 1;
    const unsigned scanned = reinterpret_cast<Progress*>(info->progress)->scannedComponents;
    if ((scanned & all) != all) refuse(reinterpret_cast<j_common_ptr>(info), "components missing");
}

// Owns one libjpeg decompressor. jpeg_destroy_decompress is safe on a
// structure that was never created, since it starts zeroed.
class Decompressor {
public:
    Decompressor() {
        m_info.err = jpeg_std_error(&m_errors.pub);
        m_errors.pub.error_exit = onError;
        m_errors.pub.emit_message = onMessage;
        m_errors.pub.output_message = onOutput;
        m_progress.pub.progress_monitor = onProgress;
    }
    ~Decompressor() { jpeg_destroy_decompress(&m_info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    j_decompress_ptr info() { return &m_info; }
    jpeg_progress_mgr* progress() { return &m_progress.pub; }
    ErrorManager& errors() { return m_errors; }
    void setHook(CodecHook* hook) { m_progress.hook = hook; }
    CodecHook* hook() const { return m_progress.hook; }

private:
    ErrorManager m_errors{};
    Progress m_progress{};
    jpeg_decompress_struct m_info{};
};

// The one place that sets libjpeg's jump point. Steps run here call libjpeg
// and touch plain data only: an error jumps over their frames, so nothing in
// them may need a destructor.
template <typename Step>
bool guarded(ErrorManager& errors, Step&& step) {
    if (setjmp(errors.jump) != 0) return false;
    step();
    return true;
}

// Huffman coding spends at least one bit on every block of every component
// (its DC difference), so a complete file has at least as many bits as
// blocks. A small file whose header claims a huge picture fails here rather
// than after the pixels of that picture have been allocated. Arithmetic
// coding can spend less than a bit on a flat block.
bool canHoldItsBlocks(const jpeg_decompress_struct& info, std::size_t fileSize) {
    if (info.arith_code) return true;
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
    }
    return blocks <= std::uint64_t{fileSize} * 8;
}

void open(Decompressor& decompressor, std::string_view bytes) {
    j_decompress_ptr info = decompressor.info();
    jpeg_progress_mgr* progress = decompressor.progress();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    const bool ok = guarded(decompressor.errors(), [info, progress, data, size] {
        jpeg_create_decompress(info);
        info->progress = progress;  // after creation, which clears the structure
        jpeg_mem_src(info, data, size);
        jpeg_save_markers(info, JPEG_APP0 + 1, 0xffff);
        jpeg_save_markers(info, JPEG_APP0 + 2, 0xffff);
        jpeg_read_header(info, TRUE);
    });
    if (!ok && decompressor.hook() != nullptr) decompressor.hook()->raiseIfEnded();
    if (!ok || !DecodeLimits::allows(info->image_width, info->image_height) ||
        !canHoldItsBlocks(*info, size)) {
        throw ImageProcessingError::decodingFailed();
    }
}

std::string_view markerData(const jpeg_marker_struct& marker) {
    return {reinterpret_cast<const char*>(marker.data), marker.data_length};
}

int readOrientation(const jpeg_decompress_struct& info) {
    for (const jpeg_marker_struct* marker = info.marker_list; marker != nullptr; marker = marker->next) {
        const std::string_view data = markerData(*marker);
        if (marker->marker == JPEG_APP0 + 1 && data.starts_with(kExifPrefix)) {
            return orientationFromExif(data.substr(kExifPrefix.size()));
        }
    }
    return 1;
}

// A profile too large for one marker is split over several APP2 markers,
// each numbered 1..count. Any inconsistency (a missing, repeated or
// out-of-range part, disagreeing counts) drops the profile: a partial one is
// worse than none.
std::vector<std::uint8_t> readICCProfile(const jpeg_decompress_struct& info) {
    std::vector<std::string_view> parts;
    int count = 0;
    for (const jpeg_marker_struct* marker = info.marker_list; marker != nullptr; marker = marker->next) {
        const std::string_view data = markerData(*marker);
        if (marker->marker != JPEG_APP0 + 2 || !data.starts_with(kIccPrefix) || data.size() < 14) continue;
        const int sequence = static_cast<unsigned char>(data[12]);
        const int markerCount = static_cast<unsigned char>(data[13]);
        if (markerCount == 0 || (count != 0 && markerCount != count)) return {};
        if (count == 0) {
            count = markerCount;
            parts.assign(static_cast<std::size_t>(count), std::string_view{});
        }
        if (sequence < 1 || sequence > count) return {};
        std::string_view& part = parts[static_cast<std::size_t>(sequence - 1)];
        if (part.data() != nullptr) return {};
        part = data.substr(14);
    }
    std::vector<std::uint8_t> profile;
    for (const std::string_view part : parts) {
        if (part.data() == nullptr) return {};
        profile.insert(profile.end(), part.begin(), part.end());
    }
    return profile;
}

// Converts rows of CMYK samples, four bytes per pixel, in place to opaque
// sRGB RGBA through the file's CMYK profile. False when there is no usable
// CMYK profile.
bool convertCMYKWithProfile(std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height,
                            bool inverted, const std::vector<std::uint8_t>& icc) {
    if (icc.empty()) return false;
    const lcms::Context context = lcms::makeContext();
    if (!context) return false;
    const lcms::Profile cmyk = lcms::openProfile(context.get(), icc);
    if (!cmyk || cmsGetColorSpace(cmyk.get()) != cmsSigCmykData) return false;
    const lcms::Profile sRGB = lcms::makeSRGBProfile(context.get());
    if (!sRGB) return false;
    const lcms::Transform transform =
        lcms::makeTransform(context.get(), cmyk.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, sRGB.get(),
                            TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    if (!transform) return false;
    std::vector<std::uint8_t> row(width * 4);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* out = pixels.data() + y * width * 4;
        std::memcpy(row.data(), out, row.size());
        cmsDoTransform(transform.get(), row.data(), out, static_cast<cmsUInt32Number>(width));
        // lcms2 leaves the extra channel of its output untouched.
        for (std::size_t x = 0; x < width; ++x) out[x * 4 + 3] = 255;
    }
    return true;
}

// Without a profile there is no colorimetric answer; the plain ink formula
// keeps hues and lightness recognisable, which is all an untagged CMYK file
// can promise anyway.
void convertCMYKByFormula(std::vector<std::uint8_t>& pixels, bool inverted) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        unsigned paper[4];  // 255 = no ink
        for (std::size_t c = 0; c < 4; ++c) {
            paper[c] = inverted ? pixels[i + c] : 255u - pixels[i + c];
        }
        for (std::size_t c = 0; c < 3; ++c) {
            pixels[i + c] = static_cast<std::uint8_t>((paper[c] * paper[3] + 127) / 255);
        }
        pixels[i + 3] = 255;
    }
}

// maxPixelSize 0 decodes at full size. options is null for previews.
DecodedFrame decodeAt(std::string_view bytes, int maxPixelSize, const CallOptions* options) {
    if (options != nullptr) options->throwIfStopped();
    CodecHook hook(options);
    Decompressor decompressor;
    decompressor.setHook(&hook);
    open(decompressor, bytes);
    j_decompress_ptr info = decompressor.info();

    bool isCMYK = false;
    switch (info->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        info->out_color_space = JCS_EXT_RGBA;  // alpha filled with 255
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info->out_color_space = JCS_CMYK;
        isCMYK = true;
        break;
    default:
        throw ImageProcessingError::decodingFailed();
    }
    if (maxPixelSize > 0) {
        const auto longest = static_cast<long long>(std::max(info->image_width, info->image_height));
        unsigned eighths = 1;
        while (eighths < 8 && (longest * eighths + 7) / 8 < maxPixelSize) ++eighths;
        info->scale_num = eighths;
        info->scale_denom = 8;
    }

    // A file of several scans is read whole here; one of a single scan is
    // read along with its rows below, where a cut shows as a warning.
    const bool started = guarded(decompressor.errors(), [info] {
        jpeg_start_decompress(info);
        requireAllScans(info);
    });
    if (!started) hook.raiseIfEnded();
    if (!started || info->output_components != 4 || info->output_width == 0 || info->output_height == 0) {
        throw ImageProcessingError::decodingFailed();
    }

    DecodedFrame frame;
    Image& image = frame.image;
    image.width = static_cast<int>(info->output_width);
    image.height = static_cast<int>(info->output_height);
    image.bitsPerComponent = 8;
    const std::size_t width = info->output_width;
    const std::size_t height = info->output_height;
    const std::size_t stride = width * 4;
    image.pixels8.resize(stride * height);
    std::uint8_t* base = image.pixels8.data();
    const bool read = guarded(decompressor.errors(), [info, base, stride] {
        while (info->output_scanline < info->output_height) {
            JSAMPROW row = base + static_cast<std::size_t>(info->output_scanline) * stride;
            jpeg_read_scanlines(info, &row, 1);
        }
    });
    if (!read) {
        hook.raiseIfEnded();
        throw ImageProcessingError::decodingFailed();
    }

    const std::vector<std::uint8_t> icc = readICCProfile(*info);
    if (isCMYK) {
        // Photoshop writes CMYK inverted and marks it with an Adobe segment;
        // files without that segment hold plain ink amounts.
        const bool inverted = info->saw_Adobe_marker != 0;
        if (!convertCMYKWithProfile(image.pixels8, width, height, inverted, icc)) {
            convertCMYKByFormula(image.pixels8, inverted);
        }
        image.colorSpace = ColorSpace::sRGB();
    } else {
        image.colorSpace = icc.empty() ? ColorSpace::sRGB() : ColorProfile::colorSpaceForICC(icc);
    }
    frame.info = SourceInfo{static_cast<int>(info->image_width), static_cast<int>(info->image_height),
                            readOrientation(*info), 1};
    return frame;
}

}  // namespace

SourceInfo inspect(std::string_view bytes) {
    Decompressor decompressor;
    open(decompressor, bytes);
    const jpeg_decompress_struct& info = *decompressor.info();
    return SourceInfo{static_cast<int>(info.image_width), static_cast<int>(info.image_height),
                      readOrientation(info), 1};
}

SourceInfo verify(std::string_view bytes) {
    Decompressor decompressor;
    open(decompressor, bytes);
    j_decompress_ptr info = decompressor.info();
    // Reading the coefficients runs the entropy decoder over every scan
    // (where the same warnings fire as in decode) and stops before the
    // inverse transform and colour conversion that make pixels.
    const bool read = guarded(decompressor.errors(), [info] {
        jpeg_read_coefficients(info);
        requireAllScans(info);
    });
    if (!read) throw ImageProcessingError::decodingFailed();
    return SourceInfo{static_cast<int>(info->image_width), static_cast<int>(info->image_height),
                      readOrientation(*info), 1};
}

DecodedFrame decode(std::string_view bytes, const CallOptions& options) {
    return decodeAt(bytes, 0, &options);
}

DecodedFrame decodeForPreview(std::string_view bytes, int maxPixelSize) {
    return decodeAt(bytes, std::max(maxPixelSize, 1), nullptr);
}

}  // namespace tessvane::JPEGSource
