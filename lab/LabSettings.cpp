#include "LabSettings.h"

#include "Pq.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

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

std::optional<QString> ConninfoFromLine(const QString& line, QString* error) {
    const QString value = line.trimmed();
    static const QRegularExpression serviceName(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    QString conninfo;
    if (value.contains(QLatin1Char('=')) || value.startsWith(QLatin1String("postgresql://")) ||
        value.startsWith(QLatin1String("postgres://")))
        conninfo = value;
    else if (serviceName.match(value).hasMatch())
        conninfo = QStringLiteral("service=") + value;
    else {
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
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("не читается (%1)").arg(file.errorString()));
        // Read up to a limit: the path may name a device or a pipe that never ends.
        const QByteArray content = file.read(kMaxSettingsBytes + 1);
        if (content.size() > kMaxSettingsBytes)
            return fail(QStringLiteral("слишком большой"));
        QStringList lines;
        for (const QString& raw : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                lines << line;
        }
        if (lines.isEmpty())
            return fail(QStringLiteral("пустой"));
        if (lines.size() > 1)
            return fail(QStringLiteral("должна быть одна строка, а их %1").arg(lines.size()));
        QString why;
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
    static const QStringList shown = {QStringLiteral("service"),  QStringLiteral("host"),
                                      QStringLiteral("hostaddr"), QStringLiteral("port"),
                                      QStringLiteral("dbname"),   QStringLiteral("user")};
    QStringList parts;
    for (const QString& keyword : shown) {
        for (const PQconninfoOption* option = parsed.options; option->keyword; ++option) {
            if (keyword == QLatin1String(option->keyword) && option->val && *option->val)
                parts << keyword + QLatin1Char('=') + QString::fromUtf8(option->val);
        }
    }
    return parts.isEmpty() ? QStringLiteral("(соединение по умолчанию)")
                           : parts.join(QLatin1Char(' '));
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
    add("options", "-c statement_timeout=" + QByteArray::number(qint64(limits.statement.count())));
    // Expanded in place: what the connection string says overrides the defaults above.
    add("dbname", conninfo.toUtf8());
    return params;
}
