#include "mediafunctions.h"
#include "testsupport.h"

class TestMediaFunctions : public QObject
{
    Q_OBJECT

private slots:
    void splitPath_data();
    void splitPath();
    void isLocalFile_data();
    void isLocalFile();
    void toQExtStringList_data();
    void toQExtStringList();
    void toMediaIDList_data();
    void toMediaIDList();
    void toVariantList_data();
    void toVariantList();
};

void TestMediaFunctions::splitPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("file in folder") << "/music/a.mp3"
                                    << "/music/"
                                    << "a.mp3";
    QTest::newRow("deeper") << "/music/x/y z.flac"
                            << "/music/x/"
                            << "y z.flac";
    QTest::newRow("ends in slash") << "/music/"
                                   << "/music/"
                                   << "";
    QTest::newRow("root") << "/"
                          << "/"
                          << "";
    QTest::newRow("directly below root") << "/a.mp3"
                                         << "/"
                                         << "a.mp3";
    // Without any "/" both halves are the whole text.
    QTest::newRow("no slash") << "a.mp3"
                              << "a.mp3"
                              << "a.mp3";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("stream URL") << "http://radio.example/live/stream.ogg"
                                << "http://radio.example/live/"
                                << "stream.ogg";
    QTest::newRow("backslash is no separator") << "C:\\music\\a.mp3"
                                               << "C:\\music\\a.mp3"
                                               << "C:\\music\\a.mp3";
    QTest::newRow("double slash") << "/music//a.mp3"
                                  << "/music//"
                                  << "a.mp3";
}

void TestMediaFunctions::splitPath()
{
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, fileName);

    QCOMPARE(directoryFromPath(path), directory);
    QCOMPARE(fileNameFromPath(path), fileName);
    if (path.contains(QLatin1Char('/')))
        QCOMPARE(directoryFromPath(path) + fileNameFromPath(path), path);
}

void TestMediaFunctions::isLocalFile_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("local");

    QTest::newRow("absolute path") << "/music/a.mp3" << true;
    QTest::newRow("relative path") << "music/a.mp3" << true;
    QTest::newRow("http") << "http://radio.example/stream" << false;
    QTest::newRow("https") << "https://radio.example/stream" << false;
    QTest::newRow("bare http://") << "http://" << false;
    // The test is case-sensitive and knows only these two schemes.
    QTest::newRow("HTTP in capitals") << "HTTP://radio.example/stream" << true;
    QTest::newRow("Https mixed case") << "Https://radio.example/stream" << true;
    QTest::newRow("ftp") << "ftp://files.example/a.mp3" << true;
    QTest::newRow("file URL") << "file:///music/a.mp3" << true;
    QTest::newRow("http without slashes") << "http:radio" << true;
    QTest::newRow("leading blank") << " http://radio.example/" << true;
    QTest::newRow("empty") << "" << true;
}

void TestMediaFunctions::isLocalFile()
{
    QFETCH(QString, location);
    QFETCH(bool, local);

    QCOMPARE(::isLocalFile(location), local);
}

void TestMediaFunctions::toQExtStringList_data()
{
    QTest::addColumn<QStringList>("input");

    QTest::newRow("empty") << QStringList();
    QTest::newRow("one") << QStringList{ QStringLiteral("/music/a.mp3") };
    QTest::newRow("several, with duplicates and an empty text")
            << QStringList{ QStringLiteral("/b.mp3"), QString(), QStringLiteral("/a.mp3"),
                            QStringLiteral("/b.mp3") };
}

void TestMediaFunctions::toQExtStringList()
{
    QFETCH(QStringList, input);

    const QExtStringList result = ::toQExtStringList(input);
    QCOMPARE(result.size(), input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        QCOMPARE(result.at(i).first, input.at(i));
        QCOMPARE(result.at(i).second, 0);
    }
}

void TestMediaFunctions::toMediaIDList_data()
{
    QTest::addColumn<QVariantList>("input");
    QTest::addColumn<MediaIDList>("expected");

    QTest::newRow("empty") << QVariantList() << MediaIDList();
    QTest::newRow("numbers, texts and a word")
            << QVariantList{ 3, QStringLiteral("7"), QStringLiteral("abc"), 5 }
            << MediaIDList{ 3, 7, 5 };
    QTest::newRow("order kept, duplicates kept")
            << QVariantList{ 9, 1, 9, 0, -4 } << MediaIDList{ 9, 1, 9, 0, -4 };
    QTest::newRow("nothing converts")
            << QVariantList{ QVariant(), QStringLiteral(""), QStringLiteral("1.5x"),
                             QVariant::fromValue(QStringList{ QStringLiteral("1") }) }
            << MediaIDList();
    QTest::newRow("other integer types")
            << QVariantList{ qint64(12), uint(13), QChar(u'x') } << MediaIDList{ 12, 13, 120 };
}

void TestMediaFunctions::toMediaIDList()
{
    QFETCH(QVariantList, input);
    QFETCH(MediaIDList, expected);

    QCOMPARE(::toMediaIDList(input), expected);
}

void TestMediaFunctions::toVariantList_data()
{
    QTest::addColumn<MediaIDList>("input");

    QTest::newRow("empty") << MediaIDList();
    QTest::newRow("several") << MediaIDList{ 5, 1, 5, -2, 0 };
}

void TestMediaFunctions::toVariantList()
{
    QFETCH(MediaIDList, input);

    const QVariantList result = ::toVariantList(input);
    QCOMPARE(result.size(), input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        QCOMPARE(result.at(i).metaType(), QMetaType::fromType<int>());
        QCOMPARE(result.at(i).toInt(), input.at(i));
    }
    // And back again unchanged.
    QCOMPARE(::toMediaIDList(result), input);
}

VELLORA_TEST_MAIN(TestMediaFunctions)
#include "tst_mediafunctions.moc"
