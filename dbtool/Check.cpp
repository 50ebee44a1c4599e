/*
 * Checks a copy of a test database the way the program uses it and collects the results as errors
 * and warnings in a CheckReport. CheckDatabase runs CheckQuestions, then CheckGroups unless the
 * statement budget ran out. CheckQuestions opens the question table Main inside a CheckTransaction
 * that is rolled back at the end. It checks the column layout, then walks every record: it checks
 * the texts and options, stores into the record what the program would store (or skips that for
 * later uniform questions), and judges whether some option can score right. CheckGroups reads the
 * group list and reports empty, repeated and nearly equal names. FormatReport turns the issues
 * into text, grouped by area.
 */
#include "Check.h"

#include <QHash>
#include <QStringList>

#include <sqlite3.h>
#include <algorithm>
#include <optional>

#include "TestFile.h"
#include "TextMatch.h"

// A linear pass over every issue; an empty report gives 0.
int CheckReport::Count(Severity severity) const {
    int count = 0;
    for (const Issue& issue : issues)
        if (issue.severity == severity)
            ++count;
    return count;
}

// Issues keep the order of their Add calls, and FormatReport lists the issues of one area in that
// order.
void CheckReport::Add(Severity severity, Area area, const QString& text, int question,
                      const QString& heading) {
    issues.push_back(Issue{severity, area, question, heading, text});
}

namespace {

// The program's own Exception hands over its QString message directly; for any other
// std::exception the what() bytes are decoded as UTF-8.
QString ErrorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}

// Both number kinds share one name. Text, and any value the switch does not return for, falls
// through to the plain text name.
QString KindName(const FieldDef& def) {
    switch (def.kind) {
        case FieldKind::Memo:
            return QStringLiteral("длинный текст (MEMO)");
        case FieldKind::Integer:
        case FieldKind::Float:
            return QStringLiteral("число");
        case FieldKind::Text:
            break;
    }
    return QStringLiteral("текст");
}

// A column named as SQLite's own row id hides that id from every statement that uses it.
std::optional<QString> RowIdShadow(const std::vector<FieldDef>& defs, const QString& table) {
    // Each column is compared without regard to case against the three names SQLite accepts for
    // the row id. The first match returns at once, so only one shadowing column is reported per
    // table.
    for (const FieldDef& def : defs)
        for (const char* name : {"rowid", "oid", "_rowid_"})
            if (def.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QStringLiteral(
                           "столбец «%1» таблицы %2 заслоняет номер строки SQLite (rowid): "
                           "программа может записать ответ не в ту строку; переименуйте столбец")
                    .arg(def.name, table);
    return std::nullopt;
}

// The first control character of a text (tabs and line breaks aside), as "U+0000".
std::optional<QString> ControlIn(const QString& text) {
    // Scans UTF-16 code units below 0x20, except tab, line feed and carriage return. For example,
    // a text holding the bell character (code 7) gives "U+0007": the number is written as hex,
    // upper-cased and padded to four digits.
    for (const QChar ch : text)
        if (ch.unicode() < 0x20 && ch != QLatin1Char('\t') && ch != QLatin1Char('\n') &&
            ch != QLatin1Char('\r'))
            return QStringLiteral("U+%1").arg(QString::number(int(ch.unicode()), 16)
                                                  .toUpper()
                                                  .rightJustified(4, QLatin1Char('0')));
    return std::nullopt;
}

// What is wrong with a stored text itself: control characters, or more characters than the
// column declares (the program cuts it).
QStringList StoredTextFaults(const FieldDef& def, const QString& text) {
    // Number columns return an empty list at once, because only stored text can hold these faults.
    QStringList faults;
    if (def.kind != FieldKind::Text && def.kind != FieldKind::Memo)
        return faults;
    if (const auto control = ControlIn(text))
        faults << QStringLiteral(
                      "в столбце «%1» управляющий знак %2: такой знак не виден, а текст с ним "
                      "база сравнивает не так, как он выглядит")
                      .arg(def.name, *control);
    // The length is counted only for a Text column that declares a size; Memo and unlimited text
    // keep length 0, so the size check below cannot fire for them. Example: size 10 and a
    // 12-character text give a fault naming 12 and 10.
    const int length = def.kind == FieldKind::Text && def.size > 0 ? CharCount(text) : 0;
    if (length > def.size && def.size > 0)
        faults << QStringLiteral(
                      "в столбце «%1» текст длиной %2 знаков, а столбец вмещает %3: программа "
                      "покажет и сравнит его обрезанным")
                      .arg(def.name)
                      .arg(length)
                      .arg(def.size);
    return faults;
}

// The table-wide checks of Main: the columns the program needs, where they stand, their kinds.
void CheckLayout(const MainLayout& layout, CheckReport& report) {
    // Every layout issue belongs to the whole Main table, so it carries no question number or
    // heading.
    auto error = [&](const QString& text) { report.Add(Severity::Error, Area::Questions, text); };
    auto warning = [&](const QString& text) {
        report.Add(Severity::Warning, Area::Questions, text);
    };
    // The column count bounds the option positions and every index into layout.defs below.
    const int count = int(layout.defs.size());
    if (const auto shadow = RowIdShadow(layout.defs, kMainTable))
        error(*shadow);

    // The position comes from the layout and is negative when the column was not found by name.
    struct Named {
        const QString& name;
        int position;
        std::vector<int> expected;  // where the program's own file has it
    };
    // The correct-answer column is accepted at position 0 or 7, and also at any position after 9
    // (see the check below); each other column has one accepted place.
    const Named named[] = {
        {kHeading, layout.heading, {1}},    {kQuestion, layout.question, {2}},
        {kCorrect, layout.correct, {0, 7}}, {kAnswer, layout.answer, {8}},
        {kScore, layout.score, {9}},
    };
    for (const Named& column : named) {
        if (column.position < 0) {
            error(QStringLiteral(
                      "нет столбца «%1»: программа остановится с ошибкой «Field '%1' not found»")
                      .arg(column.name));
            continue;
        }
        // More than one column answering to the name is only a warning, because the position used
        // is the first one.
        if (layout.Matches(column.name) > 1)
            warning(
                QStringLiteral("столбцов с именем «%1» (без учёта регистра) несколько: программа "
                               "берёт первый, на позиции %2")
                    .arg(column.name)
                    .arg(column.position));
        // Example: with the options at positions 3 to 6, as the message further down states, a
        // named column at position 5 is reported as option 3.
        const bool optionPlace =
            column.position >= kFirstOption && column.position < kFirstOption + kOptionCount;
        const bool expected = std::find(column.expected.begin(), column.expected.end(),
                                        column.position) != column.expected.end() ||
                              (column.name == kCorrect && column.position > 9);
        // Standing in an option place is an error even when the place is also expected. The
        // else-if gives each column at most one placement issue, and the warning names only the
        // first expected position.
        if (optionPlace)
            error(
                QStringLiteral("столбец «%1» стоит на позиции %2, где программа берёт вариант %3: "
                               "ученик увидит его как вариант ответа")
                    .arg(layout.defs[size_t(column.position)].name)
                    .arg(column.position)
                    .arg(column.position - kFirstOption + 1));
        else if (!expected)
            warning(
                QStringLiteral("столбец «%1» стоит не на своём месте (позиция %2, ожидается %3); "
                               "программа найдёт его по имени")
                    .arg(column.name)
                    .arg(column.position)
                    .arg(column.expected.front()));
    }
    // Fewer columns than the last option position plus one means the positional option read would
    // fail.
    if (count < kFirstOption + kOptionCount)
        error(QStringLiteral(
                  "в таблице Main %1 столбцов: программа берёт варианты ответа из позиций 3–6 "
                  "и остановится с ошибкой «List index out of bounds»")
                  .arg(count));

    // Kinds: every text the program shows or compares must be a text of limited length.
    auto textColumn = [&](int position, const QString& what) {
        // Missing or out-of-range columns are skipped here, because the missing ones were already
        // reported as errors above.
        if (position < 0 || position >= count)
            return;
        const FieldDef& def = layout.defs[size_t(position)];
        // Only Memo is an error here, because Text() shows a placeholder for it. A number column
        // in a text place is not reported by this check.
        if (def.kind == FieldKind::Memo)
            error(QStringLiteral("%1 («%2», тип %3) — столбец длинного текста (MEMO): программа "
                                 "покажет и сравнит «(MEMO)» вместо текста; нужен текст с длиной, "
                                 "например VARCHAR(255)")
                      .arg(what, def.name,
                           def.declaredType.isEmpty() ? QStringLiteral("не указан")
                                                      : def.declaredType));
    };
    textColumn(layout.heading, QStringLiteral("столбец заголовка"));
    textColumn(layout.question, QStringLiteral("столбец вопроса"));
    // The options are checked by fixed position, not by name.
    for (int k = 0; k < kOptionCount; ++k)
        textColumn(kFirstOption + k, QStringLiteral("столбец варианта %1").arg(k + 1));
    textColumn(layout.correct, QStringLiteral("столбец правильного ответа"));
    textColumn(layout.answer, QStringLiteral("столбец ответа ученика"));
    // The answer column must hold an option's text. A numeric kind is an error; a sized text
    // column is compared with each sized option column.
    if (layout.answer >= 0) {
        const FieldDef& answer = layout.defs[size_t(layout.answer)];
        if (answer.kind == FieldKind::Integer || answer.kind == FieldKind::Float)
            error(QStringLiteral("столбец «%1» числовой (%2): текст варианта в него не запишется")
                      .arg(answer.name, answer.declaredType));
        if (answer.kind == FieldKind::Text && answer.size > 0) {
            // The bound on count keeps a short table from indexing past its definitions.
            for (int k = 0; k < kOptionCount && kFirstOption + k < count; ++k) {
                const FieldDef& option = layout.defs[size_t(kFirstOption + k)];
                // Example: an answer size of 50 and option 3 sized 100 warns that longer options
                // are cut. An option with size 0 (no limit) never exceeds, so it is not flagged.
                if (option.kind == FieldKind::Text && option.size > answer.size)
                    warning(QStringLiteral(
                                "столбец «%1» вмещает %2 знаков, а столбец варианта %3 — %4: "
                                "вариант длиннее %2 знаков запишется обрезанным")
                                .arg(answer.name)
                                .arg(answer.size)
                                .arg(k + 1)
                                .arg(option.size));
            }
        }
    }
    if (layout.score >= 0) {
        const FieldDef& score = layout.defs[size_t(layout.score)];
        if (score.kind != FieldKind::Integer && score.kind != FieldKind::Float)
            warning(QStringLiteral("столбец «%1» не числовой (%2): баллы будут храниться как текст")
                        .arg(score.name, KindName(score)));
    }
}

// One step of what the program does with a record; an error it raises ends the step, and the
// record is left as the program would find it next.
template <class F>
std::optional<QString> Try(Table& table, F&& step) {
    // Returns nullopt when the step finishes. Any std::exception is turned into its text, and
    // other exception types propagate.
    try {
        step();
        return std::nullopt;
    } catch (const std::exception& error) {
        try {
            // Cancel drops the edit the failed step left open, so the next step starts in browse
            // mode. An error from Cancel is swallowed, so the first error is the one reported.
            table.Cancel();
        } catch (...) {
        }
        return ErrorText(error);
    }
}

// The stores of the check give the same outcome for every question whose options fit the answer
// column, when nothing in the file makes a store depend on the row: no trigger, index or
// constraint on Main, an answer column of text affinity and a numeric score column, neither of
// them NOT NULL. Then the check stores into the first questions (kStoredAlways) and into every
// question with an option too long for the answer column, and reads the rest: a big question bank
// is checked in seconds.
constexpr int kStoredAlways = 50;

bool StoresAreUniform(Connection& copy, const MainLayout& layout) {
    const FieldDef& answer = layout.defs[size_t(layout.answer)];
    const FieldDef& score = layout.defs[size_t(layout.score)];
    // The affinity test follows SQLite's rules: a declared type containing INT has integer
    // affinity; otherwise CHAR, CLOB or TEXT gives text affinity. Example: VARCHAR(255) passes,
    // INTEGER does not.
    const QString answerType = answer.declaredType.toUpper();
    const bool textAffinity =
        !answerType.contains(QLatin1String("INT")) &&
        (answerType.contains(QLatin1String("CHAR")) || answerType.contains(QLatin1String("CLOB")) ||
         answerType.contains(QLatin1String("TEXT")));
    // Any column property that could make a store differ between rows means every question is
    // stored individually.
    if (answer.kind != FieldKind::Text || !textAffinity || answer.notNull || answer.readOnly ||
        (score.kind != FieldKind::Integer && score.kind != FieldKind::Float) || score.notNull ||
        score.readOnly)
        return false;
    try {
        // Reads every schema object attached to the table named main, in any letter case, with its
        // CREATE text upper-cased.
        Statement schema(copy.Handle(),
                         QStringLiteral("SELECT type, upper(coalesce(sql, '')) FROM sqlite_schema "
                                        "WHERE lower(tbl_name) = 'main'"));
        int tables = 0;
        while (schema.Step()) {
            const QString type = schema.Column(0).toString();
            const QString sql = schema.Column(1).toString();
            // Any object other than the table itself, such as an index or a trigger, makes stores
            // row-dependent.
            if (type != QLatin1String("table"))
                return false;  // a trigger or an index
            // The words are searched across the whole CREATE text, including " AS " with spaces.
            // They mark constraints, foreign keys, generated columns and WITHOUT ROWID tables.
            for (const char* word : {"CHECK", "REFERENCES", "GENERATED", " AS ", "WITHOUT"})
                if (sql.contains(QLatin1String(word)))
                    return false;
            ++tables;
        }
        // Exactly one table definition is required. No matching row gives false.
        return tables == 1;
    } catch (const std::exception&) {
        // A schema read that fails counts as not uniform, so every question is then stored.
        return false;
    }
}

// What the program stores into a question: the clearing at start-up, each option as the
// student's answer (read back into `stored`), the score, the reset.
template <class Error>
void StoreAsTheProgramDoes(Table& main, Field& answer, Field& score,
                           const QString (&captions)[kOptionCount],
                           std::optional<QString> (&stored)[kOptionCount], const Error& error) {
    // The clearing at start-up: an empty text into the answer, then into the score.
    if (auto failure = Try(main, [&] {
            // Each Edit/Post pair is one write as the program makes it. If the first post fails,
            // the step ends before the score is written.
            main.Edit();
            answer.SetText(QString());
            main.Post();
            main.Edit();
            score.SetText(QString());
            main.Post();
        }))
        error(
            QStringLiteral("очистка ответов при запуске программы остановится на этом вопросе: %1")
                .arg(*failure));

    // Each option stored as the student's answer, read back as scoring reads it.
    for (int k = 0; k < kOptionCount; ++k) {
        if (auto failure = Try(main, [&] {
                main.Edit();
                // stored[k] is set only after a successful post, so an option whose store fails
                // stays empty, and Judge treats it as not stored.
                answer.SetText(captions[k]);
                main.Post();
                // The text is read back from the posted record, so it shows what the record now
                // holds rather than what was written.
                stored[k] = answer.Text();
            }))
            error(QStringLiteral("вариант %1 %2 не записывается как ответ ученика: %3")
                      .arg(k + 1)
                      .arg(Quoted(captions[k]), *failure));
    }

    // Scoring writes 1 or 0 and adds it up.
    if (auto failure = Try(main, [&] {
            // Writes 1, then 0, and compares each value read back. A mismatch throws an Exception,
            // so Try reports it like an engine error.
            for (const qint64 value : {1, 0}) {
                main.Edit();
                score.SetAsInteger(value);
                main.Post();
                if (score.AsInteger() != value)
                    throw Exception(QStringLiteral("записан балл %1, а прочитан %2")
                                        .arg(value)
                                        .arg(score.AsInteger()));
            }
        }))
        error(QStringLiteral("балл не записывается: %1").arg(*failure));

    // Reset empties the answer and the score.
    if (auto failure = Try(main, [&] {
            // Both fields get null in a single post, as one step.
            main.Edit();
            answer.Clear();
            score.Clear();
            main.Post();
        }))
        error(QStringLiteral("сброс ответов (кнопка «СБРОС») остановится на этом вопросе: %1")
                  .arg(*failure));
}

// Whether some option, stored as the program stores it, scores right; and if none does, why.
template <class Error>
void Judge(const MainLayout& layout, const QString (&captions)[kOptionCount],
           const QString& correct, const std::optional<QString> (&stored)[kOptionCount],
           const Error& error) {
    // With no option stored at all, the errors above already say why.
    const auto isStored = [](const std::optional<QString>& text) { return text.has_value(); };
    // An empty correct answer is already reported by CheckQuestion. With no option stored, the
    // store errors explain the failure.
    if (correct.isEmpty() || std::none_of(std::begin(stored), std::end(stored), isStored))
        return;
    bool scoredRight = false;
    // The match is exact, against the display text of the correct-answer field.
    for (int k = 0; k < kOptionCount; ++k)
        if (stored[k] && *stored[k] == correct)
            scoredRight = true;
    if (scoredRight)
        return;

    // No option can be scored right. Say why, as precisely as possible.
    for (int k = 0; k < kOptionCount; ++k) {
        // Only the first option whose caption equals the correct answer but reads back differently
        // is reported, and then the function returns.
        if (captions[k] == correct && stored[k]) {
            const FieldDef& def = layout.defs[size_t(layout.answer)];
            // Example: an 80-character caption in a 50-character answer column reads back as 50
            // characters, so the message names the cut.
            if (CharCount(*stored[k]) < CharCount(captions[k]) && def.size > 0)
                error(
                    QStringLiteral(
                        "вариант %1 (%2 знаков) длиннее, чем вмещает столбец «%3» (%4 знаков): "
                        "ответ ученика запишется обрезанным %5 и никогда не совпадёт с правильным")
                        .arg(k + 1)
                        .arg(CharCount(captions[k]))
                        .arg(def.name)
                        .arg(def.size)
                        .arg(Quoted(*stored[k])));
            else
                error(QStringLiteral("вариант %1 %2 записывается в ответ ученика как %3 и не "
                                     "совпадёт с правильным")
                          .arg(k + 1)
                          .arg(Quoted(captions[k]), Quoted(*stored[k])));
            return;
        }
    }
    QStringList near;
    // Options that match only loosely are listed as hints. An exact match can still occur here
    // when that option was not stored.
    for (int k = 0; k < kOptionCount; ++k) {
        const int difference = CompareLoosely(correct, captions[k]);
        if (difference != DiffersOtherwise && difference != SameExactly)
            near << QStringLiteral("с вариантом %1 %2 он совпадает, если не различать: %3")
                        .arg(k + 1)
                        .arg(Quoted(captions[k]),
                             DescribeDifference(correct, captions[k], difference));
    }
    QString text = QStringLiteral(
                       "правильный ответ %1 не совпадает точно ни с одним вариантом: "
                       "этот вопрос нельзя ответить верно")
                       .arg(Quoted(correct));
    if (!near.isEmpty())
        text += QStringLiteral("; ") + near.join(QStringLiteral("; "));
    error(text);
}

void CheckQuestion(Table& main, const MainLayout& layout, int number, bool uniform,
                   CheckReport& report) {
    // AsString gives the heading's content even for long text, so report sections show the real
    // title.
    Field heading = main.Fields(layout.heading);
    const QString title = heading.AsString();
    auto error = [&](const QString& text) {
        report.Add(Severity::Error, Area::Question, text, number, title);
    };
    auto warning = [&](const QString& text) {
        report.Add(Severity::Warning, Area::Question, text, number, title);
    };
    Field answer = main.Fields(layout.answer);
    Field score = main.Fields(layout.score);
    Field correctField = main.Fields(layout.correct);

    // Every column of the current record is checked for control characters and overlong text, not
    // only the columns the program reads.
    for (int i = 0; i < int(layout.defs.size()); ++i)
        for (const QString& fault :
             StoredTextFaults(layout.defs[size_t(i)], main.Fields(i).AsString()))
            error(fault);
    if (heading.Text().trimmed().isEmpty())
        warning(QStringLiteral("заголовок пуст"));
    if (main.Fields(layout.question).Text().trimmed().isEmpty())
        warning(QStringLiteral("текст вопроса пуст"));

    // The captions of the four radio buttons, as the program loads them.
    QString captions[kOptionCount];
    // Text() is used, so a long-text option shows its placeholder, as on the program's radio
    // buttons.
    for (int k = 0; k < kOptionCount; ++k)
        captions[k] = main.Fields(kFirstOption + k).Text();
    const QString correct = correctField.Text();

    // Pairs are compared only with earlier options (j < k), so each pair is reported once; empty
    // options are skipped.
    for (int k = 0; k < kOptionCount; ++k) {
        if (captions[k].isEmpty()) {
            warning(QStringLiteral("вариант %1 пуст").arg(k + 1));
            continue;
        }
        for (int j = 0; j < k; ++j) {
            if (captions[j].isEmpty())
                continue;
            const int difference = CompareLoosely(captions[j], captions[k]);
            if (difference == SameExactly)
                warning(QStringLiteral("варианты %1 и %2 одинаковы: %3")
                            .arg(j + 1)
                            .arg(k + 1)
                            .arg(Quoted(captions[k])));
            else if (difference != DiffersOtherwise)
                warning(
                    QStringLiteral("варианты %1 %2 и %3 %4 почти одинаковы, различаются только: %5")
                        .arg(j + 1)
                        .arg(Quoted(captions[j]))
                        .arg(k + 1)
                        .arg(Quoted(captions[k]),
                             DescribeDifference(captions[j], captions[k], difference)));
        }
    }
    if (correct.isEmpty())
        error(QStringLiteral(
            "правильный ответ пуст: вопрос, оставленный без ответа, будет засчитан как верный"));

    std::optional<QString> stored[kOptionCount];
    // With an answer size of 0 (no limit), fits is false for any non-empty caption, so such
    // questions are always stored.
    const int answerSize = layout.defs[size_t(layout.answer)].size;
    const bool fits =
        std::all_of(std::begin(captions), std::end(captions),
                    [&](const QString& caption) { return CharCount(caption) <= answerSize; });
    // Questions 1 to kStoredAlways are always stored. Example: question 51, with uniform stores
    // and fitting options, is not written; its captions are copied as the read-back values.
    if (uniform && fits && number > kStoredAlways) {
        // Stored as the questions before it were: each option reads back as it is.
        for (int k = 0; k < kOptionCount; ++k)
            stored[k] = captions[k];
    } else {
        StoreAsTheProgramDoes(main, answer, score, captions, stored, error);
    }
    Judge(layout, captions, correct, stored, error);
}

// The check's own writes to the copy, in one transaction that is rolled back at the end: no
// commit per question, and the copy is left as the check found it.
class CheckTransaction {
public:
    // A nonzero autocommit flag means no transaction is open, so BEGIN starts one. Otherwise a
    // savepoint nests inside the caller's transaction.
    explicit CheckTransaction(Connection& copy)
        : m_copy(copy), m_outermost(sqlite3_get_autocommit(copy.Handle()) != 0) {
        try {
            m_copy.Execute(m_outermost ? QStringLiteral("BEGIN")
                                       : QStringLiteral("SAVEPOINT orlivant_check"));
            // m_open is set only when the statement succeeded, so the destructor never rolls back
            // something it did not open.
            m_open = true;
        } catch (const std::exception&) {
        }
    }
    // Rolls back only what the constructor opened. Errors are swallowed because the code runs in a
    // destructor.
    ~CheckTransaction() {
        if (!m_open)
            return;
        try {
            if (m_outermost) {
                m_copy.Execute(QStringLiteral("ROLLBACK"));
            } else {
                // ROLLBACK TO undoes the writes but keeps the savepoint open; RELEASE then removes
                // it.
                m_copy.Execute(QStringLiteral("ROLLBACK TO orlivant_check"));
                m_copy.Execute(QStringLiteral("RELEASE orlivant_check"));
            }
        } catch (const std::exception&) {
        }
    }
    CheckTransaction(const CheckTransaction&) = delete;
    CheckTransaction& operator=(const CheckTransaction&) = delete;

private:
    Connection& m_copy;
    bool m_outermost;
    bool m_open = false;
};

}  // namespace

CheckReport CheckQuestions(Connection& copy) {
    CheckReport report;
    // The transaction is declared before main, so main is destroyed first and the rollback runs
    // after the table is gone.
    CheckTransaction transaction(copy);
    Table main;
    try {
        OpenTable(main, copy, kMainTable);
    } catch (const std::exception& error) {
        // When the statement budget ran out, its message replaces the open error.
        report.Add(
            Severity::Error, Area::Questions,
            StatementBudget::RanOut(copy)
                ? StatementBudget::Message()
                : QStringLiteral("таблица вопросов Main не открывается: %1").arg(ErrorText(error)));
        return report;
    }
    const MainLayout layout = MainLayout::Of(main);
    CheckLayout(layout, report);
    // Example: 12 questions give at most 120, not 100, as the warning states.
    report.questions = main.RecordCount();
    if (report.questions == 0)
        report.Add(Severity::Error, Area::Questions,
                   QStringLiteral("в таблице Main нет ни одного вопроса"));
    else if (report.questions != 10)
        report.Add(
            Severity::Warning, Area::Questions,
            QStringLiteral("вопросов в тесте: %1, а программа показывает результат как 10 × число "
                           "верных ответов: при всех верных ответах будет %2, а не 100")
                .arg(report.questions)
                .arg(report.questions * 10));
    // An incomplete layout stops the check before any record is read or written.
    if (!layout.Complete())
        return report;
    report.questionsReadable = true;
    // Computed once for the whole pass, because it depends only on the schema.
    const bool uniform = StoresAreUniform(copy, layout);
    try {
        main.First();
        // Questions are numbered from 1 in table order, and Next moves to the following record
        // after each check.
        for (int number = 1; number <= report.questions; ++number) {
            CheckQuestion(main, layout, number, uniform, report);
            main.Next();
        }
    } catch (const std::exception& error) {
        report.Add(Severity::Error, Area::Questions,
                   QStringLiteral("вопросы не читаются до конца: %1").arg(ErrorText(error)));
    }
    // When the budget ran out, all partial issues are replaced by the single budget message, and
    // the questions count as unreadable.
    if (StatementBudget::RanOut(copy)) {
        report.issues.clear();
        report.questionsReadable = false;
        report.Add(Severity::Error, Area::Questions, StatementBudget::Message());
    }
    return report;
}

// A name as the group check compares it: letter case, blanks, invisible characters and Latin
// letters that look like Cyrillic ones made alike. Two names that differ only in these have the
// same key.
QString LooseKey(const QString& name) {
    // Two names with the same key are candidates for the nearly-equal warning in CheckGroups.
    return CompareKey(name);
}

CheckReport CheckGroups(Connection& copy) {
    CheckReport report;
    auto error = [&](const QString& text) { report.Add(Severity::Error, Area::Groups, text); };
    auto warning = [&](const QString& text) { report.Add(Severity::Warning, Area::Groups, text); };
    // The group check only reads, so it opens no CheckTransaction.
    Table groups;
    try {
        OpenTable(groups, copy, kGroupTable);
    } catch (const std::exception& failure) {
        error(StatementBudget::RanOut(copy)
                  ? StatementBudget::Message()
                  : QStringLiteral("таблица групп Gruppa не открывается: %1")
                        .arg(ErrorText(failure)));
        return report;
    }
    // The definitions are copied so the row id check shared with Main can be applied.
    std::vector<FieldDef> defs;
    for (int i = 0; i < groups.FieldCount(); ++i)
        defs.push_back(groups.Def(i));
    if (const auto shadow = RowIdShadow(defs, kGroupTable))
        error(*shadow);
    bool found = false;
    Field name = groups.FindField(kGroupName, &found);
    if (!found) {
        error(QStringLiteral(
                  "в таблице Gruppa нет столбца «%1»: список групп будет пуст, и ученик не "
                  "сможет начать тест")
                  .arg(kGroupName));
        return report;
    }
    // A long-text name column shows the placeholder in the group list, which is an error.
    if (name.Def().kind == FieldKind::Memo)
        error(QStringLiteral("столбец «%1» — длинный текст (MEMO): в списке групп будет «(MEMO)»")
                  .arg(name.Def().name));
    report.groups = groups.RecordCount();
    if (report.groups == 0) {
        error(QStringLiteral("список групп пуст: ученик не сможет выбрать группу и начать тест"));
        return report;
    }
    // Each name is made a key once and looked up in a hash: the check takes time in proportion
    // to the length of the list.
    QHash<QString, int> exact;  // name -> its place in the list, from 0
    QHash<QString, int> loose;  // LooseKey -> the place of the first name with that key
    QStringList names;
    names.reserve(report.groups);
    groups.First();
    // Next runs in the for-increment, so each continue below still moves to the next group.
    for (int i = 0; i < report.groups; ++i, groups.Next()) {
        const QString current = name.Text();
        names << current;
        for (const QString& fault : StoredTextFaults(name.Def(), name.AsString()))
            error(QStringLiteral("группа %1 (по порядку): %2").arg(i + 1).arg(fault));
        // Blank names are warned about and kept out of both hashes, so two blank names give two
        // blank warnings, not a duplicate.
        if (current.trimmed().isEmpty()) {
            warning(QStringLiteral("группа %1 (по порядку): пустое название %2")
                        .arg(i + 1)
                        .arg(Quoted(current)));
            continue;
        }
        // A repeat is warned about with its first place in the list and is not compared loosely
        // again.
        const auto same = exact.constFind(current);
        if (same != exact.cend()) {
            warning(QStringLiteral("группа %1 записана дважды (по порядку %2 и %3)")
                        .arg(Quoted(current))
                        .arg(same.value() + 1)
                        .arg(i + 1));
            continue;
        }
        exact.insert(current, i);
        // Only the first name of each loose key is recorded, and every later name with that key is
        // compared with it.
        const QString key = LooseKey(current);
        const auto near = loose.constFind(key);
        if (near == loose.cend()) {
            loose.insert(key, i);
            continue;
        }
        const QString& earlier = names[near.value()];
        const int difference = CompareLoosely(earlier, current);
        // Only a difference that CompareLoosely classifies is reported.
        if (difference != DiffersOtherwise)
            warning(QStringLiteral("группы %1 и %2 почти одинаковы, различаются только: %3")
                        .arg(Quoted(earlier), Quoted(current),
                             DescribeDifference(earlier, current, difference)));
    }
    // Running out of the budget discards the group issues for the single budget message.
    if (StatementBudget::RanOut(copy)) {
        report.issues.clear();
        error(StatementBudget::Message());
    }
    return report;
}

CheckReport CheckDatabase(Connection& copy) {
    CheckReport report = CheckQuestions(copy);
    // Once the budget has run out during the questions, the groups are not checked at all.
    if (StatementBudget::RanOut(copy))
        return report;
    CheckReport groups = CheckGroups(copy);
    // The group issues follow the question issues, and the question counts come from the first
    // report.
    report.issues.insert(report.issues.end(), groups.issues.begin(), groups.issues.end());
    report.groups = groups.groups;
    return report;
}

// Issues are listed area by area in a fixed order, and in insertion order within an area. A
// heading is written only when it differs from the last one written.
QString FormatReport(const CheckReport& report, const std::function<QString(const Issue&)>& where) {
    QString text;
    QString lastHeading;
    auto section = [&](const QString& heading) {
        if (heading == lastHeading)
            return;
        text += heading + QLatin1Char('\n');
        lastHeading = heading;
    };
    for (const Area area : {Area::Questions, Area::Question, Area::Groups}) {
        for (const Issue& issue : report.issues) {
            if (issue.area != area)
                continue;
            switch (area) {
                case Area::Questions:
                    section(QStringLiteral("Таблица вопросов (Main):"));
                    break;
                case Area::Question:
                    // Example: two issues of question 3, then one of question 4, give two
                    // headings. The where callback, when set, replaces the default question label.
                    section(QStringLiteral("%1 %2:").arg(
                        where ? where(issue) : QStringLiteral("Вопрос %1").arg(issue.question),
                        Quoted(issue.heading)));
                    break;
                case Area::Groups:
                    section(QStringLiteral("Группы (Gruppa):"));
                    break;
            }
            // Each issue line is indented two spaces under its heading and starts with its
            // severity.
            text += QStringLiteral("  %1: %2\n")
                        .arg(issue.severity == Severity::Error ? QStringLiteral("ОШИБКА")
                                                               : QStringLiteral("предупреждение"),
                             issue.text);
        }
    }
    return text;
}
