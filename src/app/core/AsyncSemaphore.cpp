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

void AsyncSemaphore::signal(int cost) {
    m_availablePermits = std::min(m_availablePermits + clamp(cost), m_limit);
    while (hasWaiters()) {
        // The lane whose turn it is, or the only one waiting.
        std::size_t lane = m_nextLane;
        if (m_lanes[lane].empty()) lane = 1 - lane;
        const Waiter waiter = m_lanes[lane].front();
        if (waiter.cost > m_availablePermits) break;
        m_lanes[lane].pop_front();
        m_availablePermits -= waiter.cost;
        m_nextLane = 1 - lane;
        postToMainThread([handle = waiter.handle] { handle.resume(); });
    }
}

}  // namespace tessvane
