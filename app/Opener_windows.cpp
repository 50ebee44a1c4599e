#include "OpenerSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>
#include <shellapi.h>

namespace {

// What the shell's answer means to a user; empty when it opened the file.
QString Reason(INT_PTR result) {
    if (result > 32)
        return QString();
    switch (result) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return QStringLiteral("файл не найден");
        case SE_ERR_NOASSOC:
        case SE_ERR_ASSOCINCOMPLETE:
            return QStringLiteral("для файлов этого типа не назначена программа");
        case SE_ERR_ACCESSDENIED:
            return QStringLiteral("доступ к файлу запрещен");
        default:
            return QStringLiteral("программа открытия не запустилась, код %1").arg(qint64(result));
    }
}

// ORLIVANT_OPENER_LOG=FILE: each file handed to the shell and the shell's answer are appended
// to FILE, one line each ("path<TAB>code"), for the tests that run the program under Wine, where
// no viewer may be set up for the file's type.
void Log(const QString& path, INT_PTR result) {
    const QString log = qEnvironmentVariable("ORLIVANT_OPENER_LOG");
    if (log.isEmpty())
        return;
    QFile file(log);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((path + QLatin1Char('\t') + QString::number(qint64(result)) +
                    QLatin1Char('\n'))
                       .toUtf8());
}

}  // namespace

int OpenersRunning() {
    return 0;  // the shell has taken the file over when ShellExecuteW returns
}

bool StartDesktopOpener(const QString& path, std::function<void(const QString& reason)> failed) {
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", native.toStdWString().c_str(), nullptr,
                      folder.toStdWString().c_str(), SW_SHOWNORMAL));
    Log(native, result);
    const QString reason = Reason(result);
    if (reason.isEmpty() || !failed)
        return true;
    // Told later, on the main loop, as the Linux opener's end is.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [failed = std::move(failed), reason] { failed(reason); }, Qt::QueuedConnection);
    return true;
}
