#include "LazyLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace lazylib {

namespace {

// The library's file on Windows for its name on Linux: "libpq.so.5" is "libpq.dll".
QString DllName(const char* soname) {
    QString name = QString::fromLatin1(soname);
    const qsizetype so = name.indexOf(QLatin1String(".so"));
    if (so >= 0)
        name.truncate(so);
    return name + QStringLiteral(".dll");
}

// The folder of the running program.
QString ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return QString();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return QFileInfo(QString::fromStdWString(path)).absolutePath();
}

}  // namespace

QString Open(const char* soname, const char* const* names, void** found, int count) {
    // Only from beside the program: never a library of the same name from the current folder or
    // the PATH. Libraries it needs in turn are looked for beside it first.
    const QString file = QDir::toNativeSeparators(QDir(ProgramFolder()).filePath(DllName(soname)));
    HMODULE handle =
        LoadLibraryExW(file.toStdWString().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle)
        return QStringLiteral("%1: %2").arg(file, qt_error_string(int(GetLastError())));
    for (int i = 0; i < count; ++i) {
        found[i] = reinterpret_cast<void*>(GetProcAddress(handle, names[i]));
        if (!found[i]) {
            const QString error = QStringLiteral("%1: %2: %3").arg(
                file, QString::fromLatin1(names[i]), qt_error_string(int(GetLastError())));
            FreeLibrary(handle);
            return error;
        }
    }
    return QString();
}

}  // namespace lazylib
