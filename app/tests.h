#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

class PlayList;
class PlayListController;
class VellorCore;

// Benchmarks and checks that the interface can run on the live player core
// (context property "nativeTesting"). Each reports through debug lines; the
// engine benchmark also through benchmarkDone(). Missing input (no player
// core yet, an empty list or library, a missing playlist or view) stops an
// operation with a line saying why, and it returns false.
//
// The engine benchmark plays a folder through a private playlist controller
// on a playlist of its own, in a library file of its own that goes when it
// ends.
//
// Threads: the GUI thread only; no locks.
class Tests : public QObject
{
    Q_OBJECT

public:
    explicit Tests(VellorCore *core);

    // The internal name of the engine benchmark's own playlist.
    static QString benchmarkPlayListName();

    Q_INVOKABLE bool runCoverArtBenchmark(int loops);
    Q_INVOKABLE bool runAspectBenchmark(PlayList *playList, const QString &aspectName, int loops);
    Q_INVOKABLE bool runDatabaseBenchmark();
    Q_INVOKABLE bool runMemoryTortureTest(int loops, bool yield = false);
    Q_INVOKABLE void runMemoryCleanup();
    Q_INVOKABLE void crashTheApp();
    Q_INVOKABLE void runCoverArtImageScanner();
    Q_INVOKABLE bool runMorvaneBackendBenchmark(const QVariantMap &parameters = QVariantMap());

    bool benchmarkRunning() const { return !benchmarkController_.isNull(); }

signals:
    void benchmarkDone(int elapsed);

public slots:
    void morvaneBackendBenchmarkDone(bool temporarily);

private:
    PlayListController *controller() const;

    VellorCore *core_;
    QElapsedTimer timer_;
    QPointer<PlayListController> benchmarkController_;
};
