/*
 * Checks UpdateLocker's counted lock brackets: lockUpdates and unlockUpdates may nest,
 * startingUpdate runs only when the first lock is taken, and finishUpdate runs only when the last
 * lock is released. isLocked is false inside both hooks. RecordingLocker writes every hook call
 * into a caller's QStringList, tagging calls that see the object locked. Each test compares that
 * log with the sequence it expects. Further cases cover a new bracket opened inside finishUpdate
 * and an unlock with no lock held.
 */
#include "testsupport.h"
#include "updatelocker.h"

// Writes what its hooks saw into a log kept outside the object, so that the
// log outlives it.
class RecordingLocker : public UpdateLocker
{
public:
    explicit RecordingLocker(QStringList *log) : log_(log) { }

    void startingUpdate() override
    {
        // "start while locked" would show that the hook ran after the count rose. The tests expect
        // plain "start".
        log_->append(isLocked() ? QStringLiteral("start while locked") : QStringLiteral("start"));
    }

    void finishUpdate() override
    {
        log_->append(isLocked() ? QStringLiteral("finish while locked") : QStringLiteral("finish"));
        if (bracketInFinish_) {
            // Cleared before locking, or the nested finishUpdate would open another bracket and
            // recurse without end.
            bracketInFinish_ = false;
            lockUpdates();
            unlockUpdates();
        }
    }

    // The next finishUpdate() opens and closes one bracket of its own.
    bool bracketInFinish_ = false;

private:
    QStringList *log_;
};

class TestUpdateLocker : public QObject
{
    Q_OBJECT

private slots:
    void unlockedAtFirst();
    void nestedBracketsAnnounceOnce_data();
    void nestedBracketsAnnounceOnce();
    void bracketsOneAfterTheOther();
    void bracketInsideFinishStartsNewCycle();
    void unbalancedUnlockIsIgnored();
};

void TestUpdateLocker::unlockedAtFirst()
{
    QStringList log;
    RecordingLocker locker(&log);
    QVERIFY(!locker.isLocked());
    QVERIFY(log.isEmpty());
}

void TestUpdateLocker::nestedBracketsAnnounceOnce_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("three") << 3;
    QTest::newRow("ten") << 10;
}

void TestUpdateLocker::nestedBracketsAnnounceOnce()
{
    QFETCH(int, depth);
    QStringList log;
    RecordingLocker locker(&log);

    // The hooks see the object unlocked: the start before the count rises,
    // the finish after it has fallen back to zero.
    for (int i = 0; i < depth; ++i) {
        locker.lockUpdates();
        // Nested locks add nothing: the log keeps a single "start" at every depth.
        QCOMPARE(log, QStringList{ QStringLiteral("start") });
        QVERIFY(locker.isLocked());
    }
    for (int i = 0; i < depth - 1; ++i) {
        locker.unlockUpdates();
        QCOMPARE(log, QStringList{ QStringLiteral("start") });
        QVERIFY(locker.isLocked());
    }
    // Only the last unlock finishes. For depth 3, three locks and two unlocks leave ["start"], and
    // the third unlock adds "finish".
    locker.unlockUpdates();
    QCOMPARE(log, QStringList({ QStringLiteral("start"), QStringLiteral("finish") }));
    QVERIFY(!locker.isLocked());
}

void TestUpdateLocker::bracketsOneAfterTheOther()
{
    QStringList log;
    RecordingLocker locker(&log);
    // Two closed brackets of depth two each give two full start and finish pairs.
    for (int i = 0; i < 2; ++i) {
        locker.lockUpdates();
        locker.lockUpdates();
        locker.unlockUpdates();
        locker.unlockUpdates();
    }
    QCOMPARE(log,
             QStringList({ QStringLiteral("start"), QStringLiteral("finish"),
                           QStringLiteral("start"), QStringLiteral("finish") }));
}

void TestUpdateLocker::bracketInsideFinishStartsNewCycle()
{
    QStringList log;
    RecordingLocker locker(&log);
    locker.bracketInFinish_ = true;
    locker.lockUpdates();
    locker.unlockUpdates();
    // The bracket opened inside finishUpdate yields a second start and finish, and both see the
    // object unlocked.
    QCOMPARE(log,
             QStringList({ QStringLiteral("start"), QStringLiteral("finish"),
                           QStringLiteral("start"), QStringLiteral("finish") }));
    QVERIFY(!locker.isLocked());
}

void TestUpdateLocker::unbalancedUnlockIsIgnored()
{
    QStringList log;
    RecordingLocker locker(&log);
    // The expected warning is swallowed rather than failing the test. The test fails if the
    // warning is not printed.
    QTest::ignoreMessage(QtWarningMsg, "UpdateLocker::unlockUpdates: no update lock is held");
    locker.unlockUpdates();
    QVERIFY(log.isEmpty());
    QVERIFY(!locker.isLocked());

    // Later brackets are still announced in full.
    locker.lockUpdates();
    locker.unlockUpdates();
    QCOMPARE(log, QStringList({ QStringLiteral("start"), QStringLiteral("finish") }));

    QTest::ignoreMessage(QtWarningMsg, "UpdateLocker::unlockUpdates: no update lock is held");
    // A surplus unlock does not push the count below zero, so the next lock still announces a
    // start, making three entries.
    locker.unlockUpdates();
    locker.lockUpdates();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.last(), QStringLiteral("start"));
}

VELLORA_TEST_MAIN(TestUpdateLocker)
#include "tst_updatelocker.moc"
