/*
 * Fixture for storage tests: it removes the storage folder before and after each test, and
 * writeDocument and readDocument reach files by name inside it.
 */
#pragma once

#include "storage/JSONFileStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessvane::test {

// Each test starts without a storage folder.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(JSONFileStore::folder()); }
    void TearDown() override { std::filesystem::remove_all(JSONFileStore::folder()); }

    static void writeDocument(const std::string& filename, const std::string& text) {
        // The folder is created first because the fixture removed it.
        std::filesystem::create_directories(JSONFileStore::folder());
        writeFile(JSONFileStore::folder() / filename, text);
    }
    static std::string readDocument(const std::string& filename) {
        return readFile(JSONFileStore::folder() / filename);
    }
};

}  // namespace tessvane::test
