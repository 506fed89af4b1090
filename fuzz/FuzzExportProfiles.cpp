// Feeds arbitrary bytes as the stored export profile document and reads it
// the way both programs do, through the storage folder. Profiles that were
// read must also be writable (the store drops a save it cannot encode, which
// would lose every later change), and must survive being saved and read
// again: the same profiles (folders may come back in normal form), and a
// second save that changes nothing more.
#include "storage/ExportProfile.h"
#include "storage/JSONFileStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tessvane::ExportProfile;

void require(bool condition) {
    if (!condition) std::abort();
}

bool sameExceptFolder(const ExportProfile& a, const ExportProfile& b) {
    return a.id == b.id && a.name == b.name && a.format == b.format && a.quality == b.quality &&
           a.isDefault == b.isDefault && a.destinationFolder.has_value() == b.destinationFolder.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private storage folder; the store fixes it on first use.
    std::string folder = (std::filesystem::temp_directory_path() / "tessvane-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    std::filesystem::create_directories(tessvane::JSONFileStore::folder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path document =
        tessvane::JSONFileStore::folder() / tessvane::kExportProfilesFilename;
    {
        std::ofstream out(document, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::vector<ExportProfile> first = tessvane::loadExportProfiles();
    if (first.empty()) return 0;

    tessvane::saveExportProfiles(first);
    std::ifstream in(document, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        require(saved ==
                tessvane::toCompactJson(tessvane::JsonCoding<std::vector<ExportProfile>>::encode(first)));
    } catch (const tessvane::JsonCodingError&) {
        std::abort();
    }
    const std::vector<ExportProfile> second = tessvane::loadExportProfiles();
    require(second.size() == first.size());
    for (std::size_t i = 0; i < first.size(); ++i) require(sameExceptFolder(first[i], second[i]));

    tessvane::saveExportProfiles(second);
    require(tessvane::loadExportProfiles() == second);
    return 0;
}
