/*
 * Tests DateTimeUtils::parse in three forms: an integer format number, a pattern string, and
 * format numbers that read locale-formatted text. It also runs the same calls from script through
 * a UtilityEngine, where the result is a script Date. An invalid QDateTime in C++, or a Date whose
 * time is NaN in script, marks text that does not parse. parseLocaleFormats changes the
 * process-wide default locale, so cleanup puts it back to C after every test function.
 */
#include "datetimeutils.h"
#include "testsupport.h"
#include "utilityengine.h"

#include <QLocale>

class TestDateTimeUtils : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void parseFormat_data();
    void parseFormat();
    void parsePattern_data();
    void parsePattern();
    void parseLocaleFormats_data();
    void parseLocaleFormats();
    void scriptCalls_data();
    void scriptCalls();

private:
    DateTimeUtils utils_;
};

void TestDateTimeUtils::cleanup()
{
    // QLocale::setDefault is process-wide; resetting it keeps later rows and test functions from
    // depending on the German default set in parseLocaleFormats.
    QLocale::setDefault(QLocale::c());
}

void TestDateTimeUtils::parseFormat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("format");
    QTest::addColumn<QDateTime>("expected");

    // Text without a zone parses to local time, while text with Z or an offset parses to UTC;
    // 06:06:07+01:00 therefore equals 05:06:07Z.
    const QDateTime local(QDate(2012, 3, 4), QTime(5, 6, 7));
    const QDateTime utc(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC);

    // Each row's name tells which form its integer selects: 0 text, 1 ISO, 8 RFC 2822, 9 ISO with
    // milliseconds.
    QTest::newRow("text") << "Sun Mar 4 05:06:07 2012" << 0 << local;
    QTest::newRow("ISO 8601") << "2012-03-04T05:06:07" << 1 << local;
    QTest::newRow("ISO 8601 UTC") << "2012-03-04T05:06:07Z" << 1 << utc;
    QTest::newRow("ISO 8601 offset") << "2012-03-04T06:06:07+01:00" << 1 << utc;
    QTest::newRow("RFC 2822") << "Sun, 04 Mar 2012 06:06:07 +0100" << 8 << utc;
    QTest::newRow("ISO 8601 with ms") << "2012-03-04T05:06:07.250Z" << 9 << utc.addMSecs(250);
    // Text in one form given with another form's number fails instead of being guessed.
    QTest::newRow("ISO text as text") << "2012-03-04T05:06:07" << 0 << QDateTime();
    QTest::newRow("text as ISO") << "Sun Mar 4 05:06:07 2012" << 1 << QDateTime();
    QTest::newRow("garbage") << "garbage" << 0 << QDateTime();
    QTest::newRow("empty") << "" << 1 << QDateTime();
    // 42 and -1 select no format and give an invalid result rather than a fallback.
    QTest::newRow("no such format") << "2012-03-04T05:06:07" << 42 << QDateTime();
    QTest::newRow("negative format") << "2012-03-04T05:06:07" << -1 << QDateTime();
    // February 30 matches the ISO shape but is not a real date, so it fails.
    QTest::newRow("day out of range") << "2012-02-30T05:06:07" << 1 << QDateTime();
}

void TestDateTimeUtils::parseFormat()
{
    QFETCH(QString, text);
    QFETCH(int, format);
    QFETCH(QDateTime, expected);

    const QDateTime parsed = utils_.parse(text, format);
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(parsed, expected);
    // For format 0 the overload without a format must agree, so text is the default form.
    if (format == 0)
        QCOMPARE(utils_.parse(text), parsed);
}

void TestDateTimeUtils::parsePattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("day first") << "04.03.2012 05:06"
                               << "dd.MM.yyyy hh:mm" << QDateTime(QDate(2012, 3, 4), QTime(5, 6));
    QTest::newRow("month names") << "4 March 2012, 17:06:07"
                                 << "d MMMM yyyy, HH:mm:ss"
                                 << QDateTime(QDate(2012, 3, 4), QTime(17, 6, 7));
    // A pattern with no time part yields midnight on that date.
    QTest::newRow("date only") << "20120304"
                               << "yyyyMMdd" << QDateTime(QDate(2012, 3, 4), QTime(0, 0));
    QTest::newRow("not matching") << "2012-03-04"
                                  << "dd.MM.yyyy" << QDateTime();
    // An empty pattern matches nothing, not even valid ISO text.
    QTest::newRow("empty pattern") << "2012-03-04"
                                   << "" << QDateTime();
}

void TestDateTimeUtils::parsePattern()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QDateTime, expected);

    const QDateTime parsed = utils_.parse(text, pattern);
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(parsed, expected);
}

void TestDateTimeUtils::parseLocaleFormats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("systemLocale");
    QTest::addColumn<QLocale::FormatType>("formatType");

    // Each row says which locale formats the input and in which form: system or default, short or
    // long.
    QTest::newRow("system") << 2 << true << QLocale::ShortFormat;
    QTest::newRow("locale") << 3 << false << QLocale::ShortFormat;
    QTest::newRow("system short") << 4 << true << QLocale::ShortFormat;
    QTest::newRow("system long") << 5 << true << QLocale::LongFormat;
    QTest::newRow("default short") << 6 << false << QLocale::ShortFormat;
    QTest::newRow("default long") << 7 << false << QLocale::LongFormat;
}

void TestDateTimeUtils::parseLocaleFormats()
{
    QFETCH(int, format);
    QFETCH(bool, systemLocale);
    QFETCH(QLocale::FormatType, formatType);

    // The default locale differs from the system's, so that the test shows
    // which of the two was asked. Short forms may drop the century and the
    // seconds; this moment survives every one of them.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The text is produced by the same locale and form that the format number is expected to read
    // back.
    const QLocale locale = systemLocale ? QLocale::system() : QLocale();
    const QDateTime moment(QDate(1998, 5, 20), QTime(3, 40));
    const QString text = locale.toString(moment, formatType);

    QCOMPARE(utils_.parse(text, format), moment);
    // Text from the other locale must fail. When both locales print the same text, as on a system
    // whose own locale is German, the check is skipped.
    const QLocale other = systemLocale ? QLocale() : QLocale::system();
    if (other.toString(moment, formatType) != text)
        QVERIFY(!utils_.parse(other.toString(moment, formatType), format).isValid());
}

void TestDateTimeUtils::scriptCalls_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QVariant>("expected");

    // Calls go through the DateTimeUtils object in script. getMonth counts from 0, so March reads
    // as 2.
    QTest::newRow("without format")
            << "DateTimeUtils.parse('Sun Mar 4 05:06:07 2012').getHours()" << QVariant(5);
    QTest::newRow("ISO by number") << "DateTimeUtils.parse('2012-03-04T05:06:07Z', 1).toISOString()"
                                   << QVariant("2012-03-04T05:06:07.000Z");
    QTest::newRow("pattern") << "DateTimeUtils.parse('04.03.2012', 'dd.MM.yyyy').getMonth()"
                             << QVariant(2);
    QTest::newRow("not parsing") << "isNaN(DateTimeUtils.parse('garbage').getTime())"
                                 << QVariant(true);
    QTest::newRow("pattern not matching")
            << "isNaN(DateTimeUtils.parse('2012', 'dd.MM.yyyy').getTime())" << QVariant(true);
}

void TestDateTimeUtils::scriptCalls()
{
    QFETCH(QString, expression);
    QFETCH(QVariant, expected);

    // A new engine for every row, so nothing carries over from one evaluation to the next.
    UtilityEngine engine;
    QVariant result;
    SCRIPT_EVALUATE(engine, expression, result);
    QCOMPARE(result, expected);
}

VELLORA_TEST_MAIN(TestDateTimeUtils)
#include "tst_datetimeutils.moc"
