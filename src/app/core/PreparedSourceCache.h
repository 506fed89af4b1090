#pragma once

#include "app/core/WorkspaceEncoder.h"

#include <QUuid>

#include <cstdint>
#include <list>
#include <memory>

namespace tessvane {

// The prepared sources the workspace keeps so that a change of quality or
// format encodes again without decoding every image again. Bounded in
// bytes: once full, newly prepared sources are not kept (see insert). Main
// thread only.
class PreparedSourceCache {
public:
    explicit PreparedSourceCache(std::uint64_t capacityBytes) : m_capacityBytes(capacityBytes) {}

    struct Entry {
        QUuid imageID;
        std::shared_ptr<const PreparedSource> prepared;
        SourceStamp stamp;
        std::uint64_t bytes = 0;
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

    std::uint64_t capacityBytes() const { return m_capacityBytes; }
    std::uint64_t heldBytes() const { return m_heldBytes; }
    std::size_t size() const { return m_entries.size(); }

private:
    std::uint64_t m_capacityBytes;
    std::uint64_t m_heldBytes = 0;
    std::list<Entry> m_entries;
};

}  // namespace tessvane
