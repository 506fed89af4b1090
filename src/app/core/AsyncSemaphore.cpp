#include "app/core/AsyncSemaphore.h"

#include "app/core/MainThread.h"

#include <algorithm>

namespace tessvane {

AsyncSemaphore::AsyncSemaphore(int limit) : m_limit(std::max(limit, 1)), m_availablePermits(m_limit) {}

int AsyncSemaphore::clamp(int cost) const {
    return std::clamp(cost, 1, m_limit);
}

int AsyncSemaphore::waiterCount() const {
    return static_cast<int>(m_lanes[0].size() + m_lanes[1].size());
}

int AsyncSemaphore::waitingCost() const {
    int total = 0;
    for (const std::deque<Waiter>& lane : m_lanes) {
        for (const Waiter& waiter : lane) total += waiter.cost;
    }
    return total;
}

bool AsyncSemaphore::hasWaiters() const {
    return !m_lanes[0].empty() || !m_lanes[1].empty();
}

bool AsyncSemaphore::tryTake(int cost, Lane lane) {
    if (hasWaiters() || m_availablePermits < cost) return false;
    m_availablePermits -= cost;
    m_nextLane = 1 - static_cast<std::size_t>(lane);
    return true;
}

std::uint64_t AsyncSemaphore::enqueue(int cost, Lane lane, std::coroutine_handle<> handle, Outcome* outcome,
                                      std::stop_token stop) {
    const std::uint64_t ticket = ++m_nextTicket;
    if (outcome) outcome->queued = true;
    m_lanes[static_cast<std::size_t>(lane)].push_back({cost, handle, ticket, outcome, std::move(stop)});
    return ticket;
}

void AsyncSemaphore::finish(const Waiter& waiter, bool granted) {
    if (waiter.outcome) {
        waiter.outcome->granted = granted;
        waiter.outcome->queued = false;
    }
    postToMainThread([handle = waiter.handle] { handle.resume(); });
}

void AsyncSemaphore::signal(int cost) {
    m_availablePermits = std::min(m_availablePermits + clamp(cost), m_limit);
    wakeWaiters();
}

void AsyncSemaphore::wakeWaiters() {
    while (hasWaiters()) {
        // The lane whose turn it is, or the only one waiting.
        std::size_t lane = m_nextLane;
        if (m_lanes[lane].empty()) lane = 1 - lane;
        const Waiter waiter = m_lanes[lane].front();
        // Its stop may have been requested on another thread, with the
        // removal still on its way here: it takes nothing either way.
        if (waiter.stop.stop_requested()) {
            m_lanes[lane].pop_front();
            finish(waiter, false);
            continue;
        }
        if (waiter.cost > m_availablePermits) break;
        m_lanes[lane].pop_front();
        m_availablePermits -= waiter.cost;
        m_nextLane = 1 - lane;
        finish(waiter, true);
    }
}

void AsyncSemaphore::remove(std::uint64_t ticket, bool resume) {
    for (std::deque<Waiter>& lane : m_lanes) {
        const auto it = std::find_if(lane.begin(), lane.end(),
                                     [&](const Waiter& waiter) { return waiter.ticket == ticket; });
        if (it == lane.end()) continue;
        const Waiter waiter = *it;
        lane.erase(it);
        if (resume) {
            finish(waiter, false);
        } else if (waiter.outcome) {
            waiter.outcome->queued = false;
        }
        // The ones it held back may fit now.
        wakeWaiters();
        return;
    }
    // Not queued any more: granted or stopped already, and resumed once.
}

AsyncSemaphore::CancellableWait::CancellableWait(AsyncSemaphore& semaphore, int cost, Lane lane,
                                                 std::stop_token stop)
    : m_semaphore(semaphore),
      m_alive(semaphore.m_self),
      m_cost(semaphore.clamp(cost)),
      m_lane(lane),
      m_stop(std::move(stop)) {}

AsyncSemaphore::CancellableWait::~CancellableWait() {
    m_onStop.reset();
    // A frame destroyed while it waits must never be resumed.
    if (m_outcome.queued && !m_alive.expired()) m_semaphore.remove(m_ticket, false);
}

bool AsyncSemaphore::CancellableWait::ready() {
    if (m_stop.stop_requested()) return true;  // takes nothing
    m_outcome.granted = m_semaphore.tryTake(m_cost, m_lane);
    return m_outcome.granted;
}

void AsyncSemaphore::CancellableWait::suspend(std::coroutine_handle<> handle) {
    m_ticket = m_semaphore.enqueue(m_cost, m_lane, handle, &m_outcome, m_stop);
    // Runs at once, here, when stop came meanwhile; the removal is posted
    // all the same, so the coroutine never resumes inside this call.
    if (m_stop.stop_possible()) m_onStop.emplace(m_stop, PostCancel{m_alive, m_ticket});
}

bool AsyncSemaphore::CancellableWait::resume() noexcept {
    // Nothing more to stop.
    m_onStop.reset();
    return m_outcome.granted;
}

void AsyncSemaphore::CancellableWait::PostCancel::operator()() const {
    postToMainThread([semaphore = semaphore, ticket = ticket] {
        if (const std::shared_ptr<AsyncSemaphore*> alive = semaphore.lock()) (*alive)->remove(ticket, true);
    });
}

}  // namespace tessvane
