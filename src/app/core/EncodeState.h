#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace tessvane {

// Where one image of the workspace stands with its encoding. `encoding`
// keeps the previous result (if any) in the image until the new one lands.
class EncodeState {
public:
    enum class Kind { idle, encoding, ready, failed };

    EncodeState() = default;
    static EncodeState idle() { return {}; }
    static EncodeState encoding() { return EncodeState(Kind::encoding, 0, {}); }
    static EncodeState ready(qint64 sizeBytes) { return EncodeState(Kind::ready, sizeBytes, {}); }
    static EncodeState failed(QString message) { return EncodeState(Kind::failed, 0, std::move(message)); }

    Kind kind() const { return m_kind; }
    qint64 sizeBytes() const { return m_sizeBytes; }
    const QString& message() const { return m_message; }
    // "idle", "encoding", "ready" or "failed": what clients of the local API see.
    QString name() const;

    friend bool operator==(const EncodeState&, const EncodeState&) = default;

private:
    EncodeState(Kind kind, qint64 sizeBytes, QString message)
        : m_kind(kind), m_sizeBytes(sizeBytes), m_message(std::move(message)) {}

    Kind m_kind = Kind::idle;
    qint64 m_sizeBytes = 0;
    QString m_message;
};

}  // namespace tessvane

Q_DECLARE_METATYPE(tessvane::EncodeState)
