#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace tessvane {

// (ayss): one file handed to the compress-files action: its bytes, its path
// or file URL ("" when it has no file of its own), its file name.
struct AutomationInputFile {
    QByteArray bytes;
    QString path;
    QString fileName;
};

// (ays): one written output: its bytes and its file name.
struct AutomationOutputFile {
    QByteArray bytes;
    QString fileName;
};

using AutomationInputFiles = QList<AutomationInputFile>;
using AutomationOutputFiles = QList<AutomationOutputFile>;

QDBusArgument& operator<<(QDBusArgument& argument, const AutomationInputFile& file);
const QDBusArgument& operator>>(const QDBusArgument& argument, AutomationInputFile& file);
QDBusArgument& operator<<(QDBusArgument& argument, const AutomationOutputFile& file);
const QDBusArgument& operator>>(const QDBusArgument& argument, AutomationOutputFile& file);

// Once per process, before the first message of these types is sent or
// received (service and clients alike).
void registerAutomationDBusTypes();

}  // namespace tessvane

Q_DECLARE_METATYPE(tessvane::AutomationInputFile)
Q_DECLARE_METATYPE(tessvane::AutomationOutputFile)
