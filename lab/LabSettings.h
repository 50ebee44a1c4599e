#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

// Where a lab PC finds the server its attempts go to. The file holds one line: a libpq connection
// string ("host=... dbname=... user=...", or a postgresql:// address) or the name of a service in
// the pg_service file. Blank lines and lines starting with '#' are ignored.
struct LabSettings {
    QString file;      // where the line was read
    QString conninfo;  // a libpq connection string; a bare service name becomes "service=NAME"
};

// The outcome of looking for the settings: none found (no lab mode), found, or a file that was
// found but cannot be used (lab mode was meant; the error says why, without any secret in it).
struct LabSettingsLookup {
    std::optional<LabSettings> settings;
    QString error;
};

// The user's orlivant/lab.conf, then the machine's (Places.h): on Linux
// $XDG_CONFIG_HOME/orlivant/lab.conf (or ~/.config/...), then /etc/orlivant/lab.conf; on Windows
// %APPDATA%\orlivant\lab.conf, then %ProgramData%\orlivant\lab.conf.
QStringList LabSettingsPaths();

// Reads the first of `paths` that exists.
LabSettingsLookup FindLabSettings(const QStringList& paths = LabSettingsPaths());

// Turns the settings line into a connection string; nullopt (and `error` set) when it is neither a
// connection string libpq accepts nor a service name. The error never quotes the line, which may
// hold a password.
std::optional<QString> ConninfoFromLine(const QString& line, QString* error);

// The connection's host, port, database and user, for messages: never its password, nor the
// name of a service (a word alone on the line may be a password).
QString DescribeConnection(const QString& conninfo);

// A message (libpq's, which may quote the service's name or the password) with every password
// and service name of the connection string taken out.
QString WithoutSecrets(const QString& message, const QString& conninfo);

// The time limits of one conversation with the server: connecting, and the client's wait for a
// statement (the server ends the workstation's statements after the role's own limit).
struct ServerLimits {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds statement{5000};
};

// Keywords and values for PQconnectStartParams: our defaults (the connection's time-out, TLS
// when the server offers it, the program's name), then the connection string, whose own settings
// win. No server settings travel at start-up (a pooler refuses them).
struct ConnectParams {
    std::vector<QByteArray> keywords, values;
    std::vector<const char*> keywordPointers() const;
    std::vector<const char*> valuePointers() const;
};
ConnectParams MakeConnectParams(const QString& conninfo, const ServerLimits& limits,
                                const QString& applicationName);
