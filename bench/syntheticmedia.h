// Synthetic media rows for the benchmarks: titles, albums and artists made
// of random syllables from a fixed seed, or of the words of a real language,
// written straight into the media table of a real database.

#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <sqlite3.h>

class MediaDatabase;

class QRandomGenerator;

namespace SyntheticMedia {

// A made-up word of two to four syllables, capitalised.
QString word(QRandomGenerator &random);
// count such words, separated by blanks.
QString words(QRandomGenerator &random, int count);

// Runs one statement to its end with the values bound as texts; a failed
// one is printed to stderr.
bool exec(sqlite3 *db, const QString &sql, const QVariantList &values = {});

// The words of a real language, read from a list of one word a line (the
// dictionaries of Debian's w* packages, /usr/share/dict), drawn as texts use
// them: a few short words very often, most words seldom.
class Vocabulary
{
public:
    // Reads the list; false, with the reason (and the package to install
    // for a known dictionary) in error, when it has no word to give.
    bool load(const QString &path, QString *error);
    int size() const { return int(byRank_.size()); }
    // Whether the list holds the word, in any case.
    bool contains(const QString &word) const;
    // A word, the more common ones the likelier: rank r comes with a
    // probability of about 1 / (r + 1), as in natural language.
    QString word(QRandomGenerator &random) const;
    // count words, each capitalised as tags write them, separated by blanks.
    QString words(QRandomGenerator &random, int count) const;

private:
    QStringList byRank_;
    QSet<QString> lowerCased_;
};

// Adds media 1..count in one update. The same seed gives the same library;
// the first titles written come back in firstTitles (up to 16).
bool addMedia(MediaDatabase *database, int count, quint32 seed, QStringList *firstTitles = nullptr);
// The same with texts of the vocabulary, shaped as a real library's tags:
// albums of a dozen tracks by artists of several albums, now and then a
// compilation of various artists, titles of one to six words. The first
// titles come back in firstTitles (up to 64).
bool addMediaOfWords(MediaDatabase *database, int count, quint32 seed, const Vocabulary &vocabulary,
                     QStringList *firstTitles = nullptr);

} // namespace SyntheticMedia
