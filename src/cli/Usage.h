#pragma once

#include <string>

namespace tessvane::cli {

// The usage text, ending with a line feed; processorCount is the default
// number of parallel files it mentions.
std::string usageText(int processorCount);

// Writes the usage text with this machine's processor count to stdout.
void printUsage();

}  // namespace tessvane::cli
