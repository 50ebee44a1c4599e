#pragma once

#include <QByteArray>
#include <QString>

#include <future>

// Prepared on Linux only (FontPreparation_linux.cpp); Windows has Tahoma of its own and nothing
// to prepare, and under Wine Wine's faces are registered as they are (FontPreparation_windows.cpp).
//
// Nothing here may make a QObject (QFile, QTimer...) or call anything that does: the threads run
// before the application object exists, and Qt takes the first thread that makes a QObject for its
// main thread (the window then answers events late or never).
//
// The fonts' share of the start-up that needs no display, done on threads of their own from the
// first line of main while the application object connects to the display: fontconfig reads its
// configuration and font caches (about 10 ms, the longest single step before the first paint), and,
// on a second thread, Wine's Tahoma Bold is rewritten (BoldFace.h). RegisterExtraFonts waits for
// both and registers the result; without a preparation under way it does the same work itself.
// The threads have ended when the object goes out of scope, whatever happened meanwhile.
class FontPreparation {
public:
    FontPreparation();
    ~FontPreparation();
    FontPreparation(const FontPreparation&) = delete;
    FontPreparation& operator=(const FontPreparation&) = delete;

    struct Faces {
        QByteArray bold;  // the rewritten bold face; empty when it could not be read or rewritten
    };
    // Waits for the preparation under way and takes its result; false when there is none.
    static bool Take(Faces* faces);

private:
    std::future<void> m_configuration;
    std::future<QByteArray> m_bold;
};

// Wine's Tahoma faces (fonts-wine), outside the folders the font system scans; empty on Windows,
// whose Tahoma is its own (under Wine, the names Wine gives the files).
QString WineRegularFace();
QString WineBoldFace();

// The two steps, each run on a thread of its own by FontPreparation.
// fontconfig's configuration and font caches, read for the process.
void PrepareFontConfiguration();
// The bold face as it is registered: Wine's Tahoma Bold rewritten (empty when there is none).
QByteArray PreparedBoldFace();
