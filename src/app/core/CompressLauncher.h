#pragma once

#include <string>
#include <vector>

namespace tessvane {

// tessvane --compress FILE...: what a file manager runs for "Compress with
// Tessvane". Hands the files to the running Tessvane's compress-files
// action over the session bus (the bus starts a headless one when none
// runs), with the default profile's settings; prints the output names, or
// the error on standard error, and shows the outcome as a desktop
// notification. Returns the process's exit status.
int runCompressLauncher(const std::vector<std::string>& files);

}  // namespace tessvane
