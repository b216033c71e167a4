/*
 * Checks PlayListAspectListViewModel, the list model each ListViewRenderer owns, against real
 * chains over playlists in a temporary media library. Each test starts from six songs whose tags
 * cover the cases: full tags, an album artist of its own, no tags, artist only, album only, track
 * 0. Rows are read through data(), the roles, get() and the typed accessors, then through a
 * QQuickView whose delegates take the roles as required properties. The model is expected to
 * follow the renderer's items in its current order, to reset on each view update, and to emit a
 * one-row dataChanged for each row showing a media its own database reports as updated.
 */
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectlistviewmodel.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

// The list view model of real renderers at the end of real chains over
// playlists of a media database in a temporary folder, with media made by
// the media library, read directly and through a QML engine.
class TestPlayListAspectListViewModel : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestPlayListAspectListViewModel() : SongLibraryTest(QStringLiteral("ListViewModel")) { }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void madeByTheRenderer();
    void rowsAreTheRenderersItems();
    void displayColumns_data();
    void displayColumns();
    void headerData_data();
    void headerData();
    void itemRole();
    void errorDetected();
    void withoutAlbumGroups();
    void withAlbumGroups();
    void unansweredRequests_data();
    void unansweredRequests();
    void staleIndexAfterReset();
    void artistAndAlbumKey_data();
    void artistAndAlbumKey();
    void get();
    void itemAsVariant_data();
    void itemAsVariant();
    void itemAsVariantMedia();
    void sortByColumn_data();
    void sortByColumn();
    void sortingTheSortedColumnReverses();
    void resetOnEveryViewUpdate();
    void resetBeforeOthersHear();
    void rereadDataResets();
    void mediaUpdatesReachTheRows();
    void mediaUpdatesFollowTheAspect();
    void mediaUpdatesAfterTheDatabaseWent();
    void metaObjectSurface();
    void qmlReadsTheRoles();
    void qmlFollowsResetsAndUpdates();
    void qmlCountDoesNotNotify();
    void qmlViewOutlivesTheRenderer();

private:
    // An aspect of the playlist whose chain ends in a renderer made by name,
    // run once in the playlist's own order.
    PlayListAspectListViewRenderer *makeRenderer(PlayList *playList,
                                                 const QString &name = QStringLiteral("main"));
    static PlayListAspectListViewModel *modelOf(PlayListAspectListViewRenderer *renderer);
    // The song names of the model's rows, read through the item role.
    QStringList rowNames(QAbstractItemModel *model) const;
    // The song names of the items of the maps.
    QStringList namesOf(const QVariantList &maps) const;
    // A scene reading the renderer's model through its roles.
    std::unique_ptr<QQuickView> showScene(PlayListAspectListViewRenderer *renderer);
    static QQuickItem *delegateAt(QQuickView *view, int index);
};

void TestPlayListAspectListViewModel::initTestCase()
{
    // The song identifier is registered once for the whole case, before any library is made.
    registerSongIdentifier();
    // Rendering without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void TestPlayListAspectListViewModel::init()
{
    // init builds a fresh library and cleanup drops it, so every test starts from the same six
    // songs.
    QVERIFY(makeLibrary());

    // m3 has an album artist of its own; m4 has no tags at all (its title is
    // its file name); m5 has an artist but no album, m6 an album but no
    // artist.
    const QList<NamedSong> songs = {
        { "m1", "x/a1.song", "TITLE=Zebra\nARTIST=Beta\nALBUM=Second\nTRACK=7\n@length=200\n" },
        { "m2", "x/a2.song", "TITLE=apple\nARTIST=Beta\nALBUM=First\nTRACK=10\n@length=30\n" },
        { "m3", "y/b1.song",
          "TITLE=Mango\nARTIST=Alpha\nALBUMARTIST=Various\nALBUM=Solo\nTRACK=1\n@length=3725\n" },
        { "m4", "z/c1.song", "" },
        { "m5", "z/c2.song", "TITLE=Lone\nARTIST=Gamma\n@length=61\n" },
        { "m6", "z/c3.song", "TITLE=Quiet\nALBUM=Hush\nTRACK=0\n@length=5\n" },
    };
    // Lengths are in seconds, as the play-time texts show: 200 gives 3:20 and 3725 gives 62:05.
    QVERIFY(addNamedSongs(songs));
}

void TestPlayListAspectListViewModel::cleanup()
{
    dropLibrary();
}

PlayListAspectListViewRenderer *TestPlayListAspectListViewModel::makeRenderer(PlayList *playList,
                                                                              const QString &name)
{
    auto *aspect = new PlayListAspect(playList, name);
    // appendExtension gives null for an unknown name and the cast gives null for another class, so
    // callers check the result.
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    if (renderer)
        renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    return renderer;
}

// The renderer hands its model out as a QAbstractListModel; the cast gives null if it is of
// another class.
PlayListAspectListViewModel *
TestPlayListAspectListViewModel::modelOf(PlayListAspectListViewRenderer *renderer)
{
    return qobject_cast<PlayListAspectListViewModel *>(renderer->model());
}

QStringList TestPlayListAspectListViewModel::rowNames(QAbstractItemModel *model) const
{
    QStringList names;
    // Each row's mediaID, read from the item role's map, becomes a song name again through names_;
    // an unknown id shows as ?.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QVariantMap map =
                model->index(row, 0).data(PlayListAspectListViewModel::PlayListItemRole).toMap();
        names.append(
                names_.value(map.value(QStringLiteral("mediaID")).toInt(), QStringLiteral("?")));
    }
    return names;
}

QStringList TestPlayListAspectListViewModel::namesOf(const QVariantList &maps) const
{
    QStringList names;
    // The same lookup as rowNames, over maps that get() returned, which carry mediaID too.
    for (const QVariant &map : maps)
        names.append(names_.value(map.toMap().value(QStringLiteral("mediaID")).toInt(),
                                  QStringLiteral("?")));
    return names;
}

std::unique_ptr<QQuickView>
TestPlayListAspectListViewModel::showScene(PlayListAspectListViewRenderer *renderer)
{
    // The delegate takes the two roles as required properties, the way a
    // track list of the interface does.
    const QByteArray qml =
            "import QtQuick\n"
            "Column {\n"
            "    id: root\n"
            "    property QtObject renderer\n"
            "    property QtObject listModel: renderer.model\n"
            "    property int countAtStart: listModel.count\n"
            "    property alias shownCount: repeater.count\n"
            "    function countNow() { return listModel.count }\n"
            "    function mediaTitleOf(i) { return listModel.get(i).media.title }\n"
            "    function mediaIDOf(i) { return listModel.get(i).mediaID }\n"
            "    function isUndefined(i) { return listModel.get(i) === undefined }\n"
            "    Repeater {\n"
            "        id: repeater\n"
            "        objectName: \"repeater\"\n"
            "        model: root.listModel\n"
            "        delegate: Item {\n"
            "            required property int index\n"
            "            required property int groupID\n"
            "            required property var playListItem\n"
            "            required property var model\n"
            "            width: 100; height: 10\n"
            "            property string title: playListItem.title\n"
            "            property int mediaID: playListItem.mediaID\n"
            "            property int playListID: playListItem.playListID\n"
            "            property string trackNo: playListItem.trackNo\n"
            "            property string playTime: playListItem.playTime\n"
            "            property string key: playListItem.artistAndAlbumKey\n"
            "            property bool error: playListItem.errorDetected\n"
            "            property bool showInfo: playListItem.groupShowArtistAndAlbumInfo\n"
            "            property int mapGroupID: playListItem.groupID\n"
            "            property bool hasDisplay: model.display !== undefined\n"
            "            property bool modelGroupID: model.groupID === groupID\n"
            "        }\n"
            "    }\n"
            "}\n";
    // The scene is written into the library folder and loaded from file; a write or load failure
    // returns null after logging each QML error, so callers check the view with QVERIFY.
    const QString file = library_->path(QStringLiteral("Scene.qml"));
    if (!VelloraTest::writeFile(file, qml))
        return nullptr;
    auto view = std::make_unique<QQuickView>();
    // The renderer is an initial property, set as the root is created, so listModel and
    // countAtStart are bound from their first evaluation.
    view->setInitialProperties(
            { { QStringLiteral("renderer"), QVariant::fromValue<QObject *>(renderer) } });
    view->setSource(QUrl::fromLocalFile(file));
    if (view->status() != QQuickView::Ready) {
        for (const QQmlError &error : view->errors())
            qWarning("%s", qPrintable(error.toString()));
        return nullptr;
    }
    return view;
}

QQuickItem *TestPlayListAspectListViewModel::delegateAt(QQuickView *view, int index)
{
    // The Repeater is found by its objectName and asked through its invokable itemAt; a missing
    // repeater or an index out of range gives null.
    QObject *repeater = view->rootObject()->findChild<QObject *>(QStringLiteral("repeater"));
    QQuickItem *item = nullptr;
    if (repeater)
        QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem *, item),
                                  Q_ARG(int, index));
    return item;
}

void TestPlayListAspectListViewModel::madeByTheRenderer()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    QVERIFY(renderer);

    // One model per renderer, its child, the same through every way in.
    PlayListAspectListViewModel *model = modelOf(renderer);
    QVERIFY(model);
    QCOMPARE(model->parent(), renderer);
    QCOMPARE(renderer->property("model").value<QObject *>(), model);
    QAbstractListModel *invoked = nullptr;
    // The model is reachable as a property and as an invokable returning a QAbstractListModel;
    // both give the same object.
    QVERIFY(QMetaObject::invokeMethod(renderer, "model",
                                      Q_RETURN_ARG(QAbstractListModel *, invoked)));
    QCOMPARE(invoked, model);
    // Exactly one model exists, found as the single child of its class.
    QCOMPARE(renderer->findChildren<PlayListAspectListViewModel *>().size(), 1);

    // Only the named roles, from 33 on; the standard names stay hidden.
    const QHash<int, QByteArray> roles = model->roleNames();
    // Ten names for roles 33 to 42 and none for the standard roles, so QML sees model.display as
    // undefined, as qmlReadsTheRoles checks.
    QCOMPARE(roles.size(), 10);
    QCOMPARE(roles.value(33), QByteArray("groupID"));
    QCOMPARE(roles.value(34), QByteArray("playListItem"));
    QCOMPARE(roles.value(35), QByteArray("playListID"));
    QCOMPARE(roles.value(36), QByteArray("mediaID"));
    QCOMPARE(roles.value(37), QByteArray("title"));
    QCOMPARE(roles.value(38), QByteArray("artist"));
    QCOMPARE(roles.value(39), QByteArray("album"));
    QCOMPARE(roles.value(40), QByteArray("length"));
    QCOMPARE(roles.value(41), QByteArray("location"));
    QCOMPARE(roles.value(42), QByteArray("hasMedia"));
    QCOMPARE(int(PlayListAspectListViewModel::GroupIDRole), 33);
    QCOMPARE(int(PlayListAspectListViewModel::PlayListItemRole), 34);

    // Six columns whatever the parent.
    QCOMPARE(model->columnCount(), 6);
    QCOMPARE(model->columnCount(model->index(1, 0)), 6);

    // A renderer made without aspect has its model too, with no rows.
    PlayListAspectListViewRenderer lone;
    // lone lives on the stack and its model is its child, so both go when the function returns.
    QVERIFY(modelOf(&lone));
    QCOMPARE(modelOf(&lone)->rowCount(), 0);
    QCOMPARE(modelOf(&lone)->count(), 0);
    QVERIFY(!modelOf(&lone)->get(0).isValid());
}

void TestPlayListAspectListViewModel::rowsAreTheRenderersItems()
{
    // m1 appears twice; each occurrence is its own row with its own playListID.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);

    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->count(), 4);
    QCOMPARE(model->property("count").toInt(), 4);
    // The parent index is not looked at.
    QCOMPARE(model->rowCount(model->index(2, 0)), 4);
    QCOMPARE(rowNames(model), QStringList({ "m3", "m1", "m5", "m1" }));
    const PlayListItemList &items = renderer->items();
    for (int row = 0; row < items.size(); ++row) {
        // Role 34 is PlayListItemRole; its map's playListID ties each row to the renderer's item
        // at the same index.
        const QVariantMap map = model->index(row, 0).data(34).toMap();
        QCOMPARE(map.value(QStringLiteral("playListID")).toInt(), items.at(row)->playListID());
    }

    // Rows in the renderer's order, whatever it is now.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);
    // Sorting by title descending reorders the rows of the same model: Zebra, Zebra, Mango, Lone.
    QCOMPARE(rowNames(model), QStringList({ "m1", "m1", "m3", "m5" }));
    // Appended media join the sorted order at once, with no explicit update call.
    playList->appendMediaIDs(ids({ "m2", "m4" }));
    QCOMPARE(model->count(), 6);
    // Titles compare as the language orders them, case aside: m4's file name
    // "c1.song" and "apple" end the descending order.
    QCOMPARE(rowNames(model), QStringList({ "m1", "m1", "m3", "m5", "m4", "m2" }));
    // Clearing the playlist empties the rows.
    playList->clear();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->count(), 0);
}

void TestPlayListAspectListViewModel::displayColumns_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QStringList>("texts");

    // Empty first column, track number with two blanks, title, artist,
    // album and the media's own play-time text.
    QTest::newRow("full tags") << "m1"
                               << QStringList({ "", "7  ", "Zebra", "Beta", "Second", "  3:20" });
    // Play times are right aligned to six characters: 200 seconds gives two blanks and 3:20, 3725
    // seconds one blank and 62:05; track numbers are followed by two blanks.
    QTest::newRow("album artist of its own")
            << "m3" << QStringList({ "", "1  ", "Mango", "Alpha", "Solo", " 62:05" });
    // A media read back from the library names a missing track number 0.
    QTest::newRow("no tags") << "m4" << QStringList({ "", "0  ", "c1.song", "", "", "  0:00" });
    QTest::newRow("track number 0")
            << "m6" << QStringList({ "", "0  ", "Quiet", "", "Hush", "  0:05" });
}

void TestPlayListAspectListViewModel::displayColumns()
{
    QFETCH(QString, song);
    QFETCH(QStringList, texts);

    // The song under test is row 1, after m2, so its texts come from a row other than the first.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m2", song });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);
    QCOMPARE(model->rowCount(), 2);

    QStringList shown;
    for (int column = 0; column < model->columnCount(); ++column) {
        // Every column answers DisplayRole with a string, the first column an empty one.
        const QVariant value = model->index(1, column).data(Qt::DisplayRole);
        QCOMPARE(value.typeId(), QMetaType::QString);
        shown.append(value.toString());
    }
    QCOMPARE(shown, texts);
    // The texts are the media's own fields.
    const SharedMediaPointer media = renderer->items().at(1)->media();
    QCOMPARE(model->index(1, 5).data().toString(), media->playTime());
    QCOMPARE(model->index(1, 2).data().toString(), media->title());
    // The same through the view's usual way in.
    QCOMPARE(model->data(model->index(1, 3)).toString(), texts.at(3));
}

void TestPlayListAspectListViewModel::headerData_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    // Horizontal DisplayRole gives a title per column and an empty string past the last column,
    // however far; vertical orientation or any other role gives an invalid QVariant.
    const int horizontal = Qt::Horizontal;
    const int display = Qt::DisplayRole;
    QTest::newRow("0") << 0 << horizontal << display << QVariant(QStringLiteral(""));
    QTest::newRow("1") << 1 << horizontal << display << QVariant(QStringLiteral("No."));
    QTest::newRow("2") << 2 << horizontal << display << QVariant(QStringLiteral("Title"));
    QTest::newRow("3") << 3 << horizontal << display << QVariant(QStringLiteral("Artist"));
    QTest::newRow("4") << 4 << horizontal << display << QVariant(QStringLiteral("Album"));
    QTest::newRow("5") << 5 << horizontal << display << QVariant(QStringLiteral("Length"));
    QTest::newRow("beyond") << 6 << horizontal << display << QVariant(QStringLiteral(""));
    QTest::newRow("far beyond") << 100 << horizontal << display << QVariant(QStringLiteral(""));
    QTest::newRow("vertical") << 2 << int(Qt::Vertical) << display << QVariant();
    QTest::newRow("tool tip") << 2 << horizontal << int(Qt::ToolTipRole) << QVariant();
    QTest::newRow("group role") << 2 << horizontal << 33 << QVariant();
}

void TestPlayListAspectListViewModel::headerData()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1" });
    PlayListAspectListViewModel *model = modelOf(makeRenderer(playList));
    const QVariant header = model->headerData(section, Qt::Orientation(orientation), role);
    // Validity is compared first, so an empty string and an invalid QVariant are told apart.
    QCOMPARE(header.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(header.typeId(), QMetaType::QString);
        QCOMPARE(header.toString(), expected.toString());
    }
}

void TestPlayListAspectListViewModel::itemRole()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m5", "m3", "m4" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);

    // One row's expected values: song name, track-number text, title, play-time text,
    // artist-and-album key and the end of its file path.
    struct Expected
    {
        const char *name;
        const char *trackNo;
        const char *title;
        const char *playTime;
        const char *key;
        const char *file;
    };
    // The row's key is its own artist and album, not the album artist.
    const Expected rows[] = {
        { "m5", "0", "Lone", "  1:01", "Gamma | ", "/z/c2.song" },
        { "m3", "1", "Mango", " 62:05", "Alpha | Solo", "/y/b1.song" },
        { "m4", "0", "c1.song", "  0:00", "", "/z/c1.song" },
    };
    // The map's keys come back sorted, as QVariantMap keeps them, so comparing keys() checks the
    // full key set exactly.
    const QStringList keys({ "album", "artist", "artistAndAlbumKey", "errorDetected", "groupID",
                             "groupShowArtistAndAlbumInfo", "length", "location", "mediaID",
                             "playListID", "playTime", "title", "trackNo" });
    for (int row = 0; row < 3; ++row) {
        const Expected &expected = rows[row];
        const QVariant value =
                model->index(row, 0).data(PlayListAspectListViewModel::PlayListItemRole);
        QCOMPARE(value.typeId(), QMetaType::QVariantMap);
        const QVariantMap map = value.toMap();
        QCOMPARE(map.keys(), keys);
        QCOMPARE(map.value("playListID").typeId(), QMetaType::Int);
        QCOMPARE(map.value("playListID").toInt(), renderer->items().at(row)->playListID());
        QCOMPARE(map.value("mediaID").typeId(), QMetaType::Int);
        QCOMPARE(map.value("mediaID").toInt(), mediaIDs_.value(expected.name));
        // Without a group builder every row is in group -1 and shows no artist and album info.
        QCOMPARE(map.value("groupID"), QVariant(-1));
        QCOMPARE(map.value("groupShowArtistAndAlbumInfo"), QVariant(false));
        QCOMPARE(map.value("trackNo"), QVariant(QString::fromUtf8(expected.trackNo)));
        QCOMPARE(map.value("title"), QVariant(QString::fromUtf8(expected.title)));
        QCOMPARE(map.value("playTime"), QVariant(QString::fromUtf8(expected.playTime)));
        QCOMPARE(map.value("artistAndAlbumKey"), QVariant(QString::fromUtf8(expected.key)));
        QCOMPARE(map.value("errorDetected"), QVariant(false));
        // The location is the database's for the media; only its end is fixed, since the library
        // sits in a temporary folder.
        const QString location = map.value("location").toString();
        QCOMPARE(location, database()->mediaByID(mediaIDs_.value(expected.name))->location());
        QVERIFY2(location.endsWith(QLatin1String(expected.file)), qPrintable(location));
        // The same map in every column.
        QCOMPARE(model->index(row, 4).data(34).toMap(), map);
        // The typed roles say what the map says.
        const QModelIndex index = model->index(row, 0);
        QCOMPARE(index.data(PlayListAspectListViewModel::PlayListIDRole), map.value("playListID"));
        QCOMPARE(index.data(PlayListAspectListViewModel::MediaIDRole), map.value("mediaID"));
        QCOMPARE(index.data(PlayListAspectListViewModel::TitleRole), map.value("title"));
        QCOMPARE(index.data(PlayListAspectListViewModel::ArtistRole), map.value("artist"));
        QCOMPARE(index.data(PlayListAspectListViewModel::AlbumRole), map.value("album"));
        QCOMPARE(index.data(PlayListAspectListViewModel::LengthRole), map.value("length"));
        QCOMPARE(index.data(PlayListAspectListViewModel::LocationRole), map.value("location"));
        // HasMediaRole has no key in the map; each of these rows has media, so it reads true.
        QCOMPARE(index.data(PlayListAspectListViewModel::HasMediaRole), QVariant(true));
    }
}

void TestPlayListAspectListViewModel::errorDetected()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2" });
    PlayListAspectListViewModel *model = modelOf(makeRenderer(playList));

    // The rows read the media the database hands out, so an error noted on
    // it shows at once.
    const SharedMediaPointer media = database()->mediaByID(mediaIDs_.value("m2"));
    // setLastError on the shared media shows in the map at the next read; the model is not
    // reloaded.
    media->setLastError(QStringLiteral("Could not open"));
    QCOMPARE(model->index(1, 0).data(34).toMap().value("errorDetected"), QVariant(true));
    QCOMPARE(model->index(0, 0).data(34).toMap().value("errorDetected"), QVariant(false));
    media->clearLastError();
    QCOMPARE(model->index(1, 0).data(34).toMap().value("errorDetected"), QVariant(false));
}

void TestPlayListAspectListViewModel::withoutAlbumGroups()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2", "m3", "m4" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);
    // A renderer without a builder reports group -1, as an int, for every row, and no artist and
    // album info.
    QVERIFY(renderer->albumGroupBuilder() == nullptr);

    for (int row = 0; row < model->rowCount(); ++row) {
        const QVariant group = model->index(row, 0).data(PlayListAspectListViewModel::GroupIDRole);
        QCOMPARE(group.typeId(), QMetaType::Int);
        QCOMPARE(group.toInt(), -1);
        const QVariantMap map = model->index(row, 0).data(34).toMap();
        QCOMPARE(map.value("groupID"), QVariant(-1));
        QCOMPARE(map.value("groupShowArtistAndAlbumInfo"), QVariant(false));
    }
}

// The groups come from the builder the renderer was given, up the chain; a
// row repeats its artist and album where they differ from its group's head.
void TestPlayListAspectListViewModel::withAlbumGroups()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m1", "m2", "m3" });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("grouped"));
    auto *builder = qobject_cast<PlayListAspectAlbumGroupBuilder *>(
            aspect->appendExtension(QStringLiteral("AlbumGroupBuilder")));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    QVERIFY(builder && renderer);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    renderer->setAlbumGroupBuilder(builder);
    aspect->update();
    PlayListAspectListViewModel *model = modelOf(renderer);
    QCOMPARE(model->rowCount(), 4);

    // The two m1 rows share an album and so group 0; m2 on album First starts group 1 and m3 group
    // 2.
    const QList<int> groups{ 0, 0, 1, 2 };
    // m3's album artist is "Various", its artist "Alpha".
    const QList<bool> showInfo{ false, false, false, true };
    for (int row = 0; row < model->rowCount(); ++row) {
        QCOMPARE(model->index(row, 0).data(PlayListAspectListViewModel::GroupIDRole),
                 QVariant(groups.at(row)));
        const QVariantMap map = model->index(row, 0).data(34).toMap();
        QCOMPARE(map.value("groupID"), QVariant(groups.at(row)));
        QCOMPARE(map.value("groupShowArtistAndAlbumInfo"), QVariant(showInfo.at(row)));
    }

    // The renderer does not own the builder and forgets it when it goes.
    aspect->removeExtension(builder);
    delete builder;
    // Once the builder is deleted, the renderer's pointer to it is null and rows fall back to
    // group -1 with no info.
    QVERIFY(renderer->albumGroupBuilder() == nullptr);
    QCOMPARE(model->index(3, 0).data(PlayListAspectListViewModel::GroupIDRole), QVariant(-1));
    QCOMPARE(model->index(3, 0).data(34).toMap().value("groupShowArtistAndAlbumInfo"),
             QVariant(false));
}

void TestPlayListAspectListViewModel::unansweredRequests_data()
{
    // Roles around the model's named range of 33 to 42: 32 just below, 43 just above, plus
    // standard roles the model does not answer.
    QTest::addColumn<int>("role");

    QTest::newRow("decoration") << int(Qt::DecorationRole);
    QTest::newRow("tool tip") << int(Qt::ToolTipRole);
    QTest::newRow("edit") << int(Qt::EditRole);
    QTest::newRow("just below the roles") << 32;
    QTest::newRow("just above the roles") << 43;
    QTest::newRow("user role") << int(Qt::UserRole);
    QTest::newRow("negative") << -1;
}

void TestPlayListAspectListViewModel::unansweredRequests()
{
    QFETCH(int, role);

    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2" });
    PlayListAspectListViewModel *model = modelOf(makeRenderer(playList));

    // A role that is not the model's gives nothing, in any column.
    for (int column = 0; column < 6; ++column)
        QVERIFY(!model->index(0, column).data(role).isValid());
    // An invalid index gives nothing for any role, the model's too.
    for (int asked : { int(Qt::DisplayRole), 33, 34, role })
        QVERIFY(!model->data(QModelIndex(), asked).isValid());
    // Nor does an index of another model.
    PlayList *other = makePlayList(QStringLiteral("other"), { "m1", "m2", "m3" });
    // An index made by another model is refused, even for a row that exists here.
    PlayListAspectListViewModel *otherModel = modelOf(makeRenderer(other));
    QVERIFY(!model->data(otherModel->index(0, 0), 34).isValid());
    QVERIFY(!model->data(otherModel->index(2, 0), Qt::DisplayRole).isValid());
    // Rows beyond the list have no index at all.
    QVERIFY(!model->index(2, 0).isValid());
    // index() checks bounds: row 2 of two rows, or column 6 of six, gives an invalid index.
    QVERIFY(!model->index(0, 6).isValid());
}

void TestPlayListAspectListViewModel::staleIndexAfterReset()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2", "m3" });
    PlayListAspectListViewModel *model = modelOf(makeRenderer(playList));
    // Row 2, column 3 is m3's artist, Alpha.
    const QModelIndex last = model->index(2, 3);
    QCOMPARE(last.data().toString(), QStringLiteral("Alpha"));

    // An index that a view kept from before a reset, now past the rows.
    playList->deleteMediaIDs(ids({ "m2" }));
    // The kept index now points past the two remaining rows, so data() must check its row against
    // the current count and answer nothing.
    QCOMPARE(model->rowCount(), 2);
    for (int role : { int(Qt::DisplayRole), 33, 34 })
        QVERIFY(!model->data(last, role).isValid());
}

void TestPlayListAspectListViewModel::artistAndAlbumKey_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("key");

    // The key joins artist and album with a space, a bar and a space; a missing side is left empty
    // but the separator stays, unless both are missing.
    QTest::newRow("artist and album") << "m1"
                                      << "Beta | Second";
    // The artist, not the album artist.
    QTest::newRow("album artist of its own") << "m3"
                                             << "Alpha | Solo";
    QTest::newRow("artist only") << "m5"
                                 << "Gamma | ";
    QTest::newRow("album only") << "m6"
                                << " | Hush";
    // Not a lone separator.
    QTest::newRow("neither") << "m4"
                             << "";
}

void TestPlayListAspectListViewModel::artistAndAlbumKey()
{
    QFETCH(QString, song);
    QFETCH(QString, key);

    // artistAndAlbumKey is static and reads only the media, here as the database hands it out.
    const SharedMediaPointer media = database()->mediaByID(mediaIDs_.value(song));
    QVERIFY(media);
    QCOMPARE(PlayListAspectListViewModel::artistAndAlbumKey(media.data()), key);
}

void TestPlayListAspectListViewModel::get()
{
    // m2 twice, so two rows share a media but differ in playlist id.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m2", "m6", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);

    QVariantList maps;
    for (int row = 0; row < model->count(); ++row) {
        const QVariant value = model->get(row);
        QCOMPARE(value.typeId(), QMetaType::QVariantMap);
        const QVariantMap map = value.toMap();
        // get gives a map of exactly four keys: id is the playListID, media the media object,
        // mediaID its id, and isNull false for a real item.
        QCOMPARE(map.keys(), QStringList({ "id", "isNull", "media", "mediaID" }));
        QCOMPARE(map.value("id").toInt(), renderer->items().at(row)->playListID());
        QCOMPARE(map.value("isNull"), QVariant(false));
        auto *media = qobject_cast<Media *>(map.value("media").value<QObject *>());
        QVERIFY(media);
        QCOMPARE(media->mediaID(), map.value("mediaID").toInt());
        maps.append(value);
    }
    QCOMPARE(namesOf(maps), QStringList({ "m2", "m6", "m2" }));

    // The typed accessors say what the maps say.
    for (int row = 0; row < model->count(); ++row) {
        const QVariantMap map = maps.at(row).toMap();
        QCOMPARE(model->playListIDAt(row), map.value("id").toInt());
        QCOMPARE(model->mediaIDAt(row), map.value("mediaID").toInt());
        QCOMPARE(static_cast<QObject *>(model->mediaAt(row)),
                 map.value("media").value<QObject *>());
    }
    // The typed accessors give 0, or null for mediaAt, for rows outside the list.
    QCOMPARE(model->playListIDAt(-1), 0);
    QCOMPARE(model->mediaIDAt(model->count()), 0);
    QVERIFY(!model->mediaAt(1000));

    // Outside the rows: nothing.
    QVERIFY(!model->get(-1).isValid());
    // get is bounded the same way: invalid before the first row, at count and far beyond.
    QVERIFY(!model->get(model->count()).isValid());
    QVERIFY(!model->get(1000).isValid());

    // As the interface calls it.
    QVariant invoked;
    // get is invokable, so QML can call it; row 1 is m6.
    QVERIFY(QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, invoked),
                                      Q_ARG(int, 1)));
    QCOMPARE(invoked.toMap().value("mediaID").toInt(), mediaIDs_.value("m6"));
}

void TestPlayListAspectListViewModel::itemAsVariant_data()
{
    QTest::addColumn<int>("mediaID");
    QTest::addColumn<int>("playListID");
    QTest::addColumn<bool>("isNull");

    // isNull is true only when both ids are 0; either id alone makes the item not null.
    QTest::newRow("both ids 0") << 0 << 0 << true;
    QTest::newRow("media id only") << 5 << 0 << false;
    QTest::newRow("playlist id only") << 0 << 3 << false;
    QTest::newRow("both") << 5 << 3 << false;
}

void TestPlayListAspectListViewModel::itemAsVariant()
{
    QFETCH(int, mediaID);
    QFETCH(int, playListID);
    QFETCH(bool, isNull);

    // An item without database has no media to show.
    PlayListItem item(nullptr, mediaID, playListID);
    const QVariantMap map = PlayListAspectListViewModel::itemAsVariant(&item).toMap();
    QCOMPARE(map.keys(), QStringList({ "id", "isNull", "media", "mediaID" }));
    QCOMPARE(map.value("id"), QVariant(playListID));
    QCOMPARE(map.value("mediaID"), QVariant(mediaID));
    QCOMPARE(map.value("isNull"), QVariant(isNull));
    QVERIFY(map.contains("media"));
    // The media key is present even with no media, holding a null object.
    QCOMPARE(map.value("media").value<QObject *>(), nullptr);
}

void TestPlayListAspectListViewModel::itemAsVariantMedia()
{
    // The media of an item of the database is the one its cache hands out.
    PlayListItem item(database(), mediaIDs_.value("m3"), 12);
    const QVariantMap map = PlayListAspectListViewModel::itemAsVariant(&item).toMap();
    QObject *media = map.value("media").value<QObject *>();
    QVERIFY(media);
    // The same pointer the database cache gives, so the map shares that media rather than holding
    // a copy.
    QCOMPARE(media, database()->mediaByID(mediaIDs_.value("m3")).data());
    QCOMPARE(media->property("title").toString(), QStringLiteral("Mango"));
    QCOMPARE(map.value("id"), QVariant(12));
    QCOMPARE(map.value("isNull"), QVariant(false));

    // No item at all reads as an empty one.
    const QVariantMap none = PlayListAspectListViewModel::itemAsVariant(nullptr).toMap();
    QCOMPARE(none.value("id"), QVariant(0));
    QCOMPARE(none.value("mediaID"), QVariant(0));
    QCOMPARE(none.value("isNull"), QVariant(true));
    QCOMPARE(none.value("media").value<QObject *>(), nullptr);
}

void TestPlayListAspectListViewModel::sortByColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("expected");

    // The renderer is sorted by title ascending before each call; the
    // playlist holds m3 m1 m5 m2.
    const int up = Qt::AscendingOrder;
    const int down = Qt::DescendingOrder;
    // Column 0 restores the playlist order and leaves the renderer unsorted; descending reverses
    // it.
    QTest::newRow("playlist order") << 0 << up << true << QStringList({ "m3", "m1", "m5", "m2" });
    QTest::newRow("playlist order reversed")
            << 0 << down << false << QStringList({ "m2", "m5", "m1", "m3" });
    QTest::newRow("track") << 1 << up << true << QStringList({ "m3", "m1", "m2", "m5" });
    // Album artists Various, Gamma, Beta, Beta; the albums of Beta ascend.
    QTest::newRow("artist descending")
            << 3 << down << false << QStringList({ "m3", "m5", "m2", "m1" });
    // Album ascending: m5 has none, then First, Second and Solo.
    QTest::newRow("album") << 4 << up << true << QStringList({ "m5", "m2", "m1", "m3" });
    // Length descending: 3725, 200, 61 and 30 seconds.
    QTest::newRow("length descending")
            << 5 << down << false << QStringList({ "m3", "m1", "m5", "m2" });
    // The sorted column again: the direction turns, order or not.
    QTest::newRow("title ascending again")
            << 2 << up << false << QStringList({ "m1", "m3", "m5", "m2" });
    // Already sorted ascending by title, both rows turn it descending: Zebra, Mango, Lone, apple.
    QTest::newRow("title descending again")
            << 2 << down << false << QStringList({ "m1", "m3", "m5", "m2" });
}

void TestPlayListAspectListViewModel::sortByColumn()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(bool, ascending);
    QFETCH(QStringList, expected);

    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    // Title ascending, case aside: apple, Lone, Mango, Zebra, that is m2, m5, m3, m1.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, true);
    PlayListAspectListViewModel *model = modelOf(renderer);
    QCOMPARE(rowNames(model), QStringList({ "m2", "m5", "m3", "m1" }));

    QSignalSpy sortParams(renderer, &PlayListAspectListViewRenderer::sortParamsChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // One sort call changes the renderer's sort params once and resets the model once, whatever
    // the column.
    model->sort(column, Qt::SortOrder(order));
    QCOMPARE(sortParams.count(), 1);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(renderer->sortedColumn(), column);
    QCOMPARE(renderer->isSortAscending(), ascending);
    // Column 0 counts as unsorted.
    QCOMPARE(renderer->isSorted(), column != 0);
    QCOMPARE(rowNames(model), expected);
}

void TestPlayListAspectListViewModel::sortingTheSortedColumnReverses()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, true);

    // Descending asked while sorted ascending by the column: descending.
    model->sort(2, Qt::DescendingOrder);
    QCOMPARE(renderer->sortedColumn(), 2);
    QVERIFY(!renderer->isSortAscending());
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("Zebra"));
    // The same call again: ascending, whatever is asked.
    model->sort(2, Qt::DescendingOrder);
    QVERIFY(renderer->isSortAscending());
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("apple"));
    // Even when ascending is asked, the sorted column turns back to descending.
    model->sort(2, Qt::AscendingOrder);
    QVERIFY(!renderer->isSortAscending());
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("Zebra"));

    // Through the meta-object, as a view calls it.
    QVERIFY(QMetaObject::invokeMethod(model, "sort", Q_ARG(int, 5),
                                      Q_ARG(Qt::SortOrder, Qt::AscendingOrder)));
    // Column 5 is new, so the asked order holds: ascending length puts m2's 30 seconds first,
    // shown as 0:30 after two blanks.
    QCOMPARE(renderer->sortedColumn(), 5);
    QVERIFY(renderer->isSortAscending());
    QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("  0:30"));
}

void TestPlayListAspectListViewModel::resetOnEveryViewUpdate()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);

    QSignalSpy aboutToReset(model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // updateView is spied through its string signature, since the renderer has an overload of it.
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    QSignalSpy dataChanged(model, &QAbstractItemModel::dataChanged);
    QSignalSpy rowsInserted(model, &QAbstractItemModel::rowsInserted);
    // The count in force when the views hear of the reset.
    QList<int> countsAtReset;
    // rowCount is recorded as each reset is heard, showing the new rows are in place by then.
    connect(model, &QAbstractItemModel::modelReset, this,
            [&] { countsAtReset.append(model->rowCount()); });

    playList->appendMediaIDs(ids({ "m5", "m2" }));
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTrackNo);
    playList->deleteMediaIDs(ids({ "m3" }));
    renderer->playListAspect()->update();

    // An append, a sort change, a delete and an explicit update each update the view once:
    // rowCount reads 4, 4, 3, 3 at the four resets.
    QCOMPARE(updateView.count(), 4);
    QCOMPARE(aboutToReset.count(), 4);
    QCOMPARE(reset.count(), 4);
    QCOMPARE(countsAtReset, QList<int>({ 4, 4, 3, 3 }));
    // A reset and nothing else.
    QCOMPARE(dataChanged.count(), 0);
    QCOMPARE(rowsInserted.count(), 0);

    // A run that a link cancels updates no view: no reset either.
    connect(renderer, &PlayListAspectListViewRenderer::graphExecutionStarted, this,
            [](bool &stopIt) { stopIt = true; });
    // Setting stopIt in graphExecutionStarted cancels the run this append would start, so no reset
    // follows.
    playList->appendMediaIDs(ids({ "m6" }));
    QCOMPARE(reset.count(), 4);
}

void TestPlayListAspectListViewModel::resetBeforeOthersHear()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);
    // Row 2 in playlist order is m5, Lone.
    renderer->setSelectedItemIndex(2);

    // Whoever listens to the renderer finds the model reset already, and
    // the selection comes after the rows.
    QStringList order;
    connect(model, &QAbstractItemModel::modelReset, this,
            [&] { order.append(QStringLiteral("modelReset")); });
    connect(renderer, qOverload<>(&PlayListAspectListViewRenderer::updateView), this, [&] {
        order.append(QStringLiteral("updateView"));
        QCOMPARE(model->rowCount(), 3);
    });
    connect(renderer, &PlayListAspectListViewRenderer::selectedItemIndexChanged, this, [&] {
        order.append(QStringLiteral("selectedItemIndexChanged"));
        QCOMPARE(model->index(renderer->selectedItemIndex(), 2).data().toString(),
                 QStringLiteral("Lone"));
    });
    // Sorting by title ascending moves Lone to row 0, and the selection follows its item to index
    // 0.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle);
    QCOMPARE(order, QStringList({ "modelReset", "updateView", "selectedItemIndexChanged" }));
    QCOMPARE(renderer->selectedItemIndex(), 0);
}

void TestPlayListAspectListViewModel::rereadDataResets()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);

    QSignalSpy aboutToReset(model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    // rereadData resets the model from the renderer's current items, called directly or through
    // the meta-object, without running the chain.
    model->rereadData();
    QVERIFY(QMetaObject::invokeMethod(model, "rereadData"));
    QCOMPARE(aboutToReset.count(), 2);
    QCOMPARE(reset.count(), 2);
    // The renderer is not run for it.
    QCOMPARE(updateView.count(), 0);
    QCOMPARE(model->rowCount(), 2);
}

void TestPlayListAspectListViewModel::mediaUpdatesReachTheRows()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2", "m1", "m3", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle);
    // Title order is apple, Mango and then Zebra three times, so m1 fills rows 2 to 4.
    QCOMPARE(rowNames(model), QStringList({ "m2", "m3", "m1", "m1", "m1" }));

    QSignalSpy dataChanged(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    const SharedMediaPointer m1 = database()->mediaByID(mediaIDs_.value("m1"));
    m1->setLastError(QStringLiteral("Decoder failed"));

    // One single-row signal per row that shows the media, in row order.
    QCOMPARE(dataChanged.count(), 3);
    for (int i = 0; i < 3; ++i) {
        const QModelIndex topLeft = dataChanged.at(i).at(0).value<QModelIndex>();
        const QModelIndex bottomRight = dataChanged.at(i).at(1).value<QModelIndex>();
        QCOMPARE(topLeft, model->index(i + 2, 0));
        QCOMPARE(bottomRight, topLeft);
        // The roles list is empty, which by the model convention means any role may have changed.
        QCOMPARE(dataChanged.at(i).at(2).value<QList<int>>(), QList<int>());
        QCOMPARE(topLeft.data(34).toMap().value("errorDetected"), QVariant(true));
    }
    QCOMPARE(reset.count(), 0);

    // A new play count is announced too.
    const SharedMediaPointer m2 = database()->mediaByID(mediaIDs_.value("m2"));
    // A new play count is a media update too; m2 shows at row 0.
    m2->incrementPlayCount();
    QCOMPARE(dataChanged.count(), 4);
    QCOMPARE(dataChanged.at(3).at(0).value<QModelIndex>(), model->index(0, 0));

    // A media that no row shows changes nothing.
    database()->mediaByID(mediaIDs_.value("m6"))->setLastError(QStringLiteral("gone"));
    QCOMPARE(dataChanged.count(), 4);

    // Rows follow the current order.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    dataChanged.clear();
    m1->clearLastError();
    QCOMPARE(dataChanged.count(), 3);
    QList<int> rows;
    for (const QList<QVariant> &signal : dataChanged)
        rows.append(signal.at(0).value<QModelIndex>().row());
    QCOMPARE(rows, QList<int>({ 0, 2, 4 }));
}

void TestPlayListAspectListViewModel::mediaUpdatesFollowTheAspect()
{
    // A second library with a media of the same id as m1.
    MediaDatabaseFixture otherFixture;
    QVERIFY(otherFixture.isValid());
    MediaDatabase *otherDatabase = otherFixture.database();
    const int otherID = SongLibrary::storeSong(
            otherDatabase, library_->path(QStringLiteral("w/d1.song")), "TITLE=Elsewhere\n");
    // The ids match, so only the database an update comes from tells the two media apart.
    QCOMPARE(otherID, mediaIDs_.value("m1"));
    // otherOwner, declared after the fixture, is destroyed first, taking the other playlist and
    // aspect before the other database goes.
    QObject otherOwner;
    auto *otherPlayList = new PlayList(&otherOwner, otherDatabase, QStringLiteral("others"));
    otherPlayList->appendMediaIDs(MediaIDList({ otherID }));
    auto *otherAspect = new PlayListAspect(otherPlayList, QStringLiteral("main"));

    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);
    QSignalSpy dataChanged(model, &QAbstractItemModel::dataChanged);
    const SharedMediaPointer m1 = database()->mediaByID(mediaIDs_.value("m1"));
    const SharedMediaPointer elsewhere = otherDatabase->mediaByID(otherID);

    // Only the database of the renderer's own playlist counts.
    elsewhere->setLastError(QStringLiteral("x"));
    QCOMPARE(dataChanged.count(), 0);
    m1->setLastError(QStringLiteral("x"));
    QCOMPARE(dataChanged.count(), 1);

    // Out of its aspect, the model hears nothing more.
    PlayListAspect *aspect = renderer->playListAspect();
    // Out of its aspect, the renderer is put under owner_.
    aspect->removeExtension(renderer);
    renderer->setParent(owner_.get());
    m1->setLastError(QStringLiteral("y"));
    QCOMPARE(dataChanged.count(), 1);

    // In an aspect of the other library, it hears that library alone, once.
    otherAspect->appendExtension(renderer);
    // In the other aspect and after a run, the model shows one row, the other library's media.
    otherAspect->update();
    QCOMPARE(model->rowCount(), 1);
    m1->setLastError(QStringLiteral("z"));
    // m1 of the first library no longer reaches the model; the other library's media with the same
    // id does, at row 0.
    QCOMPARE(dataChanged.count(), 1);
    elsewhere->setLastError(QStringLiteral("y"));
    QCOMPARE(dataChanged.count(), 2);
    QCOMPARE(dataChanged.last().at(0).value<QModelIndex>(), model->index(0, 0));
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("Elsewhere"));

    // Back in the first aspect: its library again.
    otherAspect->removeExtension(renderer);
    aspect->appendExtension(renderer);
    aspect->update();
    elsewhere->setLastError(QStringLiteral("z"));
    QCOMPARE(dataChanged.count(), 2);
    m1->clearLastError();
    QCOMPARE(dataChanged.count(), 3);
}

void TestPlayListAspectListViewModel::mediaUpdatesAfterTheDatabaseWent()
{
    // A library that goes before the view that shows it, as at shut-down:
    // leaving the aspect afterwards must not touch the deleted database.
    auto otherFixture = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(otherFixture->isValid());
    QObject otherOwner;
    auto *otherPlayList = new PlayList(&otherOwner, otherFixture->database(), QStringLiteral("x"));
    auto *aspect = new PlayListAspect(otherPlayList, QStringLiteral("main"));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    QVERIFY(renderer);
    // The database is destroyed while the renderer is still in the aspect over it.
    otherFixture.reset();
    aspect->removeExtension(renderer);
    // Under otherOwner, the renderer is deleted with it when the test ends.
    renderer->setParent(&otherOwner);
    QVERIFY(renderer->playListAspect() == nullptr);
}

void TestPlayListAspectListViewModel::metaObjectSurface()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    PlayListAspectListViewModel *model = modelOf(renderer);

    const QMetaObject *meta = model->metaObject();
    // count is a read-only int property with no notify signal and not constant, so QML bindings on
    // it are not evaluated again, as qmlCountDoesNotNotify shows.
    const QMetaProperty count = meta->property(meta->indexOfProperty("count"));
    QVERIFY(count.isValid());
    QCOMPARE(count.metaType(), QMetaType::fromType<int>());
    QVERIFY(count.isReadable());
    QVERIFY(!count.isWritable());
    QVERIFY(!count.hasNotifySignal());
    QVERIFY(!count.isConstant());

    // rereadData is a public slot; handleMediaUpdated is a private slot taking an int.
    const QMetaMethod reread = meta->method(meta->indexOfMethod("rereadData()"));
    QCOMPARE(reread.methodType(), QMetaMethod::Slot);
    QCOMPARE(reread.access(), QMetaMethod::Public);
    const QMetaMethod handle = meta->method(meta->indexOfMethod("handleMediaUpdated(int)"));
    QCOMPARE(handle.methodType(), QMetaMethod::Slot);
    QCOMPARE(handle.access(), QMetaMethod::Private);
    // get(int) is an invokable method, not a slot, returning a QVariant.
    const QMetaMethod get = meta->method(meta->indexOfMethod("get(int)"));
    QCOMPARE(get.methodType(), QMetaMethod::Method);
    QCOMPARE(get.returnMetaType(), QMetaType::fromType<QVariant>());

    // The renderer's way in: a constant read-only object property and an
    // invokable returning the list model.
    const QMetaObject *rendererMeta = renderer->metaObject();
    const QMetaProperty modelProperty =
            rendererMeta->property(rendererMeta->indexOfProperty("model"));
    QVERIFY(modelProperty.isValid());
    QCOMPARE(modelProperty.metaType(), QMetaType::fromType<QObject *>());
    QVERIFY(modelProperty.isConstant());
    QVERIFY(!modelProperty.isWritable());
    const QMetaMethod modelMethod = rendererMeta->method(rendererMeta->indexOfMethod("model()"));
    QCOMPARE(modelMethod.methodType(), QMetaMethod::Method);
    QCOMPARE(modelMethod.returnMetaType(), QMetaType::fromType<QAbstractListModel *>());
}

void TestPlayListAspectListViewModel::qmlReadsTheRoles()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m4" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    std::unique_ptr<QQuickView> view = showScene(renderer);
    QVERIFY(view);
    QObject *root = view->rootObject();
    // The scene's listModel binding read the model from the renderer's property.
    QCOMPARE(root->property("listModel").value<QObject *>(), renderer->model());
    // shownCount is the Repeater's count, one delegate per row.
    QCOMPARE(root->property("shownCount").toInt(), 3);

    struct Expected
    {
        const char *name;
        const char *title;
        const char *trackNo;
        const char *playTime;
        const char *key;
    };
    const Expected rows[] = {
        { "m3", "Mango", "1", " 62:05", "Alpha | Solo" },
        { "m1", "Zebra", "7", "  3:20", "Beta | Second" },
        { "m4", "c1.song", "0", "  0:00", "" },
    };
    for (int i = 0; i < 3; ++i) {
        QQuickItem *row = delegateAt(view.get(), i);
        QVERIFY(row);
        QCOMPARE(row->property("index").toInt(), i);
        QCOMPARE(row->property("title").toString(), QString::fromUtf8(rows[i].title));
        QCOMPARE(row->property("mediaID").toInt(), mediaIDs_.value(rows[i].name));
        QCOMPARE(row->property("playListID").toInt(), renderer->items().at(i)->playListID());
        QCOMPARE(row->property("trackNo").toString(), QString::fromUtf8(rows[i].trackNo));
        QCOMPARE(row->property("playTime").toString(), QString::fromUtf8(rows[i].playTime));
        QCOMPARE(row->property("key").toString(), QString::fromUtf8(rows[i].key));
        QCOMPARE(row->property("groupID").toInt(), -1);
        QCOMPARE(row->property("mapGroupID").toInt(), -1);
        QCOMPARE(row->property("showInfo").toBool(), false);
        QCOMPARE(row->property("error").toBool(), false);
        // The standard roles have no names in QML; the model's do.
        QCOMPARE(row->property("hasDisplay").toBool(), false);
        QCOMPARE(row->property("modelGroupID").toBool(), true);
    }

    // get() and the media object it names, and nothing beyond the rows.
    QVariant value;
    // mediaTitleOf reads get(i).media.title in QML, so the media object must be reachable as a
    // QObject with a title property.
    QVERIFY(QMetaObject::invokeMethod(root, "mediaTitleOf", Q_RETURN_ARG(QVariant, value),
                                      Q_ARG(QVariant, 1)));
    QCOMPARE(value.toString(), QStringLiteral("Zebra"));
    QVERIFY(QMetaObject::invokeMethod(root, "mediaIDOf", Q_RETURN_ARG(QVariant, value),
                                      Q_ARG(QVariant, 0)));
    QCOMPARE(value.toInt(), mediaIDs_.value("m3"));
    // Out of range, get returns an invalid QVariant, which QML sees as undefined.
    for (int index : { -1, 3 }) {
        QVERIFY(QMetaObject::invokeMethod(root, "isUndefined", Q_RETURN_ARG(QVariant, value),
                                          Q_ARG(QVariant, index)));
        QVERIFY2(value.toBool(), qPrintable(QString::number(index)));
    }
    // The media stays C++'s: a garbage collection leaves it alone.
    view->engine()->collectGarbage();
    // Posted deferred deletes are flushed, so a media the collector had taken would already be
    // gone when read again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(QMetaObject::invokeMethod(root, "mediaTitleOf", Q_RETURN_ARG(QVariant, value),
                                      Q_ARG(QVariant, 1)));
    QCOMPARE(value.toString(), QStringLiteral("Zebra"));

    // Showing the window renders the delegates with the software backend chosen in initTestCase.
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void TestPlayListAspectListViewModel::qmlFollowsResetsAndUpdates()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    std::unique_ptr<QQuickView> view = showScene(renderer);
    QVERIFY(view);
    QObject *root = view->rootObject();
    // titles reads the title of each delegate the Repeater holds now; ? marks a missing one.
    const auto titles = [&view, root] {
        QStringList list;
        for (int i = 0; i < root->property("shownCount").toInt(); ++i) {
            QQuickItem *row = delegateAt(view.get(), i);
            list.append(row ? row->property("title").toString() : QStringLiteral("?"));
        }
        return list;
    };
    QCOMPARE(titles(), QStringList({ "Mango", "Zebra", "apple" }));

    // A header sort reaches the scene through the reset.
    renderer->model()->sort(2, Qt::DescendingOrder);
    // Sorting is asked of the model itself, as a header click would do: Zebra, Mango, apple, case
    // aside.
    QCOMPARE(titles(), QStringList({ "Zebra", "Mango", "apple" }));
    // So does a change of the playlist.
    playList->appendMediaIDs(ids({ "m5" }));
    // Lone takes its sorted place, before apple.
    QCOMPARE(titles(), QStringList({ "Zebra", "Mango", "Lone", "apple" }));

    // A media update refreshes the delegate of its row in place.
    QPointer<QQuickItem> zebra = delegateAt(view.get(), 0);
    // The delegate is kept in a QPointer and compared afterwards, showing the row was updated in
    // place rather than rebuilt.
    QVERIFY(zebra);
    QCOMPARE(zebra->property("error").toBool(), false);
    database()->mediaByID(mediaIDs_.value("m1"))->setLastError(QStringLiteral("broken"));
    // QTRY_COMPARE processes events until the delegate's binding picks up the new map.
    QTRY_COMPARE(zebra->property("error").toBool(), true);
    QCOMPARE(delegateAt(view.get(), 0), zebra.data());
    QCOMPARE(delegateAt(view.get(), 1)->property("error").toBool(), false);
}

void TestPlayListAspectListViewModel::qmlCountDoesNotNotify()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    std::unique_ptr<QQuickView> view = showScene(renderer);
    QVERIFY(view);
    QObject *root = view->rootObject();
    QCOMPARE(root->property("countAtStart").toInt(), 2);

    // Three appended media: 2 + 3 = 5 rows.
    playList->appendMediaIDs(ids({ "m5", "m2", "m6" }));
    // The views follow the reset; a binding on count is not evaluated again,
    // while reading it anew gives the new number.
    QCOMPARE(root->property("shownCount").toInt(), 5);
    QCOMPARE(root->property("countAtStart").toInt(), 2);
    QVariant now;
    QVERIFY(QMetaObject::invokeMethod(root, "countNow", Q_RETURN_ARG(QVariant, now)));
    QCOMPARE(now.toInt(), 5);
}

void TestPlayListAspectListViewModel::qmlViewOutlivesTheRenderer()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    std::unique_ptr<QQuickView> view = showScene(renderer);
    QVERIFY(view);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QCOMPARE(view->rootObject()->property("shownCount").toInt(), 3);

    // The model goes with its renderer, and the scene is left without rows.
    QPointer<QAbstractListModel> model = renderer->model();
    // Deleting the aspect deletes its links, the renderer among them, and with it the renderer's
    // child model.
    delete renderer->playListAspect();
    QVERIFY(model.isNull());
    // The Repeater shows no rows once the model is gone.
    QCOMPARE(view->rootObject()->property("shownCount").toInt(), 0);
    // One more frame is rendered with the model gone.
    view->grabWindow();
}

VELLORA_TEST_MAIN(TestPlayListAspectListViewModel)

#include "tst_playlistaspectlistviewmodel.moc"
