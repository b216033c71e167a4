/*
 * Checks the contract of DefaultLocationsService through a small subclass that returns one plain
 * path and one map entry and counts its calls. The tests read the defaultLocations property
 * through the meta-object, check its flags and that the class declares nothing else, read the
 * entries from a QJSEngine script, and check that a QObject parent deletes the service. The
 * static_assert turns a concrete base class into a build failure.
 */
#include "defaultlocationsservice.h"
#include "testsupport.h"

#include <QJSEngine>
#include <QMetaProperty>
#include <QPointer>
#include <QUrl>

#include <type_traits>

using namespace Qt::StringLiterals;

// The build fails as soon as the base class has no pure virtual left, so every platform has to
// supply its own list.
static_assert(std::is_abstract_v<DefaultLocationsService>,
              "a platform part has to say where its media are");

namespace {

// A platform that keeps its music in two places, one of them described by a
// map: the interface leaves the form of an entry to the implementation.
class TwoPlacesService : public DefaultLocationsService
{
    Q_OBJECT

public:
    using DefaultLocationsService::DefaultLocationsService;

    // Counts each call, so a test can tell that reading the property went through this override,
    // and how often.
    QVariantList defaultLocations() const override
    {
        ++calls_;
        return { u"/home/user/MyDocs/Music"_s,
                 QVariantMap{ { u"path"_s, u"/media/card/Music"_s }, { u"removable"_s, true } } };
    }

    // mutable because defaultLocations() is const.
    mutable int calls_ = 0;
};

} // namespace

// The interface of the default-locations service as the player and QML see it.
class TestDefaultLocationsService : public QObject
{
    Q_OBJECT

private slots:
    void serviceName();
    void propertyReadsTheImplementation();
    void propertyIsConstantAndReadOnly();
    void noFurtherSurface();
    void qmlReadsTheLocations();
    void parentOwnsTheService();
};

void TestDefaultLocationsService::serviceName()
{
    QCOMPARE(DefaultLocationsService::serviceName(), u"DefaultLocationsService"_s);
}

// Reading the property by name has to reach the override exactly once and give a QVariantList
// equal to a direct call. The comparison calls it a second time, which is why calls_ is checked
// before it.
void TestDefaultLocationsService::propertyReadsTheImplementation()
{
    TwoPlacesService service;
    const QVariant value = service.property("defaultLocations");
    QCOMPARE(service.calls_, 1);
    QCOMPARE(value.metaType(), QMetaType::fromType<QVariantList>());
    QCOMPARE(value.toList(), service.defaultLocations());
}

void TestDefaultLocationsService::propertyIsConstantAndReadOnly()
{
    const QMetaObject &meta = DefaultLocationsService::staticMetaObject;
    const int index = meta.indexOfProperty("defaultLocations");
    // propertyOffset() is where the class's own properties start, so an index at or past it proves
    // the property is declared here and not inherited from QObject.
    QVERIFY(index >= meta.propertyOffset());
    const QMetaProperty property = meta.property(index);
    QCOMPARE(property.metaType(), QMetaType::fromType<QVariantList>());
    QVERIFY(property.isReadable());
    QVERIFY(!property.isWritable());
    QVERIFY(property.isConstant());
    QVERIFY(!property.hasNotifySignal());

    TwoPlacesService service;
    // setProperty() returns false for a read-only property, and both entries stay as the override
    // gives them.
    QVERIFY(!service.setProperty("defaultLocations", QVariantList{ u"/elsewhere"_s }));
    QCOMPARE(service.property("defaultLocations").toList().size(), 2);
}

// One property and nothing else: no signals, slots or invokable methods.
void TestDefaultLocationsService::noFurtherSurface()
{
    const QMetaObject &meta = DefaultLocationsService::staticMetaObject;
    QCOMPARE(meta.className(), "DefaultLocationsService");
    QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
    // Each count minus its offset is what the class itself declares: one property, no methods and
    // no enumerators beyond QObject's.
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 1);
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
}

// The map entry reaches the script as an object whose keys read as properties, and the list
// reaches it as an array with a length.
void TestDefaultLocationsService::qmlReadsTheLocations()
{
    TwoPlacesService service;
    QJSEngine engine;
    engine.globalObject().setProperty(u"service"_s, engine.newQObject(&service));
    // The engine must not take the service over.
    QJSEngine::setObjectOwnership(&service, QJSEngine::CppOwnership);

    // One array of four values lets a single evaluate() check the length, the plain string and
    // both fields of the map.
    const QJSValue result = engine.evaluate(
            u"[service.defaultLocations.length, service.defaultLocations[0],"
            " service.defaultLocations[1].path, service.defaultLocations[1].removable]"_s);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QCOMPARE(result.property(0).toInt(), 2);
    QCOMPARE(result.property(1).toString(), u"/home/user/MyDocs/Music"_s);
    QCOMPARE(result.property(2).toString(), u"/media/card/Music"_s);
    QCOMPARE(result.property(3).toBool(), true);

    // Assigning from script leaves the locations as the platform gave them.
    engine.evaluate(u"service.defaultLocations = []"_s);
    // The assignment's result is not checked; only the unchanged length of 2 matters.
    QCOMPARE(engine.evaluate(u"service.defaultLocations.length"_s).toInt(), 2);
}

// The QPointer becomes null when the object is destroyed, so a null pointer after the scope proves
// the parent deleted the service.
void TestDefaultLocationsService::parentOwnsTheService()
{
    QPointer<TwoPlacesService> service;
    {
        QObject platform;
        service = new TwoPlacesService(&platform);
        QCOMPARE(service->parent(), &platform);
    }
    // platform was destroyed at the closing brace, and its child with it.
    QVERIFY(service.isNull());
}

VELLORA_TEST_MAIN(TestDefaultLocationsService)
#include "tst_defaultlocationsservice.moc"
