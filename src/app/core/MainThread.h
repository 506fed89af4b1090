#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// Small pieces the app's coroutines are built from. Everything here lives on
// the main thread except the work handed to a pool; results come back to the
// main thread through its event loop.
namespace tessvane {

// Runs f on the main thread's event loop, after whatever is running now.
// The application object is the context, so the call still happens when the
// object that asked for it is gone (the coroutines it resumes check for
// that themselves), and nothing resumes in the middle of another call.
inline void postToMainThread(std::function<void()> f) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

// Lowers the calling worker thread (and the threads its codecs start) below
// the main thread's priority, once per thread: with every core busy
// encoding, the event loop still gets a core as soon as it has work, so the
// window answers at once.
void runBelowMainThread();

// Counts a coroutine for as long as it runs, in a count shared with its
// owner (the coroutine may end after the owner).
class LiveTask {
public:
    explicit LiveTask(std::shared_ptr<int> count) : m_count(std::move(count)) { ++*m_count; }
    ~LiveTask() { --*m_count; }
    LiveTask(const LiveTask&) = delete;
    LiveTask& operator=(const LiveTask&) = delete;

private:
    std::shared_ptr<int> m_count;
};

// Holds the one result of an operation that can be completed from two sides
// (its work, its time-out): the first completion wins, later ones do
// nothing. Awaited once, on the main thread.
template <class T>
class ContinuationBox {
public:
    // True when this call delivered the value.
    bool resume(T value) {
        if (m_value) return false;
        m_value.emplace(std::move(value));
        if (m_waiter) std::exchange(m_waiter, nullptr).resume();
        return true;
    }
    bool isCompleted() const { return m_value.has_value(); }

    auto operator co_await() {
        struct Awaiter {
            ContinuationBox& box;
            bool await_ready() const noexcept { return box.m_value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) noexcept { box.m_waiter = handle; }
            T await_resume() { return std::move(*box.m_value); }
        };
        return Awaiter{*this};
    }

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};

// Runs f on the pool and resumes the awaiting coroutine on the main thread
// with its result. f must not throw: it returns its failures as values.
//
// GCC 12 destroys some temporaries of a co_await expression twice: await a
// named task (auto t = runInPool(...); co_await t;), never a call made in
// the co_await itself when its arguments or result own anything.
template <class F>
auto runInPool(QThreadPool& pool, F f) -> QCoro::Task<decltype(f())> {
    using Result = decltype(f());
    auto box = std::make_shared<ContinuationBox<Result>>();
    pool.start([box, f = std::move(f)]() mutable {
        runBelowMainThread();
        auto result = std::make_shared<Result>(f());
        postToMainThread([box, result] { box->resume(std::move(*result)); });
    });
    co_return co_await *box;
}

// Wakes one waiting coroutine each time something it waits for happens;
// a notification with nobody waiting is kept for the next wait.
class MainThreadSignal {
public:
    void notify() {
        if (m_waiter) {
            std::exchange(m_waiter, nullptr).resume();
        } else {
            m_pending = true;
        }
    }
    auto operator co_await() {
        struct Awaiter {
            MainThreadSignal& signal;
            bool await_ready() const noexcept { return std::exchange(signal.m_pending, false); }
            void await_suspend(std::coroutine_handle<> handle) noexcept { signal.m_waiter = handle; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool m_pending = false;
    std::coroutine_handle<> m_waiter;
};

}  // namespace tessvane
