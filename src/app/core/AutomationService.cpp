#include "app/core/AutomationService.h"

#include "AutomationAdaptor.h"
#include "app/core/AutomationErrors.h"
#include "app/core/AutomationRun.h"
#include "app/core/CompressImagesIntent.h"
#include "app/core/CompressScriptCommand.h"
#include "app/core/MainThread.h"
#include "app/core/QtBridge.h"
#include "common/LocalizedError.h"
#include "common/System.h"
#include "common/Text.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace tessvane {

namespace {

// libdbus refuses an array above 64 MiB: the outputs of one answer must fit
// in that, with room for the names and the framing of each record.
constexpr std::int64_t kLargestOutputArrayBytes = std::int64_t{64} << 20;
constexpr std::int64_t kRecordFramingBytes = 24;

// How long a window waits for the instance it took the name from.
constexpr std::chrono::seconds kHandoverLimit(15);

std::int64_t answerBytes(const AutomationOutputFiles& files) {
    std::int64_t total = 0;
    for (const AutomationOutputFile& file : files) {
        total += file.bytes.size() + file.fileName.toUtf8().size() + kRecordFramingBytes;
    }
    return total;
}

}  // namespace

AutomationService::AutomationService(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    registerAutomationDBusTypes();
    // Owned by this object: the bus reaches the methods through it.
    new AutomationAdaptor(this);
    // Calls wait for encoding capacity in the engine, not for a thread.
    m_pool.setMaxThreadCount(std::max(4, 2 * activeProcessorCount()));
}

AutomationService::~AutomationService() {
    m_stop.request_stop();
    m_pool.waitForDone();
}

std::optional<QString> AutomationService::exportOn(QDBusConnection connection, NamePolicy policy) {
    if (!connection.isConnected()) {
        return QStringLiteral("no session bus (%1)").arg(connection.lastError().message());
    }
    const QString objectPath = QString::fromLatin1(kObjectPath);
    if (!connection.objectRegisteredAt(objectPath) &&
        !connection.registerObject(objectPath, this, QDBusConnection::ExportAdaptors)) {
        return QStringLiteral("cannot export %1 (%2)").arg(objectPath, connection.lastError().message());
    }
    QDBusConnectionInterface* bus = connection.interface();
    const QString name = QString::fromLatin1(kServiceName);
    connect(bus, &QDBusConnectionInterface::serviceUnregistered, this, [this, name](const QString& lost) {
        if (lost != name || !m_ownsName) return;
        m_ownsName = false;
        Q_EMIT nameLost();
    });
    const bool takeOver = policy == NamePolicy::takeOver;
    const QDBusReply<QString> previousOwner = bus->serviceOwner(name);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus->registerService(
        name, takeOver ? QDBusConnectionInterface::ReplaceExistingService : QDBusConnectionInterface::DontQueueService,
        takeOver ? QDBusConnectionInterface::DontAllowReplacement : QDBusConnectionInterface::AllowReplacement);
    if (!reply.isValid()) return QStringLiteral("cannot own %1 (%2)").arg(name, reply.error().message());
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return QStringLiteral("%1 is owned by another Tessvane").arg(name);
    }
    m_ownsName = true;
    if (takeOver && previousOwner.isValid() && !previousOwner.value().isEmpty()) {
        waitForExit(connection, previousOwner.value());
    }
    return std::nullopt;
}

// The instance the name was taken from saves its session and stops its hot
// folders and local API as it ends; the window's own start needs both.
void AutomationService::waitForExit(QDBusConnection connection, const QString& uniqueName) {
    QDBusServiceWatcher watcher(uniqueName, connection, QDBusServiceWatcher::WatchForUnregistration);
    QEventLoop loop;
    connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(kHandoverLimit, &loop, &QEventLoop::quit);
    if (connection.interface()->isServiceRegistered(uniqueName).value()) loop.exec();
}

// One call's message, which holds the caller's whole payload, and the
// connection it came on, until its answer has been sent.
struct AutomationService::HeldCall {
    QDBusConnection connection;
    QDBusMessage request;
};

// libdbus counts every received message still referenced against the
// connection's read limit (63 MiB) and stops reading the socket while the
// count is above it; releasing the message that crossed it turns reading
// back on, from the thread that releases it. Qt's socket notifiers belong
// to its D-Bus thread and cannot be turned on from any other: a large call
// released on a worker or on the main thread left the app deaf for good. So
// the last reference is always dropped on the connection's own thread.
//
// Posted through the main thread first: the event that delivered the call
// there holds the message until the method returns, and must not be the
// one that drops it last. Events posted during the call run after it is
// gone.
void AutomationService::releaseOnConnectionThread(std::shared_ptr<HeldCall> call) {
    postToMainThread([call = std::move(call)] {
        // Qt's interface object to the bus lives on the connection's thread.
        QObject* connectionThread = call->connection.interface();
        const auto release = [call] { call->request = QDBusMessage(); };
        if (!connectionThread || !QMetaObject::invokeMethod(connectionThread, release, Qt::QueuedConnection)) {
            release();
        }
    });
}

std::shared_ptr<AutomationService::HeldCall> AutomationService::holdCall() const {
    return std::make_shared<HeldCall>(HeldCall{connection(), message()});
}

void AutomationService::refuse(const LocalizedError& error) {
    sendErrorReply(QString::fromLatin1(kErrorName), toQString(error.localizedDescription()));
    releaseOnConnectionThread(holdCall());
}

template <class Work>
void AutomationService::answerLater(Work work) {
    setDelayedReply(true);
    const AutomationRun run{m_stop.get_token(), m_options.admission, activeProcessorCount()};
    m_pool.start([call = holdCall(), run, work = std::move(work)]() mutable {
        runBelowMainThread();
        {
            // A reply holds the request it answers: gone before the call is
            // handed back.
            QDBusMessage answer;
            {
                // What the call holds (its output names, its sources) is
                // given back before the caller hears the answer and can send
                // the next call.
                Work task = std::move(work);
                try {
                    answer = call->request.createReply(task(run));
                } catch (const LocalizedError& error) {
                    answer = call->request.createErrorReply(QString::fromLatin1(kErrorName),
                                                            toQString(error.localizedDescription()));
                } catch (const std::exception& error) {
                    answer = call->request.createErrorReply(QString::fromLatin1(kErrorName), toQString(error.what()));
                }
            }
            call->connection.send(answer);
        }
        releaseOnConnectionThread(std::move(call));
    });
}

QString AutomationService::Compress(const QDBusVariant& files, const QVariantMap& options) {
    // The call is read and planned here, where it arrives, names included:
    // calls that arrive together are told apart in the order they came, not
    // in the order their workers run. Files are only touched on the worker.
    CompressScriptCommand::Plan plan;
    try {
        plan = CompressScriptCommand::plan(CompressScriptCommand::request(files.variant(), options));
    } catch (const LocalizedError& error) {
        refuse(error);
        return {};
    }
    answerLater([plan = std::move(plan)](const AutomationRun& run) {
        return QVariantList{toQString(CompressScriptCommand::perform(plan, run))};
    });
    return {};
}

AutomationOutputFiles AutomationService::CompressImages(const AutomationInputFiles& files, const QVariantMap& options) {
    // Planned where the call arrives, as Compress is; the bytes are only
    // copied on the worker.
    CompressImagesIntent::Plan plan;
    try {
        std::vector<CompressImagesIntent::InputFile> named;
        named.reserve(static_cast<std::size_t>(files.size()));
        for (const AutomationInputFile& file : files) named.push_back({{}, toStdString(file.path), toStdString(file.fileName)});
        plan = CompressImagesIntent::plan(named, CompressImagesIntent::parameters(options));
    } catch (const LocalizedError& error) {
        refuse(error);
        return {};
    }
    answerLater([files, plan = std::move(plan)](const AutomationRun& run) {
        std::vector<CompressImagesIntent::InputFile> inputs;
        inputs.reserve(static_cast<std::size_t>(files.size()));
        for (const AutomationInputFile& file : files) {
            inputs.push_back({file.bytes.toStdString(), toStdString(file.path), toStdString(file.fileName)});
        }
        CompressImagesIntent::Outcome outcome = CompressImagesIntent::perform(inputs, plan, run);
        AutomationOutputFiles outputs;
        for (CompressImagesIntent::OutputFile& file : outcome.files) {
            outputs.push_back({QByteArray::fromStdString(file.bytes), toQString(file.fileName)});
            file.bytes = {};
        }
        // The files are written; only the answer cannot carry them.
        if (answerBytes(outputs) > kLargestOutputArrayBytes) {
            throw AutomationRequestError::replyTooLarge(outcome.folder.string(),
                                                        formatByteCount(kLargestOutputArrayBytes));
        }
        return QVariantList{QVariant::fromValue(outputs)};
    });
    return {};
}

}  // namespace tessvane
