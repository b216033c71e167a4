/*
 * Tests two mechanisms: creator lists, filled by registerSingletonCreator and run by
 * initializeSingletons, and GuardedGlobalStatic, which hands out one object per type and tag. The
 * creators below append a letter to the shared calls log and return a guarded global. Tests can
 * therefore check both the order of calls and how many objects were built. init resets that log
 * and listBeingRun before each test function, and every comparison on calls relies on that. The
 * last two tests use the process-wide list filled by static initialisers and a helper program that
 * reports state after process clean-up.
 */
#include "addon.h"
#include "addonmanager.h"
#include "guardedglobalstatic.h"
#include "singletoncreators.h"
#include "testsupport.h"

#include <atomic>
#include <thread>
#include <vector>

// Counts how often objects of one kind are built and destroyed.
template<int Kind>
struct Counted
{
    Counted() { ++made; }
    ~Counted() { ++destroyed; }
    // Atomic so that increments from racing threads are not lost. The counters are never reset, so
    // tests either take a snapshot first or use a Kind that only they touch (3, 4 and 5).
    static std::atomic<int> made;
    static std::atomic<int> destroyed;
};
template<int Kind>
std::atomic<int> Counted<Kind>::made{ 0 };
template<int Kind>
std::atomic<int> Counted<Kind>::destroyed{ 0 };

// A type that takes a while to build, so that racing callers overlap.
struct SlowToBuild
{
    SlowToBuild()
    {
        // Counted before the sleep, so made includes every construction that started, also those
        // of threads that lose the race.
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~SlowToBuild() { ++destroyed; }
    static std::atomic<int> made;
    static std::atomic<int> destroyed;
};
std::atomic<int> SlowToBuild::made{ 0 };
std::atomic<int> SlowToBuild::destroyed{ 0 };

// Cleared in init, because each test compares it with the exact sequence of letters it expects.
static QStringList calls;
// Read by registeringCreator, which needs the list that is being run. Only
// creatorRegisteredDuringRunWaitsForNextRun sets it.
static SingletonCreatorList *listBeingRun = nullptr;

static void *creatorA()
{
    calls.append(QStringLiteral("A"));
    // The first call builds a Counted<1>, and later calls return that same object, so running A
    // again builds nothing.
    return GuardedGlobalStatic<Counted<1>>::instance();
}

static void *creatorB()
{
    calls.append(QStringLiteral("B"));
    return GuardedGlobalStatic<Counted<2>>::instance();
}

static void *creatorC()
{
    calls.append(QStringLiteral("C"));
    // Builds nothing. When it is first in a list, A and B still run after it, so a null result
    // does not stop a run.
    return nullptr;
}

static void *creatorD()
{
    calls.append(QStringLiteral("D"));
    return GuardedGlobalStatic<Counted<5>>::instance();
}

static void *registeringCreator()
{
    calls.append(QStringLiteral("R"));
    // Appends to the list while initializeSingletons is walking it. The test expects the new entry
    // to be stored but not called in that run.
    registerSingletonCreator(listBeingRun, creatorC);
    return nullptr;
}

class TestSingletonCreators : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void emptyListDoesNothing();
    void runsCreatorsInRegistrationOrder();
    void secondRunCallsAgainAndMakesNothingNew();
    void creatorRegisteredDuringRunWaitsForNextRun();
    void creatorRegisteredTwiceIsCalledTwice();
    void nullListIsLeftAlone();

    void guardedStaticIsMadeOnce();
    void tagsTellObjectsOfOneTypeApart();
    void racingFirstUsesPublishOneObject();

    void processListComesFromStaticInitialisers();
    void afterProcessCleanUpAccessorsReturnNull();
};

void TestSingletonCreators::init()
{
    calls.clear();
    listBeingRun = nullptr;
}

void TestSingletonCreators::emptyListDoesNothing()
{
    SingletonCreatorList list;
    initializeSingletons(&list);
    QVERIFY(list.isEmpty());
    QVERIFY(calls.isEmpty());
}

void TestSingletonCreators::runsCreatorsInRegistrationOrder()
{
    SingletonCreatorList list;
    registerSingletonCreator(&list, creatorC);
    registerSingletonCreator(&list, creatorA);
    registerSingletonCreator(&list, creatorB);
    // Entries are kept in registration order, not sorted.
    QCOMPARE(list, (SingletonCreatorList{ creatorC, creatorA, creatorB }));

    initializeSingletons(&list);
    QCOMPARE(calls, (QStringList{ "C", "A", "B" }));
}

void TestSingletonCreators::secondRunCallsAgainAndMakesNothingNew()
{
    SingletonCreatorList list;
    registerSingletonCreator(&list, creatorA);
    registerSingletonCreator(&list, creatorB);

    initializeSingletons(&list);
    Counted<1> *a = GuardedGlobalStatic<Counted<1>>::existing();
    Counted<2> *b = GuardedGlobalStatic<Counted<2>>::existing();
    QVERIFY(a);
    QVERIFY(b);
    // Snapshots rather than fixed numbers, because earlier tests may already have built Counted<1>
    // and Counted<2>.
    const int madeA = Counted<1>::made;
    const int madeB = Counted<2>::made;

    initializeSingletons(&list);
    QCOMPARE(calls, (QStringList{ "A", "B", "A", "B" }));
    QCOMPARE(GuardedGlobalStatic<Counted<1>>::existing(), a);
    QCOMPARE(GuardedGlobalStatic<Counted<2>>::existing(), b);
    QCOMPARE(Counted<1>::made, madeA);
    QCOMPARE(Counted<2>::made, madeB);
    // The objects from the first run must survive the second run rather than be replaced.
    QCOMPARE(Counted<1>::destroyed, 0);
}

void TestSingletonCreators::creatorRegisteredDuringRunWaitsForNextRun()
{
    SingletonCreatorList list;
    listBeingRun = &list;
    registerSingletonCreator(&list, registeringCreator);
    registerSingletonCreator(&list, creatorA);

    // The first run leaves the list as [R, A, C] and calls only R and A. The second run calls R, A
    // and C, and R appends another C, giving four entries.
    initializeSingletons(&list);
    QCOMPARE(calls, (QStringList{ "R", "A" }));
    QCOMPARE(list, (SingletonCreatorList{ registeringCreator, creatorA, creatorC }));

    calls.clear();
    initializeSingletons(&list);
    QCOMPARE(calls, (QStringList{ "R", "A", "C" }));
    QCOMPARE(list.size(), 4);
}

void TestSingletonCreators::creatorRegisteredTwiceIsCalledTwice()
{
    SingletonCreatorList list;
    // Duplicates are not filtered out. Both entries run, but the guarded static still builds only
    // one Counted<5>.
    registerSingletonCreator(&list, creatorD);
    registerSingletonCreator(&list, creatorD);
    QCOMPARE(list.size(), 2);

    initializeSingletons(&list);
    QCOMPARE(calls, (QStringList{ "D", "D" }));
    QVERIFY(GuardedGlobalStatic<Counted<5>>::existing());
    QCOMPARE(Counted<5>::made, 1);
}

void TestSingletonCreators::nullListIsLeftAlone()
{
    // A null list must be accepted by both calls without running anything.
    registerSingletonCreator(nullptr, creatorA);
    initializeSingletons(nullptr);
    QVERIFY(calls.isEmpty());
}

void TestSingletonCreators::guardedStaticIsMadeOnce()
{
    typedef GuardedGlobalStatic<Counted<3>> Global;
    // Counted<3> is used only here, so nothing exists before the first instance() call.
    QCOMPARE(Global::existing(), nullptr);
    QVERIFY(!Global::isDestroyed());

    Counted<3> *object = Global::instance();
    QVERIFY(object);
    QCOMPARE(Global::instance(), object);
    QCOMPARE(Global::existing(), object);
    QCOMPARE(Counted<3>::made, 1);
    QVERIFY(!Global::isDestroyed());
}

void TestSingletonCreators::tagsTellObjectsOfOneTypeApart()
{
    struct FirstTag;
    struct SecondTag;
    // Each tag gets its own slot for the same type. The untagged slot stays empty, and two objects
    // are built in total.
    typedef GuardedGlobalStatic<Counted<4>, FirstTag> First;
    typedef GuardedGlobalStatic<Counted<4>, SecondTag> Second;

    Counted<4> *first = First::instance();
    Counted<4> *second = Second::instance();
    QVERIFY(first);
    QVERIFY(second);
    QVERIFY(first != second);
    QCOMPARE(First::instance(), first);
    QCOMPARE(GuardedGlobalStatic<Counted<4>>::existing(), nullptr);
    QCOMPARE(Counted<4>::made, 2);
}

void TestSingletonCreators::racingFirstUsesPublishOneObject()
{
    constexpr int threadCount = 8;
    std::atomic<bool> go{ false };
    std::vector<SlowToBuild *> seen(threadCount, nullptr);
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            // Every thread spins until go is set, so all eight call instance() at nearly the same
            // moment.
            while (!go.load())
                std::this_thread::yield();
            seen[i] = GuardedGlobalStatic<SlowToBuild>::instance();
        });
    }
    // Set only after all threads exist, so that none starts early.
    go = true;
    for (std::thread &thread : threads)
        thread.join();

    SlowToBuild *published = GuardedGlobalStatic<SlowToBuild>::existing();
    QVERIFY(published);
    for (SlowToBuild *object : seen)
        QCOMPARE(object, published);
    // Every object built by a caller that lost the race was deleted again.
    QVERIFY(SlowToBuild::made >= 1);
    // The difference is the single published object. For example, 3 made and 2 destroyed means two
    // losers were deleted.
    QCOMPARE(SlowToBuild::made - SlowToBuild::destroyed, 1);
}

// The creator comes from a static initialiser of a source file that nothing in
// this program names; it reaches the program only because subsystem
// libraries are linked as object files.
void TestSingletonCreators::processListComesFromStaticInitialisers()
{
    SingletonCreatorList *list = singletonCreators();
    QVERIFY(list);
    // Each call returns the same pointer. The two entries were added before the test ran.
    QCOMPARE(singletonCreators(), list);
    QCOMPARE(list->size(), 2);
    AddOnManager *manager = AddOnManager::instance();
    // Add-ons appear only when the creators run, not when they are registered.
    QVERIFY(manager->addOns().isEmpty());

    initializeSingletons(singletonCreators());
    const QList<AddOn *> addOns = manager->addOns();
    QCOMPARE(addOns.size(), 2);
    // Static initialisers run in link order: the library's sources in order.
    QCOMPARE(addOns.at(0)->metaObject()->className(), "StaticallyRegisteredAddOn");
    QCOMPARE(addOns.at(1)->metaObject()->className(), "LaterRegisteredAddOn");
    // Each created add-on is attached to the shared manager.
    QCOMPARE(addOns.at(0)->manager(), manager);
    QCOMPARE(addOns.at(1)->manager(), manager);

    // A second run finds the add-ons made and registers nothing again.
    initializeSingletons(singletonCreators());
    QCOMPARE(manager->addOns(), addOns);
    // Running the list again does not add creators to it.
    QCOMPARE(list->size(), 2);
}

void TestSingletonCreators::afterProcessCleanUpAccessorsReturnNull()
{
    // Runs in a separate process because behaviour after process clean-up cannot be observed from
    // inside this one. The exact output is compared: after clean-up the accessors return null, no
    // add-ons remain registered, and a late registration is ignored.
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("singletonexitprobe")));
    QVERIFY2(result.exitedWith(0), result.standardError.constData());
    QCOMPARE(result.standardOutput,
             QByteArray("creators before run: 2\n"
                        "add-ons after run: 1\n"
                        "add-ons after second run: 1\n"
                        "probe objects made: 1\n"
                        "probe add-on destroyed, accessor gives null: yes\n"
                        "probe object destroyed, accessor gives null: yes\n"
                        "after clean-up:\n"
                        "creator list: null\n"
                        "probe object: null\n"
                        "probe add-on: null\n"
                        "marked destroyed: yes\n"
                        "add-ons registered: 0\n"
                        "probe objects made: 1\n"
                        "late registration ignored: yes\n"));
}

VELLORA_TEST_MAIN(TestSingletonCreators)
#include "tst_singletoncreators.moc"
