/*
 * Checks how a playlist aspect's chain of links stores its state in the session database, reads it
 * back in a later run, and copies it from another aspect. Each test builds a chain through the
 * fixture and calls saveToDatabase, loadFromDatabase or assignState. It then compares
 * TestLink::log, to which the links append their load, save and run lines, with the expected
 * order. Stored entries are read by link identifier. In these tests the identifier is the playlist
 * name, the aspect name and the link's identifier joined by underscores, followed by any suffix
 * the link was given.
 */
#include "playlistaspecttestfixture.h"

// The chain's state, saved and loaded back.
class TestPlayListAspectState : public PlayListAspectTestFixture
{
    Q_OBJECT

private slots:
    void stateRoundTrip_data();
    void stateRoundTrip();
    void loadWithoutStoredStates();
    void saveTellsLinksAndRunsNothing();
    void assignState();
};

// The labels stress the stored "key:value" entries and the SQL around them: colons after the key,
// quotes, a statement inside the text, LIKE wildcards with a backslash, a line break and
// non-ASCII. The empty label must come back empty, stored as just "label:".
void TestPlayListAspectState::stateRoundTrip_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << QStringLiteral("plain");
    QTest::newRow("empty") << QString();
    QTest::newRow("colon inside") << QStringLiteral("a:b");
    QTest::newRow("colons everywhere") << QStringLiteral(":label:: x :");
    QTest::newRow("double quotes") << QStringLiteral("say \"hi\"");
    QTest::newRow("apostrophe") << QStringLiteral("it's");
    QTest::newRow("statement") << QStringLiteral("x'); DROP TABLE media; --");
    QTest::newRow("percent and underscore") << QStringLiteral("100% a_b \\");
    QTest::newRow("line break") << QStringLiteral("two\nlines");
    QTest::newRow("non-ASCII") << QStringLiteral("Ünïcödé ♫:♪");
}

void TestPlayListAspectState::stateRoundTrip()
{
    QFETCH(QString, label);
    // The three classes give links tagged even, minimum and counter, at positions 0, 1 and 2 of
    // the returned list.
    const QStringList classes{ QStringLiteral("EvenMediaFilter"),
                               QStringLiteral("MinimumMediaFilter"), QStringLiteral("RowCounter") };
    {
        auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("states"), { 1, 2, 3, 4 }),
                                          QStringLiteral("main"));
        const QList<TestLink *> links = appendByName(aspect, classes);
        // The suffix is part of the counter's identifier, so the second half must set it again
        // before loading, or the counter would look under states_main_counter.
        links.at(2)->setIdentifierSuffix(QStringLiteral("_x"));
        links.at(1)->setNumber(3);
        links.at(1)->setLabel(label);
        links.at(2)->setLabel(label + label);
        aspect->saveToDatabase();
    }
    // Resetting owner_ drops the first half's owner, so the second half can rely only on what
    // reached the database.
    owner_.reset();

    // What is stored, entry by entry, under each link's identifier.
    auto stored = [&](const QString &identifier) {
        // Rows come back ordered by state_index, so the list follows the order in which the link
        // wrote its entries.
        QStringList values;
        for (const QVariant &value :
             SqliteTest::column(db(),
                                QStringLiteral("SELECT state_value FROM session_states WHERE "
                                               "state_id = ?1 ORDER BY state_index;"),
                                { identifier }))
            values.append(value.toString());
        return values;
    };
    QCOMPARE(stored(QStringLiteral("states_main_minimum")),
             (QStringList{ QStringLiteral("number:3"), QStringLiteral("label:") + label }));
    QCOMPARE(stored(QStringLiteral("states_main_counter_x")),
             (QStringList{ QStringLiteral("number:0"), QStringLiteral("label:") + label + label }));
    // The even link was never changed: number 2 and an empty label are what it stores untouched.
    QCOMPARE(stored(QStringLiteral("states_main_even")),
             (QStringList{ QStringLiteral("number:2"), QStringLiteral("label:") }));
    QVERIFY(stored(QStringLiteral("states_main_start")).isEmpty());
    // The media table is still there after the label holding a DROP TABLE statement was stored, so
    // the label went in as a value.
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));

    // A new program run: the same chain, fresh links.
    fixture_->reopen();
    owner_ = std::make_unique<QObject>();
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("states")), QStringLiteral("main"));
    const QList<TestLink *> links = appendByName(aspect, classes);
    links.at(2)->setIdentifierSuffix(QStringLiteral("_x"));
    QList<std::shared_ptr<QSignalSpy>> loadedSpies;
    for (PlayListAspectExtension *link : aspect->extensions())
        loadedSpies.append(
                std::make_shared<QSignalSpy>(link, &PlayListAspectExtension::finishedLoadingState));
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);
    TestLink::log.clear();

    aspect->loadFromDatabase();
    // Loading announces nothing and runs nothing until the end: one run.
    QStringList expected{ QStringLiteral("even load 2"), QStringLiteral("minimum load 2"),
                          QStringLiteral("counter load 2") };
    expected += runLines({ "even", "minimum", "counter" }, 0);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(links.at(1)->number(), 3);
    QCOMPARE(links.at(1)->label(), label);
    QCOMPARE(links.at(2)->label(), label + label);
    // loadedEntries holds the entries exactly as the link received them.
    QCOMPARE(links.at(1)->loadedEntries,
             (QStringList{ QStringLiteral("number:3"), QStringLiteral("label:") + label }));
    QVERIFY(links.at(0)->loadedEntries.size() == 2);
    for (const auto &spy : loadedSpies)
        QCOMPARE(spy->count(), 1);
    // The trace names the link by its pointer, printed with %p, and by its identifier. Exactly one
    // such line means the minimum link was loaded once.
    QCOMPARE(traceLinesContaining(QString::asprintf("Loading state of extension %p, identifier: "
                                                    "states_main_minimum",
                                                    static_cast<void *>(links.at(1)))),
             1);
    // The state took effect in the run.
    QCOMPARE(tableMediaIDs(QStringLiteral("states_main_minimum")), (MediaIDList{ 4 }));

    // Loaded once, told once.
    aspect->update();
    // update() runs the chain again but sends no second finishedLoadingState.
    for (const auto &spy : loadedSpies)
        QCOMPARE(spy->count(), 1);
}

// With nothing stored under "songs", each link is still asked to load, with zero entries, and the
// start link still reports finishedLoadingState.
void TestPlayListAspectState::loadWithoutStoredStates()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    QSignalSpy startLoaded(aspect->startExtension(),
                           &PlayListAspectExtension::finishedLoadingState);
    QSignalSpy p1Loaded(links.at(0), &PlayListAspectExtension::finishedLoadingState);
    TestLink::log.clear();

    aspect->loadFromDatabase();
    QStringList expected{ QStringLiteral("p1 load 0"), QStringLiteral("p2 load 0") };
    expected += runLines({ "p1", "p2" }, 0);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(startLoaded.count(), 1);
    QCOMPARE(p1Loaded.count(), 1);
    // updateCount stays 0, so the run that closes loading is not counted as an update.
    QCOMPARE(aspect->updateCount(), 0);
}

// Saving gives each link aboutToSaveState just before its own save, in chain order, and starts no
// run.
void TestPlayListAspectState::saveTellsLinksAndRunsNothing()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    for (TestLink *link : links) {
        connect(link, &PlayListAspectExtension::aboutToSaveState, this,
                [link] { TestLink::log.append(link->tag() + QStringLiteral(" aboutToSave")); });
    }
    // Something stored before under the start link's identifier goes.
    database()->saveState(QStringLiteral("songs_main_start"), { QStringLiteral("stale") });
    TestLink::log.clear();

    aspect->saveToDatabase();
    QCOMPARE(TestLink::log,
             (QStringList{ QStringLiteral("p1 aboutToSave"), QStringLiteral("p1 save"),
                           QStringLiteral("p2 aboutToSave"), QStringLiteral("p2 save") }));
    QStringList stale;
    database()->loadState(QStringLiteral("songs_main_start"), stale);
    QVERIFY(stale.isEmpty());
    QStringList p2;
    database()->loadState(QStringLiteral("songs_main_p2"), p2);
    // An unchanged link still writes its entries: number 0 and an empty label.
    QCOMPARE(p2, (QStringList{ QStringLiteral("number:0"), QStringLiteral("label:") }));
}

// Source and target differ in playlist name, aspect name and media; the source also has one link
// more.
void TestPlayListAspectState::assignState()
{
    auto *from = new PlayListAspect(makePlayList(QStringLiteral("one"), { 1, 2, 3, 4, 5, 6 }),
                                    QStringLiteral("main"));
    const QList<TestLink *> source = appendByName(
            from, { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter") });
    auto *onlyThere = new TestLink(QStringLiteral("extra"));
    from->appendExtension(onlyThere);
    source.at(1)->setNumber(4);
    source.at(1)->setLabel(QStringLiteral("from one: \"quoted\""));

    auto *to = new PlayListAspect(makePlayList(QStringLiteral("two"), { 2, 4, 6, 8 }),
                                  QStringLiteral("view"));
    const QList<TestLink *> target = appendByName(
            to, { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter") });
    QSignalSpy loaded(target.at(1), &PlayListAspectExtension::finishedLoadingState);
    TestLink::log.clear();

    // For each matched pair the source link saves and the target link loads right away, pair by
    // pair, and the target then runs once.
    to->assignState(from);
    // Matched by the identifier after each aspect's prefix; the extra link
    // has no counterpart and is not even asked.
    QStringList expected{ QStringLiteral("even save"), QStringLiteral("even load 2"),
                          QStringLiteral("minimum save"), QStringLiteral("minimum load 2") };
    expected += runLines({ "even", "minimum" }, 0);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(target.at(1)->number(), 4);
    QCOMPARE(target.at(1)->label(), QStringLiteral("from one: \"quoted\""));
    QCOMPARE(loaded.count(), 1);
    // Worked through the target: the even filter keeps all of 2, 4, 6 and 8, and minimum 4 keeps
    // 4, 6 and 8.
    QCOMPARE(tableMediaIDs(QStringLiteral("two_view_minimum")), (MediaIDList{ 4, 6, 8 }));
    // The source is left as it was.
    QCOMPARE(source.at(1)->number(), 4);
    QVERIFY(!TestLink::log.contains(QStringLiteral("extra save")));

    // A null source is accepted as well; the test only needs the call to return.
    to->assignState(nullptr);
}

VELLORA_TEST_MAIN(TestPlayListAspectState)
#include "tst_playlistaspectstate.moc"
#include "moc_playlistaspecttestfixture.cpp"
