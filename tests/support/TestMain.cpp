#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessvane::test {

const std::filesystem::path& testDataHome() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessvane-xdg-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return path;
}

}  // namespace tessvane::test

int main(int argc, char** argv) {
    // Before anything reads the storage folder: tests must never see or
    // change the real user's files.
    const auto& dataHome = tessvane::test::testDataHome();
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dataHome / "config").c_str(), 1);
    // Nor the user's session bus: an app made by a test would take over the
    // running Tessvane's name. Tests that need a bus start their own.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessvane-tests-use-a-private-bus", 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(dataHome, ignored);
    return status;
}
