/*
 * Tests a stage that copies each block it passes on into a QIODevice while the stream flows on
 * unchanged. Each test sets a CounterSource as the dumper's source, gives it a device, pulls
 * blocks through `read` (or calls `process` directly), and compares both the pulled samples and
 * the device's bytes with `counterBytes`. Without a device that is open for writing, blocks still
 * pass and nothing is written.
 */
#include "audiotestsources.h"
#include "graph/dumper.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

using namespace AudioTest;

class TestDumper : public QObject
{
    Q_OBJECT

private slots:
    void capturesTheStreamToAFile_data();
    void capturesTheStreamToAFile();
    void writesInTheInputSampleSize_data();
    void writesInTheInputSampleSize();
    void passesBlocksWithoutWritableDevice_data();
    void passesBlocksWithoutWritableDevice();
};

void TestDumper::capturesTheStreamToAFile_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("total");
    QTest::newRow("509 of 10000") << 509 << 10000;
    // 88200 samples in blocks of 4096 gives 21 full blocks and a short last one of 2184; the row
    // above leaves a last block of 329 after 19 of 509.
    QTest::newRow("4096 of one second") << 4096 << 88200;
}

// Between two stages the dumper copies what passes, short last block
// included, and the stage behind it sees the stream unchanged.
void TestDumper::capturesTheStreamToAFile()
{
    QFETCH(int, block);
    QFETCH(int, total);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("stream.raw")));
    QVERIFY(file.open(QIODevice::WriteOnly));

    CounterSource source(total);
    Dumper dumper;
    dumper.setSource(&source);
    dumper.setDevice(&file);
    QCOMPARE(dumper.device(), &file);
    OffsetTransform behind(7);
    behind.setSource(&dumper);

    // Two bytes per sample, matching the 16-bit samples that `sample16` reads.
    QByteArray buffer(qsizetype(block) * 2, Qt::Uninitialized);
    int pulled = 0;
    int n;
    // `behind` adds 7 to each sample, so getting counter value plus 7 shows the dumper handed its
    // blocks on unchanged.
    while ((n = behind.read(buffer.data(), block)) > 0) {
        for (int i = 0; i < n; ++i)
            QCOMPARE(sample16(buffer.constData(), i), qint16(pulled + i + 7));
        pulled += n;
    }
    QCOMPARE(pulled, total);
    file.close();

    QCOMPARE(VelloraTest::readFile(file.fileName()), counterBytes(0, total));
}

void TestDumper::writesInTheInputSampleSize_data()
{
    QTest::addColumn<bool>("follow");
    QTest::newRow("output follows the source") << true;
    QTest::newRow("output kept") << false;
}

// The bytes written are those of the block as it arrived from the source.
void TestDumper::writesInTheInputSampleSize()
{
    QFETCH(bool, follow);

    AudioFormat wide;
    wide.sampleSize = 4;
    wide.sampleType = AudioFormat::Float;
    CounterSource source(300, wide);
    Dumper dumper;
    dumper.setFollowSourceFormat(follow);
    dumper.setSource(&source);
    // Without following, the output keeps a sample size of 2 even though the source delivers 4.
    QCOMPARE(dumper.outputFormat().sampleSize, follow ? 4 : 2);

    QBuffer device;
    QVERIFY(device.open(QIODevice::WriteOnly));
    dumper.setDevice(&device);

    // Sized for the source's 4-byte samples, whatever the output format says.
    QByteArray buffer(qsizetype(256) * 4, Qt::Uninitialized);
    QCOMPARE(dumper.read(buffer.data(), 256), 256);
    // 300 samples come as 256 and then the remaining 44.
    QCOMPARE(dumper.read(buffer.data(), 256), 44);
    QCOMPARE(dumper.read(buffer.data(), 256), 0);
    // The device holds 4-byte samples in both rows, as they left the source.
    QCOMPARE(device.data(), counterBytes(0, 300, 4));
}

void TestDumper::passesBlocksWithoutWritableDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("no device") << QStringLiteral("none");
    QTest::newRow("closed") << QStringLiteral("closed");
    QTest::newRow("read-only") << QStringLiteral("read-only");
}

void TestDumper::passesBlocksWithoutWritableDevice()
{
    QFETCH(QString, device);

    const QByteArray before("kept as it was");
    QBuffer buffer;
    buffer.setData(before);
    Dumper dumper;
    // The "none" row sets no device at all; "closed" sets a buffer that was never opened.
    if (device == QLatin1String("closed"))
        dumper.setDevice(&buffer);
    if (device == QLatin1String("read-only")) {
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        dumper.setDevice(&buffer);
    }

    // Straight into process, as a stage without source would be used.
    QByteArray block = counterBytes(0, 509);
    QCOMPARE(dumper.process(block.data(), 509), 509);
    QCOMPARE(block, counterBytes(0, 509));

    CounterSource source(509);
    dumper.setSource(&source);
    QByteArray pulled(qsizetype(509) * 2, Qt::Uninitialized);
    QCOMPARE(dumper.read(pulled.data(), 509), 509);
    QCOMPARE(pulled, counterBytes(0, 509));

    // The buffer's original bytes survive in every row, so no write reached it.
    QCOMPARE(buffer.data(), before);
}

VELLORA_TEST_MAIN(TestDumper)
#include "tst_dumper.moc"
