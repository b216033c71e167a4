#pragma once

#include "populators/abstractplaylistpopulator.h"

#include <memory>

// The populator of class "SQL": fills a dynamic playlist by running the lines
// of its definition after the first ("#!SQL") as SQL, in order. The lines
// themselves delete and insert the rows of the playlist's table; a line may
// hold several statements. A line that fails stops at its failing statement
// and the next line runs. All lines of a run are one transaction: the rows
// they leave replace the table's rows in the playlist's update, which
// commits them.
// The lines may read every table but write only the playlist's own rows and
// put triggers only on its table, which go again after the run; anything
// else fails as a denied line, with a warning. Functions that look at the
// file system are not callable.
//
// The lines run on a worker thread, on a connection of their own to the
// library's file, opened read-only. There the playlist's table is a
// temporary table of the same name, filled with the table's rows when the
// run starts: unqualified names find it before the library's table, and what
// the lines write stays on that connection until the run hands its rows
// back. The library's own temporary tables are not seen there.
//
// The lines are bounded. A line that runs longer than its time (the setting
// lineTimeLimitKey(), 10 s by default) is stopped and the next one runs; no
// text or blob may grow beyond a few MiB; SQLite keeps to a soft heap limit
// while lines run. Each is logged as a failed line. The table takes only
// whole numbers (or no value): a statement that would store anything else
// fails. The whole run has a time, all lines together (the setting
// runTimeLimitKey(), 10 s by default), a number of bytes it may write to the
// table, each row inserted or updated counting 24 (runByteLimitKey(), 4 MiB
// by default), and a number of rows it may add to the table (rowLimitKey(),
// 100,000 by default); the rows it hands back, which are all written again,
// must fit into its bytes as well. A run that goes past any of the three is
// stopped where it is: nothing it did is written, the table keeps its rows,
// the log says so and populationStopped() tells the user, naming the
// playlist. Once the program is asked to quit (requestQuit(),
// stopRunningLines()), the line that runs is stopped, no further line runs
// and nothing is written either; a run that starts after requestQuit() runs
// none, and the log says which lines were not run. Stopping a line that writes undoes what the
// lines before it changed in this run (SQLite ends the transaction), and the warning says so.
//
// Threads: lives on the GUI thread, where interpret() starts a run and its
// end comes back (populationCompleted(), after the rows are written). The
// GUI thread keeps serving events meanwhile. Destroying the populator waits
// for a run that is still going and ends it as usual. requestQuit() may be
// called from anywhere, a signal handler included; stopRunningLines() from
// any thread but not from a signal handler.
class SQLPlayListPopulator : public AbstractPlayListPopulator
{
    Q_OBJECT

public:
    explicit SQLPlayListPopulator(PlayList *playList);
    ~SQLPlayListPopulator() override;

    QString name() const override;
    // Starts the run and returns; forceUpdate changes nothing: the lines
    // always run.
    bool interpret(const QStringList &input, bool forceUpdate = false) override;
    // True: the lines read the file, not the library's connection.
    bool readsCommittedLibrary() const override { return true; }

    static constexpr int DefaultLineTimeLimitMs = 10000;
    static constexpr int DefaultRunTimeLimitMs = 10000;
    // A list of the whole of a large collection, 100,000 rows (the row
    // limit), takes 2.4 MB of it; that much is still little to hold and to
    // write back on the GUI thread.
    static constexpr int DefaultRunByteLimit = 4 * 1024 * 1024;
    static constexpr int DefaultRowLimit = 100000;
    // Settings of the shared settings store, read at the start of each run.
    static QString lineTimeLimitKey();
    static QString runTimeLimitKey();
    static QString runByteLimitKey();
    static QString rowLimitKey();

    // Async-signal-safe: sets a flag that every run checks, those that start
    // later included.
    static void requestQuit();
    // For a process that goes on after all (tests).
    static void clearQuitRequest();
    // Stops the line of every run going on now, and the rest of its lines:
    // the program is quitting. Later runs are not affected.
    static void stopRunningLines();

    struct Run;

private:
    // The end of the run on the GUI thread: the rows go into the table, the
    // update lock is released and populationCompleted() follows.
    void finishRun();
    // The rows the run's lines left go into the playlist's table.
    void writeRunResult(Run &run);

    std::unique_ptr<Run> run_;
};
