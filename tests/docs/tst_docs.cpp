// The two documents of the main menu, as the build leaves them beside the program: read back
// with poppler's tools (pdfinfo, pdftotext, pdfimages, pdffonts).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "MenuCommands.h"
#include "Modules.h"
#include "TfrmMain.h"

namespace {

// The path the program opens: the folder of the program file plus the document's name.
QString Beside(const QString& fileName) {
    return ExtractFilePath(
               QDir(QStringLiteral(ORLIVANT_STAGE_DIR)).filePath(QStringLiteral("orlivant"))) +
           fileName;
}

QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        qWarning("%s could not be run", qPrintable(program));
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of a document with its white space and hyphens left out: a line may break anywhere
// there, and pdftotext joins a line that ends with a hyphen to the next one without it.
QString Squeezed(QString text) {
    static const QRegularExpression breaks(QStringLiteral("[\\s\\x{00AD}-]"));
    return text.remove(breaks);
}
QString Text(const QString& path) {
    return Squeezed(
        Run(QStringLiteral("pdftotext"),
            {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")}));
}

int Pages(const QString& path) {
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"),
                                                             QRegularExpression::MultilineOption)
                                              .match(Run(QStringLiteral("pdfinfo"), {path}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

}  // namespace

class TestDocs : public QObject {
    Q_OBJECT
private slots:
    void documentsArePdfBesideTheProgram_data();
    void documentsArePdfBesideTheProgram();
    void userGuideTellsTheTestRun_data();
    void userGuideTellsTheTestRun();
    void userGuideNamesTheProgramsOwnCaptions();
    void userGuideStatesTheTabOrder();
    void userGuideSaysWhatTheProgramDoes_data();
    void userGuideSaysWhatTheProgramDoes();
    void userGuideShowsPicturesOfTheWindows();
    void aboutPageNamesProgramDeveloperAndLicences_data();
    void aboutPageNamesProgramDeveloperAndLicences();
    void aboutPageHasNoContactDetails();
    void fontsAreEmbedded();
};

void TestDocs::documentsArePdfBesideTheProgram_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minPages");
    QTest::addColumn<int>("maxPages");
    QTest::newRow("user guide") << kUserGuideFile << 3 << 20;
    QTest::newRow("about") << kAboutFile << 1 << 1;
}

void TestDocs::documentsArePdfBesideTheProgram() {
    QFETCH(QString, name);
    QFETCH(int, minPages);
    QFETCH(int, maxPages);
    // Exactly the names the program opens, in the folder the program file is in.
    const QString path = Beside(name);
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    QCOMPARE(QFileInfo(path).dir().absolutePath(),
             QDir(QStringLiteral(ORLIVANT_STAGE_DIR)).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    QVERIFY(bytes.trimmed().endsWith("%%EOF"));
    const int pages = Pages(path);
    QVERIFY2(pages >= minPages && pages <= maxPages, qPrintable(QString::number(pages)));
}

void TestDocs::userGuideTellsTheTestRun_data() {
    QTest::addColumn<QString>("text");
    for (const char* text : {"Орливант",
                             "Base.mdb",
                             "ВВЕДИТЕ Ф.И.О.",
                             "УКАЖИТЕ ГРУППУ",
                             "НАЧАТЬ ТЕСТИРОВАНИЕ",
                             "ПРИНЯТЬ ОТВЕТ",
                             "СЛЕДУЮЩИЙ",
                             "ПРЕДЫДУЩИЙ",
                             "РЕЗУЛЬТАТ",
                             "ПЕЧАТЬ",
                             "СБРОС",
                             "КОЛИЧЕСТВО ПРАВИЛЬНЫХ ОТВЕТОВ",
                             "«ВВЕДИТЕ СВОЕ ИМЯ!»",
                             "«УКАЖИТЕ ГРУППУ!»",
                             "умноженному на десять",
                             "электронную таблицу",
                             "СПРАВОЧНИК",
                             "Delete record?",
                             "РУКОВОДСТВО ПОЛЬЗОВАТЕЛЯ",
                             "О РАЗРАБОТЧИКЕ",
                             "ВЫХОД",
                             "orlivant-db",
                             "Рисунок 1",
                             "Рисунок 2",
                             "Рисунок 3",
                             ORLIVANT_VERSION})
        QTest::newRow(text) << QString::fromUtf8(text);
    QTest::newRow("guide's file name") << kUserGuideFile;
    QTest::newRow("about's file name") << kAboutFile;
}

void TestDocs::userGuideTellsTheTestRun() {
    QFETCH(QString, text);
    static const QString guide = Text(Beside(kUserGuideFile));
    QVERIFY(!guide.isEmpty());
    QVERIFY2(guide.contains(Squeezed(text)), qPrintable(text));
}

// Every caption the student meets in the main window, as the window has it, is in the guide.
void TestDocs::userGuideNamesTheProgramsOwnCaptions() {
    const QString guide = Text(Beside(kUserGuideFile));
    QVERIFY(!guide.isEmpty());
    Modules::Reset();
    {
        TfrmMain window;
        QStringList captions;
        for (QPushButton* b : {window.btn1, window.btn2, window.btn3, window.btn4, window.btn5,
                               window.btn6, window.btn7})
            captions << b->text();
        for (QLabel* l : {window.lbl1, window.lbl2, window.lbl3})
            captions << l->text();
        for (QAction* a : {window.N1, window.N2, window.N3, window.N4})
            captions << a->text();
        for (const QString& caption : captions)
            QVERIFY2(guide.contains(Squeezed(QStringLiteral("«%1»").arg(caption))),
                     qPrintable(caption));
    }
    Modules::Reset();
}

// The guide states the window's tab order as the window has it (tst_accessibility walks the real
// chain with Tab and Shift+Tab against the same order), and the keys of section 9 that follow
// from it: Shift+Tab from the start button reaches the group list first, then the name field.
void TestDocs::userGuideStatesTheTabOrder() {
    const QString guide = Text(Beside(kUserGuideFile));
    QVERIFY(!guide.isEmpty());
    Modules::Reset();
    {
        TfrmMain window;
        const QStringList names = window.TabOrderNames();
        QVERIFY(names.size() > 5);
        QVERIFY2(guide.contains(Squeezed(names.join(QStringLiteral(", ")))),
                 qPrintable(names.join(QStringLiteral(", "))));
        // Shift+Tab from the start button: the group list, then the name field.
        const qsizetype start = names.indexOf(QStringLiteral("«%1»").arg(window.btn2->text()));
        QVERIFY(start >= 2);
        QCOMPARE(names[start - 1], QStringLiteral("список «%1»").arg(window.lbl2->text()));
        QCOMPARE(names[start - 2], QStringLiteral("поле «%1»").arg(window.lbl1->text()));
        QVERIFY(guide.contains(Squeezed(QStringLiteral(
            "Первое нажатие Shift+Tab ведёт к списку «%1», второе — к полю «%2»")
                                            .arg(window.lbl2->text(), window.lbl1->text()))));
        // Insert belongs to Orca: the guide gives the second key for a new group row.
        QVERIFY(guide.contains(Squeezed(QStringLiteral("Insert или Ctrl+N — вставить запись"))));
    }
    Modules::Reset();
}

// What the guide says of a click in the question grid and of a group row left pending is what
// the program does: the options follow the current question, and a pending row is stored.
void TestDocs::userGuideSaysWhatTheProgramDoes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("said");
    QTest::newRow("a click in the grid shows the question's options")
        << QStringLiteral(
               "щелчком по его строке в таблице: справа появятся его заголовок, текст "
               "и варианты ответа")
        << true;
    QTest::newRow("not: the options stay as they were")
        << QStringLiteral("варианты ответа справа при этом не меняются") << false;
    QTest::newRow("a pending group row is stored at the latest at the end")
        << QStringLiteral("самое позднее, при завершении программы") << true;
    QTest::newRow("not: a pending row is never written")
        << QStringLiteral("не записывается в базу, пока её не сохранят") << false;
}

void TestDocs::userGuideSaysWhatTheProgramDoes() {
    QFETCH(QString, text);
    QFETCH(bool, said);
    static const QString guide = Text(Beside(kUserGuideFile));
    QVERIFY(!guide.isEmpty());
    QVERIFY2(guide.contains(Squeezed(text)) == said, qPrintable(text));
}

// Three pictures (the main window twice, the group window), each of them with something on it.
void TestDocs::userGuideShowsPicturesOfTheWindows() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Run(QStringLiteral("pdfimages"),
        {QStringLiteral("-png"), Beside(kUserGuideFile), dir.filePath(QStringLiteral("img"))});
    const QStringList files =
        QDir(dir.path()).entryList({QStringLiteral("img-*.png")}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    int wide = 0;
    for (const QString& file : files) {
        const QImage image(dir.filePath(file));
        QVERIFY2(!image.isNull(), qPrintable(file));
        QVERIFY(image.width() >= 250 && image.height() >= 250);
        if (image.width() >= 1000)
            ++wide;
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y) & 0xf0f0f0);
        QVERIFY2(colours.size() >= 20, qPrintable(file));
    }
    QCOMPARE(wide, 2);
}

void TestDocs::aboutPageNamesProgramDeveloperAndLicences_data() {
    QTest::addColumn<QString>("text");
    for (const char* text :
         {"«Орливант» (Orlivant)", "Разработчик: Тарвель", "Версия: " ORLIVANT_VERSION, "Qt 6",
          "LGPL-3.0", "SQLite", "public domain", "libxlsxwriter", "BSD-2-Clause", "minizip — Zlib",
          "tmpfileplus — MPL-2.0", "Tahoma", "Wine", "LGPL-2.1-or-later", "DejaVu",
          "Bitstream Vera"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

void TestDocs::aboutPageNamesProgramDeveloperAndLicences() {
    QFETCH(QString, text);
    static const QString about = Text(Beside(kAboutFile));
    QVERIFY(!about.isEmpty());
    QVERIFY2(about.contains(Squeezed(text)), qPrintable(text));
}

// The developer is named and nothing else: no address, mail, telephone or web site.
void TestDocs::aboutPageHasNoContactDetails() {
    const QString about = Text(Beside(kAboutFile));
    QVERIFY(!about.isEmpty());
    for (const char* contact : {"@", "http", "www.", "тел.", "Тел.", "адрес", "Адрес"})
        QVERIFY2(!about.contains(QString::fromUtf8(contact)), contact);
    // No telephone number: no run of seven digits (the text has lost its blanks and hyphens).
    QVERIFY(!QRegularExpression(QStringLiteral("\\d{7}")).match(about).hasMatch());
}

// Every font is embedded, so the Cyrillic text shows on a machine without these fonts.
void TestDocs::fontsAreEmbedded() {
    for (const QString& name : {kUserGuideFile, kAboutFile}) {
        const QStringList lines =
            Run(QStringLiteral("pdffonts"), {Beside(name)}).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() > 2, qPrintable(name));
        for (const QString& line : lines.mid(2)) {
            // name type encoding emb sub uni object ID
            const QStringList columns = line.split(u' ', Qt::SkipEmptyParts);
            QVERIFY2(columns.size() >= 7 && columns[columns.size() - 5] == QStringLiteral("yes"),
                     qPrintable(line));
        }
    }
}

QTEST_MAIN(TestDocs)
#include "tst_docs.moc"
