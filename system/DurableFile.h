#pragma once

#include <QString>

// Files replaced so that a crash of the program or of the machine leaves either the old file
// whole or the new one whole: the new content is written under a name of its own in the same
// folder and flushed to the disk, then moved over the old name in one step, and the move itself
// is made durable.

// Writes the folder's entry of a file just created, moved or removed to the disk. On Linux the
// folder is synced; Windows has no folder sync (NTFS journals its folders, and MoveIntoPlace's
// moves are written through), so there it does nothing.
void SyncFolderOf(const QString& file);

// Moves `from` over `to` in one step (not named ReplaceFile: windows.h makes that a macro), replacing a file of that name, and makes the move durable.
// False, with the system's reason in `error`, when it could not be done; `from` is then left.
bool MoveIntoPlace(const QString& from, const QString& to, QString* error);

// The file's content flushed to the disk (fsync; FlushFileBuffers on Windows). The descriptor is
// the C run time's (open, _wopen). False when the system refused.
bool FlushToDisk(int descriptor);
