#pragma once

#include <coroutine>
#include <deque>

namespace tessvane {

// A counting semaphore for the main thread's coroutines, weighted by cost.
// Strictly first come, first served: a waiter never overtakes an earlier one,
// even when enough permits are free for it, so a large request at the head
// holds back the smaller ones behind it instead of starving. A cost above
// the whole capacity counts as the capacity, so it still runs, alone.
// Waiting cannot be cancelled: a caller that no longer needs its permits
// takes them when its turn comes and gives them back.
class AsyncSemaphore {
public:
    explicit AsyncSemaphore(int limit);
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    int limit() const { return m_limit; }
    int availablePermits() const { return m_availablePermits; }
    int waiterCount() const { return static_cast<int>(m_waiters.size()); }
    // The permits all waiters together still ask for.
    int waitingCost() const {
        int total = 0;
        for (const Waiter& waiter : m_waiters) total += waiter.cost;
        return total;
    }

    // co_await semaphore.wait(cost)
    auto wait(int cost) {
        struct Awaiter {
            AsyncSemaphore& semaphore;
            int cost;
            bool await_ready() noexcept { return semaphore.tryTake(cost); }
            void await_suspend(std::coroutine_handle<> handle) { semaphore.m_waiters.push_back({cost, handle}); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this, clamp(cost)};
    }

    // Takes the permits at once if no one waits and they are free; never
    // waits.
    bool tryWait(int cost) { return tryTake(clamp(cost)); }

    // Gives permits back and wakes the waiters at the head that now fit.
    // They resume from the event loop, not inside this call.
    void signal(int cost);

private:
    struct Waiter {
        int cost;
        std::coroutine_handle<> handle;
    };

    int clamp(int cost) const;
    bool tryTake(int cost);

    int m_limit;
    int m_availablePermits;
    std::deque<Waiter> m_waiters;
};

}  // namespace tessvane
