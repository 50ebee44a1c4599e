/*
 * Compares texts the way a reader sees them. CompareKey makes a quick key that is equal for texts
 * alike in any way. CompareLoosely then tries the seven subsets of case, blank and look-alike
 * normalization, smallest first, and returns the first subset that makes the two texts equal.
 * DescribeDifference turns that subset into Russian report wording and names the first look-alike
 * character that differs. Quoted frames a text for a report.
 */
#include "TextMatch.h"

#include <QStringList>

namespace {

// Latin letters that look like Cyrillic ones, and the Cyrillic letter each stands for.
constexpr struct {
    char16_t latin;
    char16_t cyrillic;
} kLookAlikes[] = {
    {u'A', u'А'}, {u'B', u'В'}, {u'C', u'С'}, {u'E', u'Е'}, {u'H', u'Н'},
    {u'K', u'К'}, {u'M', u'М'}, {u'O', u'О'}, {u'P', u'Р'}, {u'T', u'Т'},
    {u'X', u'Х'}, {u'Y', u'У'}, {u'a', u'а'}, {u'c', u'с'}, {u'e', u'е'},
    {u'o', u'о'}, {u'p', u'р'}, {u'x', u'х'}, {u'y', u'у'},
};

// True for blanks a reader cannot tell from an ordinary space or from nothing: any Unicode space
// separator except U+0020 itself, plus the soft hyphen, the zero-width space and the byte-order
// mark.
bool IsOddBlank(QChar ch) {
    return ch != QLatin1Char(' ') &&
           (ch.category() == QChar::Separator_Space || ch == QChar(0x00AD) || ch == QChar(0x200B) ||
            ch == QChar(0xFEFF));
}

// Drops the invisible characters, turns every other space separator into a plain space, and
// replaces each listed Latin letter by its Cyrillic twin. Letter case is kept, and only the exact
// letters in kLookAlikes are mapped.
QString MapLookAlikes(const QString& text) {
    QString mapped;
    mapped.reserve(text.size());
    for (const QChar ch : text) {
        if (ch == QChar(0x00AD) || ch == QChar(0x200B) || ch == QChar(0xFEFF))
            continue;  // invisible
        if (ch.category() == QChar::Separator_Space) {
            mapped.append(QLatin1Char(' '));
            continue;
        }
        QChar out = ch;
        for (const auto& pair : kLookAlikes)
            if (ch.unicode() == pair.latin)
                out = QChar(pair.cyrillic);
        mapped.append(out);
    }
    return mapped;
}

// Applies only the chosen steps, always in this order. Look-alikes go first, so the plain spaces
// that replace special blanks are then collapsed and trimmed by simplified(). Case folding comes
// last.
QString Normalize(QString text, int differences) {
    if (differences & DiffersInLookAlikes)
        text = MapLookAlikes(text);
    if (differences & DiffersInBlanks)
        text = text.simplified();
    if (differences & DiffersInCase)
        text = text.toCaseFolded();
    return text;
}

// Names a character for a report, e.g. Latin A gives «A» (U+0041, латинская). For an odd blank the
// guillemets stay empty, because the character cannot be seen and only its code is shown.
QString CharName(QChar ch) {
    QString kind;
    if (ch.script() == QChar::Script_Latin)
        kind = QStringLiteral(", латинская");
    else if (ch.script() == QChar::Script_Cyrillic)
        kind = QStringLiteral(", кириллическая");
    else if (ch.category() == QChar::Separator_Space || IsOddBlank(ch))
        kind = QStringLiteral(", особый пробел");
    // The code point as upper-case hex padded to four digits, e.g. 0xA0 becomes "00A0".
    const QString code =
        QString::number(ch.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return QStringLiteral("«%1» (U+%2%3)")
        .arg(IsOddBlank(ch) ? QString() : QString(ch), code, kind);
}

}  // namespace

// Drops the invisible characters, turns every blank into a plain space, and maps the folded form
// of each Latin look-alike to the folded Cyrillic letter. simplified() then collapses runs of
// spaces and trims the ends, so the key ignores every difference that Normalize can remove.
QString CompareKey(const QString& text) {
    // Case folded first, so that both cases of a Latin look-alike map to the Cyrillic letter.
    const QString folded = text.toCaseFolded();
    QString key;
    key.reserve(folded.size());
    for (const QChar ch : folded) {
        if (ch == QChar(0x00AD) || ch == QChar(0x200B) || ch == QChar(0xFEFF))
            continue;
        // isSpace() also catches tabs and line breaks, which are not in the Separator_Space
        // category.
        if (ch.category() == QChar::Separator_Space || ch.isSpace()) {
            key.append(QLatin1Char(' '));
            continue;
        }
        QChar out = ch;
        for (const auto& pair : kLookAlikes)
            if (QChar(pair.latin).toCaseFolded() == ch)
                out = QChar(pair.cyrillic).toCaseFolded();
        key.append(out);
    }
    return key.simplified();
}

// Example: "Дом" and "дом" share a key, and the first subset, case alone, makes them equal, so the
// result is 1. "Мир" and " мир" pass neither case nor blanks alone, but case with blanks makes
// them equal, so the result is 3.
int CompareLoosely(const QString& a, const QString& b) {
    if (a == b)
        return SameExactly;
    // Texts alike in any way share their key; most pairs differ there already.
    if (CompareKey(a) != CompareKey(b))
        return DiffersOtherwise;
    // Subsets of the three differences, smallest first.
    static constexpr int kOrder[] = {
        DiffersInCase,
        DiffersInBlanks,
        DiffersInLookAlikes,
        DiffersInCase | DiffersInBlanks,
        DiffersInCase | DiffersInLookAlikes,
        DiffersInBlanks | DiffersInLookAlikes,
        DiffersInCase | DiffersInBlanks | DiffersInLookAlikes,
    };
    // Single flags come before pairs and pairs before all three, so the first match found is a
    // smallest set.
    for (const int set : kOrder)
        if (Normalize(a, set) == Normalize(b, set))
            return set;
    // Reached when the keys match but none of the seven normalizations makes the texts equal.
    return DiffersOtherwise;
}

// Gives one phrase for each flag set in difference, joined by commas, in the order case, blanks,
// look-alikes.
QString DescribeDifference(const QString& a, const QString& b, int difference) {
    QStringList parts;
    if (difference & DiffersInCase)
        parts << QStringLiteral("прописные и строчные буквы");
    if (difference & DiffersInBlanks)
        parts << QStringLiteral("пробелы (в начале, в конце, лишние или неразрывные)");
    if (difference & DiffersInLookAlikes) {
        // The first character that differs only by looking alike.
        const QString x = Normalize(a, difference & ~DiffersInLookAlikes);
        const QString y = Normalize(b, difference & ~DiffersInLookAlikes);
        QString detail;
        // When the texts agree over their common length and only one is longer, no differing
        // character is found and the detail stays empty.
        for (qsizetype i = 0; i < qMin(x.size(), y.size()); ++i) {
            if (x[i] != y[i]) {
                detail = QStringLiteral(" (знак %1: %2 и %3)")
                             .arg(i + 1)
                             .arg(CharName(x[i]), CharName(y[i]));
                break;
            }
        }
        parts << QStringLiteral("похожие знаки другого алфавита или особые пробелы") + detail;
    }
    return parts.join(QLatin1String(", "));
}

// A line break is shown as ↵ so that the quoted text stays on one report line. Carriage returns
// are dropped so that a CR LF line end shows as a single mark.
QString Quoted(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QStringLiteral("↵"));
    shown.remove(QLatin1Char('\r'));
    return QStringLiteral("«") + shown + QStringLiteral("»");
}
