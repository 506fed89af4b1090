#include "app/core/AsyncSemaphore.h"

#include "app/core/MainThread.h"

#include <algorithm>

namespace tessvane {

AsyncSemaphore::AsyncSemaphore(int limit) : m_limit(std::max(limit, 1)), m_availablePermits(m_limit) {}

int AsyncSemaphore::clamp(int cost) const {
    return std::clamp(cost, 1, m_limit);
}

bool AsyncSemaphore::tryTake(int cost) {
    if (!m_waiters.empty() || m_availablePermits < cost) return false;
    m_availablePermits -= cost;
    return true;
}

void AsyncSemaphore::signal(int cost) {
    m_availablePermits = std::min(m_availablePermits + clamp(cost), m_limit);
    while (!m_waiters.empty() && m_waiters.front().cost <= m_availablePermits) {
        const Waiter waiter = m_waiters.front();
        m_waiters.pop_front();
        m_availablePermits -= waiter.cost;
        postToMainThread([handle = waiter.handle] { handle.resume(); });
    }
}

}  // namespace tessvane
