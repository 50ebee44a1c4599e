#include "OpenerSystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

extern char** environ;

namespace {
int g_running = 0;

// What xdg-open's exit status means to a user.
QString Reason(int status) {
    if (WIFSIGNALED(status))
        return QStringLiteral("программа открытия остановлена сигналом %1").arg(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
        case 2:
            return QStringLiteral("файл не найден");
        case 3:
            return QStringLiteral("для файлов этого типа не назначена программа");
        default:
            return QStringLiteral("программа открытия завершилась с кодом %1")
                .arg(WEXITSTATUS(status));
    }
}

// Waits for one opener on the main loop: a process file descriptor becomes readable when the
// process ends. The opener is left running when the program ends first.
class OpenerWatch : public QObject {
public:
    OpenerWatch(pid_t pid, int pidfd, std::function<void(const QString&)> failed)
        : QObject(QCoreApplication::instance()),
          m_pid(pid),
          m_pidfd(pidfd),
          m_failed(std::move(failed)),
          m_notifier(pidfd, QSocketNotifier::Read, this) {
        ++g_running;
        connect(&m_notifier, &QSocketNotifier::activated, this, &OpenerWatch::Ended);
    }
    ~OpenerWatch() override {
        if (m_pidfd >= 0) {
            --g_running;
            ::close(m_pidfd);
        }
    }

private:
    void Ended() {
        m_notifier.setEnabled(false);
        int status = 0;
        pid_t reaped;
        do
            reaped = ::waitpid(m_pid, &status, WNOHANG);
        while (reaped < 0 && errno == EINTR);
        ::close(m_pidfd);
        m_pidfd = -1;
        --g_running;
        auto failed = std::move(m_failed);
        deleteLater();
        // Reaped by someone else: nothing is known about how it ended.
        const bool ok = reaped != m_pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (!ok && failed)
            failed(Reason(status));
    }

    pid_t m_pid;
    int m_pidfd;
    std::function<void(const QString&)> m_failed;
    QSocketNotifier m_notifier;
};
}  // namespace

int OpenersRunning() {
    return g_running;
}

bool StartDesktopOpener(const QString& path, std::function<void(const QString& reason)> failed) {
    QByteArray file = QFile::encodeName(path);
    char program[] = "xdg-open";
    char* const arguments[] = {program, file.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, arguments, environ) != 0)
        return false;
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0 || !QCoreApplication::instance()) {
        // Nobody to watch it: how it ends is not known.
        if (pidfd >= 0)
            ::close(pidfd);
        return true;
    }
    new OpenerWatch(pid, pidfd, std::move(failed));
    return true;
}
