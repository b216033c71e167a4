/*
 * Checks how PlaybackController picks the next and previous rows under each play order, repeat and
 * random toggle, and after the shown list changes under the playing track. Each slot builds songs
 * and a controller through PlaybackControllerTestFixture helpers (addSongs, makeController,
 * makeBrowsingController), then drives the controller directly or through its recording backend.
 * The tests read backend->calls as strings and advance the fixture clock clockMs_ to control time.
 * Data-driven slots pair a _data table of inputs and expected rows with a body that fetches each
 * column and runs one scenario per row.
 */
#include "playbackcontrollertestfixture.h"

// The play orders and the repeat and shuffle toggles: which row plays next,
// and back, including after the list shown has changed under the playing track.
class TestPlaybackControllerOrder : public PlaybackControllerTestFixture
{
    Q_OBJECT

private slots:
    void metaObjectSurface();
    void playOrders_data();
    void playOrders();
    void relativeIndexIsLimited();
    void shuffleWithFixedSeed();
    void randomOrderDrawsEvenly();
    void repeatRandomWraps();
    void reallyRandomKeepsChanging();
    void outOfRangeEnums();
    void toggles_data();
    void toggles();
    void nextAfterBrowsing_data();
    void nextAfterBrowsing();
    void previousOfAHiddenItem();
    void restartOrPrevious_data();
    void restartOrPrevious();
    void repeatOneAtEnd();
};

void TestPlaybackControllerOrder::metaObjectSurface()
{
    // Checks that the names the property system and the interface look up by string exist, so a
    // rename shows up here rather than failing silently at run time.
    const QMetaObject &meta = PlaybackController::staticMetaObject;
    const char *properties[] = { "aspectSource",
                                 "activeItemIndex",
                                 "activeMediaID",
                                 "activeItemSet",
                                 "activeItem",
                                 "playStatus",
                                 "playOrder",
                                 "randomMode",
                                 "isRepeatOneActivated",
                                 "isRepeatAllActivated",
                                 "isRandomActivated",
                                 "minimalUpdateInterval",
                                 "minimalMediaLengthForResuming",
                                 "supportsVolume",
                                 "volume",
                                 "playbackQueue" };
    for (const char *name : properties)
        QVERIFY2(meta.indexOfProperty(name) >= 0, name);

    const QMetaEnum order = meta.enumerator(meta.indexOfEnumerator("PlayOrder"));
    // The toggle table below writes play orders as the raw numbers 0 to 4, so these enum values
    // are pinned here.
    QCOMPARE(order.keyToValue("PlayOrderRepeatRandom"), 4);
    QCOMPARE(order.keyToValue("PlayOrderMax"), 5);
    const QMetaEnum status = meta.enumerator(meta.indexOfEnumerator("PlayStatus"));
    QCOMPARE(status.keyToValue("PlayStatusPaused"), 2);
    const QMetaEnum mode = meta.enumerator(meta.indexOfEnumerator("RandomMode"));
    QCOMPARE(mode.keyToValue("RandomModeReallyRandom"), 1);

    QVERIFY(meta.indexOfSlot("restartCurrentPlaybackOrPlayPreviousItem()") >= 0);
    QVERIFY(meta.indexOfSignal("activeItemHasLastPlayPosition(int)") >= 0);
    QVERIFY(meta.indexOfMethod("relativeActiveItemIndex(int,bool)") >= 0);
    QVERIFY(meta.indexOfMethod("resumeAtLastPlayPosition()") >= 0);

    // The first registered factory's backend, set up with the stored values.
    PlaybackController controller;
    QCOMPARE(controller.backendName(), QStringLiteral("Recording"));
    QVERIFY(backendOf(&controller));
    // These three defaults are checked on a fresh controller, before any setter runs.
    QCOMPARE(controller.volume(), 100);
    QCOMPARE(controller.minimalUpdateInterval(), 500);
    QCOMPARE(controller.minimalMediaLengthForResuming(), 600);
    QCOMPARE(controller.activeItemIndex(), -1);
    QVERIFY(!controller.activeItemSet());
    QCOMPARE(controller.playStatus(), PlaybackController::PlayStatusStopped);
}

void TestPlaybackControllerOrder::playOrders_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("previous");

    // Worked row: normal order, five rows, active row 4 gives next -1 because nothing follows the
    // last row, and previous 3.
    const int normal = PlaybackController::PlayOrderNormal;
    const int all = PlaybackController::PlayOrderRepeatAll;
    const int one = PlaybackController::PlayOrderRepeatOne;
    const int random = PlaybackController::PlayOrderRandom;
    const int repeatRandom = PlaybackController::PlayOrderRepeatRandom;
    QTest::newRow("normal, middle") << normal << 5 << 2 << 0 << 3 << 1;
    QTest::newRow("normal, last row ends") << normal << 5 << 4 << 0 << -1 << 3;
    QTest::newRow("normal, nothing before the first") << normal << 5 << 0 << 0 << 1 << -1;
    // With no active row, every order falls back to the renderer's selected row, so next and
    // previous are both 3.
    QTest::newRow("normal, no active row: the selected row itself")
            << normal << 5 << -1 << 3 << 3 << 3;
    QTest::newRow("repeat all, last wraps") << all << 5 << 4 << 0 << 0 << 3;
    QTest::newRow("repeat all, first wraps back") << all << 5 << 0 << 0 << 1 << 4;
    QTest::newRow("repeat one, the active row") << one << 5 << 2 << 0 << 2 << 2;
    QTest::newRow("repeat one, no active row: the selected") << one << 5 << -1 << 3 << 3 << 3;
    // With one row, the shuffle holds only the active row, so plain random has nothing left and
    // ends, while repeat random starts over at that same row.
    QTest::newRow("random, one row ends") << random << 1 << 0 << 0 << -1 << -1;
    QTest::newRow("repeat random, one row again") << repeatRandom << 1 << 0 << 0 << 0 << 0;
}

void TestPlaybackControllerOrder::playOrders()
{
    QFETCH(int, order);
    QFETCH(int, rows);
    QFETCH(int, active);
    QFETCH(int, selected);
    QFETCH(int, next);
    QFETCH(int, previous);

    PlaybackController *controller = makeController(addSongs(rows, 200));
    QVERIFY(renderer_);
    // The selection is set before the order and active index because it is the fallback when
    // active is -1.
    renderer_->setSelectedItemIndex(selected);
    QCOMPARE(renderer_->selectedItemIndex(), selected);
    controller->setPlayOrder(PlaybackController::PlayOrder(order));
    controller->setActiveItemIndex(active);
    QCOMPARE(controller->nextActiveItemIndex(), next);
    QCOMPARE(controller->previousActiveItemIndex(), previous);
}

void TestPlaybackControllerOrder::relativeIndexIsLimited()
{
    PlaybackController *controller = makeController(addSongs(5, 200));
    // From row 1 in five rows, -3 would give -2 and is held at 0, and +10 would give 11 and is
    // held at the last row, 4.
    controller->setActiveItemIndex(1);
    QCOMPARE(controller->relativeActiveItemIndex(-3), 0);
    QCOMPARE(controller->relativeActiveItemIndex(10), 4);
    QCOMPARE(controller->relativeActiveItemIndex(0), 1);
    // Once detached there is no list to walk, so next is -1 and previousItem returns null.
    controller->detach();
    QCOMPARE(controller->nextActiveItemIndex(), -1);
    QVERIFY(!controller->previousItem(false));
}

void TestPlaybackControllerOrder::shuffleWithFixedSeed()
{
    const MediaIDList ids = addSongs(10, 200);
    PlaybackController *controller = makeController(ids);
    controller->setPlayOrder(PlaybackController::PlayOrderRandom);
    controller->setActiveItemIndex(7);

    // Peeking does not move along the table.
    const int first = controller->nextActiveItemIndex(false);
    QCOMPARE(controller->nextActiveItemIndex(false), first);
    QVERIFY(first != 7);

    // One round visits every other row once, then ends.
    QList<int> round;
    // Ten rows minus the active row 7 leave nine steps in one round.
    for (int i = 0; i < 9; ++i)
        round.append(controller->nextActiveItemIndex(true));
    QCOMPARE(round.first(), first);
    // The step past the round's end answers -1. That failed step leaves the position on
    // round.at(8), so going back gives round.at(7).
    QCOMPARE(controller->nextActiveItemIndex(true), -1);
    QList<int> sorted = round;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, (QList<int>{ 0, 1, 2, 3, 4, 5, 6, 8, 9 }));
    // Going back walks the table backwards, to the row that opened it.
    QCOMPARE(controller->previousActiveItemIndex(true), round.at(7));

    // The same seed shuffles the same way.
    auto *twin = new PlaybackController(owner_.get());
    // The twin matches round only if the fixture's controller was seeded with 7 as well, so both
    // build the same table.
    twin->setShuffleSeed(7);
    twin->attachTo(renderer_);
    twin->setPlayOrder(PlaybackController::PlayOrderRandom);
    twin->setActiveItemIndex(7);
    QList<int> twinRound;
    for (int i = 0; i < 9; ++i)
        twinRound.append(twin->nextActiveItemIndex(true));
    QCOMPARE(twinRound, round);
}

// The shuffle and the random steps take the standard uniform distributions
// over the controller's generator: the remainder of a raw draw would favour
// some rows over others.
void TestPlaybackControllerOrder::randomOrderDrawsEvenly()
{
    const MediaIDList ids = addSongs(10, 200);
    PlaybackController *controller = makeController(ids);
    controller->setShuffleSeed(1234);
    controller->setPlayOrder(PlaybackController::PlayOrderRandom);
    controller->setActiveItemIndex(4);

    // The expected order is rebuilt by hand: shuffle 0 to 9 with a generator seeded 1234, then
    // swap the active row 4 to the front. The round is the rest of the table, nine entries.
    std::vector<int> expected(10);
    std::iota(expected.begin(), expected.end(), 0);
    std::mt19937 generator(1234);
    std::shuffle(expected.begin(), expected.end(), generator);
    std::iter_swap(std::find(expected.begin(), expected.end(), 4), expected.begin());
    std::vector<int> round;
    round.reserve(9);
    for (int i = 0; i < 9; ++i)
        round.push_back(controller->nextActiveItemIndex(true));
    QCOMPARE(round, std::vector<int>(expected.begin() + 1, expected.end()));

    // In really random mode each step is one uniform draw over 0 to 9 from the generator reseeded
    // with 99. The active row itself can be drawn.
    controller->setRandomMode(PlaybackController::RandomModeReallyRandom);
    controller->setShuffleSeed(99);
    std::mt19937 steps(99);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(controller->nextActiveItemIndex(true),
                 std::uniform_int_distribution<int>(0, 9)(steps));
}

void TestPlaybackControllerOrder::repeatRandomWraps()
{
    // Four rows with row 2 active: the first three steps cover 0, 1 and 3 in some order.
    PlaybackController *controller = makeController(addSongs(4, 200));
    controller->setPlayOrder(PlaybackController::PlayOrderRepeatRandom);
    controller->setActiveItemIndex(2);
    QSet<int> seen;
    for (int i = 0; i < 3; ++i)
        seen.insert(controller->nextActiveItemIndex(true));
    QCOMPARE(seen, (QSet<int>{ 0, 1, 3 }));
    // Past the end of the table: its start, the row that was active.
    QCOMPARE(controller->nextActiveItemIndex(true), 2);
}

void TestPlaybackControllerOrder::reallyRandomKeepsChanging()
{
    PlaybackController *controller = makeController(addSongs(10, 200));
    controller->setPlayOrder(PlaybackController::PlayOrderRandom);
    controller->setRandomMode(PlaybackController::RandomModeReallyRandom);
    controller->setActiveItemIndex(9);
    QSet<int> seen;
    // Fifty steps over ten rows, each checked to stay in range.
    for (int i = 0; i < 50; ++i) {
        const int row = controller->nextActiveItemIndex(true);
        QVERIFY(row >= 0 && row < 10);
        seen.insert(row);
    }
    // Every step picks anew; a generator seeded again at each step would
    // answer the same row all along.
    QVERIFY2(seen.size() > 3, qPrintable(QString::number(seen.size())));
}

void TestPlaybackControllerOrder::outOfRangeEnums()
{
    PlaybackController *controller = makeController(addSongs(3, 200));
    QSignalSpy orders(controller, &PlaybackController::playOrderChanged);
    // 9 is above the last order and is held at 4, repeat random. -2 is held at 0, normal. Both
    // calls change the value, so two change signals are counted.
    controller->setPlayOrder(PlaybackController::PlayOrder(9));
    QCOMPARE(int(controller->playOrder()), 4);
    controller->setPlayOrder(PlaybackController::PlayOrder(-2));
    QCOMPARE(int(controller->playOrder()), 0);
    QCOMPARE(orders.count(), 2);

    // Other random modes are kept as they are and pick at random.
    controller->setPlayOrder(PlaybackController::PlayOrderRandom);
    // A random mode above the known ones is stored unchanged and still yields a row. A negative
    // mode is held at 0.
    controller->setRandomMode(PlaybackController::RandomMode(5));
    QCOMPARE(int(controller->randomMode()), 5);
    QVERIFY(controller->nextActiveItemIndex() >= 0);
    controller->setRandomMode(PlaybackController::RandomMode(-3));
    QCOMPARE(int(controller->randomMode()), 0);

    // Through the property, as the interface writes it.
    QVERIFY(controller->setProperty("randomMode", 7));
    QCOMPARE(controller->property("randomMode").toInt(), 7);
}

void TestPlaybackControllerOrder::toggles_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("announced");

    // The toggles are invoked by name, so these strings must match invokable methods.
    const QString order = QStringLiteral("togglePlayOrder");
    const QString repeat = QStringLiteral("toggleRepeatPlayOrder");
    const QString random = QStringLiteral("toggleRandomPlayOrder");
    // togglePlayOrder steps to the next order, and from 4, the last before PlayOrderMax, it wraps
    // to 0.
    QTest::newRow("order: normal") << 0 << order << 1 << true;
    QTest::newRow("order: repeat random to normal") << 4 << order << 0 << true;
    // toggleRepeatPlayOrder cycles normal, all, one and back among the plain orders, and swaps 3
    // and 4 among the random ones.
    QTest::newRow("repeat: normal") << 0 << repeat << 1 << true;
    QTest::newRow("repeat: all") << 1 << repeat << 2 << true;
    QTest::newRow("repeat: one") << 2 << repeat << 0 << true;
    QTest::newRow("repeat: random") << 3 << repeat << 4 << true;
    QTest::newRow("repeat: repeat random") << 4 << repeat << 3 << true;
    // toggleRandomPlayOrder adds or removes random while keeping repeat all: 0 and 3 swap, 1 and 4
    // swap. Repeat one has no random form, so it stays 2 and no signal is sent.
    QTest::newRow("random: normal") << 0 << random << 3 << true;
    QTest::newRow("random: all") << 1 << random << 4 << true;
    QTest::newRow("random: random") << 3 << random << 0 << true;
    QTest::newRow("random: repeat random") << 4 << random << 1 << true;
    QTest::newRow("random: repeat one stays") << 2 << random << 2 << false;
}

void TestPlaybackControllerOrder::toggles()
{
    QFETCH(int, start);
    QFETCH(QString, toggle);
    QFETCH(int, expected);
    QFETCH(bool, announced);

    PlaybackController controller;
    controller.setPlayOrder(PlaybackController::PlayOrder(start));
    QSignalSpy spy(&controller, &PlaybackController::playOrderChanged);
    // invokeMethod returns false when no invokable method has that name, which fails the test
    // here.
    QVERIFY(QMetaObject::invokeMethod(&controller, toggle.toLatin1().constData()));
    QCOMPARE(int(controller.playOrder()), expected);
    QCOMPARE(spy.count(), announced ? 1 : 0);
    // The three flags follow from the order alone: random for 3 and 4, repeat all for 1 and 4,
    // repeat one only for 2.
    QCOMPARE(controller.isRandomActivated(), expected == 3 || expected == 4);
    QCOMPARE(controller.isRepeatAllActivated(), expected == 1 || expected == 4);
    QCOMPARE(controller.isRepeatOneActivated(), expected == 2);
}

void TestPlaybackControllerOrder::nextAfterBrowsing_data()
{
    // The list is a0 a1 a2 a3 a4 in genres G1 G2 G1 G2 G3. A row is played
    // from the whole list, then a genre is chosen (with a second choice and
    // start in between for some rows) while it plays: the titles that
    // follow, one per end of a track, until playback stops.
    QTest::addColumn<int>("playOrder");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("firstGenre");
    QTest::addColumn<QString>("secondStart");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<bool>("handedOverFirst");
    QTest::addColumn<QStringList>("following");

    struct Case
    {
        const char *name;
        // An empty firstGenre and secondStart means there is no second choice and start before the
        // final genre is chosen.
        int playOrder;
        const char *start;
        const char *firstGenre;
        const char *secondStart;
        const char *genre;
        QStringList following;
    };
    const int normal = PlaybackController::PlayOrderNormal;
    const Case cases[] = {
        { "shown: the row after it there", normal, "a0", "", "", "G1", { "a2" } },
        { "hidden: the one after it where it started", normal, "a1", "", "", "G1", { "a2" } },
        { "hidden, and so is the one after: on through the started list",
          normal,
          "a0",
          "",
          "",
          "G3",
          { "a1", "a2", "a3", "a4" } },
        { "hidden at the end of the started list: nothing", normal, "a4", "", "", "G1", {} },
        { "started again from a browsed list: that list plays",
          normal,
          "a0",
          "G2",
          "a1",
          "G1",
          { "a3" } },
        { "repeat all: the started list wraps",
          PlaybackController::PlayOrderRepeatAll,
          "a3",
          "",
          "",
          "G1",
          { "a4", "a0", "a2", "a0", "a2" } },
        { "repeat one: the hidden track again",
          PlaybackController::PlayOrderRepeatOne,
          "a1",
          "",
          "",
          "G1",
          { "a1", "a1" } },
    };
    for (const Case &c : cases) {
        // Each case runs twice, once with the hand-over before the genre change and once after,
        // giving fourteen rows.
        for (bool handedOverFirst : { true, false }) {
            QTest::addRow("%s, %s", c.name,
                          handedOverFirst ? "next handed over before" : "next handed over after")
                    << c.playOrder << QString::fromLatin1(c.start)
                    << QString::fromLatin1(c.firstGenre) << QString::fromLatin1(c.secondStart)
                    << QString::fromLatin1(c.genre) << handedOverFirst << c.following;
        }
    }
}

// What plays next after the list shown has changed under the playing track
// is the same whether the next track had been handed to the backend before
// the change or not, and the backend holds that track at the end.
void TestPlaybackControllerOrder::nextAfterBrowsing()
{
    QFETCH(int, playOrder);
    QFETCH(QString, start);
    QFETCH(QString, firstGenre);
    QFETCH(QString, secondStart);
    QFETCH(QString, genre);
    QFETCH(bool, handedOverFirst);
    QFETCH(QStringList, following);

    const QStringList genres{ "G1", "G2", "G1", "G2", "G3" };
    QHash<int, QString> names;
    MediaIDList ids;
    // The songs are added between beginUpdate and endUpdate, so the database applies them
    // together.
    database()->beginUpdate();
    for (int i = 0; i < genres.size(); ++i) {
        const QString name = QStringLiteral("a%1").arg(i);
        ids.append(addSong(name, 200, QStringLiteral("song"), genres.at(i)));
        names.insert(ids.last(), name);
    }
    database()->endUpdate();
    PlaybackController *controller = nullptr;
    PlayListAspectOverviewFilter *filter = makeBrowsingController(ids, &controller);
    QVERIFY(filter);
    controller->setPlayOrder(PlaybackController::PlayOrder(playOrder));
    RecordingPlaybackBackend *backend = backendOf(controller);
    const auto shown = [this, &names] {
        QStringList titles;
        for (const PlayListItem *item : renderer_->items())
            titles.append(names.value(item->mediaID()));
        return titles;
    };
    const auto playRow = [&](const QString &name) {
        // playRow finds the title in the shown list, selects that row and starts it. The name
        // gives the expected ID: "a3" yields index 3 into ids.
        const int row = int(shown().indexOf(name));
        QVERIFY(row >= 0);
        renderer_->setSelectedItemIndex(row);
        controller->stopCurrentPlaybackAndPlayCurrentItem();
        QCOMPARE(controller->activeMediaID(), ids.at(int(name.mid(1).toInt())));
    };
    const auto browse = [&](const QString &chosen) {
        // The genre is passed quoted as the filter text. The shown titles must then be exactly
        // that genre's rows, in list order.
        filter->setFilter(QLatin1Char('\'') + chosen + QLatin1Char('\''), QString(), QString());
        QStringList expected;
        for (int i = 0; i < genres.size(); ++i) {
            if (genres.at(i) == chosen)
                expected.append(QStringLiteral("a%1").arg(i));
        }
        QCOMPARE(shown(), expected);
    };
    // The hand-over comes twenty seconds before the end.
    const auto nearTheEnd = [&] {
        // 185 falls inside the last twenty of the 200 each song was given. One second is added to
        // the clock before reporting it.
        clockMs_ += 1000;
        emit backend->currentPlayTime(185);
    };

    playRow(start);
    if (!secondStart.isEmpty()) {
        browse(firstGenre);
        playRow(secondStart);
    }
    if (handedOverFirst) {
        nearTheEnd();
        // When nothing should follow, no hand-over is expected, so the last call is only checked
        // when following has titles.
        if (!following.isEmpty())
            QVERIFY(backend->calls.last().startsWith(QLatin1String("prefetchNext ")));
        browse(genre);
    } else {
        browse(genre);
        nearTheEnd();
    }
    // QVERIFY and QCOMPARE inside the lambdas return only from the lambda, so a failure there is
    // caught here.
    if (QTest::currentTestFailed())
        return;
    // What the backend holds for the end of this track.
    QString handedOver;
    for (const QString &call : std::as_const(backend->calls)) {
        // "prefetchNext " is 13 characters, so mid(13) leaves the handed-over ID. The last such
        // call wins.
        if (call.startsWith(QLatin1String("prefetchNext ")))
            handedOver = call.mid(13);
    }
    const QString expectedHandOver = following.isEmpty()
            ? QString()
            : QString::number(ids.at(following.first().mid(1).toInt()));
    // The backend records an empty hand-over as "null", which is compared as no hand-over.
    QCOMPARE(handedOver == QLatin1String("null") ? QString() : handedOver, expectedHandOver);

    backend->calls.clear();
    QStringList played;
    // One more end of track than there are titles lets the test see that playback stops after the
    // last one.
    for (int i = 0; i <= following.size(); ++i) {
        emit backend->endOfMedia();
        const QStringList plays = playCalls(backend);
        if (plays.size() > played.size())
            played.append(names.value(plays.last().mid(5).toInt()));
        if (controller->playStatus() == PlaybackController::PlayStatusStopped)
            break;
    }
    // Repeat orders never stop, so only the first titles are compared. Normal order must match
    // exactly and end stopped.
    QCOMPARE(played.mid(0, following.size()), following);
    if (playOrder == PlaybackController::PlayOrderNormal) {
        QCOMPARE(played, following);
        QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusStopped);
    }
}

// Back from a track that the list shown leaves out goes to the one before it
// in the list it was started from.
void TestPlaybackControllerOrder::previousOfAHiddenItem()
{
    database()->beginUpdate();
    const MediaIDList ids{
        addSong(QStringLiteral("a0"), 200, QStringLiteral("song"), QStringLiteral("G1")),
        addSong(QStringLiteral("a1"), 200, QStringLiteral("song"), QStringLiteral("G1")),
        addSong(QStringLiteral("a2"), 200, QStringLiteral("song"), QStringLiteral("G2")),
        addSong(QStringLiteral("a3"), 200, QStringLiteral("song"), QStringLiteral("G1"))
    };
    database()->endUpdate();
    PlaybackController *controller = nullptr;
    PlayListAspectOverviewFilter *filter = makeBrowsingController(ids, &controller);
    QVERIFY(filter);
    RecordingPlaybackBackend *backend = backendOf(controller);
    // Row 2 is a2, the only song in G2, so the G1 filter hides it and leaves three rows.
    renderer_->setSelectedItemIndex(2);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    filter->setFilter(QStringLiteral("'G1'"), QString(), QString());
    QCOMPARE(renderer_->items().size(), 3);
    // previousItem(false) reports the item without moving. a1 is the row before a2 in the started
    // list.
    QCOMPARE(controller->previousItem(false)->mediaID(), ids.at(1));
    controller->playPreviousItem();
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(2)), play(ids.at(1)) }));
    // Shown again: its row there.
    QCOMPARE(controller->activeItemIndex(), 1);
}

void TestPlaybackControllerOrder::restartOrPrevious_data()
{
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<bool>("restarts");

    // The threshold is 1.5 seconds: at or below it, the previous item plays; above it, the track
    // seeks back to 0.
    QTest::newRow("1.0 s: previous") << 1000 << false;
    QTest::newRow("exactly 1.5 s: previous") << 1500 << false;
    QTest::newRow("1.501 s: restart") << 1501 << true;
    QTest::newRow("2.0 s: restart") << 2000 << true;
}

void TestPlaybackControllerOrder::restartOrPrevious()
{
    QFETCH(int, elapsedMs);
    QFETCH(bool, restarts);

    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    renderer_->setSelectedItemIndex(2);
    // The backend calls are cleared after the first play, so the checks below see only what the
    // restart-or-previous call does.
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QSignalSpy seeks(controller, &PlaybackController::playbackSeekedToAbsoluteSeconds);
    backend->calls.clear();

    clockMs_ += elapsedMs;
    controller->restartCurrentPlaybackOrPlayPreviousItem();
    if (restarts) {
        // A restart is one seek to 0, reported once through the seek signal, and the active row
        // stays 2.
        QCOMPARE(backend->calls, QStringList{ "seekAbsoluteSeconds 0" });
        QCOMPARE(seeks.count(), 1);
        QCOMPARE(seeks.at(0).at(0).toInt(), 0);
        QCOMPARE(controller->activeItemIndex(), 2);
        // The restart is a start for the threshold.
        clockMs_ += 1000;
        // The restart resets the timer, so one second later falls under the threshold and the
        // previous row, ids[1], plays.
        controller->restartCurrentPlaybackOrPlayPreviousItem();
        QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
    } else {
        QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
        QCOMPARE(seeks.count(), 0);
        QCOMPARE(controller->activeItemIndex(), 1);
    }
}

void TestPlaybackControllerOrder::repeatOneAtEnd()
{
    // These songs are 15 long, shorter than the twenty-second hand-over window.
    const MediaIDList ids = addSongs(3, 15);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    controller->setPlayOrder(PlaybackController::PlayOrderRepeatOne);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Checked right after starting, with no play time reported. Under repeat one the hand-over
    // names the same track.
    QVERIFY(backend->calls.contains(QStringLiteral("prefetchNext %1").arg(ids.at(1))));
    // At the end of the track it plays again, and the active row stays 1.
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(1)), play(ids.at(1)) }));
    QCOMPARE(controller->activeItemIndex(), 1);
}

VELLORA_TEST_MAIN(TestPlaybackControllerOrder)
#include "tst_playbackcontrollerorder.moc"
#include "moc_playbackcontrollertestfixture.cpp"
