/*
 * Implements the lab-mode commands: preparing a PostgreSQL server and printing the line for the
 * workstations' settings file, listing the attempts that journal files have not yet sent, and
 * building the journal workbook from the server's attempts. RunServerCommand picks the handler by
 * command name and the --unsent flag, and each handler takes its options out of its own copy of
 * the arguments with TakeValue and TakeFlag before checking what is left. Usage and server
 * failures are thrown as CommandError, which carries the exit code and the message that
 * RunServerCommand prints. The server read reaches RunJournalCommand as a feed, so the rows stream
 * through one cursor in a read-only transaction, batch by batch, straight into the journal
 * command's merge.
 */
#include "ServerCommands.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "Journal.h"
#include "Places.h"
#include "JournalCommand.h"
#include "LabSettings.h"
#include "ServerSchema.h"
#include "ServerSession.h"

namespace {

// Thrown to end a command: RunServerCommand returns exitCode and prints message after the tool's
// prefix.
struct CommandError {
    int exitCode;
    QString message;
};

// Takes "--name VALUE" out of the arguments; empty when absent.
QString TakeValue(QStringList& arguments, const QString& name) {
    // Only the first occurrence is taken; a repeated option and its value stay in the list for the
    // caller's checks.
    const qsizetype at = arguments.indexOf(name);
    if (at < 0)
        return {};
    // A name at the very end, or followed by an empty argument, is a usage error (exit 2) rather
    // than an absent option; a following argument that starts with '-' is still taken as the
    // value.
    if (at + 1 >= arguments.size() || arguments[at + 1].isEmpty())
        throw CommandError{2, QStringLiteral("после «%1» нужно значение").arg(name)};
    const QString value = arguments[at + 1];
    // Name and value both go, so the caller's later checks see only what no option claimed.
    arguments.remove(at, 2);
    return value;
}

bool TakeFlag(QStringList& arguments, const QString& name) {
    // Every repetition is removed; the result is true when at least one was present.
    return arguments.removeAll(name) > 0;
}

// A connection named on the command line: a connection string or a pg_service name. The
// password, if any, comes from the string, ~/.pgpass or PGPASSWORD; it is never printed.
PgConn Connect(const QString& given) {
    QString why;
    const auto conninfo = ConninfoFromLine(given, &why);
    if (!conninfo)
        throw CommandError{2, QStringLiteral("соединение с сервером: %1").arg(why)};
    QString error;
    PgConn connection =
        ConnectToServer(*conninfo, ServerLimits{std::chrono::seconds(10), std::chrono::minutes(5)},
                        QStringLiteral("orlivant-db"), nullptr, &error);
    // The message describes the parsed connection through DescribeConnection rather than echoing
    // the text the user gave.
    if (!connection)
        throw CommandError{2, QStringLiteral("нет соединения с сервером (%1): %2")
                                  .arg(DescribeConnection(*conninfo), error)};
    return connection;
}

// One SQLSTATE gets the refused-access wording and every other error a generic one; both carry the
// server's own message.
QString ServerMessage(const ServerError& error) {
    if (error.sqlState == QLatin1String("42501"))
        return QStringLiteral("сервер отказал в доступе: %1").arg(error.message);
    return QStringLiteral("ошибка на сервере: %1").arg(error.message);
}

// Every option is taken out before the positional check, so exactly the connection must be left;
// failures are thrown, and success returns 0.
int ServerInit(QStringList arguments, QTextStream& out, QTextStream& err) {
    labserver::InitOptions options;
    options.newPassword = TakeFlag(arguments, QStringLiteral("--new-password"));
    const QString host = TakeValue(arguments, QStringLiteral("--host"));
    options.lab = TakeValue(arguments, QStringLiteral("--lab"));
    // An empty value means --lab was not given; a given name must pass ValidLabName.
    if (!options.lab.isEmpty() && !labserver::ValidLabName(options.lab))
        throw CommandError{2, QStringLiteral("после «--lab» нужно имя класса: от 1 до 30 строчных "
                                             "латинских букв, цифр и «_»")};
    if (const QString limit = TakeValue(arguments, QStringLiteral("--connection-limit"));
        !limit.isEmpty()) {
        bool number = false;
        // A non-number fails toInt, and zero or a negative number fails the range check, so
        // "--connection-limit 0" ends with exit 2; without the option connectionLimit stays unset.
        options.connectionLimit = limit.toInt(&number);
        if (!number || *options.connectionLimit < 1)
            throw CommandError{2, QStringLiteral("после «--connection-limit» нужно целое число "
                                                 "не меньше 1")};
    }
    // Any unknown option is still in the list here, so "--foo" or a second connection fails this
    // check with exit 2.
    if (arguments.size() != 1 || arguments[0].startsWith(QLatin1Char('-')))
        throw CommandError{2, QStringLiteral("server-init ожидает одно соединение с сервером "
                                             "(см. orlivant-db --help)")};
    const PgConn connection = Connect(arguments[0]);
    labserver::InitResult result;
    // InitServer's ServerError is turned into a usage-style exit 2 with the server's message.
    try {
        result = labserver::InitServer(connection.get(), options);
    } catch (const ServerError& error) {
        throw CommandError{2, ServerMessage(error)};
    }
    QString line = result.settingsLine;
    // The settings line is split on spaces, every "host=" part is dropped and the new one goes
    // first: "dbname=x host=a user=y" with --host becomes "host=<value> dbname=x user=y", the
    // value passed through ConninfoValue.
    if (!host.isEmpty()) {
        QStringList parts = line.split(QLatin1Char(' '));
        parts.removeIf([](const QString& part) { return part.startsWith(QLatin1String("host=")); });
        parts.prepend(QStringLiteral("host=") + labserver::ConninfoValue(host));
        line = parts.join(QLatin1Char(' '));
    }
    // A versionBefore of 0 means the schema did not exist yet, a lower version means it was
    // upgraded, and anything else means it was left as it was. Every report goes to err, so out
    // holds only the settings file.
    err << (result.versionBefore == 0 ? QStringLiteral("Схема «orlivant» создана (версия %1).\n")
                                            .arg(labserver::kSchemaVersion)
            : result.versionBefore < labserver::kSchemaVersion
                ? QStringLiteral("Схема «orlivant» обновлена с версии %1 до %2.\n")
                      .arg(result.versionBefore)
                      .arg(labserver::kSchemaVersion)
                : QStringLiteral("Схема «orlivant» уже в версии %1: не изменялась.\n")
                      .arg(labserver::kSchemaVersion));
    // The two-string arg fills %1 and %2, and the following arg fills %3 with the connection
    // limit.
    err << QStringLiteral(
               "Роли: «%1» (компьютеры класса: только запись попыток, не больше %3 соединений "
               "сразу), «%2» (учителя: чтение; выдайте её учётным записям учителей: GRANT %2 TO "
               "имя).\n")
               .arg(result.workstationRole, labserver::kTeacherRole)
               .arg(result.connectionLimit);
    // Printed only when the server reports other databases that the workstation role can enter.
    if (!result.otherDatabases.isEmpty())
        err << QStringLiteral(
                   "Роль «%1» может входить и в другие базы этого сервера (%2): "
                   "ограничьте её в pg_hba.conf этой базой и адресами классов (см. "
                   "lab/README.md).\n")
                   .arg(result.workstationRole, result.otherDatabases.join(QStringLiteral(", ")));
    // An empty password means InitServer did not change it, so the printed line carries none.
    if (result.workstationPassword.isEmpty())
        err << QStringLiteral(
                   "Пароль роли «%1» не менялся, поэтому строка ниже без него: возьмите "
                   "строку первого запуска или получите новый пароль с "
                   "--new-password (тогда замените файл на всех компьютерах).\n")
                   .arg(result.workstationRole);
    else
        err << QStringLiteral(
            "Строка ниже содержит пароль: положите её в "
            "/etc/orlivant/lab.conf на компьютерах класса (права 0644 "
            "или 0640 с группой учеников) и не храните в других местах.\n");
    // Only a comment line and the settings line go to out, so redirecting standard output yields
    // the lab.conf file directly.
    out << QStringLiteral("# orlivant: сервер класса для попыток (orlivant-db server-init)\n")
        << line << '\n';
    return 0;
}

// Every journal file named: files as they are, folders searched for *.sqlite.
QStringList JournalFiles(const QStringList& inputs, QTextStream& err, int& skipped) {
    QStringList files;
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (info.isDir()) {
            // QDir::Files with Subdirectories searches the whole tree for regular files only.
            QDirIterator it(input, {QStringLiteral("*.sqlite")}, QDir::Files,
                            QDirIterator::Subdirectories);
            QStringList found;
            while (it.hasNext())
                found << it.next();
            found.sort();
            files << found;
        } else if (info.exists()) {
            files << input;
        } else {
            err << QStringLiteral("Пропущен «%1»: такого файла или папки нет.\n").arg(input);
            ++skipped;
        }
    }
    return files;
}

// Every argument besides --unsent must be a journal or a folder. A file that cannot be opened is
// named and skipped while the rest are still listed. The exit is 1 when anything was skipped and 0
// otherwise, whether or not unsent attempts were found.
int ListUnsent(QStringList arguments, QTextStream& out, QTextStream& err) {
    arguments.removeAll(QStringLiteral("--unsent"));
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1Char('-')))
            throw CommandError{
                2, QStringLiteral("«journal --unsent» не знает параметра «%1»").arg(argument)};
    if (arguments.isEmpty())
        throw CommandError{2, QStringLiteral("«journal --unsent» ожидает журнал или папку")};
    int skipped = 0, total = 0;
    for (const QString& file : JournalFiles(arguments, err, skipped)) {
        std::vector<journal::Attempt> unsent;
        QHash<QUuid, QString> reasons;
        try {
            // Opened ReadOnly, so listing does not change the journal.
            const journal::Journal journal(file, journal::Journal::Mode::ReadOnly);
            unsent = journal.unsent();
            reasons = journal.unsentReasons();
        } catch (const journal::JournalError& error) {
            err << QStringLiteral("Пропущен «%1»: %2.\n")
                       .arg(QDir::toNativeSeparators(file), error.Message());
            ++skipped;
            continue;
        }
        // The count line is printed for every journal that opened, even when it is zero.
        out << QStringLiteral("%1: не отправлено на сервер: %2\n")
                   .arg(QDir::toNativeSeparators(file))
                   .arg(unsent.size());
        for (const journal::Attempt& attempt : unsent) {
            // The six-string arg fills %1 to %6, and the next arg fills %7 with the revision; the
            // start time is shown to the minute.
            out << QStringLiteral("  %1  %2  %3, %4, результат %5 (попытка %6, запись %7)\n")
                       .arg(attempt.started.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                            attempt.computer, attempt.fullName, attempt.group, attempt.scoreText,
                            attempt.id.toString(QUuid::WithoutBraces))
                       .arg(attempt.revision);
            // Why the server did not take it, when the server said so; otherwise it has not
            // reached the server yet.
            if (const QString reason = reasons.value(attempt.id); !reason.isEmpty())
                out << QStringLiteral("      причина: %1\n").arg(reason);
        }
        // Only journals that opened add to the total.
        total += int(unsent.size());
    }
    out << QStringLiteral("Всего не отправлено: %1.\n").arg(total);
    return skipped ? 1 : 0;
}

// How the teacher's read of the server keeps its memory bounded: the rows come through a cursor,
// kBatch at a time, each with its body only when it is small; a larger body is fetched alone, and
// one larger than any journal can record is named and skipped without being fetched at all.
constexpr int kBatch = 200;
// Bodies up to 256 KiB ride in the batch, so one fetch holds at most 200 × 256 KiB = 50 MiB of
// body text.
constexpr qint64 kSmallBody = 256 * 1024;
constexpr qint64 kLargestBody = 16 * 1024 * 1024;  // the journal's longest text

// Reads every attempt of the server into `take`; returns how many were named and skipped.
int ReadServerAttempts(PGconn* connection, const AttemptTake& take, QTextStream& err) {
    int skipped = 0;
    // Repeatable read gives the cursor and the single-row fetches one snapshot, so a body fetched
    // alone belongs to the row the cursor listed. A PostgreSQL cursor without WITH HOLD also
    // exists only inside a transaction.
    ExecuteOrThrow(connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // The size is the octet_length of the body's text. Larger bodies come back as '' as a sign to
    // fetch them alone. Computer and full name are cut to 40 and 60 characters with nulls made
    // empty; they serve only to name the attempt in messages.
    ExecuteOrThrow(connection,
                   "DECLARE attempt_rows NO SCROLL CURSOR FOR "
                   "SELECT id::text, size, CASE WHEN size <= " +
                       QByteArray::number(kSmallBody) +
                       " THEN body::text ELSE '' END, coalesce(left(computer, 40), ''), "
                       "coalesce(left(full_name, 60), ''), coalesce(received::text, '') "
                       "FROM (SELECT *, octet_length(body::text) AS size "
                       "FROM orlivant.attempts) AS sized",
                   {}, std::chrono::minutes(5));
    // The loop ends on a fetch shorter than kBatch: with 400 rows, the third fetch returns 0 rows
    // and ends it.
    for (;;) {
        const PgResult rows = ExecuteOrThrow(
            connection, "FETCH " + QByteArray::number(kBatch) + " FROM attempt_rows", {},
            std::chrono::minutes(5));
        const int count = pq::PQntuples(rows.get());
        for (int row = 0; row < count; ++row) {
            auto value = [&](int column) {
                // PQgetvalue gives an empty string for NULL, so a null column becomes an empty
                // array.
                return QByteArray(pq::PQgetvalue(rows.get(), row, column));
            };
            const QByteArray id = value(0);
            const qint64 size = value(1).toLongLong();
            // Only the first 19 characters of the received text are kept.
            const QString named =
                QStringLiteral("%1 (%2, %3, получена %4)")
                    .arg(QString::fromUtf8(id), QString::fromUtf8(value(3)),
                         QString::fromUtf8(value(4)), QString::fromUtf8(value(5)).left(19));
            // A larger body is never fetched. For example, a 20 MiB body is reported as "20.0" МБ
            // against 16, with one decimal from the double division.
            if (size > kLargestBody) {
                err << QStringLiteral("Пропущена попытка %1: её запись на сервере — %2 МБ, больше, "
                                      "чем вмещает журнал (%3 МБ).\n")
                           .arg(named)
                           .arg(double(size) / (1024 * 1024), 0, 'f', 1)
                           .arg(kLargestBody / (1024 * 1024));
                ++skipped;
                continue;
            }
            // An empty body is either a large one or a body that really is empty or null; both get
            // fetched alone. If that query returns no row, the body stays empty.
            QByteArray body = value(2);
            if (body.isEmpty()) {
                const PgResult alone =
                    ExecuteOrThrow(connection,
                                   "SELECT coalesce(body::text, '') FROM orlivant.attempts "
                                   "WHERE id = $1::uuid",
                                   {id}, std::chrono::minutes(5));
                if (pq::PQntuples(alone.get()) == 1)
                    body = QByteArray(pq::PQgetvalue(alone.get(), 0, 0));
            }
            // Text that is not JSON parses to an empty object; whenever attemptFromJson yields no
            // attempt, the row is named and skipped.
            std::optional<journal::Attempt> attempt =
                journal::attemptFromJson(QJsonDocument::fromJson(body).object());
            // The text is dropped before the attempt is handed on, so at most one large body is
            // held at a time.
            body.clear();
            if (!attempt) {
                err << QStringLiteral("Пропущена попытка %1: ошибка в её данных.\n").arg(named);
                ++skipped;
                continue;
            }
            take(std::move(*attempt));
        }
        if (count < kBatch)
            break;
    }
    // Reached only when every batch was read. Ending the transaction also closes the cursor.
    ExecuteOrThrow(connection, "COMMIT");
    return skipped;
}

// The server's attempts go through the journal command itself: the same merge, filters, workbook
// and CSV as for files.
int JournalFromServer(QStringList arguments, QTextStream& out, QTextStream& err) {
    const QString server = TakeValue(arguments, QStringLiteral("--server"));
    static const QStringList withValue = {QStringLiteral("-o"),      QStringLiteral("--output"),
                                          QStringLiteral("--csv"),   QStringLiteral("--group"),
                                          QStringLiteral("--since"), QStringLiteral("--until")};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (withValue.contains(arguments[i]))
            ++i;
        else if (!arguments[i].startsWith(QLatin1Char('-')))
            throw CommandError{
                2, QStringLiteral("с --server журналы не указываются («%1»)").arg(arguments[i])};
    }
    // Checked after the loop, so a stray journal name is reported before a missing connection.
    if (server.isEmpty())
        throw CommandError{2, QStringLiteral("после «--server» нужно соединение с сервером")};
    // Connected once the command has checked its outputs.
    const AttemptFeed feed = [&](const AttemptTake& take, QTextStream& messages) {
        const PgConn connection = Connect(server);
        int count = 0;
        int skipped = 0;
        try {
            skipped = ReadServerAttempts(
                connection.get(),
                [&](journal::Attempt&& attempt) {
                    ++count;
                    take(std::move(attempt));
                },
                messages);
        } catch (const ServerError& error) {
            throw CommandError{2, ServerMessage(error)};
        }
        QString why;
        // The summary goes to the stream the journal command hands the feed. The line is parsed
        // again only to describe it, since Connect already parsed it successfully.
        messages << QStringLiteral("С сервера (%1) прочитано попыток: %2.\n")
                        .arg(DescribeConnection(*ConninfoFromLine(server, &why)))
                        .arg(count);
        return skipped;
    };
    return RunJournalCommand(arguments, out, err, feed);
}

}  // namespace

// An empty list gives an empty command and false. A journal command without --server or --unsent
// is not claimed here.
bool IsServerCommand(const QStringList& arguments) {
    const QString command = arguments.value(0);
    return command == QLatin1String("server-init") ||
           (command == QLatin1String("journal") &&
            (arguments.contains(QStringLiteral("--server")) ||
             arguments.contains(QStringLiteral("--unsent"))));
}

// The command name is cut off with mid(1). --unsent is tested before --server, so "journal
// --unsent --server x" goes to ListUnsent, which rejects "--server" with exit 2.
int RunServerCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    try {
        QStringList rest = arguments.mid(1);
        if (arguments.value(0) == QLatin1String("server-init"))
            return ServerInit(rest, out, err);
        if (rest.contains(QStringLiteral("--unsent")))
            return ListUnsent(rest, out, err);
        return JournalFromServer(rest, out, err);
    } catch (const CommandError& error) {
        // Anything already written to out is flushed before the error line goes to err.
        out.flush();
        err << QStringLiteral("orlivant-db: ") << error.message << '\n';
        return error.exitCode;
    } catch (const std::exception& error) {
        out.flush();
        err << QStringLiteral("orlivant-db: ") << QString::fromUtf8(error.what()) << '\n';
        return 2;
    }
}

QString ServerHelpText() {
    return QStringLiteral(
        "  server-init СОЕДИНЕНИЕ [--new-password] [--host АДРЕС] [--lab КЛАСС]\n"
        "              [--connection-limit N]\n"
        "      Режим класса: подготовить сервер PostgreSQL колледжа (от имени роли, которой можно\n"
        "      создавать схемы и роли). Создаёт схему «orlivant», роль компьютеров класса (может\n"
        "      только записывать попытки) и роль учителей (чтение) и печатает строку для файла\n"
        "      /etc/orlivant/lab.conf на компьютерах класса. Повторный запуск ничего не ломает;\n"
        "      --new-password выдаёт роли компьютеров новый пароль, --host ставит в строку адрес\n"
        "      сервера, видимый из класса. --lab 204 заводит классу свою роль\n"
        "      (orlivant_workstation_204) с паролем; --connection-limit — сколько соединений\n"
        "      роль может держать сразу (по умолчанию 50). СОЕДИНЕНИЕ — строка libpq или имя\n"
        "      службы pg_service.\n"
        "      Пример: orlivant-db server-init \"host=db.college dbname=college user=admin\" > "
        "lab.conf\n"
        "  journal --server СОЕДИНЕНИЕ -o ИТОГИ.xlsx [--csv ИТОГИ.csv] [--group ГРУППА]\n"
        "          [--since ДАТА] [--until ДАТА]\n"
        "      То же, что journal по файлам, но все попытки класса берутся с сервера (учётная\n"
        "      запись с ролью orlivant_teacher; пароль — в ~/.pgpass, не в командной строке).\n"
        "      Пример: orlivant-db journal --server \"host=db.college dbname=college "
        "user=ivanova\" -o класс.xlsx\n"
        "  journal --unsent ЖУРНАЛ_ИЛИ_ПАПКА...\n"
        "      Показать попытки, которые компьютер ещё не отправил на сервер.\n"
        "      Пример: orlivant-db journal --unsent /media/флешка\n");
}
