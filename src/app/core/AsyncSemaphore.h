#pragma once

#include <array>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessvane {

// A counting semaphore for the main thread's coroutines, weighted by cost.
// Waiters queue in one of two lanes (the workspace's own encodes, other
// work of the app such as the hot folders): first come, first served within
// a lane, and the lanes take turns while both wait, so that a burst on one
// side cannot hold the other back for its whole length. A waiter never
// overtakes one whose turn it is, even when enough permits are free for it,
// so a large request holds back the smaller ones instead of starving. A cost
// above the whole capacity counts as the capacity, so it still runs, alone.
// A wait given a stop token leaves the queue as soon as stop is requested
// (from any thread), taking nothing, so that a caller that no longer needs
// its permits does not hold back the ones behind it.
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

    // co_await semaphore.wait(cost): a wait that ends only with its grant.
    auto wait(int cost, Lane lane = Lane::workspace) {
        struct Awaiter {
            AsyncSemaphore& semaphore;
            int cost;
            Lane lane;
            bool await_ready() noexcept { return semaphore.tryTake(cost, lane); }
            void await_suspend(std::coroutine_handle<> handle) {
                semaphore.enqueue(cost, lane, handle, nullptr, {});
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this, clamp(cost), lane};
    }

private:
    // Where a waiter learns how its wait ended; lives in its coroutine frame.
    struct Outcome {
        bool granted = false;
        bool queued = false;
    };

public:
    // A wait that ends early when `stop` is requested. The result tells
    // whether the permits were taken (the caller gives them back) or the
    // wait was stopped first (nothing was taken). Stopped or granted, the
    // coroutine resumes once, on the main thread, from the event loop; a
    // stop that comes after the grant changes nothing.
    //
    // It owns a stop callback, so it is awaited by name (auto w =
    // s.wait(...); co_await w;): GCC 12 destroys some temporaries of a
    // co_await expression twice, and copies the awaiter it is given, so what
    // the compiler gets is a pointer to this object.
    class CancellableWait {
    public:
        CancellableWait(AsyncSemaphore& semaphore, int cost, Lane lane, std::stop_token stop);
        CancellableWait(const CancellableWait&) = delete;
        CancellableWait& operator=(const CancellableWait&) = delete;
        ~CancellableWait();

        auto operator co_await() & {
            struct Awaiter {
                CancellableWait* wait;
                bool await_ready() { return wait->ready(); }
                void await_suspend(std::coroutine_handle<> handle) { wait->suspend(handle); }
                // True when the permits were taken.
                bool await_resume() noexcept { return wait->resume(); }
            };
            return Awaiter{this};
        }

    private:
        bool ready();
        void suspend(std::coroutine_handle<> handle);
        bool resume() noexcept;

        // Runs on the thread that requests stop: hands the removal to the
        // main thread.
        struct PostCancel {
            std::weak_ptr<AsyncSemaphore*> semaphore;
            std::uint64_t ticket;
            void operator()() const;
        };

        AsyncSemaphore& m_semaphore;
        std::weak_ptr<AsyncSemaphore*> m_alive;
        int m_cost;
        Lane m_lane;
        std::stop_token m_stop;
        std::uint64_t m_ticket = 0;
        Outcome m_outcome;
        std::optional<std::stop_callback<PostCancel>> m_onStop;
    };
    CancellableWait wait(int cost, Lane lane, std::stop_token stop) {
        return CancellableWait(*this, cost, lane, std::move(stop));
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
        std::uint64_t ticket;
        Outcome* outcome;  // null for waits that cannot be stopped
        std::stop_token stop;
    };

    int clamp(int cost) const;
    // A grant to one lane gives the next turn to the other.
    bool tryTake(int cost, Lane lane);
    bool hasWaiters() const;
    std::uint64_t enqueue(int cost, Lane lane, std::coroutine_handle<> handle, Outcome* outcome,
                          std::stop_token stop);
    // Grants the heads that fit, in turn; a head whose stop was requested
    // meanwhile leaves instead.
    void wakeWaiters();
    // Takes the waiter out of the queue, if it is still there, and resumes
    // it as stopped (or not at all, when its frame is going away).
    void remove(std::uint64_t ticket, bool resume);
    static void finish(const Waiter& waiter, bool granted);

    int m_limit;
    int m_availablePermits;
    std::array<std::deque<Waiter>, 2> m_lanes;
    std::size_t m_nextLane = 0;  // whose turn it is while both lanes wait
    std::uint64_t m_nextTicket = 0;
    // What a stop requested on another thread reaches the semaphore through,
    // once on the main thread, if it still exists then.
    std::shared_ptr<AsyncSemaphore*> m_self = std::make_shared<AsyncSemaphore*>(this);
};

}  // namespace tessvane
