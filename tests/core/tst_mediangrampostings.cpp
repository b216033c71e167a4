/*
 * Checks that MediaNGramPostings gives back what it stores. Each row's ascending ids are encoded
 * to bytes and decoded again. They are also opened with a Reader to check its form, counts and
 * repeat tiers, probed one id at a time through Tier::Probe, and rebuilt through a Builder that
 * must give the same bytes. The helpers spaced and listOf build the id lists that each _data
 * function hands to the slot of the same name. Damaged input is made by cutting stored bytes
 * short, and there the test only asks that nothing is read that was not stored.
 */
#include "mediangrampostings.h"
#include "testsupport.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// Media ids in the std::vector form that encode takes and decode returns.
typedef std::vector<qint64> IDs;

// count ids from first, step apart; every repeatEvery-th of them twice or
// three times (none when 0).
IDs spaced(qint64 first, qint64 step, int count, int repeatEvery = 0)
{
    // For spaced(1, 1, 200, 7): i 0 gives id 1 three times, i 7 gives id 8 twice, i 14 gives id 15
    // three times. Each repeat is pushed right after its first copy, so with a positive step the
    // ids stay ascending and repeats stand side by side.
    IDs ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(first + step * i);
        if (repeatEvery > 0 && i % repeatEvery == 0) {
            ids.push_back(first + step * i);
            if (i % (repeatEvery * 2) == 0)
                ids.push_back(first + step * i);
        }
    }
    return ids;
}

QList<qint64> listOf(const IDs &ids)
{
    return QList<qint64>(ids.begin(), ids.end());
}

} // namespace

// The stored posting lists of the trigram index: what goes in comes out, in
// whichever form, and a long list answers for single media as reading it
// whole would.
class TestMediaNGramPostings : public QObject
{
    Q_OBJECT

private slots:
    void storedListsReadBack_data();
    void storedListsReadBack();
    void probesAnswerAsTheWholeList_data();
    void probesAnswerAsTheWholeList();
    void damagedListsReadOnlyWhatTheyHold();
};

void TestMediaNGramPostings::storedListsReadBack_data()
{
    // bits is the form the Reader must report; distinct counts different ids, with repeats not
    // counted.
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<bool>("bits");
    QTest::addColumn<int>("distinct");

    QTest::newRow("empty") << QList<qint64>() << false << 0;
    QTest::newRow("one media") << QList<qint64>{ 700 } << false << 1;
    QTest::newRow("one media near the start") << QList<qint64>{ 7 } << true << 1;
    QTest::newRow("repeats") << QList<qint64>{ 3, 3, 3, 9, 9, 12 } << true << 3;
    QTest::newRow("repeats far apart") << QList<qint64>{ 3, 3, 900, 900, 900 } << false << 2;
    // 200 consecutive ids plus 29 second and 15 third copies, so reader.size must report 244.
    QTest::newRow("dense media take bits") << listOf(spaced(1, 1, 200, 7)) << true << 200;
    QTest::newRow("dense media from a high first id")
            << listOf(spaced(100003, 3, 500, 11)) << true << 500;
    QTest::newRow("sparse media keep ids over many blocks")
            << listOf(spaced(5, 29, 1000, 9)) << false << 1000;
    // 64 ids, then 65, so the list ends exactly at, and one past, what the row names call a block.
    QTest::newRow("exactly one block") << listOf(spaced(2, 20, 64)) << false << 64;
    QTest::newRow("one more than a block") << listOf(spaced(2, 20, 65)) << false << 65;
    QTest::newRow("far apart") << QList<qint64>{ 1, 1, qint64(1) << 40 } << false << 2;
}

void TestMediaNGramPostings::storedListsReadBack()
{
    QFETCH(QList<qint64>, ids);
    QFETCH(bool, bits);
    QFETCH(int, distinct);

    // The rows list ids ascending with repeats adjacent; the tier check below relies on that.
    const IDs sorted(ids.begin(), ids.end());
    const QByteArray stored = MediaNGramPostings::encode(sorted);
    // Only an empty list stores as no bytes.
    QCOMPARE(stored.isEmpty(), ids.isEmpty());
    QCOMPARE(listOf(MediaNGramPostings::decode(stored.constData(), int(stored.size()))), ids);

    const MediaNGramPostings::Reader reader(stored.constData(), int(stored.size()));
    QCOMPARE(reader.isBits(), bits);
    QCOMPARE(reader.distinctCount(), qint64(distinct));
    QCOMPARE(reader.size(), qint64(ids.size()));
    // Tier i holds the media that stand in the list more than i times.
    QHash<qint64, int> times;
    for (qint64 id : ids)
        ++times[id];
    // A QHash iterator dereferences to the value, so this is the highest repeat count: 3 for the
    // repeats row.
    const int most = times.isEmpty() ? 0 : *std::max_element(times.cbegin(), times.cend());
    QCOMPARE(reader.tierCount(), most);
    for (int i = 0; i < reader.tierCount(); ++i) {
        QList<qint64> seen;
        reader.tier(i).forEach([&seen](qint64 id) { seen.append(id); });
        QList<qint64> expected;
        for (qint64 id : ids) {
            // Keeps list order and takes each id once, since repeats sit side by side. For the
            // repeats row at i 1 this gives 3 and 9, leaving out 12, which stands once.
            if (times.value(id) > i && (expected.isEmpty() || expected.last() != id))
                expected.append(id);
        }
        QCOMPARE(seen, expected);
    }

    // Built one id at a time, as the index builds it, the list is the same.
    MediaNGramPostings::Builder builder;
    for (qint64 id : sorted)
        builder.add(id);
    QCOMPARE(builder.isEmpty(), ids.isEmpty());
    QCOMPARE(builder.finish(), stored);
}

void TestMediaNGramPostings::probesAnswerAsTheWholeList_data()
{
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<int>("step");

    // sparse is the very list the readback rows store as ids; the row names pair dense with the
    // bits form.
    const QList<qint64> sparse = listOf(spaced(5, 29, 1000, 9));
    const QList<qint64> dense = listOf(spaced(40, 2, 700, 5));
    // Every id, every 7th (into a block and on), every 1000th (over several
    // blocks at once).
    for (int step : { 1, 7, 29, 64 * 29, 1000, 5000 }) {
        QTest::addRow("ids, every %d", step) << sparse << step;
        QTest::addRow("bits, every %d", step) << dense << step;
    }
    QTest::newRow("one block, every id") << listOf(spaced(2, 20, 64)) << 1;
    QTest::newRow("one more than a block, every id") << listOf(spaced(2, 20, 65)) << 1;
    QTest::newRow("empty") << QList<qint64>() << 1;
}

void TestMediaNGramPostings::probesAnswerAsTheWholeList()
{
    QFETCH(QList<qint64>, ids);
    QFETCH(int, step);

    const QByteArray stored = MediaNGramPostings::encode(IDs(ids.begin(), ids.end()));
    const MediaNGramPostings::Reader reader(stored.constData(), int(stored.size()));
    // An empty list has no tiers, so the probes go to a default-constructed Tier, which must then
    // contain nothing. Binding the temporary to a const reference keeps it alive through the
    // loops.
    const MediaNGramPostings::Tier &tier =
            reader.tierCount() ? reader.tier(0) : MediaNGramPostings::Tier();
    const QSet<qint64> listed(ids.begin(), ids.end());
    // Probing runs to 30 past the last id, so ids beyond the list are asked too.
    const qint64 last = ids.isEmpty() ? 0 : ids.last();
    // From every start, so that each block boundary is met from each side.
    for (qint64 start = 0; start < qint64(step) && start < 70; ++start) {
        // A fresh probe per start; inside it ids are asked only in ascending order, each twice in
        // a row.
        MediaNGramPostings::Tier::Probe probe(tier);
        for (qint64 id = start; id <= last + 30; id += step) {
            if (probe.contains(id) != listed.contains(id))
                QFAIL(qPrintable(QStringLiteral("media %1 from %2").arg(id).arg(start)));
            // Asked again, the answer stays.
            if (probe.contains(id) != listed.contains(id))
                QFAIL(qPrintable(QStringLiteral("media %1 again").arg(id)));
        }
    }
}

void TestMediaNGramPostings::damagedListsReadOnlyWhatTheyHold()
{
    for (const IDs &source : { spaced(5, 29, 300, 9), spaced(40, 2, 300, 5) }) {
        const QByteArray stored = MediaNGramPostings::encode(source);
        const QSet<qint64> inSource(source.begin(), source.end());
        // Every shorter piece, in a buffer of its own size.
        for (int size = 0; size < stored.size(); ++size) {
            const std::vector<char> piece(stored.cbegin(), stored.cbegin() + size);
            // A cut list may lose ids, but whatever decode returns must be ascending and must have
            // been stored.
            const IDs read = MediaNGramPostings::decode(piece.data(), int(piece.size()));
            QVERIFY(std::is_sorted(read.begin(), read.end()));
            for (qint64 id : read)
                QVERIFY2(inSource.contains(id), qPrintable(QString::number(size)));
            const MediaNGramPostings::Reader reader(piece.data(), int(piece.size()));
            // Each tier of the cut list is probed for every id up to 5 past the last stored one;
            // any hit must be a stored id.
            for (int i = 0; i < reader.tierCount(); ++i) {
                MediaNGramPostings::Tier::Probe probe(reader.tier(i));
                for (qint64 id = 0; id <= source.back() + 5; ++id) {
                    if (probe.contains(id) && !inSource.contains(id))
                        QFAIL(qPrintable(QStringLiteral("media %1 in %2 bytes").arg(id).arg(size)));
                }
            }
        }
    }
    // Bytes of no known form hold nothing.
    const QByteArray unknown("\x01\x04\x07\x01\x00\x00", 6);
    QVERIFY(MediaNGramPostings::decode(unknown.constData(), int(unknown.size())).empty());
}

VELLORA_TEST_MAIN(TestMediaNGramPostings)
#include "tst_mediangrampostings.moc"
