// The player's QML module as the window imports it: every type by its name,
// the ones the window may not create refused with their reason, and every
// enum value of the types read by its key.

#include "qmltypes.h"
#include "testsupport.h"
#include "tovelplugin.h"

#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTest>

#include <memory>

// Registers the pointer type so that the data columns below can hold a class's meta-object and
// QFETCH can read it back.
Q_DECLARE_METATYPE(const QMetaObject *)

class TestQmlTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void namedType_data();
    void namedType();
    void enumsByName_data();
    void enumsByName();

private:
    // Wraps a QML body in a document that imports QtQml and the module at version 1.0, so that for
    // example "PlayList {}" becomes a three-line scene whose last line names the type.
    static QByteArray scene(const QByteArray &body);

    // The plugin object given to registerQmlTypes; it is a member, so it lives as long as the test
    // object and outlasts every engine made in the test functions.
    TovelPlugin tovel_;
};

void TestQmlTypes::initTestCase()
{
    // Registration happens once, before any test function; every row below makes a fresh engine
    // and relies on the types already being known under the module's import.
    registerQmlTypes(&tovel_);
}

void TestQmlTypes::init()
{
    // A script error or a warning of the engine is a fault of the module.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

QByteArray TestQmlTypes::scene(const QByteArray &body)
{
    return "import QtQml\nimport net.nimbrel.vellor 1.0\n" + body + '\n';
}

// The module's named types: the C++ class of each, and the reason given
// where the window may not create it (empty where it may).
struct NamedType
{
    const char *name;
    const QMetaObject *cppType;
    const char *uncreatableReason;
};

// This one table feeds both data functions. An empty reason means the type must be creatable. The
// QML name need not match the C++ class name ("Time" is QDeclarativeTime), which is why the check
// compares the class name of cppType and not the QML name.
static const NamedType namedTypes[] = {
    { "PlaybackController", &PlaybackController::staticMetaObject,
      "Cannot create PlaybackController directly." },
    { "SoundSettings", &SoundSettings::staticMetaObject,
      "The playback controller has the sound settings." },
    { "MediaDatabase", &MediaDatabase::staticMetaObject,
      "The player core opens the media database." },
    { "PlayList", &PlayList::staticMetaObject,
      "Cannot create PlayList directly, use PlayListController instead." },
    { "PlayListAspectListViewRenderer", &PlayListAspectListViewRenderer::staticMetaObject,
      "Cannot create PlayListAspectListViewRenderer directly, use PlayListController instead." },
    { "PlayListAspectAlbumGroupBuilder", &PlayListAspectAlbumGroupBuilder::staticMetaObject,
      "Cannot create PlayListAspectAlbumGroupBuilder directly, use PlayListController instead." },
    { "GroupItem", &GroupItem::staticMetaObject,
      "Cannot create GroupItem directly, use PlayListController instead." },
    { "VellorCore", &VellorCore::staticMetaObject, "The program makes the player core." },
    { "PlayListController", &PlayListController::staticMetaObject,
      "The player core has the playlist controller." },
    { "Media", &Media::staticMetaObject, "The media database makes the media." },
    { "PlayListAspect", &PlayListAspect::staticMetaObject,
      "Cannot create PlayListAspect directly, use PlayListController instead." },
    { "PlayListAspectExtension", &PlayListAspectExtension::staticMetaObject,
      "Cannot create PlayListAspectExtension directly, use PlayListController instead." },
    { "PlayListAspectHistory", &PlayListAspectHistory::staticMetaObject,
      "Cannot create PlayListAspectHistory directly, use PlayListController instead." },
    { "PlayListAspectListViewSelectionController",
      &PlayListAspectListViewSelectionController::staticMetaObject,
      "Cannot create PlayListAspectListViewSelectionController directly, use PlayListController "
      "instead." },
    { "PlayListAspectSearchFilter", &PlayListAspectSearchFilter::staticMetaObject,
      "Cannot create PlayListAspectSearchFilter directly, use PlayListController instead." },
    { "PlayListAspectOverviewFilter", &PlayListAspectOverviewFilter::staticMetaObject,
      "Cannot create PlayListAspectOverviewFilter directly, use PlayListController instead." },
    { "PlayListAspectListViewModel", &PlayListAspectListViewModel::staticMetaObject,
      "Cannot create PlayListAspectListViewModel directly, use PlayListController instead." },
    { "PlayListAspectOverviewModel", &PlayListAspectOverviewModel::staticMetaObject,
      "Cannot create PlayListAspectOverviewModel directly, use PlayListController instead." },
    { "PlayListAspectAlbumGroupModel", &PlayListAspectAlbumGroupModel::staticMetaObject,
      "Cannot create PlayListAspectAlbumGroupModel directly, use PlayListController instead." },
    { "Time", &QDeclarativeTime::staticMetaObject, "" },
    { "GraphicsInfoItem", &GraphicsInfoItem::staticMetaObject, "" },
};

void TestQmlTypes::namedType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<const QMetaObject *>("cppType");
    QTest::addColumn<QString>("uncreatableReason");
    for (const NamedType &type : namedTypes) {
        // The QML name doubles as the data tag, so a failing row reads as the type that failed.
        QTest::newRow(type.name) << QString::fromLatin1(type.name) << type.cppType
                                 << QString::fromLatin1(type.uncreatableReason);
    }
}

void TestQmlTypes::namedType()
{
    QFETCH(QString, name);
    QFETCH(const QMetaObject *, cppType);
    QFETCH(QString, uncreatableReason);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The scene is given as data, so no file is read; the URL only names the component in its
    // error messages.
    component.setData(scene(name.toUtf8() + " {}"), QUrl(QStringLiteral("file:///types.qml")));
    if (uncreatableReason.isEmpty()) {
        // Declared after the engine, so the object is deleted before the engine that made it.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // A type registered under this name but backed by another class, such as a subclass, fails
        // here.
        QCOMPARE(object->metaObject()->className(), cppType->className());
    } else {
        // An uncreatable type is refused when the scene is compiled, so the component is already
        // in error and create is never called.
        QVERIFY(component.isError());
        const QList<QQmlError> errors = component.errors();
        // Exactly one error is expected: a second one would mean the scene failed for another
        // reason as well, such as an unknown type or a broken import.
        QCOMPARE(errors.size(), 1);
        // The engine's own words, then the module's reason.
        QVERIFY2(errors.first().description().endsWith(uncreatableReason),
                 qPrintable(errors.first().description()));
    }
}

void TestQmlTypes::enumsByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<const QMetaObject *>("cppType");
    // The types with enums of their own.
    for (const NamedType &type : namedTypes) {
        // enumeratorOffset counts the enumerators inherited from base classes, so a type only gets
        // a row when it declares enums itself; for example, offset 2 and count 3 means one enum of
        // its own.
        if (type.cppType->enumeratorCount() > type.cppType->enumeratorOffset())
            QTest::newRow(type.name) << QString::fromLatin1(type.name) << type.cppType;
    }
}

void TestQmlTypes::enumsByName()
{
    QFETCH(QString, name);
    QFETCH(const QMetaObject *, cppType);

    // Every key of the type's own enums, and the value C++ gives it.
    QStringList keys;
    QVariantList values;
    // Starting at the offset skips inherited enums, so each type is checked only on keys it
    // declares.
    for (int e = cppType->enumeratorOffset(); e < cppType->enumeratorCount(); ++e) {
        const QMetaEnum cppEnum = cppType->enumerator(e);
        for (int k = 0; k < cppEnum.keyCount(); ++k) {
            // Each entry is the QML name, a dot and the C++ key, which is the form in which the
            // window reads an enum value.
            keys << name + QLatin1Char('.') + QLatin1String(cppEnum.key(k));
            // Values are appended in the same order as the keys, so index i of both lists refers
            // to the same key.
            values << cppEnum.value(k);
        }
    }
    // Guards against a type whose own enums have no keys, which would otherwise leave the loop
    // below with nothing to compare and pass.
    QVERIFY(!keys.isEmpty());

    QQmlEngine engine;
    QQmlComponent component(&engine);
    // All keys go into one array literal, so a single scene checks every value of the type at
    // once.
    component.setData(
            scene("QtObject { readonly property var values: [" + keys.join(u',').toUtf8() + "] }"),
            QUrl(QStringLiteral("file:///enums.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // The array arrives as a QVariantList with one element per key, in the order the keys were
    // written.
    const QVariantList read = object->property("values").toList();
    QCOMPARE(read.size(), values.size());
    for (int i = 0; i < read.size(); ++i) {
        // A key that does not resolve gives an invalid element; the message names that key.
        QVERIFY2(read.at(i).isValid(), qPrintable(keys.at(i)));
        // Compared as integers, because QML hands the enum value back as a number while C++ gave
        // an int.
        QCOMPARE(read.at(i).toInt(), values.at(i).toInt());
    }
}

VELLORA_TEST_MAIN(TestQmlTypes)
#include "tst_qmltypes.moc"
