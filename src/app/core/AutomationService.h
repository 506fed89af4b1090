#pragma once

#ifndef Q_MOC_RUN
#include "app/core/AutomationDBusTypes.h"
#include "app/core/EncodeAdmission.h"
#endif

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <stop_token>

namespace tessvane {

class LocalizedError;

// The app's automation on the session bus: the scripting command
// (Compress) and the compress-files action (CompressImages) of the
// org.tessvane.Tessvane.Automation interface, answered by the engine
// directly, never through the batch window. Each call runs on a worker
// thread and answers when its last file is done; the main thread never
// waits for one.
class AutomationService : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char* kServiceName = "org.tessvane.Tessvane";
    static constexpr const char* kObjectPath = "/org/tessvane/Tessvane";
    static constexpr const char* kInterfaceName = "org.tessvane.Tessvane.Automation";
    static constexpr const char* kErrorName = "org.tessvane.Tessvane.Error.Failed";

    // What to do when another Tessvane holds the name: the window takes it
    // over and waits (a few seconds at most) for the instance it took it
    // from to end; a headless instance never takes it from anyone and gives
    // it up to a window that asks.
    enum class NamePolicy { yieldToWindow, takeOver };

    struct Options {
        // The app's shared encoding capacity; empty: each compression takes
        // what it needs.
        EncodeAdmission admission;
    };

    explicit AutomationService(Options options = {}, QObject* parent = nullptr);
    // Stops the calls in flight (their files come back as not processed)
    // and waits for them.
    ~AutomationService() override;

    // Exports the object and asks for the service name. Nothing when both
    // worked, else what went wrong, for the log.
    std::optional<QString> exportOn(QDBusConnection connection, NamePolicy policy);
    bool ownsName() const { return m_ownsName; }

    // For a service exported before the capacity it shares exists.
    void setAdmission(EncodeAdmission admission) { m_options.admission = std::move(admission); }

    // The interface's methods, as the generated adaptor calls them. Their
    // return values are placeholders: the answer is sent later.
    QString Compress(const QDBusVariant& files, const QVariantMap& options);
    AutomationOutputFiles CompressImages(const AutomationInputFiles& files, const QVariantMap& options);

Q_SIGNALS:
    // Another instance took the name: calls no longer come here.
    void nameLost();

private:
    // The call being delivered, held until it is answered and then released
    // where the connection can go on reading (see AutomationService.cpp).
    struct HeldCall;
    std::shared_ptr<HeldCall> holdCall() const;
    static void releaseOnConnectionThread(std::shared_ptr<HeldCall> call);
    void refuse(const LocalizedError& error);
    template <class Work>
    void answerLater(Work work);
    static void waitForExit(QDBusConnection connection, const QString& uniqueName);

    Options m_options;
    QThreadPool m_pool;
    std::stop_source m_stop;
    bool m_ownsName = false;
};

}  // namespace tessvane
