#include "morvanebackendtestfixture.h"
#include "seeklandingtestsupport.h"

// Seeks land where they were asked in the formats that both decoder plug-ins
// read, played by FFmpeg's (seeklandingtestsupport.h).
class TestMorvaneBackendSeekFormats : public SeekLandingTestFixture
{
    Q_OBJECT

private slots:
    void seeksLandWhereAskedInTheFormatsBothDecodersRead_data()
    {
        addRows(QStringLiteral("libav"), Formats::BothDecodersRead);
    }
    void seeksLandWhereAskedInTheFormatsBothDecodersRead() { seeksLandWhereAsked(); }
};

VELLORA_TEST_MAIN(TestMorvaneBackendSeekFormats)
#include "tst_morvanebackendseekformats.moc"
#include "moc_morvanebackendtestfixture.cpp"
