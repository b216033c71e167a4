/*
 * Each execute runs one aggregate query over the input table joined with the media table and keeps
 * the two sums and the count in its fields. updateView then turns those fields into one translated
 * line and emits it, so the line describes the rows of the last execute that succeeded. The link
 * adds no table of its own: later links read the same rows this one counted.
 */
#include "aspects/playlistaspectstatisticsgatherer.h"

#include "helperfunctions.h"
#include "mediadatabase.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextensionregistry.h"

#include <sqlite3.h>

REGISTER_PLAYLISTASPECT_EXTENSION(PlayListAspectStatisticsGatherer, "StatisticsGatherer")

PlayListAspectStatisticsGatherer::PlayListAspectStatisticsGatherer() = default;

QString PlayListAspectStatisticsGatherer::outputTableName() const
{
    // The next link reads exactly the rows counted here, because no output table is made.
    return inputTableName();
}

QString PlayListAspectStatisticsGatherer::identifier() const
{
    const PlayListAspect *aspect = playListAspect();
    // Without an aspect the identifier is just "statistics".
    return (aspect ? aspect->prefix() : QString()) + QStringLiteral("statistics");
}

void PlayListAspectStatisticsGatherer::execute(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
    MediaDatabase *database = mediaDatabase();
    if (!database || !database->db())
        return;

    // Rows without a media row drop out of the join and so out of all three
    // figures; COUNT leaves out media without a file size.
    const QString sql = QStringLiteral("SELECT SUM(media.playtime), SUM(media.filesize), "
                                       "COUNT(media.filesize) FROM ")
            + quotedTableName(inputTableName())
            + QStringLiteral(" AS input , media WHERE input.media_id = media.media_id;");
    database->traceSQL(sql);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(database->db(), utf8.constData(), int(utf8.size()), &stmt, nullptr)
        == SQLITE_OK) {
        // A failed statement leaves the last good figures.
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            // SUM over no rows gives NULL, which sqlite3_column_int64 reads as 0, so an empty
            // input yields zero time, size and count.
            totalPlayTime_ = sqlite3_column_int64(stmt, 0);
            totalFileSize_ = sqlite3_column_int64(stmt, 1);
            titleCount_ = sqlite3_column_int(stmt, 2);
        }
    } else {
        qWarning("The statement \"%s\" of link %s failed: %s", utf8.constData(),
                 qUtf8Printable(identifier()), sqlite3_errmsg(database->db()));
    }
    // sqlite3_finalize accepts a null statement, so it runs on both the failed and the prepared
    // path.
    sqlite3_finalize(stmt);
}

void PlayListAspectStatisticsGatherer::updateView(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
    emit statisticsUpdated(displayText());
}

QString PlayListAspectStatisticsGatherer::displayText() const
{
    if (titleCount_ == 0)
        return tr("No titles found.");
    const QString text = titleCount_ == 1 ? tr("%1 title, %2, %3") : tr("%1 titles, %2, %3");
    // A count of 1 picks the singular form, and any other nonzero count picks the plural. The play
    // time is cut to int for lengthToString.
    return text.arg(QString::number(titleCount_), lengthToString(int(totalPlayTime_), true),
                    fileSizeToString(totalFileSize_));
}
