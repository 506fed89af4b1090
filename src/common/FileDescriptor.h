#pragma once

#include <unistd.h>

#include <utility>

namespace tessvane {

// Owns one POSIX file descriptor and closes it when it goes; -1 holds none.
// Move-only: a descriptor has exactly one owner, who closes it once.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    explicit operator bool() const { return isValid(); }

    // Hands the descriptor over to the caller, who closes it from then on
    // (to see the close's own error, for one).
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held, if any, and takes fd instead.
    void reset(int fd = -1) {
        if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

}  // namespace tessvane
