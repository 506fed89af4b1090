#include "engine/encode/JPEGEncoder.h"

#include "engine/ImageProcessingError.h"
#include "engine/encode/ChromaDetail.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <exception>

namespace tessvane::JPEGEncoder {
namespace {

// One APP2 marker holds at most 65,533 bytes of data, of which the
// "ICC_PROFILE\0" tag and the part number and count take 14; a profile is
// numbered in at most 255 parts.
constexpr std::size_t kIccBytesPerMarker = 65519;
constexpr std::size_t kMaxIccBytes = kIccBytesPerMarker * 255;

// Compressed bytes are handed over in blocks of this size.
constexpr std::size_t kOutputBlock = 64 * 1024;

// Scanlines given to libjpeg per call.
constexpr int kRowsPerCall = 16;

[[noreturn]] void fail() {
    throw ImageProcessingError::encodingFailed("JPEG");
}

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return; the default one calls exit().
// We jump back to the point set by guarded() instead.
[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void onOutput(j_common_ptr) {
    // Never print: the engine runs inside other programs.
}

// Appends libjpeg's output to a string. jpeg_mem_dest would do, except that
// after an error in the middle of a large image its caller can no longer
// tell which buffer to free.
struct Destination {
    jpeg_destination_mgr pub;  // first, so libjpeg's pointer to it is a pointer to us
    std::array<JOCTET, kOutputBlock> block;
    std::string* output;
    std::exception_ptr failure;  // what stopped an append, rethrown once libjpeg has returned
};

Destination& destinationOf(j_compress_ptr info) {
    return *reinterpret_cast<Destination*>(info->dest);
}

// Called from inside libjpeg: an exception must not cross its frames. It is
// kept and the handler left before the libjpeg error jumps out, since a
// jump out of a handler would leave the exception forever in flight.
void append(j_compress_ptr info, std::size_t count) {
    Destination& destination = destinationOf(info);
    try {
        destination.output->append(reinterpret_cast<const char*>(destination.block.data()), count);
    } catch (...) {
        destination.failure = std::current_exception();
    }
    // The code hardly matters: the caller sees the kept exception.
    if (destination.failure) ERREXIT(info, JERR_OUT_OF_MEMORY);
    destination.pub.next_output_byte = destination.block.data();
    destination.pub.free_in_buffer = destination.block.size();
}

void startDestination(j_compress_ptr info) {
    append(info, 0);
}

boolean flushBlock(j_compress_ptr info) {
    // libjpeg calls this only when the whole block is full.
    append(info, destinationOf(info).block.size());
    return TRUE;
}

void finishDestination(j_compress_ptr info) {
    const Destination& destination = destinationOf(info);
    append(info, destination.block.size() - destination.pub.free_in_buffer);
}

// What the progress monitor sees: the caller's stop and progress, and what
// made it stop libjpeg.
struct Progress {
    jpeg_progress_mgr pub;  // first, so libjpeg's pointer to it is a pointer to us
    const CallOptions* options;
    bool stopped;
    std::exception_ptr failure;  // thrown by the progress callback, rethrown once libjpeg has returned
};

// Called by libjpeg between groups of rows in every pass. A stop leaves
// through libjpeg's error path, the only way out of it: the flag tells the
// caller that the error was ours. The jump happens outside any handler.
void onProgress(j_common_ptr info) {
    auto& progress = *reinterpret_cast<Progress*>(info->progress);
    if (progress.options->stopRequested()) {
        progress.stopped = true;
        ERREXIT(info, JERR_BAD_STATE);  // the code is never shown
    }
    const jpeg_progress_mgr& pub = progress.pub;
    if (pub.total_passes <= 0 || pub.pass_limit <= 0) return;
    const double passes = pub.completed_passes + static_cast<double>(pub.pass_counter) / pub.pass_limit;
    try {
        progress.options->reportProgress(passes / pub.total_passes);
    } catch (...) {
        progress.failure = std::current_exception();
    }
    if (progress.failure) ERREXIT(info, JERR_BAD_STATE);
}

// Owns one libjpeg compressor. jpeg_destroy_compress is safe on a structure
// that was never created, since it starts zeroed.
class Compressor {
public:
    Compressor(std::string& output, const CallOptions& options) {
        m_info.err = jpeg_std_error(&m_errors.pub);
        m_errors.pub.error_exit = onError;
        m_errors.pub.output_message = onOutput;
        m_destination.pub.init_destination = startDestination;
        m_destination.pub.empty_output_buffer = flushBlock;
        m_destination.pub.term_destination = finishDestination;
        m_destination.output = &output;
        m_progress.pub.progress_monitor = onProgress;
        m_progress.options = &options;
    }
    ~Compressor() { jpeg_destroy_compress(&m_info); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    j_compress_ptr info() { return &m_info; }
    jpeg_destination_mgr* destination() { return &m_destination.pub; }
    ErrorManager& errors() { return m_errors; }
    jpeg_progress_mgr* progress() { return &m_progress.pub; }
    const std::exception_ptr& outputFailure() const { return m_destination.failure; }
    const std::exception_ptr& progressFailure() const { return m_progress.failure; }
    bool stopped() const { return m_progress.stopped; }

private:
    ErrorManager m_errors{};
    Destination m_destination{};
    Progress m_progress{};
    jpeg_compress_struct m_info{};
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

// Chroma at half resolution (4:2:0) unless ChromaDetail finds sharp colour
// edges. Measured with optimised tables on 6 photos, 3 screenshots, 2
// drawings and an icon (about 1 MP each), median bytes of 4:4:4 over 4:2:0
// at the same butteraugli 3-norm distance (interpolated along each file's
// curve):
//   quality        50     75     85     90     95
//   photos        1.24   1.19   1.18   1.04    -
//   graphics      1.12   1.13   1.11   1.09   1.06
// Full chroma lowers the distance at a given quality, but buying the same
// distance with a higher 4:2:0 quality is cheaper, except on sharp
// coloured detail, where 4:2:0 never gets close (see ChromaDetail).
//
// Progressive scans: the pixels are the same, total bytes progressive over
// sequential 1.00 at quality 50, 0.99 at 75 and 0.97 at 90 (graphics
// gain most, 0.96 to 0.98), and a reader shows the whole picture early.
constexpr bool kProgressive = true;

void configure(j_compress_ptr info, int width, int height, int quality, bool fullChroma) {
    info->image_width = static_cast<JDIMENSION>(width);
    info->image_height = static_cast<JDIMENSION>(height);
    info->input_components = 4;
    info->in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(info);
    // Baseline tables (no quantiser above 255) keep every decoder able to
    // read the lowest qualities; the cost shows only below quality 25.
    jpeg_set_quality(info, quality, TRUE);
    info->optimize_coding = TRUE;
    info->dct_method = JDCT_ISLOW;
    if (fullChroma) {
        for (int c = 0; c < info->num_components; ++c) {
            info->comp_info[c].h_samp_factor = 1;
            info->comp_info[c].v_samp_factor = 1;
        }
    }
    if (kProgressive) jpeg_simple_progression(info);
}

}  // namespace

int libraryQuality(double quality) {
    if (!(quality > 0)) return 1;  // also NaN
    return std::clamp(static_cast<int>(std::lround(quality)), 1, 100);
}

std::string encode(const Image& image, const std::optional<std::vector<std::uint8_t>>& icc, double quality,
                   const CallOptions& options) {
    const std::size_t samples = static_cast<std::size_t>(std::max(image.width, 0)) *
                                static_cast<std::size_t>(std::max(image.height, 0)) * 4;
    // JPEG stores each side in 16 bits.
    if (image.width <= 0 || image.height <= 0 || image.width > JPEG_MAX_DIMENSION ||
        image.height > JPEG_MAX_DIMENSION || image.bitsPerComponent != 8 || image.pixels8.size() != samples) {
        fail();
    }
    if (icc && (icc->empty() || icc->size() > kMaxIccBytes)) fail();

    options.throwIfStopped();
    std::string output;
    Compressor compressor(output, options);
    j_compress_ptr info = compressor.info();
    jpeg_destination_mgr* destination = compressor.destination();
    jpeg_progress_mgr* progress = compressor.progress();
    const int width = image.width;
    const int height = image.height;
    const int libQuality = libraryQuality(quality);
    const bool fullChroma = ChromaDetail::needsFullChroma(image, options);
    const JOCTET* iccData = icc ? icc->data() : nullptr;
    const auto iccSize = static_cast<unsigned int>(icc ? icc->size() : 0);
    // libjpeg only reads the samples; its interface predates const.
    auto* pixels = const_cast<JSAMPLE*>(image.pixels8.data());
    const std::size_t stride = static_cast<std::size_t>(width) * 4;

    const bool ok = guarded(compressor.errors(), [=] {
        jpeg_create_compress(info);
        // After creation, which clears the structure.
        info->dest = destination;
        info->progress = progress;
        configure(info, width, height, libQuality, fullChroma);
        jpeg_start_compress(info, TRUE);
        // Only the colour profile travels: the pixels are already upright,
        // so there is no EXIF (and no orientation) to write.
        if (iccData) jpeg_write_icc_profile(info, iccData, iccSize);
        std::array<JSAMPROW, kRowsPerCall> rows{};
        while (info->next_scanline < info->image_height) {
            const JDIMENSION first = info->next_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, info->image_height - first);
            for (JDIMENSION r = 0; r < count; ++r) rows[r] = pixels + (first + r) * stride;
            jpeg_write_scanlines(info, rows.data(), count);
        }
        jpeg_finish_compress(info);
    });
    if (compressor.stopped()) throw CancellationError();
    if (compressor.progressFailure()) std::rethrow_exception(compressor.progressFailure());
    if (compressor.outputFailure()) std::rethrow_exception(compressor.outputFailure());
    if (!ok || output.empty()) fail();
    return output;
}

}  // namespace tessvane::JPEGEncoder
