#pragma once

#include <QString>

// How two texts that differ may still be "the same" to a reader: letter case, blanks, and
// characters that look alike (a Latin letter for a Cyrillic one, a non-breaking space).
enum MatchDifference {
    SameExactly = 0,
    DiffersInCase = 1,
    DiffersInBlanks = 2,
    DiffersInLookAlikes = 4,
    DiffersOtherwise = 8,
};

// The smallest set of differences (an OR of the flags above) that makes the two texts equal;
// DiffersOtherwise when none does.
int CompareLoosely(const QString& a, const QString& b);

// A key for the loosest comparison: two texts that CompareLoosely finds alike in any way have the
// same key (texts with the same key may still differ otherwise; CompareLoosely says).
QString CompareKey(const QString& text);

// In Russian, for a report: what the differences are, e.g. "регистр букв", with the first
// look-alike character named when there is one.
QString DescribeDifference(const QString& a, const QString& b, int difference);

// A text shown in a report: in guillemets, so that blanks at the ends are seen.
QString Quoted(const QString& text);
