/*
 * Fills the media table of a MediaDatabase with made-up rows, their texts either from random
 * syllables or from a Vocabulary that ranks a word list once and draws toward its front. Rows go
 * in through exec, one prepared statement with every value bound as text; both adders wrap their
 * inserts in beginUpdate and endUpdate. Every generator takes its seed, so the same seed and word
 * list give the same rows.
 */
#include "syntheticmedia.h"

#include "mediadatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <tuple>

namespace {

const char *const syllables[] = { "ka",  "lo",  "mi",  "ren", "sa",  "tor", "vel", "dun",
                                  "bri", "ox",  "qua", "zel", "fin", "mor", "ath", "ul",
                                  "ne",  "gra", "pe",  "sho", "wy",  "cal", "dre", "ix" };

// Debian's dictionaries by file name, for the message when one is missing.
const char *const dictionaryPackages[][2] = {
    { "american-english", "wamerican" }, { "british-english", "wbritish" },
    { "ngerman", "wngerman" },           { "french", "wfrench" },
    { "spanish", "wspanish" },           { "italian", "witalian" },
};

QString capitalised(QString word)
{
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

// A rank from 0 to count - 1, rank r with a probability of about
// 1 / (r + 1), as words and artists come in natural texts and libraries.
qsizetype drawRank(QRandomGenerator &random, qsizetype count)
{
    // u from generateDouble lies in [0, 1), so the value lies in [0, count); for count 100, u =
    // 0.5 gives exp(0.5 · ln 101) − 1 ≈ 9.05, rank 9, and rank 0 needs u below ln 2 / ln 101 ≈
    // 0.15.
    const double rank = std::exp(random.generateDouble() * std::log(double(count) + 1.0)) - 1.0;
    return std::min(qsizetype(rank), count - 1);
}

// Only the id is formatted into the SQL text; the filename "<id>.ogg" and the four texts are bound
// as ?1 to ?5, so quotes in generated words need no escaping.
bool insertMedia(sqlite3 *db, int id, const QString &title, const QString &album,
                 const QString &artist, const QString &albumArtist)
{
    return SyntheticMedia::exec(
            db,
            QStringLiteral("INSERT INTO media (media_id, filename, title, album, artist, "
                           "albumartist) VALUES (%1, ?1, ?2, ?3, ?4, ?5);")
                    .arg(id),
            { QStringLiteral("%1.ogg").arg(id), title, album, artist, albumArtist });
}

} // namespace

namespace SyntheticMedia {

bool Vocabulary::load(const QString &path, QString *error)
{
    // Both containers are cleared first, so a failed load leaves an empty vocabulary rather than
    // the previous one.
    byRank_.clear();
    lowerCased_.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("Cannot read the word list %1: %2.").arg(path, file.errorString());
        const QString name = QFileInfo(path).fileName();
        for (const auto &entry : dictionaryPackages) {
            if (name == QLatin1String(entry[0]))
                *error += QStringLiteral(" It comes with the Debian package %1: apt-get install "
                                         "%1 (scripts/deps --test installs it).")
                                  .arg(QLatin1String(entry[1]));
        }
        return false;
    }
    // Words of letters alone: the possessives ("Aaron's") would only repeat
    // their words.
    while (!file.atEnd()) {
        // trimmed() drops the line end; a line holding any non-letter, such as an apostrophe or a
        // digit, is skipped by the test below.
        const QString word = QString::fromUtf8(file.readLine()).trimmed();
        if (!word.isEmpty()
            && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); }))
            byRank_.append(word);
    }
    if (byRank_.isEmpty()) {
        *error = QStringLiteral("The word list %1 holds no word.").arg(path);
        return false;
    }
    // Common words are short ones: ranked by length with some play, and
    // at random among equal ranks, in an order that a fixed seed makes the
    // same on every run.
    QRandomGenerator random(7);
    struct Keyed
    {
        int length;
        quint32 tieBreak;
        QString word;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(byRank_.size()));
    for (const QString &word : std::as_const(byRank_)) {
        // Up to 15 of jitter: a 3-letter word keys between 3 and 18, an 8-letter one between 8 and
        // 23, so short words mostly lead but not strictly.
        const int length = int(word.size()) + int(random.bounded(16));
        keyed.push_back({ length, random.generate(), word });
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        return std::tie(a.length, a.tieBreak, a.word) < std::tie(b.length, b.tieBreak, b.word);
    });
    for (size_t i = 0; i < keyed.size(); ++i) {
        byRank_[qsizetype(i)] = keyed[i].word;
        // The lower-cased forms let contains() ignore case.
        lowerCased_.insert(keyed[i].word.toLower());
    }
    return true;
}

bool Vocabulary::contains(const QString &word) const
{
    return lowerCased_.contains(word.toLower());
}

QString Vocabulary::word(QRandomGenerator &random) const
{
    return byRank_.at(drawRank(random, byRank_.size()));
}

QString Vocabulary::words(QRandomGenerator &random, int count) const
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(capitalised(word(random)));
    return list.join(QLatin1Char(' '));
}

QString word(QRandomGenerator &random)
{
    QString text;
    const int count = 2 + int(random.bounded(3));
    for (int i = 0; i < count; ++i)
        text += QLatin1String(syllables[random.bounded(int(std::size(syllables)))]);
    text[0] = text[0].toUpper();
    return text;
}

QString words(QRandomGenerator &random, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(word(random));
    return list.join(QLatin1Char(' '));
}

bool exec(sqlite3 *db, const QString &sql, const QVariantList &values)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    // A statement that fails to prepare is printed with its SQL text, and false comes back before
    // anything is bound.
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n%s\n", sqlite3_errmsg(db), utf8.constData());
        return false;
    }
    // The UTF-8 buffers stay in texts until the statement is finalized, because SQLITE_STATIC lets
    // SQLite read the bound bytes without copying them.
    QList<QByteArray> texts;
    for (int i = 0; i < values.size(); ++i) {
        texts.append(values.at(i).toString().toUtf8());
        sqlite3_bind_text(stmt, i + 1, texts.last().constData(), int(texts.last().size()),
                          SQLITE_STATIC);
    }
    int rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

bool addMedia(MediaDatabase *database, int count, quint32 seed, QStringList *firstTitles)
{
    sqlite3 *db = database->db();
    if (!db)
        return false;
    QRandomGenerator random(seed);
    bool ok = true;
    database->beginUpdate();
    // The loop ends at the first failed insert; endUpdate still runs.
    for (int id = 1; id <= count && ok; ++id) {
        const QString title = words(random, 1 + int(random.bounded(3)));
        if (firstTitles && firstTitles->size() < 16)
            firstTitles->append(title);
        // The arguments in the order they are drawn, as the seed has
        // always drawn them.
        const QString album = words(random, 2);
        const QString artist = words(random, 1);
        ok = insertMedia(db, id, title, album, artist, words(random, 1));
    }
    database->endUpdate();
    return ok;
}

bool addMediaOfWords(MediaDatabase *database, int count, quint32 seed, const Vocabulary &vocabulary,
                     QStringList *firstTitles)
{
    sqlite3 *db = database->db();
    if (!db)
        return false;
    QRandomGenerator random(seed);
    // Artists of one to three words; a few of them have many albums.
    QStringList artists;
    // One artist per 40 rows, at least one: 1000 rows give 25 artists, 30 rows give 1.
    for (int i = 0, n = std::max(1, count / 40); i < n; ++i)
        artists.append(vocabulary.words(random, 1 + int(random.bounded(3))));
    // Artists are drawn by the same skewed rank, so the first few in the list get many albums.
    const auto anArtist = [&] { return artists.at(drawRank(random, artists.size())); };
    // Titles of one to six words, two or three most often.
    static const int titleWords[] = { 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6 };
    const QString various = QStringLiteral("Various Artists");
    bool ok = true;
    database->beginUpdate();
    // id advances only in the inner track loop; the outer loop starts another album until count
    // rows are written or an insert fails.
    for (int id = 1; id <= count && ok;) {
        // About one album in ten is a compilation: album artist "Various Artists", with an artist
        // drawn afresh for each track.
        const bool compilation = random.bounded(10) == 0;
        const QString albumArtist = compilation ? various : anArtist();
        const QString album = vocabulary.words(random, 1 + int(random.bounded(4)));
        for (int track = 0, tracks = 6 + int(random.bounded(10));
             track < tracks && id <= count && ok; ++track, ++id) {
            const QString title = vocabulary.words(
                    random, titleWords[random.bounded(int(std::size(titleWords)))]);
            if (firstTitles && firstTitles->size() < 64)
                firstTitles->append(title);
            ok = insertMedia(db, id, title, album, compilation ? anArtist() : albumArtist,
                             albumArtist);
        }
    }
    database->endUpdate();
    return ok;
}

} // namespace SyntheticMedia
