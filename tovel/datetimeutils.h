#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// Parsing of date-time text for scripts. Text that does not parse gives an
// invalid date-time. Stateless; GUI thread only.
class DateTimeUtils : public QObject
{
    Q_OBJECT

public:
    explicit DateTimeUtils(QObject *parent = nullptr);

    // format is a Qt::DateFormat number: 0 text, 1 ISO 8601, 2 and 4 the
    // system locale's short form, 5 its long form, 3 and 6 the default
    // locale's short form, 7 its long form, 8 RFC 2822, 9 ISO 8601 with
    // milliseconds.
    Q_INVOKABLE QDateTime parse(const QString &dateTimeString, int format = 0);
    // With a format pattern such as "yyyy-MM-dd hh:mm".
    Q_INVOKABLE QDateTime parse(const QString &dateTimeString, const QString &format);
};
