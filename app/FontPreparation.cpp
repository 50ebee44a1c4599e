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
    m_work = std::async(std::launch::async, [] {
        // The same configuration Qt's font database asks for when it first needs it; fontconfig
        // keeps it for the process, and Qt then finds it ready.
        FcInit();
        return Faces{PreparedBoldFace()};
    });
    g_current = this;
}

FontPreparation::~FontPreparation() {
    if (g_current == this)
        g_current = nullptr;
    if (m_work.valid())
        m_work.wait();
}

bool FontPreparation::Take(Faces* faces) {
    if (!g_current || !g_current->m_work.valid())
        return false;
    *faces = g_current->m_work.get();
    return true;
}
