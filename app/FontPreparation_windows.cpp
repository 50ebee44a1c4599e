#include "FontPreparation.h"

#include <windows.h>

#include <cstdio>
#include <memory>

#include "BoldFace.h"

// Windows has Tahoma and Tahoma Bold of its own, found by the system's font database: nothing is
// prepared there. Wine has none in its font list; its own faces (Debian's fonts-wine) are
// registered as on Linux, through the names Wine gives them, and its bold face, as thin as on
// Linux, is rewritten for emboldening (BoldFace.h). There is no font configuration to read ahead.

namespace {

FontPreparation* g_current = nullptr;

// The Windows name of a Linux file, when the program runs under Wine; empty on Windows.
std::wstring UnderWine(const char* linuxPath) {
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto toDos = kernel ? reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(
                                    GetProcAddress(kernel, "wine_get_dos_file_name")))
                              : nullptr;
    if (!toDos)
        return std::wstring();
    WCHAR* name = toDos(linuxPath);
    if (!name)
        return std::wstring();
    std::wstring result(name);
    HeapFree(GetProcessHeap(), 0, name);
    if (GetFileAttributesW(result.c_str()) == INVALID_FILE_ATTRIBUTES)
        return std::wstring();
    return result;
}

}  // namespace

QString WineRegularFace() {
    return QString::fromStdWString(UnderWine("/usr/share/wine/fonts/tahoma.ttf"));
}

QString WineBoldFace() {
    return QString::fromStdWString(UnderWine("/usr/share/wine/fonts/tahomabd.ttf"));
}

QByteArray PreparedBoldFace() {
    // Read with stdio, not QFile: this runs on a thread of its own before the application object
    // exists, and the first thread that makes a QObject becomes Qt's main thread for the process.
    const std::wstring name = UnderWine("/usr/share/wine/fonts/tahomabd.ttf");
    if (name.empty())
        return QByteArray();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> bold(_wfopen(name.c_str(), L"rb"),
                                                               &std::fclose);
    if (!bold)
        return QByteArray();
    QByteArray data;
    char buffer[65536];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, bold.get())) > 0;)
        data.append(buffer, qsizetype(read));
    if (std::ferror(bold.get()))
        return QByteArray();
    return BoldFaceForEmboldening(data);
}

void PrepareFontConfiguration() {}

FontPreparation::FontPreparation() {
    m_bold = std::async(std::launch::async, PreparedBoldFace);
    g_current = this;
}

FontPreparation::~FontPreparation() {
    if (g_current == this)
        g_current = nullptr;
    if (m_bold.valid())
        m_bold.wait();
}

bool FontPreparation::Take(Faces* faces) {
    if (!g_current || !g_current->m_bold.valid())
        return false;
    faces->bold = g_current->m_bold.get();
    return true;
}
