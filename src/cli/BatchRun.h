#pragma once

#include "engine/ImageCompressionResult.h"
#include "engine/ImageFormat.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::cli {

using CompressFunction = std::function<ImageCompressionResult(
    const std::string& path, const std::filesystem::path& folder, ImageFormat format, double quality,
    const std::optional<std::string>& destinationFilename)>;

// The output name of each input, in input order, fixed before any
// compression so that parallel finishing cannot change who gets the plain name.
std::vector<std::string> allocateDestinationFilenames(const std::vector<std::string>& paths,
                                                      ImageFormat format);

// Compresses every path into folder with at most `jobs` files in flight,
// started in input order; returns one result per path, in input order.
std::vector<ImageCompressionResult> compressAll(const std::vector<std::string>& paths,
                                                const std::filesystem::path& folder, ImageFormat format,
                                                double quality, long long jobs,
                                                const CompressFunction& compress);

// Same, with the engine's compressor.
std::vector<ImageCompressionResult> compressAll(const std::vector<std::string>& paths,
                                                const std::filesystem::path& folder, ImageFormat format,
                                                double quality, long long jobs);

}  // namespace tessvane::cli
