// The view of an MP3 without the bytes between its frames, on files lame made
// and then damaged: what the view shows, byte for byte, and which files it
// leaves alone.

#include "mp3testfiles.h"
#include "mpegstreamview.h"
#include "testsupport.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace Mp3TestFiles;

namespace {

QByteArray readAllOf(QIODevice *device)
{
    QByteArray bytes;
    if (!device->seek(0))
        return bytes;
    // In odd pieces, so that reads begin and end anywhere in the pieces the
    // view joins.
    for (;;) {
        const QByteArray piece = device->read(509);
        if (piece.isEmpty())
            return bytes;
        bytes += piece;
    }
}

} // namespace

class TestMpegStreamView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void straysBetweenFramesAreLeftOut_data();
    void straysBetweenFramesAreLeftOut();
    void strayInsideAFrameCostsThatFrame();
    void seeksLandInTheView();
    void otherFilesAreReadAsTheyAre_data();
    void otherFilesAreReadAsTheyAre();

private:
    QTemporaryDir folder_;
    QByteArray clean_;
    QList<qsizetype> frames_;
};

void TestMpegStreamView::initTestCase()
{
    QVERIFY(folder_.isValid());
    const QString path = sweepMp3(folder_.path());
    QVERIFY(!path.isEmpty());
    clean_ = VelloraTest::readFile(path);
    frames_ = mp3FrameStarts(clean_);
    QVERIFY(frames_.size() > 200);
}

void TestMpegStreamView::straysBetweenFramesAreLeftOut_data()
{
    QTest::addColumn<QByteArray>("damaged");

    const qsizetype middle = frames_.at(frames_.size() / 2);
    const qsizetype third = frames_.at(frames_.size() / 3);
    const QByteArray stray = randomBytes(64 * 1024, 7);
    QTest::newRow("64 KiB in the middle") << clean_.left(middle) + stray + clean_.mid(middle);
    QTest::newRow("a few bytes") << clean_.left(middle) + stray.left(7) + clean_.mid(middle);
    QTest::newRow("after the first frame")
            << clean_.left(frames_.at(1)) + stray + clean_.mid(frames_.at(1));
    QTest::newRow("two stretches") << clean_.left(third) + stray.left(3000)
                    + clean_.mid(third, middle - third) + stray.mid(3000) + clean_.mid(middle);
    // Random bytes hold what looks like a frame header of the stream now and
    // then, and by chance the next one where it ends: here the header of a
    // real frame every kilobyte, and two whole frames in a row.
    QByteArray headers = stray;
    for (qsizetype at = 1000; at + 4 < headers.size(); at += 1024)
        headers.replace(at, 4, clean_.mid(middle, 4));
    QTest::newRow("frame headers among them") << clean_.left(middle) + headers + clean_.mid(middle);
    const QByteArray twoFrames = clean_.mid(third, frames_.at(frames_.size() / 3 + 2) - third);
    QTest::newRow("two frames among them") << clean_.left(middle) + stray.left(30000) + twoFrames
                    + stray.mid(30000) + clean_.mid(middle);
    // Zeros hold no frame header; a run of 0xff bytes holds a frame's sync
    // word at every byte.
    QTest::newRow("zeros") << clean_.left(middle) + QByteArray(20000, '\0') + clean_.mid(middle);
    QTest::newRow("0xff bytes") << clean_.left(middle) + QByteArray(20000, char(0xff))
                    + clean_.mid(middle);
}

// Stretches before a frame are left out whole: the view is the file before
// the damage.
void TestMpegStreamView::straysBetweenFramesAreLeftOut()
{
    QFETCH(QByteArray, damaged);
    QBuffer source(&damaged);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const std::unique_ptr<MpegStreamView> view = MpegStreamView::withoutStrays(&source);
    QVERIFY(view);
    // Walking the file left the source where it was.
    QCOMPARE(source.pos(), qint64(0));
    QCOMPARE(view->size(), clean_.size());
    QVERIFY(!view->isSequential());
    QCOMPARE(readAllOf(view.get()), clean_);
}

// A stretch inside a frame leaves the frame's first bytes before it and
// the rest after it: the view keeps the frame's header and as many bytes as
// its length says, and goes on with the next frame. Every other byte is the
// file's own.
void TestMpegStreamView::strayInsideAFrameCostsThatFrame()
{
    const qsizetype frame = frames_.size() / 2;
    const qsizetype start = frames_.at(frame);
    const qsizetype end = frames_.at(frame + 1);
    QByteArray damaged =
            clean_.left(start + 200) + randomBytes(64 * 1024, 7) + clean_.mid(start + 200);
    QBuffer source(&damaged);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const std::unique_ptr<MpegStreamView> view = MpegStreamView::withoutStrays(&source);
    QVERIFY(view);
    QCOMPARE(view->size(), clean_.size());
    const QByteArray shown = readAllOf(view.get());
    QCOMPARE(shown.left(start + 200), clean_.left(start + 200));
    QCOMPARE(shown.mid(end), clean_.mid(end));
}

void TestMpegStreamView::seeksLandInTheView()
{
    const qsizetype middle = frames_.at(frames_.size() / 2);
    QByteArray damaged = clean_.left(middle) + randomBytes(64 * 1024, 7) + clean_.mid(middle);
    QBuffer source(&damaged);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const std::unique_ptr<MpegStreamView> view = MpegStreamView::withoutStrays(&source);
    QVERIFY(view);
    for (const qint64 at : { qint64(0), qint64(middle - 100), qint64(middle), qint64(middle + 1),
                             qint64(clean_.size() - 3) }) {
        QVERIFY(view->seek(at));
        QCOMPARE(view->read(1000), clean_.mid(at, 1000));
    }
    QVERIFY(view->seek(clean_.size()));
    QVERIFY(view->read(10).isEmpty());
    QVERIFY(!view->seek(clean_.size() + 1));
    QVERIFY(!view->seek(-1));
}

void TestMpegStreamView::otherFilesAreReadAsTheyAre_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("sequential");

    const qsizetype middle = frames_.at(frames_.size() / 2);
    const QByteArray stray = randomBytes(64 * 1024, 7);
    QTest::newRow("undamaged") << clean_ << false;
    QTest::newRow("with an ID3v1 tag") << clean_ + "TAG" + QByteArray(125, 'x') << false;
    // No frames follow: whatever it is, it stays.
    QTest::newRow("bytes after the last frame") << clean_ + stray << false;
    QTest::newRow("sequential") << clean_.left(middle) + stray + clean_.mid(middle) << true;
    // Without the Info frame nothing says how many bytes the stream takes up.
    QTest::newRow("no Info frame")
            << clean_.mid(frames_.at(1), middle - frames_.at(1)) + stray + clean_.mid(middle)
            << false;
    QTest::newRow("not MPEG audio") << QByteArray("fLaC") + stray << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestMpegStreamView::otherFilesAreReadAsTheyAre()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, sequential);
    std::unique_ptr<QBuffer> source = sequential
            ? std::make_unique<VelloraTest::SequentialBuffer>(&file)
            : std::make_unique<QBuffer>(&file);
    QVERIFY(source->open(QIODevice::ReadOnly));
    QVERIFY(!MpegStreamView::withoutStrays(source.get()));
    QCOMPARE(source->pos(), qint64(0));
}

VELLORA_TEST_MAIN(TestMpegStreamView)
#include "tst_mpegstreamview.moc"
