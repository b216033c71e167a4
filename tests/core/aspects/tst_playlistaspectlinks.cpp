/*
 * Checks the registry of link factories and the chain of links a PlayListAspect keeps: lookup and
 * creation by class name, refusal of a taken name, factory lifetime in a helper process, the start
 * link of a new aspect, appending, moving, removing and finding links, a link used alone, the
 * meta-object surface, names full of quotes and SQL text, and teardown. The fixture's TestLink
 * subclasses write their hooks and runs to the shared TestLink::log, so tests clear it and then
 * compare the exact lines one step produced. Aspects take their playlist as parent, as
 * construction checks, so tests create them with new and do not delete them.
 */
#include "playlistaspecttestfixture.h"

// The links' factories, and an aspect's chain of links: made, added, found,
// named and taken down.
class TestPlayListAspectLinks : public PlayListAspectTestFixture
{
    Q_OBJECT

private slots:
    void registeredFactories();
    void registeringATakenName();
    void factoriesLastUntilProcessExit();
    void construction();
    void displayName();
    void appendAndRemove();
    void appendFromAnotherAspect();
    void appendUnknownClassName();
    void findByIdentifier();
    void linkWithoutAspect();
    void metaObjectSurface();
    void namesThatAreNotPlainWords_data();
    void namesThatAreNotPlainWords();
    void destruction();
};

void TestPlayListAspectLinks::registeredFactories()
{
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    // The registry's lookup by name gives back the very factory pointer each class keeps, so
    // comparing pointers is enough to show that the name maps to that class.
    QCOMPARE(registry->factory(QStringLiteral("EvenMediaFilter")),
             EvenMediaFilter::registeredExtensionFactory());
    QCOMPARE(registry->factory(QStringLiteral("MinimumMediaFilter")),
             MinimumMediaFilter::registeredExtensionFactory());
    QCOMPARE(registry->factory(QStringLiteral("RowCounter")),
             RowCounter::registeredExtensionFactory());
    QCOMPARE(EvenMediaFilter::registeredExtensionFactory()->name(),
             QStringLiteral("EvenMediaFilter"));

    // Registration order is the order of the static initialisers.
    const QList<AbstractPlayListAspectExtensionFactory *> factories = registry->factories();
    // Only the relative order is fixed: other factories may come first, so the test finds
    // EvenMediaFilter's index and expects the other two classes in the next two places.
    const qsizetype even = factories.indexOf(EvenMediaFilter::registeredExtensionFactory());
    QVERIFY(even >= 0);
    QCOMPARE(factories.indexOf(MinimumMediaFilter::registeredExtensionFactory()), even + 1);
    QCOMPARE(factories.indexOf(RowCounter::registeredExtensionFactory()), even + 2);

    // Each name makes a new link of its class, without parent.
    std::unique_ptr<PlayListAspectExtension> made(registry->create(QStringLiteral("RowCounter")));
    QVERIFY(qobject_cast<RowCounter *>(made.get()));
    QVERIFY(made->parent() == nullptr);
    // A second call with the same name gives a distinct object: the factory makes a fresh link on
    // each call rather than handing out a shared one.
    std::unique_ptr<PlayListAspectExtension> another(
            registry->create(QStringLiteral("RowCounter")));
    QVERIFY(another.get() != made.get());
    std::unique_ptr<PlayListAspectExtension> even2(
            registry->create(QStringLiteral("EvenMediaFilter")));
    QVERIFY(qobject_cast<EvenMediaFilter *>(even2.get()));

    // An unknown name and the empty string give null from both factory() and create().
    QVERIFY(registry->factory(QStringLiteral("NoSuchLink")) == nullptr);
    QVERIFY(registry->create(QStringLiteral("NoSuchLink")) == nullptr);
    QVERIFY(registry->create(QString()) == nullptr);

    // Running the list again makes and registers nothing new.
    initializeSingletons(singletonCreators());
    // Comparing the whole list catches both a duplicate entry and a replaced factory pointer.
    QCOMPARE(registry->factories(), factories);
    QCOMPARE(registry->factory(QStringLiteral("EvenMediaFilter")),
             EvenMediaFilter::registeredExtensionFactory());
}

void TestPlayListAspectLinks::registeringATakenName()
{
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    const QList<AbstractPlayListAspectExtensionFactory *> before = registry->factories();

    // A second factory that claims a taken name but makes RowCounter is ignored: the list stays as
    // it was and the name still creates EvenMediaFilter, so the first registration of a name wins.
    // The impostor lives on the stack, and since it is refused, the list holds no pointer to it
    // once this function returns.
    PlayListAspectExtensionFactory<RowCounter> impostor(QStringLiteral("EvenMediaFilter"));
    registry->registerFactory(&impostor);
    QCOMPARE(registry->factories(), before);
    QCOMPARE(registry->factory(QStringLiteral("EvenMediaFilter")),
             EvenMediaFilter::registeredExtensionFactory());
    std::unique_ptr<PlayListAspectExtension> made(
            registry->create(QStringLiteral("EvenMediaFilter")));
    QVERIFY(qobject_cast<EvenMediaFilter *>(made.get()));

    // The same factory once more changes nothing either.
    registry->registerFactory(RowCounter::registeredExtensionFactory());
    QCOMPARE(registry->factories(), before);
}

void TestPlayListAspectLinks::factoriesLastUntilProcessExit()
{
    // Start-up and the destruction of the factories happen in a helper program run as a child
    // process, which prints one line per stage; on a non-zero exit its standard error becomes the
    // failure message.
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("aspectfactoryprobe")));
    QVERIFY2(result.exitedWith(0), result.standardError.constData());
    const QStringList lines =
            QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One expected line per stage: no factory before start-up, ProbeLink registered after it,
    // creation by name without parent, the same factory after a second run, a single list entry,
    // and a null accessor after the factory is destroyed and after clean-up.
    const QStringList expected{
        QStringLiteral("before start-up: none"),
        QStringLiteral("after start-up: ProbeLink"),
        QStringLiteral("made by name: ProbeLink, no parent"),
        QStringLiteral("same factory after a second run: yes"),
        QStringLiteral("listed once: yes"),
        QStringLiteral("factory destroyed, accessor gives null: yes"),
        QStringLiteral("after clean-up, accessor gives null: yes"),
    };
    QCOMPARE(lines, expected);
}

void TestPlayListAspectLinks::construction()
{
    // The playlist holds three media, which the start link later reports as its effective item
    // count.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3 });
    // Records under this prefix may already exist, so the count is taken before the aspect is
    // built and the check below expects exactly one more.
    const int recordsBefore = int(recordsNamed(QStringLiteral("songs_main_")).size());
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));

    QCOMPARE(aspect->parent(), playList);
    QCOMPARE(aspect->playList(), playList);
    QCOMPARE(aspect->name(), QStringLiteral("main"));
    // The prefix is playlist name, underscore, aspect name, underscore: songs + _ + main + _ gives
    // songs_main_.
    QCOMPARE(aspect->prefix(), QStringLiteral("songs_main_"));
    QVERIFY(aspect->displayName().isEmpty());
    QVERIFY(!aspect->isRunning());
    QCOMPARE(aspect->updateCount(), 0);

    // A new aspect's chain holds exactly one link, the start link, owned by the aspect and
    // pointing back to it.
    PlayListAspectFilterExtensionStart *start = aspect->startExtension();
    QVERIFY(start);
    QCOMPARE(aspect->extensions(), QList<PlayListAspectExtension *>{ start });
    QCOMPARE(start->parent(), aspect);
    QCOMPARE(start->playListAspect(), aspect);
    // The start link's identifier is the prefix plus start; its output table is named after the
    // playlist, songs, and it has no input table and no neighbours, being first and alone.
    QCOMPARE(start->identifier(), QStringLiteral("songs_main_start"));
    QCOMPARE(start->outputTableName(), QStringLiteral("songs"));
    QVERIFY(start->inputTableName().isEmpty());
    QVERIFY(start->previousExtension() == nullptr);
    QVERIFY(start->nextExtension() == nullptr);
    // The start link passes every item through: it counts all three, filters nothing, is active
    // and reports no filtering of the graph.
    QCOMPARE(start->effectiveItemCount(), 3);
    QVERIFY(!start->isFiltering());
    QVERIFY(start->isActive());
    QVERIFY(!start->isGraphFiltered());

    // One timing record under the prefix, empty: construction runs nothing.
    const QList<PerformanceData *> records = recordsNamed(QStringLiteral("songs_main_"));
    // The newest record under the prefix is the aspect's own, and a fresh aspect's record holds no
    // timings.
    QCOMPARE(records.size(), recordsBefore + 1);
    QCOMPARE(records.last(), aspect->performanceData());
    QCOMPARE(aspect->performanceData()->count(), 0);
}

void TestPlayListAspectLinks::displayName()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    QSignalSpy changed(aspect, &PlayListAspect::displayNameChanged);
    // The name starts empty, so setting an empty string is no change and emits nothing.
    aspect->setDisplayName(QString());
    QCOMPARE(changed.count(), 0);
    // The signal fires on a real change only: once for the new text and not again when the same
    // text is set.
    aspect->setDisplayName(QStringLiteral("Main Aspect"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(aspect->displayName(), QStringLiteral("Main Aspect"));
    aspect->setDisplayName(QStringLiteral("Main Aspect"));
    QCOMPARE(changed.count(), 1);
    // The displayName property is writable through the meta-object and notifies just as the setter
    // does.
    QVERIFY(aspect->setProperty("displayName", QStringLiteral("Other")));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(aspect->property("displayName").toString(), QStringLiteral("Other"));
}

void TestPlayListAspectLinks::appendAndRemove()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4 }),
                                      QStringLiteral("main"));
    PlayListAspectExtension *start = aspect->startExtension();
    // A link made directly starts with no aspect and no parent, as the next checks confirm.
    auto *even = new EvenMediaFilter();
    QSignalSpy aspectChanged(even, &PlayListAspectExtension::playListAspectChanged);
    QVERIFY(even->playListAspect() == nullptr);
    QVERIFY(even->parent() == nullptr);

    // Appending calls the link's attach hook once, which TestLink logs, emits
    // playListAspectChanged once and makes the aspect the link's parent.
    aspect->appendExtension(even);
    QCOMPARE(TestLink::log, QStringList{ QStringLiteral("even attached") });
    QCOMPARE(aspectChanged.count(), 1);
    QCOMPARE(even->playListAspect(), aspect);
    QCOMPARE(even->parent(), aspect);
    // The new link follows the start link: its input is start's output, songs, and both its output
    // table and identifier are the prefix plus its tag, songs_main_ + even.
    QCOMPARE(aspect->extensions(), (QList<PlayListAspectExtension *>{ start, even }));
    QCOMPARE(even->previousExtension(), start);
    QCOMPARE(start->nextExtension(), even);
    QVERIFY(even->nextExtension() == nullptr);
    QCOMPARE(even->inputTableName(), QStringLiteral("songs"));
    QCOMPARE(even->outputTableName(), QStringLiteral("songs_main_even"));
    QCOMPARE(even->identifier(), QStringLiteral("songs_main_even"));

    // A RowCounter's output table is the one it reads, here even's songs_main_even, so links after
    // it see the same table.
    auto *counter = new RowCounter();
    aspect->appendExtension(counter);
    QCOMPARE(counter->previousExtension(), even);
    QCOMPARE(counter->outputTableName(), even->outputTableName());
    // Appending asks for no run.
    QCOMPARE(TestLink::log,
             (QStringList{ QStringLiteral("even attached"), QStringLiteral("counter attached") }));

    TestLink::log.clear();
    // Removing calls the detach hook, clears the link's aspect and both neighbours and emits
    // playListAspectChanged again.
    aspect->removeExtension(even);
    QCOMPARE(TestLink::log, QStringList{ QStringLiteral("even detaching") });
    QCOMPARE(aspectChanged.count(), 2);
    QVERIFY(even->playListAspect() == nullptr);
    // The removed link stays the aspect's child, so it is still deleted along with the aspect, as
    // destruction shows.
    QCOMPARE(even->parent(), aspect);
    QVERIFY(even->previousExtension() == nullptr);
    QVERIFY(even->nextExtension() == nullptr);
    QCOMPARE(aspect->extensions(), (QList<PlayListAspectExtension *>{ start, counter }));
    // The chain closes the gap: counter now reads from start, so its output is the playlist table
    // songs and it counts all four items.
    QCOMPARE(counter->previousExtension(), start);
    QCOMPARE(counter->outputTableName(), QStringLiteral("songs"));
    QCOMPARE(counter->effectiveItemCount(), 4);
    // Outside a chain a link counts no items.
    QCOMPARE(even->effectiveItemCount(), 0);

    // Removing it again, or nothing, changes nothing.
    TestLink::log.clear();
    aspect->removeExtension(even);
    aspect->removeExtension(nullptr);
    aspect->appendExtension(nullptr);
    QVERIFY(TestLink::log.isEmpty());
    QCOMPARE(aspectChanged.count(), 2);
    QCOMPARE(aspect->extensions().size(), 2);

    // Back in, at the end.
    aspect->appendExtension(even);
    QCOMPARE(TestLink::log, QStringList{ QStringLiteral("even attached") });
    QCOMPARE(aspect->extensions(), (QList<PlayListAspectExtension *>{ start, counter, even }));
    QCOMPARE(even->previousExtension(), counter);

    // A link is in a chain once.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("in the chain already")));
    // A second append of a link already in this chain only warns; the chain keeps its three links.
    aspect->appendExtension(even);
    QCOMPARE(aspect->extensions().size(), 3);
}

void TestPlayListAspectLinks::appendFromAnotherAspect()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4 });
    auto *first = new PlayListAspect(playList, QStringLiteral("a"));
    auto *second = new PlayListAspect(playList, QStringLiteral("b"));
    auto *even = new EvenMediaFilter();
    first->appendExtension(even);
    QSignalSpy aspectChanged(even, &PlayListAspectExtension::playListAspectChanged);

    TestLink::log.clear();
    // Appending a link that belongs to another aspect first detaches it there and then attaches it
    // here, yet playListAspectChanged fires once, for the move as a whole, and the parent moves
    // too.
    second->appendExtension(even);
    QCOMPARE(TestLink::log,
             (QStringList{ QStringLiteral("even detaching"), QStringLiteral("even attached") }));
    QCOMPARE(aspectChanged.count(), 1);
    QCOMPARE(even->playListAspect(), second);
    QCOMPARE(even->parent(), second);
    // first is back to its start link alone; second holds start and even.
    QCOMPARE(first->extensions().size(), 1);
    QCOMPARE(second->extensions().size(), 2);
    // The identifier follows the new aspect's prefix: songs_b_ + even.
    QCOMPARE(even->identifier(), QStringLiteral("songs_b_even"));

    // The aspect it left does not run it any more.
    TestLink::log.clear();
    first->update();
    QVERIFY(TestLink::log.isEmpty());
    second->update();
    QCOMPARE(TestLink::log, runLines({ QStringLiteral("even") }, 0));
}

void TestPlayListAspectLinks::appendUnknownClassName()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    // An unknown class name appends nothing and returns null; the chain keeps its start link only.
    QVERIFY(aspect->appendExtension(QStringLiteral("NoSuchLink")) == nullptr);
    QCOMPARE(aspect->extensions().size(), 1);
    // A known name makes the link through the registry, appends it at the end and returns it, with
    // the aspect as its parent.
    PlayListAspectExtension *made = aspect->appendExtension(QStringLiteral("MinimumMediaFilter"));
    QVERIFY(qobject_cast<MinimumMediaFilter *>(made));
    QCOMPARE(made->parent(), aspect);
    QCOMPARE(aspect->extensions().last(), made);
}

void TestPlayListAspectLinks::findByIdentifier()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("RowCounter"),
                           QStringLiteral("RowCounter"), QStringLiteral("EvenMediaFilter") });
    // The creator tells two links of one class apart by their suffixes.
    links.at(1)->setIdentifierSuffix(QStringLiteral("_coverart"));
    links.at(2)->setIdentifierSuffix(QStringLiteral("_playlist"));
    links.at(3)->setIdentifierSuffix(QStringLiteral("_second"));

    // Lookup takes the identifier without the aspect prefix: the tag plus any suffix, such as
    // counter + _coverart.
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("start")), aspect->startExtension());
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("even")), links.at(0));
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("counter_coverart")), links.at(1));
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("counter_playlist")), links.at(2));
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("even_second")), links.at(3));
    // The suffix changes the identifier but not the output table, which stays prefix plus tag, so
    // this link's table name is songs_main_even like the first even link's.
    QCOMPARE(links.at(3)->identifier(), QStringLiteral("songs_main_even_second"));
    QCOMPARE(links.at(3)->outputTableName(), QStringLiteral("songs_main_even"));
    // Relative identifiers only.
    QVERIFY(aspect->findByIdentifier(QStringLiteral("songs_main_start")) == nullptr);
    // Once both RowCounters carry suffixes, the bare tag counter names no link.
    QVERIFY(aspect->findByIdentifier(QStringLiteral("counter")) == nullptr);
    // An empty identifier finds nothing.
    QVERIFY(aspect->findByIdentifier(QString()) == nullptr);
}

void TestPlayListAspectLinks::linkWithoutAspect()
{
    // A link on the stack and never appended: every chain accessor gives null, empty or zero, and
    // its identifier is its tag alone, with no prefix.
    EvenMediaFilter link;
    QSignalSpy announced(&link, &PlayListAspectExtension::stateChangeAboutToStart);
    QVERIFY(link.playListAspect() == nullptr);
    QVERIFY(link.mediaDatabase() == nullptr);
    QVERIFY(link.previousExtension() == nullptr);
    QVERIFY(link.nextExtension() == nullptr);
    QVERIFY(link.inputTableName().isEmpty());
    QCOMPARE(link.effectiveItemCount(), 0);
    QCOMPARE(link.identifier(), QStringLiteral("even"));

    // The bracket only counts.
    link.openStateChange();
    // Open and close nest like a counter: after two opens and one close the link is still
    // updating, and only the matching close ends it.
    QVERIFY(link.isUpdating());
    link.openStateChange();
    link.closeStateChange();
    QVERIFY(link.isUpdating());
    link.closeStateChange();
    QVERIFY(!link.isUpdating());
    link.closeStateChange(); // below 0: still harmless
    QVERIFY(!link.isUpdating());
    link.setNumber(4);
    QCOMPARE(link.number(), 4);
    // Without an aspect, update announces no state change and runs nothing, and run() of any SQL
    // reports failure.
    link.update();
    QCOMPARE(announced.count(), 0);
    QVERIFY(TestLink::log.isEmpty());
    QVERIFY(!link.run(QStringLiteral("SELECT 1;"), {}));

    // The state wrappers work alone too.
    QSignalSpy aboutToSave(&link, &PlayListAspectExtension::aboutToSaveState);
    QStringList entries;
    // storeState emits aboutToSaveState once and appends TestLink's fields as name:value entries;
    // an empty label still gives its entry, label:.
    link.storeState(entries);
    QCOMPARE(aboutToSave.count(), 1);
    QCOMPARE(entries, (QStringList{ QStringLiteral("number:4"), QStringLiteral("label:") }));
    QVERIFY(!link.isStateLoaded());
    // restoreState reads the entries back, setting number to 6, and marks the state as loaded.
    link.restoreState({ QStringLiteral("number:6"), QStringLiteral("label:x") });
    QVERIFY(link.isStateLoaded());
    QCOMPARE(link.number(), 6);
    QSignalSpy loaded(&link, &PlayListAspectExtension::finishedLoadingState);
    // postCondition emits finishedLoadingState only while the state is marked loaded and clears
    // the mark, so the second call emits nothing.
    link.postCondition();
    QCOMPARE(loaded.count(), 1);
    QVERIFY(!link.isStateLoaded());
    link.postCondition();
    QCOMPARE(loaded.count(), 1);
}

void TestPlayListAspectLinks::metaObjectSurface()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QMetaObject *meta = aspect->metaObject();

    // playList and name are constant properties: fixed at construction, so they carry no notify
    // signal.
    const QMetaProperty playListProperty = meta->property(meta->indexOfProperty("playList"));
    QVERIFY(playListProperty.isConstant());
    QCOMPARE(playListProperty.read(aspect).value<PlayList *>(), playList);
    const QMetaProperty nameProperty = meta->property(meta->indexOfProperty("name"));
    QVERIFY(nameProperty.isConstant());
    QCOMPARE(nameProperty.read(aspect).toString(), QStringLiteral("main"));
    // isRunning can be read but not written; views learn of changes through runningChanged.
    const QMetaProperty running = meta->property(meta->indexOfProperty("isRunning"));
    QVERIFY(!running.isWritable());
    QCOMPARE(running.notifySignal().name(), QByteArray("runningChanged"));
    // displayName is writable and notified by displayNameChanged, the signal the setter test spied
    // on.
    const QMetaProperty display = meta->property(meta->indexOfProperty("displayName"));
    QVERIFY(display.isWritable());
    QCOMPARE(display.notifySignal().name(), QByteArray("displayNameChanged"));

    // Through the meta-object, as the interface calls them.
    QString prefix;
    // invokeMethod succeeds only for slots, signals and invokable methods, so each call here also
    // shows the method is exposed to the meta-object.
    QVERIFY(QMetaObject::invokeMethod(aspect, "prefix", Q_RETURN_ARG(QString, prefix)));
    QCOMPARE(prefix, QStringLiteral("songs_main_"));
    QString name;
    QVERIFY(QMetaObject::invokeMethod(aspect, "name", Q_RETURN_ARG(QString, name)));
    QCOMPARE(name, QStringLiteral("main"));
    PlayListAspectExtension *made = nullptr;
    // Appending by class name through the meta-object returns the new link just as the direct call
    // does, and findByIdentifier then finds it as counter.
    QVERIFY(QMetaObject::invokeMethod(aspect, "appendExtension",
                                      Q_RETURN_ARG(PlayListAspectExtension *, made),
                                      Q_ARG(QString, QStringLiteral("RowCounter"))));
    QVERIFY(qobject_cast<RowCounter *>(made));
    PlayListAspectExtension *found = nullptr;
    QVERIFY(QMetaObject::invokeMethod(aspect, "findByIdentifier",
                                      Q_RETURN_ARG(PlayListAspectExtension *, found),
                                      Q_ARG(QString, QStringLiteral("counter"))));
    QCOMPARE(found, made);
    TestLink::log.clear();
    // update(bool) is invokable too; the log shows one run of the counter.
    QVERIFY(QMetaObject::invokeMethod(aspect, "update", Q_ARG(bool, false)));
    QCOMPARE(TestLink::log, runLines({ "counter" }, 0));
    // indexOfMethod needs the normalised signature with its parameter types, so each method is
    // named that way; a missing one fails with its own signature as the message.
    for (const char *method :
         { "resetAll()", "resetAllFilter()", "loadFromDatabase()", "saveToDatabase()",
           "assignState(PlayListAspect*)", "removeExtension(PlayListAspectExtension*)",
           "appendExtension(PlayListAspectExtension*)", "beginStateChangingUpdate()",
           "beginUpdate()", "endUpdate()", "update()", "playList()" })
        QVERIFY2(meta->indexOfMethod(method) >= 0, method);

    // The link's side.
    const QMetaObject *linkMeta = made->metaObject();
    // The link's playListAspect property gives back the aspect it was appended to.
    QCOMPARE(linkMeta->property(linkMeta->indexOfProperty("playListAspect"))
                     .read(made)
                     .value<PlayListAspect *>(),
             aspect);
    // A RowCounter is active and does not filter.
    QVERIFY(made->property("isActive").toBool());
    QVERIFY(!made->property("isFiltering").toBool());
    int count = -1;
    // effectiveItemCount is invokable; the counter sees all three items since nothing before it
    // filters.
    QVERIFY(QMetaObject::invokeMethod(made, "effectiveItemCount", Q_RETURN_ARG(int, count)));
    QCOMPARE(count, 3);
    QString identifier;
    QVERIFY(QMetaObject::invokeMethod(made, "identifier", Q_RETURN_ARG(QString, identifier)));
    QCOMPARE(identifier, QStringLiteral("songs_main_counter"));
    // The protected bracket is reachable through the meta-object.
    TestLink::log.clear();
    // beginStateChange opens the bracket, updating reports it open, and endStateChange closes it;
    // closing logs a change line and then one run of the chain, as expected lists.
    QVERIFY(QMetaObject::invokeMethod(made, "beginStateChange"));
    bool updating = false;
    QVERIFY(QMetaObject::invokeMethod(made, "updating", Q_RETURN_ARG(bool, updating)));
    QVERIFY(updating);
    QVERIFY(QMetaObject::invokeMethod(made, "endStateChange"));
    QStringList expected{ QStringLiteral("counter change 2 counter") };
    expected += runLines({ "counter" }, 1);
    QCOMPARE(TestLink::log, expected);
}

void TestPlayListAspectLinks::namesThatAreNotPlainWords_data()
{
    // Each row pairs a playlist name with an aspect name holding characters that need quoting in
    // SQL: double quotes, text that would end a quoted name and add a statement of its own,
    // apostrophes, and non-ASCII letters and symbols.
    QTest::addColumn<QString>("playListName");
    QTest::addColumn<QString>("aspectName");
    QTest::newRow("double quotes")
            << QStringLiteral("My \"best\" songs") << QStringLiteral("\"main\"");
    QTest::newRow("breaking out") << QStringLiteral("x\" (a); DROP TABLE media; --")
                                  << QStringLiteral("a\"; DROP TABLE media_location; --");
    QTest::newRow("apostrophes") << QStringLiteral("it's") << QStringLiteral("Rock 'n' Roll");
    QTest::newRow("non-ASCII") << QStringLiteral("Ünïcödé ♫") << QStringLiteral("ansicht");
}

void TestPlayListAspectLinks::namesThatAreNotPlainWords()
{
    QFETCH(QString, playListName);
    QFETCH(QString, aspectName);
    // Six media; EvenMediaFilter keeps three of them, and MinimumMediaFilter with number 4 leaves
    // two, which the counter sees and counts.
    auto *aspect = new PlayListAspect(makePlayList(playListName, { 1, 2, 3, 4, 5, 6 }), aspectName);
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    links.at(1)->setNumber(4);
    // The aspect name goes in as the label too, so the saved state itself holds the same awkward
    // text.
    links.at(1)->setLabel(aspectName);
    aspect->update();

    // The even link's table name joins the raw names with underscores, so a table of exactly that
    // text must exist.
    const QString evenTable =
            playListName + QLatin1Char('_') + aspectName + QStringLiteral("_even");
    QVERIFY(SqliteTest::tableExists(db(), evenTable));
    QCOMPARE(links.at(0)->effectiveItemCount(), 3);
    QCOMPARE(links.at(2)->effectiveItemCount(), 2);
    QCOMPARE(links.at(2)->rowsSeen, 2);
    // The media and media_location tables must still exist: no part of a name was run as a
    // statement of its own.
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media_location")));

    // State saved by this aspect is read back by a second aspect built with the same names over a
    // new playlist of the same name, so state is found by those names.
    aspect->saveToDatabase();
    auto *again = new PlayListAspect(makePlayList(playListName), aspectName);
    const QList<TestLink *> restored =
            appendByName(again,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    again->loadFromDatabase();
    QCOMPARE(restored.at(1)->number(), 4);
    QCOMPARE(restored.at(1)->label(), aspectName);
    QCOMPARE(restored.at(2)->effectiveItemCount(), 2);
}

void TestPlayListAspectLinks::destruction()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    // Two pass-through links, plus one that is appended and removed again, so it is the aspect's
    // child but not in its chain.
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    auto *removed = new TestLink(QStringLiteral("removed"));
    aspect->appendExtension(removed);
    aspect->removeExtension(removed);
    aspect->update();
    const QString prefix = aspect->prefix();
    // Counted after the run, so the drop by one expected below is the aspect's current record
    // alone.
    const int recordsBefore = int(recordsNamed(prefix).size());

    // Each QPointer turns null when its object is deleted, showing whether that object went with
    // the aspect.
    QPointer<PlayListAspectExtension> start = aspect->startExtension();
    QPointer<TestLink> first = links.at(0);
    QPointer<TestLink> second = links.at(1);
    QPointer<TestLink> gone = removed;
    // The start link must still emit playListAspectChanged once as it leaves the dying aspect.
    QSignalSpy startLeaving(start.data(), &PlayListAspectExtension::playListAspectChanged);
    // Links go while the aspect is still whole and no longer in a chain.
    QStringList seen;
    for (TestLink *link : links) {
        // For each dying link the callback records its tag, its aspect's prefix and whether a
        // previous link is still set.
        link->onDestroyed = [&seen](TestLink *dying) {
            seen.append(dying->tag() + QLatin1Char(' ') + dying->playListAspect()->prefix()
                        + (dying->previousExtension() ? QStringLiteral(" chained")
                                                      : QStringLiteral(" alone")));
        };
    }
    TestLink::log.clear();

    // Deleting the aspect deletes all its children: the start link, both chained links and the
    // removed one.
    delete aspect;
    QVERIFY(start.isNull());
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
    QVERIFY(gone.isNull());
    QCOMPARE(startLeaving.count(), 1);
    // No hook of the other links, no saved state, no run.
    QVERIFY(TestLink::log.isEmpty());
    // Both links report alone, in chain order, with the prefix still readable: each was taken off
    // the chain before it was destroyed.
    QCOMPARE(seen,
             (QStringList{ QStringLiteral("p1 songs_main_ alone"),
                           QStringLiteral("p2 songs_main_ alone") }));
    // The empty current record went with the aspect; finished ones stay.
    QCOMPARE(recordsNamed(prefix).size(), recordsBefore - 1);
    // Aspects go with their playlist, and playlist changes reach nobody.
    auto *another = new PlayListAspect(playList, QStringLiteral("other"));
    // A QPointer shows whether the second aspect goes when its playlist is deleted.
    QPointer<PlayListAspect> watched = another;
    // This change comes after the first aspect was deleted, so it must not reach it.
    playList->appendMediaIDs(MediaIDList{ 3 });
    // Deleting the playlist deletes its child aspect, which the QPointer then shows as null.
    delete playList;
    QVERIFY(watched.isNull());
}

VELLORA_TEST_MAIN(TestPlayListAspectLinks)
#include "tst_playlistaspectlinks.moc"
#include "moc_playlistaspecttestfixture.cpp"
