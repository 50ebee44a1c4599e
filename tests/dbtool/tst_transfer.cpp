/*
 * Checks the tool's CSV transfers through the ToolFolder fixture. It covers questions exported and
 * imported between test databases, files shaped like common spreadsheet output, refused imports
 * that must leave the database byte for byte unchanged, groups in and out, and the results
 * listing. Each slot builds its own ToolFolder, gets a database path from Database, and runs
 * subcommands with Run, whose return value is compared as the exit status and whose messages are
 * read from Out. Database contents are compared through Questions or ToolFolder::Query.
 */
#include <QTest>

#include "Cp1251.h"
#include "Csv.h"
#include "DbToolFixture.h"

// Questions and groups in and out of the test database as spreadsheet programs write them, and
// the results of an attempt.
class TestTransfer : public QObject {
    Q_OBJECT
private slots:
    void sampleSurvivesExportAndImport();
    void awkwardTextsSurviveCharacterForCharacter();
    void importsWhatSpreadsheetsWrite_data();
    void importsWhatSpreadsheetsWrite();
    void refusesAndWritesNothing_data();
    void refusesAndWritesNothing();
    void appendKeepsTheTestAndClearsAttempts();
    void groupsRoundTripAndRefusals();
    void resultsShowAnswersBesideTheCorrectOnes();
};

namespace {
// UTF-8 byte order mark. One Excel-style input begins with it, and the Windows-1251 export must
// not.
const QByteArray kBom("\xEF\xBB\xBF");
// The seven question columns, separated by semicolons, as in the files below.
const QString kHeader =
    QStringLiteral("Заголовок;Вопрос;Вариант_1;Вариант_2;Вариант_3;Вариант_4;Правильный_ответ");
}  // namespace

void TestTransfer::sampleSurvivesExportAndImport() {
    ToolFolder folder;
    const QString sample = folder.Database(QStringLiteral("sample.mdb"));
    QCOMPARE(folder.Run({"export", sample, folder.Path("q.csv")}), 0);
    QCOMPARE(folder.Run({"new", folder.Path("empty.mdb")}), 0);
    QCOMPARE(folder.Run({"import", folder.Path("empty.mdb"), folder.Path("q.csv")}), 0);
    QCOMPARE(Questions(folder.Path("empty.mdb")), Questions(sample));
    QCOMPARE(folder.Run({"export", folder.Path("empty.mdb"), folder.Path("q2.csv")}), 0);
    // A second export of the imported questions is byte-equal to the first.
    QCOMPARE(folder.Read("q2.csv"), folder.Read("q.csv"));
    // The Windows-1251 export reads back the same as well.
    QCOMPARE(folder.Run({"export", sample, folder.Path("q1251.csv"), "--cp1251", "--comma"}), 0);
    QVERIFY(!folder.Read("q1251.csv").startsWith(kBom));
    QCOMPARE(folder.Run({"import", folder.Path("empty.mdb"), folder.Path("q1251.csv")}), 0);
    QCOMPARE(Questions(folder.Path("empty.mdb")), Questions(sample));
}

void TestTransfer::awkwardTextsSurviveCharacterForCharacter() {
    ToolFolder folder;
    const QString path = folder.Database(QStringLiteral("Base.mdb"));
    {
        Connection db;
        db.FileName = path;
        db.Open();
        // ?3 sets both Вариант_1 and Правильный_ответ, so the correct answer stays one of the
        // options, which the import requires. The texts carry outer blanks, quotes, semicolons and
        // commas, LF and CRLF, a tab, a no-break space, an emoji outside the Basic Multilingual
        // Plane, and a formula-like text.
        db.Execute(
            QStringLiteral(
                "UPDATE \"Main\" SET \"Заголовок\" = ?1, \"Вопрос\" = ?2, \"Вариант_1\" = ?3, "
                "\"Правильный_ответ\" = ?3 WHERE \"Код\" = 1"),
            {QStringLiteral("  «Кавычки» \"внутри\"; и, запятые  "),
             QStringLiteral("Первая строка\nвторая строка\r\nтретья\tс табуляцией"),
             QStringLiteral("Ё ё\u00A0№ 😀 \"=1+2\"")});
    }
    const auto before = Questions(path);
    QCOMPARE(folder.Run({"export", path, folder.Path("q.csv")}), 0);
    // Without --append the import replaces the questions. After the round trip every character,
    // blanks and line endings included, must match.
    QCOMPARE(folder.Run({"import", path, folder.Path("q.csv")}), 0);
    QCOMPARE(Questions(path), before);
}

void TestTransfer::importsWhatSpreadsheetsWrite_data() {
    QTest::addColumn<QByteArray>("bytes");
    bool ok = false;
    // The second field is quoted and holds a line break.
    const QString rows =
        QStringLiteral("Вопрос 1. Ёмкость;\"Сколько бит\nв байте?\";2;8;10;16;8\r\n");
    QTest::newRow("Excel: UTF-8 with BOM, semicolons")
        << kBom + (kHeader + QStringLiteral("\r\n") + rows).toUtf8();
    // The same text encoded as Windows-1251, with no mark to say so.
    QTest::newRow("Excel: Windows-1251, semicolons")
        << EncodeCp1251(kHeader + QStringLiteral("\r\n") + rows, &ok);
    // The separator-only row and the empty line at the end must be ignored.
    QTest::newRow("LibreOffice: UTF-8 without BOM, commas, LF, all quoted, blank rows at the end")
        << QStringLiteral(
               "\"Заголовок\",\"Вопрос\",\"Вариант_1\",\"Вариант_2\",\"Вариант_3\",\"Вариант_4\","
               "\"Правильный_ответ\"\n\"Вопрос 1. Ёмкость\",\"Сколько бит\nв байте?\",\"2\",\"8\","
               "\"10\",\"16\",\"8\"\n,,,,,,\n\n")
               .toUtf8();
    // Columns are found by their headings, with a blank accepted in place of the underscore.
    QTest::newRow("headers with blanks for underscores, columns in another order")
        << QStringLiteral(
               "Правильный ответ;Заголовок;Вопрос;Вариант 1;Вариант 2;Вариант 3;Вариант 4\r\n"
               "8;Вопрос 1. Ёмкость;\"Сколько бит\nв байте?\";2;8;10;16\r\n")
               .toUtf8();
}

void TestTransfer::importsWhatSpreadsheetsWrite() {
    QFETCH(QByteArray, bytes);
    ToolFolder folder;
    const QString path = folder.Database(QStringLiteral("Base.mdb"));
    folder.Write("q.csv", bytes);
    QCOMPARE(folder.Run({"import", path, folder.Path("q.csv")}), 0);
    // Every input above has to produce this one row.
    const std::vector<std::vector<QVariant>> expected = {
        {QStringLiteral("Вопрос 1. Ёмкость"), QStringLiteral("Сколько бит\nв байте?"),
         QStringLiteral("2"), QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("16"),
         QStringLiteral("8")}};
    QCOMPARE(Questions(path), expected);
    // One question is fine to import, but the score will not reach 100.
    QVERIFY(folder.Out.contains(QStringLiteral("вопросов в тесте: 1")));
}

void TestTransfer::refusesAndWritesNothing_data() {
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QStringList>("says");
    // A valid row whose correct answer а is option 1.
    const QString good = QStringLiteral("З;В;а;б;в;г;а\r\n");
    QTest::newRow("short row") << kHeader + "\r\n" + good + QStringLiteral("З;В;а;б;в\r\n") + good
                               << QStringList{"строка 3:", "короче"};
    QTest::newRow("unclosed quote")
        << kHeader + "\r\n" + good + good + QStringLiteral("З;\"В;а;б;в;г;а\r\n") + good
        << QStringList{"строка 4:", "не закрыта"};
    QTest::newRow("a line break in quotes moves the lines on")
        << kHeader + "\r\n" + QStringLiteral("З;\"В\nВ\";а;б;в;г;а\r\nЗ;В;а\r\n")
        << QStringList{"строка 4:"};
    // Only a header line, and it lacks the answer column.
    QTest::newRow("missing column")
        << QStringLiteral("Заголовок;Вопрос;Вариант_1;Вариант_2;Вариант_3;Вариант_4\r\n")
        << QStringList{"строка 1:", "нет столбца «Правильный_ответ»"};
    // The extra column Балл is named in the refusal.
    QTest::newRow("unknown column") << kHeader + QStringLiteral(";Балл\r\n") + good
                                    << QStringList{"строка 1:", "лишний столбец «Балл»"};
    // «А », uppercase with a trailing blank, matches no option exactly. The message names option
    // 1, which differs from it only in case and in the blank.
    QTest::newRow("answer that is no option")
        << kHeader + "\r\n" + good + QStringLiteral("Ошибка;В;а;б;в;г;А \r\n")
        << QStringList{"Строка 3 файла CSV", "«А »", "вариантом 1"};
    // 101 characters against a limit of 100, both named in the message.
    QTest::newRow("text longer than its column")
        << kHeader + "\r\n" + QString(101, QChar(u'Ж')) + QStringLiteral(";В;а;б;в;г;а\r\n")
        << QStringList{"строка 2:", "101", "100"};
    // A row of separators only is blank, which leaves no question.
    QTest::newRow("no questions") << kHeader + "\r\n;;;;;;\r\n"
                                  << QStringList{"нет ни одного вопроса"};
}

void TestTransfer::refusesAndWritesNothing() {
    QFETCH(QString, csv);
    QFETCH(QStringList, says);
    ToolFolder folder;
    const QString path = folder.Database(QStringLiteral("Base.mdb"));
    // Snapshot of the database bytes, to show that a refused import writes nothing.
    const QByteArray before = folder.Read("Base.mdb");
    folder.Write("q.csv", csv.toUtf8());
    // Each case runs twice, in replace mode and with --append, and has to fail the same way both
    // times.
    for (const QString& mode : {QString(), QStringLiteral("--append")}) {
        QStringList arguments = {"import", path, folder.Path("q.csv")};
        if (!mode.isEmpty())
            arguments << mode;
        QCOMPARE(folder.Run(arguments), 1);
        for (const QString& s : says)
            QVERIFY2(folder.Out.contains(s), qPrintable(folder.Out));
        QVERIFY(folder.Out.contains(QStringLiteral("Файл базы не изменён")));
        QCOMPARE(folder.Read("Base.mdb"), before);
    }
}

void TestTransfer::appendKeepsTheTestAndClearsAttempts() {
    ToolFolder folder;
    // The UPDATE passed to Database gives every row a student answer and a score, so the count
    // below shows that --append clears them.
    const QString path = folder.Database(
        QStringLiteral("Base.mdb"), {}, {},
        QStringLiteral("UPDATE \"Main\" SET \"Ответ_учащегося\" = '8', \"Балл\" = 1"));
    const auto sample = Questions(path);
    QCOMPARE(folder.Run({"export", path, folder.Path("q.csv")}), 0);
    QCOMPARE(folder.Run({"import", path, folder.Path("q.csv"), "--append"}), 0);
    // Expected: the sample's questions followed by the same questions again.
    auto both = sample;
    both.insert(both.end(), sample.begin(), sample.end());
    QCOMPARE(Questions(path), both);
    // count(*) comes back as a 64-bit integer, hence qint64 in the comparison.
    QCOMPARE(
        ToolFolder::Query(
            path, QStringLiteral("SELECT count(*) FROM \"Main\" WHERE \"Ответ_учащегося\" IS NOT "
                                 "NULL OR \"Балл\" IS NOT NULL"))[0][0],
        QVariant(qint64(0)));
    // 10 sample questions plus the 10 appended.
    QVERIFY(folder.Out.contains(QStringLiteral("вопросов в тесте: 20")));
}

void TestTransfer::groupsRoundTripAndRefusals() {
    ToolFolder folder;
    const QString path = folder.Database(QStringLiteral("Base.mdb"));
    const QString names = QStringLiteral("SELECT \"Группа\" FROM \"Gruppa\"");
    const auto sample = ToolFolder::Query(path, names);
    QCOMPARE(folder.Run({"export-groups", path, folder.Path("g.csv")}), 0);
    QCOMPARE(folder.Run({"new", folder.Path("empty.mdb")}), 0);
    QCOMPARE(folder.Run({"import-groups", folder.Path("empty.mdb"), folder.Path("g.csv")}), 0);
    // Groups exported from the sample and imported into a new database come back the same, in the
    // same order.
    QCOMPARE(ToolFolder::Query(folder.Path("empty.mdb"), names), sample);

    // A name with a comma is one name; a name already in the list, or twice in the file, or empty
    // is refused with its line, and nothing is written.
    const QByteArray before = folder.Read("Base.mdb");
    struct Case {
        QString csv;
        QStringList arguments;
        QString says;
    } cases[] = {
        {QStringLiteral("Группа\r\nА-1\r\nБ-2\r\nА-1\r\n"),
         {},
         QStringLiteral("строка 4: группа «А-1» уже есть в строке 2")},
        {QStringLiteral("Группа\r\nИС-11\r\n"),
         {"--append"},
         QStringLiteral("строка 2: группа «ИС-11» уже есть в файле базы")},
        {QStringLiteral("Группа\r\nА-1\r\n\"  \"\r\n"),
         {},
         QStringLiteral("строка 3: пустое название")},
    };
    // Every bad file gives status 1 and a message with its line, and the database bytes stay as
    // they were.
    for (const Case& c : cases) {
        folder.Write("bad.csv", c.csv.toUtf8());
        QCOMPARE(
            folder.Run(QStringList{"import-groups", path, folder.Path("bad.csv")} + c.arguments),
            1);
        QVERIFY2(folder.Out.contains(c.says), qPrintable(folder.Out));
        QCOMPARE(folder.Read("Base.mdb"), before);
    }
    // The comma stays inside the group name. With --append the name lands after those already
    // present, as the last row shows.
    folder.Write("more.csv", QStringLiteral("Группа\r\nИС-11, вечер\r\n").toUtf8());
    QCOMPARE(folder.Run({"import-groups", path, folder.Path("more.csv"), "--append"}), 0);
    QCOMPARE(ToolFolder::Query(path, names).back()[0], QVariant(QStringLiteral("ИС-11, вечер")));
}

void TestTransfer::resultsShowAnswersBesideTheCorrectOnes() {
    ToolFolder folder;
    // Rows with Код up to 7 are answered correctly and score 1; the rest get Монитор and score 0.
    const QString path = folder.Database(
        QStringLiteral("Base.mdb"), {}, {},
        QStringLiteral(
            "UPDATE \"Main\" SET \"Ответ_учащегося\" = \"Правильный_ответ\", \"Балл\" = 1 WHERE "
            "\"Код\" <= 7;"
            "UPDATE \"Main\" SET \"Ответ_учащегося\" = 'Монитор', \"Балл\" = 0 WHERE \"Код\" > 7"));
    QCOMPARE(folder.Run({"results", path, folder.Path("r.csv")}), 0);
    // 7 points over 10 questions; the second line expects 70 for the program's score.
    QVERIFY2(folder.Out.contains(QStringLiteral("Сумма баллов: 7")), qPrintable(folder.Out));
    QVERIFY(folder.Out.contains(QStringLiteral("программа: 70")));
    const CsvTable table = ParseCsv(folder.Read("r.csv"));
    // A header record plus one record per question.
    QCOMPARE(table.records.size(), 11);
    QCOMPARE(table.records[0].fields,
             (QStringList{"Номер", "Заголовок", "Вопрос", "Ответ_учащегося", "Правильный_ответ",
                          "Совпадает", "Балл"}));
    // Question 3 was answered correctly.
    QCOMPARE(table.records[3].fields.mid(3), (QStringList{"Процессор", "Процессор", "да", "1"}));
    // Question 10 was answered Монитор where Антивирус is right.
    QCOMPARE(table.records[10].fields.mid(3), (QStringList{"Монитор", "Антивирус", "нет", "0"}));

    // Without a file: a listing on the screen, and a note while nothing is graded yet.
    const QString fresh = folder.Database(QStringLiteral("fresh.mdb"));
    // With no output file the results are listed on screen, and a database that has no scores yet
    // gets a note.
    QCOMPARE(folder.Run({"results", fresh}), 0);
    QVERIFY(folder.Out.contains(QStringLiteral("правильный ответ: «Антивирус»")));
    QVERIFY(folder.Out.contains(QStringLiteral("Баллы ещё не выставлены")));
}

QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
