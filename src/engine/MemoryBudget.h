#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace tessvane {

// Memory shared by the compressions of one caller (a batch, the app's
// queue). Each compression reserves its estimated peak before it decodes and
// gives it back when it ends, so that files in flight together stay within
// what the process may use instead of being killed halfway through a batch.
// Thread-safe; must outlive every reservation taken from it.
class MemoryBudget {
public:
    // Bytes held from a budget until the object goes. Movable, not copyable;
    // a moved-from or default reservation holds nothing.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        std::uint64_t bytes() const { return m_bytes; }

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
        void release() noexcept;

        MemoryBudget* m_budget = nullptr;
        std::uint64_t m_bytes = 0;
    };

    explicit MemoryBudget(std::uint64_t totalBytes) : m_totalBytes(totalBytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Waits until `bytes` fit beside the bytes already reserved. Nothing at
    // once when they never can (more than the total), and nothing when
    // stopToken is triggered while waiting.
    std::optional<Reservation> reserve(std::uint64_t bytes, std::stop_token stopToken);

    std::uint64_t totalBytes() const { return m_totalBytes; }
    std::uint64_t reservedBytes() const;

    // The memory this process may still spend on compressions: the least of
    // what the machine has available, what its cgroup allows and, under an
    // address-space limit, what is left of it, each after a safety margin.
    // threadsToCome: threads the caller has yet to start for the work (its
    // workers), whose stacks take address space of their own.
    static std::uint64_t processBudgetBytes(int threadsToCome = 0);

private:
    void release(std::uint64_t bytes) noexcept;

    const std::uint64_t m_totalBytes;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_released;
    std::uint64_t m_reservedBytes = 0;  // guarded by m_mutex
};

namespace MemoryLimits {

// The figures processBudgetBytes() combines, exposed so that each rule can be
// checked on its own. A value of nothing means "no such limit".
struct ProcessMemory {
    std::uint64_t physicalBytes = 0;
    std::optional<std::uint64_t> availableBytes;          // MemAvailable
    std::optional<std::uint64_t> cgroupRemainingBytes;    // memory.max - memory.current, tightest level
    std::optional<std::uint64_t> addressSpaceLimitBytes;  // RLIMIT_AS soft limit
    std::uint64_t addressSpaceInUseBytes = 0;             // VmSize
    int mallocArenas = 1;                                 // the most arenas glibc's malloc will make
    std::uint64_t threadStackBytes = 0;                   // a new thread's stack
};

ProcessMemory current();

// The budget for the given figures (see processBudgetBytes).
std::uint64_t budgetBytes(const ProcessMemory& memory, int threadsToCome);

// Address space kept out of the budget under RLIMIT_AS for malloc's arenas
// and the stacks of threads still to come.
std::uint64_t addressSpaceMargin(const ProcessMemory& memory, int threadsToCome);

// glibc's cap on malloc arenas: what limitMallocArenas set, else the
// MALLOC_ARENA_MAX environment value when it is a positive number, else its
// default of eight per core.
int mallocArenaLimit(int cores, const char* environmentValue);

// Caps the malloc arenas (mallopt M_ARENA_MAX) for the rest of the process.
// Each arena reserves 64 MiB of address space, which an address-space limit
// counts in full; a program that runs many threads under such a limit calls
// this before starting them.
void limitMallocArenas(int arenas);

// Has malloc map every block of at least `bytes` on its own (mallopt
// M_MMAP_THRESHOLD), so that freeing one gives it straight back to the
// system. By default glibc raises that threshold to the largest block freed
// so far, up to 32 MiB: from then on image-sized buffers come from the
// arenas, and once freed they stay with the arena of the thread that
// allocated them. Process-wide.
void mapLargeBlocksOnTheirOwn(std::size_t bytes);

// Gives the heap that malloc keeps free back to the system (malloc_trim):
// the free pages inside every arena, not only at the top of each. What a
// thread frees otherwise stays in its arena for that thread's next
// allocations, and with a pool of worker threads each arena keeps its own
// threads' peak of the blocks below the mapping threshold. Takes each
// arena's lock in turn and touches every free chunk, so it belongs on a
// worker thread, after large frees only.
void releaseFreeHeap();

// Whether `bytes` of address space can be mapped at this moment. Under an
// address-space limit this is what decides whether a large allocation will
// succeed; without one it is false only for absurd sizes.
bool addressSpaceAvailable(std::uint64_t bytes);

// "MemAvailable:  123 kB" and the like, from /proc/meminfo or
// /proc/self/status text: the value of `key` in bytes, or nothing.
std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view key);

}  // namespace MemoryLimits

}  // namespace tessvane
