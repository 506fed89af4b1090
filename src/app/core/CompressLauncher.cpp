#include "app/core/CompressLauncher.h"

#include "app/core/AutomationDBusTypes.h"
#include "app/core/AutomationService.h"
#include "app/core/QtBridge.h"
#include "common/FileURL.h"
#include "common/Localization.h"
#include "common/Paths.h"
#include "storage/ExportProfileResolver.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <filesystem>
#include <limits>

namespace tessvane {

namespace {

constexpr int kNotificationTimeoutMs = 3000;
constexpr qsizetype kNamesShown = 5;

// A desktop notification, when the session has a notification service;
// the terminal has the same text either way.
void notify(QDBusConnection& bus, const QString& summary, const QString& body) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    message << QStringLiteral("Tessvane") << 0U << QStringLiteral("org.tessvane.Tessvane") << summary << body
            << QStringList() << QVariantMap() << -1;
    // Not started on demand: a session without one simply has none.
    message.setAutoStartService(false);
    bus.call(message, QDBus::Block, kNotificationTimeoutMs);
}

int fail(QDBusConnection& bus, const QString& text) {
    std::fprintf(stderr, "tessvane: %s\n", text.toUtf8().constData());
    notify(bus, toQString(Localization::format("automation.compress.failedTitle", "Échec de la compression")), text);
    return 1;
}

// This command cannot name a folder: the default profile's is the only one
// it ever has.
bool defaultProfileHasFolder() {
    return ExportProfileResolver::resolve(std::nullopt, std::nullopt, std::nullopt, std::nullopt)
        .outputDirectory.has_value();
}

// Where the user gives the default profile a folder, in the names the
// settings window shows.
QString noDefaultFolderText() {
    return toQString(Localization::format(
        "automation.compress.noDefaultFolderFormat",
        "Aucun profil par défaut avec un dossier de destination, et tessvane --compress ne peut pas en indiquer un. "
        "Dans Tessvane, ouvrez %1$@ › %2$@, choisissez un dossier pour un profil et cochez « %3$@ ».",
        {Localization::string("settings.title"), Localization::string("settings.profiles.title"),
         Localization::string("settings.profiles.isDefault")}));
}

}  // namespace

int runCompressLauncher(const std::vector<std::string>& files) {
    registerAutomationDBusTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();

    AutomationInputFiles inputs;
    for (const std::string& file : files) {
        // The service runs elsewhere: paths go as absolute file URLs, which
        // also carry names that are not UTF-8.
        std::error_code ignored;
        const std::filesystem::path absolute = std::filesystem::absolute(file, ignored).lexically_normal();
        inputs.push_back({QByteArray(), toQString(fileURLFromPath(absolute, false)),
                          toQString(lastPathComponent(absolute.string()))});
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(AutomationService::kServiceName), QString::fromLatin1(AutomationService::kObjectPath),
        QString::fromLatin1(AutomationService::kInterfaceName), QStringLiteral("CompressImages"));
    // The outputs are in their folder; only their names are needed here,
    // and bytes could not come back for a large selection.
    call << QVariant::fromValue(inputs) << QVariantMap{{QStringLiteral("includeBytes"), false}};
    // As long as the files take: a file manager's selection may be large.
    const QDBusMessage reply = bus.call(call, QDBus::Block, std::numeric_limits<int>::max());

    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (reply.errorName() == QLatin1String(AutomationService::kErrorName)) {
            // The action's own text asks for a folder, which this command
            // has no way to give: say where the default profile gets one.
            // Checked after the refusal, so that a service that does find
            // a folder is never kept from running.
            if (!inputs.isEmpty() && !defaultProfileHasFolder()) return fail(bus, noDefaultFolderText());
            return fail(bus, reply.errorMessage());
        }
        const QString reason = bus.isConnected() ? reply.errorMessage() : bus.lastError().message();
        return fail(bus, toQString(Localization::format("automation.compress.unreachableFormat",
                                                        "Tessvane ne répond pas sur le bus de session : %@",
                                                        {toStdString(reason)})));
    }
    const auto outputs = qdbus_cast<AutomationOutputFiles>(reply.arguments().value(0));
    QStringList names;
    for (const AutomationOutputFile& output : outputs) {
        names.push_back(output.fileName);
        std::printf("%s\n", output.fileName.toUtf8().constData());
    }
    QStringList shown = names.mid(0, kNamesShown);
    if (names.size() > kNamesShown) shown.push_back(QStringLiteral("…"));
    notify(bus, QStringLiteral("Tessvane"),
           toQString(Localization::format("automation.compress.doneFormat", "Images compressées : %@",
                                          {toStdString(shown.join(QStringLiteral(", ")))})));
    return 0;
}

}  // namespace tessvane
