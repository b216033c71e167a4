#include "morvanebackendtestfixture.h"
#include "seeklandingtestsupport.h"

// Seeks land where they were asked in the formats that only FFmpeg's decoder
// plug-in reads (seeklandingtestsupport.h).
class TestMorvaneBackendSeekFFmpegFormats : public SeekLandingTestFixture
{
    Q_OBJECT

private slots:
    void seeksLandWhereAskedInTheFormatsOnlyFFmpegReads_data()
    {
        addRows(QStringLiteral("libav"), Formats::OnlyFFmpegReads);
    }
    void seeksLandWhereAskedInTheFormatsOnlyFFmpegReads() { seeksLandWhereAsked(); }
};

VELLORA_TEST_MAIN(TestMorvaneBackendSeekFFmpegFormats)
#include "tst_morvanebackendseekffmpegformats.moc"
#include "moc_morvanebackendtestfixture.cpp"
