/*
 * Calls ShowItems with the file's URL on the session bus. If the interface is missing, or the call
 * returns an error instead of a reply, it falls back to opening the parent folder.
 */
#include "app/gui/FileReveal.h"

#include "app/core/QtBridge.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QStringList>

namespace tessvane {

void revealInFileManager(const std::filesystem::path& file) {
    QDBusInterface fileManager(QStringLiteral("org.freedesktop.FileManager1"),
                               QStringLiteral("/org/freedesktop/FileManager1"),
                               QStringLiteral("org.freedesktop.FileManager1"), QDBusConnection::sessionBus());
    if (fileManager.isValid()) {
        const QDBusMessage reply = fileManager.call(QStringLiteral("ShowItems"),
                                                    QStringList{fileURL(file).toString()}, QString());
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
    QDesktopServices::openUrl(fileURL(file.parent_path()));
}

}  // namespace tessvane
