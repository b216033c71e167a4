#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class MediaDatabase;
class PlayListAspect;

// One link of an aspect's chain: it reads the table that the link before it
// left (its input) and leaves its own rows in its output table, which is a
// temporary table of its own or simply its input passed on. The aspect calls
// the virtual operations during a run (preconditions, execute, view updates,
// postconditions) and around state changes; a link asks for a run through its
// own state-change bracket or update(). A link is made without parent and
// becomes a child of the aspect it is appended to.
//
// Every table name and identifier of a link begins with the aspect's prefix,
// so that links of different views never meet in the database.
//
// Threads: the GUI thread, with its aspect; no locks.
class PlayListAspectExtension : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("aspects/playlistaspect.h")
    Q_PROPERTY(
            PlayListAspect *playListAspect READ playListAspect NOTIFY playListAspectChanged FINAL)
    Q_PROPERTY(bool isActive READ isActive NOTIFY stateChangeFinished FINAL)
    Q_PROPERTY(bool isFiltering READ isFiltering NOTIFY stateChangeFinished FINAL)

public:
    // What changeNotification() is told.
    enum ChangeKind {
        ChangeOwnState = 2, // the link's own state is about to change
        ChangePrecedingState = 3 // a link before it is about to change its state
    };

    PlayListAspectExtension();
    ~PlayListAspectExtension() override;

    // Puts the filters back to what they were at construction; the base
    // resets the filter only.
    Q_INVOKABLE virtual void reset();
    Q_INVOKABLE virtual void resetFilter();
    virtual QString outputTableName() const = 0;
    Q_INVOKABLE virtual bool isActive() const;
    Q_INVOKABLE virtual bool isFiltering() const;
    // The name of the link within the whole program: the key of its saved
    // state and of its timing entries. By default the output table name
    // followed by the identifier suffix.
    Q_INVOKABLE virtual QString identifier() const;
    // After the link joined an aspect, and before it leaves one.
    virtual void attachedToPlayListAspect();
    virtual void detachingFromPlayListAspect();
    // A state change is about to start (kind: ChangeKind); the base emits
    // stateChangeAboutToStart().
    virtual void changeNotification(int kind, PlayListAspectExtension *origin);
    // Rebuilds the output table from the input table. chained is false when
    // the run started at this link, true when it started at an earlier one;
    // origin is the link at which it started.
    virtual void execute(bool chained, PlayListAspectExtension *origin) = 0;
    // Publishes the results of the run; called after every link executed.
    virtual void updateView(bool chained, PlayListAspectExtension *origin) = 0;
    // The link's state as an ordered list of entries; links with several
    // values write "key:value" entries (the value is everything after the
    // first ":"). The base has no state.
    virtual void saveState(QStringList &entries);
    virtual void loadState(const QStringList &entries);
    // Keeps what the link's last run made in the media database, for a start
    // whose run would make the same (see ViewResultSign); called after the
    // states are saved. False when what it wrote did not reach the
    // database's transaction; true also when there was nothing to write. The
    // base keeps nothing.
    virtual bool saveResults();
    // Called on every link before and after every run; a link may set stopIt
    // to cancel the run.
    virtual void preCondition(bool &stopIt);
    virtual void postCondition();

    PlayListAspect *playListAspect() const { return playListAspect_; }
    // Attaches the link to another aspect (or to none) and tells it so; the
    // aspect's appendExtension() does this after it put the link into its
    // chain.
    void setPlayListAspect(PlayListAspect *aspect);
    // The neighbours in the chain; null at either end and outside a chain.
    PlayListAspectExtension *previousExtension() const;
    PlayListAspectExtension *nextExtension() const;
    // The output table of the link before; empty when there is none.
    QString inputTableName() const;
    // The media database of the aspect's playlist; null while detached.
    MediaDatabase *mediaDatabase() const;

    // Set by the creator right after appending, to tell apart two links of
    // one class in one chain.
    QString identifierSuffix() const { return identifierSuffix_; }
    void setIdentifierSuffix(const QString &suffix) { identifierSuffix_ = suffix; }

    // Asks the aspect for a run from this link; nothing while detached.
    Q_INVOKABLE void update();

    // The aspect's save and load steps, for whoever saves or restores states
    // outside the aspect's own loops.
    void storeState(QStringList &entries);
    void restoreState(const QStringList &entries);
    bool isStateLoaded() const { return stateLoaded_; }

    // Rows of the output table; 0 while detached.
    Q_INVOKABLE int effectiveItemCount() const;
    // Whether this link or any link before it filters.
    Q_INVOKABLE bool isGraphFiltered() const;

    // A table name as an SQL identifier in double quotes.
    static QString quotedTableName(const QString &tableName);

signals:
    void aboutToSaveState();
    void finishedLoadingState();
    void stateChangeAboutToStart();
    void executionAboutToStart(bool &stopIt);
    void executionFinished();
    void stateChangeFinished();
    void playListAspectChanged();

protected:
    // Brackets a change of what the link produces: the outermost begin
    // announces the change to this link and the links after it, the
    // outermost end runs the chain from this link.
    Q_INVOKABLE void beginStateChange();
    Q_INVOKABLE void endStateChange();
    Q_INVOKABLE bool updating() const { return stateChangeCount_ > 0; }

    // Runs every statement of an SQL text in order on the media database's
    // connection and stops at the first that fails; false then, or while
    // detached. Values are bound, never written into the text: each
    // parameter takes the value at its SQLite index, so "?N" stands for
    // values[N - 1] wherever it appears in the text and a plain "?" counts
    // on from the highest index before it in its own statement. Strings are
    // bound as UTF-8 text, integers and booleans as integers, doubles as
    // reals, byte arrays as blobs and null or invalid variants as NULL.
    // Whoever creates or drops tables calls MediaDatabase::checkStatements()
    // afterwards.
    bool executeStatements(const QString &sql, const QVariantList &values = QVariantList());

    // The sign of the results an earlier run saved under identifier(), read
    // from the media database once; empty when there are none.
    QByteArray savedResultSign();
    // Saves the data under identifier() with the sign; false when it did not
    // reach the database.
    bool saveResultData(const QByteArray &sign, const QByteArray &data);
    // The saved results that savedResultSign() names could not be taken
    // over: they count as none, so that saveResults() replaces them even
    // with results of the same sign. Else a start on an unchanged library
    // would find them unreadable every time.
    void forgetSavedResults();

private:
    friend class PlayListAspect;

    int chainPosition() const;

    PlayListAspect *playListAspect_ = nullptr;
    // The aspect's list of links; set and cleared by the aspect.
    const QList<PlayListAspectExtension *> *chain_ = nullptr;
    int stateChangeCount_ = 0;
    bool stateLoaded_ = false;
    // Whether the link has run in its present chain, so that its table is
    // there for the links after it; set and cleared by the aspect.
    bool executedInChain_ = false;
    QString identifierSuffix_;
    // The sign of the results in the database, once read.
    QByteArray savedSign_;
    bool savedSignRead_ = false;
};

// The first link of every chain: its output is the playlist's own table. Each
// aspect makes its own; it is neither registered nor made by a factory.
class PlayListAspectFilterExtensionStart : public PlayListAspectExtension
{
    Q_OBJECT

public:
    PlayListAspectFilterExtensionStart();

    // The playlist's identifier, which names its table; empty while detached.
    QString outputTableName() const override;
    // The aspect's prefix followed by "start".
    QString identifier() const override;
    void execute(bool chained, PlayListAspectExtension *origin) override;
    void updateView(bool chained, PlayListAspectExtension *origin) override;
};
