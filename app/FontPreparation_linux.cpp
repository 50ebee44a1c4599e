#include "FontPreparation.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <memory>

#include "BoldFace.h"

namespace {

FontPreparation* g_current = nullptr;

constexpr char kWineBoldFace[] = "/usr/share/wine/fonts/tahomabd.ttf";

}  // namespace

QString WineRegularFace() {
    return QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
}

QString WineBoldFace() {
    return QString::fromLatin1(kWineBoldFace);
}

QByteArray PreparedBoldFace() {
    // Read with stdio, not QFile: this runs on a thread of its own before the application object
    // exists, and the first thread that makes a QObject becomes Qt's main thread for the process.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> bold(std::fopen(kWineBoldFace, "rb"),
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

void PrepareFontConfiguration() {
    // The same configuration Qt's font database asks for when it first needs it; fontconfig keeps
    // it for the process, and Qt then finds it ready.
    FcInit();
}

FontPreparation::FontPreparation() {
    // Two threads, as the two steps share nothing: the rewrite takes about 2 ms beside fontconfig's
    // 10, and after it on the same thread it kept the first window waiting (offscreen, 3 to 5 ms).
    m_configuration = std::async(std::launch::async, PrepareFontConfiguration);
    m_bold = std::async(std::launch::async, PreparedBoldFace);
    g_current = this;
}

FontPreparation::~FontPreparation() {
    if (g_current == this)
        g_current = nullptr;
    if (m_configuration.valid())
        m_configuration.wait();
    if (m_bold.valid())
        m_bold.wait();
}

bool FontPreparation::Take(Faces* faces) {
    if (!g_current || !g_current->m_bold.valid())
        return false;
    g_current->m_configuration.get();
    faces->bold = g_current->m_bold.get();
    return true;
}
