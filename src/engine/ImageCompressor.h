#pragma once

#include "engine/CompressOptions.h"
#include "engine/ImageCompressionResult.h"
#include "engine/ImageFormat.h"
#include "engine/PreparedSource.h"
#include "engine/SourceLimits.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

namespace tessvane::ImageCompressor {

// Turns one source file into one output file in destinationFolder (which must
// exist). Never throws: every failure comes back as a result with an error
// text in the user's language. destinationFilename, when given, is the whole
// output name, already made unique by the caller.
ImageCompressionResult compress(const std::string& path, const std::filesystem::path& destinationFolder,
                                ImageFormat format, double quality,
                                const std::optional<std::string>& destinationFilename = std::nullopt,
                                const CompressOptions& options = {});

// Decodes the first frame, draws it at 8 bits and measures it, once. Throws
// ImageProcessingError for a source it cannot read, CancellationError once
// the call is stopped.
PreparedSource prepare(std::string_view fileData, const CallOptions& options = {});

// Plans and encodes a prepared source in memory, keeping the smaller of the
// candidates; the same bytes as encoding the file itself. Throws the first
// error (ImageProcessingError, ZlibError, ...), or CancellationError between
// stages and inside the codecs that can stop once the call is stopped.
std::string encode(const PreparedSource& source, ImageFormat format, double quality,
                   const CallOptions& options = {});

// prepare + encode for a single encode, holding only what the format needs.
std::string encode(std::string_view fileData, ImageFormat format, double quality, const CallOptions& options = {});

// The lossless JPEG XL repack of a JPEG file, which reconstructs the file
// bit for bit; nothing when the file's scans are cut short or damaged, or
// when libjxl refuses it (the caller then decodes and encodes as usual).
std::optional<std::string> repackJPEGAsJXL(std::string_view fileData, const CallOptions& options = {});

// Reads the file, then encodes as above; a file that cannot be read throws
// FileAccessError with the user's text.
std::string encodeFile(const std::string& path, ImageFormat format, double quality);

// Names and writes an encoded output and builds the success result, or the
// failure result when the write fails.
ImageCompressionResult writeOutput(const std::string& path, std::int64_t originalSizeBytes,
                                   std::string_view encoded,
                                   const std::filesystem::path& destinationFolder, ImageFormat format,
                                   const std::optional<std::string>& destinationFilename);

// The source's name with its last extension replaced by the format's.
std::string defaultOutputFilename(const std::string& path, ImageFormat format);

// The size of a regular file, or 0 for anything else (a folder's own size
// says nothing about an image).
std::int64_t fileSize(const std::string& path);

}  // namespace tessvane::ImageCompressor
