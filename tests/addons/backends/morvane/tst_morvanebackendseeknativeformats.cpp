#include "morvanebackendtestfixture.h"
#include "seeklandingtestsupport.h"

// Seeks land where they were asked in the formats that both decoder plug-ins
// read, played by the native one (seeklandingtestsupport.h).
class TestMorvaneBackendSeekNativeFormats : public SeekLandingTestFixture
{
    Q_OBJECT

private slots:
    void seeksLandWhereAskedInTheFormatsBothDecodersRead_data()
    {
        addRows(QStringLiteral("native"), Formats::BothDecodersRead);
    }
    void seeksLandWhereAskedInTheFormatsBothDecodersRead() { seeksLandWhereAsked(); }
};

VELLORA_TEST_MAIN(TestMorvaneBackendSeekNativeFormats)
#include "tst_morvanebackendseeknativeformats.moc"
#include "moc_morvanebackendtestfixture.cpp"
