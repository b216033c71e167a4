#pragma once

#include <QString>
#include <QStringList>

class QIODevice;
struct sqlite3;
struct sqlite3_stmt;

// Helpers that the parts of the playlist share: its table, its definition,
// its records and files.

// A statement of the playlist's own on the connection; null when it does not
// prepare, which every caller takes as "no rows" (sqlite3_step() and
// sqlite3_finalize() accept null).
sqlite3_stmt *preparePlayListStatement(sqlite3 *db, const QString &sql);
// One step of a playlist statement; false, with a warning that names the
// statement and SQLite's message, when it fails.
bool stepPlayListStatement(sqlite3_stmt *stmt);
// Runs SQL text of the playlist's own; false, with a warning, when it fails.
bool executePlayListSql(sqlite3 *db, const QString &sql);
// Whether no playlist may take the identifier as its table name: one of the
// library's own tables (whether it exists yet or not), SQLite's own names,
// or the name of any object in the database's schema (table, index, trigger,
// view; temporary ones too) other than a playlist's own table. With a null
// connection only the fixed names are checked.
bool isReservedTableName(sqlite3 *db, const QString &identifier);

// "Simple", the class of definitions made of paths, folders and URLs.
QString simpleClassIdentifier();
// The populator class that a definition's first line names: the text after
// "#!" up to the first blank; "Simple" without such a line.
QString definitionClassIdentifier(const QStringList &lines);

// Whether a line of a "Simple" definition or of a list file is a path, to be
// resolved against the folder of its file: not empty, not a comment ("#",
// ";") and not a stream URL (the schemes that the file-system populator takes
// as URLs).
bool isPathLine(const QString &line);

// The lines of a playlist file, decoded and with their line ends taken off
// ("\n", "\r\n" or a lone "\r"). The text is UTF-8 (the locale encoding)
// unless a byte-order mark says otherwise; a line that reads like UTF-8 taken
// for Latin-1 is decoded again. Lines longer than maxPlayListFileLineLength
// characters cannot name anything and are dropped. False, with no lines, when
// the device cannot be read or holds a NUL character (no text file).
bool readPlayListFileLines(QIODevice *device, QStringList *lines);
constexpr qsizetype maxPlayListFileLineLength = 65536;

// The line when it is not UTF-8 read as Latin-1; else its repair, unless
// that would lose characters.
QString repairedPlayListFileLine(const QString &line);
