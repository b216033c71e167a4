/*
 * Checks a QML-declared settings group that loads the properties declared on it, in QML or in a
 * C++ subclass, from a shared QSettings store and saves them back under its group name. Nested
 * groups form slash-joined paths. Each test gets a fresh temporary folder whose settings.ini is
 * set as the store before a new QML engine builds the groups, and results are read back by parsing
 * the file's text. A group loads when completed, and changes start its child save timer. Explicit
 * load and save walk the listed child groups in declaration order, and destroying a group with
 * autoSave writes at once.
 */
#include "globalconfiguration.h"
#include "settingsgroup.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

// A group with a stored property of its own, declared in C++, whose notify
// signal carries the new value.
class LevelGroup : public SettingsGroup
{
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)

public:
    int level() const { return level_; }
    // Returns early on an equal value, so only a real change emits levelChanged.
    void setLevel(int level)
    {
        if (level == level_)
            return;
        level_ = level;
        emit levelChanged(level_);
    }

signals:
    // Unlike the notify signals of properties declared in QML, this one carries the new value; the
    // group's explicit load emits it with the loaded value.
    void levelChanged(int level);

private:
    // The value before any load, 3, which the group records as level's default.
    int level_ = 3;
};

// Groups are declared in QML, as the interface declares them, and every test
// works on an INI file of its own in a temporary folder. What a group saved is
// read back from the file's text, not through QSettings: a second QSettings in
// this process would share the first one's unwritten changes.
class TestSettingsGroup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void declaredValuesBecomeDefaults();
    void save_data();
    void save();
    void loadConvertsStoredText_data();
    void loadConvertsStoredText();
    void varPropertyComparesStoredTextTyped_data();
    void varPropertyComparesStoredTextTyped();
    void missingKeyLoadsDefault();
    void nativeNotifySignalCarriesValue();
    void unconvertibleValueWarnsAndKeepsValue();
    void loadAndSaveSignals();

    void nestedGroups_data();
    void nestedGroups();
    void renamingUpdatesChildrenOnly();
    void resetToDefaultValues();
    void setCurrentValuesAsDefaultValues();
    void settersNotifyOnlyOnChange_data();
    void settersNotifyOnlyOnChange();
    void groupsListProperty();
    void destroyedListedGroupIsSkipped();
    void bareGroupStoresNothing();

    void saveFollowsChangeAfterDelay();
    void secondChangeRestartsDelay();
    void explicitLoadNotifiesEveryProperty_data();
    void explicitLoadNotifiesEveryProperty();
    void destructionSaves_data();
    void destructionSaves();

    void sameFileNameKeepsSettingsObject();
    void otherFileNameOpensOtherFile();
    void noFileNameUsesPlatformStore();
    void settingsFileFromGlobalConfiguration();

private:
    // The same path that init hands to setSettingsFileName.
    QString iniPath() const { return dir_->filePath(QStringLiteral("settings.ini")); }
    // Every "group/key" of the settings file with its text; keys outside any
    // group have no prefix.
    QMap<QString, QString> fileEntries() const;
    QString fileEntry(const QString &key) const { return fileEntries().value(key); }
    void writeIni(const QByteArray &contents);
    // Builds the QML after the imports; null (and the errors printed) on failure.
    std::unique_ptr<QObject> create(const QByteArray &qml);
    static SettingsGroup *group(QObject *object) { return qobject_cast<SettingsGroup *>(object); }
    // The group's save timer, found as a QTimer among the group's children.
    static QTimer *saveTimer(QObject *group) { return group->findChild<QTimer *>(); }

    // Replaced in init before each test and dropped in cleanup, which removes the folder with its
    // files.
    std::unique_ptr<QTemporaryDir> dir_;
    // A fresh engine for each test, so nothing the engine held carries over from one test to the
    // next.
    std::unique_ptr<QQmlEngine> engine_;
};

// Its declared values, 80 and declared, become the group's defaults, and the file contents are
// compared against them.
static const QByteArray playerGroup = "SettingsGroup {\n"
                                      "    groupName: \"player\"\n"
                                      "    property int volume: 80\n"
                                      "    property string title: \"declared\"\n"
                                      "}\n";

void TestSettingsGroup::initTestCase()
{
    // The organisation and application names decide where QSettings keeps the platform store, as
    // noFileNameUsesPlatformStore checks.
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane Softworks"));
    QCoreApplication::setApplicationName(QStringLiteral("Vellora"));
    // Both registrations must return a non-negative type id. LevelGroup goes into the same module
    // so the QML snippets can create it.
    QVERIFY(SettingsGroup::registerQmlType("net.nimbrel.vellor", 1, 0) >= 0);
    QVERIFY(qmlRegisterType<LevelGroup>("net.nimbrel.vellor", 1, 0, "LevelGroup") >= 0);
}

void TestSettingsGroup::init()
{
    // A new folder for each test, so no file left by one test is read by the next.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Points the store at the new folder's settings.ini before any group is created.
    SettingsGroup::setSettingsFileName(iniPath());
    engine_ = std::make_unique<QQmlEngine>();
}

void TestSettingsGroup::cleanup()
{
    // The engine is dropped first, then the folder together with its files.
    engine_.reset();
    dir_.reset();
}

QMap<QString, QString> TestSettingsGroup::fileEntries() const
{
    QMap<QString, QString> entries;
    QString section;
    const QStringList lines = VelloraTest::readTextFile(iniPath()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // A section header sets the prefix for the keys below it; a line without '=' is skipped.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // Sub-groups are written with backslashes inside the section.
        QString key = line.left(equals);
        key.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // QSettings writes keys that belong to no group under [General], and those are kept
        // unprefixed. For example, the line b\y=20 under [a] becomes a/b/y mapped to 20.
        if (section != QLatin1String("General"))
            key = section + QLatin1Char('/') + key;
        // The text after the first '=' is kept exactly as written, any further '=' included.
        entries.insert(key, line.mid(equals + 1));
    }
    return entries;
}

void TestSettingsGroup::writeIni(const QByteArray &contents)
{
    // QVERIFY here returns only from writeIni, so the calling test goes on but is already marked
    // failed.
    QVERIFY(VelloraTest::writeFile(iniPath(), contents));
}

std::unique_ptr<QObject> TestSettingsGroup::create(const QByteArray &qml)
{
    QQmlComponent component(engine_.get());
    // The imports are put in front of every snippet, so tests pass only the group declarations.
    component.setData("import QtQml\nimport net.nimbrel.vellor 1.0\n" + qml, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning() << component.errors();
    return object;
}

void TestSettingsGroup::declaredValuesBecomeDefaults()
{
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    QCOMPARE(root->property("volume"), QVariant(80));
    const QMap<QString, QVariant> expected{ { QStringLiteral("title"), QStringLiteral("declared") },
                                            { QStringLiteral("volume"), 80 } };
    // Only the two declared properties appear among the defaults, keyed by name; the group's own
    // properties such as groupName do not.
    QCOMPARE(group(root.get())->defaultValues(), expected);
    // A group without a parent group has its own name as its full name.
    QCOMPARE(group(root.get())->fullGroupName(), QStringLiteral("player"));
    // Loading at completion is no change: nothing is scheduled, nothing written.
    QVERIFY(!saveTimer(root.get())->isActive());
    QVERIFY(!QFile::exists(iniPath()));
}

void TestSettingsGroup::save_data()
{
    QTest::addColumn<QByteArray>("stored"); // the file before the group exists
    QTest::addColumn<bool>("saveDefaults");
    QTest::addColumn<int>("newVolume"); // 0: left as loaded
    QTest::addColumn<QString>("expected"); // the stored volume; null: no key

    // In the rows without a stored file, saveDefaults writes the unchanged 80; without it, only a
    // changed volume is written.
    QTest::newRow("defaults saved") << QByteArray() << true << 0 << QStringLiteral("80");
    QTest::newRow("defaults saved, changed") << QByteArray() << true << 75 << QStringLiteral("75");
    QTest::newRow("defaults not saved") << QByteArray() << false << 0 << QString();
    QTest::newRow("defaults not saved, changed")
            << QByteArray() << false << 75 << QStringLiteral("75");
    // The file gives the value back as text; it still counts as the default.
    QTest::newRow("stored default removed")
            << QByteArray("[player]\nvolume=80\n") << false << 0 << QString();
    // The file's 60 is loaded, then the volume is set back to 80, which equals the default, so the
    // save removes the key.
    QTest::newRow("stored value back to default removed")
            << QByteArray("[player]\nvolume=60\n") << false << 80 << QString();
    // A stored value of 60 that differs from the default and is left alone is written back
    // unchanged.
    QTest::newRow("stored value kept")
            << QByteArray("[player]\nvolume=60\n") << false << 0 << QStringLiteral("60");
}

void TestSettingsGroup::save()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, saveDefaults);
    QFETCH(int, newVolume);
    QFETCH(QString, expected);

    // A null QByteArray marks the rows that start with no file at all.
    if (!stored.isNull())
        writeIni(stored);
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    group(root.get())->setSaveDefaults(saveDefaults);
    // Zero means the loaded volume is left as it is.
    if (newVolume)
        root->setProperty("volume", newVolume);
    group(root.get())->save();

    QMap<QString, QString> expectedEntries;
    // title is never changed, so it reaches the file only when defaults are saved.
    if (saveDefaults)
        expectedEntries.insert(QStringLiteral("player/title"), QStringLiteral("declared"));
    if (!expected.isNull())
        expectedEntries.insert(QStringLiteral("player/volume"), expected);
    // Only the declared properties are stored, never the group's own ones.
    QCOMPARE(fileEntries(), expectedEntries);
}

void TestSettingsGroup::loadConvertsStoredText_data()
{
    QTest::addColumn<QByteArray>("declaration");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("int") << QByteArray("property int value: 1") << QByteArray("42") << QVariant(42);
    QTest::newRow("negative int") << QByteArray("property int value: 1") << QByteArray("-7")
                                  << QVariant(-7);
    QTest::newRow("bool false") << QByteArray("property bool value: true") << QByteArray("false")
                                << QVariant(false);
    QTest::newRow("bool true") << QByteArray("property bool value: false") << QByteArray("true")
                               << QVariant(true);
    QTest::newRow("real") << QByteArray("property real value: 1.5") << QByteArray("0.25")
                          << QVariant(0.25);
    QTest::newRow("string") << QByteArray("property string value: \"x\"") << QByteArray("hello")
                            << QVariant(QStringLiteral("hello"));
    // A string property keeps digits as text, so 80 here must load as the string, not the number.
    QTest::newRow("string of digits") << QByteArray("property string value: \"x\"")
                                      << QByteArray("80") << QVariant(QStringLiteral("80"));
}

void TestSettingsGroup::loadConvertsStoredText()
{
    QFETCH(QByteArray, declaration);
    QFETCH(QByteArray, stored);
    QFETCH(QVariant, expected);

    // A one-key file under group g, written before the group exists so that the load on completion
    // reads it.
    writeIni("[g]\nvalue=" + stored + "\n");
    std::unique_ptr<QObject> root =
            create("SettingsGroup { groupName: \"g\"; " + declaration + " }");
    QVERIFY(root);
    const QVariant value = root->property("value");
    // The loaded value must carry the declared property's type, not that of the text read from the
    // file.
    QCOMPARE(value.metaType(), expected.metaType());
    QCOMPARE(value, expected);

    // Saved back as the same text.
    group(root.get())->save();
    QCOMPARE(fileEntry(QStringLiteral("g/value")), QString::fromUtf8(stored));
}

void TestSettingsGroup::varPropertyComparesStoredTextTyped_data()
{
    QTest::addColumn<QByteArray>("declared");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("kept");

    // kept tells whether the key survives a save with saveDefaults off, that is, whether the text
    // differs from the declared value once read as that value's type.
    QTest::newRow("int, same") << QByteArray("80") << QByteArray("80") << false;
    QTest::newRow("int, other") << QByteArray("80") << QByteArray("81") << true;
    QTest::newRow("real, same") << QByteArray("0.5") << QByteArray("0.5") << false;
    QTest::newRow("bool, same") << QByteArray("true") << QByteArray("true") << false;
    QTest::newRow("bool, other") << QByteArray("true") << QByteArray("false") << true;
    // Text that cannot be read as the declared number counts as different, so the key is kept.
    QTest::newRow("int, not a number") << QByteArray("80") << QByteArray("loud") << true;
}

void TestSettingsGroup::varPropertyComparesStoredTextTyped()
{
    QFETCH(QByteArray, declared);
    QFETCH(QByteArray, stored);
    QFETCH(bool, kept);

    // An untyped property takes the file's text as it is.
    writeIni("[g]\nlevel=" + stored + "\n");
    std::unique_ptr<QObject> root =
            create("SettingsGroup { groupName: \"g\"; saveDefaults: false; property var level: "
                   + declared + " }");
    QVERIFY(root);
    QCOMPARE(root->property("level").toString(), QString::fromUtf8(stored));

    // The stored text is compared with the declared value read as its type: 80 matches 80 and is
    // removed, while 81 or loud does not match and stays.
    group(root.get())->save();
    QCOMPARE(fileEntries().contains(QStringLiteral("g/level")), kept);
}

void TestSettingsGroup::missingKeyLoadsDefault()
{
    writeIni("[player]\nvolume=50\n");
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    // volume comes from the file and title from the declaration.
    QCOMPARE(root->property("volume"), QVariant(50));
    root->setProperty("title", QStringLiteral("changed"));

    // The key has gone from the file meanwhile: the declared value comes back.
    group(root.get())->setAutoSave(false);
    // settings() is the shared QSettings that the group reads, so a key removed there is missing
    // at the next load.
    SettingsGroup::settings()->remove(QStringLiteral("player/title"));
    // The missing key brings back the declared title over the changed one, while the stored volume
    // of 50 is loaded again.
    group(root.get())->load();
    QCOMPARE(root->property("title"), QVariant(QStringLiteral("declared")));
    QCOMPARE(root->property("volume"), QVariant(50));
}

void TestSettingsGroup::nativeNotifySignalCarriesValue()
{
    writeIni("[lv]\nlevel=7\n");
    // The load on completion has already set level to 7 from the file.
    std::unique_ptr<QObject> root = create("LevelGroup { groupName: \"lv\" }");
    QVERIFY(root);
    auto *levels = qobject_cast<LevelGroup *>(root.get());
    QVERIFY(levels);
    QCOMPARE(levels->level(), 7);
    // The default is what level held before loading, the 3 from the member initialiser.
    QCOMPARE(levels->defaultValues().value(QStringLiteral("level")), QVariant(3));

    QSignalSpy levelChanged(levels, &LevelGroup::levelChanged);
    // An explicit load emits levelChanged even though level is already 7, passes 7 as the
    // argument, and starts the save timer.
    levels->load();
    QCOMPARE(levelChanged.count(), 1);
    QCOMPARE(levelChanged.at(0).at(0), QVariant(7));
    QVERIFY(saveTimer(levels)->isActive());

    levels->setSaveDefaults(false);
    // Back at the default with saveDefaults off, so the save removes lv/level.
    levels->setLevel(3);
    levels->save();
    QVERIFY(!fileEntries().contains(QStringLiteral("lv/level")));
}

void TestSettingsGroup::unconvertibleValueWarnsAndKeepsValue()
{
    writeIni("[player]\nvolume=loud\ntitle=stored\n");
    // Expected before create, because the load and its warning happen while the component is
    // completed. QTest fails the test if the message never appears.
    QTest::ignoreMessage(QtWarningMsg, "Could not set property volume = loud.");
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    // volume keeps its declared 80.
    QCOMPARE(root->property("volume"), QVariant(80));
    // The load went on with the next property.
    QCOMPARE(root->property("title"), QVariant(QStringLiteral("stored")));
}

void TestSettingsGroup::loadAndSaveSignals()
{
    // Before the group: it saves once more on its way out.
    QStringList events;
    std::unique_ptr<QObject> root = create("SettingsGroup {\n"
                                           "    groupName: \"a\"\n"
                                           "    property int x: 1\n"
                                           "    SettingsGroup { groupName: \"b\"; property "
                                           "int y: 2; autoLoad: false; autoSave: false }\n"
                                           "}\n");
    QVERIFY(root);
    SettingsGroup *parent = group(root.get());
    SettingsGroup *child = root->findChild<SettingsGroup *>();
    QVERIFY(child);

    // Connects one argument-free signal of a group to a lambda that appends the group's name and
    // the signal's label.
    auto record = [&events](SettingsGroup *g, void (SettingsGroup::*signal)(), const char *what) {
        QObject::connect(g, signal, g, [&events, g, what] {
            events.append(g->groupName() + QLatin1Char(' ') + QLatin1String(what));
        });
    };
    for (SettingsGroup *g : { parent, child }) {
        record(g, &SettingsGroup::aboutToLoad, "aboutToLoad");
        record(g, &SettingsGroup::loaded, "loaded");
        record(g, &SettingsGroup::aboutToSave, "aboutToSave");
    }
    // When a group says it saved, its values are in the file.
    connect(parent, &SettingsGroup::saved, this, [&] {
        events.append(QStringLiteral("a saved, file has y=") + fileEntry(QStringLiteral("a/b/y")));
    });
    connect(child, &SettingsGroup::saved, this, [&] {
        events.append(QStringLiteral("b saved, file has y=") + fileEntry(QStringLiteral("a/b/y")));
    });

    // Children follow whatever their own autoLoad and autoSave say.
    parent->load();
    parent->save();
    // Load and save each run the parent's opening signal, then the child's whole cycle, then the
    // parent's closing signal. The child takes part although its own autoLoad and autoSave are
    // off, and b's saved comes only once y=2 is in the file.
    const QStringList expected{
        QStringLiteral("a aboutToLoad"),
        QStringLiteral("b aboutToLoad"),
        QStringLiteral("b loaded"),
        QStringLiteral("a loaded"),
        QStringLiteral("a aboutToSave"),
        QStringLiteral("b aboutToSave"),
        QStringLiteral("b saved, file has y=2"),
        QStringLiteral("a saved, file has y=2"),
    };
    QCOMPARE(events, expected);
}

void TestSettingsGroup::nestedGroups_data()
{
    QTest::addColumn<QByteArray>("qml");

    // The two rows differ only in whether groupName is set before or after the nested groups and
    // properties, and they expect the same full names.
    QTest::newRow("names first") << QByteArray("SettingsGroup {\n"
                                               "  groupName: \"a\"; property int x: 1\n"
                                               "  SettingsGroup {\n"
                                               "    objectName: \"b\"; groupName: \"b\"\n"
                                               "    property int y: 2\n"
                                               "    SettingsGroup {\n"
                                               "      objectName: \"c\"; groupName: \"c\"\n"
                                               "      property int z: 3\n"
                                               "    }\n"
                                               "  }\n"
                                               "}\n");
    QTest::newRow("names last") << QByteArray("SettingsGroup {\n"
                                              "  property int x: 1\n"
                                              "  SettingsGroup {\n"
                                              "    objectName: \"b\"; property int y: 2\n"
                                              "    SettingsGroup {\n"
                                              "      objectName: \"c\"; property int z: 3\n"
                                              "      groupName: \"c\"\n"
                                              "    }\n"
                                              "    groupName: \"b\"\n"
                                              "  }\n"
                                              "  groupName: \"a\"\n"
                                              "}\n");
}

void TestSettingsGroup::nestedGroups()
{
    QFETCH(QByteArray, qml);

    // Keys of nested groups sit inside the top section as backslash-separated paths.
    writeIni("[a]\nx=10\nb\\y=20\nb\\c\\z=30\n");
    std::unique_ptr<QObject> root = create(qml);
    QVERIFY(root);
    QObject *b = root->findChild<QObject *>(QStringLiteral("b"));
    QObject *c = root->findChild<QObject *>(QStringLiteral("c"));
    QVERIFY(b);
    QVERIFY(c);
    QCOMPARE(group(b)->fullGroupName(), QStringLiteral("a/b"));
    QCOMPARE(group(c)->fullGroupName(), QStringLiteral("a/b/c"));
    QCOMPARE(root->property("x"), QVariant(10));
    QCOMPARE(b->property("y"), QVariant(20));
    QCOMPARE(c->property("z"), QVariant(30));

    root->setProperty("x", 11);
    b->setProperty("y", 21);
    c->setProperty("z", 31);
    QSignalSpy cSaved(c, SIGNAL(saved()));
    group(root.get())->save();
    // c's own saved fires once, so the root's save reached the grandchild.
    QCOMPARE(cSaved.count(), 1);
    const QMap<QString, QString> expected{ { QStringLiteral("a/x"), QStringLiteral("11") },
                                           { QStringLiteral("a/b/y"), QStringLiteral("21") },
                                           { QStringLiteral("a/b/c/z"), QStringLiteral("31") } };
    // Every changed value is written at the path built from the nested group names.
    QCOMPARE(fileEntries(), expected);
}

void TestSettingsGroup::renamingUpdatesChildrenOnly()
{
    std::unique_ptr<QObject> root = create("SettingsGroup {\n"
                                           "  groupName: \"a\"\n"
                                           "  SettingsGroup {\n"
                                           "    objectName: \"b\"; groupName: \"b\"\n"
                                           "    SettingsGroup { objectName: \"c\"; groupName: "
                                           "\"c\" }\n"
                                           "  }\n"
                                           "}\n");
    QVERIFY(root);
    SettingsGroup *a = group(root.get());
    SettingsGroup *b = root->findChild<SettingsGroup *>(QStringLiteral("b"));
    SettingsGroup *c = root->findChild<SettingsGroup *>(QStringLiteral("c"));
    QVERIFY(b);
    QVERIFY(c);
    QSignalSpy aChanged(a, &SettingsGroup::groupNameChanged);
    QSignalSpy bChanged(b, &SettingsGroup::groupNameChanged);

    a->setGroupName(QStringLiteral("r"));
    QCOMPARE(a->fullGroupName(), QStringLiteral("r"));
    QCOMPARE(aChanged.count(), 1);
    QCOMPARE(b->fullGroupName(), QStringLiteral("r/b"));
    // Only the direct children follow: b announces no change of its own.
    QCOMPARE(bChanged.count(), 0);
    QCOMPARE(c->fullGroupName(), QStringLiteral("a/b/c"));

    // Renaming b itself brings c along.
    b->setGroupName(QStringLiteral("s"));
    QCOMPARE(c->fullGroupName(), QStringLiteral("r/s/c"));
}

void TestSettingsGroup::resetToDefaultValues()
{
    // The [player2] section does not match the child's full name player/2, so the child loads
    // nothing and starts at 70.
    writeIni("[player]\nvolume=50\n[player2]\nvolume=40\n");
    std::unique_ptr<QObject> root = create("SettingsGroup {\n"
                                           "  groupName: \"player\"\n"
                                           "  property int volume: 80\n"
                                           "  property string title: \"declared\"\n"
                                           "  SettingsGroup { objectName: \"child\"; groupName: "
                                           "\"2\"; property int volume: 70 }\n"
                                           "}\n");
    QVERIFY(root);
    QObject *child = root->findChild<QObject *>(QStringLiteral("child"));
    QVERIFY(child);
    QCOMPARE(root->property("volume"), QVariant(50));
    root->setProperty("title", QStringLiteral("changed"));
    child->setProperty("volume", 10);

    QSignalSpy titleChanged(root.get(), SIGNAL(titleChanged()));
    QSignalSpy volumeChanged(root.get(), SIGNAL(volumeChanged()));
    group(root.get())->resetToDefaultValues();
    // The defaults are what the declaration said, not what the file had.
    QCOMPARE(root->property("volume"), QVariant(80));
    QCOMPARE(root->property("title"), QVariant(QStringLiteral("declared")));
    QVERIFY(titleChanged.count() >= 1);
    QVERIFY(volumeChanged.count() >= 1);
    // Resetting the parent leaves the child's changed 10 alone.
    QCOMPARE(child->property("volume"), QVariant(10));
}

void TestSettingsGroup::setCurrentValuesAsDefaultValues()
{
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    SettingsGroup *player = group(root.get());
    player->setSaveDefaults(false);
    root->setProperty("volume", 60);
    // The current values replace the recorded defaults, so 60 is now the default volume.
    player->setCurrentValuesAsDefaultValues();
    QCOMPARE(player->defaultValues().value(QStringLiteral("volume")), QVariant(60));

    player->save();
    // With saveDefaults off, both volume 60 and the declared title equal their defaults, so
    // nothing is written.
    QVERIFY(fileEntries().isEmpty());
    root->setProperty("volume", 80);
    player->save();
    // 80 is no longer the default, so it is written.
    QCOMPARE(fileEntry(QStringLiteral("player/volume")), QStringLiteral("80"));
    player->resetToDefaultValues();
    // Resetting returns the volume to the new default of 60, not the declared 80.
    QCOMPARE(root->property("volume"), QVariant(60));
}

void TestSettingsGroup::settersNotifyOnlyOnChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("groupName") << QByteArray("groupName") << QVariant(QStringLiteral("other"));
    QTest::newRow("autoLoad") << QByteArray("autoLoad") << QVariant(false);
    QTest::newRow("autoSave") << QByteArray("autoSave") << QVariant(false);
    QTest::newRow("saveDefaults") << QByteArray("saveDefaults") << QVariant(false);
}

void TestSettingsGroup::settersNotifyOnlyOnChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    // Built in C++ without QML; the four group properties are checked as plain notifying
    // properties.
    SettingsGroup settings;
    const QMetaProperty meta =
            settings.metaObject()->property(settings.metaObject()->indexOfProperty(property));
    // The spy listens on whichever notify signal the meta property names, so one test body covers
    // all four properties.
    QSignalSpy changed(&settings, meta.notifySignal());
    const QVariant before = settings.property(property);

    // Writing the current value back emits nothing.
    QVERIFY(settings.setProperty(property, before));
    QCOMPARE(changed.count(), 0);
    QVERIFY(settings.setProperty(property, value));
    QCOMPARE(settings.property(property), value);
    QCOMPARE(changed.count(), 1);
    QVERIFY(settings.setProperty(property, value));
    QCOMPARE(changed.count(), 1);
}

void TestSettingsGroup::groupsListProperty()
{
    std::unique_ptr<QObject> root = create("SettingsGroup {\n"
                                           "  groupName: \"a\"\n"
                                           "  SettingsGroup { objectName: \"b\"; groupName: "
                                           "\"b\"; property int y: 2 }\n"
                                           "  SettingsGroup { objectName: \"c\"; groupName: "
                                           "\"c\"; property int z: 3 }\n"
                                           "}\n");
    QVERIFY(root);
    // groups is a QML list property holding the child groups in declaration order.
    QQmlListReference groups(root.get(), "groups");
    QVERIFY(groups.isValid());
    QCOMPARE(groups.count(), 2);
    QCOMPARE(groups.at(0)->objectName(), QStringLiteral("b"));
    QCOMPARE(groups.at(1)->objectName(), QStringLiteral("c"));

    QPointer<QObject> b = groups.at(0);
    QPointer<QObject> c = groups.at(1);
    // Clearing the list takes the groups off it without deleting them.
    QVERIFY(groups.clear());
    QCOMPARE(groups.count(), 0);
    QVERIFY(b);
    QVERIFY(c);

    // Only listed groups are saved with their parent.
    QVERIFY(groups.append(c));
    QCOMPARE(groups.count(), 1);
    group(root.get())->save();
    const QMap<QString, QString> expected{ { QStringLiteral("a/c/z"), QStringLiteral("3") } };
    QCOMPARE(fileEntries(), expected);
}

void TestSettingsGroup::destroyedListedGroupIsSkipped()
{
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    std::unique_ptr<QObject> other = create("SettingsGroup { groupName: \"other\"; autoSave: "
                                            "false; property int w: 5 }");
    QVERIFY(other);
    // A group put on the list from outside is not the parent's child and can
    // go away first.
    QQmlListReference groups(root.get(), "groups");
    QVERIFY(groups.append(other.get()));
    other.reset();

    QSignalSpy saved(root.get(), SIGNAL(saved()));
    QSignalSpy loaded(root.get(), SIGNAL(loaded()));
    // Save and load pass over the destroyed entry and each emit once. The file holds only the
    // player's two values, defaults included.
    group(root.get())->save();
    group(root.get())->load();
    QCOMPARE(saved.count(), 1);
    QCOMPARE(loaded.count(), 1);
    const QMap<QString, QString> expected{
        { QStringLiteral("player/title"), QStringLiteral("declared") },
        { QStringLiteral("player/volume"), QStringLiteral("80") }
    };
    QCOMPARE(fileEntries(), expected);
}

void TestSettingsGroup::bareGroupStoresNothing()
{
    std::unique_ptr<QObject> root = create("SettingsGroup { groupName: \"bare\" }");
    QVERIFY(root);
    // A group with no declared properties records no defaults and writes nothing.
    QVERIFY(group(root.get())->defaultValues().isEmpty());
    group(root.get())->save();
    QVERIFY(fileEntries().isEmpty());

    // A bare group's own properties are all it watches.
    QVERIFY(!saveTimer(root.get())->isActive());
    group(root.get())->setSaveDefaults(false);
    // Changing saveDefaults, one of the group's own properties, starts the save timer.
    QVERIFY(saveTimer(root.get())->isActive());
}

void TestSettingsGroup::saveFollowsChangeAfterDelay()
{
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    QSignalSpy saved(root.get(), SIGNAL(saved()));

    // Half way through the delay nothing is saved. The look is taken by a
    // timer of its own, started before the change: Qt fires due timers in the
    // order they fall due, and the 1000 ms save timer falls due 950 ms after
    // its start at the earliest, so the look comes first however late a busy
    // machine comes round to either. Still -1 after the save: the save came
    // before the look.
    int savesHalfWay = -1;
    bool fileHalfWay = true;
    QTimer::singleShot(500, Qt::PreciseTimer, root.get(), [&] {
        savesHalfWay = int(saved.count());
        fileHalfWay = QFile::exists(iniPath());
    });
    // The change starts the save timer at once.
    root->setProperty("volume", 75);
    QVERIFY(saveTimer(root.get())->isActive());

    // Waits for the delayed save to write 75; QTRY processes events while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(fileEntry(QStringLiteral("player/volume")), QStringLiteral("75"),
                              10000);
    QCOMPARE(savesHalfWay, 0);
    QVERIFY(!fileHalfWay);
    QCOMPARE(saved.count(), 1);
    // After the save the timer is idle.
    QVERIFY(!saveTimer(root.get())->isActive());
}

void TestSettingsGroup::secondChangeRestartsDelay()
{
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    QSignalSpy saved(root.get(), SIGNAL(saved()));
    QTimer *save = saveTimer(root.get());

    // The looks are taken by timers of their own. Qt fires due timers in the
    // order they fall due, and of two that fall due together the one started
    // first: the order holds however late a busy machine comes round to them.
    //
    // The second change comes from a 300 ms timer started before the first
    // change, so before the save timer can fire.
    int savesBeforeSecondChange = -1;
    QTimer::singleShot(300, Qt::PreciseTimer, root.get(), [&] {
        savesBeforeSecondChange = int(saved.count());
        root->setProperty("title", QStringLiteral("second"));
    });
    root->setProperty("volume", 75);
    // A timer of the save delay and of the save timer's kind, started just
    // after it, falls due with it or after it: when it fires, the first change
    // alone would have been saved. The second change started the save timer
    // again after this one, so this one fires before the restarted save timer.
    QTimer firstDelay;
    firstDelay.setSingleShot(true);
    firstDelay.setTimerType(save->timerType());
    firstDelay.setInterval(1000);
    int savesAfterFirstDelay = -1;
    bool fileAfterFirstDelay = true;
    connect(&firstDelay, &QTimer::timeout, root.get(), [&] {
        savesAfterFirstDelay = int(saved.count());
        fileAfterFirstDelay = QFile::exists(iniPath());
    });
    firstDelay.start();

    // A single save, holding both changes.
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 10000);
    QCOMPARE(savesBeforeSecondChange, 0);
    // Past the point where the first change alone would have saved, but before
    // the restarted timer fired.
    QCOMPARE(savesAfterFirstDelay, 0);
    QVERIFY(!fileAfterFirstDelay);
    QCOMPARE(fileEntry(QStringLiteral("player/volume")), QStringLiteral("75"));
    QCOMPARE(fileEntry(QStringLiteral("player/title")), QStringLiteral("second"));
    QVERIFY(!save->isActive());
}

void TestSettingsGroup::explicitLoadNotifiesEveryProperty_data()
{
    QTest::addColumn<bool>("autoSave");
    QTest::newRow("autoSave") << true;
    QTest::newRow("no autoSave") << false;
}

void TestSettingsGroup::explicitLoadNotifiesEveryProperty()
{
    QFETCH(bool, autoSave);

    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    // Set after creation, when the load on completion has already run without scheduling a save.
    group(root.get())->setAutoSave(autoSave);
    QVERIFY(!saveTimer(root.get())->isActive());
    QSignalSpy volumeChanged(root.get(), SIGNAL(volumeChanged()));
    QSignalSpy titleChanged(root.get(), SIGNAL(titleChanged()));

    group(root.get())->load();
    // Nothing changed, yet both were announced.
    QCOMPARE(root->property("volume"), QVariant(80));
    QCOMPARE(volumeChanged.count(), 1);
    QCOMPARE(titleChanged.count(), 1);
    // Only with autoSave do the load's notifications schedule a save, which then writes the
    // unchanged 80.
    QCOMPARE(saveTimer(root.get())->isActive(), autoSave);
    if (autoSave) {
        QTRY_COMPARE_WITH_TIMEOUT(fileEntry(QStringLiteral("player/volume")), QStringLiteral("80"),
                                  10000);
    }
}

void TestSettingsGroup::destructionSaves_data()
{
    QTest::addColumn<bool>("autoSave");
    QTest::newRow("autoSave") << true;
    QTest::newRow("no autoSave") << false;
}

void TestSettingsGroup::destructionSaves()
{
    QFETCH(bool, autoSave);

    std::unique_ptr<QObject> root = create("SettingsGroup {\n"
                                           "  groupName: \"a\"; property int x: 1\n"
                                           "  SettingsGroup { objectName: \"b\"; groupName: "
                                           "\"b\"; property int y: 2 }\n"
                                           "}\n");
    QVERIFY(root);
    // autoSave is set on the parent alone; child b keeps its own setting.
    group(root.get())->setAutoSave(autoSave);
    root->setProperty("x", 5);
    root->findChild<QObject *>(QStringLiteral("b"))->setProperty("y", 6);
    // Destroying the root destroys b with it, and each group saves on the way out as its autoSave
    // says.
    root.reset();

    // Written at once, without waiting for the timer.
    QMap<QString, QString> expected;
    if (autoSave) {
        expected.insert(QStringLiteral("a/x"), QStringLiteral("5"));
        expected.insert(QStringLiteral("a/b/y"), QStringLiteral("6"));
    } else {
        // The child keeps its own autoSave and saves itself on the way out.
        expected.insert(QStringLiteral("a/b/y"), QStringLiteral("6"));
    }
    QCOMPARE(fileEntries(), expected);
}

void TestSettingsGroup::sameFileNameKeepsSettingsObject()
{
    // The shared QSettings opened on the temporary file in init, in INI format.
    QSettings *settings = SettingsGroup::settings();
    QCOMPARE(settings->fileName(), iniPath());
    QCOMPARE(settings->format(), QSettings::IniFormat);
    // A value held by the object but not yet written to the file.
    settings->setValue(QStringLiteral("pending"), 1);

    // Setting the same name again keeps the open object and its pending value.
    SettingsGroup::setSettingsFileName(iniPath());
    QCOMPARE(SettingsGroup::settingsFileName(), iniPath());
    // Still open: its unwritten value is not in the file yet.
    QCOMPARE(SettingsGroup::settings()->value(QStringLiteral("pending")), QVariant(1));
    QVERIFY(!QFile::exists(iniPath()));
    // sync writes the pending value out to the file.
    SettingsGroup::settings()->sync();
    QCOMPARE(fileEntry(QStringLiteral("pending")), QStringLiteral("1"));
}

void TestSettingsGroup::otherFileNameOpensOtherFile()
{
    // A pending value held by the first file's object.
    SettingsGroup::settings()->setValue(QStringLiteral("pending"), 1);
    const QString other = dir_->filePath(QStringLiteral("other.ini"));
    SettingsGroup::setSettingsFileName(other);
    QCOMPARE(SettingsGroup::settingsFileName(), other);
    // Closing the first file wrote what it still held.
    QCOMPARE(fileEntry(QStringLiteral("pending")), QStringLiteral("1"));

    QCOMPARE(SettingsGroup::settings()->fileName(), other);
    // The new file starts without the first file's key.
    QVERIFY(!SettingsGroup::settings()->contains(QStringLiteral("pending")));
    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    group(root.get())->save();
    QVERIFY(VelloraTest::readTextFile(other).contains(QStringLiteral("volume=80")));
    // The save went only to the other file.
    QVERIFY(!VelloraTest::readTextFile(iniPath()).contains(QStringLiteral("volume")));
}

void TestSettingsGroup::noFileNameUsesPlatformStore()
{
    // An empty name makes the group use QSettings' platform store for the organisation and
    // application set in initTestCase.
    SettingsGroup::setSettingsFileName(QString());
    QSettings *settings = SettingsGroup::settings();
    // A default-constructed QSettings gives the platform location to compare against.
    const QSettings platform;
    QCOMPARE(settings->fileName(), platform.fileName());
    QCOMPARE(settings->format(), QSettings::NativeFormat);
    // The isolated home of this test process, under the organisation's name.
    QVERIFY(settings->fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    QVERIFY(settings->fileName().contains(QStringLiteral("Morvane Softworks")));

    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    group(root.get())->save();
    QVERIFY(VelloraTest::readTextFile(settings->fileName()).contains(QStringLiteral("volume=80")));
    // Nothing was written to the temporary INI file.
    QVERIFY(!QFile::exists(iniPath()));
}

void TestSettingsGroup::settingsFileFromGlobalConfiguration()
{
    // What start-up does right after reading the configuration.
    GlobalConfiguration *config = GlobalConfiguration::instance();
    // init reads the configuration, after which settingsFile names the file the groups should use.
    config->init();
    QVERIFY(!config->settingsFile().isEmpty());
    SettingsGroup::setSettingsFileName(config->settingsFile());
    // With the disk flush off, the save must still write the file's text.
    SettingsGroup::setSyncToDisk(false);
    QCOMPARE(SettingsGroup::settings()->fileName(), config->settingsFile());

    std::unique_ptr<QObject> root = create(playerGroup);
    QVERIFY(root);
    root->setProperty("volume", 33);
    group(root.get())->save();
    // The keys appear sorted by name under [player], with the default title included.
    QVERIFY(VelloraTest::readTextFile(config->settingsFile())
                    .contains(QStringLiteral("[player]\ntitle=declared\nvolume=33\n")));

    // Saving with the disk flush on ends the same way, with the flag kept.
    SettingsGroup::setSyncToDisk(true);
    QVERIFY(SettingsGroup::syncToDisk());
    root->setProperty("volume", 34);
    group(root.get())->save();
    QVERIFY(VelloraTest::readTextFile(config->settingsFile())
                    .contains(QStringLiteral("volume=34")));
    // Turned off again and read back, the flag reports false.
    SettingsGroup::setSyncToDisk(false);
    QVERIFY(!SettingsGroup::syncToDisk());
}

VELLORA_TEST_MAIN(TestSettingsGroup)
#include "tst_settingsgroup.moc"
