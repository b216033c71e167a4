/*
 * Tests how MediaTagText::cap shortens a tag text in place to a limit counted in characters, and
 * which limit limitFor picks for each tag key. A pair of UTF-16 surrogate units counts as one
 * character and is kept or dropped whole, while a lone surrogate counts as one character of its
 * own. cap returns whether anything was removed. A capped megabyte-long text must also give back
 * its spare capacity.
 */
#include "mediatagtext.h"
#include "testsupport.h"

namespace {

// A character outside the Basic Multilingual Plane: two UTF-16 units.
const QString clef = QString::fromUcs4(U"\U0001D11E");

// Joins `times` copies of `text`; zero or a negative count gives an empty string.
QString repeated(const QString &text, qsizetype times)
{
    QString result;
    for (qsizetype i = 0; i < times; ++i)
        result += text;
    return result;
}

} // namespace

class TestMediaTagText : public QObject
{
    Q_OBJECT

private slots:
    void cap_data();
    void cap();
    void capReleasesTheRest();
    void limitFollowsTheKey_data();
    void limitFollowsTheKey();
};

void TestMediaTagText::cap_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("cut");

    const QString a = QStringLiteral("a");
    QTest::newRow("empty") << QString() << 4 << QString() << false;
    QTest::newRow("shorter") << "abc" << 4 << "abc" << false;
    QTest::newRow("exactly the limit") << "abcd" << 4 << "abcd" << false;
    QTest::newRow("one more") << "abcde" << 4 << "abcd" << true;
    // Each umlaut counts as one character, so the first five characters are "Zoë K".
    QTest::newRow("umlauts count once") << "Zoë Kärkkäinen" << 5 << "Zoë K" << true;
    // Four clefs are eight UTF-16 units but only four characters, so a limit of 4 removes nothing.
    QTest::newRow("pairs count once") << repeated(clef, 4) << 4 << repeated(clef, 4) << false;
    // Here the pair is the fourth character, so it stays in full: the result is five units long
    // and holds four characters.
    QTest::newRow("pair kept whole before the cut")
            << "abc" + clef + "e" << 4 << "abc" + clef << true;
    // The cut falls just before the pair, which is dropped entirely rather than split.
    QTest::newRow("pair after the cut dropped whole") << "abcd" + clef << 4 << "abcd" << true;
    QTest::newRow("more pairs than the limit")
            << repeated(clef, 5) << 4 << repeated(clef, 4) << true;
    // A lone half of a pair (a damaged tag) is one character of its own.
    QTest::newRow("lone high surrogate")
            << QString(QChar(0xD834)) + "bcde" << 4 << QString(QChar(0xD834)) + "bcd" << true;
    QTest::newRow("title of the field limit")
            << repeated(a, MediaTagText::FieldLimit) << int(MediaTagText::FieldLimit)
            << repeated(a, MediaTagText::FieldLimit) << false;
    // FieldLimit clefs take twice FieldLimit units and are still not cut.
    QTest::newRow("title of the field limit in pairs")
            << repeated(clef, MediaTagText::FieldLimit) << int(MediaTagText::FieldLimit)
            << repeated(clef, MediaTagText::FieldLimit) << false;
    QTest::newRow("title one past the field limit")
            << repeated(a, MediaTagText::FieldLimit + 1) << int(MediaTagText::FieldLimit)
            << repeated(a, MediaTagText::FieldLimit) << true;
}

void TestMediaTagText::cap()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QFETCH(bool, cut);

    // cap changes the string through the pointer and returns true only when it removed something.
    QCOMPARE(MediaTagText::cap(&text, limit), cut);
    QCOMPARE(text, expected);
}

void TestMediaTagText::capReleasesTheRest()
{
    // A tag of a megabyte must not stay allocated behind its first kilobyte.
    QString text(1 << 20, QLatin1Char('x'));
    QVERIFY(MediaTagText::cap(&text, MediaTagText::FieldLimit));
    QCOMPARE(text.size(), MediaTagText::FieldLimit);
    // After cutting 1048576 characters down to FieldLimit, a capacity under twice the limit shows
    // that the large buffer was released.
    QVERIFY(text.capacity() < 2 * MediaTagText::FieldLimit);
}

void TestMediaTagText::limitFollowsTheKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qsizetype>("limit");

    for (const char *key : { "TITLE", "ARTIST", "ALBUM", "ALBUMARTIST", "GENRE", "GROUPING" })
        QTest::newRow(key) << key << MediaTagText::FieldLimit;
    // Only the exact upper-case keys COMMENT and LYRICS get the longer limit.
    QTest::newRow("COMMENT") << "COMMENT" << MediaTagText::LongTextLimit;
    QTest::newRow("LYRICS") << "LYRICS" << MediaTagText::LongTextLimit;
    // Keys are upper case in the records; no other spelling is special.
    QTest::newRow("comment") << "comment" << MediaTagText::FieldLimit;
}

void TestMediaTagText::limitFollowsTheKey()
{
    QFETCH(QString, key);
    QFETCH(qsizetype, limit);

    QCOMPARE(MediaTagText::limitFor(key), limit);
}

VELLORA_TEST_MAIN(TestMediaTagText)
#include "tst_mediatagtext.moc"
