// The sample count of a Musepack SV8 file, read from its stream header: on a
// file mpcenc made and on headers built here, whole, damaged and cut.

#include "musepackstreamheader.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

#include <optional>

namespace {

// A variable-length number as the format writes it: seven bits a byte,
// most significant first, the top bit set on every byte but the last.
QByteArray number(quint64 value)
{
    QByteArray bytes(1, char(value & 0x7F));
    while (value >>= 7)
        bytes.prepend(char(0x80 | (value & 0x7F)));
    return bytes;
}

// A packet: its key, its size (which counts the key and the size itself,
// one byte for the payloads here) and its payload.
QByteArray packet(const char *key, const QByteArray &payload)
{
    return QByteArray(key) + number(quint64(2 + 1 + payload.size())) + payload;
}

// A stream header's payload: a checksum, the version, the sample count and
// the beginning silence, and the rate and channels after them.
QByteArray streamHeader(quint64 samples, quint64 silence = 0, char version = 8)
{
    return QByteArray(4, '\x5A') + version + number(samples) + number(silence)
            + QByteArray("\x00\x11", 2);
}

} // namespace

class TestMusepackStreamHeader : public QObject
{
    Q_OBJECT

private slots:
    void sampleCount_data();
    void sampleCount();
    void readsAFileMpcencMade();
    void leavesASequentialDeviceAlone();
};

void TestMusepackStreamHeader::sampleCount_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("expected"); // -1: none

    const QByteArray audio = packet("AP", QByteArray(40, '\x33'));
    QTest::newRow("header first") << "MPCK" + packet("SH", streamHeader(352800)) + audio
                                  << qint64(352800);
    QTest::newRow("after other packets")
            << "MPCK" + packet("SO", number(4096)) + packet("RG", QByteArray(9, '\x01'))
                    + packet("SH", streamHeader(1234567, 1152)) + audio
            << qint64(1234567);
    QTest::newRow("a count of many bytes")
            << "MPCK" + packet("SH", streamHeader(Q_INT64_C(0x7FFFFFFFFF))) + audio
            << Q_INT64_C(0x7FFFFFFFFF);
    QTest::newRow("no SV8 mark") << "MP+\x17" + packet("SH", streamHeader(352800)) << qint64(-1);
    QTest::newRow("another version")
            << "MPCK" + packet("SH", streamHeader(352800, 0, 7)) + audio << qint64(-1);
    QTest::newRow("more silence than samples")
            << "MPCK" + packet("SH", streamHeader(1000, 1001)) + audio << qint64(-1);
    QTest::newRow("audio before the header")
            << "MPCK" + audio + packet("SH", streamHeader(352800)) << qint64(-1);
    QTest::newRow("no header") << "MPCK" + packet("SO", number(4096)) + audio << qint64(-1);
    QTest::newRow("cut inside the count")
            << "MPCK" + packet("SH", streamHeader(352800)).left(2 + 1 + 4 + 1 + 1) << qint64(-1);
    QTest::newRow("a packet larger than the file")
            << "MPCK" + QByteArray("SH") + number(200) + streamHeader(352800) << qint64(-1);
    QTest::newRow("a packet size of nothing")
            << "MPCK" + QByteArray("SO") + number(0) + packet("SH", streamHeader(352800))
            << qint64(-1);
    // The header says it ends after the version: the bytes after that are
    // the next packet's, which read as a count and a silence of their own.
    QTest::newRow("a header that ends before its count")
            << "MPCK" + packet("SH", QByteArray(4, '\x5A') + char(8)) + packet("SE", QByteArray())
            << qint64(-1);
}

void TestMusepackStreamHeader::sampleCount()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, expected);

    QBuffer device(&file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(device.seek(3));
    const std::optional<qint64> samples = readMusepackSampleCount(&device);
    QCOMPARE(samples.value_or(-1), expected);
    // Read where it was left.
    QCOMPARE(device.pos(), qint64(3));
}

void TestMusepackStreamHeader::readsAFileMpcencMade()
{
    QFile file(QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/seek-tones.mpc"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(readMusepackSampleCount(&file).value_or(-1), qint64(8 * 44100));
}

void TestMusepackStreamHeader::leavesASequentialDeviceAlone()
{
    QByteArray file = "MPCK" + packet("SH", streamHeader(352800));
    VelloraTest::SequentialBuffer device(&file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(readMusepackSampleCount(&device), std::nullopt);
    QCOMPARE(device.pos(), qint64(0));
}

VELLORA_TEST_MAIN(TestMusepackStreamHeader)

#include "tst_musepackstreamheader.moc"
