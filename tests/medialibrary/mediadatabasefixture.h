#pragma once

#include "mediadatabase.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

// A media database opened on a new file in a temporary folder of its own.
class MediaDatabaseFixture
{
public:
    MediaDatabaseFixture() { reopen(); }
    // Opens a copy of the database file (one that no transaction is writing)
    // instead of a new file: tests that each want the same library build it
    // once, rather than a schema and its rows for every test.
    explicit MediaDatabaseFixture(const QString &copyOf)
    {
        copied_ = folder_.isValid() && QFile::copy(copyOf, fileName());
        reopen();
    }

    bool isValid() const { return copied_ && folder_.isValid() && database_ && database_->db(); }
    MediaDatabase *database() const { return database_.get(); }
    sqlite3 *db() const { return database_->db(); }
    QString fileName() const { return filePath(QStringLiteral("vellora.sqlite3")); }
    QString filePath(const QString &name) const { return folder_.filePath(name); }

    // Closes the database and opens the same file again with a new object.
    void reopen()
    {
        database_.reset();
        database_ = std::make_unique<MediaDatabase>(fileName());
        database_->open();
    }

private:
    QTemporaryDir folder_;
    std::unique_ptr<MediaDatabase> database_;
    bool copied_ = true;
};
