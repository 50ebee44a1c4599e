#include "LabSettings.h"

#include "Pq.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "FileFacts.h"
#include "Places.h"

namespace {

constexpr qint64 kMaxSettingsBytes = 64 * 1024;

// libpq's parsed form of a connection string; empty when it does not parse. libpq's own parse
// message is dropped: it may quote a piece of the string, and that piece may be a password.
struct ParsedConninfo {
    PQconninfoOption* options = nullptr;
    explicit ParsedConninfo(const QString& conninfo) {
        char* message = nullptr;
        options = pq::PQconninfoParse(conninfo.toUtf8().constData(), &message);
        if (message)
            pq::PQfreemem(message);
    }
    ~ParsedConninfo() {
        if (options)
            pq::PQconninfoFree(options);
    }
    ParsedConninfo(const ParsedConninfo&) = delete;
    ParsedConninfo& operator=(const ParsedConninfo&) = delete;
};

}  // namespace

QStringList LabSettingsPaths() {
    return {UserSettingsFolder() + QStringLiteral("/orlivant/lab.conf"),
            MachineSettingsFolder() + QStringLiteral("/orlivant/lab.conf")};
}

namespace {

// A postgresql:// address with more than one '@' before its host: libpq takes what follows the
// first '@' for the host, and that is a piece of the password.
bool AddressWithStrayAt(const QString& value) {
    const qsizetype scheme = value.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return false;
    const QString rest = value.mid(scheme + 3);
    qsizetype end = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?')})
        if (const qsizetype at = rest.indexOf(stop); at >= 0)
            end = std::min(end, at);
    return rest.left(end).count(QLatin1Char('@')) > 1;
}

// The whole file, read without ever blocking: only a regular file is read (a pipe or a device
// under that name would hold up the start, or never end), and only up to a limit.
std::optional<QByteArray> ReadSettingsFile(const QString& path, QString* why) {
    RegularFileRead read = ReadRegularFile(path, kMaxSettingsBytes);
    switch (read.outcome) {
        case RegularFileRead::Outcome::Read:
            return std::move(read.content);
        case RegularFileRead::Outcome::NotRegular:
            *why = QStringLiteral("это не обычный файл");
            return std::nullopt;
        case RegularFileRead::Outcome::TooLarge:
            *why = QStringLiteral("слишком большой");
            return std::nullopt;
        case RegularFileRead::Outcome::Unreadable:
            break;
    }
    *why = QStringLiteral("не читается (%1)").arg(read.systemReason);
    return std::nullopt;
}

}  // namespace

std::optional<QString> ConninfoFromLine(const QString& line, QString* error) {
    const QString value = line.trimmed();
    static const QRegularExpression serviceName(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    QString conninfo;
    if (value.startsWith(QLatin1String("postgresql://")) ||
        value.startsWith(QLatin1String("postgres://"))) {
        if (AddressWithStrayAt(value)) {
            *error = QStringLiteral(
                "в адресе postgresql:// больше одного «@» перед сервером: «@» "
                "в пароле пишется как %40");
            return std::nullopt;
        }
        conninfo = value;
    } else if (value.contains(QLatin1Char('='))) {
        conninfo = value;
    } else if (serviceName.match(value).hasMatch()) {
        conninfo = QStringLiteral("service=") + value;
    } else {
        *error = QStringLiteral("это не строка соединения и не имя службы PostgreSQL");
        return std::nullopt;
    }
    if (!pq::Available()) {  // not the string's fault: say what is missing
        *error = PgErrorText(nullptr);
        return std::nullopt;
    }
    if (!ParsedConninfo(conninfo).options) {
        *error = QStringLiteral("строка соединения с ошибкой (libpq её не принимает)");
        return std::nullopt;
    }
    return conninfo;
}

LabSettingsLookup FindLabSettings(const QStringList& paths) {
    LabSettingsLookup lookup;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        const auto fail = [&](const QString& why) {
            lookup.error = QStringLiteral("файл настроек «%1»: %2").arg(path, why);
            return lookup;
        };
        QString why;
        const std::optional<QByteArray> content = ReadSettingsFile(path, &why);
        if (!content)
            return fail(why);
        QStringList lines;
        for (const QString& raw : QString::fromUtf8(*content).split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                lines << line;
        }
        if (lines.isEmpty())
            return fail(QStringLiteral("пустой"));
        if (lines.size() > 1)
            return fail(QStringLiteral("должна быть одна строка, а их %1").arg(lines.size()));
        const auto conninfo = ConninfoFromLine(lines.first(), &why);
        if (!conninfo)
            return fail(why);
        lookup.settings = LabSettings{path, *conninfo};
        return lookup;
    }
    return lookup;
}

QString DescribeConnection(const QString& conninfo) {
    const ParsedConninfo parsed(conninfo);
    if (!parsed.options)
        return QStringLiteral("(строка соединения с ошибкой)");
    static const QStringList shown = {QStringLiteral("host"), QStringLiteral("hostaddr"),
                                      QStringLiteral("port"), QStringLiteral("dbname"),
                                      QStringLiteral("user")};
    QStringList parts;
    // A service is not named: a line of one word is taken for a service's name, and that word
    // may be a password written on its own.
    for (const PQconninfoOption* option = parsed.options; option->keyword; ++option) {
        if (qstrcmp(option->keyword, "service") == 0 && option->val && *option->val)
            parts << QStringLiteral("служба из pg_service.conf");
    }
    for (const QString& keyword : shown) {
        for (const PQconninfoOption* option = parsed.options; option->keyword; ++option) {
            if (keyword == QLatin1String(option->keyword) && option->val && *option->val)
                parts << keyword + QLatin1Char('=') + QString::fromUtf8(option->val);
        }
    }
    return parts.isEmpty() ? QStringLiteral("(соединение по умолчанию)")
                           : parts.join(QLatin1Char(' '));
}

QString WithoutSecrets(const QString& message, const QString& conninfo) {
    const ParsedConninfo parsed(conninfo);
    if (!parsed.options)
        return message;
    QString text = message;
    for (const PQconninfoOption* option = parsed.options; option->keyword; ++option) {
        if ((qstrcmp(option->keyword, "password") != 0 &&
             qstrcmp(option->keyword, "service") != 0) ||
            !option->val || !*option->val)
            continue;
        const QString value = QString::fromUtf8(option->val);
        text.replace(QLatin1Char('"') + value + QLatin1Char('"'), QStringLiteral("\"…\""));
        if (value.size() >= 4)
            text.replace(value, QStringLiteral("…"));
    }
    return text;
}

namespace {
// The texts as the null-terminated array of C strings libpq takes; valid while the texts live.
std::vector<const char*> NullTerminated(const std::vector<QByteArray>& texts) {
    std::vector<const char*> pointers;
    for (const QByteArray& text : texts)
        pointers.push_back(text.constData());
    pointers.push_back(nullptr);
    return pointers;
}
}  // namespace

std::vector<const char*> ConnectParams::keywordPointers() const {
    return NullTerminated(keywords);
}

std::vector<const char*> ConnectParams::valuePointers() const {
    return NullTerminated(values);
}

ConnectParams MakeConnectParams(const QString& conninfo, const ServerLimits& limits,
                                const QString& applicationName) {
    const auto seconds = [](std::chrono::milliseconds time) {
        return QByteArray::number(std::max<qint64>(1, (time.count() + 999) / 1000));
    };
    ConnectParams params;
    const auto add = [&](const char* keyword, const QByteArray& value) {
        params.keywords.emplace_back(keyword);
        params.values.push_back(value);
    };
    add("connect_timeout", seconds(limits.connect));
    add("sslmode", "prefer");
    add("application_name", applicationName.toUtf8());
    // No "options" startup parameter: PgBouncer refuses a connection that has one. The server's
    // time-outs are the role's (server-init sets them); the client's own wait is bounded anyway.
    // Expanded in place: what the connection string says overrides the defaults above.
    add("dbname", conninfo.toUtf8());
    return params;
}
