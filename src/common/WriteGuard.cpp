/*
 * A registry shared by the whole process records, per lease id, the output names reserved in each
 * folder and the file and folder paths that must not be replaced, all behind one mutex.
 * Lease::create hands out an id. protectFile, protectFolder and reserve add entries both to the
 * shared maps and to that lease's Holdings, so release can undo exactly what the lease added.
 * folderKey reduces paths to one spelling before any lookup, so different spellings of a folder
 * meet. renameUnlessProtected checks and renames under the same lock.
 */
#include "common/WriteGuard.h"

#include "common/Text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessvane::WriteGuard {
namespace {

// What one lease added, so release removes exactly that; a path protected twice appears twice
// here, matching the count it raised.
struct Holdings {
    std::vector<std::pair<std::string, std::string>> names;  // folder key, lower-cased name
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

struct Registry {
    std::mutex mutex;
    // Starts at 1 because id 0 marks an empty or released lease.
    std::uint64_t nextID = 1;
    // folder key -> lower-cased name -> the lease holding it
    std::unordered_map<std::string, std::unordered_map<std::string, std::uint64_t>> names;
    // Several leases may protect one file (two calls on the same source):
    // a count per path.
    std::unordered_map<std::string, int> files;
    std::unordered_map<std::string, int> folders;
    std::unordered_map<std::uint64_t, Holdings> leases;

    // Only an existing entry counts, and lstat does not follow links, so a link named target is
    // itself the thing checked. A folder protection covers any existing entry in folderKey; a file
    // protection needs the exact key. Callers hold the mutex.
    bool isProtected(const std::string& folderKey, std::string_view name) const {
        if (files.empty() && folders.empty()) return false;
        const std::string target = folderKey + "/" + std::string(name);
        struct stat info {};
        // Nothing there, nothing replaced.
        if (::lstat(target.c_str(), &info) != 0) return false;
        return files.contains(target) || folders.contains(folderKey);
    }
};

// Never destroyed: a command-line run that is interrupted leaves workers
// that may still release their leases while the program exits.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// One spelling per folder: absolute, links resolved as far as the folder
// exists, no "." or "..", no trailing slash. A folder that does not exist yet
// keeps its remaining components as written.
std::string folderKey(const std::filesystem::path& folder) {
    std::error_code error;
    // An empty path means the current folder; when absolute or weakly_canonical fails, the
    // previous form is kept rather than failing.
    std::filesystem::path absolute = std::filesystem::absolute(folder.empty() ? "." : folder, error);
    if (error) absolute = folder;
    std::filesystem::path key = std::filesystem::weakly_canonical(absolute, error);
    if (error) key = absolute;
    key = key.lexically_normal();
    // Example: "/data/out/" keeps an empty filename after lexically_normal, and taking its parent
    // gives "/data/out"; the root "/" stays as it is.
    if (!key.has_filename() && key.has_parent_path() && key != key.root_path()) key = key.parent_path();
    std::string text = key.string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string fileKey(const std::filesystem::path& file) {
    // Only the folder part is normalised; the last component stays as written, so a link is keyed
    // by its own name, not its target.
    return folderKey(file.parent_path()) + "/" + file.filename().string();
}

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "tessvane.writeGuard"; }
    std::string message(int value) const override {
        // Values outside the enum fall through to the generic text.
        switch (static_cast<Error>(value)) {
            case Error::protectedFile:
                return "the file is protected from replacement";
            case Error::nameInUse:
                return "the name is being written by another task";
        }
        return "write refused";
    }
};

}  // namespace

const std::error_category& category() {
    static const Category instance;
    return instance;
}

std::error_code make_error_code(Error error) {
    return {static_cast<int>(error), category()};
}

Lease Lease::create() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const std::uint64_t id = r.nextID++;
    r.leases.emplace(id, Holdings{});
    return Lease(id);
}

Lease::~Lease() {
    release();
}

Lease::Lease(Lease&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void Lease::release() {
    // A moved-from or already released lease has id 0, so releasing it again does nothing.
    if (m_id == 0) return;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto found = r.leases.find(m_id);
    if (found != r.leases.end()) {
        const auto forget = [](std::unordered_map<std::string, int>& counts, const std::string& key) {
            const auto entry = counts.find(key);
            // A count that reaches zero removes its key, so isProtected's empty-map shortcut
            // applies again.
            if (entry != counts.end() && --entry->second <= 0) counts.erase(entry);
        };
        for (const auto& [folder, name] : found->second.names) {
            const auto names = r.names.find(folder);
            if (names == r.names.end()) continue;
            names->second.erase(name);
            if (names->second.empty()) r.names.erase(names);
        }
        for (const std::string& file : found->second.files) forget(r.files, file);
        for (const std::string& folder : found->second.folders) forget(r.folders, folder);
        r.leases.erase(found);
    }
    m_id = 0;
}

void Lease::protectFile(const std::filesystem::path& file) {
    if (m_id == 0) return;
    std::error_code error;
    const std::filesystem::path typed = std::filesystem::absolute(file, error);
    if (error) return;
    // Both the name as given (a link in its folder would be replaced by an
    // output) and the file it resolves to (writing over a link's target
    // destroys the source just as surely).
    std::vector<std::string> keys{fileKey(typed)};
    const std::filesystem::path resolved = std::filesystem::canonical(typed, error);
    // Example: if "in/a.jpg" links to "/src/a.jpg", both keys are counted. When canonical fails,
    // for instance because nothing exists there, only the typed key is kept.
    if (!error && resolved.string() != keys.front()) keys.push_back(resolved.string());

    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    Holdings& holdings = r.leases[m_id];
    for (std::string& key : keys) {
        ++r.files[key];
        holdings.files.push_back(std::move(key));
    }
}

void Lease::protectFolder(const std::filesystem::path& folder) {
    if (m_id == 0) return;
    std::string key = folderKey(folder);
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    ++r.folders[key];
    r.leases[m_id].folders.push_back(std::move(key));
}

std::error_code Lease::reserve(const std::filesystem::path& folder, std::string_view name) {
    if (m_id == 0) return {};
    const std::string key = folderKey(folder);
    // Names clash regardless of letter case ("Photo.JPG" against "photo.jpg"), but the protection
    // check below uses the name as given.
    std::string lower = lowercased(name);
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // operator[] creates an empty name map for the folder; a refused reservation erases it again
    // if it is still empty, so no entries are left behind.
    auto& names = r.names[key];
    const auto held = names.find(lower);
    if (held != names.end()) {
        if (held->second == m_id) return {};
        return Error::nameInUse;
    }
    if (r.isProtected(key, name)) {
        if (names.empty()) r.names.erase(key);
        return Error::protectedFile;
    }
    names.emplace(lower, m_id);
    r.leases[m_id].names.emplace_back(key, std::move(lower));
    return {};
}

bool renameUnlessProtected(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& error) {
    error.clear();
    const std::string key = folderKey(to.parent_path());
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (r.isProtected(key, to.filename().string())) {
        error = Error::protectedFile;
        return false;
    }
    // std::rename replaces an existing target; errno is read at once into a generic error code.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    return true;
}

}  // namespace tessvane::WriteGuard
