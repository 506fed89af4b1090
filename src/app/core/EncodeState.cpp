/*
 * Gives each encode state's kind as a fixed lowercase name, with idle as the name for any kind
 * outside the switch.
 */
#include "app/core/EncodeState.h"

namespace tessvane {

QString EncodeState::name() const {
    switch (m_kind) {
        case Kind::idle: return QStringLiteral("idle");
        case Kind::encoding: return QStringLiteral("encoding");
        case Kind::ready: return QStringLiteral("ready");
        case Kind::failed: return QStringLiteral("failed");
    }
    // Reached only when the kind holds a value outside the four enumerators.
    return QStringLiteral("idle");
}

}  // namespace tessvane
