#pragma once

#include <array>
#include <coroutine>
#include <deque>

namespace tessvane {

// A counting semaphore for the main thread's coroutines, weighted by cost.
// Waiters queue in one of two lanes (the workspace's own encodes, other
// work of the app such as the hot folders): first come, first served within
// a lane, and the lanes take turns while both wait, so that a burst on one
// side cannot hold the other back for its whole length. A waiter never
// overtakes one whose turn it is, even when enough permits are free for it,
// so a large request holds back the smaller ones instead of starving. A cost
// above the whole capacity counts as the capacity, so it still runs, alone.
// Waiting cannot be cancelled: a caller that no longer needs its permits
// takes them when its turn comes and gives them back.
class AsyncSemaphore {
public:
    enum class Lane { workspace = 0, other = 1 };

    explicit AsyncSemaphore(int limit);
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    int limit() const { return m_limit; }
    int availablePermits() const { return m_availablePermits; }
    int waiterCount() const;
    // The permits all waiters together still ask for.
    int waitingCost() const;

    // co_await semaphore.wait(cost)
    auto wait(int cost, Lane lane = Lane::workspace) {
        struct Awaiter {
            AsyncSemaphore& semaphore;
            int cost;
            Lane lane;
            bool await_ready() noexcept { return semaphore.tryTake(cost, lane); }
            void await_suspend(std::coroutine_handle<> handle) {
                semaphore.m_lanes[static_cast<std::size_t>(lane)].push_back({cost, handle});
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this, clamp(cost), lane};
    }

    // Takes the permits at once if no one waits and they are free; never
    // waits.
    bool tryWait(int cost, Lane lane = Lane::workspace) { return tryTake(clamp(cost), lane); }

    // Gives permits back and wakes the waiters at the head that now fit.
    // They resume from the event loop, not inside this call.
    void signal(int cost);

private:
    struct Waiter {
        int cost;
        std::coroutine_handle<> handle;
    };

    int clamp(int cost) const;
    // A grant to one lane gives the next turn to the other.
    bool tryTake(int cost, Lane lane);
    bool hasWaiters() const;

    int m_limit;
    int m_availablePermits;
    std::array<std::deque<Waiter>, 2> m_lanes;
    std::size_t m_nextLane = 0;  // whose turn it is while both lanes wait
};

}  // namespace tessvane
