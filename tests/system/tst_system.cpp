// The system's seams as the program uses them, the same on Linux and Windows: a file replaced in
// one step in a Cyrillic folder, a failed replacement that leaves both files, who runs the program
// on which computer, and where settings live.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "Account.h"
#include "DurableFile.h"
#include "Places.h"

namespace {

QByteArray Content(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class TestSystem : public QObject {
    Q_OBJECT
private slots:
    void replaceFile_data();
    void replaceFile();
    void failedReplacementLeavesBothFiles();
    void accountIsNamed();
    void settingsFoldersAreAbsolute();
};

void TestSystem::replaceFile_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("new file") << QStringLiteral("plain") << false;
    QTest::newRow("over an existing file") << QStringLiteral("plain") << true;
    // A lab PC's folders and user names are Russian: the names go to the system as Unicode.
    QTest::newRow("Cyrillic folder, over a file") << QStringLiteral("Отчёты группы") << true;
}

void TestSystem::replaceFile() {
    QFETCH(QString, folder);
    QFETCH(bool, targetExists);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString dir = QDir(temp.path()).filePath(folder);
    QVERIFY(QDir().mkpath(dir));
    const QString target = QDir(dir).filePath(QStringLiteral("Журнал.csv"));
    const QString fresh = target + QStringLiteral(".new");
    if (targetExists)
        Write(target, "old");
    Write(fresh, "new content");
    QString error;
    QVERIFY2(MoveIntoPlace(fresh, target, &error), qPrintable(error));
    QCOMPARE(Content(target), QByteArray("new content"));
    QVERIFY(!QFile::exists(fresh));
    SyncFolderOf(target);  // no effect to see; it must not fail on any folder
}

void TestSystem::failedReplacementLeavesBothFiles() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString target = QDir(temp.path()).filePath(QStringLiteral("Base.mdb"));
    Write(target, "kept");
    QString error;
    QVERIFY(!MoveIntoPlace(QDir(temp.path()).filePath(QStringLiteral("нет такого файла")), target,
                         &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(Content(target), QByteArray("kept"));
}

void TestSystem::accountIsNamed() {
    QVERIFY(!LoginName().isEmpty());
    QVERIFY(!ComputerName().isEmpty());
    QVERIFY(!LoginName().contains(QChar(0)));
}

void TestSystem::settingsFoldersAreAbsolute() {
    QVERIFY2(QDir::isAbsolutePath(UserSettingsFolder()), qPrintable(UserSettingsFolder()));
    QVERIFY2(QDir::isAbsolutePath(MachineSettingsFolder()), qPrintable(MachineSettingsFolder()));
    QVERIFY(UserSettingsFolder() != MachineSettingsFolder());
    QVERIFY(QFileInfo(ScratchFolder()).isDir());
}

QTEST_GUILESS_MAIN(TestSystem)
#include "tst_system.moc"
