#pragma once

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

// Binding and reading texts on the shared statements of the media database,
// for the media item and its records.
namespace MediaSqlite {

// Binds the text as UTF-8; SQLite copies it. An empty or null text is bound
// as an empty text, never as NULL.
inline void bindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()),
                      SQLITE_TRANSIENT);
}

// The column as text; NULL reads as an empty text.
inline QString columnText(sqlite3_stmt *stmt, int column)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    if (!text)
        return QStringLiteral("");
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

} // namespace MediaSqlite
