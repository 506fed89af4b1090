#pragma once

#include <filesystem>

namespace tessvane {

// Shows a file selected in the desktop's file manager (the freedesktop
// FileManager1 interface on the session bus); where no file manager answers
// it, opens the folder that holds it.
void revealInFileManager(const std::filesystem::path& file);

}  // namespace tessvane
