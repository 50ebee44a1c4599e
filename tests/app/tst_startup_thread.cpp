// Start-up order: the font steps run on threads of their own before the application object exists,
// and must leave Qt's main thread to main(). A QFile made on one of them once made that thread Qt's
// main thread whenever the thread was still alive when the application object was made; the
// application then warned "QApplication was not created in the main() thread" and its window
// answered events late or never.
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "Application.h"
#include "FontPreparation.h"

namespace {

int g_warnings = 0;
QString g_firstWarning;

void RecordMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && g_warnings++ == 0)
        g_firstWarning = message;
}

std::thread::id g_mainThread;

// A thread that runs both preparation steps, then stays alive until told to end: the widest
// window the real start-up can meet.
class HeldPreparation {
public:
    HeldPreparation()
        : m_thread([this] {
              PrepareFontConfiguration();
              PreparedBoldFace();
              std::unique_lock lock(m_mutex);
              m_prepared = true;
              m_changed.notify_all();
              m_changed.wait(lock, [this] { return m_release; });
          }) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_prepared; });
    }
    ~HeldPreparation() {
        {
            const std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_prepared = false;
    bool m_release = false;
    std::thread m_thread;
};

}  // namespace

class TestStartupThread : public QObject {
    Q_OBJECT
private slots:
    void applicationKeepsMainsThread() {
        QVERIFY2(g_warnings == 0, qPrintable(g_firstWarning));
        QCOMPARE(std::this_thread::get_id(), g_mainThread);
        QCOMPARE(QCoreApplication::instance()->thread(), QThread::currentThread());
        // An event posted to the main thread's objects is delivered by its own loop.
        QObject receiver;
        bool delivered = false;
        QMetaObject::invokeMethod(&receiver, [&] { delivered = true; }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        QVERIFY(delivered);
    }
};

int main(int argc, char** argv) {
    g_mainThread = std::this_thread::get_id();
    // A private runtime folder, so that the platform has nothing to warn about but the thread.
    char runtime[] = "/tmp/orlivant-runtime-XXXXXX";
    const bool ownRuntime = !getenv("XDG_RUNTIME_DIR") && mkdtemp(runtime);
    if (ownRuntime)
        setenv("XDG_RUNTIME_DIR", runtime, 1);
    qInstallMessageHandler(RecordMessages);
    int failed = 0;
    {
        const HeldPreparation preparation;  // done, and its thread still alive
        GuardedApplication app(argc, argv);
        qInstallMessageHandler(nullptr);
        TestStartupThread test;
        failed = QTest::qExec(&test, argc, argv);
    }
    if (ownRuntime)
        rmdir(runtime);
    return failed;
}

#include "tst_startup_thread.moc"
