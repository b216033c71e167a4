/*
 * Unit tests for TagLibHelpers that build TagLib tags in memory instead of reading files. They
 * cover disc number, disc total and album artist from property maps, grouping for each kind of
 * tag, the first cover picture from ID3v2, Xiph comment and MP4 tags, and the trace output of a
 * Xiph comment dump. The helpers in the anonymous namespace turn "KEY=value" lines into property
 * maps, wrap picture bytes in TagLib frames and drain the devices the helpers return. Pictures are
 * told apart by their bytes and decoded size: front.jpg is 40 × 30, back.png is 12 × 20. cleanup
 * turns tracing off after each test so no trace setting carries over to the next.
 */
#include "audiofixtures.h"
#include "debugtrace.h"
#include "taglibhelpers.h"
#include "testsupport.h"

#include <QIODevice>
#include <QImage>

#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <climits>
#include <memory>

namespace {

// Passes UTF-8 explicitly, because TagLib::String reads a bare char pointer as Latin-1 by default;
// texts such as "Morgenröte" would otherwise come back mangled.
TagLib::String utf8(const char *text)
{
    return TagLib::String(text, TagLib::String::UTF8);
}

// Copies the bytes into TagLib's own buffer; the size is cast because ByteVector takes an unsigned
// length.
TagLib::ByteVector byteVector(const QByteArray &bytes)
{
    return TagLib::ByteVector(bytes.constData(), uint(bytes.size()));
}

// Properties from "KEY=value" lines; a line "KEY" alone gives the key with
// no value.
TagLib::PropertyMap propertiesOf(const QStringList &lines)
{
    TagLib::PropertyMap properties;
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            // A bare key is stored with an empty value list, so a test can set a key that is
            // present but has no value; "DISCNUMBER" alone must read as 0.
            properties.insert(utf8(line.toUtf8().constData()), TagLib::StringList());
            continue;
        }
        const TagLib::String key = utf8(line.left(equals).toUtf8().constData());
        const TagLib::String value = utf8(line.mid(equals + 1).toUtf8().constData());
        // Values are appended to any list already stored, so repeated keys keep their order:
        // "DISCNUMBER=4" then "DISCNUMBER=5" gives [4, 5] under one key, which the "first value
        // counts" row relies on.
        TagLib::StringList values =
                properties.contains(key) ? properties[key] : TagLib::StringList();
        values.append(value);
        properties.replace(key, values);
    }
    return properties;
}

// Returns a new frame meant for ID3v2::Tag::addFrame, which takes ownership of it.
TagLib::ID3v2::AttachedPictureFrame *pictureFrame(const QByteArray &bytes,
                                                  TagLib::ID3v2::AttachedPictureFrame::Type type)
{
    auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(type);
    frame->setPicture(byteVector(bytes));
    return frame;
}

// Every picture is typed FrontCover, so in the Xiph tests only the order of insertion tells two
// pictures apart; the picture is meant for XiphComment::addPicture, which takes ownership.
TagLib::FLAC::Picture *flacPicture(const QByteArray &bytes)
{
    auto *picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setData(byteVector(bytes));
    return picture;
}

// Takes ownership of the device a getter returns and deletes it after reading. A null device reads
// as "(none)", which equals no fixture picture, so a missing cover shows up as a failed byte
// comparison.
QByteArray readDevice(QIODevice *device)
{
    std::unique_ptr<QIODevice> owned(device);
    return owned ? owned->readAll() : QByteArray("(none)");
}

// Filled through collectTraceLine once a test installs it as the debug callback; cleanup empties
// it after each test.
QStringList traceLines;

void collectTraceLine(const QString &line)
{
    traceLines.append(line);
}

} // namespace

class TestTagLibHelpers : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void discNumber_data();
    void discNumber();
    void discTotal_data();
    void discTotal();
    void albumArtist_data();
    void albumArtist();
    void groupingByKindOfTag();
    void groupingOfOtherKindsIsNull();
    void setGroupingWritesWhereItIsRead();
    void setGroupingLeavesID3v2Alone();
    void dumpXiphCommentTracesEveryValue();
    void id3v2FirstPictureWhateverItsType();
    void id3v2WithoutPicture();
    void xiphCoverArtField();
    void xiphCoverArtFieldComesBeforePictures();
    void xiphPictureList();
    void mp4FirstCoverEntry();
};

// Runs after every test function. Tracing is switched off and the callback dropped before the
// lines are cleared, so a test that turned tracing on cannot keep sending lines into traceLines
// during the next test.
void TestTagLibHelpers::cleanup()
{
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    traceLines.clear();
}

// These rows fix how getDiscNumber parses its value. Digits must start the first value: a leading
// blank, a letter or a full-width digit gives 0. Anything after the digits, such as "/3", is
// ignored. A number above INT_MAX gives 0 instead of wrapping.
void TestTagLibHelpers::discNumber_data()
{
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<int>("number");

    QTest::newRow("none") << QStringList() << 0;
    QTest::newRow("no value") << QStringList{ "DISCNUMBER" } << 0;
    QTest::newRow("plain") << QStringList{ "DISCNUMBER=3" } << 3;
    QTest::newRow("with total") << QStringList{ "DISCNUMBER=2/3" } << 2;
    QTest::newRow("leading zero") << QStringList{ "DISCNUMBER=02" } << 2;
    QTest::newRow("leading letter") << QStringList{ "DISCNUMBER=x2" } << 0;
    QTest::newRow("leading blank") << QStringList{ "DISCNUMBER= 2" } << 0;
    QTest::newRow("first value counts") << QStringList{ "DISCNUMBER=4", "DISCNUMBER=5" } << 4;
    QTest::newRow("full-width digit") << QStringList{ "DISCNUMBER=２" } << 0;
    QTest::newRow("largest int") << QStringList{ "DISCNUMBER=2147483647" } << INT_MAX;
    // Tags are outside input: a number too large for an int is no number.
    QTest::newRow("one more than the largest int") << QStringList{ "DISCNUMBER=2147483648" } << 0;
    // Twenty digits before the slash also give 0; a usable total after the slash does not make up
    // for it.
    QTest::newRow("twenty digits") << QStringList{ "DISCNUMBER=99999999999999999999/2" } << 0;
}

void TestTagLibHelpers::discNumber()
{
    QFETCH(QStringList, properties);
    QFETCH(int, number);
    QCOMPARE(TagLibHelpers::getDiscNumber(propertiesOf(properties)), number);
}

// These rows fix how getDiscTotal reads its value. A DISCTOTAL with a value is used first.
// Otherwise the total is read from what follows the number in DISCNUMBER: "2/3" gives 3 and "2 of
// 5" gives 5, while "12" and "2/" give 0.
void TestTagLibHelpers::discTotal_data()
{
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<int>("total");

    QTest::newRow("none") << QStringList() << 0;
    QTest::newRow("DISCTOTAL") << QStringList{ "DISCTOTAL=4" } << 4;
    // DISCTOTAL=4 wins over the total of 2 in DISCNUMBER=1/2.
    QTest::newRow("DISCTOTAL before DISCNUMBER")
            << QStringList{ "DISCTOTAL=4", "DISCNUMBER=1/2" } << 4;
    QTest::newRow("DISCTOTAL not a number") << QStringList{ "DISCTOTAL=four" } << 0;
    // A DISCTOTAL key with no value does not block the fallback; the 2 comes from DISCNUMBER.
    QTest::newRow("DISCTOTAL without value, total in DISCNUMBER")
            << QStringList{ "DISCTOTAL", "DISCNUMBER=1/2" } << 2;
    QTest::newRow("from DISCNUMBER") << QStringList{ "DISCNUMBER=2/3" } << 3;
    QTest::newRow("DISCNUMBER without total") << QStringList{ "DISCNUMBER=12" } << 0;
    QTest::newRow("DISCNUMBER in words") << QStringList{ "DISCNUMBER=2 of 5" } << 5;
    QTest::newRow("DISCNUMBER with nothing after the slash") << QStringList{ "DISCNUMBER=2/" } << 0;
    // Same overflow rule as for the disc number: a total beyond int gives 0.
    QTest::newRow("DISCNUMBER total too large")
            << QStringList{ "DISCNUMBER=1/99999999999999999999" } << 0;
}

void TestTagLibHelpers::discTotal()
{
    QFETCH(QStringList, properties);
    QFETCH(int, total);
    QCOMPARE(TagLibHelpers::getDiscTotal(propertiesOf(properties)), total);
}

// A missing or empty ALBUMARTIST must give a null QString, not an empty one. With several values
// the first is taken, and its UTF-8 characters must survive.
void TestTagLibHelpers::albumArtist_data()
{
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QString>("albumArtist");

    QTest::newRow("none") << QStringList{ "ARTIST=Someone" } << QString();
    QTest::newRow("no value") << QStringList{ "ALBUMARTIST" } << QString();
    QTest::newRow("UTF-8") << QStringList{ "ALBUMARTIST=Zoë Kärkkäinen", "ALBUMARTIST=Other" }
                           << QStringLiteral("Zoë Kärkkäinen");
}

void TestTagLibHelpers::albumArtist()
{
    QFETCH(QStringList, properties);
    QFETCH(QString, albumArtist);

    const QString read = TagLibHelpers::getAlbumArtist(propertiesOf(properties));
    QCOMPARE(read, albumArtist);
    // QString equality treats null and empty strings as equal, so nullness is checked on its own.
    QCOMPARE(read.isNull(), albumArtist.isNull());
}

// Each kind of tag keeps its grouping in its own field: TIT1 in ID3v2, GROUPING in a Xiph comment,
// the grup item in MP4, WM/ContentGroupDescription in ASF and GROUPING in APE.
void TestTagLibHelpers::groupingByKindOfTag()
{
    TagLib::ID3v2::Tag id3v2;
    auto *contentGroup = new TagLib::ID3v2::TextIdentificationFrame("TIT1", TagLib::String::UTF8);
    contentGroup->setText(utf8("Morgenröte"));
    id3v2.addFrame(contentGroup);
    QCOMPARE(TagLibHelpers::getGrouping(&id3v2), QStringLiteral("Morgenröte"));

    TagLib::Ogg::XiphComment xiph;
    xiph.addField("GROUPING", "First");
    // Passing false to addField appends a second value instead of replacing the first; the getter
    // must still return only "First".
    xiph.addField("GROUPING", "Second", false);
    QCOMPARE(TagLibHelpers::getGrouping(&xiph), QStringLiteral("First"));

    TagLib::MP4::Tag mp4;
    TagLib::StringList groups;
    groups.append("Lunch Set");
    groups.append("Second Group");
    mp4.setItem("grup", groups);
    // A \251grp item is set as well and must be ignored: for MP4 only grup is read, and its two
    // values are joined with ", ".
    mp4.setItem("\251grp", TagLib::StringList("Tea Set"));
    QCOMPARE(TagLibHelpers::getGrouping(&mp4), QStringLiteral("Lunch Set, Second Group"));

    TagLib::ASF::Tag asf;
    asf.setAttribute("WM/ContentGroupDescription", TagLib::ASF::Attribute(utf8("Midnight Set")));
    QCOMPARE(TagLibHelpers::getGrouping(&asf), QStringLiteral("Midnight Set"));

    TagLib::APE::Tag ape;
    ape.addValue("GROUPING", "Late Set");
    QCOMPARE(TagLibHelpers::getGrouping(&ape), QStringLiteral("Late Set"));
}

// getGrouping returns null for a kind of tag it does not handle (ID3v1), for a null tag, and for a
// handled kind that lacks the field.
void TestTagLibHelpers::groupingOfOtherKindsIsNull()
{
    TagLib::ID3v1::Tag id3v1;
    id3v1.setTitle("Title");
    QVERIFY(TagLibHelpers::getGrouping(&id3v1).isNull());
    QVERIFY(TagLibHelpers::getGrouping(nullptr).isNull());

    // The right kinds without the field.
    TagLib::ID3v2::Tag id3v2;
    id3v2.setTitle("Title");
    QVERIFY(TagLibHelpers::getGrouping(&id3v2).isNull());
    TagLib::Ogg::XiphComment xiph;
    xiph.addField("WORK", "Not a grouping");
    QVERIFY(TagLibHelpers::getGrouping(&xiph).isNull());
    TagLib::MP4::Tag mp4;
    mp4.setItem("\251grp", TagLib::StringList("Tea Set"));
    QVERIFY(TagLibHelpers::getGrouping(&mp4).isNull());
    TagLib::ASF::Tag asf;
    QVERIFY(TagLibHelpers::getGrouping(&asf).isNull());
    TagLib::APE::Tag ape;
    QVERIFY(TagLibHelpers::getGrouping(&ape).isNull());
}

// setGrouping replaces rather than appends. The Xiph and APE tags start with old values and must
// end with exactly one; the 1u literals match the unsigned sizes of TagLib's lists for QCOMPARE.
void TestTagLibHelpers::setGroupingWritesWhereItIsRead()
{
    const QString grouping = QStringLiteral("Überall");

    TagLib::Ogg::XiphComment xiph;
    xiph.addField("GROUPING", "Old");
    xiph.addField("GROUPING", "Older", false);
    TagLibHelpers::setGrouping(&xiph, grouping);
    QCOMPARE(xiph.fieldListMap()["GROUPING"].size(), 1u);
    QCOMPARE(TagLibHelpers::getGrouping(&xiph), grouping);

    TagLib::MP4::Tag mp4;
    TagLibHelpers::setGrouping(&mp4, grouping);
    QCOMPARE(mp4.item("grup").toStringList().size(), 1u);
    QCOMPARE(TagLibHelpers::getGrouping(&mp4), grouping);

    TagLib::ASF::Tag asf;
    TagLibHelpers::setGrouping(&asf, grouping);
    QCOMPARE(TagLibHelpers::getGrouping(&asf), grouping);

    TagLib::APE::Tag ape;
    ape.addValue("GROUPING", "Old");
    TagLibHelpers::setGrouping(&ape, grouping);
    QCOMPARE(ape.itemListMap()["GROUPING"].values().size(), 1u);
    QCOMPARE(TagLibHelpers::getGrouping(&ape), grouping);
}

// For ID3v2, setGrouping writes nothing even though getGrouping reads TIT1, so no TIT1 frame may
// appear.
void TestTagLibHelpers::setGroupingLeavesID3v2Alone()
{
    TagLib::ID3v2::Tag id3v2;
    TagLibHelpers::setGrouping(&id3v2, QStringLiteral("Ignored"));
    QVERIFY(id3v2.frameList("TIT1").isEmpty());
    QVERIFY(TagLibHelpers::getGrouping(&id3v2).isNull());
}

// Two passes. With the callback set but tracing off, nothing is emitted. With tracing on, each
// value of a field with several values gets its own "KEY = value" line, and exactly one "[Timing]"
// line is written.
void TestTagLibHelpers::dumpXiphCommentTracesEveryValue()
{
    TagLib::Ogg::XiphComment xiph;
    xiph.addField("TITLE", utf8("Émile"));
    xiph.addField("ARTIST", "One");
    xiph.addField("ARTIST", "Two", false);

    setDebugOutputCallback(collectTraceLine);
    TagLibHelpers::dumpXiphComment(&xiph);
    QVERIFY(traceLines.isEmpty());

    setDebugTraceEnabled(true);
    TagLibHelpers::dumpXiphComment(&xiph);
    QCOMPARE(traceLines.filter(QStringLiteral("TITLE = Émile")).size(), 1);
    QCOMPARE(traceLines.filter(QStringLiteral("ARTIST = One")).size(), 1);
    QCOMPARE(traceLines.filter(QStringLiteral("ARTIST = Two")).size(), 1);
    QVERIFY(traceLines.filter(QStringLiteral("[Timing]")).size() == 1);
}

// The first APIC frame is taken whatever its type. The back cover added first wins over the front
// cover, and loadCoverArtFromID3v2 decodes that same picture to 12 × 20.
void TestTagLibHelpers::id3v2FirstPictureWhateverItsType()
{
    const QByteArray back = AudioFixtures::bytes(QStringLiteral("back.png"));
    const QByteArray front = AudioFixtures::bytes(QStringLiteral("front.jpg"));
    TagLib::ID3v2::Tag tag;
    tag.addFrame(pictureFrame(back, TagLib::ID3v2::AttachedPictureFrame::BackCover));
    tag.addFrame(pictureFrame(front, TagLib::ID3v2::AttachedPictureFrame::FrontCover));

    QCOMPARE(readDevice(TagLibHelpers::getCoverArtFromID3v2(&tag)), back);
    QImage image;
    QVERIFY(TagLibHelpers::loadCoverArtFromID3v2(&tag, image));
    QCOMPARE(image.size(), QSize(12, 20));
}

// A tag without APIC and a null tag both give no device; a failed load leaves the image null.
void TestTagLibHelpers::id3v2WithoutPicture()
{
    TagLib::ID3v2::Tag tag;
    tag.setTitle("No picture");
    QVERIFY(!TagLibHelpers::getCoverArtFromID3v2(&tag));
    QVERIFY(!TagLibHelpers::getCoverArtFromID3v2(nullptr));
    QImage image;
    QVERIFY(!TagLibHelpers::loadCoverArtFromID3v2(&tag, image));
    QVERIFY(image.isNull());
}

// A COVERART field holds the picture as base64, and the getter must give back the original JPEG
// bytes. The getter and the loader each trace the same line, hence the count of 2.
void TestTagLibHelpers::xiphCoverArtField()
{
    const QByteArray front = AudioFixtures::bytes(QStringLiteral("front.jpg"));
    TagLib::Ogg::XiphComment xiph;
    xiph.addField("COVERART", front.toBase64().constData());

    setDebugOutputCallback(collectTraceLine);
    setDebugTraceEnabled(true);
    QCOMPARE(readDevice(TagLibHelpers::getCoverArtFromXiphComment(&xiph)), front);
    QImage image;
    QVERIFY(TagLibHelpers::loadCoverArtFromXiphComment(&xiph, image));
    QCOMPARE(image.size(), QSize(40, 30));
    QCOMPARE(traceLines.filter(QStringLiteral("xiphComment contains COVERART.")).size(), 2);
}

// COVERART is checked before the picture list: the back.png picture added first still loses to the
// front.jpg in COVERART.
void TestTagLibHelpers::xiphCoverArtFieldComesBeforePictures()
{
    const QByteArray front = AudioFixtures::bytes(QStringLiteral("front.jpg"));
    const QByteArray back = AudioFixtures::bytes(QStringLiteral("back.png"));
    TagLib::Ogg::XiphComment xiph;
    xiph.addPicture(flacPicture(back));
    xiph.addField("COVERART", front.toBase64().constData());
    QCOMPARE(readDevice(TagLibHelpers::getCoverArtFromXiphComment(&xiph)), front);
}

// Without COVERART the first picture block is returned. A picture block with no bytes gives no
// device, and so do a comment with no pictures and a null comment.
void TestTagLibHelpers::xiphPictureList()
{
    const QByteArray front = AudioFixtures::bytes(QStringLiteral("front.jpg"));
    const QByteArray back = AudioFixtures::bytes(QStringLiteral("back.png"));
    TagLib::Ogg::XiphComment xiph;
    xiph.addPicture(flacPicture(back));
    xiph.addPicture(flacPicture(front));
    QCOMPARE(readDevice(TagLibHelpers::getCoverArtFromXiphComment(&xiph)), back);
    QImage image;
    QVERIFY(TagLibHelpers::loadCoverArtFromXiphComment(&xiph, image));
    QCOMPARE(image.size(), QSize(12, 20));

    TagLib::Ogg::XiphComment emptyPicture;
    emptyPicture.addPicture(flacPicture(QByteArray()));
    QVERIFY(!TagLibHelpers::getCoverArtFromXiphComment(&emptyPicture));

    TagLib::Ogg::XiphComment nothing;
    QVERIFY(!TagLibHelpers::getCoverArtFromXiphComment(&nothing));
    QVERIFY(!TagLibHelpers::getCoverArtFromXiphComment(nullptr));
}

// The first covr entry is returned whatever its format (the PNG here). A covr item with an empty
// list and a tag with no covr item both give null.
void TestTagLibHelpers::mp4FirstCoverEntry()
{
    const QByteArray front = AudioFixtures::bytes(QStringLiteral("front.jpg"));
    const QByteArray back = AudioFixtures::bytes(QStringLiteral("back.png"));
    TagLib::MP4::Tag tag;
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, byteVector(back)));
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, byteVector(front)));
    tag.setItem("covr", covers);
    QCOMPARE(readDevice(TagLibHelpers::getCoverArtFromMP4(&tag)), back);
    QImage image;
    QVERIFY(TagLibHelpers::loadCoverArtFromMP4(&tag, image));
    QCOMPARE(image.size(), QSize(12, 20));

    TagLib::MP4::Tag noCovers;
    noCovers.setItem("covr", TagLib::MP4::CoverArtList());
    QVERIFY(!TagLibHelpers::getCoverArtFromMP4(&noCovers));
    TagLib::MP4::Tag noItem;
    QVERIFY(!TagLibHelpers::getCoverArtFromMP4(&noItem));
}

VELLORA_TEST_MAIN(TestTagLibHelpers)
#include "tst_taglibhelpers.moc"
