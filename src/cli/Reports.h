#pragma once

#include "engine/ImageCompressionResult.h"

#include <string>
#include <vector>

namespace tessvane::cli {

// One French line per result, a blank line and a summary.
std::string humanReadableReport(const std::vector<ImageCompressionResult>& results);

// The results as one pretty-printed JSON array with sorted keys and a final
// line feed; empty when they cannot be encoded.
std::string jsonReport(const std::vector<ImageCompressionResult>& results);

void printHumanReadable(const std::vector<ImageCompressionResult>& results);
void printJSON(const std::vector<ImageCompressionResult>& results);

}  // namespace tessvane::cli
