#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Stateless path, text and number helpers shared by the whole program.

// True when a text that was decoded as Latin-1 holds UTF-8 byte sequences:
// a lead unit (not the first unit of the text) followed by exactly the
// continuation units its value asks for and then by one more unit that is
// not a continuation unit.
bool looksLikeUtf8InLatin1(const QString &text);
// Decodes the Latin-1 bytes of the text again as UTF-8.
QString repairUtf8InLatin1(const QString &text);

// The first path of the list that names an existing directory, or a null
// string.
QString firstExistingDirectory(const QStringList &paths);

// The path relative to the base directory when it lies inside it, else the
// path unchanged.
QString relativePathTo(const QString &base, const QString &path);
// True for "/…" and for drive-letter paths such as "C:/…" or "C:\…".
bool isAbsolutePath(const QString &path);
// The path resolved against the base directory: "./" and leading "../" are
// taken off, every "../" moving the base one existing level up.
QString resolveRelativePath(const QString &base, const QString &path);

// "%.1f KiB", "%.2f MiB" or "%.2f GiB" in units of 1024.
QString fileSizeToString(qint64 bytes);
// "s", "m:ss", "h:mm:ss" or "d:hh:mm:ss"; the bare seconds only when
// shortest is asked for and the length is under a minute.
QString lengthToString(int seconds, bool shortest);
// "%.1f bit/s", "%.1f kbit/s", "%.2f Mbit/s" or "%.2f Gbit/s" in units of 1000.
QString bitrateToString(qint64 bitsPerSecond);

// Store and restore a widget's geometry under "geometry" in a group of an
// INI file.
void saveWidgetGeometry(QWidget *widget, const QString &fileName, const QString &group);
void restoreWidgetGeometry(QWidget *widget, const QString &fileName, const QString &group);
