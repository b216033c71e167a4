/*
 * Tests for AudioFilterChain, which reads 16-bit samples from its source, converts each read block
 * to AudioReal, runs its enabled filters in the order they were added, and converts the block
 * back. pullAll drains the chain the way a consumer would, and appliedDirectly builds the expected
 * output by running the same filters by hand on one block. The cases check that the output is
 * bit-exact when no filter is enabled or the chain is switched off. They also cover the -32768 to
 * -32767 change that the scalar conversion makes, filter order, the refusals in addFilter, and how
 * the chain's source and format reach its filters. The last cases cover trailing samples that fill
 * no frame, a zero channel count, and the static processRealFilterOnInt16 helper with and without
 * a caller's buffer.
 */
#include "filters/audiofilterchain.h"
#include "filters/balancer.h"
#include "filters/compressor.h"
#include "filtertestsupport.h"
#include "testsupport.h"
#include "filters/trebleenhancer.h"
#include "filters/volumeamplifier.h"

#include <QSignalSpy>

using namespace FilterTest;

namespace {

// Everything the stage delivers, read in pieces of `piece` samples.
QVector<qint16> pullAll(AudioSource &stage, int piece)
{
    // Both the read count and the returned count are in samples, not bytes. The loop ends on the
    // first short read, so a total that is an exact multiple of piece costs one extra read that
    // returns 0.
    QVector<qint16> all;
    QVector<qint16> buffer(piece);
    forever {
        const int n = stage.read(reinterpret_cast<char *>(buffer.data()), piece);
        all.append(buffer.mid(0, n));
        if (n < piece)
            return all;
    }
}

// The 16-bit samples after a round trip through AudioReal with the given
// filters applied directly, in order: what the chain must deliver for one
// block.
template<typename... Filters>
QVector<qint16> appliedDirectly(const QVector<qint16> &samples, int channels, Filters &...filters)
{
    // The fold expression below runs the filters left to right over the same buffer. That is the
    // order the chain is expected to use.
    QVector<AudioReal> real(samples.size());
    convertToAudioReal(real.data(), samples.constData(), int(samples.size()));
    // Integer division drops any samples after the last whole frame; they still make the round
    // trip, as the chain does with them.
    const int frames = int(samples.size()) / channels;
    (filters.processAudioReal(real.data(), frames, channels), ...);
    QVector<qint16> out(samples.size());
    convertFromAudioReal(out.data(), real.constData(), int(samples.size()));
    return out;
}

// The cast truncates toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
QVector<qint16> toInt16(const QVector<AudioReal> &real)
{
    QVector<qint16> out(real.size());
    for (int i = 0; i < real.size(); ++i)
        out[i] = qint16(real[i]);
    return out;
}

} // namespace

// Qt Test runs each private slot as a case, and a slot ending in _data supplies the rows its
// partner fetches.
class TestAudioFilterChain : public QObject
{
    Q_OBJECT

private slots:
    void startsWithNothingEnabled();
    void noFilterEnabledIsBitExact_data();
    void noFilterEnabledIsBitExact();
    void unityVolumeChangesOnlyMinimum_data();
    void unityVolumeChangesOnlyMinimum();
    void zeroVolumeGivesSilence_data();
    void zeroVolumeGivesSilence();
    void appliesFiltersInOrder();
    void disabledFilterIsSkipped();
    void disabledChainSkipsEveryFilter();
    void anyFilterEnabledFollowsTheFlags();
    void addFilterRefusals();
    void addFilterMakesTheChainTheSource();
    void removeFilter();
    void samplesAfterTheLastFrameAreNotFiltered();
    void formatWithoutChannelsOnlyRoundTrips();
    void processRealFilterOnInt16_data();
    void processRealFilterOnInt16();
    void processRealFilterOnInt16KeepsAGrownBuffer();
};

void TestAudioFilterChain::startsWithNothingEnabled()
{
    AudioFilterChain chain;
    // The chain itself starts enabled; only its filter list is empty.
    QVERIFY(chain.isEnabled());
    QVERIFY(!chain.anyFilterEnabled());
    QVERIFY(chain.filters().isEmpty());
}

void TestAudioFilterChain::noFilterEnabledIsBitExact_data()
{
    QTest::addColumn<bool>("withFilters");
    QTest::addColumn<int>("piece");
    // A piece of 1 sample forces one block per sample; 4096 leaves a short last read.
    QTest::newRow("empty chain, 509") << false << 509;
    QTest::newRow("disabled filters, 509") << true << 509;
    QTest::newRow("disabled filters, 4096") << true << 4096;
    QTest::newRow("disabled filters, 1") << true << 1;
}

void TestAudioFilterChain::noFilterEnabledIsBitExact()
{
    QFETCH(bool, withFilters);
    QFETCH(int, piece);

    const QVector<qint16> samples = everyInt16Value(509);
    BlockSource source(samples);
    AudioFilterChain chain;
    chain.setSource(&source);
    VolumeAmplifier volume;
    Compressor compressor;
    if (withFilters) {
        // A volume of 50 would halve the samples, so any use of the disabled filter would show in
        // the comparison.
        volume.setVolume(50);
        volume.setEnabled(false);
        compressor.setEnabled(false);
        QVERIFY(chain.addFilter(&volume));
        QVERIFY(chain.addFilter(&compressor));
    }
    QVERIFY(!chain.anyFilterEnabled());
    // Bit-exact output, -32768 included, shows that the chain skips the AudioReal round trip
    // entirely when no filter is enabled. The round trip would turn some -32768 samples into
    // -32767.
    QCOMPARE(pullAll(chain, piece), samples);
}

void TestAudioFilterChain::unityVolumeChangesOnlyMinimum_data()
{
    QTest::addColumn<bool>("neon");
    QTest::addColumn<int>("piece");
    QTest::newRow("vector, 509") << true << 509;
    QTest::newRow("vector, 4096") << true << 4096;
    // With 6-sample pieces, each read is one group of four plus a two-sample scalar tail.
    QTest::newRow("vector, 6") << true << 6;
    QTest::newRow("scalar, 509") << false << 509;
}

// -32768 becomes -32767 wherever the scalar conversion rule applies: in the
// last count % 4 samples of each block on the vector path, everywhere on the
// scalar path.
void TestAudioFilterChain::unityVolumeChangesOnlyMinimum()
{
    QFETCH(bool, neon);
    QFETCH(int, piece);
    UseNeonScope scope(neon);

    // Minimum values at the end too, where the last block's scalar tail of
    // three samples falls.
    QVector<qint16> samples = everyInt16Value(509);
    // At least 64 extra minimums go on the end, and the loop keeps appending until the final short
    // read has a length of 3 modulo 4. With piece 6 that makes the last read exactly 3 samples,
    // all of them converted by the scalar rule.
    for (int i = 0; i < 64 || (samples.size() % piece) % 4 != 3; ++i)
        samples.append(-32768);
    BlockSource source(samples);
    AudioFilterChain chain;
    chain.setSource(&source);
    VolumeAmplifier volume;
    // The default channel volume of 100 is unity gain, so only the conversion can change a sample.
    QCOMPARE(volume.channelVolume(0), 100.0f);
    QVERIFY(chain.addFilter(&volume));
    QVERIFY(chain.anyFilterEnabled());

    const QVector<qint16> out = pullAll(chain, piece);
    QCOMPARE(out.size(), samples.size());
    int changed = 0;
    for (int i = 0; i < samples.size(); ++i) {
        // inPiece is the sample's position within the read that delivered it. pieceSize is that
        // read's length, which is shorter for the last read.
        const int inPiece = i % piece;
        const int pieceSize = qMin(piece, int(samples.size()) - (i - inPiece));
        // The vector path converts the first pieceSize - pieceSize % 4 samples of a read in groups
        // of four. With piece 6, positions 4 and 5 fall under the scalar rule.
        const bool scalarRule = !neon || inPiece >= pieceSize - pieceSize % 4;
        const qint16 expected = (samples[i] == -32768 && scalarRule) ? qint16(-32767) : samples[i];
        if (out[i] != expected)
            QFAIL(qPrintable(QStringLiteral("sample %1: %2 instead of %3")
                                     .arg(i)
                                     .arg(out[i])
                                     .arg(expected)));
        // The count guards against a sample list in which no -32768 ever reached the scalar rule,
        // which would make the loop above prove nothing.
        changed += out[i] != samples[i];
    }
    // The case must actually have come up.
    QVERIFY(changed > 0);
}

void TestAudioFilterChain::zeroVolumeGivesSilence_data()
{
    QTest::addColumn<bool>("neon");
    QTest::newRow("vector") << true;
    QTest::newRow("scalar") << false;
}

void TestAudioFilterChain::zeroVolumeGivesSilence()
{
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    const QVector<qint16> samples = everyInt16Value(510);
    BlockSource source(samples);
    AudioFilterChain chain;
    chain.setSource(&source);
    VolumeAmplifier volume;
    volume.setVolume(0);
    QVERIFY(chain.addFilter(&volume));
    // The even sample count and even piece keep each read to whole two-sample frames. A trailing
    // sample outside a frame would make only the round trip and would stay non-zero.
    QCOMPARE(pullAll(chain, 1018), QVector<qint16>(samples.size(), 0));
}

// Doubling and then soft clipping differs from soft clipping and then
// doubling; the chain must give the first.
void TestAudioFilterChain::appliesFiltersInOrder()
{
    // A 440 Hz sine with amplitude 20000 over 509 frames of 2 channels is loud enough that
    // doubling it reaches the compressor's clipping range.
    const QVector<qint16> samples = toInt16(sine(440.0, 20000.0, 509, 2));

    VolumeAmplifier volume;
    volume.setVolume(200);
    Compressor compressor;
    VolumeAmplifier volumeAlone;
    volumeAlone.setVolume(200);
    Compressor compressorAlone;
    const QVector<qint16> volumeFirst = appliedDirectly(samples, 2, volumeAlone, compressorAlone);
    const QVector<qint16> compressorFirst =
            appliedDirectly(samples, 2, compressorAlone, volumeAlone);
    // Without a difference between the two orders, the final comparison could not tell which order
    // the chain used.
    QVERIFY(volumeFirst != compressorFirst);

    BlockSource source(samples);
    AudioFilterChain chain;
    chain.setSource(&source);
    QVERIFY(chain.addFilter(&volume));
    QVERIFY(chain.addFilter(&compressor));
    // filters() lists the filters in the order they were added.
    QCOMPARE(chain.filters(), (QList<AudioFilter *>{ &volume, &compressor }));
    // A single read of the whole signal makes it one block, matching the single block in
    // appliedDirectly.
    QCOMPARE(pullAll(chain, int(samples.size())), volumeFirst);
}

void TestAudioFilterChain::disabledFilterIsSkipped()
{
    const QVector<qint16> samples = toInt16(noise(1018, 30000.0));
    VolumeAmplifier volume;
    volume.setVolume(50);
    volume.setEnabled(false);
    Balancer balancer;
    // A balance of +100 sets the left gain to 0 and keeps the right gain at 1.
    balancer.setStereoBalance(100);

    BlockSource source(samples);
    AudioFilterChain chain;
    chain.setSource(&source);
    QVERIFY(chain.addFilter(&volume));
    QVERIFY(chain.addFilter(&balancer));

    // Whole frames per read: 509 of them.
    const QVector<qint16> out = pullAll(chain, 1018);
    // Left samples are zeroed by the balancer, and right samples come back unchanged; the disabled
    // volume would have halved them.
    for (int i = 0; i < samples.size(); ++i)
        QCOMPARE(out[i], i % 2 == 0 ? qint16(0) : samples[i]);
}

void TestAudioFilterChain::disabledChainSkipsEveryFilter()
{
    const QVector<qint16> samples = everyInt16Value(509);
    VolumeAmplifier volume;
    volume.setVolume(50);
    BlockSource source(samples);
    AudioFilterChain chain;
    chain.setSource(&source);
    QVERIFY(chain.addFilter(&volume));
    chain.setEnabled(false);
    // anyFilterEnabled reports only the filters' own flags, not the chain's switch. The chain's
    // switch alone decides that the block passes untouched.
    QVERIFY(chain.anyFilterEnabled());
    QCOMPARE(pullAll(chain, 509), samples);
}

void TestAudioFilterChain::anyFilterEnabledFollowsTheFlags()
{
    AudioFilterChain chain;
    VolumeAmplifier volume;
    volume.setVolume(50);
    volume.setEnabled(false);
    Balancer balancer;
    balancer.setEnabled(false);
    QVERIFY(chain.addFilter(&volume));
    QVERIFY(chain.addFilter(&balancer));
    QVERIFY(!chain.anyFilterEnabled());

    // A flag changed after addFilter still reaches the chain, with no need to add the filter
    // again.
    balancer.setEnabled(true);
    QVERIFY(chain.anyFilterEnabled());
    volume.setEnabled(true);
    balancer.setEnabled(false);
    QVERIFY(chain.anyFilterEnabled());

    // The only enabled filter switched off: the next block passes untouched,
    // -32768 included.
    volume.setEnabled(false);
    QVERIFY(!chain.anyFilterEnabled());
    const QVector<qint16> samples{ -32768, 1, -32768, 3, -32768 };
    QByteArray bytes = int16Bytes(samples);
    // process works in place on raw bytes, takes a count in samples and returns that count.
    QCOMPARE(chain.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(int16Samples(bytes), samples);
}

void TestAudioFilterChain::addFilterRefusals()
{
    AudioFilterChain chain;
    VolumeAmplifier volume;
    QVERIFY(chain.addFilter(&volume));
    // Adding the same filter a second time is refused, and the list keeps one entry.
    QVERIFY(!chain.addFilter(&volume));
    QCOMPARE(chain.filters(), QList<AudioFilter *>{ &volume });

    // A null pointer, another chain, a bare AudioFilter and an Amplifier are each refused without
    // changing the list.
    QVERIFY(!chain.addFilter(nullptr));
    AudioFilterChain other;
    QVERIFY(!chain.addFilter(&other));
    AudioFilter plain;
    QVERIFY(!chain.addFilter(&plain));
    Amplifier amplifier;
    QVERIFY(!chain.addFilter(&amplifier));
    QCOMPARE(chain.filters(), QList<AudioFilter *>{ &volume });
    // A refused filter does not get the chain as its source.
    QCOMPARE(plain.source(), nullptr);
}

void TestAudioFilterChain::addFilterMakesTheChainTheSource()
{
    AudioFormat format22k;
    format22k.sampleRate = 22050;
    BlockSource source({}, format22k);
    AudioFilterChain chain;
    TrebleEnhancer treble;
    // 12000 is the filter's default frequency, which the 22050 rate cannot hold.
    QCOMPARE(treble.frequency(), 12000);

    QVERIFY(chain.addFilter(&treble));
    // Adding the filter makes the chain its source before the chain has a source of its own.
    QCOMPARE(treble.source(), &chain);
    chain.setSource(&source);
    // Setting the chain's source afterwards passes the new input format on to filters that were
    // already added.
    QCOMPARE(treble.inputFormat().sampleRate, 22050);
    // 11025 is half the 22050 sample rate, which the filter now uses in place of its 12000
    // default.
    QCOMPARE(treble.frequency(), 11025);

    // The filter never reads through the chain: reading the filter itself
    // gives nothing since the chain's source is empty, and the chain's own
    // reads do not go through the filter's read().
    QByteArray buffer(8, '\0');
    QCOMPARE(treble.read(buffer.data(), 4), 0);
}

void TestAudioFilterChain::removeFilter()
{
    AudioFilterChain chain;
    VolumeAmplifier volume;
    Balancer balancer;
    balancer.setEnabled(false);
    QVERIFY(chain.addFilter(&volume));
    QVERIFY(chain.addFilter(&balancer));
    QVERIFY(chain.anyFilterEnabled());

    // A null pointer is ignored and the list keeps both filters.
    chain.removeFilter(nullptr);
    QCOMPARE(chain.filters().size(), 2);

    chain.removeFilter(&volume);
    QCOMPARE(chain.filters(), QList<AudioFilter *>{ &balancer });
    // Removal clears the filter's source.
    QCOMPARE(volume.source(), nullptr);
    // The remaining balancer is disabled, so no enabled filter is left.
    QVERIFY(!chain.anyFilterEnabled());

    // No longer connected: its flag does not reach the chain.
    volume.setEnabled(true);
    QVERIFY(!chain.anyFilterEnabled());
    balancer.setEnabled(true);
    QVERIFY(chain.anyFilterEnabled());

    // And it can come back.
    QVERIFY(chain.addFilter(&volume));
    QCOMPARE(chain.filters(), (QList<AudioFilter *>{ &balancer, &volume }));
}

// A stereo block of 5 samples holds 2 frames; the fifth sample only makes
// the round trip.
void TestAudioFilterChain::samplesAfterTheLastFrameAreNotFiltered()
{
    Balancer balancer;
    balancer.setStereoBalance(100);
    AudioFilterChain chain;
    QVERIFY(chain.addFilter(&balancer));
    QVector<qint16> samples{ 1000, 2000, 3000, 4000, 5000 };
    QByteArray bytes = int16Bytes(samples);
    // The chain has no source here, so the two-channel frame layout comes from its default format.
    // Samples 0 and 2 are the left channel and are zeroed.
    QCOMPARE(chain.process(bytes.data(), 5), 5);
    QCOMPARE(int16Samples(bytes), (QVector<qint16>{ 0, 2000, 0, 4000, 5000 }));
}

// A stream that claims no channels has no frames; the block makes the round
// trip and nothing divides by its channel count.
void TestAudioFilterChain::formatWithoutChannelsOnlyRoundTrips()
{
    AudioFormat noChannels;
    noChannels.channels = 0;
    const QVector<qint16> samples{ 1, -2, 3, -4, 5, -6, 7 };
    BlockSource source(samples, noChannels);
    AudioFilterChain chain;
    chain.setSource(&source);
    VolumeAmplifier volume;
    volume.setVolume(50);
    QVERIFY(chain.addFilter(&volume));
    // The filter sees the chain's zero channel count through its input format.
    QCOMPARE(volume.inputFormat().channels, 0);
    // Volume 50 would have halved every sample, so the unchanged output shows the filter never
    // ran.
    QCOMPARE(pullAll(chain, 7), samples);
}

void TestAudioFilterChain::processRealFilterOnInt16_data()
{
    QTest::addColumn<bool>("withBuffer");
    QTest::addColumn<int>("channels");
    QTest::newRow("temporary buffer, stereo") << false << 2;
    QTest::newRow("given buffer, stereo") << true << 2;
    QTest::newRow("given buffer, mono") << true << 1;
}

void TestAudioFilterChain::processRealFilterOnInt16()
{
    QFETCH(bool, withBuffer);
    QFETCH(int, channels);

    // Full-scale noise drives the compressor hard enough to change samples; the check after the
    // expected output is computed guards this.
    const QVector<qint16> samples = toInt16(noise(509 * channels, 32767.0));
    Compressor compressor;
    const QVector<qint16> expected = appliedDirectly(samples, channels, compressor);
    QVERIFY(expected != samples);

    QVector<qint16> data = samples;
    QVector<AudioReal> buffer;
    // 509 is a count of frames, not samples. Passing nullptr makes the helper use a temporary
    // buffer.
    AudioFilterChain::processRealFilterOnInt16(data.data(), 509, channels, &compressor,
                                               withBuffer ? &buffer : nullptr);
    QCOMPARE(data, expected);
    // A given buffer is sized to frames × channels; with nullptr, the local vector is never
    // touched and stays empty.
    QCOMPARE(buffer.size(), withBuffer ? 509 * channels : 0);
}

void TestAudioFilterChain::processRealFilterOnInt16KeepsAGrownBuffer()
{
    Balancer balancer;
    // A balance of -50 keeps the left gain at 1 and sets the right gain to 0.5, so 1000 becomes
    // 500 on the right.
    balancer.setStereoBalance(-50);
    // The buffer starts with 10 entries, fewer than the 1018 the call needs, and the helper grows
    // it.
    QVector<AudioReal> buffer(10, 0.0f);
    QVector<qint16> data(1018, 1000);
    AudioFilterChain::processRealFilterOnInt16(data.data(), 509, 2, &balancer, &buffer);
    QCOMPARE(buffer.size(), 1018);
    QCOMPARE(data[0], qint16(1000));
    QCOMPARE(data[1], qint16(500));

    QVector<qint16> small(6, 1000);
    AudioFilterChain::processRealFilterOnInt16(small.data(), 3, 2, &balancer, &buffer);
    // A later, smaller call leaves the grown buffer at its size and uses only its first 6 entries.
    QCOMPARE(buffer.size(), 1018);
    QCOMPARE(small, (QVector<qint16>{ 1000, 500, 1000, 500, 1000, 500 }));
}

VELLORA_TEST_MAIN(TestAudioFilterChain)
#include "tst_audiofilterchain.moc"
