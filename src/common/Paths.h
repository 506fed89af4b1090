#pragma once

#include <filesystem>

namespace tessvane {

// The per-user folder shared by the desktop app and tessvane-cli:
// $XDG_DATA_HOME/Tessvane, else ~/.local/share/Tessvane. It is not created here.
std::filesystem::path storageFolder();

// The last path component without its last extension ("scan.final.png" ->
// "scan.final", "archive" -> "archive", ".hidden" -> ".hidden").
std::string baseNameWithoutExtension(const std::string& path);

// The last path component as typed ("a/b/photo.png" -> "photo.png").
std::string lastPathComponent(const std::string& path);

}  // namespace tessvane
