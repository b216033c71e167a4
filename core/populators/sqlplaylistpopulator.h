#pragma once

#include "populators/abstractplaylistpopulator.h"

// The populator of class "SQL": fills a dynamic playlist by running the lines
// of its definition after the first ("#!SQL") as SQL on the media database's
// connection, in order. The lines themselves delete and insert the rows of
// the playlist's table; a line may hold several statements. A line that fails
// stops at its failing statement and the next line runs; whatever ran is
// committed with the playlist's update, all lines in one transaction.
// The lines may read every table but write only the playlist's own rows and
// put triggers only on its table, which are dropped again after the run;
// anything else fails as a denied line, with a warning. Functions that look
// at the file system are not callable.
//
// The lines are bounded: a line that runs longer than its time (the setting
// lineTimeLimitKey(), 10 s by default) is stopped and the next one runs; no
// text or blob may grow beyond a few MiB; a run adds at most the setting
// rowLimitKey() (100,000 by default) rows to the table, the statement that
// reaches the limit keeping what it added before; SQLite keeps to a soft heap
// limit meanwhile. Each is logged as a failed line. The connection's limits
// are given back after the run. Once the program is asked to quit
// (requestQuit()), the line that runs is stopped and no further line runs.
// Stopping a line that writes undoes what the lines before it changed in
// this run (SQLite ends the transaction), and the warning says so.
//
// Threads: GUI thread; the lines run synchronously inside interpret(), under
// the media database's mutex. requestQuit() may be called from anywhere, a
// signal handler included.
class SQLPlayListPopulator : public AbstractPlayListPopulator
{
    Q_OBJECT

public:
    explicit SQLPlayListPopulator(PlayList *playList);

    QString name() const override;
    // forceUpdate changes nothing: the lines always run.
    bool interpret(const QStringList &input, bool forceUpdate = false) override;

    static constexpr int DefaultLineTimeLimitMs = 10000;
    static constexpr int DefaultRowLimit = 100000;
    // Settings of the shared settings store, read at the start of each run.
    static QString lineTimeLimitKey();
    static QString rowLimitKey();

    // Async-signal-safe: sets a flag that every run checks.
    static void requestQuit();
    // For a process that goes on after all (tests).
    static void clearQuitRequest();
};
