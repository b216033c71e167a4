// Measures the search filter on a library of synthetic media against two
// baselines run on the same rows in the same run: SQLite FTS5 with the
// trigram tokenizer and a plain LIKE scan over the four texts. Prints the
// median time per query from setting the text to the view's update (wall
// time, and below it the searching thread's processor time), the ratios, each side's row count (the
// filter matches loosely, FTS5 exactly), and the build time and size of both indexes. A query is
// timed as the keystroke that completes its text, each of the three replacing the result it held
// before. A text of two characters, which the filter answers by LIKE, is compared with the plain
// LIKE only.
//
// Then, with the same baselines: the first search after a write (a play
// count, a saved media as a scan writes it, once the index has taken it in,
// and the index's merge of such a media into its lists, for a word and for
// the word with a typo), and a whole word typed keystroke by keystroke from
// an empty text.
//
// With --words, the media's texts are words of a real language from a list
// of one word a line (such as /usr/share/dict/american-english, from Debian's
// wamerican), and the texts with a typo are words of the library with a
// letter dropped, two letters swapped or a letter replaced, among them the
// words that most media share. Without it, the texts are made-up words of
// the same few syllables, as before.
//
//     bench_search [--media N] [--rounds R] [--words FILE]

#include "benchsupport.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediangramindexmanager.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectsearchfilter.h"
#include "singletoncreators.h"
#include "syntheticmedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include <sqlite3.h>

namespace {

using SyntheticMedia::exec;

qint64 integer(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : double(values[values.size() / 2]) / 1e6;
}

struct Query
{
    const char *name;
    QString text;
};

// The FTS5 form of a text: every word of three or more characters as a
// phrase, all of them required; shorter texts go through LIKE on the FTS5
// table, which the trigram tokenizer answers by a scan.
QString ftsQuery(const QString &text, QVariantList *values)
{
    const QStringList tokens = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString sql = QStringLiteral(
            "CREATE TEMPORARY TABLE fts_out AS SELECT pl.playlist_id AS playlist_id, pl.media_id "
            "AS media_id, pl.idx AS idx FROM pl, media_fts WHERE pl.media_id = media_fts.rowid "
            "AND ");
    if (text.size() < 3) {
        sql += QStringLiteral("media_fts.title || media_fts.album || media_fts.artist || "
                              "media_fts.albumartist LIKE ?1;");
        values->append(QStringLiteral("%") + text + QStringLiteral("%"));
        return sql;
    }
    QStringList phrases;
    for (const QString &token : tokens)
        phrases.append(QLatin1Char('"') + token + QLatin1Char('"'));
    sql += QStringLiteral("media_fts MATCH ?1;");
    values->append(phrases.join(QStringLiteral(" AND ")));
    return sql;
}

QString likeQuery(const QString &text, QVariantList *values)
{
    QString sql = QStringLiteral("CREATE TEMPORARY TABLE like_out AS SELECT pl.playlist_id AS "
                                 "playlist_id, pl.media_id AS media_id, pl.idx AS idx FROM pl, "
                                 "media WHERE pl.media_id = media.media_id");
    for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        values->append(QStringLiteral("%") + token + QStringLiteral("%"));
        sql += QStringLiteral(" AND title || album || artist || albumartist LIKE ?%1")
                       .arg(values->size());
    }
    return sql + QStringLiteral(";");
}

// The processor time of the calling thread: other processes on a busy
// machine stretch wall times, long ones more than short ones.
qint64 threadProcessorNs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The words of at least minimumLength code units that stand in the texts
// of the most media, the commonest first: their trigrams have the longest
// lists.
QStringList commonestWords(sqlite3 *db, int count, int minimumLength)
{
    QHash<QString, int> media;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT title || ' ' || album || ' ' || artist FROM media;", -1,
                           &stmt, nullptr)
        == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const QString text =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                      sqlite3_column_bytes(stmt, 0));
            QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            words.removeDuplicates();
            for (const QString &word : std::as_const(words)) {
                if (word.size() >= minimumLength)
                    ++media[word];
            }
        }
    }
    sqlite3_finalize(stmt);
    std::vector<std::pair<int, QString>> ranked;
    for (auto it = media.cbegin(); it != media.cend(); ++it)
        ranked.emplace_back(-it.value(), it.key());
    std::sort(ranked.begin(), ranked.end());
    QStringList words;
    for (size_t i = 0; i < ranked.size() && words.size() < count; ++i)
        words.append(ranked[i].second);
    return words;
}

// Times a run: returns its wall time, and its processor time in processor.
template<typename Run>
qint64 timed(qint64 *processor, Run &&run)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 start = threadProcessorNs();
    run();
    *processor = threadProcessorNs() - start;
    return clock.nsecsElapsed();
}

// One baseline's run of a text, timed: the query that build makes of it,
// whose result replaces the output table's rows.
qint64 runBaseline(sqlite3 *db, QString (*build)(const QString &, QVariantList *),
                   const char *output, const QString &text, qint64 *processor)
{
    QVariantList values;
    const QString sql = build(text, &values);
    return timed(processor, [&] {
        exec(db, QStringLiteral("DROP TABLE IF EXISTS %1;").arg(QLatin1String(output)));
        exec(db, sql, values);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchCommandLine commandLine(
            QStringLiteral("Search filter speed against SQLite FTS5 trigram and a LIKE scan."));
    const QCommandLineOption mediaOption = commandLine.addCount(
            QStringLiteral("media"), QStringLiteral("Number of media"), 100000);
    const QCommandLineOption roundsOption = commandLine.addCount(
            QStringLiteral("rounds"), QStringLiteral("Runs per query"), 9, QStringLiteral("R"));
    const QCommandLineOption wordsOption(
            QStringLiteral("words"),
            QStringLiteral("Texts of the words of FILE, one a line (e.g. "
                           "/usr/share/dict/american-english, from the package wamerican), "
                           "instead of made-up words."),
            QStringLiteral("FILE"));
    commandLine.addOption(wordsOption);
    commandLine.process(app);
    const int count = commandLine.count(mediaOption);
    const int rounds = commandLine.count(roundsOption);
    if (!count || !rounds) {
        std::fprintf(stderr, "--media and --rounds need positive numbers.\n");
        return 2;
    }
    const QString wordsFile = commandLine.value(wordsOption);
    SyntheticMedia::Vocabulary vocabulary;
    if (!wordsFile.isEmpty()) {
        QString error;
        if (!vocabulary.load(wordsFile, &error)) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(error));
            return 2;
        }
    }

    initializeSingletons(singletonCreators());
    QTemporaryDir folder;
    if (!BenchSupport::folderMade(folder))
        return 1;
    auto *database = new MediaDatabase(folder.filePath(QStringLiteral("vellora.sqlite3")));
    database->open();
    sqlite3 *db = database->db();
    if (!db) {
        std::fprintf(stderr, "Cannot open the media database.\n");
        return 1;
    }

    // Fixed seed: every run searches the same library.
    QStringList firstTitles;
    if (!(vocabulary.size()
                  ? SyntheticMedia::addMediaOfWords(database, count, 19, vocabulary, &firstTitles)
                  : SyntheticMedia::addMedia(database, count, 19, &firstTitles)))
        return 1;

    QObject owner;
    auto *playList = new PlayList(&owner, database, QStringLiteral("pl"));
    MediaIDList ids;
    for (int id = 1; id <= count; ++id)
        ids.append(id);
    playList->appendMediaIDs(ids);

    // Index builds, timed and sized the same way.
    const char *const ourSize = "SELECT SUM(pgsize) FROM dbstat WHERE name IN ('ngram_index', "
                                "'token_index', 'ngram_index_pending', "
                                "'idx_token_index_media_id');";
    QElapsedTimer timer;
    timer.start();
    qint64 processorStart = threadProcessorNs();
    auto *aspect = new PlayListAspect(playList, QStringLiteral("bench"));
    auto *filter = qobject_cast<PlayListAspectSearchFilter *>(
            aspect->appendExtension(QStringLiteral("SearchFilter")));
    const qint64 ourBuild = timer.nsecsElapsed();
    const qint64 ourBuildProcessor = threadProcessorNs() - processorStart;
    if (!filter) {
        std::fprintf(stderr, "No search filter registered.\n");
        return 1;
    }
    const qint64 ourBytes = integer(db, ourSize);

    timer.restart();
    processorStart = threadProcessorNs();
    database->beginUpdate();
    const bool ftsMade =
            exec(db,
                 QStringLiteral("CREATE VIRTUAL TABLE media_fts USING fts5(title, album, artist, "
                                "albumartist, content='media', content_rowid='media_id', "
                                "tokenize='trigram');"))
            && exec(db,
                    QStringLiteral("INSERT INTO media_fts (rowid, title, album, artist, "
                                   "albumartist) SELECT media_id, title, album, artist, "
                                   "albumartist FROM media;"));
    database->endUpdate();
    const qint64 ftsBuild = timer.nsecsElapsed();
    const qint64 ftsBuildProcessor = threadProcessorNs() - processorStart;
    if (!ftsMade)
        return 1;
    const qint64 ftsBytes =
            integer(db, "SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'media_fts%';");
    database->checkStatements();

    // Words that the library holds, and words of it with a typo. Of a real
    // language's words, those of four letters or more (the most common are
    // shorter, and a text below three letters goes through LIKE), each once.
    QStringList some = firstTitles.join(QLatin1Char(' ')).split(QLatin1Char(' '));
    if (vocabulary.size()) {
        QStringList longer;
        for (const QString &word : std::as_const(some)) {
            if (word.size() >= 4 && !longer.contains(word, Qt::CaseInsensitive))
                longer.append(word);
        }
        some = longer;
    }
    const auto replaced = [](QString word) {
        const qsizetype at = word.size() / 2;
        word[at] = word[at] == u'x' ? u'y' : u'x';
        return word;
    };
    // The longest word with a wrong letter.
    QString typo = some.value(0);
    for (const QString &candidate : std::as_const(some)) {
        if (candidate.size() > typo.size())
            typo = candidate;
    }
    typo = replaced(typo);
    QList<Query> queries = {
        { "1 word", some.value(1) },
        { "2 words", some.value(2) + QLatin1Char(' ') + some.value(3) },
        { "3 words",
          some.value(4) + QLatin1Char(' ') + some.value(5) + QLatin1Char(' ') + some.value(6) },
    };
    if (vocabulary.size()) {
        // Typos in the middle of words of six letters or more, after the
        // words above.
        const auto dropped = [](QString word) { return word.remove(word.size() / 2, 1); };
        const auto swapped = [](QString word) {
            const qsizetype at = word.size() / 2;
            std::swap(word[at - 1], word[at]);
            return word;
        };
        // The first of the words whose typo makes no other word.
        const auto typoOf = [&vocabulary](const QStringList &words, qsizetype *next,
                                          const std::function<QString(QString)> &make) {
            while (*next < words.size()) {
                const QString &word = words.at((*next)++);
                const QString made = make(word);
                if (word.size() >= 6 && made.compare(word, Qt::CaseInsensitive) != 0
                    && !vocabulary.contains(made))
                    return made;
            }
            return QString();
        };
        qsizetype next = 7;
        queries += { "typo: letter dropped", typoOf(some, &next, dropped) };
        queries += { "typo: letters swapped", typoOf(some, &next, swapped) };
        typo = typoOf(some, &next, replaced);
        queries += { "typo: letter replaced", typo };
        // And the words that most media share, whose trigrams have the
        // longest lists.
        const QStringList common = commonestWords(db, 8, 6);
        next = 0;
        for (int i = 0; i < 3; ++i)
            queries += { "typo: common word", typoOf(common, &next, swapped) };
    } else {
        queries += { "word with a typo", typo };
    }
    queries += { "2 characters (LIKE)", some.value(7).left(2).toLower() };

    // Each baseline's run of a text, timed; a text that the filter answers
    // by LIKE has no FTS5 run.
    // Each run leaves its processor time here.
    qint64 processor = 0;
    const auto runFts = [db, &processor](const QString &text) {
        return runBaseline(db, ftsQuery, "fts_out", text, &processor);
    };
    const auto runLike = [db, &processor](const QString &text) {
        return runBaseline(db, likeQuery, "like_out", text, &processor);
    };
    const auto runFilter = [filter, &processor](const QString &text) {
        return timed(&processor, [&] { filter->setFilterText(text); });
    };
    const auto byLike = [](const QString &text) { return text.size() < 3; };
    const auto ratioText = [](double a, double b) {
        return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
    };

    // The same figures in processor time of the searching thread, on a line
    // of their own under a query's.
    const auto printProcessor = [&ratioText](double o, double f, double l, bool noFts) {
        std::printf("%-22s %-22s %9.2f %9s %9.2f %11s %11.2f\n", "  processor time", "", o,
                    noFts ? "-" : qUtf8Printable(QString::number(f, 'f', 2)), l,
                    noFts ? "-" : qUtf8Printable(ratioText(o, f)), o > 0 ? l / o : 0.0);
    };
    std::printf("%d media (%s), %d rounds, median per query\n", count,
                wordsFile.isEmpty() ? "made-up words"
                                    : qUtf8Printable(QStringLiteral("words of ") + wordsFile),
                rounds);
    std::printf("%-22s %-22s %9s %9s %9s %11s %11s %8s %8s %8s\n", "query", "text", "filter ms",
                "FTS5 ms", "LIKE ms", "filter/FTS5", "LIKE/filter", "rows", "FTS5", "LIKE");
    for (const Query &query : queries) {
        std::vector<qint64> ours, fts, like, oursProcessor, ftsProcessor, likeProcessor;
        for (int round = 0; round < rounds; ++round) {
            // The keystroke that completes the text: the view holds the
            // result of the text before it. Each of the three replaces its
            // previous result within the time measured.
            filter->setFilterText(query.text.chopped(1));
            ours.push_back(runFilter(query.text));
            oursProcessor.push_back(processor);
            if (!byLike(query.text)) {
                fts.push_back(runFts(query.text));
                ftsProcessor.push_back(processor);
            }
            like.push_back(runLike(query.text));
            likeProcessor.push_back(processor);
        }
        const double o = median(ours), f = median(fts), l = median(like);
        const QString ftsRows = fts.empty()
                ? QStringLiteral("-")
                : QString::number(database->rowCount(QStringLiteral("fts_out")));
        std::printf("%-22s %-22s %9.2f %9s %9.2f %11s %11.2f %8d %8s %8d\n", query.name,
                    qUtf8Printable(query.text), o,
                    fts.empty() ? "-" : qUtf8Printable(QString::number(f, 'f', 2)), l,
                    qUtf8Printable(ratioText(o, f)), o > 0 ? l / o : 0.0,
                    database->rowCount(filter->outputTableName()), qUtf8Printable(ftsRows),
                    database->rowCount(QStringLiteral("like_out")));
        printProcessor(median(oursProcessor), median(ftsProcessor), median(likeProcessor),
                       fts.empty());
    }

    // The first search after a write: the filter's cached input no longer
    // holds, a saved media is pending in the index, or the index has merged
    // it into its lists, which the filter then reads again whole.
    MediaNGramIndexManager *index = MediaNGramIndexManager::managers().value(database);
    const QString searched = queries.at(0).text;
    const QString before = queries.at(1).text;
    int serial = 0;
    const auto saveMedia = [database, index, &serial] {
        Media media(database);
        media.identify(QStringLiteral("http://bench.example/%1.mp3").arg(++serial));
        media.addMetadata(QStringLiteral("TITLE"), QStringLiteral("Bench Write %1").arg(serial));
        media.applyTagsFromMetadata(media.location());
        media.commit();
        // Once the index has the media's words, as after a scan.
        if (index)
            QMetaObject::invokeMethod(
                    index, [] {}, Qt::BlockingQueuedConnection);
    };
    const auto saveAndMerge = [index, &saveMedia] {
        saveMedia();
        if (index)
            index->mergePending();
    };
    struct Write
    {
        const char *name;
        QString text;
        std::function<void()> write;
    };
    const QList<Write> writes = {
        { "after a play count", searched,
          [database] {
              if (const SharedMediaPointer media = database->mediaByID(1))
                  media->incrementPlayCount();
          } },
        { "after a saved media", searched, saveMedia },
        { "after a merge", searched, saveAndMerge },
        { "typo after a merge", typo, saveAndMerge },
    };
    std::printf("first search after a write, median\n");
    std::printf("%-22s %-22s %9s %9s %9s %11s %11s\n", "write", "text", "filter ms", "FTS5 ms",
                "LIKE ms", "filter/FTS5", "LIKE/filter");
    for (const Write &write : writes) {
        std::vector<qint64> ours, fts, like, oursProcessor, ftsProcessor, likeProcessor;
        for (int round = 0; round < rounds; ++round) {
            filter->setFilterText(before);
            write.write();
            ours.push_back(runFilter(write.text));
            oursProcessor.push_back(processor);
            write.write();
            fts.push_back(runFts(write.text));
            ftsProcessor.push_back(processor);
            write.write();
            like.push_back(runLike(write.text));
            likeProcessor.push_back(processor);
        }
        const double o = median(ours), f = median(fts), l = median(like);
        std::printf("%-22s %-22s %9.2f %9.2f %9.2f %11s %11.2f\n", write.name,
                    qUtf8Printable(write.text), o, f, l, qUtf8Printable(ratioText(o, f)),
                    o > 0 ? l / o : 0.0);
        const double op = median(oursProcessor), fp = median(ftsProcessor),
                     lp = median(likeProcessor);
        std::printf("%-22s %-22s %9.2f %9.2f %9.2f %11s %11.2f\n", "  processor time", "", op, fp,
                    lp, qUtf8Printable(ratioText(op, fp)), op > 0 ? lp / op : 0.0);
    }

    // A word typed from an empty text, each keystroke's result replacing the
    // one before; the baselines run the same texts.
    QString word = some.value(1);
    for (const QString &candidate : some) {
        if (candidate.size() > word.size())
            word = candidate;
    }
    std::vector<qint64> ours, fts, like, oursSlowest;
    for (int round = 0; round < rounds; ++round) {
        filter->setFilterText(QString());
        qint64 total = 0, slowest = 0, ftsTotal = 0, likeTotal = 0;
        for (int typed = 1; typed <= word.size(); ++typed) {
            const QString text = word.left(typed);
            const qint64 took = runFilter(text);
            total += took;
            slowest = std::max(slowest, took);
            ftsTotal += byLike(text) ? runLike(text) : runFts(text);
            likeTotal += runLike(text);
        }
        ours.push_back(total);
        oursSlowest.push_back(slowest);
        fts.push_back(ftsTotal);
        like.push_back(likeTotal);
    }
    const double o = median(ours), f = median(fts), l = median(like);
    std::printf("typing \"%s\" (%d keystrokes), median of the whole word: filter %.2f ms "
                "(slowest keystroke %.2f ms), FTS5 %.2f ms (LIKE below 3 characters), LIKE %.2f "
                "ms; filter/FTS5 %s, LIKE/filter %.2f\n",
                qUtf8Printable(word), int(word.size()), o, median(oursSlowest), f, l,
                qUtf8Printable(ratioText(o, f)), o > 0 ? l / o : 0.0);
    std::printf("index build: filter %.1f ms, FTS5 %.1f ms (%.2fx)\n", double(ourBuild) / 1e6,
                double(ftsBuild) / 1e6, ftsBuild > 0 ? double(ourBuild) / double(ftsBuild) : 0.0);
    std::printf("  processor time: filter %.1f ms, FTS5 %.1f ms (%.2fx)\n",
                double(ourBuildProcessor) / 1e6, double(ftsBuildProcessor) / 1e6,
                ftsBuildProcessor > 0 ? double(ourBuildProcessor) / double(ftsBuildProcessor)
                                      : 0.0);
    std::printf("index size: filter %.1f MB, FTS5 %.1f MB (%.2fx)\n", double(ourBytes) / 1048576.0,
                double(ftsBytes) / 1048576.0,
                ftsBytes > 0 ? double(ourBytes) / double(ftsBytes) : 0.0);

    delete playList;
    MediaNGramIndexManager::shutdown(database);
    // FTS5 keeps statements of its own prepared while its table is known to
    // the connection; the database must not be closed under them.
    exec(db, QStringLiteral("DROP TABLE media_fts;"));
    delete database;
    return 0;
}
