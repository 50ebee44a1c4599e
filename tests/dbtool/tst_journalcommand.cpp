/*
 * Runs the journal subcommand of the tool end to end. initTestCase writes attempt journals for
 * three computers into a temporary folder. Each slot then calls RunTool on those files and checks
 * the exit status, the messages, and the workbook read back through ReadXlsx or the CSV read back
 * through ParseCsv. The fixture attempts are kept as members so that expected rows can refer to
 * their names and ids. Most slots only read the shared folder; titlesAndAnAttemptBeyondTheSheet
 * writes its own journal into a separate subfolder. In these tests status 1 comes with an input
 * that was skipped, and status 2 with a usage or output error.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include "Csv.h"
#include "Journal.h"
#include "Tool.h"
#include "XlsxReader.h"

using journal::Answer;
using journal::Attempt;
using journal::Journal;

namespace {

// Headings of the three questions, in order. They become the titles of the attempts sheet from
// column 8 on, and the first column of the Вопросы sheet.
const QStringList kHeadings = {QStringLiteral("Столица"), QStringLiteral("Река"),
                               QStringLiteral("Гора")};

// An attempt of the three-question test; `given` holds the answers ("" for none).
Attempt MakeAttempt(const QString& name, const QString& group, const QDateTime& started,
                    const QStringList& given) {
    // The right answer is always the first option. The other options include texts that begin with
    // = and @, which a spreadsheet would take as formulas, so every export path has to handle
    // them.
    static const QStringList correct = {QStringLiteral("Москва"), QStringLiteral("Волга"),
                                        QStringLiteral("Эльбрус")};
    Attempt attempt;
    attempt.id = QUuid::createUuid();
    attempt.started = started;
    attempt.finished = started.addSecs(300);
    attempt.computer = QStringLiteral("pc");
    attempt.login = QStringLiteral("student");
    attempt.fullName = name;
    attempt.group = group;
    // given must hold at least three entries because it is indexed for each question. A question
    // scores 1 only on an exact match, so an empty answer scores 0. With all three right the score
    // text is 30; with one right it is 10.
    for (int i = 0; i < 3; ++i) {
        Answer answer;
        answer.heading = kHeadings[i];
        answer.question = QStringLiteral("Вопрос о %1?").arg(kHeadings[i]);
        answer.options = {correct[i], QStringLiteral("=1+1"), QStringLiteral("Другое"),
                          QStringLiteral("@нет")};
        answer.correct = correct[i];
        answer.given = given[i];
        answer.score = answer.given == answer.correct ? 1 : 0;
        attempt.correctCount += answer.score;
        attempt.answers.push_back(answer);
    }
    attempt.questionCount = 3;
    attempt.scoreText = QString::number(attempt.correctCount * 10);
    return attempt;
}

// A start on 2026-03-day at hour:00:05, UTC+3. The 5 seconds show up in the time fraction checked
// in classWorkbook, and the offset decides the --until instant case.
QDateTime At(int day, int hour) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0, 5), Qt::OffsetFromUTC, 3 * 3600);
}

struct Run {
    // Stays -1 until RunTool returns a status.
    int status = -1;
    QString out, err;
};

// Puts the journal subcommand in front of the arguments and collects standard output and error as
// strings. Both streams are flushed before returning because QTextStream buffers what it writes
// until then.
Run Tool(const QStringList& arguments) {
    Run run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.status = RunTool(QStringList{QStringLiteral("journal")} + arguments, out, err);
    out.flush();
    err.flush();
    return run;
}

// The text of a cell whatever its kind; fails when it holds a formula.
QString CellText(const XlsxBook& book, int row, int column) {
    const XlsxCell* cell = book.Cell(row, column);
    // A missing cell reads as an empty string, so a blank cell compares equal to QString().
    if (!cell)
        return QString();
    // A formula element, or the str type that XLSX gives to a formula's string result, fails the
    // test. Values are checked as stored, not as computed.
    if (cell->formula || cell->type == u"str")
        QTest::qFail("a formula cell", __FILE__, __LINE__);
    return cell->value;
}

bool IsTextCell(const XlsxBook& book, int row, int column) {
    const XlsxCell* cell = book.Cell(row, column);
    // True only for a shared-string (s) or inline-string cell without a formula. These are the
    // XLSX kinds that keep a text such as =1+1 from being evaluated.
    return cell && !cell->formula && (cell->type == u"s" || cell->type == u"inlineStr");
}

}  // namespace

class TestJournalCommand : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Folder with one subfolder per computer; the tests pass it as the input to scan.
    QString m_lab;
    // After initTestCase, m_shared holds the values of its later record, the one written to pc02.
    Attempt m_shared, m_ivanov, m_formula, m_other;

private slots:
    // Three computers' journals on a stick: one attempt in two files (copied twice, recorded
    // again after a second result press), one file that is not a journal, one other group.
    void initTestCase() {
        m_lab = m_dir.filePath(QStringLiteral("флешка"));
        for (const char* pc : {"pc01", "pc02", "pc03"})
            QVERIFY(QDir(m_lab).mkpath(QString::fromLatin1(pc)));
        auto journalOf = [&](const char* pc) {
            return QDir(m_lab).filePath(QString::fromLatin1(pc) + QLatin1Char('/') +
                                        journal::kFileName);
        };
        // All three answers are right, so the score is 30.
        m_ivanov = MakeAttempt(
            QStringLiteral("Иванов Иван"), QStringLiteral("ПКС-21"), At(2, 9),
            {QStringLiteral("Москва"), QStringLiteral("Волга"), QStringLiteral("Эльбрус")});
        // First version: a wrong answer, an empty one and a right one, so the score is 10.
        m_shared = MakeAttempt(QStringLiteral("Петрова Анна"), QStringLiteral("ПКС-21"), At(2, 10),
                               {QStringLiteral("=1+1"), QString(), QStringLiteral("Эльбрус")});
        // The name, the computer and the login begin with =, + and -. The group differs from
        // ПКС-21 only in case, and the expected rows show that --group ПКС-21 still takes it.
        m_formula = MakeAttempt(
            QStringLiteral("=HYPERLINK(\"http://x\";\"x\")"), QStringLiteral("пкс-21"), At(3, 8),
            {QStringLiteral("=1+1"), QStringLiteral("Волга"), QStringLiteral("@нет")});
        m_formula.computer = QStringLiteral("+pc03");
        m_formula.login = QStringLiteral("-x");
        m_other = MakeAttempt(QStringLiteral("Сидоров"), QStringLiteral("ЭК-11"), At(2, 11),
                              {QStringLiteral("Москва"), QString(), QString()});
        {
            // Each Journal lives in its own scope, so it is destroyed before the next one is
            // opened and before the tool reads the files.
            Journal pc1(journalOf("pc01"), Journal::Mode::Write);
            pc1.record(m_ivanov);
            pc1.record(m_shared);
        }
        {
            // The same attempt, recorded again after a second result press.
            Journal pc2(journalOf("pc02"), Journal::Mode::Write);
            // The changed copy keeps its id, so pc02 holds a newer version of an attempt that pc01
            // already has. pc02 records it twice.
            m_shared.answers[1].given = QStringLiteral("Волга");
            m_shared.answers[1].score = 1;
            m_shared.correctCount = 2;
            m_shared.scoreText = QStringLiteral("20");
            pc2.record(m_shared);
            pc2.record(m_shared);
            pc2.record(m_other);
        }
        {
            Journal pc3(journalOf("pc03"), Journal::Mode::Write);
            pc3.record(m_formula);
        }
        // A plain-text file with a journal-like name sits beside pc03's journal. Scanning pc03 has
        // to report it and carry on.
        QFile bad(QDir(m_lab).filePath(QStringLiteral("pc03/старый.sqlite")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("это не журнал");
    }

    void classWorkbook() {
        const QString xlsx = m_dir.filePath(QStringLiteral("итоги.xlsx"));
        const QString csv = m_dir.filePath(QStringLiteral("итоги.csv"));
        const Run run = Tool({m_lab, QStringLiteral("-o"), xlsx, QStringLiteral("--csv"), csv,
                              QStringLiteral("--group"), QStringLiteral("ПКС-21")});
        // Status 1 because the non-journal file is skipped.
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral("старый.sqlite")) &&
                     run.err.contains(QStringLiteral("это не журнал попыток")) == false,
                 qPrintable(run.err));
        // Exactly one skip message, so none of the real journals is reported.
        QCOMPARE(run.err.count(QStringLiteral("Пропущен")), 1);
        // There are four distinct ids: Иванов, the shared attempt, the formula attempt and
        // Сидоров. The group filter drops ЭК-11, which leaves 3.
        QVERIFY2(run.out.contains(QStringLiteral("Прочитано журналов: 3, в них попыток: 5, "
                                                 "разных: 4; в итогах: 3, вопросов: 3.")),
                 qPrintable(run.out));
        // The file that is not a journal is left as it was, under its name.
        QFile bad(QDir(m_lab).filePath(QStringLiteral("pc03/старый.sqlite")));
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), QByteArray("это не журнал"));

        // The second argument picks the sheet; 1 is Попытки and 2 is Вопросы.
        const XlsxBook attempts = ReadXlsx(xlsx, 1);
        QCOMPARE(attempts.sheetNames,
                 (QStringList{QStringLiteral("Попытки"), QStringLiteral("Вопросы")}));
        // Seven fixed columns, then one column per question heading from column 8.
        const QStringList titles = {QStringLiteral("Дата"),      QStringLiteral("Время"),
                                    QStringLiteral("Компьютер"), QStringLiteral("ФИО"),
                                    QStringLiteral("Группа"),    QStringLiteral("Результат"),
                                    QStringLiteral("Верно")};
        for (int c = 0; c < titles.size(); ++c)
            QCOMPARE(CellText(attempts, 1, c + 1), titles[c]);
        for (int q = 0; q < 3; ++q)
            QCOMPARE(CellText(attempts, 1, 8 + q), kHeadings[q]);

        // Oldest first; the shared attempt once, in its latest record; ЭК-11 filtered out.
        struct Row {
            QString name, group, score, ofTotal, marks;
        };
        // Petrova's row comes from the pc02 record (20 and 011), not from pc01 (10 and 001). Each
        // mark is 1 for a right answer in that question's column.
        const Row rows[] = {
            {QStringLiteral("Иванов Иван"), QStringLiteral("ПКС-21"), QStringLiteral("30"),
             QStringLiteral("3 из 3"), QStringLiteral("111")},
            {QStringLiteral("Петрова Анна"), QStringLiteral("ПКС-21"), QStringLiteral("20"),
             QStringLiteral("2 из 3"), QStringLiteral("011")},
            {m_formula.fullName, QStringLiteral("пкс-21"), QStringLiteral("10"),
             QStringLiteral("1 из 3"), QStringLiteral("010")},
        };
        for (int r = 0; r < 3; ++r) {
            const int row = r + 2;
            QCOMPARE(CellText(attempts, row, 4), rows[r].name);
            QCOMPARE(CellText(attempts, row, 5), rows[r].group);
            QCOMPARE(CellText(attempts, row, 6), rows[r].score);
            QCOMPARE(CellText(attempts, row, 7), rows[r].ofTotal);
            QString marks;
            for (int q = 0; q < 3; ++q)
                marks += CellText(attempts, row, 8 + q);
            QCOMPARE(marks, rows[r].marks);
        }
        // Nothing in row 5, so there are exactly three data rows.
        QVERIFY(!attempts.Cell(5, 4));
        // Date and time of the start, as numbers in date formats: 2 March 2026, 09:00:05.
        QCOMPARE(CellText(attempts, 2, 1), QStringLiteral("46083"));
        // 09:00:05 as a fraction of a day is (9*3600 + 5) / 86400 = 32405 / 86400 = 0.37505787...,
        // so the first eight characters are 0.375057.
        QCOMPARE(CellText(attempts, 2, 2).left(8), QStringLiteral("0.375057"));
        // Texts that look like formulas are text cells, kept as they were typed.
        QVERIFY(IsTextCell(attempts, 4, 4));
        // The formula attempt is row 4, and its computer +pc03 is in column 3.
        QCOMPARE(CellText(attempts, 4, 3), QStringLiteral("+pc03"));
        QVERIFY(IsTextCell(attempts, 4, 3));
        // No <f> element anywhere in the sheet XML, so no cell carries a formula.
        QVERIFY(!attempts.sheetXml.contains(QStringLiteral("<f>")));

        const XlsxBook questions = ReadXlsx(xlsx, 2);
        QVERIFY(!questions.sheetXml.contains(QStringLiteral("<f>")));
        // Heading, question, answered, right, share right, the most chosen wrong answer.
        const QStringList expected[] = {
            {kHeadings[0], QStringLiteral("Вопрос о Столица?"), QStringLiteral("3"),
             QStringLiteral("1"), QStringLiteral("0.333"), QStringLiteral("=1+1")},
            {kHeadings[1], QStringLiteral("Вопрос о Река?"), QStringLiteral("3"),
             QStringLiteral("3"), QStringLiteral("1"), QString()},
            {kHeadings[2], QStringLiteral("Вопрос о Гора?"), QStringLiteral("3"),
             QStringLiteral("2"), QStringLiteral("0.667"), QStringLiteral("@нет")},
        };
        // Trace for Столица: all three rows answered it, and only Иванов gave Москва, so right is
        // 1 and the share is 1/3. Both Петрова and the formula attempt gave =1+1, which makes it
        // the most chosen wrong answer. Река has no wrong answer at all, so that cell stays empty.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 6; ++c) {
                const QString got = CellText(questions, r + 2, c + 1);
                if (c == 4)  // the share, a number shown as a percentage
                    QCOMPARE(QString::number(got.toDouble(), 'g', 3), expected[r][c]);
                else
                    QCOMPARE(got, expected[r][c]);
            }
        // The wrong answers =1+1 (Столица) and @нет (Гора) are stored as text cells.
        QVERIFY(IsTextCell(questions, 2, 6));
        QVERIFY(IsTextCell(questions, 4, 6));

        // The CSV: the same rows; a text that starts like a formula is quoted out in the file,
        // with one apostrophe (a second one would be read back into the text).
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // CsvFields::Cells keeps each field as written in the file. The default parse on the next
        // line gives the text with the escaping apostrophe removed.
        const CsvTable table = ParseCsv(bytes, CsvFields::Cells);
        QCOMPARE(ParseCsv(bytes).records[3].fields[2], QStringLiteral("+pc03"));
        // A header record plus three attempt records.
        QCOMPARE(table.records.size(), 4);
        QCOMPARE(table.records[1].fields.mid(3, 2),
                 (QStringList{QStringLiteral("Иванов Иван"), QStringLiteral("ПКС-21")}));
        // The CSV gives the date as text in year-month-day form.
        QCOMPARE(table.records[1].fields[0], QStringLiteral("2026-03-02"));
        QCOMPARE(table.records[3].fields[2], QStringLiteral("'+pc03"));
        QCOMPARE(table.records[3].fields[3], QLatin1Char('\'') + m_formula.fullName);
        // Petrova's marks start at zero-based field 7: 0, 1, 1.
        QCOMPARE(table.records[2].fields.mid(7), (QStringList{"0", "1", "1"}));
    }

    void datesAndFiles_data() {
        QTest::addColumn<QStringList>("arguments");  // after the inputs; {lab} is the folder
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("attempts");
        // A folder is scanned, while a file path reads just that file. Giving pc03's journal by
        // path leaves out старый.sqlite, so the status is 0 and all four distinct attempts count,
        // with no group filter.
        QTest::newRow("journals only")
            << QStringList{"{pc01}", "{pc02}", "{pc03}/Журнал.sqlite"} << 0 << 4;
        // The same journal, reached by its folder and by its path, counts its two attempts once.
        QTest::newRow("the same file twice")
            << QStringList{"{pc01}", "{pc01}/Журнал.sqlite"} << 0 << 2;
        // Иванов, Петрова and Сидоров all started on 2 March.
        QTest::newRow("since a day")
            << QStringList{"{pc01}", "{pc02}", "--since", "2026-03-02"} << 0 << 3;
        // No attempt started by 1 March. Zero rows still ends with status 0.
        QTest::newRow("until a day")
            << QStringList{"{pc01}", "{pc02}", "--until", "2026-03-01"} << 0 << 0;
        // Only Иванов's 09:00:05 start comes before 09:30 at +03:00; Петрова started at 10:00:05.
        QTest::newRow("until an instant")
            << QStringList{"{pc01}", "{pc02}", "--until", "2026-03-02T09:30:00+03:00"} << 0 << 1;
        // --group may be repeated, and it matches regardless of case (эк-11 takes ЭК-11). Together
        // the two groups give 3.
        QTest::newRow("two groups")
            << QStringList{"{pc01}", "{pc02}", "--group", "эк-11", "--group", "ПКС-21"} << 0 << 3;
        // A missing input gives status 1, yet pc01's two attempts are still written.
        QTest::newRow("missing input") << QStringList{"{pc01}", "{lab}/нет"} << 1 << 2;
    }
    void datesAndFiles() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(int, attempts);
        // Replaces the placeholders with real paths: {lab} with the folder, {pcNN} with that
        // computer's subfolder.
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("{lab}"), m_lab);
            for (const char* pc : {"pc01", "pc02", "pc03"})
                argument.replace(QStringLiteral("{%1}").arg(QLatin1String(pc)),
                                 QDir(m_lab).filePath(QString::fromLatin1(pc)));
        }
        const QString xlsx = m_dir.filePath(QStringLiteral("выбор.xlsx"));
        const Run run = Tool(arguments + QStringList{QStringLiteral("-o"), xlsx});
        QCOMPARE(run.status, status);
        QVERIFY2(run.out.contains(QStringLiteral("в итогах: %1,").arg(attempts)),
                 qPrintable(run.out + run.err));
        const XlsxBook book = ReadXlsx(xlsx, 1);
        int rows = 0;
        // Counts rows with a name in column 4, from row 2 up to the first empty one.
        while (book.Cell(rows + 2, 4))
            ++rows;
        QCOMPARE(rows, attempts);
    }

    void badUsage_data() {
        QTest::addColumn<QStringList>("arguments");
        // Each row lacks a required part or carries an unknown option or an unreadable date.
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("no output") << QStringList{"{lab}"};
        QTest::newRow("no input") << QStringList{"-o", "x.xlsx"};
        QTest::newRow("output without a name") << QStringList{"{lab}", "-o"};
        QTest::newRow("unknown option") << QStringList{"{lab}", "-o", "x.xlsx", "--fast"};
        QTest::newRow("bad date") << QStringList{"{lab}", "-o", "x.xlsx", "--since", "вчера"};
    }
    void badUsage() {
        QFETCH(QStringList, arguments);
        arguments.replaceInStrings(QStringLiteral("{lab}"), m_lab);
        const Run run = Tool(arguments);
        QCOMPARE(run.status, 2);
        // Usage errors are reported on standard error with the tool's name as a prefix.
        QVERIFY(run.err.startsWith(QStringLiteral("orlivant-db: ")));
        // x.xlsx is relative and would land in the working directory. None of these runs may
        // create it.
        QVERIFY(!QFile::exists(QStringLiteral("x.xlsx")));
    }

    // An output that cannot be written: status 2, no half file left beside it.
    void outputCannotBeWritten() {
        const QString folder = m_dir.filePath(QStringLiteral("нет-такой-папки"));
        // The parent folder of the output does not exist.
        const Run run = Tool({m_lab, QStringLiteral("-o"), folder + QStringLiteral("/итоги.xlsx")});
        QCOMPARE(run.status, 2);
        // The tool must not create the missing folder.
        QVERIFY(!QDir(folder).exists());
    }

    // Questions under one heading get numbered titles (a heading that looks numbered already
    // included); an attempt with more questions than the sheet has columns is named and skipped
    // (status 1) while the others still make the workbook. Once such an attempt ended the command
    // with status 2 and no workbook.
    void titlesAndAnAttemptBeyondTheSheet() {
        const QString folder = m_dir.filePath(QStringLiteral("wide"));
        QVERIFY(QDir().mkpath(folder));
        Attempt same = MakeAttempt(QStringLiteral("Один заголовок"), QStringLiteral("ПКС-21"),
                                   At(4, 9), {QString(), QString(), QString()});
        // The headings are Тема, Тема (2), Тема, plus a fourth question copied from the first. The
        // expected titles keep the first as Тема and number the later plain ones (3) and (4),
        // because (2) is already taken by the second question's own heading.
        for (int i = 0; i < 3; ++i)
            same.answers[size_t(i)].heading = QStringLiteral("Тема");
        same.answers[1].heading = QStringLiteral("Тема (2)");
        same.answers.push_back(same.answers[0]);
        same.answers.back().question = QStringLiteral("Ещё вопрос?");
        Attempt wide = MakeAttempt(QStringLiteral("Подделка"), QStringLiteral("ПКС-21"), At(4, 10),
                                   {QString(), QString(), QString()});
        const Answer model = wide.answers[0];
        wide.answers.clear();
        // 16400 questions are more than the 16384 columns an XLSX sheet allows, even before the
        // seven fixed columns.
        for (int i = 0; i < 16400; ++i) {
            wide.answers.push_back(model);
            wide.answers.back().heading = QStringLiteral("В%1").arg(i);
        }
        wide.questionCount = 16400;
        {
            Journal j(folder + QLatin1Char('/') + journal::kFileName, Journal::Mode::Write);
            j.record(same);
            j.record(wide);
        }
        const QString xlsx = m_dir.filePath(QStringLiteral("wide.xlsx"));
        const Run run = Tool({folder, QStringLiteral("-o"), xlsx});
        // Status 1: the wide attempt is skipped and named in the error by its id without braces.
        QVERIFY2(run.status == 1, qPrintable(run.out + run.err));
        QVERIFY2(run.err.contains(wide.id.toString(QUuid::WithoutBraces)) &&
                     run.err.contains(QStringLiteral("больше, чем столбцов")),
                 qPrintable(run.err));
        // Only the attempt with four questions is left.
        QVERIFY2(run.out.contains(QStringLiteral("в итогах: 1, вопросов: 4")), qPrintable(run.out));
        const XlsxBook book = ReadXlsx(xlsx, 1);
        QCOMPARE(CellText(book, 2, 4), same.fullName);
        const QStringList titles = {QStringLiteral("Тема"), QStringLiteral("Тема (2)"),
                                    QStringLiteral("Тема (3)"), QStringLiteral("Тема (4)")};
        for (int q = 0; q < titles.size(); ++q)
            QCOMPARE(CellText(book, 1, 8 + q), titles[q]);
    }

    void listedInHelp() {
        QString text;
        // Both streams write to the same string, so the usage line is found whichever stream
        // carries it.
        QTextStream out(&text), err(&text);
        // --help with no subcommand returns 0.
        QCOMPARE(RunTool({QStringLiteral("--help")}, out, err), 0);
        out.flush();
        QVERIFY(text.contains(QStringLiteral("journal ЖУРНАЛ_ИЛИ_ПАПКА...")));
    }
};

QTEST_GUILESS_MAIN(TestJournalCommand)

#include "tst_journalcommand.moc"
