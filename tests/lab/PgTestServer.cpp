/*
 * Starts a throwaway PostgreSQL server and an optional pgbouncer pooler for tests, and provides a
 * loopback listener that never answers. The constructor finds the server binaries, creates a
 * temporary folder with a random superuser password, runs initdb and then starts the server. The
 * first failing step stores its text in m_error and ends construction. Under root the folder is
 * chowned to nobody, and every tool except chown then runs through runuser. Clients reach the
 * server over a Unix socket in that folder. exec and scalar open a new superuser connection on
 * each call, and the pooler reads the server's socket folder and m_runAs.
 */
#include "PgTestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPort = 5432;  // the socket sits in a folder of its own, so any number will do

// Asks pg_config first, then falls back to the folders under /usr/lib/postgresql in reversed name
// order, so 16 is tried before 15. A folder counts only if it holds initdb, and an empty string
// means none was found.
QString FindBinDir() {
    QProcess config;
    config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    if (config.waitForFinished(10000) && config.exitCode() == 0) {
        const QString dir = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
        if (QFile::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    for (const QString& version :
         root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
        const QString dir = root.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    return {};
}

}  // namespace

PgTestServer::PgTestServer(Options options)
    : m_options(options), m_dir(QDir::tempPath() + QStringLiteral("/pg-XXXXXX")) {
    m_binDir = FindBinDir();
    if (m_binDir.isEmpty()) {
        m_error = QStringLiteral("PostgreSQL's initdb not found (install postgresql)");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // Builds 24 lowercase letters, each drawn from bounded(26) added to 'a'.
    for (int i = 0; i < 24; ++i)
        m_password += QLatin1Char('a' + QRandomGenerator::global()->bounded(26));
    const QString passwordFile = m_dir.filePath(QStringLiteral("superuser-password"));
    QFile file(passwordFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_password.toLatin1()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(passwordFile);
        return;
    }
    file.close();
    // initdb and pg_ctl refuse to run as root, so the folder is handed to nobody before initdb
    // runs.
    if (geteuid() == 0) {
        m_runAs = QStringLiteral("nobody");
        if (!run(QStringLiteral("chown"), {QStringLiteral("-R"), m_runAs, m_dir.path()}))
            return;
    }
    // The server uses scram-sha-256 with the password written above, UTF8 encoding and the C.UTF-8
    // locale. -N skips syncing the new files to disk.
    if (!run(m_binDir + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
              QStringLiteral("postgres"), QStringLiteral("--auth=scram-sha-256"),
              QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")}))
        return;
    start();
}

PgTestServer::~PgTestServer() {
    if (m_running)
        stop();
}

// Merged channels put stderr into the error text as well. chown runs as the current user because
// it is what hands the folder to m_runAs. A timeout after 120 s, a crash or a non-zero exit each
// set m_error and return false.
bool PgTestServer::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!m_runAs.isEmpty() && !program.endsWith(QLatin1String("chown")))
        process.start(
            QStringLiteral("runuser"),
            QStringList{QStringLiteral("-u"), m_runAs, QStringLiteral("--"), program} + arguments);
    else
        process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2")
                      .arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

// -k puts the socket in the temporary folder, and the empty listen_addresses opens no TCP port.
// Unless durable is set, fsync and synchronous commit are off. -w waits up to 60 s for startup,
// and success clears m_error so an earlier failure is not reported again.
bool PgTestServer::start() {
    if (m_running)
        return true;
    QString settings = QStringLiteral("-k %1 -p %2 -c listen_addresses= -c max_connections=120")
                           .arg(m_dir.path())
                           .arg(kPort);
    if (!m_options.durable)
        settings += QStringLiteral(" -c fsync=off -c synchronous_commit=off");
    m_running = run(
        m_binDir + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
         m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-t"),
         QStringLiteral("60"), QStringLiteral("-o"), settings, QStringLiteral("start")});
    if (m_running)
        m_error.clear();
    return m_running;
}

// Marks the server stopped whether or not pg_ctl succeeded. Immediate mode skips the clean
// shutdown that fast mode performs.
void PgTestServer::stop(bool immediate) {
    run(m_binDir + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
         immediate ? QStringLiteral("immediate") : QStringLiteral("fast"), QStringLiteral("-w"),
         QStringLiteral("stop")});
    m_running = false;
}

// A host that begins with a slash makes libpq use the socket in that folder instead of TCP.
QString PgTestServer::conninfo(const QString& user, const QString& password,
                               const QString& dbname) const {
    return QStringLiteral("host=%1 port=%2 user=%3 password=%4 dbname=%5")
        .arg(m_dir.path())
        .arg(kPort)
        .arg(user, password, dbname);
}

QString PgTestServer::superuserConninfo(const QString& dbname) const {
    return conninfo(QStringLiteral("postgres"), m_password, dbname);
}

// Returns null when the status is not CONNECTION_OK, and fills error only when a pointer is given.
PgConn PgTestServer::connect(const QString& conninfo, QString* error) {
    PgConn connection(pq::PQconnectdb(conninfo.toUtf8().constData()));
    if (pq::PQstatus(connection.get()) != CONNECTION_OK) {
        if (error)
            *error = PgErrorText(connection.get());
        return nullptr;
    }
    return connection;
}

// An empty string means success, whether the SQL returned rows or not. Otherwise it returns the
// connection or result error text.
QString PgTestServer::exec(const QString& sql, const QString& dbname) const {
    QString error;
    const PgConn connection = connect(superuserConninfo(dbname), &error);
    if (!connection)
        return error;
    const PgResult result(pq::PQexec(connection.get(), sql.toUtf8().constData()));
    const ExecStatusType status = pq::PQresultStatus(result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
               ? QString()
               : PgResultErrorText(result.get());
}

// Returns the first column of the first row as text. Connection failures, errors and an empty
// result all return an empty string.
QString PgTestServer::scalar(const QString& sql, const QString& dbname) const {
    const PgConn connection = connect(superuserConninfo(dbname));
    if (!connection)
        return {};
    const PgResult result(pq::PQexec(connection.get(), sql.toUtf8().constData()));
    if (pq::PQresultStatus(result.get()) != PGRES_TUPLES_OK || pq::PQntuples(result.get()) == 0)
        return {};
    return QString::fromUtf8(pq::PQgetvalue(result.get(), 0, 0));
}

// Overwrites the whole pg_hba.conf and then asks the server to reload it. An empty return means
// the reload query succeeded.
QString PgTestServer::setHba(const QString& lines) {
    QFile file(m_dir.filePath(QStringLiteral("data/pg_hba.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(lines.toUtf8()) < 0)
        return QStringLiteral("cannot write pg_hba.conf");
    file.close();
    return exec(QStringLiteral("SELECT pg_reload_conf()"));
}

namespace {
constexpr int kPoolerPort = 6432;
}

// Writes users.txt as quoted user/password pairs and an ini whose one database entry points at the
// server's socket folder and port. The empty listen_addr keeps the pooler on its own socket in
// m_dir.
PgBouncerTestPooler::PgBouncerTestPooler(const PgTestServer& server,
                                         const QList<QPair<QString, QString>>& users)
    : m_dir(QDir::tempPath() + QStringLiteral("/pgbouncer-XXXXXX")) {
    const QString program = QStringLiteral("/usr/sbin/pgbouncer");
    if (!QFile::exists(program)) {
        m_error = QStringLiteral("pgbouncer not found (install pgbouncer)");
        return;
    }
    QFile userList(m_dir.filePath(QStringLiteral("users.txt")));
    QFile settings(m_dir.filePath(QStringLiteral("pgbouncer.ini")));
    if (!userList.open(QIODevice::WriteOnly) || !settings.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the pooler's files");
        return;
    }
    for (const auto& [user, password] : users)
        userList.write(QStringLiteral("\"%1\" \"%2\"\n").arg(user, password).toUtf8());
    userList.close();
    settings.write(QStringLiteral("[databases]\n"
                                  "postgres = host=%1 port=%2 dbname=postgres\n"
                                  "[pgbouncer]\n"
                                  "listen_addr =\n"
                                  "listen_port = %3\n"
                                  "unix_socket_dir = %4\n"
                                  "auth_type = scram-sha-256\n"
                                  "auth_file = %4/users.txt\n"
                                  "pool_mode = transaction\n"
                                  "default_pool_size = 5\n"
                                  "logfile = %4/pgbouncer.log\n")
                       .arg(server.socketDir())
                       .arg(kPort)
                       .arg(kPoolerPort)
                       .arg(m_dir.path())
                       .toUtf8());
    settings.close();
    m_process = new QProcess;
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    const QString ini = m_dir.filePath(QStringLiteral("pgbouncer.ini"));
    // The folder goes to the server's run-as user first, so pgbouncer can read its files and write
    // its log there.
    if (!server.m_runAs.isEmpty()) {
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), server.m_runAs, m_dir.path()});
        // setpriv runs pgbouncer in its own place, so stopping this process stops the pooler.
        m_process->start(
            QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=") + server.m_runAs, QStringLiteral("--regid=nogroup"),
             QStringLiteral("--clear-groups"), QStringLiteral("--"), program, ini});
    } else {
        m_process->start(program, {ini});
    }
    // Waits up to 100 rounds of 100 ms for the socket file, stopping early if pgbouncer exits. A
    // missing socket keeps the merged output as the error.
    const QString socket = m_dir.filePath(QStringLiteral(".s.PGSQL.%1").arg(kPoolerPort));
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i) {
        if (m_process->waitForFinished(100))
            break;
    }
    if (!QFile::exists(socket))
        m_error = QStringLiteral("pgbouncer did not start: %1")
                      .arg(QString::fromLocal8Bit(m_process->readAll()).trimmed());
}

// Asks pgbouncer to terminate, and kills it if it has not exited within 5 s.
PgBouncerTestPooler::~PgBouncerTestPooler() {
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    delete m_process;
}

QString PgBouncerTestPooler::conninfo(const QString& user, const QString& password) const {
    return QStringLiteral("host=%1 port=%2 user=%3 password=%4 dbname=postgres")
        .arg(m_dir.path())
        .arg(kPoolerPort)
        .arg(user, password);
}

// A zero port in the zeroed address lets the kernel choose a free one, which getsockname then
// reads back. accept is never called, so clients queue in the backlog of 16 and get no reply.
SilentListener::SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_fd, 16) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("cannot listen on the loopback");
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (m_fd >= 0)
        close(m_fd);
}

// A zero timeout makes this a non-blocking check for a connection waiting to be accepted.
bool SilentListener::hasConnection() const {
    pollfd fd{m_fd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}
