#include "Places.h"

#include <QDir>
#include <QFileInfo>

QString UserSettingsFolder() {
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configHome))
        return configHome;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString MachineSettingsFolder() {
    return QStringLiteral("/etc");
}

QString ScratchFolder() {
    // tmpfs when there is one: what is written there never waits for the disk.
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
}
