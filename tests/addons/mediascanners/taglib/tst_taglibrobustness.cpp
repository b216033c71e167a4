#include "audiofixtures.h"
#include "damagedcopies.h"
#include "media.h"
#include "mediadatabasefixture.h"
#include "mediametadata.h"
#include "taglibmediascanner.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <memory>

using namespace VelloraTest;

namespace {

// Copies of a file as they turn up on a phone: cut off at many lengths, with
// header fields set to their largest value or to zero (absurd sizes, counts
// and offsets), and with random bytes written over random places. The random
// damage comes from a fixed seed, so every run tries the same copies.
QList<DamagedCopy> damagedCopies(const QByteArray &original, quint32 seed)
{
    QList<DamagedCopy> copies;
    const qsizetype size = original.size();

    QList<qsizetype> lengths{ 0, 1, 4, 10, 16, 32, 64, 128, 512, 1024, 4096 };
    lengths << size / 4 << size / 2 << size * 3 / 4 << size - 1;
    appendCutCopies(&copies, original, lengths);

    // Every four bytes of the headers, then a sparser walk over the rest,
    // where MP4 atoms, Ogg pages and picture blocks lie.
    appendOverwrittenFields(&copies, original, 512, 61, true);

    QRandomGenerator random(seed);
    appendRandomRuns(&copies, original, random, 48, QStringLiteral("random bytes, variant %1"));
    for (int i = 0; i < 16; ++i) {
        const qsizetype length = random.bounded(int(size));
        const qsizetype at = random.bounded(int(qMax<qsizetype>(length, 1)));
        copies.append({ QStringLiteral("cut and random bytes, variant %1").arg(i),
                        overwritten(original.left(length), at, randomBytes(random, 8)) });
    }
    for (int i = 0; i < 2; ++i)
        copies.append({ QStringLiteral("random contents, variant %1").arg(i),
                        randomBytes(random, size) });
    return copies;
}

} // namespace

class TestTagLibRobustness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void damagedFilesFailCleanly_data();
    void damagedFilesFailCleanly();

private:
    TagLibMediaScanner scanner_;
    std::unique_ptr<MediaDatabaseFixture> database_;
};

void TestTagLibRobustness::initTestCase()
{
    // Damaged pictures are expected here; the image readers would describe
    // each of them.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    database_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(database_->isValid());
}

void TestTagLibRobustness::damagedFilesFailCleanly_data()
{
    QTest::addColumn<QString>("fixture");
    for (const QString &fixture : AudioFixtures::audioFiles())
        QTest::newRow(fixture.toUtf8().constData()) << fixture;
}

void TestTagLibRobustness::damagedFilesFailCleanly()
{
    QFETCH(QString, fixture);

    const QByteArray original = AudioFixtures::bytes(fixture);
    QVERIFY(!original.isEmpty());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The suffix stays, so TagLib picks the reader made for the format.
    const QString path = folder.filePath(QStringLiteral("damaged.") + QFileInfo(fixture).suffix());

    const QList<DamagedCopy> copies =
            damagedCopies(original, 20240607u + qChecksum(fixture.toUtf8()));
    int identified = 0;
    int unread = 0;
    int devices = 0;
    int images = 0;
    for (const DamagedCopy &copy : copies) {
        const QByteArray what = (fixture + QStringLiteral(", ") + copy.label).toUtf8();
        // Every copy goes into a new file. A file truncated and written again
        // is written out to the disk when it is closed (ext4 does so for files
        // replaced in place), and the next truncation waits for that write: a
        // wait for the disk per copy, long on a busy machine. A file removed
        // within moments of its writing never reaches the disk.
        QFile::remove(path);
        QVERIFY2(VelloraTest::writeFile(path, copy.bytes), what.constData());

        // Either the file is identified or it fails cleanly: whatever the
        // scanner did not report as read, it did not write either.
        bool tagsRead = true;
        bool audioPropertiesRead = true;
        {
            Media media(database_->database());
            const bool result =
                    scanner_.identifyMedia(&media, path, &tagsRead, &audioPropertiesRead);
            QMutexLocker locker(database_->database()->mutex());
            const MediaMetadataExt *metadata = media.metadataExt(false);
            if (tagsRead) {
                QVERIFY2(metadata, what.constData());
                for (const char *key : { "DISC", "TRACK", "DATE" })
                    QVERIFY2(metadata->values().contains(QLatin1String(key)), what.constData());
            } else if (result) {
                QVERIFY2(!metadata || metadata->values().isEmpty(), what.constData());
            }
            if (audioPropertiesRead) {
                QVERIFY2(media.isAudio(), what.constData());
                QVERIFY2(media.audioInfo(false), what.constData());
            } else if (result) {
                QVERIFY2(!media.isSupported(), what.constData());
                QVERIFY2(!media.audioInfo(false), what.constData());
            }
            if (result && tagsRead && audioPropertiesRead)
                ++identified;
            else if (!result)
                ++unread;
            // The item turns whatever was read into its fields.
            media.applyTagsFromMetadata(path);
        }

        std::unique_ptr<QIODevice> device(scanner_.getCoverArtFromFile(path));
        if (device) {
            ++devices;
            QVERIFY2(device->isOpen(), what.constData());
            QVERIFY(device->isReadable());
            QVERIFY(!device->isWritable());
            QCOMPARE(device->pos(), qint64(0));
            QCOMPARE(device->readAll().size(), device->size());
        }

        QImage image;
        if (scanner_.loadCoverArtFromFile(path, image)) {
            ++images;
            QVERIFY2(!image.isNull(), what.constData());
        }
    }

    qInfo("%s: %d damaged copies, %d identified, %d failed with an exception, %d "
          "with a cover "
          "device, %d with a cover image",
          qPrintable(fixture), int(copies.size()), identified, unread, devices, images);
}

VELLORA_TEST_MAIN(TestTagLibRobustness)
#include "tst_taglibrobustness.moc"
