#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// How the search index and the search filter cut texts into comparable
// pieces. The index cuts the title, album, artist and album artist of every
// media, the filter cuts what the user types; both must cut in exactly the same
// way or a search misses what the index holds, so both go through the two
// sequences at the end of this header.
//
// Every function is pure and keeps no state: the index calls them on its worker
// thread while the filter calls them on the GUI thread. Strings are UTF-16, and
// every length counts UTF-16 code units: a character outside the Basic
// Multilingual Plane is two units and is never looked at as a whole.
namespace SearchText {

// Both sides cut words into trigrams.
constexpr int NGramLength = 3;
// What ngrams() puts before a word when it fills on the left. normalizeText()
// removes it from every text, so in the n-grams of a normalised word a fill
// character comes from the fill alone (transliteration may bring it back from
// a full-width percent sign, which both sides then do alike).
constexpr char16_t FillCharacter = u'%';

// The text with "+&/\=-_" turned into blanks, the punctuation ",.:!?#%´`'\"^°
// (){}[]<>*" taken out, white space at both ends removed and every inner run
// of white space made one blank. White space is tab, line feed, vertical tab,
// form feed, carriage return and the Unicode space, line and paragraph
// separators (no-break space among them).
QString normalizeText(const QString &text);

// The blank-free pieces of the text in text order, after the white space has
// been simplified as normalizeText() does it. An empty or all-blank text gives
// an empty list.
QStringList splitTokens(const QString &text);

// Swaps the longest token (the earliest of several equally long ones) with the
// first one; every other token keeps its place. The longest word narrows a
// search most, so the filter lets it filter first.
void longestTokenFirst(QStringList &tokens);

// Each code unit replaced by what a keyboard without accents would give:
// "Ä" "Ae", "Æ" "AE", "Ö" and "Ø" "Oe", "Ü" "Ue", "ß" "ss", "ä" and "æ" "ae",
// "ö" and "ø" "oe", "ü" "ue"; any other unit by the first unit of its Unicode
// decomposition mapping (canonical or compatibility) when it has one, else
// itself. The result is never shorter than the text.
QString transliterate(const QString &text);

// Appends the n-grams of the token to out, in order: every substring of length
// n of the token, after n - 1 fill characters were put before it when
// fillLeft is set. A token shorter than that gives itself once. An n below 1
// gives nothing.
void ngrams(const QString &token, QStringList &out, int n, bool fillLeft);

// One word of an indexed text: the word as the index stores it and the
// trigrams under which a search finds it.
struct IndexTerm
{
    QString token;
    QStringList ngrams;

    bool operator==(const IndexTerm &other) const
    {
        return token == other.token && ngrams == other.ngrams;
    }
};

// The index's sequence: the words of the normalised text in text order, words
// of one code unit left out. A word is stored as it stands; its trigrams are
// cut from the transliterated, lower-cased word and filled on the left, so that
// a short query can match the beginning of a word.
QList<IndexTerm> indexTerms(const QString &text);

// A word of indexTerms() before its trigrams are cut: the word as the index
// stores it, and the transliterated, lower-cased word that ngrams() cuts them
// from. A writer that keeps trigrams as numbers takes them from there without
// a string for each.
struct IndexWord
{
    QString token;
    QString ngramSource;
};
QList<IndexWord> indexWords(const QString &text);

// The search's sequence, first half: the normalised text transliterated as a
// whole, then split, longest token first. Transliterating before splitting
// lets a character whose decomposition starts with a blank (a lone diaeresis)
// split a query word.
QStringList queryTokens(const QString &text);

// The search's sequence, second half: the trigrams of one query token after
// lower-casing. Only a token shorter than a trigram is filled, so that it
// matches the beginning of an indexed word; a longer one matches anywhere
// inside a word.
QStringList queryNGrams(const QString &token);

} // namespace SearchText
