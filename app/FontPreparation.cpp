#include "FontPreparation.h"

#include <QFile>

#include <fontconfig/fontconfig.h>

#include "BoldFace.h"

namespace {

FontPreparation* g_current = nullptr;

}  // namespace

QByteArray PreparedBoldFace() {
    QFile bold(WineBoldFace());
    if (!bold.open(QIODevice::ReadOnly))
        return QByteArray();
    return BoldFaceForEmboldening(bold.readAll());
}

FontPreparation::FontPreparation() {
    // Two threads, as the two steps share nothing: the rewrite takes about 2 ms beside fontconfig's
    // 10, and after it on the same thread it kept the first window waiting (offscreen, 3 to 5 ms).
    m_configuration = std::async(std::launch::async, [] {
        // The same configuration Qt's font database asks for when it first needs it; fontconfig
        // keeps it for the process, and Qt then finds it ready.
        FcInit();
    });
    m_bold = std::async(std::launch::async, [] { return PreparedBoldFace(); });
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
