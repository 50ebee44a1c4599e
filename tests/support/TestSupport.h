#pragma once

#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <vector>

// A test database in a folder of its own, which is the working folder while the fixture lives
// (the program looks for "Base.mdb" there).
class TempDatabase {
public:
    enum Content { Empty, Sample };
    explicit TempDatabase(Content content = Sample);
    ~TempDatabase();

    QString Dir() const { return m_dir.path(); }
    QString Path() const { return m_dir.filePath(QStringLiteral("Base.mdb")); }

    // Runs SQL on the file through a connection of its own.
    void Exec(const QString& sql, const std::vector<QVariant>& params = {}) const;
    // The rows of a query, each a list of values (null as an invalid QVariant).
    std::vector<std::vector<QVariant>> Query(const QString& sql) const;
    QVariant Scalar(const QString& sql) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Types a text one key event per character (keyClicks cannot send Cyrillic letters).
void TypeText(QWidget* widget, const QString& text);

// True where this process writes a file whatever its permissions say (root on Linux, and Wine run
// by root): a test of a read-only file is then skipped. Found by trying, on a file of its own.
bool WritesAnyFile();

// Offscreen, Qt on Windows has none of the system's fonts (only a folder's, through FreeType,
// which is not how the program draws there): what depends on Tahoma's shapes and widths is checked
// on Linux, and on Windows by the program on a desktop (scripts/windows/test-wine.sh).
bool OffscreenHasSystemFonts();

// Sets a variable of this process's environment to any text (qputenv's bytes are the ANSI code
// page's on Windows, which has no Cyrillic on a Latin system).
void SetEnvironment(const char* name, const QString& value);

// Runs a SQL script against a file that does not exist yet.
void CreateDatabaseFromSql(const QString& path, const QString& sql);

// The file of the library, its path containing `name`, as this process has it loaded; empty when
// it is not loaded.
QString LoadedLibraryFile(const QByteArray& name);

// A run of `program` in a mount namespace of its own in which `library` reads as an empty file, as
// on a PC without it. `ran` is false where this machine allows no mount namespace; the caller
// skips.
struct HiddenLibraryRun {
    bool ran = false;
    int exitCode = -1;
    QString err;
};
HiddenLibraryRun RunWithLibraryHidden(
    const QString& library, const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
