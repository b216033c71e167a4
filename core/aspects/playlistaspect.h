#pragma once

#include "performancedata.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspectextension.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// One view of a playlist: a chain of links (PlayListAspectExtension) that
// starts with the playlist's own table, each link reading the table of the
// link before it. The aspect runs the chain: a run asked for by a link (or by
// the playlist, whose change ends in update()) executes that link and every
// later one, lets the same links publish their results, and brackets all of
// it with preconditions and postconditions on every link. A run asked for
// after a link that has not run in the chain yet starts at that link, so that
// every link finds the table of the link before it. State changes are
// announced down the chain before they happen. Each run is timed per link
// in a timing record named by the aspect's prefix.
//
// Runs are synchronous: a run has finished, view updates and postconditions
// included, when the call that asked for it returns. A request made during a
// run (by a link's execute or by a receiver of its signals) is folded into
// one follow-up run from the earliest requesting link, which starts when the
// current run ends. While an update bracket (beginUpdate()/endUpdate()) is
// open, requests and announcements are dropped: whoever closes the bracket
// asks for the run.
//
// Threads: the GUI thread, together with its playlist and links; no locks.
class PlayListAspect : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PlayList *playList READ playList CONSTANT FINAL)
    Q_PROPERTY(QString name READ name CONSTANT FINAL)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged
                       FINAL)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged FINAL)

public:
    // A child of the playlist, with the start link as its whole chain.
    PlayListAspect(PlayList *playList, const QString &name);
    ~PlayListAspect() override;

    Q_INVOKABLE PlayList *playList() const { return playList_; }
    Q_INVOKABLE QString name() const { return name_; }
    // The playlist's identifier, "_", the aspect's name and "_": the start of
    // every identifier and table name of the links.
    Q_INVOKABLE QString prefix() const { return prefix_; }
    QString displayName() const { return displayName_; }
    void setDisplayName(const QString &displayName);
    bool isRunning() const { return running_; }

    // The chain in run order, the start link first.
    const QList<PlayListAspectExtension *> &extensions() const { return extensions_; }
    PlayListAspectFilterExtensionStart *startExtension() const { return startExtension_; }
    // The open update brackets; below 0 after more ends than begins.
    int updateCount() const { return updateCount_; }
    // The record that the current (or next) run is timed in.
    PerformanceData *performanceData() const { return performanceData_; }

    // Puts the link at the end of the chain and attaches it; starts no run.
    Q_INVOKABLE void appendExtension(PlayListAspectExtension *extension);
    // Makes a link of a registered class and appends it; null (and the
    // chain unchanged) for a name that no factory registered.
    Q_INVOKABLE PlayListAspectExtension *appendExtension(const QString &className);
    // Detaches the link and takes it out of the chain; it stays a child.
    Q_INVOKABLE void removeExtension(PlayListAspectExtension *extension);
    // The first link whose identifier is the prefix followed by identifier.
    Q_INVOKABLE PlayListAspectExtension *findByIdentifier(const QString &identifier) const;

    // The single entry point for runs: a run from origin's position, now, or
    // folded into a follow-up run when one is in progress. async is accepted
    // and has no effect.
    void requestingUpdate(PlayListAspectExtension *origin, bool async = false);
    // Tells origin that its state is about to change and every later link
    // that a link before it is about to.
    void requestingAboutToChangeState(PlayListAspectExtension *origin);

    Q_INVOKABLE void resetAll();
    Q_INVOKABLE void resetAllFilter();

    // The links' states in the media database's session states, each under
    // the link's identifier; loading ends in one run of the whole chain.
    Q_INVOKABLE void loadFromDatabase();
    // False, with the links after it not saved, when a link's state did not
    // reach the database's transaction (see MediaDatabase::saveState()).
    Q_INVOKABLE bool saveToDatabase();
    // Keeps each link's results for the next start (saveResults()); false,
    // with the links after it not saved, when a link's did not reach the
    // database's transaction.
    Q_INVOKABLE bool saveResultsToDatabase();
    // Copies the states of the other aspect's links onto the links of this
    // one that have the same identifier after the prefix, then runs.
    Q_INVOKABLE void assignState(PlayListAspect *other);

public slots:
    // Announces a change from the start link and opens an update bracket;
    // close it with endUpdate() and then update().
    void beginStateChangingUpdate();
    void beginUpdate();
    // Closes a bracket; it starts nothing by itself.
    void endUpdate();
    void update(bool async);
    // A run of the whole chain.
    void update();

signals:
    void runningChanged();
    void displayNameChanged();

private slots:
    void playListAboutToChange();
    // The end step of a run: view updates, postconditions, the timing record
    // and a follow-up run when one was asked for.
    void futureWatcherFinished();

private:
    enum Detail { PreCondition, Execution, ViewUpdate, PostCondition, ChangeNotification };

    // Times one call of a link as that detail of the link's entry.
    template<typename Call>
    void timed(PlayListAspectExtension *extension, Detail detail, Call call);
    // The record to time in, made anew when the old one was taken away.
    PerformanceData *currentPerformanceData();
    void becomeIdle();

    PlayList *playList_;
    const QString name_;
    const QString prefix_;
    QString displayName_;
    int updateCount_ = 0;
    bool running_ = false;
    int startIndex_ = 0;
    bool pending_ = false;
    int pendingIndex_ = 2147483647;
    QList<PlayListAspectExtension *> extensions_;
    PlayListAspectFilterExtensionStart *startExtension_ = nullptr;
    // Guarded: the timing manager offers the interface to clear and remove
    // records, which deletes them.
    QPointer<PerformanceData> performanceData_;
};
