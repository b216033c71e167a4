#pragma once

#include "aspects/playlistaspectextension.h"

class AbstractPlayListAspectExtensionFactory;

// The link of a view that counts the rows reaching it and totals their play
// time and file size, for the interface to show as one line of text. It
// passes its rows on unchanged; standing after the filters, it describes
// what they let through.
//
// Threads: the GUI thread, with its aspect; no locks.
class PlayListAspectStatisticsGatherer : public PlayListAspectExtension
{
    Q_OBJECT
    Q_PROPERTY(QString displayText READ displayText NOTIFY statisticsUpdated FINAL)

public:
    PlayListAspectStatisticsGatherer();

    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();

    // The input table: the rows pass through.
    QString outputTableName() const override;
    // The aspect's prefix followed by "statistics".
    QString identifier() const override;
    void execute(bool chained, PlayListAspectExtension *origin) override;
    void updateView(bool chained, PlayListAspectExtension *origin) override;

    // "No titles found." or "<n> title(s), <length>, <size>", translated.
    QString displayText() const;

    // Seconds and bytes of the rows whose media is in the library, and the
    // number of those rows that have a file size.
    qint64 totalPlayTime() const { return totalPlayTime_; }
    qint64 totalFileSize() const { return totalFileSize_; }
    int titleCount() const { return titleCount_; }

signals:
    void statisticsUpdated(const QString &displayText);

private:
    qint64 totalPlayTime_ = 0;
    qint64 totalFileSize_ = 0;
    int titleCount_ = 0;
};
