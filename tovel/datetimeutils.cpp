#include "datetimeutils.h"

#include <QLocale>

namespace {

// The locale formats that Qt::DateFormat numbered 2 to 7 before Qt 6 dropped
// them; scripts still pass these numbers.
enum LocaleDateFormat {
    SystemLocaleDate = 2,
    LocaleDate = 3,
    SystemLocaleShortDate = 4,
    SystemLocaleLongDate = 5,
    DefaultLocaleShortDate = 6,
    DefaultLocaleLongDate = 7,
};

} // namespace

DateTimeUtils::DateTimeUtils(QObject *parent) : QObject(parent) { }

QDateTime DateTimeUtils::parse(const QString &dateTimeString, int format)
{
    switch (format) {
    case SystemLocaleDate:
    case SystemLocaleShortDate:
        return QLocale::system().toDateTime(dateTimeString, QLocale::ShortFormat);
    case SystemLocaleLongDate:
        return QLocale::system().toDateTime(dateTimeString, QLocale::LongFormat);
    case LocaleDate:
    case DefaultLocaleShortDate:
        return QLocale().toDateTime(dateTimeString, QLocale::ShortFormat);
    case DefaultLocaleLongDate:
        return QLocale().toDateTime(dateTimeString, QLocale::LongFormat);
    case Qt::TextDate:
    case Qt::ISODate:
    case Qt::RFC2822Date:
    case Qt::ISODateWithMs:
        return QDateTime::fromString(dateTimeString, Qt::DateFormat(format));
    default:
        // No format of that number, and no Qt::DateFormat holds it.
        return QDateTime();
    }
}

QDateTime DateTimeUtils::parse(const QString &dateTimeString, const QString &format)
{
    return QDateTime::fromString(dateTimeString, format);
}
