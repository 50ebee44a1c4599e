#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "Pq.h"

// The lab's part of the college's PostgreSQL server: a schema of its own, a version table for
// later migrations, a workstation role that may only record attempts through one function, and a
// teacher role that may read them.
namespace labserver {

inline const QString kSchema = QStringLiteral("orlivant");
inline const QString kWorkstationRole = QStringLiteral("orlivant_workstation");
inline const QString kTeacherRole = QStringLiteral("orlivant_teacher");
// The owner of record_attempt, as which the function runs: it may read, add and change attempts
// and nothing else (no login, no deleting, no other table); never whoever ran server-init.
inline const QString kRecorderRole = QStringLiteral("orlivant_recorder");
// The version of the server's schema this program builds and understands.
inline constexpr int kSchemaVersion = 2;
// The workstation roles' connection limit when server-init is not told one.
inline constexpr int kDefaultConnectionLimit = 50;

// What the workstation calls: records an attempt (its JSON form, at most 1 MB) at a revision; a
// later revision replaces an earlier one of the same id, an older one is ignored. Returns the
// revision the server holds for that id afterwards: the one sent when the attempt sent is what
// the server now has.
inline const QByteArray kRecordAttemptSql = "SELECT orlivant.record_attempt($1::jsonb, $2::bigint)";

struct InitOptions {
    bool newPassword = false;
    // The workstation role's connection limit; none: the one it has (the default for a new role).
    std::optional<int> connectionLimit;
    // A lab of its own: its PCs log in as orlivant_workstation_LAB (lower-case letters, digits
    // and '_'), so they share limits and can cut off only each other's sessions.
    QString lab;
};

struct InitResult {
    int versionBefore = 0;  // 0: the schema was not there
    QString workstationRole;
    bool workstationRoleCreated = false;
    QString workstationPassword;  // set when a new password was given to the role
    int connectionLimit = 0;      // the role's limit now
    QStringList otherDatabases;   // other databases the role may connect to (PUBLIC's CONNECT)
    QString settingsLine;         // the line for lab.conf on the lab PCs
};

// Creates or brings up to date the schema, the roles, their rights and limits and the function,
// in one transaction; running it again changes nothing (a new workstation password only when the
// role is new or `newPassword` is set). Throws ServerError.
InitResult InitServer(PGconn* connection, const InitOptions& options);
inline InitResult InitServer(PGconn* connection, bool newPassword) {
    return InitServer(connection, InitOptions{newPassword, std::nullopt, QString()});
}

// A lab's name as --lab takes it: 1 to 30 lower-case Latin letters, digits and '_'.
bool ValidLabName(const QString& lab);
// orlivant_workstation, or orlivant_workstation_LAB for a lab of its own.
QString WorkstationRoleName(const QString& lab);

// The schema version on the server: 0 when there is none. Throws ServerError.
int ServerSchemaVersion(PGconn* connection);

// A connection-string value, quoted when it needs to be.
QString ConninfoValue(const QString& value);

}  // namespace labserver
