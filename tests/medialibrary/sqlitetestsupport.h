#pragma once

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>

#include <sqlite3.h>

// Small helpers for tests that look into SQLite files and connections
// directly, beside the media database.
namespace SqliteTest {

// Binds the values in order (?1, ?2, ...): strings as UTF-8 text, integers as
// 64-bit integers, byte arrays as blobs, invalid variants as NULL.
inline void bindValues(sqlite3_stmt *stmt, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        if (!value.isValid() || value.isNull()) {
            sqlite3_bind_null(stmt, i + 1);
        } else if (value.typeId() == QMetaType::QString) {
            const QByteArray utf8 = value.toString().toUtf8();
            sqlite3_bind_text(stmt, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            sqlite3_bind_blob(stmt, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::Double) {
            sqlite3_bind_double(stmt, i + 1, value.toDouble());
        } else {
            sqlite3_bind_int64(stmt, i + 1, value.toLongLong());
        }
    }
}

inline QVariant columnValue(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                                 sqlite3_column_bytes(stmt, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, column)),
                          sqlite3_column_bytes(stmt, column));
    default:
        return QVariant();
    }
}

// All rows of a query; an empty list also when it fails.
inline QList<QVariantList> rows(sqlite3 *db, const QString &sql, const QVariantList &values = {})
{
    QList<QVariantList> result;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return result;
    bindValues(stmt, values);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QVariantList row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            row.append(columnValue(stmt, i));
        result.append(row);
    }
    sqlite3_finalize(stmt);
    return result;
}

// The first column of the first row, or an invalid variant.
inline QVariant value(sqlite3 *db, const QString &sql, const QVariantList &values = {})
{
    const QList<QVariantList> result = rows(db, sql, values);
    return result.isEmpty() || result.first().isEmpty() ? QVariant() : result.first().first();
}

// The first column of every row.
inline QVariantList column(sqlite3 *db, const QString &sql, const QVariantList &values = {})
{
    QVariantList result;
    for (const QVariantList &row : rows(db, sql, values))
        result.append(row.value(0));
    return result;
}

// Runs one statement with bound values; the SQLite result code.
inline int run(sqlite3 *db, const QString &sql, const QVariantList &values = {})
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        bindValues(stmt, values);
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
            rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

// Runs a whole SQL text.
inline int exec(sqlite3 *db, const QString &sql)
{
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

inline bool tableExists(sqlite3 *db, const QString &name)
{
    return value(db,
                 QStringLiteral("SELECT COUNT(*) FROM (SELECT name FROM sqlite_master UNION ALL "
                                "SELECT name FROM sqlite_temp_master) WHERE name = ?1;"),
                 { name })
                   .toInt()
            == 1;
}

// A connection of the test's own to a database file.
class Connection
{
public:
    explicit Connection(const QString &fileName,
                        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                | SQLITE_OPEN_FULLMUTEX)
    {
        if (sqlite3_open_v2(fileName.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
    }
    ~Connection() { sqlite3_close_v2(db_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *db() const { return db_; }
    bool isOpen() const { return db_ != nullptr; }

private:
    sqlite3 *db_ = nullptr;
};

// Records the SQL text of every statement a connection starts.
class Trace
{
public:
    explicit Trace(sqlite3 *db) : db_(db)
    {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &Trace::callback, this);
    }
    ~Trace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    QStringList statements() const
    {
        QMutexLocker locker(&mutex_);
        return statements_;
    }
    void clear()
    {
        QMutexLocker locker(&mutex_);
        statements_.clear();
    }
    // The traced statements that are one of the transaction commands.
    QStringList transactionCommands() const
    {
        QStringList commands;
        for (const QString &statement : statements()) {
            if (statement == QLatin1String("BEGIN;") || statement == QLatin1String("COMMIT;")
                || statement == QLatin1String("ROLLBACK;"))
                commands.append(statement);
        }
        return commands;
    }

    // Called on the thread that runs the statement, before it runs.
    std::function<void(const QString &)> onStatement;

private:
    static int callback(unsigned type, void *context, void *, void *x)
    {
        if (type != SQLITE_TRACE_STMT)
            return 0;
        Trace *trace = static_cast<Trace *>(context);
        const char *text = static_cast<const char *>(x);
        // Statements run by triggers are traced as comments ("-- ...").
        const QString statement = QString::fromUtf8(text).trimmed();
        {
            QMutexLocker locker(&trace->mutex_);
            trace->statements_.append(statement);
        }
        if (trace->onStatement)
            trace->onStatement(statement);
        return 0;
    }

    sqlite3 *db_;
    mutable QMutex mutex_;
    QStringList statements_;
};

} // namespace SqliteTest
