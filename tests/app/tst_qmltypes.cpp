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
    static QByteArray scene(const QByteArray &body);

    TovelPlugin tovel_;
};

void TestQmlTypes::initTestCase()
{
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

void TestQmlTypes::namedType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<const QMetaObject *>("cppType");
    // Empty where the window may create the type.
    QTest::addColumn<QString>("uncreatableReason");

    QTest::newRow("PlaybackController")
            << "PlaybackController" << &PlaybackController::staticMetaObject
            << "Cannot create PlaybackController directly.";
    QTest::newRow("SoundSettings") << "SoundSettings" << &SoundSettings::staticMetaObject
                                   << "The playback controller has the sound settings.";
    QTest::newRow("MediaDatabase") << "MediaDatabase" << &MediaDatabase::staticMetaObject
                                   << "The player core opens the media database.";
    QTest::newRow("PlayList") << "PlayList" << &PlayList::staticMetaObject
                              << "Cannot create PlayList directly, use PlayListController instead.";
    QTest::newRow("PlayListAspectListViewRenderer")
            << "PlayListAspectListViewRenderer" << &PlayListAspectListViewRenderer::staticMetaObject
            << "Cannot create PlayListAspectListViewRenderer directly, use PlayListController "
               "instead.";
    QTest::newRow("PlayListAspectAlbumGroupBuilder")
            << "PlayListAspectAlbumGroupBuilder"
            << &PlayListAspectAlbumGroupBuilder::staticMetaObject
            << "Cannot create PlayListAspectAlbumGroupBuilder directly, use PlayListController "
               "instead.";
    QTest::newRow("GroupItem")
            << "GroupItem" << &GroupItem::staticMetaObject
            << "Cannot create GroupItem directly, use PlayListController instead.";
    QTest::newRow("Time") << "Time" << &QDeclarativeTime::staticMetaObject << QString();
    QTest::newRow("GraphicsInfoItem")
            << "GraphicsInfoItem" << &GraphicsInfoItem::staticMetaObject << QString();
}

void TestQmlTypes::namedType()
{
    QFETCH(QString, name);
    QFETCH(const QMetaObject *, cppType);
    QFETCH(QString, uncreatableReason);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(scene(name.toUtf8() + " {}"), QUrl(QStringLiteral("file:///types.qml")));
    if (uncreatableReason.isEmpty()) {
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->metaObject()->className(), cppType->className());
    } else {
        QVERIFY(component.isError());
        const QList<QQmlError> errors = component.errors();
        QCOMPARE(errors.size(), 1);
        // The engine's own words, then the module's reason.
        QVERIFY2(errors.first().description().endsWith(uncreatableReason),
                 qPrintable(errors.first().description()));
    }
}

void TestQmlTypes::enumsByName_data()
{
    namedType_data();
}

void TestQmlTypes::enumsByName()
{
    QFETCH(QString, name);
    QFETCH(const QMetaObject *, cppType);

    // Every key of the type's own enums, and the value C++ gives it.
    QStringList keys;
    QVariantList values;
    for (int e = cppType->enumeratorOffset(); e < cppType->enumeratorCount(); ++e) {
        const QMetaEnum cppEnum = cppType->enumerator(e);
        for (int k = 0; k < cppEnum.keyCount(); ++k) {
            keys << name + QLatin1Char('.') + QLatin1String(cppEnum.key(k));
            values << cppEnum.value(k);
        }
    }
    if (keys.isEmpty())
        QSKIP("The type has no enums of its own.");

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
            scene("QtObject { readonly property var values: [" + keys.join(u',').toUtf8() + "] }"),
            QUrl(QStringLiteral("file:///enums.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    const QVariantList read = object->property("values").toList();
    QCOMPARE(read.size(), values.size());
    for (int i = 0; i < read.size(); ++i) {
        QVERIFY2(read.at(i).isValid(), qPrintable(keys.at(i)));
        QCOMPARE(read.at(i).toInt(), values.at(i).toInt());
    }
}

VELLORA_TEST_MAIN(TestQmlTypes)
#include "tst_qmltypes.moc"
