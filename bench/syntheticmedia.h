// Synthetic media rows for the benchmarks: titles, albums and artists made
// of random syllables from a fixed seed, written straight into the media
// table of a real database.

#pragma once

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

// Adds media 1..count in one update. The same seed gives the same library;
// the first titles written come back in firstTitles (up to 16).
bool addMedia(MediaDatabase *database, int count, quint32 seed, QStringList *firstTitles = nullptr);

} // namespace SyntheticMedia
