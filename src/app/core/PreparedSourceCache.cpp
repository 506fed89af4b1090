#include "app/core/PreparedSourceCache.h"

#include <algorithm>

namespace tessvane {

const PreparedSourceCache::Entry* PreparedSourceCache::find(const QUuid& imageID) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.imageID == imageID; });
    return it == m_entries.end() ? nullptr : &*it;
}

void PreparedSourceCache::insert(const QUuid& imageID, std::shared_ptr<const PreparedSource> prepared,
                                 SourceStamp stamp) {
    remove(imageID);
    if (!prepared) return;
    const std::uint64_t bytes = prepared->memoryBytes();
    if (!canHold(bytes)) return;
    // Full: the newcomer is not kept, and nothing already held is dropped
    // for it. A change of quality re-encodes every image in list order; an
    // eviction would drop, just before its turn, an image that the same pass
    // reaches later, and no image of the pass would then find its source
    // held. Kept ones stay until their image goes or its file changes.
    if (m_heldBytes + bytes > m_capacityBytes) return;
    const int megabytes = static_cast<int>((bytes + (1u << 20) - 1) >> 20);
    if (m_memoryBudgetMB && !m_memoryBudgetMB->tryWait(megabytes)) return;
    m_entries.push_front({imageID, std::move(prepared), stamp, bytes, megabytes});
    m_heldBytes += bytes;
}

void PreparedSourceCache::release(const Entry& entry) {
    m_heldBytes -= entry.bytes;
    if (m_memoryBudgetMB) m_memoryBudgetMB->signal(entry.megabytes);
}

bool PreparedSourceCache::releaseOldest() {
    if (m_entries.empty()) return false;
    release(m_entries.back());
    m_entries.pop_back();
    return true;
}

void PreparedSourceCache::remove(const QUuid& imageID) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.imageID == imageID; });
    if (it == m_entries.end()) return;
    release(*it);
    m_entries.erase(it);
}

void PreparedSourceCache::clear() {
    while (releaseOldest()) {
    }
}

}  // namespace tessvane
