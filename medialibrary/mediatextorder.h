#pragma once

#include <QByteArrayView>
#include <QCollator>
#include <QLocale>

struct sqlite3;

// The order in which the player lists the texts of its library (titles,
// artists, albums, genres, folders): as the user's language collates them,
// accents beside their base letter and case ignored. Texts the language
// holds equal ("abc", "ABC") keep the order of their UTF-8 bytes, so that
// only the same text compares equal and every sort of them comes out alike.
//
// The media database installs it on its connection as the SQL collation
// named by CollationName; code that sorts such texts itself uses an object of
// the same locale, so that its order is the order of the SQL.
//
// Threads: an object is used by one thread at a time (the collator it holds
// is not safe to share); make one per thread.
class MediaTextOrder
{
public:
    static const char CollationName[];

    // The locale whose order the library follows: the program's locale, or,
    // where that is the "C" locale, which names no language, English, whose
    // order is Unicode's common one.
    static QLocale libraryLocale();

    explicit MediaTextOrder(const QLocale &locale = libraryLocale());

    QLocale locale() const { return collator_.locale(); }

    // Below, at or above zero as the UTF-8 text a comes before, is, or comes
    // after b. Bytes that are not UTF-8 compare as replacement characters
    // first, then by their bytes.
    int compare(QByteArrayView a, QByteArrayView b) const;

    // The key of a UTF-8 text for sorting many: keys compare as compare()
    // does, except that texts the language holds equal have equal keys (their
    // bytes decide then). Cheaper than compare() once a text is compared
    // more than a few times.
    QCollatorSortKey sortKey(QByteArrayView text) const;

    // Makes the order the collation CollationName of the connection, with
    // an object of its own that goes with the connection. False when SQLite
    // refused it.
    static bool install(sqlite3 *db, const QLocale &locale = libraryLocale());

private:
    QCollator collator_;
};
