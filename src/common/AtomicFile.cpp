#include "common/AtomicFile.h"

#include "common/FileDescriptor.h"
#include "common/WriteGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace tessvane {
namespace {

constexpr std::string_view kTemporaryPrefix = ".tessvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::string randomSuffix() {
    unsigned char bytes[9] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Uniqueness is still enforced by O_EXCL and link(); the pid keeps clashes rare.
        const auto pid = static_cast<unsigned>(::getpid());
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(pid >> (i % 4 * 8));
    }
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (const unsigned char b : bytes) out.push_back(kAlphabet[b % 36]);
    return out;
}

std::filesystem::path temporaryName(const std::filesystem::path& folder) {
    return folder / (std::string(kTemporaryPrefix) + randomSuffix() + std::string(kTemporarySuffix));
}

bool writeAll(int fd, std::string_view data) {
    const char* cursor = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        cursor += written;
        left -= static_cast<size_t>(written);
    }
    // Without the flush a crash right after the rename could leave an empty
    // file where the user's previous one was.
    return ::fsync(fd) == 0;
}

// Fills an unnamed file in folder and gives it a temporary name only once
// it is complete. Nothing when the file system or /proc cannot do it (the
// caller then falls back to a named temporary); an error for real failures.
std::optional<std::filesystem::path> writeUnnamed(const std::filesystem::path& folder, std::string_view data,
                                                  FileDescriptor& file, std::error_code& error) {
    file.reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
        error = lastError();
        return std::nullopt;
    }
    // Locked before it gets a name, so no cleaner ever sees it unlocked.
    if (::flock(file.get(), LOCK_EX) != 0 || !writeAll(file.get(), data)) {
        error = lastError();
        return std::nullopt;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(file.get());
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temporary = temporaryName(folder);
        if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return temporary;
        }
        if (errno == EEXIST) continue;
        if (errno != ENOENT) error = lastError();  // ENOENT: no /proc; the named path still works
        return std::nullopt;
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

std::optional<std::filesystem::path> writeNamed(const std::filesystem::path& folder, std::string_view data,
                                                FileDescriptor& file, std::error_code& error) {
    std::filesystem::path temporary;
    for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        temporary = temporaryName(folder);
        file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file.get() < 0 && errno != EEXIST) break;
    }
    if (file.get() < 0) {
        error = lastError();
        return std::nullopt;
    }
    if (::flock(file.get(), LOCK_EX) != 0 || !writeAll(file.get(), data)) {
        error = lastError();
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    return temporary;
}

class FileKindCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "tessvane.fileKind"; }
    std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

const std::error_category& fileKindCategory() {
    static const FileKindCategory category;
    return category;
}

std::error_code make_error_code(FileKindError error) {
    return {static_cast<int>(error), fileKindCategory()};
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, std::error_code& error) {
    error.clear();
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

    FileDescriptor file;
    std::optional<std::filesystem::path> temporary = writeUnnamed(folder, data, file, error);
    if (!temporary && !error) {
        file.reset();
        temporary = writeNamed(folder, data, file, error);
    }
    if (!temporary) return false;

    // The lock stays until the rename is done: a cleaner in another process
    // must not take the finished temporary for an abandoned one.
    // Through the process's write guard: a file another writer protects (a
    // source still to be read, a watched folder's image) is never replaced.
    if (!WriteGuard::renameUnlessProtected(*temporary, path, error)) {
        ::unlink(temporary->c_str());
        return false;
    }
    if (::close(file.release()) != 0) {
        // The data was flushed before the rename; a late close error says
        // nothing about what is on disk.
    }
    return true;
}

int removeStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds minimumAge) {
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return 0;
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) continue;
        const std::filesystem::path path = folder / std::string(name);
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::getuid()) {
            continue;
        }
        const auto modified = std::chrono::system_clock::from_time_t(opened.st_mtim.tv_sec);
        if (now - modified < minimumAge) continue;
        // A writer holds the lock from creation to rename; a free lock means
        // its process is gone. The name must still be this very file.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            continue;
        }
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(directory);
    return removed;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                         std::error_code& error) {
    error.clear();
    // O_NONBLOCK so that opening a FIFO with no writer returns at once; the
    // kind of file is then checked before anything is read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        error = lastError();
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = lastError();
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = FileKindError::notRegularFile;
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
        return std::nullopt;
    }
    std::string data;
    data.reserve(static_cast<size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = lastError();
            return std::nullopt;
        }
        if (got == 0) break;
        // A file that grows while it is read still stops at the cap.
        if (data.size() + static_cast<size_t>(got) > maxBytes) {
            error = std::make_error_code(std::errc::file_too_large);
            return std::nullopt;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

std::int64_t regularFileSize(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace tessvane
