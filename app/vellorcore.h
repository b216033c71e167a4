#pragma once

#include "coverartprovider.h"
#include "declarativecoverartimageprovider.h"
#include "mediadatabase.h"
#include "playlists/playlistcontroller.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSslCertificate>
#include <QSslError>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <QMutex>

namespace MeeGo {
class QmDisplayState;
}
class QNetworkReply;
class QQmlEngine;
class QQmlNetworkAccessManagerFactory;
class QQuickView;

// The core object of the process, which the interface reaches the player
// core through (context property "vellorCore"). The interface starts the
// core with init(): the playlist controller opens the media database, the
// stored playlists and views are registered, the default playlists made sure
// of and every state loaded, on a first start the music collection is
// pointed at the default music folder, the cover-art image provider is lent
// to the engine and every add-on gets the root object and both controllers.
// shutdown() saves every playlist, view and state; it runs once, at the
// view's close event or at the latest when the object is destroyed. A save
// that does not reach the file (a full disk) is said in the log, naming the
// file, and quitSaveFailed() tells main to end with exit code 1; another
// program holding the file is not counted, as quitting does not wait for it.
// A library that cannot be opened or created leaves nothing to run: init()
// then asks the event loop to end with exit code 1, and nothing is saved.
// What the window must tell of the library (a newer one kept aside, a write
// that did not reach the disk) comes as signals, for the window's messages.
//
// It also installs the engine's network-access-manager factory: TLS
// certificate errors
// are ignored only for a peer whose certificate is one of the pinned ones
// (settings "network/serviceDomain" and "network/pinnedDigests", both empty
// by default, so nothing is accepted).
//
// Threads: the GUI thread; no locks. The certificate check runs on the
// thread of the manager that reports the errors.
class VellorCore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PlayListController *playListController READ playListController NOTIFY
                       playListControllerChanged FINAL)
    Q_PROPERTY(CoverArtProvider *coverArtProvider READ coverArtProvider CONSTANT FINAL)
    Q_PROPERTY(DeclarativeCoverArtImageProvider *coverArtImageProvider READ coverArtImageProvider
                       NOTIFY coverArtImageProviderChanged FINAL)
    Q_PROPERTY(bool isAppActive READ isAppActive NOTIFY appActiveChanged FINAL)
    Q_PROPERTY(bool isDebugBuild READ isDebugBuild CONSTANT FINAL)
    Q_PROPERTY(QString versionString READ versionString CONSTANT FINAL)
    Q_PROPERTY(QString platformIdentifier READ platformIdentifier CONSTANT FINAL)
    Q_PROPERTY(QVariantMap versionCompound READ versionCompound CONSTANT FINAL)
    Q_PROPERTY(bool inThePresenceOfTheGreatChineseFirewall READ
                       inThePresenceOfTheGreatChineseFirewall CONSTANT FINAL)
    Q_PROPERTY(QStringList musicFolders READ musicFolders NOTIFY musicFoldersChanged FINAL)

public:
    VellorCore(QObject *parent, QQuickView *view, QQmlEngine *engine, const QString &interfaceDir,
               const QString &platformIdentifier);
    // Without a view: the network access manager is the engine's when one is
    // given, else one of the core object's own.
    explicit VellorCore(QQmlEngine *engine = nullptr, QObject *parent = nullptr);
    ~VellorCore() override;

    // The one core object of the process; null while there is none.
    static VellorCore *instance();

    PlayListController *playListController() const { return playListController_; }
    CoverArtProvider *coverArtProvider() const;
    DeclarativeCoverArtImageProvider *coverArtImageProvider() const
    {
        return coverArtImageProvider_;
    }
    bool isAppActive() const { return isAppActive_; }
    bool isDebugBuild() const { return false; }
    QString platformIdentifier() const { return platformIdentifier_; }

    // The declarative engine's manager; without an engine, one of the core
    // object's own. Lives on the GUI thread.
    QNetworkAccessManager *networkAccessManager();

    // Once: later calls print a line and do nothing.
    Q_INVOKABLE void init();
    // Every playlist goes, the database is made anew and set up as on a
    // first start.
    Q_INVOKABLE void resetDatabase();
    Q_INVOKABLE int countChildren(QObject *object) const;
    Q_INVOKABLE QString formatLength(int lengthInSeconds,
                                     bool useShortestFormIfPossible = true) const;
    Q_INVOKABLE QString fileSizeString(qint64 filesize) const;
    Q_INVOKABLE QString bitrateString(qint64 bitrate) const;
    Q_INVOKABLE QString urlKey(const QString &artist, const QString &album, int mediaID) const;
    Q_INVOKABLE void yield(int ms = 0);
    Q_INVOKABLE void msleep(int ms);
    Q_INVOKABLE void pauseScreenBlanking();
    Q_INVOKABLE QUrl resolveFileForPlatform(const QString &filename) const;
    Q_INVOKABLE void saveSetting(const QString &key, const QVariant &value);
    Q_INVOKABLE QVariant loadSetting(const QString &key,
                                     const QVariant &defaultValue = QVariant()) const;
    // An empty name switches the diagnostic output off again.
    Q_INVOKABLE void enableDiagnosticOutput(const QString &fileName);
    // Runs the program with its arguments, never through a shell. Blocking:
    // the exit code as an int (-2 when it cannot be started, -1 when it
    // crashed); otherwise whether it was started, as a bool.
    Q_INVOKABLE QVariant execute(const QString &program, const QStringList &arguments = {},
                                 bool blocking = false);
    Q_INVOKABLE QString versionString() const;
    Q_INVOKABLE QVariantMap versionCompound() const;
    Q_INVOKABLE void clearPixmapCache();
    Q_INVOKABLE bool inThePresenceOfTheGreatChineseFirewall() const;
    Q_INVOKABLE QVariantMap physicalScreenInfo() const;
    Q_INVOKABLE void loadLastActiveLayoutWindowGeometry();
    // The window's place and size are kept in the settings, under the group
    // name: saved at shut-down, given back at the next start (fitted to the
    // screen as it is then). Loading moves the window there now.
    Q_INVOKABLE void
    loadWindowGeometry(const QString &groupName = QStringLiteral("VelloraMainWindow"));
    Q_INVOKABLE void
    saveWindowGeometry(const QString &groupName = QStringLiteral("VelloraMainWindow"));
    // The saved geometry of the window's client area; invalid when none was
    // saved.
    QRect savedWindowGeometry(const QString &groupName = QStringLiteral("VelloraMainWindow")) const;
    Q_INVOKABLE void setWindowSize(int width, int height);
    Q_INVOKABLE void updateWindowMinimalSize(int minWidth, int minHeight);

    // The folders of the music collection, as its definition names them,
    // but for the phones' music folder while it is not on the disk (see
    // defaultMusicFolder()).
    QStringList musicFolders() const;
    // Adds a folder with its subfolders to the music collection and starts
    // scanning it: an empty string then, else the message telling the user
    // why not (the folder or one holding it is in the collection already,
    // it does not exist or cannot be read). A leading "~" is the home
    // directory, and "file://" URLs are taken too.
    Q_INVOKABLE QString addMusicFolder(const QString &path);
    // Takes a folder out of the music collection: its tracks leave the list
    // once it is scanned again (at once), the files stay where they are.
    Q_INVOKABLE bool removeMusicFolder(const QString &path);
    // Scans the collection's folders again, so that files added, changed,
    // moved or deleted on the disk since the last scan show; false, doing
    // nothing, while a scan runs already.
    Q_INVOKABLE bool rescanMusicFolders();

    // The folder that a first start points the music collection at: the
    // user's music folder of the desktop when there is one, else the phones'
    // music folder, even when it is not on the disk.
    static QString defaultMusicFolder();
    // "MyDocs/Music" in the home directory.
    static QString phoneMusicFolder();

    void shutdown();
    // Whether shutdown() could not save the library, for another reason than
    // another program holding it.
    bool quitSaveFailed() const { return quitSaveFailed_; }

    // Registers the stored playlists, the default ones and every state, in
    // one transaction; a music collection without a file gets the default
    // music folder.
    void setupDatabase();

    // Whether a certificate is one of ours: its subject common name holds
    // the service domain and its SHA-1 digest is pinned. Without a domain
    // or without pinned digests nothing passes.
    static bool isTrustedServiceCertificate(const QSslCertificate &certificate,
                                            const QString &serviceDomain,
                                            const QStringList &pinnedDigests);
    // The lower-case hexadecimal SHA-1 digest of the certificate.
    static QString certificateDigest(const QSslCertificate &certificate);

    // The factory's part: ties a manager made on any thread to the slots
    // below.
    void attachNetworkAccessManager(QNetworkAccessManager *manager);

signals:
    void playListControllerChanged();
    void coverArtImageProviderChanged();
    void appActiveChanged();
    void appDeactivated();
    void appActivated();
    void beforeResize();
    void afterResize();
    void shuttingDown();
    void musicFoldersChanged();
    // The library was written by a newer version of the player: it was kept
    // as keptFile, whole, and a new one was made. During init().
    void newerLibraryKeptAside(const QString &keptFile);
    // What was written to the library since its last commit did not reach
    // the file (problem: a MediaDatabase::WriteProblem); a scan running then
    // stopped. Once for a problem that goes on, until a write reaches the
    // file again. Not once the shut-down has begun: the window is going, and
    // the save at quit says what it could not save in the log.
    void libraryWriteFailed(int problem, const QString &databaseFile);

public slots:
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void mainWindowClosed();
    void handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void handleEncrypted(QNetworkReply *reply);
    void dumpCertificate(const QSslCertificate &certificate);

private:
    PlayList *musicCollection() const;
    // Says in the log why the save at quit did not reach the file, and
    // marks the quit as failed unless another program held the file.
    void reportQuitSaveFailure(MediaDatabase::WriteProblem problem);
    // Stores the collection's definition at once, in the database and in
    // its file, and scans it again, after a scan that is running now when
    // there is one.
    void rescanMusicCollection();
    // Repopulates the collection from its definition as it stands.
    void repopulateMusicCollection();
    // Says that the folders listed may have changed (after a change of the
    // definition), and which they are now.
    void listMusicFolders();
    // The same, only when the disk changed them.
    void updateMusicFolders();

    QPointer<QQuickView> view_;
    QPointer<QQmlEngine> engine_;
    PlayListController *playListController_ = nullptr;
    // Lent to the engine, which deletes it when main removes it again.
    QPointer<DeclarativeCoverArtImageProvider> coverArtImageProvider_;
    QString interfaceDir_;
    QString platformIdentifier_;
    MeeGo::QmDisplayState *displayState_ = nullptr;
    bool initialized_ = false;
    // The library could not be opened: the program ends, saving nothing.
    bool startFailed_ = false;
    bool isAppActive_ = true;
    bool shutDown_ = false;
    // The MediaDatabase::WriteProblem told to the window last, while no
    // write has reached the library since; -1 when none.
    int saidWriteProblem_ = -1;
    bool quitSaveFailed_ = false;
    // The folders last said to be listed; see updateMusicFolders().
    QStringList listedMusicFolders_;
    QNetworkAccessManager *networkAccessManager_ = nullptr;
    QQmlNetworkAccessManagerFactory *networkAccessManagerFactory_ = nullptr;

    // Read once at construction; the certificate check may run on the
    // thread of any manager, so they are copied out under the lock.
    mutable QMutex trustMutex_;
    QString serviceDomain_;
    QStringList pinnedDigests_;
};
