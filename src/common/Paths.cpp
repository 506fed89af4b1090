/*
 * Finds the per-user storage folder from XDG_DATA_HOME or the home folder, and splits path strings
 * at '/' to get names.
 */
#include "common/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tessvane {
namespace {

// HOME comes first, then the password database entry for the user, then "/".
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path storageFolder() {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative XDG_DATA_HOME falls back to ~/.local/share.
    std::filesystem::path base = (dataHome && *dataHome == '/')
                                     ? std::filesystem::path(dataHome)
                                     : homeFolder() / ".local" / "share";
    return base / "Tessvane";
}

// Trailing slashes are dropped first, so "a/b/" gives "b". "/" and "///" give "/", "" gives "",
// and a name with no slash comes back whole.
std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.find_last_of('/');
    return slash == std::string::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(slash + 1);
}

// Only the last dot splits, so "archive.tar.gz" gives "archive.tar".
std::string baseNameWithoutExtension(const std::string& path) {
    const std::string name = lastPathComponent(path);
    const size_t dot = name.find_last_of('.');
    // A leading dot names a hidden file; it is not an extension separator.
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace tessvane
