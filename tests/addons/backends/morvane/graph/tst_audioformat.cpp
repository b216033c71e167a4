/*
 * Pins down AudioFormat as a plain value type. Its default equals the engine format, and every
 * single field takes part in equality. Copies and assignments keep every field, and a format
 * survives a trip through QVariant.
 */
#include "graph/audioformat.h"
#include "audiotestsources.h"
#include "testsupport.h"

#include <QVariant>

class TestAudioFormat : public QObject
{
    Q_OBJECT

private slots:
    void defaultIsTheEngineFormat();
    void differsInAnyOneField_data();
    void differsInAnyOneField();
    void copiesCarryEveryField();
    void travelsInVariants();
};

void TestAudioFormat::defaultIsTheEngineFormat()
{
    const AudioFormat format;
    QCOMPARE(format.sampleRate, 44100);
    QCOMPARE(format.sampleSize, 2);
    QCOMPARE(format.channels, 2);
    QCOMPARE(format.flag1, false);
    QCOMPARE(format.sampleType, 1);
    QCOMPARE(format.byteOrder, 1);
    QCOMPARE(format.flag2, true);
    QCOMPARE(AudioFormat::engineDefault(), format);
}

void TestAudioFormat::differsInAnyOneField_data()
{
    QTest::addColumn<QString>("field");
    // One data row for each field name given by AudioTest::formatFieldNames.
    for (const QString &field : AudioTest::formatFieldNames())
        QTest::newRow(qPrintable(field)) << field;
}

void TestAudioFormat::differsInAnyOneField()
{
    QFETCH(QString, field);
    const AudioFormat engine;
    const AudioFormat changed = AudioTest::withFieldChanged(engine, field);

    // == and != are checked separately and in both orders, since each operator is defined on its
    // own.
    QVERIFY(!(changed == engine));
    QVERIFY(!(engine == changed));
    QVERIFY(changed != engine);
    QVERIFY(engine != changed);

    // Changing the field back makes the two equal again: no other field moved.
    QCOMPARE(AudioTest::withFieldChanged(changed, field), engine);
}

void TestAudioFormat::copiesCarryEveryField()
{
    AudioFormat format;
    format.sampleRate = 8000;
    format.sampleSize = 4;
    format.channels = 6;
    format.flag1 = true;
    format.sampleType = AudioFormat::Float;
    format.byteOrder = AudioFormat::BigEndian;
    format.flag2 = false;

    const AudioFormat copy = format;
    QCOMPARE(copy, format);
    QCOMPARE(copy.sampleRate, 8000);
    QCOMPARE(copy.sampleSize, 4);
    QCOMPARE(copy.channels, 6);
    QCOMPARE(copy.flag1, true);
    QCOMPARE(copy.sampleType, 3);
    QCOMPARE(copy.byteOrder, 0);
    QCOMPARE(copy.flag2, false);

    AudioFormat assigned;
    assigned = format;
    QCOMPARE(assigned, format);
}

void TestAudioFormat::travelsInVariants()
{
    // A changed field makes the check meaningful: a QVariant that cannot give back an AudioFormat
    // yields a default one, which would equal an unchanged format.
    const AudioFormat format = AudioTest::withFieldChanged(AudioFormat(), QStringLiteral("flag2"));
    const QVariant variant = QVariant::fromValue(format);
    QVERIFY(variant.canConvert<AudioFormat>());
    QCOMPARE(variant.value<AudioFormat>(), format);
}

VELLORA_TEST_MAIN(TestAudioFormat)
#include "tst_audioformat.moc"
