#include "engine/MemoryBudget.h"

#include "common/System.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tessvane {

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

MemoryBudget::Reservation::~Reservation() {
    release();
}

void MemoryBudget::Reservation::release() noexcept {
    if (m_budget) m_budget->release(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(std::uint64_t bytes,
                                                               std::stop_token stopToken) {
    if (bytes > m_totalBytes) return std::nullopt;
    std::unique_lock lock(m_mutex);
    // Whoever fits goes first: a large file may wait while smaller ones pass
    // it, but a batch is finite and the large one is admitted once they end,
    // whereas a strict queue would leave memory idle behind it.
    const bool fits =
        m_released.wait(lock, stopToken, [&] { return m_reservedBytes + bytes <= m_totalBytes; });
    if (!fits) return std::nullopt;
    m_reservedBytes += bytes;
    return Reservation(this, bytes);
}

std::uint64_t MemoryBudget::reservedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_reservedBytes;
}

void MemoryBudget::release(std::uint64_t bytes) noexcept {
    {
        std::lock_guard lock(m_mutex);
        m_reservedBytes -= bytes;
    }
    // Every waiter looks again: the freed bytes may admit several small ones
    // or the one large one, whichever were waiting.
    m_released.notify_all();
}

namespace MemoryLimits {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// glibc reserves each arena's heap as one 64 MiB mapping (HEAP_MAX_SIZE on
// 64-bit systems), and maps twice that for a moment while it creates one,
// to align it. Seen with strace and in VmPeak: tessvane-cli with --jobs N
// on 64 small files peaked at 222 MiB (1 job), 295, 429, 663 MiB (2, 4, 8)
// and 1.27 GiB at 16 jobs, where 2 cores reach glibc's cap of 16 arenas;
// beyond it only the 8 MiB stacks add up (1.52 GiB at 64 jobs). With
// MALLOC_ARENA_MAX=2 the 64 jobs peaked at 727 MiB.
constexpr std::uint64_t kArenaBytes = 64 * kMiB;

std::atomic<int> g_arenaLimit{0};  // 0: not set by limitMallocArenas

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> readUnsigned(const std::filesystem::path& path) {
    const std::optional<std::string> text = readText(path);
    return text ? parseUnsigned(*text) : std::nullopt;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Where this process's cgroup of one hierarchy lies on disk: the mount
// point plus the process's path below the mount's root.
struct CgroupDirectory {
    std::filesystem::path mountPoint;
    std::filesystem::path directory;
};

std::optional<CgroupDirectory> cgroupDirectory(bool unified) {
    const std::optional<std::string> cgroups = readText("/proc/self/cgroup");
    const std::optional<std::string> mounts = readText("/proc/self/mountinfo");
    if (!cgroups || !mounts) return std::nullopt;

    std::optional<std::string> processPath;
    for (const std::string& line : split(*cgroups, '\n')) {
        const std::vector<std::string> fields = split(line, ':');  // id:controllers:path
        if (fields.size() < 3) continue;
        const std::vector<std::string> controllers = split(fields[1], ',');
        const bool match =
            unified ? fields[0] == "0" && fields[1].empty()
                    : std::find(controllers.begin(), controllers.end(), "memory") != controllers.end();
        if (match) processPath = line.substr(fields[0].size() + fields[1].size() + 2);
    }
    if (!processPath) return std::nullopt;

    for (const std::string& line : split(*mounts, '\n')) {
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        const std::vector<std::string> fields = split(line.substr(0, dash), ' ');
        const std::vector<std::string> tail = split(line.substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.size() < 3) continue;
        const bool match = unified ? tail[0] == "cgroup2"
                                   : tail[0] == "cgroup" && tail[2].find("memory") != std::string::npos;
        if (!match) continue;
        const std::string& root = fields[3];
        // Inside a container the mount's root is the container's own cgroup.
        std::string relative = *processPath;
        if (root != "/" && relative.rfind(root, 0) == 0) relative = relative.substr(root.size());
        const std::filesystem::path mountPoint = fields[4];
        return CgroupDirectory{mountPoint, mountPoint / std::filesystem::path(relative).relative_path()};
    }
    return std::nullopt;
}

// The least room left under any memory limit from the process's cgroup up
// to the hierarchy's root: a parent's limit binds its children too.
std::optional<std::uint64_t> cgroupRemaining() {
    std::optional<std::uint64_t> remaining;
    for (const bool unified : {true, false}) {
        const std::optional<CgroupDirectory> cgroup = cgroupDirectory(unified);
        if (!cgroup) continue;
        const char* limitFile = unified ? "memory.max" : "memory.limit_in_bytes";
        const char* usageFile = unified ? "memory.current" : "memory.usage_in_bytes";
        std::filesystem::path directory = cgroup->directory;
        for (;;) {
            // "max" (v2) fails to parse and a v1 "unlimited" is near 2^63:
            // both leave this level out.
            const std::optional<std::uint64_t> limit = readUnsigned(directory / limitFile);
            if (limit && *limit < (1ull << 60)) {
                const std::uint64_t usage = readUnsigned(directory / usageFile).value_or(0);
                const std::uint64_t left = *limit > usage ? *limit - usage : 0;
                remaining = std::min(remaining.value_or(left), left);
            }
            if (directory == cgroup->mountPoint || !directory.has_relative_path() ||
                directory.parent_path() == directory) {
                break;
            }
            directory = directory.parent_path();
        }
    }
    return remaining;
}

}  // namespace

std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
            continue;
        std::string_view value = line.substr(key.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        const std::size_t space = value.find(' ');
        const std::optional<std::uint64_t> kilobytes = parseUnsigned(value.substr(0, space));
        if (!kilobytes) return std::nullopt;
        return *kilobytes * 1024;
    }
    return std::nullopt;
}

ProcessMemory current() {
    ProcessMemory memory;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        memory.physicalBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
    if (const auto meminfo = readText("/proc/meminfo")) {
        memory.availableBytes = kilobyteField(*meminfo, "MemAvailable");
    }
    memory.cgroupRemainingBytes = cgroupRemaining();
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        memory.addressSpaceLimitBytes = static_cast<std::uint64_t>(limit.rlim_cur);
    }
    if (const auto status = readText("/proc/self/status")) {
        memory.addressSpaceInUseBytes = kilobyteField(*status, "VmSize").value_or(0);
    }
    memory.mallocArenas = mallocArenaLimit(activeProcessorCount(), std::getenv("MALLOC_ARENA_MAX"));
    pthread_attr_t attributes;
    if (::pthread_getattr_default_np(&attributes) == 0) {
        std::size_t stack = 0;
        if (::pthread_attr_getstacksize(&attributes, &stack) == 0) memory.threadStackBytes = stack;
        ::pthread_attr_destroy(&attributes);
    }
    return memory;
}

int mallocArenaLimit(int cores, const char* environmentValue) {
    if (const int set = g_arenaLimit.load(); set > 0) return set;
    if (environmentValue) {
        const std::optional<std::uint64_t> value = parseUnsigned(environmentValue);
        if (value && *value > 0 && *value < 1'000'000) return static_cast<int>(*value);
    }
    return 8 * std::max(cores, 1);
}

void limitMallocArenas(int arenas) {
    const int limit = std::max(arenas, 1);
    if (::mallopt(M_ARENA_MAX, limit) == 1) g_arenaLimit.store(limit);
}

void mapLargeBlocksOnTheirOwn(std::size_t bytes) {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max())));
}

void releaseFreeHeap() {
    ::malloc_trim(0);
}

bool addressSpaceAvailable(std::uint64_t bytes) {
    if (bytes == 0) return true;
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::size_t>::max() / 2)) return false;
    // A mapping without access or backing costs nothing but address space,
    // which is exactly what the limit counts.
    void* probe = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, static_cast<std::size_t>(bytes));
    return true;
}

std::uint64_t addressSpaceMargin(const ProcessMemory& memory, int threadsToCome) {
    // Every arena glibc may still make, plus the second 64 MiB it maps for a
    // moment while making one. Arenas that already exist are in VmSize too:
    // counting them twice errs on the safe side by at most the cap.
    const std::uint64_t arenas = static_cast<std::uint64_t>(std::max(memory.mallocArenas, 1)) * kArenaBytes;
    const std::uint64_t stacks =
        static_cast<std::uint64_t>(std::max(threadsToCome, 0)) * memory.threadStackBytes;
    return arenas + kArenaBytes + stacks;
}

std::uint64_t budgetBytes(const ProcessMemory& memory, int threadsToCome) {
    const auto lessMargin = [](std::uint64_t bytes, std::uint64_t margin) {
        return bytes > margin ? bytes - margin : 0;
    };

    // Memory: what the kernel says it can give without swapping or killing,
    // within the cgroup's limit. An eighth of it (at least 256 MiB) stays
    // for the rest of the machine, whose use grows while a batch runs, and
    // for the page cache the batch itself reads sources and writes outputs
    // through.
    std::uint64_t usable = memory.availableBytes.value_or(memory.physicalBytes);
    if (memory.cgroupRemainingBytes) usable = std::min(usable, *memory.cgroupRemainingBytes);
    std::uint64_t budget = lessMargin(usable, std::max<std::uint64_t>(usable / 8, 256 * kMiB));

    if (memory.addressSpaceLimitBytes) {
        const std::uint64_t left = lessMargin(*memory.addressSpaceLimitBytes, memory.addressSpaceInUseBytes);
        budget = std::min(budget, lessMargin(left, addressSpaceMargin(memory, threadsToCome)));
    }
    return budget;
}

}  // namespace MemoryLimits

std::uint64_t MemoryBudget::processBudgetBytes(int threadsToCome) {
    return MemoryLimits::budgetBytes(MemoryLimits::current(), threadsToCome);
}

}  // namespace tessvane
