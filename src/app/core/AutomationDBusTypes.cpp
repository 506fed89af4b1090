/*
 * Converts the two automation file records to and from D-Bus structures, and registers them and
 * their lists with Qt's D-Bus type system. Each writer and its reader must use the same field
 * order, which gives the (ayss) and (ays) signatures.
 */
#include "app/core/AutomationDBusTypes.h"

#include <QDBusMetaType>

namespace tessvane {

QDBusArgument& operator<<(QDBusArgument& argument, const AutomationInputFile& file) {
    argument.beginStructure();
    // The order bytes, path, fileName makes the (ayss) structure. The reader below must take the
    // fields in this same order, or values land in the wrong members.
    argument << file.bytes << file.path << file.fileName;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AutomationInputFile& file) {
    argument.beginStructure();
    argument >> file.bytes >> file.path >> file.fileName;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const AutomationOutputFile& file) {
    argument.beginStructure();
    argument << file.bytes << file.fileName;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AutomationOutputFile& file) {
    argument.beginStructure();
    argument >> file.bytes >> file.fileName;
    argument.endStructure();
    return argument;
}

void registerAutomationDBusTypes() {
    // The function-local static runs the lambda once per process, and C++ makes that first run
    // thread-safe. Registering the lists lets whole arrays such as a(ayss) cross the bus.
    static const bool registered = [] {
        qDBusRegisterMetaType<AutomationInputFile>();
        qDBusRegisterMetaType<AutomationOutputFile>();
        qDBusRegisterMetaType<AutomationInputFiles>();
        qDBusRegisterMetaType<AutomationOutputFiles>();
        return true;
    }();
    (void)registered;
}

}  // namespace tessvane
