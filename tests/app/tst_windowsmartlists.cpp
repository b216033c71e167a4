// The lists that the library's statistics fill, in the real program: what
// was played shows in "Recently played" and "Most played" in the order of
// the plays, at once when such a list is shown and again after a restart;
// "Recently added" lists the collection's files.
// Items are found by their object names in the list of named items that the
// window prints when F12 is pressed.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <sqlite3.h>

using namespace VelloraTest;

namespace {

// One column of a query on the program's database, read beside the running
// program; empty when it cannot be read now.
QStringList queryColumn(const char *sql, const QString &value = QString())
{
    QStringList result;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(databaseFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            const QByteArray utf8 = value.toUtf8();
            if (!value.isNull())
                sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()),
                                  SQLITE_TRANSIENT);
            while (sqlite3_step(statement) == SQLITE_ROW)
                result.append(QString::fromUtf8(
                        reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// How often the library counted the track as played.
int playCount(const QString &title)
{
    const QStringList counts = queryColumn("SELECT playcount FROM media WHERE title = ?1;", title);
    return counts.isEmpty() ? -1 : counts.first().toInt();
}

// The titles of the rows of "Recently played" as stored, in their order.
QStringList storedRecentlyPlayed()
{
    return queryColumn("SELECT m.title FROM recently_played r JOIN media m USING (media_id) "
                       "ORDER BY r.idx;");
}

QStringList titles(std::initializer_list<const char *> list)
{
    QStringList names;
    for (const char *title : list)
        names.append(QLatin1String(title));
    return names;
}

} // namespace

class TestWindowSmartLists : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsWhatWasPlayedInOrder();

private:
    // Plays the track of the list shown by a double click and waits until
    // the library has counted that play.
    bool play(X11Window &window, const QString &title);
    // Shows the playlist and waits until its list shows these tracks, from
    // the top; false, with what it showed, when it does not.
    bool showsInOrder(X11Window &window, const QString &playList, const QStringList &titles);
    // The same for a list whose first track is known and the others tie.
    bool showsFirst(X11Window &window, const QString &playList, const QString &first, int rows);
};

void TestWindowSmartLists::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(makeMusicFolder());
}

bool TestWindowSmartLists::play(X11Window &window, const QString &title)
{
    if (!waitForItem(window, QStringLiteral("track:") + title))
        return false;
    const int before = playCount(title);
    window.doubleClick(item(QStringLiteral("track:") + title));
    // A play counts once it has gone on for a moment; each play waits for
    // its count, so that no two plays share the second they are stamped
    // with.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        if (playCount(title) == before + 1)
            return true;
        QTest::qWait(200);
    }
    qWarning("The play of %s was not counted (%d before, %d now)", qPrintable(title), before,
             playCount(title));
    return false;
}

bool TestWindowSmartLists::showsInOrder(X11Window &window, const QString &playList,
                                        const QStringList &titles)
{
    return showPlayList(window, playList) && waitForRows(window, QStringLiteral("track:"), titles);
}

bool TestWindowSmartLists::showsFirst(X11Window &window, const QString &playList,
                                      const QString &first, int rows)
{
    if (!showPlayList(window, playList))
        return false;
    const auto isRight = [&] {
        const QStringList shown = rowTitles(QStringLiteral("track:"));
        return shown.size() == rows && shown.first() == first;
    };
    if (waitForList(window, isRight))
        return true;
    qWarning("%s shows %s instead of %s first of %d", qPrintable(playList),
             qPrintable(rowTitles(QStringLiteral("track:")).join(QStringLiteral(", "))),
             qPrintable(first), rows);
    return false;
}

void TestWindowSmartLists::listsWhatWasPlayedInOrder()
{
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        // The long tones alone, all on screen.
        QVERIFY(waitForItem(window, QStringLiteral("genre:") + QLatin1String(longTonesGenre)));
        window.click(item(QStringLiteral("genre:") + QLatin1String(longTonesGenre)));
        // Orders that neither the tracks' numbers nor their titles give.
        for (const char *title : { "Row One", "Row Two", "Row Three", "Row Two" })
            QVERIFY(play(window, QLatin1String(title)));

        // Shown, the lists have the plays of this session already.
        QVERIFY(showsInOrder(window, QStringLiteral("Recently played"),
                             titles({ "Row Two", "Row Three", "Row One" })));
        QVERIFY(listItems(window));
        QCOMPARE(itemText(QStringLiteral("resultCount")), QStringLiteral("3 tracks"));
        // Row One and Row Three were played once each, in either order.
        QVERIFY(showsFirst(window, QStringLiteral("Most played"), QStringLiteral("Row Two"), 3));

        // One more play that no list has shown before the restart.
        window.click(item(QStringLiteral("playlist:Music Collection")));
        QVERIFY(play(window, QStringLiteral("Row Four")));
        // The whole collection again, which the next start lists.
        window.click(item(QStringLiteral("genre:All")));
        QTRY_COMPARE_WITH_TIMEOUT(listItems(window) ? itemText(QStringLiteral("resultCount"))
                                                    : QString(),
                                  QStringLiteral("%1 tracks").arg(expectedTracks_), 20000);
        quit(player);
    }

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    // The start fills the lists, shown or not.
    QTRY_COMPARE_WITH_TIMEOUT(
            storedRecentlyPlayed(),
            QStringList({ QStringLiteral("Row Four"), QStringLiteral("Row Two"),
                          QStringLiteral("Row Three"), QStringLiteral("Row One") }),
            20000);
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(showsInOrder(window, QStringLiteral("Recently played"),
                         titles({ "Row Four", "Row Two", "Row Three", "Row One" })));
    QVERIFY(showsFirst(window, QStringLiteral("Most played"), QStringLiteral("Row Two"), 4));
    QVERIFY(showPlayList(window, QStringLiteral("Recently added")));
    QTRY_COMPARE_WITH_TIMEOUT(listItems(window) ? itemText(QStringLiteral("resultCount"))
                                                : QString(),
                              QStringLiteral("%1 tracks").arg(expectedTracks_), 20000);
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowSmartLists)
#include "tst_windowsmartlists.moc"
