#pragma once

#include "engine/ImageFormat.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tessvane::cli {

// The validated settings of one compression run.
struct Options {
    std::vector<std::string> inputPaths;  // as typed, in command-line order
    double quality = 75;
    ImageFormat format = ImageFormat::jpeg;
    std::filesystem::path outputDirectory;  // absolute
    bool jsonOutput = false;
    long long jobs = 1;
};

// A rejected command line; description is the printable text.
struct CLIError {
    std::string description;
};

}  // namespace tessvane::cli

namespace tessvane::cli {

// "--help" or "-h" seen while parsing: the usage wins over everything else.
struct HelpRequested {};

}  // namespace tessvane::cli
