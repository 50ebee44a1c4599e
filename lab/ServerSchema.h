#pragma once

#include <QString>

#include "Pq.h"

// The lab's part of the college's PostgreSQL server: a schema of its own, a version table for
// later migrations, a workstation role that may only record attempts through one function, and a
// teacher role that may read them.
namespace labserver {

inline const QString kSchema = QStringLiteral("orlivant");
inline const QString kWorkstationRole = QStringLiteral("orlivant_workstation");
inline const QString kTeacherRole = QStringLiteral("orlivant_teacher");
// The version of the server's schema this program builds and understands.
inline constexpr int kSchemaVersion = 1;

// What the workstation calls: records an attempt (its JSON form) at a revision; a later revision
// replaces an earlier one of the same id, an older one is ignored. Returns nothing.
inline const QByteArray kRecordAttemptSql = "SELECT orlivant.record_attempt($1::jsonb, $2::bigint)";

struct InitResult {
    int versionBefore = 0;  // 0: the schema was not there
    bool workstationRoleCreated = false;
    QString workstationPassword;  // set when a new password was given to the role
    QString settingsLine;         // the line for lab.conf on the lab PCs
};

// Creates or brings up to date the schema, the roles, their rights and the function, in one
// transaction; running it again changes nothing (a new workstation password only when the role
// is new or `newPassword` is set). Throws ServerError.
InitResult InitServer(PGconn* connection, bool newPassword);

// The schema version on the server: 0 when there is none. Throws ServerError.
int ServerSchemaVersion(PGconn* connection);

// A connection-string value, quoted when it needs to be.
QString ConninfoValue(const QString& value);

}  // namespace labserver
