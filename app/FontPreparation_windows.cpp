#include "FontPreparation.h"

#include <windows.h>

// Windows has Tahoma and Tahoma Bold of its own, found by the system's font database: nothing is
// prepared there. Wine has none in its font list; its own faces (Debian's fonts-wine) are
// registered as on Linux, through the names Wine gives them. There is no font configuration to
// read ahead.

namespace {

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

// Windows' font system draws a face registered as semi-bold as it is, without emboldening it:
// Wine's own bold face is registered unchanged.
QByteArray PreparedBoldFace() {
    return QByteArray();
}

void PrepareFontConfiguration() {}

FontPreparation::FontPreparation() = default;

FontPreparation::~FontPreparation() = default;

bool FontPreparation::Take(Faces*) {
    return false;
}
