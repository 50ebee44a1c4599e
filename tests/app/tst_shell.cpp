// The application shell: the title rule, the two error boxes and where errors go.
#include <QFile>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <functional>

#include "Application.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "FontPreparation.h"
#include "TestSupport.h"

// Qt Test case for the application shell; each slot that has a _data twin runs once per row of
// that table, and QFETCH and QTEST read the row's columns by name.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    void title_data();
    void title();
    void errorBoxFullStop_data();
    void errorBoxFullStop();
    void startupErrorText_data();
    void startupErrorText();
    void escapedErrorShowsErrorBox();
    void silentErrorShowsNothing();
    void failedStartupGivesExitCodeOne();
    void iconReachesTheWindowsAfterTheFirstPaint();
    void iconReachesAStartupErrorBox();
    void preparedFacesAreTakenOnce();
};

namespace {
// A main window that tells each of its paints.
class PaintedWindow : public QWidget {
public:
    explicit PaintedWindow(QWidget* parent) : QWidget(parent) {}
    // Stays empty until the test sets it after CreateForm, so paints before that do nothing.
    std::function<void()> onPaint;

protected:
    // The check is needed because calling an empty std::function throws std::bad_function_call.
    void paintEvent(QPaintEvent*) override {
        if (onPaint)
            onPaint();
    }
};

// A filled 16 by 16 pixmap gives an icon that is not null, and its cacheKey can later be matched
// against the icon that the application and the window hold.
QIcon RedIcon() {
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    return QIcon(picture);
}
}  // namespace

// The title is the path's base name cut at its first dot, with its first letter kept as it is and
// the rest lower-cased. For example, "PROGRAM.EXE" gives "Program", "my.test.exe" gives "my", and
// a name that starts with a dot gives an empty title.
void TestShell::title_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("capitals") << "/opt/x/PROGRAM.EXE"
                              << "Program";
    QTest::newRow("cut at the first dot, first letter kept") << "my.test.exe"
                                                             << "my";
    QTest::newRow("our program") << "/usr/bin/orlivant"
                                 << "orlivant";
    QTest::newRow("mixed case") << "/tmp/OrLiVaNt"
                                << "Orlivant";
    QTest::newRow("cyrillic") << "/tmp/ТЕСТ.bin"
                              << "Тест";
    QTest::newRow("one letter") << "X"
                                << "X";
    QTest::newRow("dot first") << "/tmp/.hidden"
                               << "";
}

void TestShell::title() {
    QFETCH(QString, path);
    QTEST(ApplicationTitleFor(path), "title");
}

// A full stop is added only after a letter (Cyrillic included), a digit or a question mark, so
// "Delete record?" becomes "Delete record?.". Other endings and the empty message are left as they
// are.
void TestShell::errorBoxFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Disk full"
                            << "Disk full.";
    QTest::newRow("cyrillic letter") << "Нет файла"
                                     << "Нет файла.";
    QTest::newRow("digit") << "code 5"
                           << "code 5.";
    QTest::newRow("question mark") << "Delete record?"
                                   << "Delete record?.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("parenthesis") << "(x)"
                                 << "(x)";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("blank") << "a "
                           << "a ";
    QTest::newRow("empty") << ""
                           << "";
}

void TestShell::errorBoxFullStop() {
    QFETCH(QString, message);
    QTEST(ErrorBoxText(message), "shown");
}

// The expected text is the exception class, the module and the address as eight upper-case hex
// digits (0xabcd gives 0000ABCD), then a new line and the message under the full-stop rule. An
// empty message leaves an empty line.
void TestShell::startupErrorText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("no stop")
        << "Out of memory"
        << "Exception EOutOfMemory in module orlivant at 0000ABCD.\nOut of memory.\n";
    QTest::newRow("stop") << "Bad."
                          << "Exception EOutOfMemory in module orlivant at 0000ABCD.\nBad.\n";
    QTest::newRow("question") << "Why?"
                              << "Exception EOutOfMemory in module orlivant at 0000ABCD.\nWhy?.\n";
    QTest::newRow("empty") << ""
                           << "Exception EOutOfMemory in module orlivant at 0000ABCD.\n\n";
}

void TestShell::startupErrorText() {
    QFETCH(QString, message);
    QTEST(StartupErrorText(QStringLiteral("EOutOfMemory"), QStringLiteral("orlivant"), 0xabcd,
                           message),
          "text");
}

// An exception that escapes a Guarded call yields exactly one box. Its title is the executable's
// title and its text is "component: message" with the full-stop rule applied.
void TestShell::escapedErrorShowsErrorBox() {
    TApplication app;
    app.SetExeName(QStringLiteral("/x/orlivant"));
    BoxInterceptor boxes;
    Guarded([] {
        throw DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"),
                            QStringLiteral("tblMain"));
    });
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].title, QStringLiteral("orlivant"));
    QCOMPARE(boxes.shown[0].text,
             QStringLiteral("tblMain: Cannot perform this operation on a closed dataset."));
    QCOMPARE(boxes.shown[0].icon, BoxIcon::Error);
    QCOMPARE(boxes.shown[0].buttons, BoxButtons::Ok);
}

// EAbort is the silent kind: no box is recorded at all.
void TestShell::silentErrorShowsNothing() {
    TApplication app;
    BoxInterceptor boxes;
    Guarded([] { throw EAbort(QStringLiteral("Operation aborted")); });
    QVERIFY(boxes.shown.empty());
}

// The start-up body throws after CreateForm has run, so the run must still end with code 1 and no
// main form.
void TestShell::failedStartupGivesExitCodeOne() {
    TApplication app;
    app.SetExeName(QStringLiteral("/usr/bin/orlivant"));
    BoxInterceptor boxes;
    auto* early = new QWidget;
    early->setObjectName(QStringLiteral("early"));
    const int code = app.Execute([&] {
        QWidget* window = nullptr;
        app.CreateForm(window);
        throw EConvertError(QStringLiteral("The window's definition cannot be read"));
    });
    // The widget made before Execute is still alive afterwards and is deleted here by the test.
    delete early;
    QCOMPARE(code, 1);
    QCOMPARE(boxes.shown.size(), size_t(1));
    // The start-up box does not use the program's title. Its text follows StartupErrorText with a
    // zero address.
    QCOMPARE(boxes.shown[0].title, QStringLiteral("Application Error"));
    QCOMPARE(boxes.shown[0].text,
             QStringLiteral("Exception EConvertError in module orlivant at 00000000.\n"
                            "The window's definition cannot be read.\n"));
    QCOMPARE(boxes.shown[0].icon, BoxIcon::Error);
    // The main window was never shown.
    QVERIFY(!app.MainForm());
}

// The icon waits for the main window's first paint (under X, setting it sends every size of it to
// the server, which the first paint should not wait for), then reaches every window.
void TestShell::iconReachesTheWindowsAfterTheFirstPaint() {
    // Clearing the global icon first keeps an icon left over from an earlier test from making it
    // look set at the first paint.
    QApplication::setWindowIcon(QIcon());
    TApplication app;
    const QIcon icon = RedIcon();
    app.SetIcon(icon);
    int paints = 0;
    bool iconAtFirstPaint = true;
    bool iconAfterIt = false;
    PaintedWindow* window = nullptr;
    const int code = app.Execute([&] {
        app.CreateForm(window);
        window->resize(200, 100);
        window->onPaint = [&] {
            // Only the first paint records anything; every later paint returns at once.
            if (paints++ > 0)
                return;
            iconAtFirstPaint = !QApplication::windowIcon().isNull();
            // A zero-delay timer fires after the paint has gone back to the event loop. By then
            // the icon must be on both the application and the window. Terminate then ends Execute
            // with code 0.
            QTimer::singleShot(0, [&] {
                iconAfterIt = QApplication::windowIcon().cacheKey() == icon.cacheKey() &&
                              window->windowIcon().cacheKey() == icon.cacheKey();
                app.Terminate();
            });
        };
    });
    QCOMPARE(code, 0);
    QVERIFY(paints > 0);
    // This is true only if the application icon was still null when the first paint ran.
    QVERIFY(!iconAtFirstPaint);
    QVERIFY(iconAfterIt);
}

// A start-up that fails shows its box with the program's icon: the main window never paints.
void TestShell::iconReachesAStartupErrorBox() {
    // The icon is cleared again, so a pass here shows that SetIcon reached the application before
    // the box appeared.
    QApplication::setWindowIcon(QIcon());
    TApplication app;
    const QIcon icon = RedIcon();
    app.SetIcon(icon);
    BoxInterceptor boxes;
    bool iconAtBox = false;
    // onShow runs as the box is shown, so iconAtBox captures the icon at that moment rather than
    // after Execute returns.
    boxes.onShow = [&](const BoxSpec&) {
        iconAtBox = QApplication::windowIcon().cacheKey() == icon.cacheKey();
    };
    const int code = app.Execute([&] { throw EConvertError(QStringLiteral("broken")); });
    QCOMPARE(code, 1);
    QCOMPARE(boxes.shown.size(), size_t(1));
    QVERIFY(iconAtBox);
}

// The font threads' result is the bold face the program would make itself, taken once; after the
// take, or with no preparation under way, the caller is told to do the work itself.
void TestShell::preparedFacesAreTakenOnce() {
    // Skips the test wherever PreparedBoldFace has nothing to compare with.
    if (PreparedBoldFace().isEmpty())
        QSKIP("no bold face to rewrite here (Wine's Tahoma Bold is not installed, or Windows)");
    FontPreparation::Faces faces;
    // With no FontPreparation in existence, Take reports false.
    QVERIFY(!FontPreparation::Take(&faces));
    {
        const FontPreparation preparation;
        // The first Take while a preparation is alive fills faces.bold; the next Take on the same
        // preparation returns false.
        QVERIFY(FontPreparation::Take(&faces));
        QVERIFY(!faces.bold.isEmpty());
        QCOMPARE(faces.bold, PreparedBoldFace());
        QVERIFY(!FontPreparation::Take(&faces));
    }
    {
        // Left untaken: the threads are waited for when the preparation ends.
        const FontPreparation preparation;
    }
    // Once both preparations have ended, including the untaken one, Take reports false again.
    QVERIFY(!FontPreparation::Take(&faces));
}

// QTEST_MAIN supplies main() and the Qt application object that TApplication and the widgets above
// run under.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
