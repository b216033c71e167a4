/*
 * Tests the process-wide add-on manager using add-ons that append every hook call to a shared log,
 * so each test can check which add-ons were reached and in what order. Building an add-on
 * registers it and destroying it unregisters it, so most tests declare add-ons as locals and let
 * scope empty the list again; init() checks that the list is empty before each test. The view hook
 * is also expected to be timed in the performance data under a "Start Up" record. init() installs
 * a clock that moves 10 ms per reading, so the expected time stamps are fixed numbers.
 * initTestCase builds one QML view that all tests share.
 */
#include "addon.h"
#include "addonmanager.h"
#include "performancedata.h"
#include "testsupport.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>

#include <memory>

// Stand for controllers of the playlist subsystem; the manager only hands the
// pointers on and never looks behind them.
static char playListControllerDummy;
static char playbackControllerDummy;
// The manager and the add-ons only format these pointers with address() and compare them in the
// log, so any two distinct, stable addresses serve.
static PlayListController *const somePlayListController =
        reinterpret_cast<PlayListController *>(&playListControllerDummy);
static PlaybackController *const somePlaybackController =
        reinterpret_cast<PlaybackController *>(&playbackControllerDummy);

// init() sets this back to zero, so the first reading in each test is 10, the second 20, and so
// on.
static qint64 tick = 0;

// Every reading of the clock moves it on by 10 ms.
static qint64 tickingClock()
{
    tick += 10;
    return tick;
}

// Lowercase hex with no prefix; the expected log entries are built with this same function, so
// only equality between them matters.
static QString address(const void *pointer)
{
    return QString::number(quintptr(pointer), 16);
}

// Writes every hook call to a shared log as "name:hook:argument".
class RecordingAddOn : public AddOn
{
    Q_OBJECT

public:
    // answer is what query() returns; the query tests treat the default 0 as knowing no answer.
    RecordingAddOn(const QString &name, QStringList *log, quintptr answer = 0)
        : name_(name), log_(log), answer_(answer)
    {
    }

    // Besides logging, it checks from inside the hook that the manager has opened the runtime
    // detail of this add-on's aspect and not yet closed it. The aspect name is "AddOn_" followed
    // by the meta-object's class name, the same name the timing tests expect in the record.
    void hookDeclarativeView(QQuickView *view) override
    {
        log_->append(name_ + QStringLiteral(":view:") + address(view));
        // The manager's timing of this hook has started and not yet stopped.
        const QString aspect = QStringLiteral("AddOn_") + QLatin1String(metaObject()->className());
        PerformanceData *record =
                PerformanceDataManager::instance()->data(QStringLiteral("Start Up"));
        const PerformanceDataDetail *detail =
                record->aspect(aspect)->detail(QStringLiteral("runtime"));
        timedWhileRunning_ =
                detail && detail->startTimeStamp() != 0 && detail->stopTimeStamp() == 0;
    }
    void hookDeclarativeRootObject(QQuickItem *rootObject) override
    {
        log_->append(name_ + QStringLiteral(":root:") + address(rootObject));
    }
    void hookPlayListController(PlayListController *controller) override
    {
        log_->append(name_ + QStringLiteral(":playlists:") + address(controller));
    }
    void hookPlaybackController(PlaybackController *controller) override
    {
        log_->append(name_ + QStringLiteral(":playback:") + address(controller));
    }
    // When armed by addAnotherDuringInit, this builds a new add-on in the middle of the manager's
    // pass. Its constructor registers it while the manager is still walking its list, which
    // addOnRegisteredDuringPassIsReached depends on.
    void init() override
    {
        log_->append(name_ + QStringLiteral(":init"));
        if (addDuringInit_)
            added_ = std::make_unique<RecordingAddOn>(name_ + QStringLiteral("+"), log_);
    }
    void deinit() override { log_->append(name_ + QStringLiteral(":deinit")); }
    // Logs every call, even when it answers 0, so the log shows how many add-ons the manager asked
    // before stopping.
    quintptr query(quintptr value) override
    {
        log_->append(name_ + QStringLiteral(":query:") + QString::number(value));
        return answer_;
    }

    bool timedWhileRunning() const { return timedWhileRunning_; }
    // Makes init() create and so register another add-on.
    void addAnotherDuringInit() { addDuringInit_ = true; }

private:
    QString name_;
    QStringList *log_;
    quintptr answer_;
    // Stays false until the view hook runs.
    bool timedWhileRunning_ = false;
    bool addDuringInit_ = false;
    // Keeps the add-on made in init() alive, and so registered, until this add-on is destroyed.
    std::unique_ptr<RecordingAddOn> added_;
};

// Its own Q_OBJECT gives it a different meta-object class name, so its timing goes under a
// separate aspect.
class OtherRecordingAddOn : public RecordingAddOn
{
    Q_OBJECT

public:
    using RecordingAddOn::RecordingAddOn;
};

// Declares no meta-object of its own, so it goes by the nearest base's name.
class UndeclaredRecordingAddOn : public RecordingAddOn
{
public:
    using RecordingAddOn::RecordingAddOn;
};

// Declares no meta-object at all; AddOn has none either.
class BareAddOn : public AddOn
{
};

// Lets data-driven tests pick one manager entry point; callHook turns each value into the matching
// call on the shared view or controller pointers.
enum class Hook { View, RootObject, PlayListController, PlaybackController, Init, Deinit };

class TestAddOnManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionRegistersAndDestructionUnregisters();
    void noAddOnsNothingHappens();
    void hooksReachAddOnsInRegistrationOrder_data();
    void hooksReachAddOnsInRegistrationOrder();
    void viewHookIsTimedPerAddOn();
    void viewHookTimedUnderNearestDeclaredClassName_data();
    void viewHookTimedUnderNearestDeclaredClassName();
    void otherHooksAreNotTimed();
    void addOnRegisteredDuringPassIsReached();
    void addOnRegisteredTwiceIsCalledTwice();
    void destroyingTwiceRegisteredAddOnRemovesBoth();
    void unregisterOfUnknownAddOn();
    void queryStopsAtFirstAnswer_data();
    void queryStopsAtFirstAnswer();
    void destroyingAfterListWasEmptied();
    void destroyedManagerReleasesItsAddOns();

private:
    void callHook(Hook hook);

    // Holds main.qml for the whole test case; view_ is loaded from it once.
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<QQuickView> view_;
    QStringList log_;
};

// The view must reach Ready and have a root object, because the root-object hook and the expected
// log strings both use that object.
void TestAddOnManager::initTestCase()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    const QString qmlFile = folder_->filePath(QStringLiteral("main.qml"));
    QVERIFY(VelloraTest::writeFile(qmlFile, "import QtQuick\nItem { width: 10; height: 10 }\n"));
    view_ = std::make_unique<QQuickView>();
    view_->setSource(QUrl::fromLocalFile(qmlFile));
    QCOMPARE(view_->status(), QQuickView::Ready);
    QVERIFY(view_->rootObject());
}

// tick is reset before the clock goes in and the old timings are cleared, so every test's first
// time stamp is 10. The empty check catches an add-on left over from an earlier test, which would
// otherwise show up in every later log.
void TestAddOnManager::init()
{
    log_.clear();
    tick = 0;
    PerformanceDataManager::setClock(tickingClock);
    PerformanceDataManager::instance()->clear();
    QVERIFY(AddOnManager::instance()->addOns().isEmpty());
}

// Takes the ticking clock back out and drops the timings this test recorded.
void TestAddOnManager::cleanup()
{
    PerformanceDataManager::setClock(nullptr);
    PerformanceDataManager::instance()->clear();
}

void TestAddOnManager::callHook(Hook hook)
{
    AddOnManager *manager = AddOnManager::instance();
    switch (hook) {
    case Hook::View:
        manager->hookDeclarativeView(view_.get());
        break;
    case Hook::RootObject:
        manager->hookDeclarativeRootObject(view_->rootObject());
        break;
    case Hook::PlayListController:
        manager->hookPlayListController(somePlayListController);
        break;
    case Hook::PlaybackController:
        manager->hookPlaybackController(somePlaybackController);
        break;
    case Hook::Init:
        manager->init();
        break;
    case Hook::Deinit:
        manager->deinit();
        break;
    }
}

// second leaves the list at the end of the inner scope and first at the end of the outer one. The
// log stays empty because registering and unregistering call no hook.
void TestAddOnManager::constructionRegistersAndDestructionUnregisters()
{
    AddOnManager *manager = AddOnManager::instance();
    QCOMPARE(AddOnManager::instance(), manager);
    {
        RecordingAddOn first(QStringLiteral("first"), &log_);
        QCOMPARE(first.manager(), manager);
        // Registration does not make the manager the add-on's QObject parent.
        QCOMPARE(first.parent(), nullptr);
        {
            OtherRecordingAddOn second(QStringLiteral("second"), &log_);
            QCOMPARE(manager->addOns(), (QList<AddOn *>{ &first, &second }));
        }
        QCOMPARE(manager->addOns(), QList<AddOn *>{ &first });
    }
    QVERIFY(manager->addOns().isEmpty());
    QVERIFY(log_.isEmpty());
}

void TestAddOnManager::noAddOnsNothingHappens()
{
    AddOnManager *manager = AddOnManager::instance();
    for (Hook hook : { Hook::View, Hook::RootObject, Hook::PlayListController,
                       Hook::PlaybackController, Hook::Init, Hook::Deinit })
        callHook(hook);
    // With no add-ons, query answers 0 and the view hook creates no performance record.
    QCOMPARE(manager->query(42), quintptr(0));
    QVERIFY(manager->addOns().isEmpty());
    QCOMPARE(PerformanceDataManager::instance()->count(), 0);
}

void TestAddOnManager::hooksReachAddOnsInRegistrationOrder_data()
{
    QTest::addColumn<Hook>("hook");
    QTest::addColumn<QString>("call");

    // The rows use view_ from initTestCase, which QtTest runs before any _data function.
    QTest::newRow("view") << Hook::View << QStringLiteral(":view:") + address(view_.get());
    QTest::newRow("root object") << Hook::RootObject
                                 << QStringLiteral(":root:") + address(view_->rootObject());
    QTest::newRow("playlist controller")
            << Hook::PlayListController
            << QStringLiteral(":playlists:") + address(somePlayListController);
    QTest::newRow("playback controller")
            << Hook::PlaybackController
            << QStringLiteral(":playback:") + address(somePlaybackController);
    QTest::newRow("init") << Hook::Init << QStringLiteral(":init");
    QTest::newRow("deinit") << Hook::Deinit << QStringLiteral(":deinit");
}

void TestAddOnManager::hooksReachAddOnsInRegistrationOrder()
{
    QFETCH(Hook, hook);
    QFETCH(QString, call);

    OtherRecordingAddOn first(QStringLiteral("first"), &log_);
    RecordingAddOn second(QStringLiteral("second"), &log_);
    // BareAddOn logs nothing, so the expected log lists only the three recording add-ons in
    // construction order, even though the manager passes over the bare one between them.
    BareAddOn bare;
    OtherRecordingAddOn third(QStringLiteral("third"), &log_);

    callHook(hook);
    QCOMPARE(log_,
             (QStringList{ QStringLiteral("first") + call, QStringLiteral("second") + call,
                           QStringLiteral("third") + call }));
}

void TestAddOnManager::viewHookIsTimedPerAddOn()
{
    RecordingAddOn first(QStringLiteral("first"), &log_);
    OtherRecordingAddOn second(QStringLiteral("second"), &log_);

    AddOnManager::instance()->hookDeclarativeView(view_.get());

    QVERIFY(first.timedWhileRunning());
    QVERIFY(second.timedWhileRunning());
    PerformanceDataManager *timing = PerformanceDataManager::instance();
    // Both add-ons share one "Start Up" record and each has its own aspect.
    QCOMPARE(timing->count(), 1);
    PerformanceData *record = timing->at(0);
    QCOMPARE(record->name(), QStringLiteral("Start Up"));
    QCOMPARE(record->count(), 2);

    // One clock reading for each start and stop, add-on after add-on.
    const struct
    {
        const char *aspect;
        qint64 start;
        qint64 stop;
    } expected[] = { { "AddOn_RecordingAddOn", 10, 20 }, { "AddOn_OtherRecordingAddOn", 30, 40 } };
    for (int i = 0; i < 2; ++i) {
        const PerformanceDataAspect *aspect = record->aspects().at(i);
        QCOMPARE(aspect->identifier(), QString::fromLatin1(expected[i].aspect));
        QCOMPARE(aspect->details().size(), 1);
        const PerformanceDataDetail *detail = aspect->details().at(0);
        QCOMPARE(detail->identifier(), QStringLiteral("runtime"));
        QCOMPARE(detail->startTimeStamp(), expected[i].start);
        QCOMPARE(detail->stopTimeStamp(), expected[i].stop);
    }
}

void TestAddOnManager::viewHookTimedUnderNearestDeclaredClassName_data()
{
    QTest::addColumn<bool>("bare");
    QTest::addColumn<QString>("aspect");

    QTest::newRow("derived without own meta-object")
            << false << QStringLiteral("AddOn_RecordingAddOn");
    QTest::newRow("straight from AddOn") << true << QStringLiteral("AddOn_QObject");
}

void TestAddOnManager::viewHookTimedUnderNearestDeclaredClassName()
{
    QFETCH(bool, bare);
    QFETCH(QString, aspect);

    std::unique_ptr<AddOn> addOn;
    if (bare)
        addOn = std::make_unique<BareAddOn>();
    else
        addOn = std::make_unique<UndeclaredRecordingAddOn>(QStringLiteral("plain"), &log_);

    // Only the view hook is called, so the single add-on's runtime is read at 10 and 20.
    AddOnManager::instance()->hookDeclarativeView(view_.get());

    PerformanceData *record = PerformanceDataManager::instance()->at(0);
    QVERIFY(record);
    QCOMPARE(record->count(), 1);
    QCOMPARE(record->aspects().at(0)->identifier(), aspect);
    // A stop of 20 shows exactly two clock readings for the one add-on, under whatever name it was
    // given.
    QCOMPARE(record->aspects().at(0)->details().at(0)->stopTimeStamp(), 20);
}

void TestAddOnManager::otherHooksAreNotTimed()
{
    RecordingAddOn addOn(QStringLiteral("only"), &log_);
    for (Hook hook : { Hook::RootObject, Hook::PlayListController, Hook::PlaybackController,
                       Hook::Init, Hook::Deinit })
        callHook(hook);
    AddOnManager::instance()->query(1);
    // Five hooks and one query give six log entries, proving each call reached the add-on, while
    // none of them created a timing record.
    QCOMPARE(log_.size(), 6);
    QCOMPARE(PerformanceDataManager::instance()->count(), 0);
}

void TestAddOnManager::addOnRegisteredDuringPassIsReached()
{
    RecordingAddOn first(QStringLiteral("first"), &log_);
    first.addAnotherDuringInit();
    RecordingAddOn second(QStringLiteral("second"), &log_);

    AddOnManager::instance()->init();
    // The add-on made by first's init() is added to the end of the list and still gets init in the
    // same pass, after second.
    QCOMPARE(log_, (QStringList{ "first:init", "second:init", "first+:init" }));
    QCOMPARE(AddOnManager::instance()->addOns().size(), 3);
}

void TestAddOnManager::addOnRegisteredTwiceIsCalledTwice()
{
    AddOnManager *manager = AddOnManager::instance();
    RecordingAddOn twice(QStringLiteral("twice"), &log_);
    OtherRecordingAddOn once(QStringLiteral("once"), &log_);
    // Registering again is not refused: the add-on is listed a second time.
    manager->registerAddOn(&twice);
    QCOMPARE(manager->addOns(), (QList<AddOn *>{ &twice, &once, &twice }));
    QCOMPARE(twice.manager(), manager);

    manager->deinit();
    // deinit reaches each entry, so the twice-listed add-on is called twice.
    QCOMPARE(log_, (QStringList{ "twice:deinit", "once:deinit", "twice:deinit" }));

    log_.clear();
    manager->hookDeclarativeView(view_.get());
    QCOMPARE(log_.size(), 3);
    // Both passes of the twice-registered add-on land on the same detail.
    const PerformanceData *record = PerformanceDataManager::instance()->at(0);
    // Two aspects, one per class. RecordingAddOn is read at 10 and 20 on its first pass,
    // OtherRecordingAddOn at 30 and 40, and RecordingAddOn at 50 and 60 on its second pass.
    QCOMPARE(record->count(), 2);
    const PerformanceDataAspect *aspect = record->aspects().at(0);
    QCOMPARE(aspect->identifier(), QStringLiteral("AddOn_RecordingAddOn"));
    QCOMPARE(aspect->details().size(), 1);
    QCOMPARE(aspect->startTimeStamp(), 10);
    // The shared detail keeps the second pass's start of 50, while the aspect keeps its earliest
    // start of 10 and its latest end of 60.
    QCOMPARE(aspect->details().at(0)->startTimeStamp(), 50);
    QCOMPARE(aspect->endTimeStamp(), 60);

    // A single unregister removes both entries and clears the add-on's manager. A second call
    // returns false because the add-on is no longer listed.
    QVERIFY(manager->unregisterAddOn(&twice));
    QCOMPARE(manager->addOns(), QList<AddOn *>{ &once });
    QCOMPARE(twice.manager(), nullptr);
    QVERIFY(!manager->unregisterAddOn(&twice));
}

void TestAddOnManager::destroyingTwiceRegisteredAddOnRemovesBoth()
{
    AddOnManager *manager = AddOnManager::instance();
    RecordingAddOn kept(QStringLiteral("kept"), &log_);
    auto twice = std::make_unique<RecordingAddOn>(QStringLiteral("twice"), &log_);
    manager->registerAddOn(twice.get());
    manager->registerAddOn(&kept);
    // The list is now kept, twice, twice, kept.
    QCOMPARE(manager->addOns().size(), 4);

    // Destroying the add-on removes every entry it has, leaving kept's two.
    twice.reset();
    QCOMPARE(manager->addOns(), (QList<AddOn *>{ &kept, &kept }));
    manager->unregisterAddOn(&kept);
}

void TestAddOnManager::unregisterOfUnknownAddOn()
{
    AddOnManager *manager = AddOnManager::instance();
    RecordingAddOn known(QStringLiteral("known"), &log_);
    RecordingAddOn stranger(QStringLiteral("stranger"), &log_);
    // stranger is first taken off the process-wide list, then registered with a separate manager.
    QVERIFY(manager->unregisterAddOn(&stranger));

    // Registered with the process-wide manager, not with this one.
    AddOnManager other;
    other.registerAddOn(&stranger);
    QCOMPARE(stranger.manager(), &other);

    // Unregistering from a manager that does not list it returns false, yet the test expects
    // stranger's manager to be cleared while the other manager still lists it.
    QVERIFY(!manager->unregisterAddOn(&stranger));
    QCOMPARE(stranger.manager(), nullptr);
    QCOMPARE(manager->addOns(), QList<AddOn *>{ &known });
    QCOMPARE(other.addOns(), QList<AddOn *>{ &stranger });

    // Only known is still on the process-wide list, so only it gets init.
    manager->init();
    QCOMPARE(log_, QStringList{ "known:init" });
}

void TestAddOnManager::queryStopsAtFirstAnswer_data()
{
    QTest::addColumn<QList<quintptr>>("answers");
    QTest::addColumn<quintptr>("expected");
    QTest::addColumn<int>("asked");

    // asked is how many add-ons get queried: the manager stops at the first nonzero answer and
    // returns it, or returns 0 after asking all of them.
    QTest::newRow("nobody knows") << QList<quintptr>{ 0, 0, 0 } << quintptr(0) << 3;
    QTest::newRow("second knows") << QList<quintptr>{ 0, 7, 9 } << quintptr(7) << 2;
    QTest::newRow("first knows") << QList<quintptr>{ 5, 0, 9 } << quintptr(5) << 1;
    // The largest quintptr shows that any nonzero value counts as an answer, and that the last
    // add-on is still asked.
    QTest::newRow("last knows") << QList<quintptr>{ 0, 0, quintptr(-1) } << quintptr(-1) << 3;
}

void TestAddOnManager::queryStopsAtFirstAnswer()
{
    QFETCH(QList<quintptr>, answers);
    QFETCH(quintptr, expected);
    QFETCH(int, asked);

    std::vector<std::unique_ptr<RecordingAddOn>> addOns;
    addOns.reserve(answers.size());
    for (int i = 0; i < answers.size(); ++i) {
        // Each add-on is named by its index, so the expected log is "0:query:1234", "1:query:1234"
        // and so on, up to asked entries.
        addOns.push_back(
                std::make_unique<RecordingAddOn>(QString::number(i), &log_, answers.at(i)));
    }

    QCOMPARE(AddOnManager::instance()->query(1234), expected);
    QStringList expectedLog;
    for (int i = 0; i < asked; ++i)
        expectedLog.append(QString::number(i) + QStringLiteral(":query:1234"));
    QCOMPARE(log_, expectedLog);
}

// An add-on that was already unregistered can be destroyed without touching the list or the other
// add-ons, and later registrations still work.
void TestAddOnManager::destroyingAfterListWasEmptied()
{
    AddOnManager *manager = AddOnManager::instance();
    auto first = std::make_unique<RecordingAddOn>(QStringLiteral("first"), &log_);
    RecordingAddOn second(QStringLiteral("second"), &log_);
    QVERIFY(manager->unregisterAddOn(first.get()));
    QVERIFY(manager->unregisterAddOn(&second));
    QVERIFY(manager->addOns().isEmpty());

    first.reset();
    QVERIFY(manager->addOns().isEmpty());
    QCOMPARE(second.manager(), nullptr);

    // A later registration is unaffected.
    RecordingAddOn third(QStringLiteral("third"), &log_);
    QCOMPARE(manager->addOns(), QList<AddOn *>{ &third });
}

void TestAddOnManager::destroyedManagerReleasesItsAddOns()
{
    RecordingAddOn first(QStringLiteral("first"), &log_);
    RecordingAddOn second(QStringLiteral("second"), &log_);
    QPointer<RecordingAddOn> guard = &first;

    // A separate heap manager, with first registered on it twice.
    auto *manager = new AddOnManager;
    manager->registerAddOn(&first);
    manager->registerAddOn(&second);
    manager->registerAddOn(&first);
    QCOMPARE(first.manager(), manager);
    QCOMPARE(second.manager(), manager);

    // Deleting the manager clears both add-ons' manager pointers but does not delete them, as the
    // QPointer shows. The process-wide list still holds both from their constructors.
    delete manager;
    QCOMPARE(first.manager(), nullptr);
    QCOMPARE(second.manager(), nullptr);
    QVERIFY(!guard.isNull());
    QCOMPARE(AddOnManager::instance()->addOns(), (QList<AddOn *>{ &first, &second }));
}

VELLORA_TEST_MAIN(TestAddOnManager)
#include "tst_addonmanager.moc"
