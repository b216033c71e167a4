#pragma once

#include "aspects/playlistaspectextension.h"

#include <QTimer>

#include <memory>

struct sqlite3;

class AbstractPlayListAspectExtensionFactory;
class MemoryRowsTable;

// The link of a view that narrows its input to the media whose title, album,
// artist and album artist match what the user typed. It stands right after
// the start link, so that every later link sees only the matching rows.
//
// A run searches one of two ways. Texts of three or more code units (while
// the process-wide threshold is below 100) go through the trigram index that
// the database's MediaNGramIndexManager keeps: the words of the text, longest
// first, each keep the media in which at least the threshold's share of their
// trigrams occur, so that a typo or a word fragment still finds its media.
// Shorter texts, and every text at a threshold of 100 or more, keep the media
// in whose four texts run together every word occurs as a substring (SQL
// LIKE, "%" and "_" inside a word acting as wildcards). The result is the
// temporary table named by the aspect's prefix and "textfilter", whose rows
// every run replaces, also while the text is empty; they stay in memory
// (MemoryRowsTable), so that a keystroke writes no row.
//
// Media saved while a search is shown (a scan) are in its input as soon as
// their rows are, but the index has their words only once the index's worker
// has written them, often after the run that the new rows caused: the filter
// runs again when the worker has written words, at most twice a second.
//
// Threads: the GUI thread, with its aspect; no locks of its own. The index is
// read under the database's mutex, which the index's worker takes to write.
class PlayListAspectSearchFilter : public PlayListAspectExtension
{
    Q_OBJECT
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY updated FINAL)
    // The misspelt name is the one the interface knows.
    Q_PROPERTY(int globalMatchThresholdPrecentage READ globalMatchThresholdPrecentage WRITE
                       setGlobalMatchThresholdPercentage FINAL)

public:
    PlayListAspectSearchFilter();
    ~PlayListAspectSearchFilter() override;

    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();

    QString filterText() const { return filterText_; }
    void setFilterText(const QString &text);

    // Shared by every search filter of the program and never saved; any
    // value is taken, and the next run of any filter uses it.
    Q_INVOKABLE static void setGlobalMatchThresholdPercentage(int percent);
    Q_INVOKABLE static int globalMatchThresholdPrecentage();

    // The number of trigram matches that a query word of ngramCount trigrams
    // needs at the threshold: percent / 100 of the count, computed in single
    // precision and cut towards zero, at least 1.
    static int minimumMatches(int percent, int ngramCount);

    void reset() override;
    void resetFilter() override;
    // The aspect's prefix followed by "textfilter".
    QString outputTableName() const override;
    bool isActive() const override;
    bool isFiltering() const override;
    void attachedToPlayListAspect() override;
    void detachingFromPlayListAspect() override;
    void execute(bool chained, PlayListAspectExtension *origin) override;
    void updateView(bool chained, PlayListAspectExtension *origin) override;
    // One entry: the text.
    void saveState(QStringList &entries) override;
    void loadState(const QStringList &entries) override;

signals:
    void updated(const QString &filter);

private:
    // Whether a run with this text reads the trigram index.
    bool searchesIndex() const;
    // The index's worker wrote words: a later run may find more.
    void indexGrew();

    // Both leave the output table in place whatever happens: empty when the
    // index cannot be read, every input row when the text holds no word.
    void runLikeQuery(const QString &input, const QString &output, const QString &text);
    void runNGramQuery(const QString &input, const QString &output, const QString &text);

    struct InputStamp;
    struct InputCache;
    // Whether the kept input media are still those of the input.
    bool inputCacheHolds(const QString &input);

    QString filterText_{ QStringLiteral("") };
    // What the last view update published; null when nothing has been since
    // construction or the last reset.
    QString lastFilterText_;
    // The index has grown since the last run; a run from this link is due.
    bool indexGrewSinceRun_ = false;
    QTimer indexRunDelay_;

    // The input media of the last trigram search, for the runs that start
    // here while nothing else changed.
    std::unique_ptr<InputCache> inputCache_;
    // What the output table shows.
    std::unique_ptr<MemoryRowsTable> outputRows_;

    static int globalMatchThresholdPercentage_;
};
