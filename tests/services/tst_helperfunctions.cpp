/*
 * Exercises the free helper functions from helperfunctions.h with Qt Test: detecting and repairing
 * UTF-8 that was decoded as Latin-1, picking an existing directory, relative and absolute path
 * handling, readable size, duration and bitrate strings, and saving widget geometry to an INI
 * file. Most checks are data-driven: each slot ending in _data declares columns and rows, and Qt
 * Test runs the slot of the same name once per row, where QFETCH reads that row's values.
 * File-system tests build their fixtures in a QTemporaryDir, which is deleted when it goes out of
 * scope.
 */
#include "helperfunctions.h"
#include "testsupport.h"

#include <QDir>
#include <QSettings>
#include <QWidget>

// Qt Test pairs a slot X_data with slot X by name only, so renaming one side silently drops the
// rows.
class TestHelperFunctions : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeUtf8InLatin1_data();
    void looksLikeUtf8InLatin1();
    void repairUtf8InLatin1RoundTrip_data();
    void repairUtf8InLatin1RoundTrip();
    void repairUtf8InLatin1Example();
    void firstExistingDirectory();
    void relativePathTo_data();
    void relativePathTo();
    void isAbsolutePath_data();
    void isAbsolutePath();
    void resolveRelativePath_data();
    void resolveRelativePath();
    void resolveRelativePathUpThroughExistingFolders();
    void fileSizeToString_data();
    void fileSizeToString();
    void lengthToString_data();
    void lengthToString();
    void bitrateToString_data();
    void bitrateToString();
    void widgetGeometryRoundTrip();
};

// Builds a text from UTF-16 units, as a Latin-1 decoder would have produced them.
static QString units(std::initializer_list<char16_t> list)
{
    // Each char16_t becomes one QChar, so 0xC3 stays a single unit of value 0xC3, just as
    // QString::fromLatin1 turns byte 0xC3 into one character.
    QString text;
    for (char16_t unit : list)
        text.append(QChar(unit));
    return text;
}

void TestHelperFunctions::looksLikeUtf8InLatin1_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    // Both a null and an empty string hold nothing to detect, so both rows expect false.
    QTest::newRow("null") << QString() << false;
    QTest::newRow("empty") << QString(QLatin1String("")) << false;
    QTest::newRow("plain ASCII") << QStringLiteral("Hello World") << false;
    // The first three rows with a valid pair expect true only when a character precedes and
    // follows the sequence; 0xC3 is a two-byte lead and 0xA4 a continuation.
    QTest::newRow("pair between letters") << units({ 'x', 0xC3, 0xA4, 'y' }) << true;
    QTest::newRow("pair ends the text") << units({ 'x', 0xC3, 0xA4 }) << false;
    QTest::newRow("pair at the very start") << units({ 0xC3, 0xA4, 'y' }) << false;
    // A stray continuation right after a complete sequence makes the whole text count as not
    // misread.
    QTest::newRow("one continuation too many") << units({ 'x', 0xC3, 0xA4, 0xA4, 'z' }) << false;
    QTest::newRow("three-byte sequence") << units({ 'a', 0xE2, 0x82, 0xAC, ' ' }) << true;
    QTest::newRow("four-byte sequence") << units({ 'a', 0xF0, 0x9F, 0x8E, 0xB5, '!' }) << true;
    // 0xE2 announces two continuations; only one follows before 'b', so the row expects false.
    QTest::newRow("three-byte lead, one continuation") << units({ 'a', 0xE2, 0x82, 'b' }) << false;
    // Under the UTF-8 standard 0xC1 and 0xF5 never start a valid sequence, even when enough
    // continuations follow.
    QTest::newRow("0xC1 is no lead") << units({ 'a', 0xC1, 0xA4, 'b' }) << false;
    QTest::newRow("0xF5 is no lead") << units({ 'a', 0xF5, 0x80, 0x80, 0x80, 'b' }) << false;
    // é, à and è are 0xE9, 0xE0 and 0xE8, which are lead values, but each is followed by a letter
    // or space rather than a continuation in 0x80–0xBF, so genuine Latin-1 expects false.
    QTest::newRow("genuine Latin-1 text")
            << QStringLiteral("Caf\u00e9 \u00e0 la cr\u00e8me") << false;
    // The first 0xC3 is followed by 'q' and fails, yet the later valid pair still makes the result
    // true, so the scan must go on past a failed candidate.
    QTest::newRow("second sequence counts") << units({ 'x', 0xC3, 'q', 0xC3, 0xB6, 'r' }) << true;
}

void TestHelperFunctions::looksLikeUtf8InLatin1()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(::looksLikeUtf8InLatin1(text), expected);
}

void TestHelperFunctions::repairUtf8InLatin1RoundTrip_data()
{
    QTest::addColumn<QString>("original");

    QTest::newRow("umlauts") << QStringLiteral("Motörhead – Björk");
    QTest::newRow("euro and note") << QStringLiteral("x \u20ac \U0001F3B5 y");
    QTest::newRow("Japanese") << QStringLiteral("a \u97f3\u697d b");
}

void TestHelperFunctions::repairUtf8InLatin1RoundTrip()
{
    QFETCH(QString, original);

    // What a playlist line looks like after being read as Latin-1.
    const QString misread = QString::fromLatin1(original.toUtf8());
    // Encoding as UTF-8 and reading the bytes as Latin-1 gives one unit per byte: ö (U+00F6)
    // becomes 0xC3 0xB6 and the en dash becomes three units.
    QVERIFY(::looksLikeUtf8InLatin1(misread));
    // The repair must restore the text exactly, including the four-byte note, which comes back as
    // a surrogate pair.
    QCOMPARE(::repairUtf8InLatin1(misread), original);
}

void TestHelperFunctions::repairUtf8InLatin1Example()
{
    // Worked case: the units for "Bj", then 0xC3 0xB6, then "rk"; the pair collapses into one
    // U+00F6, so six units become five with ö at index 2.
    const QString repaired = ::repairUtf8InLatin1(units({ 0x42, 0x6A, 0xC3, 0xB6, 0x72, 0x6B }));
    QCOMPARE(repaired.size(), 5);
    QCOMPARE(repaired.at(2), QChar(0x00F6));
    QCOMPARE(repaired, QStringLiteral("Bj\u00f6rk"));
}

void TestHelperFunctions::firstExistingDirectory()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString first = folder.filePath(QStringLiteral("first"));
    const QString second = folder.filePath(QStringLiteral("second"));
    const QString plainFile = folder.filePath(QStringLiteral("file"));
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    // A plain file gives a path that exists but is no directory, so the helper must skip it.
    QVERIFY(VelloraTest::writeFile(plainFile, "x"));
    const QString missing = folder.filePath(QStringLiteral("missing"));

    // List order decides, not creation order: second is listed before first and wins, after the
    // missing path and the plain file are passed over.
    QCOMPARE(::firstExistingDirectory({ missing, plainFile, second, first }), second);
    QCOMPARE(::firstExistingDirectory({ first, second }), first);
    // With no directory in the list, or an empty list, the result is a null QString, not merely an
    // empty one.
    QVERIFY(::firstExistingDirectory({ missing, plainFile }).isNull());
    QVERIFY(::firstExistingDirectory({}).isNull());
}

void TestHelperFunctions::relativePathTo_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("inside") << "/music"
                            << "/music/a/b.mp3"
                            << "a/b.mp3";
    QTest::newRow("base with slash") << "/music/"
                                     << "/music/a/b.mp3"
                                     << "a/b.mp3";
    // "/musicbox" begins with the text "/music" but is not inside it, so the row expects the path
    // unchanged; matching has to stop at a path separator.
    QTest::newRow("sibling with common prefix") << "/music"
                                                << "/musicbox/c.mp3"
                                                << "/musicbox/c.mp3";
    // The base itself comes back unchanged rather than as an empty relative path.
    QTest::newRow("the base itself") << "/music"
                                     << "/music"
                                     << "/music";
    // "/Music" and "/music" are treated as different, so the comparison is case-sensitive.
    QTest::newRow("case differs") << "/Music"
                                  << "/music/a.mp3"
                                  << "/music/a.mp3";
    QTest::newRow("outside") << "/music"
                             << "/other/a.mp3"
                             << "/other/a.mp3";
}

void TestHelperFunctions::relativePathTo()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(::relativePathTo(base, path), expected);
}

void TestHelperFunctions::isAbsolutePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");

    // Absolute means a leading slash, or a drive letter with a colon followed by a slash or
    // backslash; "C:x" and "C:" lack the separator and expect false.
    QTest::newRow("root") << "/x" << true;
    QTest::newRow("drive with slash") << "C:/x" << true;
    QTest::newRow("drive with backslash") << "C:\\x" << true;
    QTest::newRow("drive without separator") << "C:x" << false;
    QTest::newRow("colon later") << "a:b" << false;
    QTest::newRow("relative") << "music/a.mp3" << false;
    QTest::newRow("dot") << "./a.mp3" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("drive only") << "C:" << false;
}

void TestHelperFunctions::isAbsolutePath()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QCOMPARE(::isAbsolutePath(path), expected);
}

void TestHelperFunctions::resolveRelativePath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // Base and path are joined by exactly one slash whether or not the base already ends with one.
    QTest::newRow("plain") << "/a/b"
                           << "x"
                           << "/a/b/x";
    QTest::newRow("base with slash") << "/a/b/"
                                     << "x"
                                     << "/a/b/x";
    QTest::newRow("dot slash") << "/a/b"
                               << "./x"
                               << "/a/b/x";
    // Only one leading "./" is stripped; the second one stays in the result.
    QTest::newRow("only one dot slash removed") << "/a/b"
                                                << "././x"
                                                << "/a/b/./x";
    // An absolute path, including a drive path, ignores the base entirely.
    QTest::newRow("absolute") << "/a/b"
                              << "/y"
                              << "/y";
    QTest::newRow("drive letter") << "/a/b"
                                  << "C:/y"
                                  << "C:/y";
    // With an empty base the path comes back unchanged, without a leading slash.
    QTest::newRow("empty base") << ""
                                << "x"
                                << "x";
    // ".." in the middle of a path is left as text; only leading "../" parts are climbed, in the
    // test below.
    QTest::newRow("inner dots stay") << "/a/b"
                                     << "c/../x"
                                     << "/a/b/c/../x";
}

void TestHelperFunctions::resolveRelativePath()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(::resolveRelativePath(base, path), expected);
}

void TestHelperFunctions::resolveRelativePathUpThroughExistingFolders()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The expected strings are built on the canonical form of the temporary folder, with symlinks
    // resolved.
    const QString root = QDir(folder.path()).canonicalPath();
    const QString base = root + QStringLiteral("/a/b");
    QVERIFY(QDir().mkpath(base));

    // Each leading "../" climbs one real folder above base; a trailing slash on base adds no extra
    // level.
    QCOMPARE(::resolveRelativePath(base, QStringLiteral("../x")), root + QStringLiteral("/a/x"));
    QCOMPARE(::resolveRelativePath(base, QStringLiteral("../../x")), root + QStringLiteral("/x"));
    QCOMPARE(::resolveRelativePath(base + QLatin1Char('/'), QStringLiteral("../x/y.mp3")),
             root + QStringLiteral("/a/x/y.mp3"));

    // Going up ends at the root.
    const int levels = int(root.count(QLatin1Char('/'))) + 2;
    QCOMPARE(::resolveRelativePath(base, QStringLiteral("../").repeated(levels + 3) + "x"),
             QStringLiteral("/x"));

    // A base whose parent does not exist stays where it is.
    const QString missingBase = root + QStringLiteral("/missing/deeper");
    // When the parent does not exist, the "../" is dropped and x is placed under the unchanged
    // base.
    QCOMPARE(::resolveRelativePath(missingBase, QStringLiteral("../x")),
             missingBase + QStringLiteral("/x"));
}

void TestHelperFunctions::fileSizeToString_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");

    // Sizes up to 1 MiB show in KiB with one decimal: 512 / 1024 gives "0.5 KiB", and 0 gives "0.0
    // KiB".
    QTest::newRow("zero") << Q_INT64_C(0) << "0.0 KiB";
    QTest::newRow("512") << Q_INT64_C(512) << "0.5 KiB";
    // The sign is kept: -2048 / 1024 gives "-2.0 KiB".
    QTest::newRow("negative") << Q_INT64_C(-2048) << "-2.0 KiB";
    // Exactly 1048576 bytes still shows in KiB as 1024.0; one byte more switches to MiB with two
    // decimals, so the unit changes only strictly above the limit.
    QTest::newRow("exactly 1 MiB") << Q_INT64_C(1048576) << "1024.0 KiB";
    QTest::newRow("just above 1 MiB") << Q_INT64_C(1048577) << "1.00 MiB";
    QTest::newRow("exactly 1 GiB") << Q_INT64_C(1073741824) << "1024.00 MiB";
    QTest::newRow("just above 1 GiB") << Q_INT64_C(1073741825) << "1.00 GiB";
    // 5368709120 is beyond the 32-bit range, which is why the column is qint64; divided by
    // 1073741824 it gives 5.00 GiB.
    QTest::newRow("5 GiB") << Q_INT64_C(5368709120) << "5.00 GiB";
    QTest::newRow("1.5 MiB") << Q_INT64_C(1572864) << "1.50 MiB";
}

void TestHelperFunctions::fileSizeToString()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(::fileSizeToString(bytes), expected);
}

void TestHelperFunctions::lengthToString_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("shortest");
    QTest::addColumn<QString>("expected");

    // Fields after the first are two digits wide; shortest drops the leading "0:" only below one
    // minute, so 7 gives "7" but 65 still gives "1:05".
    QTest::newRow("7 s") << 7 << false << "0:07";
    QTest::newRow("7 s shortest") << 7 << true << "7";
    QTest::newRow("0 s shortest") << 0 << true << "0";
    QTest::newRow("65 s") << 65 << false << "1:05";
    QTest::newRow("65 s shortest") << 65 << true << "1:05";
    QTest::newRow("one hour") << 3600 << false << "1:00:00";
    QTest::newRow("one hour shortest") << 3600 << true << "1:00:00";
    // 90061 = 86400 + 3600 + 60 + 1, so days, hours, minutes and seconds each read 1.
    QTest::newRow("day, hour, minute, second") << 90061 << false << "1:01:01:01";
    QTest::newRow("minus 65 s") << -65 << false << "-1:05";
    QTest::newRow("minus 7 s shortest") << -7 << true << "-7";
    // INT_MIN is -2147483648; 2147483648 s = 24855 days (2147472000 s) plus 11648 s, which is 3 h
    // (10800) plus 14 min (840) plus 8 s.
    QTest::newRow("most negative") << std::numeric_limits<int>::min() << false << "-24855:03:14:08";
}

void TestHelperFunctions::lengthToString()
{
    QFETCH(int, seconds);
    QFETCH(bool, shortest);
    QFETCH(QString, expected);
    QCOMPARE(::lengthToString(seconds, shortest), expected);
}

void TestHelperFunctions::bitrateToString_data()
{
    QTest::addColumn<qint64>("bits");
    QTest::addColumn<QString>("expected");

    // Bitrates step by 1000, and the unit changes only strictly above 1000 of the current one;
    // bit/s and kbit/s show one decimal, Mbit/s and Gbit/s two.
    QTest::newRow("zero") << Q_INT64_C(0) << "0.0 bit/s";
    QTest::newRow("1000") << Q_INT64_C(1000) << "1000.0 bit/s";
    // 1001 / 1000 = 1.001, which rounds to "1.0 kbit/s".
    QTest::newRow("1001") << Q_INT64_C(1001) << "1.0 kbit/s";
    QTest::newRow("128 thousand") << Q_INT64_C(128000) << "128.0 kbit/s";
    QTest::newRow("one million") << Q_INT64_C(1000000) << "1000.0 kbit/s";
    QTest::newRow("one million and one") << Q_INT64_C(1000001) << "1.00 Mbit/s";
    QTest::newRow("one billion") << Q_INT64_C(1000000000) << "1000.00 Mbit/s";
    // 2500000000 / 1000000000 = 2.5, shown as "2.50 Gbit/s"; the value needs qint64.
    QTest::newRow("2.5 billion") << Q_INT64_C(2500000000) << "2.50 Gbit/s";
}

void TestHelperFunctions::bitrateToString()
{
    QFETCH(qint64, bits);
    QFETCH(QString, expected);
    QCOMPARE(::bitrateToString(bits), expected);
}

void TestHelperFunctions::widgetGeometryRoundTrip()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString iniFile = folder.filePath(QStringLiteral("geometry.ini"));

    QWidget saved;
    saved.setGeometry(40, 50, 320, 240);
    ::saveWidgetGeometry(&saved, iniFile, QStringLiteral("LogWindow"));

    QSettings settings(iniFile, QSettings::IniFormat);
    // The helper is expected to store QWidget::saveGeometry bytes under key "geometry" inside the
    // given group of the INI file.
    QCOMPARE(settings.value(QStringLiteral("LogWindow/geometry")).toByteArray(),
             saved.saveGeometry());

    QWidget restored;
    // The target starts at 10×10, so reaching 320×240 shows that the restore happened.
    restored.setGeometry(0, 0, 10, 10);
    ::restoreWidgetGeometry(&restored, iniFile, QStringLiteral("LogWindow"));
    QCOMPARE(restored.size(), QSize(320, 240));

    // An absent group leaves the widget as it is.
    ::restoreWidgetGeometry(&restored, iniFile, QStringLiteral("Missing"));
    QCOMPARE(restored.size(), QSize(320, 240));
}

VELLORA_TEST_MAIN(TestHelperFunctions)
#include "tst_helperfunctions.moc"
