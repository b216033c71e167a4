#include "resourcepolicy.h"
#include "platform/resourcepolicyhandler.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

using ResourcePolicy::ResourceSet;

// The audio resource handler over the stand-in manager, answered by the test:
// every row of the state table, then the automatic grant the player relies on.
class TestResourcePolicyHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructionRegistersThePlayerSet();
    void stateTable_data();
    void stateTable();
    void instanceIsOneObject();
    void automaticManagerGrantsAtOnce();
};

void TestResourcePolicyHandler::init()
{
    // With answers off, an acquire stays pending until a step calls an answer method on the set.
    ResourceSet::setAutomaticAnswers(false);
}

void TestResourcePolicyHandler::cleanup()
{
    // Restores the automatic answers so the next test starts with the same manager behaviour as
    // the last test, which turns them back on itself.
    ResourceSet::setAutomaticAnswers(true);
}

void TestResourcePolicyHandler::constructionRegistersThePlayerSet()
{
    ResourcePolicyHandler handler;
    QCOMPARE(handler.state(), ResourcePolicyHandler::Released);
    ResourceSet *set = handler.resourceSet();
    QCOMPARE(set->parent(), &handler);
    QCOMPARE(set->applicationClass(), QStringLiteral("player"));
    // Construction makes exactly one call on the set, an update. That is why stateTable clears the
    // calls before replaying its steps.
    QCOMPARE(set->calls(), QStringList({ QStringLiteral("update") }));
    QCOMPARE(set->resources().size(), 1);
    auto *audio = dynamic_cast<ResourcePolicy::AudioResource *>(set->resources().first());
    QVERIFY(audio);
    QCOMPARE(audio->audioGroup(), QStringLiteral("player"));
    QCOMPARE(audio->processID(), quint32(QCoreApplication::applicationPid()));
    QCOMPARE(audio->streamTagName(), QStringLiteral("media.name"));
    QCOMPARE(audio->streamTagValue(), QStringLiteral("*"));
}

// Steps: "acquire", "release" (the handler's slots) and "granted", "denied",
// "lost", "byManager", "available", "released" (the manager's answers).
void TestResourcePolicyHandler::stateTable_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("setCalls");
    QTest::addColumn<QStringList>("signalsSeen");

    // An empty list stands for "no set calls" or "no signals" in the rows below.
    const QStringList none;
    QTest::newRow("release while released does nothing")
            << QStringList{ "release" } << 0 << none << none;
    QTest::newRow("acquire asks and waits")
            << QStringList{ "acquire" } << 2 << QStringList{ "acquire" } << none;
    QTest::newRow("second acquire asks again") << QStringList{ "acquire", "acquire" } << 2
                                               << QStringList{ "acquire", "acquire" } << none;
    QTest::newRow("grant while pending") << QStringList{ "acquire", "granted" } << 1
                                         << QStringList{ "acquire" } << QStringList{ "granted" };
    QTest::newRow("acquire while acquired does nothing")
            << QStringList{ "acquire", "granted", "acquire" } << 1 << QStringList{ "acquire" }
            << QStringList{ "granted" };
    // The release moves the handler back to Released, so a late grant neither changes the state
    // nor emits granted.
    QTest::newRow("grant after release is ignored")
            << QStringList{ "acquire", "release", "granted" } << 0
            << QStringList{ "acquire", "release" } << none;
    QTest::newRow("grant while acquired is ignored")
            << QStringList{ "acquire", "granted", "granted" } << 1 << QStringList{ "acquire" }
            << QStringList{ "granted" };
    QTest::newRow("release while acquired")
            << QStringList{ "acquire", "granted", "release" } << 0
            << QStringList{ "acquire", "release" } << QStringList{ "granted" };
    QTest::newRow("denial") << QStringList{ "acquire", "denied" } << 0 << QStringList{ "acquire" }
                            << QStringList{ "denied" };
    QTest::newRow("denial while released")
            << QStringList{ "denied" } << 0 << none << QStringList{ "denied" };
    QTest::newRow("loss while acquired, then asking again")
            << QStringList{ "acquire", "granted", "lost", "acquire" } << 2
            << QStringList{ "acquire", "acquire" } << QStringList{ "granted", "lost" };
    QTest::newRow("loss while pending") << QStringList{ "acquire", "lost" } << 0
                                        << QStringList{ "acquire" } << QStringList{ "lost" };
    // No signal is emitted here. The handler answers the manager by releasing and then asking
    // again, which leaves it pending (state 2).
    QTest::newRow("released by the manager while acquired asks again")
            << QStringList{ "acquire", "granted", "byManager" } << 2
            << QStringList{ "acquire", "release", "acquire" } << QStringList{ "granted" };
    // The same answer reaches a released handler as a bare acquire, so it too ends pending.
    QTest::newRow("released by the manager while released asks")
            << QStringList{ "byManager" } << 2 << QStringList{ "acquire" } << none;
    QTest::newRow("became available changes nothing")
            << QStringList{ "acquire", "available" } << 2 << QStringList{ "acquire" } << none;
    QTest::newRow("released answer changes nothing")
            << QStringList{ "acquire", "granted", "released" } << 1 << QStringList{ "acquire" }
            << QStringList{ "granted" };
}

void TestResourcePolicyHandler::stateTable()
{
    QFETCH(QStringList, steps);
    QFETCH(int, state);
    QFETCH(QStringList, setCalls);
    QFETCH(QStringList, signalsSeen);

    ResourcePolicyHandler handler;
    ResourceSet *set = handler.resourceSet();
    // Without this, every row's expected call list would start with the constructor's "update".
    set->clearCalls();
    QStringList seen;
    // The lambdas append to `seen` in emission order, so the comparison also checks the order of
    // signals.
    connect(&handler, &ResourcePolicyHandler::granted, this, [&seen] { seen << "granted"; });
    connect(&handler, &ResourcePolicyHandler::denied, this, [&seen] { seen << "denied"; });
    connect(&handler, &ResourcePolicyHandler::lost, this, [&seen] { seen << "lost"; });

    for (const QString &step : std::as_const(steps)) {
        if (step == QLatin1String("acquire"))
            handler.acquire();
        else if (step == QLatin1String("release"))
            handler.release();
        else if (step == QLatin1String("granted"))
            set->answerGranted();
        else if (step == QLatin1String("denied"))
            set->answerDenied();
        else if (step == QLatin1String("lost"))
            set->answerLost();
        else if (step == QLatin1String("byManager"))
            set->answerReleasedByManager();
        else if (step == QLatin1String("available"))
            set->answerBecameAvailable();
        else if (step == QLatin1String("released"))
            set->answerReleased();
        else
            QFAIL(qPrintable(step));
    }
    // The state column is an int. Going by the rows, 0 is Released, 1 is Acquired and 2 is
    // CommandPending.
    QCOMPARE(int(handler.state()), state);
    QCOMPARE(set->calls(), setCalls);
    QCOMPARE(seen, signalsSeen);
}

void TestResourcePolicyHandler::instanceIsOneObject()
{
    // Calling instance twice must give back the same pointer, so there is one shared handler.
    ResourcePolicyHandler *first = ResourcePolicyHandler::instance();
    QVERIFY(first);
    QCOMPARE(ResourcePolicyHandler::instance(), first);
    // The shared handler is a child of the application object and lives as long as it does.
    QCOMPARE(first->parent(), QCoreApplication::instance());
}

void TestResourcePolicyHandler::automaticManagerGrantsAtOnce()
{
    ResourceSet::setAutomaticAnswers(true);
    ResourcePolicyHandler handler;
    QSignalSpy granted(&handler, &ResourcePolicyHandler::granted);
    handler.acquire();
    // The answer comes from the event loop, as a manager's would.
    QCOMPARE(handler.state(), ResourcePolicyHandler::CommandPending);
    // QTRY_COMPARE keeps running the event loop until the posted grant is delivered or it times
    // out.
    QTRY_COMPARE(handler.state(), ResourcePolicyHandler::Acquired);
    QCOMPARE(granted.count(), 1);

    // A release before the grant arrived wins over it.
    handler.release();
    // A fresh acquire followed at once by a release. The grant it triggers is posted but not yet
    // delivered.
    handler.acquire();
    handler.release();
    // The manager's answers are posted to this thread: a grant would have
    // come before a call queued now.
    bool answered = false;
    // This queued lambda runs only after the grant posted earlier has been handled. Once
    // `answered` is true, the handler has seen that grant and must have ignored it.
    QVERIFY(QMetaObject::invokeMethod(
            &handler, [&answered] { answered = true; }, Qt::QueuedConnection));
    QTRY_VERIFY(answered);
    QCOMPARE(handler.state(), ResourcePolicyHandler::Released);
    // The count is still 1, from the first acquire: the grant that arrived after the release
    // emitted nothing.
    QCOMPARE(granted.count(), 1);
}

VELLORA_TEST_MAIN(TestResourcePolicyHandler)
#include "tst_resourcepolicyhandler.moc"
