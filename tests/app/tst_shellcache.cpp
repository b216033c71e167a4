// The shell's QML is compiled once: a later start takes every file of the
// interface bundle from the QML disk cache instead of compiling it again,
// which it would do at every start for a file the cache cannot take back.

#include "qmltypes.h"
#include "testsupport.h"
#include "tovelplugin.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestShellCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFileComesFromTheDiskCache();

private:
    QStringList shellFiles() const;
    QStringList cachedUnits() const;
    // Loads every file in an engine of its own, as a start of the program
    // does with its window.
    void loadShell(const QStringList &files) const;
    static QString sourceOf(const QString &unit, const QStringList &files);
    static bool isSingleton(const QString &file);

    QTemporaryDir cache_;
    TovelPlugin tovel_;
};

void TestShellCache::initTestCase()
{
    QVERIFY(cache_.isValid());
    qputenv("QML_DISK_CACHE_PATH", QFile::encodeName(cache_.path()));
    QVERIFY2(QResource::registerResource(QStringLiteral(VELLORA_QMLUI_BUNDLE)),
             VELLORA_QMLUI_BUNDLE);
    // The player's types and the component library's, which the shell's
    // files import, as the program registers them.
    registerQmlTypes(&tovel_);
}

QStringList TestShellCache::shellFiles() const
{
    QStringList files;
    QDirIterator it(QStringLiteral(":/qmlui"), { QStringLiteral("*.qml") }, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

QStringList TestShellCache::cachedUnits() const
{
    QStringList units;
    QDirIterator it(cache_.path(), { QStringLiteral("*.qmlc") }, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        units.append(it.next());
    units.sort();
    return units;
}

// The shell's file a unit was compiled from, by the URL the unit holds;
// empty for a unit of another file.
QString TestShellCache::sourceOf(const QString &unit, const QStringList &files)
{
    QFile file(unit);
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    for (const QString &source : files) {
        const QString url = QStringLiteral("qrc") + source;
        const QByteArray utf16(reinterpret_cast<const char *>(url.utf16()),
                               url.size() * qsizetype(sizeof(char16_t)));
        if (content.contains(utf16))
            return source;
    }
    return QString();
}

bool TestShellCache::isSingleton(const QString &file)
{
    QFile source(file);
    return source.open(QIODevice::ReadOnly)
            && source.readAll().startsWith(QByteArrayLiteral("pragma Singleton"));
}

void TestShellCache::loadShell(const QStringList &files) const
{
    QQmlEngine engine;
    for (const QString &path : { QStringLiteral(":/"), QStringLiteral(":/qmlui"),
                                 QStringLiteral(":/qmlui/PlatformFrameworks"),
                                 QStringLiteral(":/qmlui/PlatformFrameworks/Harmattan") })
        engine.addImportPath(path);
    for (const QString &file : files) {
        // A singleton cannot be made from a component of its own: it is
        // made, as in the program, where a file reads it.
        if (isSingleton(file)) {
            const QByteArray reader = "import QtQml\nimport Harmattan 1.0\n"
                                      "QtObject { readonly property QtObject singleton: "
                    + QFileInfo(file).baseName().toUtf8() + " }";
            QQmlComponent component(&engine);
            component.setData(reader, QUrl());
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object && object->property("singleton").value<QObject *>(),
                     qPrintable(file + QLatin1Char(' ') + component.errorString()));
            continue;
        }
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + file));
        QVERIFY2(component.isReady(),
                 qPrintable(file + QLatin1Char(' ') + component.errorString()));
    }
}

void TestShellCache::everyFileComesFromTheDiskCache()
{
    const QStringList files = shellFiles();
    QVERIFY(files.contains(QStringLiteral(":/qmlui/PlatformFrameworks/Harmattan/Main.qml")));
    QVERIFY(cachedUnits().isEmpty());

    // The first start compiles each file and keeps its unit.
    loadShell(files);
    if (QTest::currentTestFailed())
        return;
    // Qt's own files that are not compiled ahead of time have units there
    // too: only the shell's count.
    QStringList units;
    QStringList sources;
    for (const QString &unit : cachedUnits()) {
        const QString source = sourceOf(unit, files);
        if (source.isEmpty())
            continue;
        units.append(unit);
        sources.append(source);
    }
    sources.sort();
    QCOMPARE(sources, files);

    // Dated back a day, so that a unit written again shows.
    const QDateTime dayBefore = QDateTime::currentDateTime().addDays(-1);
    for (const QString &unit : units) {
        QFile file(unit);
        QVERIFY2(file.open(QIODevice::ReadWrite), qPrintable(unit));
        QVERIFY2(file.setFileTime(dayBefore, QFileDevice::FileModificationTime), qPrintable(unit));
    }

    // The next start takes them all back and writes none.
    loadShell(files);
    if (QTest::currentTestFailed())
        return;
    for (const QString &unit : units)
        QVERIFY2(QFileInfo::exists(unit), qPrintable(unit));
    QStringList compiledAgain;
    for (const QString &unit : units) {
        if (QFileInfo(unit).lastModified() > dayBefore.addSecs(60))
            compiledAgain.append(sourceOf(unit, files));
    }
    QVERIFY2(compiledAgain.isEmpty(), qPrintable(compiledAgain.join(QLatin1Char(' '))));
}

VELLORA_TEST_MAIN(TestShellCache)
#include "tst_shellcache.moc"
