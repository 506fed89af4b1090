#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct ProcessResult {
    int exitStatus = -1;  // the exit code, or 128 + signal
    std::string standardOutput;
    std::string standardError;
};

// Runs a program to completion with the test's environment plus overrides
// (a value of nullopt removes the variable), in workingDirectory when given.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment = {},
                         const std::optional<std::filesystem::path>& workingDirectory = std::nullopt);

void writeFile(const std::filesystem::path& path, std::string_view data);
std::string readFile(const std::filesystem::path& path);

// The most threads the process had beyond those it had before, while call
// ran (the counting thread itself not included).
std::size_t extraThreadsDuring(const std::function<void()>& call);

// The XDG_DATA_HOME every test process gets: a private temporary folder, so
// no test touches the user's real files.
const std::filesystem::path& testDataHome();

}  // namespace tessvane::test
