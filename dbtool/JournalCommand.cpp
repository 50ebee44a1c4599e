/*
 * Runs the journal command, which gathers test attempts from journal files and folders, or from a
 * feed, and writes them to a workbook, a CSV file or both. RunJournalCommand parses the request,
 * finds the files and refuses outputs that would destroy a file. It then merges attempts by id,
 * keeping the latest record, filters them by group and date and orders them by start. Summarise
 * builds the question index and column titles that both writers use. Argument and writing problems
 * end with status 2; skipped files or attempts end with status 1.
 */
#include "JournalCommand.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "Csv.h"
#include "DurableFile.h"
#include "Files.h"
#include "Journal.h"
#include "TestFile.h"

using journal::Attempt;

namespace {

// Thrown for bad arguments and for failures to write the workbook or CSV; RunJournalCommand prints
// it and returns 2.
struct UsageError {
    QString message;
};

// A bound of --since or --until: a whole day (in the computer's own time) or an instant.
struct Bound {
    // On return from ParseBound exactly one of the two is valid: day for ten-character text,
    // instant otherwise.
    QDate day;
    QDateTime instant;
};

// An empty xlsx or csv means that output is not wanted; groups are trimmed when parsed.
struct Request {
    QStringList inputs;
    QString xlsx, csv;
    QStringList groups;
    std::optional<Bound> since, until;
};

Bound ParseBound(const QString& option, const QString& text) {
    Bound bound;
    // Ten characters is the length of YYYY-MM-DD, read as a whole day; any other length must be an
    // ISO date and time, such as YYYY-MM-DDTHH:MM.
    if (text.size() == 10)
        bound.day = QDate::fromString(text, Qt::ISODate);
    else
        bound.instant = QDateTime::fromString(text, Qt::ISODate);
    if (!bound.day.isValid() && !bound.instant.isValid())
        throw UsageError{QStringLiteral("%1 ожидает дату ГГГГ-ММ-ДД или дату и время "
                                        "ГГГГ-ММ-ДДTЧЧ:ММ, а не «%2»")
                             .arg(option, text)};
    return bound;
}

Request ParseRequest(const QStringList& arguments, bool fromFeed) {
    Request request;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Takes the next argument and moves i past it, so a value is never also read as an input;
        // a missing or empty value is an error.
        auto value = [&]() {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                throw UsageError{QStringLiteral("после «%1» нужно значение").arg(argument)};
            return arguments[++i];
        };
        // A repeated -o, --csv, --since or --until keeps its last value; --group adds to a list.
        if (argument == QLatin1String("-o") || argument == QLatin1String("--output"))
            request.xlsx = value();
        else if (argument == QLatin1String("--csv"))
            request.csv = value();
        else if (argument == QLatin1String("--group"))
            request.groups << value().trimmed();
        else if (argument == QLatin1String("--since"))
            request.since = ParseBound(argument, value());
        else if (argument == QLatin1String("--until"))
            request.until = ParseBound(argument, value());
        else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            throw UsageError{
                QStringLiteral("команда «journal» не знает параметра «%1»").arg(argument)};
        else
            request.inputs << argument;
    }
    // With a feed no file is needed; a lone "-" is never taken as an option and ends up among the
    // inputs.
    if (request.inputs.isEmpty() && !fromFeed)
        throw UsageError{QStringLiteral("команде «journal» нужен хотя бы один журнал или папка")};
    if (request.xlsx.isEmpty() && request.csv.isEmpty())
        throw UsageError{
            QStringLiteral("команде «journal» нужен файл результата: -o ИТОГИ.xlsx или --csv "
                           "ИТОГИ.csv")};
    return request;
}

bool Selected(const Attempt& attempt, const Request& request) {
    // Groups match after trimming and ignore case. A day bound compares the start's date, so
    // --until with a day keeps that whole day; an instant bound keeps starts equal to it at either
    // end. With no groups and no bounds, every attempt is selected.
    if (!request.groups.isEmpty() &&
        std::none_of(request.groups.begin(), request.groups.end(), [&](const QString& group) {
            return attempt.group.trimmed().compare(group, Qt::CaseInsensitive) == 0;
        }))
        return false;
    if (request.since) {
        if (request.since->day.isValid() ? attempt.started.date() < request.since->day
                                         : attempt.started < request.since->instant)
            return false;
    }
    if (request.until) {
        if (request.until->day.isValid() ? attempt.started.date() > request.until->day
                                         : attempt.started > request.until->instant)
            return false;
    }
    return true;
}

// The journal files named: files as they are, folders searched through (the copies the
// program set aside as damaged left out).
QStringList FindJournals(const QStringList& inputs, QTextStream& err, int& skipped) {
    QStringList files;
    auto add = [&](const QString& path) {
        // Canonical paths keep a file from being read twice when it is named both directly and
        // through its folder; names that do not exist never reach here.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!files.contains(canonical))
            files << canonical;
    };
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (!info.exists()) {
            err << QStringLiteral("Пропущен «%1»: такого файла или папки нет.\n").arg(input);
            ++skipped;
        } else if (info.isDir()) {
            QStringList found;
            // Folders are searched through every subfolder for *.sqlite. Names holding
            // ".повреждён-" are left out and the rest are sorted, so the order does not depend on
            // the directory listing. A file named directly is taken whatever its name.
            QDirIterator it(input, {QStringLiteral("*.sqlite")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (!QFileInfo(path).fileName().contains(QStringLiteral(".повреждён-")))
                    found << path;
            }
            found.sort();
            if (found.isEmpty()) {
                err << QStringLiteral("Пропущена папка «%1»: в ней нет журналов (*.sqlite).\n")
                           .arg(input);
                ++skipped;
            }
            for (const QString& path : found)
                add(path);
        } else {
            add(input);
        }
    }
    return files;
}

// One question of the tests taken: its heading and text.
using QuestionKey = std::pair<QString, QString>;

// asked counts every appearance of the question, answered those with a non-empty answer, and right
// those scoring exactly 1; each other non-empty answer is counted in wrong.
struct QuestionStats {
    QString heading, question;
    int answered = 0, right = 0, asked = 0;
    std::map<QString, int> wrong;
    QStringList wrongOrder;  // the wrong answers in the order first given, for ties
    // Only a strictly greater count takes over, so on a tie the answer given first wins: B twice
    // and C twice, with B first, gives B. With no wrong answers the result is an empty string.
    QString MostChosenWrong() const {
        QString best;
        int count = 0;
        for (const QString& answer : wrongOrder)
            if (wrong.at(answer) > count) {
                best = answer;
                count = wrong.at(answer);
            }
        return best;
    }
};

// questions holds the questions in the order first met. index maps heading and question to that
// position, which is also the column offset after the attempt columns, and titles runs parallel to
// questions.
struct Summary {
    std::vector<QuestionStats> questions;
    std::map<QuestionKey, size_t> index;
    QStringList titles;  // the column titles of the questions on the attempts sheet
};

// Seven columns; WriteWorkbook writes question q at column 7 + q, right after them.
const QStringList kAttemptTitles = {QStringLiteral("Дата"),      QStringLiteral("Время"),
                                    QStringLiteral("Компьютер"), QStringLiteral("ФИО"),
                                    QStringLiteral("Группа"),    QStringLiteral("Результат"),
                                    QStringLiteral("Верно")};
const QStringList kQuestionTitles = {
    QStringLiteral("Заголовок"),   QStringLiteral("Вопрос"),
    QStringLiteral("Ответили"),    QStringLiteral("Верно"),
    QStringLiteral("Доля верных"), QStringLiteral("Самый частый неверный ответ")};

// How many questions the attempts sheet has columns for.
const qsizetype kQuestionColumnsMax = LXW_COL_MAX - kAttemptTitles.size();

// An attempt in a message: its id, computer, name (cut short) and start.
QString Named(const Attempt& attempt) {
    // A name longer than 60 characters is cut and an ellipsis added; the computer name is cut to
    // 40 characters without one.
    QString name = attempt.fullName.left(60);
    if (name.size() < attempt.fullName.size())
        name += QStringLiteral("…");
    return QStringLiteral("%1 (%2, %3, начата %4)")
        .arg(attempt.id.toString(QUuid::WithoutBraces), attempt.computer.left(40), name,
             attempt.started.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

// Sums up the attempts, in their order. An attempt whose questions would take the attempts sheet
// past its last column is named on `err`, left out of `attempts` and counted in `skipped`.
Summary Summarise(std::vector<Attempt>& attempts, QTextStream& err, int& skipped) {
    Summary summary;
    QSet<QString> used;           // the titles given so far
    QHash<QString, int> numbered;  // per heading: the number its next numbered title tries first
    std::vector<Attempt> kept;
    kept.reserve(attempts.size());
    for (Attempt& attempt : attempts) {
        // The questions this attempt would add are counted first, each once however often it
        // repeats, so an attempt over the limit is skipped before it changes any statistics.
        std::set<QuestionKey> fresh;
        for (const journal::Answer& answer : attempt.answers) {
            QuestionKey key{answer.heading, answer.question};
            if (!summary.index.count(key))
                fresh.insert(std::move(key));
        }
        if (summary.titles.size() + qsizetype(fresh.size()) > kQuestionColumnsMax) {
            err << QStringLiteral("Пропущена попытка %1: в ней вопросов больше, чем столбцов в "
                                  "листе (%2 при %3 столбцах для вопросов).\n")
                       .arg(Named(attempt))
                       .arg(summary.titles.size() + qsizetype(fresh.size()))
                       .arg(kQuestionColumnsMax);
            ++skipped;
            continue;
        }
        for (const journal::Answer& answer : attempt.answers) {
            const QuestionKey key{answer.heading, answer.question};
            auto found = summary.index.find(key);
            if (found == summary.index.end()) {
                found = summary.index.emplace(key, summary.questions.size()).first;
                summary.questions.push_back({answer.heading, answer.question, 0, 0, 0, {}, {}});
                QString title =
                    answer.heading.isEmpty() ? QStringLiteral("(без заголовка)") : answer.heading;
                // Two questions under one heading get titles of their own: the first number not
                // taken, searched from where the heading's last search ended.
                if (used.contains(title)) {
                    // For heading A the titles run A, A (2), A (3); if A (2) already stands as a
                    // title, say from a heading spelled that way, this question gets A (3).
                    auto next = numbered.find(answer.heading);
                    if (next == numbered.end())
                        next = numbered.insert(answer.heading, 2);
                    int& n = next.value();
                    while (used.contains(QStringLiteral("%1 (%2)").arg(answer.heading).arg(n)))
                        ++n;
                    title = QStringLiteral("%1 (%2)").arg(answer.heading).arg(n++);
                }
                used.insert(title);
                summary.titles << title;
            }
            QuestionStats& stats = summary.questions[found->second];
            ++stats.asked;
            // A blank answer counts as asked but not answered, and it is never a wrong answer.
            if (!answer.given.isEmpty())
                ++stats.answered;
            if (answer.score == 1) {
                ++stats.right;
            } else if (!answer.given.isEmpty()) {
                // The first time an answer counts as wrong it is appended to wrongOrder, which
                // MostChosenWrong uses to break ties.
                if (stats.wrong[answer.given]++ == 0)
                    stats.wrongOrder << answer.given;
            }
        }
        kept.push_back(std::move(attempt));
    }
    // The caller's list now holds only attempts whose questions all have columns, so the writers'
    // index.at lookups find every key.
    attempts = std::move(kept);
    return summary;
}

QString CorrectOfTotal(const Attempt& attempt) {
    return QStringLiteral("%1 из %2").arg(attempt.correctCount).arg(attempt.questionCount);
}

// ---- The workbook ----

// The longest text a spreadsheet cell holds.
constexpr qsizetype kCellTextMax = 32767;

// Wraps one libxlsxwriter workbook and the four formats its constructor makes once. Close writes
// the file and clears m_book, so the destructor, which closes without checking, acts only when an
// exception has left the book open.
class Workbook {
public:
    explicit Workbook(const QString& path) : m_path(path) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_FALSE;
        options.tmpdir = nullptr;
        // zip64 lets the file grow past the size limits of plain zip.
        options.use_zip64 = LXW_TRUE;
        m_book = workbook_new_opt(path.toUtf8().constData(), &options);
        if (!m_book)
            throw UsageError{QStringLiteral("не удаётся создать файл «%1»").arg(path)};
        m_bold = workbook_add_format(m_book);
        format_set_bold(m_bold);
        format_set_text_wrap(m_bold);
        format_set_align(m_bold, LXW_ALIGN_VERTICAL_TOP);
        m_date = workbook_add_format(m_book);
        format_set_num_format(m_date, "dd.mm.yyyy");
        m_time = workbook_add_format(m_book);
        format_set_num_format(m_time, "hh:mm:ss");
        m_share = workbook_add_format(m_book);
        format_set_num_format(m_share, "0%");
    }
    ~Workbook() {
        if (m_book)
            workbook_close(m_book);
    }
    lxw_worksheet* Sheet(const QString& name) {
        return workbook_add_worksheet(m_book, name.toUtf8().constData());
    }
    // A text cell: written as text whatever it starts with, never read as a formula.
    void Text(lxw_worksheet* sheet, int row, int column, const QString& text,
              lxw_format* format = nullptr) {
        // The text is cut to the cell limit in UTF-16 units before conversion, and write_string
        // stores it as a string, so a leading = stays text.
        Check(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column),
                                     text.left(kCellTextMax).toUtf8().constData(), format));
    }
    void Number(lxw_worksheet* sheet, int row, int column, double value,
                lxw_format* format = nullptr) {
        Check(worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), value, format));
    }
    void Time(lxw_worksheet* sheet, int row, int column, const QDateTime& time, bool day) {
        const QDate d = time.date();
        const QTime t = time.time();
        lxw_datetime value{};
        // The date alone takes the dd.mm.yyyy format and the time of day alone takes hh:mm:ss, so
        // one start fills two cells; milliseconds are dropped.
        if (day) {
            value = {d.year(), d.month(), d.day(), 0, 0, 0};
        } else {
            value = {0, 0, 0, t.hour(), t.minute(), double(t.second())};
        }
        Check(worksheet_write_datetime(sheet, lxw_row_t(row), lxw_col_t(column), &value,
                                       day ? m_date : m_time));
    }
    void Titles(lxw_worksheet* sheet, const QStringList& titles) {
        for (int c = 0; c < titles.size(); ++c)
            Text(sheet, 0, c, titles[c], m_bold);
        worksheet_freeze_panes(sheet, 1, 0);
        // Printed across, the titles on every page; a usual test fits the width of one page.
        worksheet_set_landscape(sheet);
        worksheet_repeat_rows(sheet, 0, 0);
        // One page wide with no limit on height, and only for 30 columns or fewer.
        if (titles.size() <= 30)
            worksheet_fit_to_pages(sheet, 1, 0);
    }
    // Writes the file; throws UsageError when it cannot.
    void Close() {
        const lxw_error error = workbook_close(m_book);
        // m_book is cleared before the error is checked, so the destructor never closes the book a
        // second time.
        m_book = nullptr;
        if (error != LXW_NO_ERROR)
            throw UsageError{QStringLiteral("не удаётся записать файл «%1»: %2")
                                 .arg(m_path, QString::fromUtf8(lxw_strerror(error)))};
    }
    lxw_format* Share() const { return m_share; }

private:
    void Check(lxw_error error) {
        // The message names m_path, which in WriteWorkbook is the temporary file's name.
        if (error != LXW_NO_ERROR)
            throw UsageError{QStringLiteral("не удаётся записать файл «%1»: %2")
                                 .arg(m_path, QString::fromUtf8(lxw_strerror(error)))};
    }
    QString m_path;
    lxw_workbook* m_book = nullptr;
    lxw_format* m_bold = nullptr;
    lxw_format* m_date = nullptr;
    lxw_format* m_time = nullptr;
    lxw_format* m_share = nullptr;
};

void WriteWorkbook(const QString& path, const std::vector<Attempt>& attempts,
                   const Summary& summary) {
    // Throws when the seven attempt columns plus one per question would go past the library's last
    // column.
    if (kAttemptTitles.size() + summary.titles.size() > LXW_COL_MAX)
        throw UsageError{QStringLiteral("вопросов больше, чем столбцов в листе (%1)")
                             .arg(summary.titles.size())};
    // Written beside the target and moved over it whole: a failed run leaves the old file.
    const QFileInfo target(path);
    // The temporary, ".<name>.<uuid>.part", sits in the target's folder.
    const QString temporary = target.dir().filePath(
        QStringLiteral(".%1.%2.part")
            .arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    // On any exception the Workbook is destroyed first, closing the half-written file; the catch
    // then removes the file and rethrows.
    try {
        Workbook book(temporary);
        lxw_worksheet* sheet = book.Sheet(QStringLiteral("Попытки"));
        book.Titles(sheet, kAttemptTitles + summary.titles);
        worksheet_set_column(sheet, 0, 1, 11, nullptr);
        worksheet_set_column(sheet, 2, 2, 14, nullptr);
        worksheet_set_column(sheet, 3, 3, 28, nullptr);
        worksheet_set_column(sheet, 4, 6, 10, nullptr);
        worksheet_set_row(sheet, 0, 45, nullptr);  // a heading in up to three lines
        if (!summary.titles.isEmpty())
            worksheet_set_column(sheet, lxw_col_t(kAttemptTitles.size()),
                                 lxw_col_t(kAttemptTitles.size() + summary.titles.size() - 1), 13,
                                 nullptr);
        int row = 1;
        for (const Attempt& attempt : attempts) {
            book.Time(sheet, row, 0, attempt.started, true);
            book.Time(sheet, row, 1, attempt.started, false);
            book.Text(sheet, row, 2, attempt.computer);
            book.Text(sheet, row, 3, attempt.fullName);
            book.Text(sheet, row, 4, attempt.group);
            bool number = false;
            // A score that parses as a whole number is written as a number so it can be summed and
            // sorted; anything else stays text.
            const qint64 score = attempt.scoreText.toLongLong(&number);
            if (number)
                book.Number(sheet, row, 5, double(score));
            else
                book.Text(sheet, row, 5, attempt.scoreText);
            book.Text(sheet, row, 6, CorrectOfTotal(attempt));
            for (const journal::Answer& answer : attempt.answers) {
                // Every key is in the index, because Summarise left out the attempts it could not
                // give columns.
                const size_t q = summary.index.at({answer.heading, answer.question});
                book.Number(sheet, row, 7 + int(q), answer.score);
            }
            ++row;
        }
        // The filter covers the title row and every written row across all columns; with no
        // attempts, no filter is set.
        if (row > 1)
            worksheet_autofilter(sheet, 0, 0, lxw_row_t(row - 1),
                                 lxw_col_t(kAttemptTitles.size() + summary.titles.size() - 1));

        lxw_worksheet* questions = book.Sheet(QStringLiteral("Вопросы"));
        book.Titles(questions, kQuestionTitles);
        worksheet_set_column(questions, 0, 0, 30, nullptr);
        worksheet_set_column(questions, 1, 1, 75, nullptr);
        worksheet_set_column(questions, 2, 4, 12, nullptr);
        worksheet_set_column(questions, 5, 5, 30, nullptr);
        row = 1;
        for (const QuestionStats& stats : summary.questions) {
            book.Text(questions, row, 0, stats.heading);
            book.Text(questions, row, 1, stats.question);
            book.Number(questions, row, 2, stats.answered);
            book.Number(questions, row, 3, stats.right);
            // The share is right over asked, or 0 when the question was never asked: 3 of 4 gives
            // 0.75, shown as 75%.
            book.Number(questions, row, 4, stats.asked ? double(stats.right) / stats.asked : 0,
                        book.Share());
            book.Text(questions, row, 5, stats.MostChosenWrong());
            ++row;
        }
        book.Close();
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    // If the move fails, the temporary is removed and the target's name is reported.
    if (!MoveIntoPlace(temporary, path, nullptr)) {
        QFile::remove(temporary);
        throw UsageError{QStringLiteral("не удаётся записать файл «%1»").arg(path)};
    }
}

void WriteAttemptsCsv(const QString& path, const std::vector<Attempt>& attempts,
                      const Summary& summary) {
    // WriteCsv shields every text a spreadsheet program would take for a formula.
    QList<QStringList> records = {kAttemptTitles + summary.titles};
    for (const Attempt& attempt : attempts) {
        // Date and time go into separate fields, as in the workbook, as an ISO date and HH:mm:ss
        // text.
        QStringList record = {attempt.started.date().toString(Qt::ISODate),
                              attempt.started.time().toString(QStringLiteral("HH:mm:ss")),
                              attempt.computer,
                              attempt.fullName,
                              attempt.group,
                              attempt.scoreText,
                              CorrectOfTotal(attempt)};
        // One empty cell per question, filled only for the questions this attempt contains.
        QStringList marks(summary.titles.size());
        for (const journal::Answer& answer : attempt.answers)
            marks[qsizetype(summary.index.at({answer.heading, answer.question}))] =
                QString::number(answer.score);
        records << (record + marks);
    }
    QByteArray bytes;
    try {
        bytes = WriteCsv(records, QLatin1Char(';'), CsvEncoding::Utf8Bom);
    } catch (const CsvError& error) {
        throw UsageError{
            QStringLiteral("строка %1 не записывается: %2").arg(error.line).arg(error.message)};
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit; the write is
    // checked for its full length.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw UsageError{
            QStringLiteral("не удаётся записать файл «%1»: %2").arg(path, file.errorString())};
}

}  // namespace

QString JournalHelpText() {
    return QStringLiteral(
        "  journal ЖУРНАЛ_ИЛИ_ПАПКА... -o ИТОГИ.xlsx [--csv ИТОГИ.csv] [--group ГРУППА]\n"
        "          [--since ДАТА] [--until ДАТА]\n"
        "      Собрать журналы попыток (Журнал.sqlite рядом с Base.mdb) с одного или многих\n"
        "      компьютеров в одну книгу: лист «Попытки» — по строке на попытку, лист «Вопросы» —\n"
        "      сколько учеников ответили на каждый вопрос верно. В папках ищутся файлы *.sqlite.\n"
        "      Одна и та же попытка из двух файлов считается один раз. --group оставляет одну\n"
        "      группу (можно несколько раз), --since и --until — попытки с этой даты и по эту\n"
        "      (ГГГГ-ММ-ДД). Файл, который не журнал, называется и пропускается (код 1).\n"
        "      Пример: orlivant-db journal /media/флешка -o итоги.xlsx --group ПКС-21\n");
}

int RunJournalCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                      const AttemptFeed& feed) {
    // --help or -h anywhere in the arguments wins before anything is parsed.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        out << JournalHelpText();
        return 0;
    }
    try {
        const Request request = ParseRequest(arguments, bool(feed));
        int skipped = 0;
        const QStringList files = FindJournals(request.inputs, err, skipped);
        // Nothing is read before the outputs are known to destroy nothing.
        for (const QString& output : {request.xlsx, request.csv})
            if (!output.isEmpty())
                CheckOutput(output, files, QStringLiteral("журнал"));
        if (!request.xlsx.isEmpty() && !request.csv.isEmpty())
            CheckOutputsDiffer(request.xlsx, request.csv);

        // Merged by id: the same attempt found in two files counts once, in its latest record.
        std::map<QUuid, Attempt> merged;
        auto merge = [&](Attempt&& attempt) {
            // try_emplace copies the attempt in only when its id is new. Otherwise the stored
            // record is replaced when its (revision, finished) pair is smaller, with revision
            // compared first, so equal pairs keep the record met first.
            auto [at, inserted] = merged.try_emplace(attempt.id, attempt);
            if (!inserted && std::pair(attempt.revision, attempt.finished) >
                                 std::pair(at->second.revision, at->second.finished))
                at->second = std::move(attempt);
        };
        int read = 0, found = 0;
        if (feed) {
            // The server holds each attempt once: only those the filters keep stay in memory.
            skipped += feed(
                [&](Attempt&& attempt) {
                    // found counts every attempt the feed sends, selected or not.
                    ++found;
                    if (Selected(attempt, request))
                        merge(std::move(attempt));
                },
                err);
        }
        for (const QString& file : files) {
            std::vector<Attempt> attempts;
            try {
                journal::Journal source(file, journal::Journal::Mode::ReadOnly);
                attempts = source.attempts();
                if (source.interruptedWrite())
                    err << QStringLiteral("«%1»: последняя запись в этот журнал прервана (рядом "
                                          "лежит «-journal»): журнал прочитан, каким он был до "
                                          "неё; сам файл не изменён.\n")
                               .arg(QDir::toNativeSeparators(file));
            } catch (const journal::JournalError& error) {
                // A file that cannot be read as a journal is named and skipped, and the other
                // files are still read.
                err << QStringLiteral("Пропущен «%1»: %2.\n")
                           .arg(QDir::toNativeSeparators(file), error.Message());
                ++skipped;
                continue;
            }
            ++read;
            found += int(attempts.size());
            for (Attempt& attempt : attempts)
                merge(std::move(attempt));
        }
        // distinct counts the merged ids before the filters apply.
        const qsizetype distinct = qsizetype(merged.size());

        std::vector<Attempt> attempts;
        for (auto& [id, attempt] : merged)
            if (Selected(attempt, request))
                attempts.push_back(std::move(attempt));
        merged.clear();
        // The sort is stable, so attempts with the same start keep the map's order by id.
        std::stable_sort(attempts.begin(), attempts.end(),
                         [](const Attempt& a, const Attempt& b) { return a.started < b.started; });
        // Summarise may drop further attempts and adds them to skipped.
        const Summary summary = Summarise(attempts, err, skipped);

        if (!request.xlsx.isEmpty())
            WriteWorkbook(request.xlsx, attempts, summary);
        if (!request.csv.isEmpty())
            WriteAttemptsCsv(request.csv, attempts, summary);

        out << (feed ? QStringLiteral("Попыток на сервере: %1; ").arg(found)
                     : QStringLiteral("Прочитано журналов: %1, в них попыток: %2, разных: %3; ")
                           .arg(read)
                           .arg(found)
                           .arg(distinct))
            << QStringLiteral("в итогах: %1, вопросов: %2.\n")
                   .arg(attempts.size())
                   .arg(summary.questions.size());
        for (const QString& written : {request.xlsx, request.csv})
            if (!written.isEmpty())
                out << QStringLiteral("Записано: «%1».\n").arg(written);
        if (skipped)
            out << (feed ? QStringLiteral("Пропущено попыток: %1 (см. сообщения выше).\n")
                         : QStringLiteral("Пропущено файлов, папок и попыток: %1 (см. сообщения "
                                          "выше).\n"))
                       .arg(skipped);
        // Any skipped file, folder or attempt turns a finished run into status 1.
        return skipped ? 1 : 0;
    } catch (const UsageError& error) {
        // out is flushed first so that its lines come before the error.
        out.flush();
        err << QStringLiteral("orlivant-db: ") << error.message << '\n';
        return 2;
    } catch (const ToolError& error) {
        out.flush();
        err << QStringLiteral("orlivant-db: ") << error.message << '\n';
        // ToolError, thrown by the file checks, carries its own status.
        return error.exitCode;
    }
}
