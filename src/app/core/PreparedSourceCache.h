#pragma once

#include "app/core/AsyncSemaphore.h"
#include "app/core/WorkspaceEncoder.h"

#include <QUuid>

#include <cstdint>
#include <list>
#include <memory>

namespace tessvane {

// The prepared sources the workspace keeps so that a change of quality or
// format encodes again without decoding every image again. Bounded in bytes:
// once full, newly prepared sources are not kept (see insert). What it holds
// counts against the workspace's memory budget: each source takes its
// megabytes from the budget's semaphore while held, only when nobody waits
// for them, and gives them back when dropped, so held sources and running
// encodes together stay within the budget. Main thread only.
class PreparedSourceCache {
public:
    PreparedSourceCache(std::uint64_t capacityBytes, std::shared_ptr<AsyncSemaphore> memoryBudgetMB)
        : m_capacityBytes(capacityBytes), m_memoryBudgetMB(std::move(memoryBudgetMB)) {}
    PreparedSourceCache(const PreparedSourceCache&) = delete;
    PreparedSourceCache& operator=(const PreparedSourceCache&) = delete;

    struct Entry {
        QUuid imageID;
        std::shared_ptr<const PreparedSource> prepared;
        SourceStamp stamp;
        std::uint64_t bytes = 0;
        int megabytes = 0;  // taken from the memory budget
    };

    // The entry of an image.
    const Entry* find(const QUuid& imageID);
    // Whether a source of that size could be kept at all.
    bool canHold(std::uint64_t bytes) const { return bytes <= m_capacityBytes; }
    // Whether one more source of that size would be kept now.
    bool hasRoomFor(std::uint64_t bytes) const { return m_heldBytes + bytes <= m_capacityBytes; }
    void insert(const QUuid& imageID, std::shared_ptr<const PreparedSource> prepared, SourceStamp stamp);
    void remove(const QUuid& imageID);
    void clear();
    // Drops the source kept longest, giving its memory back to the encodes;
    // false when nothing is held.
    bool releaseOldest();

    std::uint64_t capacityBytes() const { return m_capacityBytes; }
    std::uint64_t heldBytes() const { return m_heldBytes; }
    std::size_t size() const { return m_entries.size(); }

private:
    void release(const Entry& entry);

    std::uint64_t m_capacityBytes;
    std::shared_ptr<AsyncSemaphore> m_memoryBudgetMB;
    std::uint64_t m_heldBytes = 0;
    std::list<Entry> m_entries;
};

}  // namespace tessvane
