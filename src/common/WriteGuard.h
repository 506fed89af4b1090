#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessvane {

// One process has many writers: the workspace's exports, every hot folder,
// each call from the bus or the local API, a command-line run. Each names its
// outputs on its own, and before this guard two of them meeting in one
// folder both took "photo.jpg" and both reported success while only the
// last file survived; a hot folder could write over another one's source.
//
// The guard is what they share. A writer holds a Lease for as long as its
// work is in flight: the names it hands out are reserved in their folder
// (letter case aside, as within one batch), so a concurrent writer moves on
// to "photo-2.jpg"; and the files it must never replace (its sources, a
// watched folder's contents) are protected. Every atomic write of the
// process checks the protections at its final rename, under the guard's
// lock, and refuses to replace a protected file rather than report success.
//
// Between processes there is no guard: the last writer wins there.
namespace WriteGuard {

// Why a name could not be taken or a file was not replaced.
enum class Error {
    protectedFile = 1,  // an existing file that must not be replaced
    nameInUse,          // another writer of this process is writing that name
};
const std::error_category& category();
std::error_code make_error_code(Error error);

class Lease {
public:
    // An empty lease holds nothing and costs nothing; create() makes a live one.
    Lease() = default;
    static Lease create();
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    bool isActive() const { return m_id != 0; }

    // While the lease lives, no write of this process replaces file: the
    // name as given (a link in its folder) or the file it resolves to.
    void protectFile(const std::filesystem::path& file);
    // The same for every file that exists in folder at the time of a write;
    // new names in the folder can still be written.
    void protectFolder(const std::filesystem::path& folder);

    // Takes name in folder for this lease. Fails with nameInUse when another
    // lease holds it, and with protectedFile when it names an existing file
    // that is protected; taking a name this lease already holds succeeds.
    std::error_code reserve(const std::filesystem::path& folder, std::string_view name);

private:
    explicit Lease(std::uint64_t id) : m_id(id) {}
    void release();

    std::uint64_t m_id = 0;
};

// rename(2) of from over to, unless to is an existing protected file: then
// nothing changes and the error is Error::protectedFile. The check and the
// rename happen under the guard's lock, so no protection can appear between
// them.
bool renameUnlessProtected(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& error);

}  // namespace WriteGuard
}  // namespace tessvane

template <>
struct std::is_error_code_enum<tessvane::WriteGuard::Error> : std::true_type {};
