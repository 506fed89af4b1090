#pragma once

#include <string>
#include <vector>

namespace tessvane::cli {

// Runs tessvane-cli on its arguments (without the program name) and returns
// the exit status: 0 success, 1 some file failed, 64 a rejected command line.
int runCommandLine(const std::vector<std::string>& arguments);

}  // namespace tessvane::cli
