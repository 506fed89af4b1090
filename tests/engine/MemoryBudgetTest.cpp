/*
 * Exercises MemoryBudget, a count of reserved bytes capped at a total, and MemoryLimits, which
 * works out that total from facts about process memory. reserve(bytes, stopToken) returns a
 * Reservation that holds its bytes until it is destroyed or assigned over. It refuses outright
 * anything above the total, and otherwise waits for other holders to give bytes back unless the
 * token is stopped. The tests check each of these rules, including under eight competing threads.
 * The MemoryLimits tests pass hand-made ProcessMemory values to budgetBytes to show that the
 * tightest limit wins, then parse meminfo-style text and arena settings and probe the running
 * process.
 */
#include "engine/MemoryBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tessvane {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

TEST(MemoryBudget, ReservationsHoldTheirBytesUntilTheLastOwnerGoes) {
    MemoryBudget budget(100);
    // The empty braces pass a default stop token, which can never be stopped, so this call can
    // only return by granting or refusing.
    std::optional<MemoryBudget::Reservation> first = budget.reserve(60, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes(), 60u);
    EXPECT_EQ(budget.reservedBytes(), 60u);

    // Moving hands the bytes over without giving them back.
    MemoryBudget::Reservation moved = std::move(*first);
    // first still holds the moved-from reservation; resetting it must not give the 60 bytes back a
    // second time.
    first.reset();
    EXPECT_EQ(budget.reservedBytes(), 60u);

    // Assigning over a reservation gives its old bytes back.
    moved = *budget.reserve(40, {});
    // The temporary 40-byte reservation was moved in and the 60 bytes held before were released,
    // leaving 40.
    EXPECT_EQ(budget.reservedBytes(), 40u);
    {
        // A zero-byte reservation is granted and changes nothing, neither while it is held nor
        // when it is destroyed at the end of this block.
        const auto zero = budget.reserve(0, {});
        ASSERT_TRUE(zero);
        EXPECT_EQ(budget.reservedBytes(), 40u);
    }
    // A default-constructed Reservation holds nothing, so assigning it only releases the 40.
    moved = MemoryBudget::Reservation();
    EXPECT_EQ(budget.reservedBytes(), 0u);
}

TEST(MemoryBudget, MoreThanTheTotalIsRefusedAtOnceAndAStopEndsTheWaitEmptyHanded) {
    MemoryBudget budget(100);
    // A live token: a budget that waited here would never return.
    EXPECT_FALSE(budget.reserve(101, {}));

    // 60 held, leaving 40 of the 100 free.
    const auto held = budget.reserve(60, {});
    std::stop_source stopped;
    // Stopped before either call below is made.
    stopped.request_stop();
    // Stopped before asking: what fits is still granted, what must wait is not.
    EXPECT_TRUE(budget.reserve(40, stopped.get_token()));
    // The 40-byte reservation above was a temporary and is already gone, so 60 are held again. 41
    // would need a wait (60 + 41 = 101 > 100), and the stopped token ends it with nullopt.
    EXPECT_FALSE(budget.reserve(41, stopped.get_token()));

    // Stopped while waiting, whichever of the two happens first.
    std::stop_source source;
    // Starts out holding an empty Reservation, so the check below proves that reserve wrote
    // nullopt and did not just fail to run.
    std::optional<MemoryBudget::Reservation> result(std::in_place);
    std::thread waiter([&] { result = budget.reserve(50, source.get_token()); });
    // This may come before the waiter reaches reserve or while it waits. 60 + 50 is over 100
    // either way, so both orders must end without a reservation.
    source.request_stop();
    waiter.join();
    EXPECT_FALSE(result);
    // The refused request leaves no bytes behind.
    EXPECT_EQ(budget.reservedBytes(), 60u);
}

TEST(MemoryBudget, AWaiterIsAdmittedOnceEnoughIsGivenBack) {
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Reservation> held = budget.reserve(60, {});
    std::uint64_t reservedWhenAdmitted = 0;
    // 50 cannot sit beside the 60 held within 100, so this waits until held is reset.
    std::thread waiter([&] {
        const auto reservation = budget.reserve(50, {});
        // Read right after admission, while the reservation is still alive, so it shows the bytes
        // held at that moment.
        reservedWhenAdmitted = budget.reservedBytes();
        EXPECT_TRUE(reservation);
    });
    held.reset();
    waiter.join();
    // Admitted beside the 60 it would have seen 110.
    EXPECT_EQ(reservedWhenAdmitted, 50u);
    // Both reservations are gone once the thread has ended.
    EXPECT_EQ(budget.reservedBytes(), 0u);
}

TEST(MemoryBudget, ManyThreadsNeverHoldMoreThanTheTotal) {
    MemoryBudget budget(100);
    std::atomic<std::uint64_t> inUse{0};
    std::atomic<std::uint64_t> mostInUse{0};
    std::vector<std::thread> threads;
    // Eight threads, two each asking for 20, 30, 40 or 50 bytes: up to 280 bytes together against
    // a total of 100, so many requests must wait.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::uint64_t bytes = 20 + 10 * static_cast<std::uint64_t>(t % 4);
            for (int i = 0; i < 200; ++i) {
                // No request exceeds 50, so each is granted sooner or later. ASSERT_TRUE here
                // returns only from this thread's lambda.
                const auto reservation = budget.reserve(bytes, {});
                ASSERT_TRUE(reservation);
                // inUse adds up the bytes the threads believe they hold, counted apart from the
                // budget's own figure.
                const std::uint64_t now = inUse += bytes;
                std::uint64_t seen = mostInUse.load();
                // Raises mostInUse to now unless another thread has already stored more; a failed
                // exchange reloads seen and tries again.
                while (now > seen && !mostInUse.compare_exchange_weak(seen, now)) {
                }
                // Taken off before the reservation is destroyed at the end of the iteration, so
                // inUse never counts bytes the budget has already released.
                inUse -= bytes;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(mostInUse.load(), 100u);
    EXPECT_EQ(budget.reservedBytes(), 0u);
}

TEST(MemoryLimits, TheTightestLimitSetsTheBudget) {
    // No cgroup figure and no address-space limit, so only available or physical memory constrains
    // the budget.
    MemoryLimits::ProcessMemory plenty;
    plenty.physicalBytes = 32 * kGiB;
    plenty.availableBytes = 16 * kGiB;
    plenty.mallocArenas = 2;
    plenty.threadStackBytes = 8 * kMiB;

    // Available memory less an eighth for the rest of the machine.
    EXPECT_EQ(MemoryLimits::budgetBytes(plenty, 0), 14 * kGiB);

    MemoryLimits::ProcessMemory noMeminfo = plenty;
    noMeminfo.availableBytes.reset();
    // Without an available figure the physical 32 GiB is used, less an eighth: 28 GiB.
    EXPECT_EQ(MemoryLimits::budgetBytes(noMeminfo, 0), 28 * kGiB);

    MemoryLimits::ProcessMemory cgroup = plenty;
    cgroup.cgroupRemainingBytes = 2 * kGiB;
    // The cgroup's 2 GiB less an eighth (256 MiB) is 1.75 GiB, below the 14 GiB from available
    // memory, so it sets the budget.
    EXPECT_EQ(MemoryLimits::budgetBytes(cgroup, 0), 2 * kGiB - 256 * kMiB);

    // Under an address-space limit: what is not mapped yet, less two arenas
    // (and the one being made) and the stacks of the workers to come.
    MemoryLimits::ProcessMemory limited = plenty;
    limited.addressSpaceLimitBytes = 4 * kGiB;
    limited.addressSpaceInUseBytes = 300 * kMiB;
    // 4096 MiB of address space, less 300 MiB already mapped, less 3 arenas × 64 MiB (two existing
    // plus one more), less 4 workers × 8 MiB of stack: 3572 MiB, well under the 14 GiB from
    // available memory.
    EXPECT_EQ(MemoryLimits::budgetBytes(limited, 4), 4 * kGiB - 300 * kMiB - 3 * 64 * kMiB - 4 * 8 * kMiB);
    limited.mallocArenas = 16;
    // Sixteen arenas and no workers: 17 × 64 = 1088 MiB set aside, leaving 4096 − 300 − 1088 =
    // 2708 MiB.
    EXPECT_EQ(MemoryLimits::budgetBytes(limited, 0), 4 * kGiB - 300 * kMiB - 17 * 64 * kMiB);

    MemoryLimits::ProcessMemory exhausted = limited;
    exhausted.addressSpaceInUseBytes = 5 * kGiB;
    // 5 GiB mapped under a 4 GiB limit gives 0, not a wrapped-around unsigned value.
    EXPECT_EQ(MemoryLimits::budgetBytes(exhausted, 0), 0u);
    MemoryLimits::ProcessMemory nothingAvailable = plenty;
    nothingAvailable.availableBytes = 100 * kMiB;
    // 100 MiB less an eighth would be 87.5 MiB, yet the expected budget is 0, so a small remainder
    // gives no budget at all.
    EXPECT_EQ(MemoryLimits::budgetBytes(nothingAvailable, 0), 0u);
}

TEST(MemoryLimits, ProcFieldsAndArenaCapsAreRead) {
    const std::string meminfo =
        "MemTotal:       24570736 kB\nMemFree:  100 kB\nMemAvailable:   23001234 kB\n";
    // Values are in kB and come back multiplied by 1024: 23001234 kB is 23,553,263,616 bytes.
    EXPECT_EQ(MemoryLimits::kilobyteField(meminfo, "MemAvailable"), 23001234ull * 1024);
    EXPECT_EQ(MemoryLimits::kilobyteField(meminfo, "MemFree"), 100ull * 1024);
    // Names must match whole: Mem does not pick up MemTotal, and a field that is absent gives
    // nullopt.
    EXPECT_FALSE(MemoryLimits::kilobyteField(meminfo, "Mem"));
    EXPECT_FALSE(MemoryLimits::kilobyteField(meminfo, "VmSize"));
    // A tab and several spaces between the colon and the number are both accepted.
    EXPECT_EQ(MemoryLimits::kilobyteField("Name:\tx\nVmSize:\t  227852 kB\n", "VmSize"), 227852ull * 1024);
    // A value that is not a number gives nullopt rather than 0.
    EXPECT_FALSE(MemoryLimits::kilobyteField("VmSize:\tlots kB\n", "VmSize"));

    // With no setting the cap is 8 per core, 16 for 2 cores. A positive number is taken as given,
    // while 0 or text falls back to 8 per core, 32 for 4.
    EXPECT_EQ(MemoryLimits::mallocArenaLimit(2, nullptr), 16);
    EXPECT_EQ(MemoryLimits::mallocArenaLimit(2, "3"), 3);
    EXPECT_EQ(MemoryLimits::mallocArenaLimit(4, "0"), 32);
    EXPECT_EQ(MemoryLimits::mallocArenaLimit(4, "many"), 32);

    // Reads the running process, so only loose bounds can be checked.
    const MemoryLimits::ProcessMemory here = MemoryLimits::current();
    EXPECT_GT(here.physicalBytes, 0u);
    EXPECT_GT(here.addressSpaceInUseBytes, 0u);
    EXPECT_GT(here.threadStackBytes, 0u);
    // The process budget must stay within the machine's physical memory.
    EXPECT_LE(MemoryBudget::processBudgetBytes(), here.physicalBytes);
}

TEST(MemoryLimits, AddressSpaceProbeSeesWhatCanBeMapped) {
    // A 64 MiB probe is expected to succeed in the test process.
    EXPECT_TRUE(MemoryLimits::addressSpaceAvailable(64 * kMiB));
    // More than any 64-bit process can map.
    EXPECT_FALSE(MemoryLimits::addressSpaceAvailable(1ull << 62));
}

}  // namespace
}  // namespace tessvane
