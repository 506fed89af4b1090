#include "app/core/PreparedSourceCache.h"

#include <algorithm>

namespace tessvane {

const PreparedSourceCache::Entry* PreparedSourceCache::find(const QUuid& imageID) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.imageID == imageID; });
    if (it == m_entries.end()) return nullptr;
    m_entries.splice(m_entries.begin(), m_entries, it);
    return &m_entries.front();
}

void PreparedSourceCache::insert(const QUuid& imageID, std::shared_ptr<const PreparedSource> prepared,
                                 SourceStamp stamp) {
    remove(imageID);
    if (!prepared) return;
    const std::uint64_t bytes = prepared->memoryBytes();
    if (!canHold(bytes)) return;
    while (m_heldBytes + bytes > m_capacityBytes && !m_entries.empty()) {
        m_heldBytes -= m_entries.back().bytes;
        m_entries.pop_back();
    }
    m_entries.push_front({imageID, std::move(prepared), stamp, bytes});
    m_heldBytes += bytes;
}

void PreparedSourceCache::remove(const QUuid& imageID) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.imageID == imageID; });
    if (it == m_entries.end()) return;
    m_heldBytes -= it->bytes;
    m_entries.erase(it);
}

void PreparedSourceCache::clear() {
    m_entries.clear();
    m_heldBytes = 0;
}

}  // namespace tessvane
