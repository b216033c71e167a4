/*
 * Free helpers with no shared state: a test and a repair for UTF-8 text that was decoded as
 * Latin-1, path helpers for finding, relativising and resolving paths, text for sizes, durations
 * and bitrates, and saving and restoring a widget's geometry in an INI file. repairUtf8InLatin1
 * undoes the decoding that looksLikeUtf8InLatin1 detects. relativePathTo and resolveRelativePath
 * both pass the base through withTrailingSlash, so a base with or without its final "/" gives the
 * same result.
 */
#include "helperfunctions.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>

namespace {

bool isContinuationUnit(char16_t unit)
{
    // This is the UTF-8 continuation-byte range, as it appears once each byte has become one
    // Latin-1 unit.
    return unit >= 0x80 && unit <= 0xBF;
}

QString withTrailingSlash(const QString &directory)
{
    // An empty directory gives "/", so relativePathTo with an empty base strips a leading slash.
    return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

} // namespace

bool looksLikeUtf8InLatin1(const QString &text)
{
    if (text.isNull())
        return false;

    const qsizetype end = text.size();
    // The unit at `current` is never examined as a lead unit itself; the scan
    // always moves on first, so the text's first unit is never a lead.
    qsizetype current = 0;
    // With the units x, 0xC3, 0xA9, y: current 1 finds lead 0xC3 of length 2, 0xA9 continues it
    // and y ends it, so the result is true. Without the final y the scan reaches the end and gives
    // false.
    while (current < end) {
        ++current;
        if (current == end)
            return false;

        const char16_t lead = text.at(current).unicode();
        if (lead < 0xC2 || lead > 0xF4)
            continue;

        // 0xC2 to 0xDF start two-unit sequences, 0xE0 to 0xEF three-unit and 0xF0 to 0xF4
        // four-unit ones.
        const int length = lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
        int looked = 0;
        while (looked < length) {
            ++current;
            ++looked;
            if (current == end)
                return false;
            // After a broken sequence the outer loop moves past the unit that broke it, so that
            // unit is never tried as a lead.
            if (!isContinuationUnit(text.at(current).unicode()))
                break;
        }

        // Exactly length - 1 continuation units, then a unit that ends the
        // sequence.
        if (looked == length && !isContinuationUnit(text.at(current).unicode()))
            return true;
    }
    return false;
}

QString repairUtf8InLatin1(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    // toLatin1 gives one byte per unit, so text.size() is the byte count.
    return QString::fromUtf8(bytes.constData(), text.size());
}

QString firstExistingDirectory(const QStringList &paths)
{
    for (const QString &path : paths) {
        // The first directory in list order wins; when none is one the result is a null string,
        // which is how GlobalConfiguration ends up with an empty pluginDir.
        if (QFileInfo(path).isDir())
            return path;
    }
    return QString();
}

QString relativePathTo(const QString &base, const QString &path)
{
    const QString prefix = withTrailingSlash(base);
    // With base "/music", "/music/a/b.mp3" gives "a/b.mp3", while "/musicx/c" and "/music" itself
    // come back unchanged.
    if (path.startsWith(prefix))
        return path.mid(prefix.size());
    return path;
}

bool isAbsolutePath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return true;
    // Drive paths such as "C:/x" or "C:\x" also count as absolute.
    return path.size() >= 3 && path.at(1) == QLatin1Char(':')
            && (path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\'));
}

QString resolveRelativePath(const QString &base, const QString &path)
{
    QString converted = QDir::fromNativeSeparators(path);
    // An empty base leaves the path as it is, with only its separators converted.
    if (base.isEmpty() || isAbsolutePath(converted))
        return converted;

    const QString prefix = withTrailingSlash(base);

    // Only one leading "./" is removed, so "./a/./b" gives the prefix plus "a/./b".
    if (converted.startsWith(QLatin1String("./")))
        return prefix + converted.mid(2);

    if (converted.startsWith(QLatin1String("../"))) {
        QDir directory(prefix);
        // Base "/music/albums" with "../x.flac": one cdUp reaches "/music" and gives
        // "/music/x.flac".
        while (converted.startsWith(QLatin1String("../"))) {
            converted.remove(0, 3);
            directory.cdUp(); // stays where it is when there is no parent
        }
        const QString absolute = directory.absolutePath();
        // The root already ends in "/", so the slash is not doubled.
        if (absolute == QLatin1String("/"))
            return QLatin1Char('/') + converted;
        return absolute + QLatin1Char('/') + converted;
    }

    return prefix + converted;
}

QString fileSizeToString(qint64 bytes)
{
    // Single precision throughout, as the figures have always been printed.
    const float value = float(bytes);
    // 500 bytes gives "0.5 KiB", and exactly 1073741824 stays "1024.00 MiB", because the
    // thresholds are strict.
    if (bytes > Q_INT64_C(1073741824))
        return QString::asprintf("%.2f GiB", double(value * (1.0f / 1073741824.0f)));
    if (bytes > Q_INT64_C(1048576))
        return QString::asprintf("%.2f MiB", double(value * (1.0f / 1048576.0f)));
    return QString::asprintf("%.1f KiB", double(value * (1.0f / 1024.0f)));
}

QString lengthToString(int seconds, bool shortest)
{
    // The negation is done in unsigned arithmetic, so INT_MIN also gets a magnitude; the sign is
    // added back at the end.
    const quint32 magnitude = seconds < 0 ? 0u - quint32(seconds) : quint32(seconds);
    const int days = int(magnitude / 86400);
    const int hours = int(magnitude / 3600 % 24);
    const int minutes = int(magnitude / 60 % 60);
    const int secs = int(magnitude % 60);

    QString text;
    // 3725 gives "1:02:05", 90061 gives "1:01:01:01", -65 gives "-1:05", and 42 with shortest
    // gives "42".
    if (days > 0)
        text = QString::asprintf("%d:%02d:%02d:%02d", days, hours, minutes, secs);
    else if (hours > 0)
        text = QString::asprintf("%d:%02d:%02d", hours, minutes, secs);
    else if (minutes == 0 && shortest)
        text = QString::asprintf("%d", secs);
    else
        text = QString::asprintf("%d:%02d", minutes, secs);

    return seconds < 0 ? QLatin1Char('-') + text : text;
}

QString bitrateToString(qint64 bitsPerSecond)
{
    const float value = float(bitsPerSecond);
    // These are decimal steps, unlike file sizes: 128000 gives "128.0 kbit/s", and exactly 1000
    // stays "1000.0 bit/s".
    if (bitsPerSecond > Q_INT64_C(1000000000))
        return QString::asprintf("%.2f Gbit/s", double(value * 1e-9f));
    if (bitsPerSecond > Q_INT64_C(1000000))
        return QString::asprintf("%.2f Mbit/s", double(value * 1e-6f));
    if (bitsPerSecond > Q_INT64_C(1000))
        return QString::asprintf("%.1f kbit/s", double(value * 1e-3f));
    return QString::asprintf("%.1f bit/s", double(value));
}

void saveWidgetGeometry(QWidget *widget, const QString &fileName, const QString &group)
{
    // QSettings writes the value to the file when it goes out of scope at the end of the function.
    QSettings settings(fileName, QSettings::IniFormat);
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("geometry"), widget->saveGeometry());
    settings.endGroup();
}

void restoreWidgetGeometry(QWidget *widget, const QString &fileName, const QString &group)
{
    QSettings settings(fileName, QSettings::IniFormat);
    settings.beginGroup(group);
    // A missing key gives an empty QByteArray, which restoreGeometry rejects, leaving the widget
    // as it is.
    widget->restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    settings.endGroup();
}
