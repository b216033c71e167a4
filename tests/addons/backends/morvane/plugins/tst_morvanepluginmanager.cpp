/*
 * Tests of MorvanePluginManager: how a scan walks the library paths, which files it keeps as
 * plug-ins, how decoders are chosen by part of a file name and created, what the scan traces, how
 * a rescan replaces the lists, and the mode that scans only when first asked. Each test points the
 * scan at chosen folders through LibraryPathsOverride, either at the built plug-ins or at a
 * temporary tree that PluginTree fills. Trace output is gathered into the shared capturedTrace
 * through the captureTrace callback. Two tests run the pluginmanagerprobe helper as a separate
 * program, because where the plug-in directory is looked for depends on where the program lies.
 */
#include "debugtrace.h"
#include "decoderplugintestsupport.h"
#include "plugins/morvanedecoderplugin.h"

#include <QMetaObject>
#include <QPluginLoader>
#include <QSet>
#include <QTemporaryDir>

using namespace DecoderPluginTest;

namespace {

// Shared between captureTrace and tracesEveryPathAndLoad; that test clears it before each capture,
// since the callback can only append.
QStringList capturedTrace;

// A free function, so that its address can be handed to setDebugOutputCallback.
void captureTrace(const QString &line)
{
    capturedTrace.append(line);
}

// Lets plug-in lists be compared without depending on the order the scan met the files; duplicates
// collapse into one entry.
QSet<QString> setOf(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// Makes the destination's folders first, because QFile::copy does not create them; it fails if the
// destination already exists.
bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

// A library path whose "morvane" folder holds every kind of file a scan meets.
class PluginTree
{
public:
    // Each step is joined by &&, so the first failure stops the rest and leaves ok_ false for the
    // test to check. The files cover the scan's cases: a name in capitals, a plug-in two folders
    // deep, "Morvane-Extras" matching only by its folder, liblibav.so without "morvane-", a Qt
    // plug-in of another interface, a plain library, a file that is only ELF magic, a text file, a
    // symbolic link to the first plug-in, and a plug-in in lib outside the morvane folder.
    PluginTree()
    {
        const QString m = morvane();
        ok_ = copyFile(builtPlugin(QStringLiteral("libav")), m + "/libMORVANE-First.so")
                && copyFile(builtPlugin(QStringLiteral("native")),
                            m + "/deep/er/libmorvane-second.so")
                && copyFile(builtPlugin(QStringLiteral("libav")), m + "/Morvane-Extras/libextra.so")
                && copyFile(builtPlugin(QStringLiteral("libav")), m + "/liblibav.so")
                && copyFile(QStringLiteral(VELLORA_FOREIGN_QT_PLUGIN), m + "/libmorvane-foreign.so")
                && copyFile(QStringLiteral(VELLORA_PLAIN_LIBRARY), m + "/libmorvane-plain.so")
                && VelloraTest::writeFile(m + "/libmorvane-broken.so",
                                          QByteArray("\x7f"
                                                     "ELF but nothing more",
                                                     21))
                && VelloraTest::writeFile(m + "/morvane-notes.txt", "not a library\n")
                && QFile::link(m + "/libMORVANE-First.so", m + "/libmorvane-link.so")
                && copyFile(builtPlugin(QStringLiteral("native")),
                            libraryPath() + "/libmorvane-outside.so");
    }

    // Only meaningful once the constructor has run; tests stop at once when it is false.
    bool ok() const { return ok_; }
    QString libraryPath() const { return dir_.filePath(QStringLiteral("lib")); }
    QString morvane() const { return libraryPath() + QStringLiteral("/morvane"); }

    // The libraries a scan keeps: decoders and the foreign plug-in.
    static QSet<QString> loaded()
    {
        // Four names: the link, liblibav.so, the outside copy, the plain and broken libraries and
        // the text file are all left out.
        return { QStringLiteral("libMORVANE-First.so"), QStringLiteral("libmorvane-second.so"),
                 QStringLiteral("libextra.so"), QStringLiteral("libmorvane-foreign.so") };
    }

private:
    // Its destructor removes the whole tree when the PluginTree goes out of scope.
    QTemporaryDir dir_;
    bool ok_ = false;
};

// Returns an empty string when no decoder matches: indexOfDecoder then gives -1 and
// createDecoder(-1) gives null. The decoder is deleted on return; only its class name is kept.
QString decoderClass(const MorvanePluginManager &manager, const QString &name)
{
    std::unique_ptr<AudioDecoder> decoder(manager.createDecoder(manager.indexOfDecoder(name)));
    return decoder ? QString::fromLatin1(decoder->metaObject()->className()) : QString();
}

} // namespace

class TestMorvanePluginManager : public QObject
{
    Q_OBJECT

private slots:
    void findsTheBuiltPlugins();
    void choosesDecodersByPartOfTheFileName_data();
    void choosesDecodersByPartOfTheFileName();
    void createsDecodersOnlyForExistingIndexes();
    void firstPluginServesAnyMedia();
    void decoderIsAnAudioDecoderWithTheEofSignal();
    void findsPluginsByPathRules();
    void tracesEveryPathAndLoad();
    void withoutPluginsFindsNothing();
    void rescanReplacesTheLists();
    void decodersOutliveTheirScan();
    void configuredDirectoryComesBeforeLibraryPaths();
    void programInBuildTreeFindsBuiltPlugins();
    void pluginBaseClassHasItsOwnMetaObject();
    void laterScanWaitsForTheFirstQuestion_data();
    void laterScanWaitsForTheFirstQuestion();
};

// With the built plug-ins alone the scan finds exactly the two decoder libraries.
void TestMorvanePluginManager::findsTheBuiltPlugins()
{
    LibraryPathsOverride paths(builtPluginLibraryPaths());
    MorvanePluginManager manager;
    QCOMPARE(manager.count(), 2);
    const QSet<QString> expected{ QStringLiteral("libmorvane-libav.so"),
                                  QStringLiteral("libmorvane-native.so") };
    QCOMPARE(setOf(manager.plugins()), expected);
    // The count and plugins properties must give the same answers as the methods.
    QCOMPARE(manager.property("count").toInt(), 2);
    QCOMPARE(manager.property("plugins").toStringList(), manager.plugins());

    // indexOfPlugin ignores case: "LIBAV" and "Native" find the lower-case file names.
    const int libav = manager.indexOfPlugin(QStringLiteral("LIBAV"));
    QVERIFY(libav >= 0);
    QCOMPARE(manager.plugins().at(libav), QStringLiteral("libmorvane-libav.so"));
    const int native = manager.indexOfPlugin(QStringLiteral("Native"));
    QCOMPARE(manager.plugins().at(native), QStringLiteral("libmorvane-native.so"));

    // The libraries declare the decoder interface's identifier.
    for (const QString &decoder : { QStringLiteral("libav"), QStringLiteral("native") }) {
        // Reads the metadata stored in each built library file and checks it against the interface
        // identifier the manager looks for.
        const QPluginLoader loader(builtPlugin(decoder));
        QCOMPARE(loader.metaData().value(QStringLiteral("IID")).toString(),
                 QStringLiteral("com.dorudadariv.MorvaneDecoderPlugin"));
    }

    // The invokables answer by name as well, as scripts would call them.
    int answer = -2;
    // invokeMethod by name only works for invokable methods; answer starts at -2, a value neither
    // a found index nor -1 can take, so a call that did not run would fail the comparison.
    QVERIFY(QMetaObject::invokeMethod(&manager, "indexOfDecoder", Q_RETURN_ARG(int, answer),
                                      Q_ARG(QString, QStringLiteral("native"))));
    QCOMPARE(answer, manager.indexOfDecoder(QStringLiteral("native")));
}

// Choosing is a case-insensitive search for the text inside the plug-in's file name: "-nat" is
// inside "libmorvane-native.so", while "libmorvane-libav.so.1" is longer than either name and so
// inside neither.
void TestMorvanePluginManager::choosesDecodersByPartOfTheFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("decoderClass");
    QTest::newRow("libav") << "libav"
                           << "LibavDecoder";
    QTest::newRow("LIBAV in capitals") << "LIBAV"
                                       << "LibavDecoder";
    QTest::newRow("native") << "native"
                            << "NativeDecoder";
    QTest::newRow("NaTiVe") << "NaTiVe"
                            << "NativeDecoder";
    QTest::newRow("part of a name") << "-nat"
                                    << "NativeDecoder";
    QTest::newRow("whole file name") << "libmorvane-libav.so"
                                     << "LibavDecoder";
    QTest::newRow("unknown") << "vorbis"
                             << "";
    QTest::newRow("longer than any") << "libmorvane-libav.so.1"
                                     << "";
}

void TestMorvanePluginManager::choosesDecodersByPartOfTheFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, decoderClass);
    LibraryPathsOverride paths(builtPluginLibraryPaths());
    MorvanePluginManager manager;
    QCOMPARE(manager.indexOfDecoder(name) >= 0, !decoderClass.isEmpty());
    // Qualified with :: because the QFETCH above declares a local QString of the same name, which
    // hides the helper.
    QCOMPARE(::decoderClass(manager, name), decoderClass);
}

// Two decoders are loaded here, so only indexes 0 and 1 are valid; -1, 2 and 1000 must give null
// instead of reading outside the list.
void TestMorvanePluginManager::createsDecodersOnlyForExistingIndexes()
{
    LibraryPathsOverride paths(builtPluginLibraryPaths());
    MorvanePluginManager manager;
    // A name that every file name contains picks the first decoder.
    QCOMPARE(manager.indexOfDecoder(QString()), 0);
    QCOMPARE(manager.indexOfDecoder(QStringLiteral("morvane-")), 0);
    QCOMPARE(manager.indexOfPlugin(QString()), 0);

    for (int index : { -1, 2, 1000 })
        QVERIFY2(!manager.createDecoder(index), qPrintable(QString::number(index)));
    for (int index : { 0, 1 }) {
        std::unique_ptr<AudioDecoder> decoder(manager.createDecoder(index));
        QVERIFY(decoder);
        // No parent, so the unique_ptr is the only owner and deleting it cannot clash with a
        // QObject parent deleting it again.
        QVERIFY(!decoder->parent());
    }
    std::unique_ptr<AudioDecoder> first(manager.createDecoder(0));
    std::unique_ptr<AudioDecoder> second(manager.createDecoder(1));
    // Different classes show that the two indexes reach two different plug-ins.
    QVERIFY(QByteArray(first->metaObject()->className())
            != QByteArray(second->metaObject()->className()));
}

void TestMorvanePluginManager::firstPluginServesAnyMedia()
{
    LibraryPathsOverride paths(builtPluginLibraryPaths());
    MorvanePluginManager manager;
    // A null media pointer still yields a decoder, of the same class as index 0.
    std::unique_ptr<AudioDecoder> any(manager.getDecoderInstance(SharedMediaPointer()));
    std::unique_ptr<AudioDecoder> first(manager.createDecoder(0));
    QVERIFY(any);
    QCOMPARE(QByteArray(any->metaObject()->className()),
             QByteArray(first->metaObject()->className()));
}

void TestMorvanePluginManager::decoderIsAnAudioDecoderWithTheEofSignal()
{
    LibraryPathsOverride paths(builtPluginLibraryPaths());
    MorvanePluginManager manager;
    for (int index : { 0, 1 }) {
        std::unique_ptr<AudioDecoder> decoder(manager.createDecoder(index));
        // The plug-in carries its own copy of the graph's meta-objects: the
        // class names and the signals agree with the program's.
        QVERIFY(decoder->inherits("AudioDecoder"));
        QVERIFY(decoder->inherits("AudioSource"));
        QVERIFY(decoder->metaObject()->indexOfSignal("eof()") >= 0);
        // Equal signal indexes mean the plug-in's meta-object lays out the signals as the
        // program's does, which member-pointer connections rely on.
        QCOMPARE(decoder->metaObject()->indexOfSignal("eof()"),
                 AudioDecoder::staticMetaObject.indexOfSignal("eof()"));
        QCOMPARE(decoder->metaObject()->indexOfSignal("outputFormatChanged()"),
                 AudioSource::staticMetaObject.indexOfSignal("outputFormatChanged()"));

        // Connected as the engine connects, by member pointer: the end of a
        // file reaches the receiver.
        QObject receiver;
        int ends = 0;
        // Connected by member pointer, as the engine connects; ends counts the emissions.
        QObject::connect(decoder.get(), &AudioDecoder::eof, &receiver, [&ends] { ++ends; });
        AudioFormat required;
        decoder->setRequiredFormat(&required);
        decoder->setRequiredFormatEnabled(true);
        QFile file(fixturePath(QStringLiteral("wav-id3.wav")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(decoder->open(file.fileName(), &file));
        // Reading to the end must emit eof exactly once.
        decodeAll(decoder.get());
        QCOMPARE(ends, 1);
    }
}

// Scans only the PluginTree's lib folder, so every file found comes from that tree.
void TestMorvanePluginManager::findsPluginsByPathRules()
{
    PluginTree tree;
    QVERIFY(tree.ok());
    LibraryPathsOverride paths({ tree.libraryPath() });
    MorvanePluginManager manager;

    // Found: "morvane-" in any case, in the file name or in a folder's, at
    // any depth. Passed over: no "morvane-" in the path, not a library, not
    // loadable, not a Qt plug-in, a symbolic link, outside "morvane".
    QCOMPARE(setOf(manager.plugins()), PluginTree::loaded());
    QCOMPARE(manager.count(), 4);

    // The foreign plug-in counts as a plug-in, but makes no decoders.
    QVERIFY(manager.indexOfPlugin(QStringLiteral("foreign")) >= 0);
    QCOMPARE(manager.indexOfDecoder(QStringLiteral("foreign")), -1);
    QCOMPARE(decoderClass(manager, QStringLiteral("first")), QStringLiteral("LibavDecoder"));
    QCOMPARE(decoderClass(manager, QStringLiteral("SECOND")), QStringLiteral("NativeDecoder"));
    QCOMPARE(decoderClass(manager, QStringLiteral("extra")), QStringLiteral("LibavDecoder"));
    // Only the file name counts in choosing, not the folder.
    QCOMPARE(manager.indexOfDecoder(QStringLiteral("Extras")), -1);
    QCOMPARE(manager.indexOfPlugin(QStringLiteral("Extras")), -1);
    // Each skipped file must be absent from both lookups, whatever the reason it was skipped.
    for (const char *skipped : { "liblibav", "plain", "broken", "notes", "link", "outside" }) {
        QCOMPARE(manager.indexOfPlugin(skipped), -1);
        QCOMPARE(manager.indexOfDecoder(skipped), -1);
    }
}

void TestMorvanePluginManager::tracesEveryPathAndLoad()
{
    PluginTree tree;
    QVERIFY(tree.ok());
    LibraryPathsOverride paths({ tree.libraryPath() });

    // The callback is set before tracing is turned on and removed just after the scan, so only
    // lines written during construction are captured.
    capturedTrace.clear();
    setDebugOutputCallback(&captureTrace);
    setDebugTraceEnabled(true);
    MorvanePluginManager manager;
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);

    const QString m = tree.morvane();
    // True if a captured line contains text and ends with end; with end empty, the line must end
    // with text itself, so "plugin: " plus a path matches only a line ending in that path, not one
    // naming a longer path.
    const auto traced = [](const QString &text, const QString &end = QString()) {
        for (const QString &line : std::as_const(capturedTrace)) {
            const qsizetype at = line.indexOf(text);
            if (at >= 0 && line.endsWith(end) && (!end.isEmpty() || line.endsWith(text)))
                return true;
        }
        return false;
    };
    // Every path with "morvane-" is named, libraries or not.
    for (const QString &path :
         { m + "/libMORVANE-First.so", m + "/deep/er/libmorvane-second.so",
           m + "/Morvane-Extras/libextra.so", m + "/libmorvane-foreign.so",
           m + "/libmorvane-plain.so", m + "/libmorvane-broken.so", m + "/morvane-notes.txt" })
        QVERIFY2(traced(QStringLiteral("plugin: ") + path), qPrintable(path));
    // liblibav.so has no "morvane-" anywhere in its path and the link is skipped, so neither may
    // appear in any line.
    for (const QString &path : { m + "/liblibav.so", m + "/libmorvane-link.so" }) {
        for (const QString &line : std::as_const(capturedTrace))
            QVERIFY2(!line.contains(path), qPrintable(line));
    }

    // Each library tried says whether it loaded; the text file is not tried.
    for (const QString &path : { m + "/libMORVANE-First.so", m + "/deep/er/libmorvane-second.so",
                                 m + "/Morvane-Extras/libextra.so", m + "/libmorvane-foreign.so" })
        QVERIFY2(traced("Plugin " + path + " -> ", QStringLiteral(" loaded: true")),
                 qPrintable(path));
    // Exactly two loads fail, the plain library and the broken file; the text file is never tried,
    // so it adds no failed line.
    int failed = 0;
    for (const QString &line : std::as_const(capturedTrace)) {
        if (line.contains(QLatin1String("Plugin "))
            && line.endsWith(QLatin1String("loaded: false"))) {
            ++failed;
            QVERIFY2(line.contains(QLatin1String("libmorvane-plain.so -> "))
                             || line.contains(QLatin1String("libmorvane-broken.so -> ")),
                     qPrintable(line));
            // The loader's reason is in the line.
            QVERIFY2(line.contains(QLatin1String("Failed")), qPrintable(line));
        }
        QVERIFY(!line.contains(QLatin1String("Plugin ") + m + "/morvane-notes.txt"));
    }
    QCOMPARE(failed, 2);
    // The scan is a timed scope.
    QVERIFY(traced(QStringLiteral("<- [morvanepluginmanager.cpp:"), QStringLiteral(" ms")));
    QVERIFY(traced(QStringLiteral("MorvanePluginManager::scanForPlugins() - [Timing]"),
                   QStringLiteral(" ms")));

    // Without tracing the scan writes nothing.
    capturedTrace.clear();
    // The callback is set again but tracing stays off, so a second scan must add nothing.
    setDebugOutputCallback(&captureTrace);
    manager.scanForPlugins();
    setDebugOutputCallback(nullptr);
    QVERIFY(capturedTrace.isEmpty());
}

// The folder has an empty morvane/sub and the second path does not exist; neither may make the
// scan fail.
void TestMorvanePluginManager::withoutPluginsFindsNothing()
{
    QTemporaryDir empty;
    QVERIFY(QDir().mkpath(empty.filePath(QStringLiteral("morvane/sub"))));
    LibraryPathsOverride paths({ empty.path(), empty.filePath(QStringLiteral("missing")) });
    MorvanePluginManager manager;
    QCOMPARE(manager.count(), 0);
    QVERIFY(manager.plugins().isEmpty());
    // With no entries, even the empty string, which matches any name, gives -1, and index 0 is out
    // of range.
    QCOMPARE(manager.indexOfDecoder(QString()), -1);
    QCOMPARE(manager.indexOfPlugin(QString()), -1);
    QVERIFY(!manager.createDecoder(0));
    QVERIFY(!manager.getDecoderInstance(SharedMediaPointer()));

    // Every scan says it is done, also one that finds nothing.
    QSignalSpy scanned(&manager, &MorvanePluginManager::pluginsScanned);
    // pluginsScanned is emitted even though nothing was found.
    manager.scanForPlugins();
    QCOMPARE(scanned.count(), 1);
}

void TestMorvanePluginManager::rescanReplacesTheLists()
{
    QTemporaryDir dir;
    const QString morvane = dir.filePath(QStringLiteral("morvane"));
    QVERIFY(copyFile(builtPlugin(QStringLiteral("native")), morvane + "/libmorvane-native.so"));
    LibraryPathsOverride paths({ dir.path() });
    MorvanePluginManager manager;
    // The manager scans in its constructor, so the list is filled before any explicit scan.
    QCOMPARE(manager.plugins(), QStringList{ QStringLiteral("libmorvane-native.so") });

    // Unchanged folders: the same lists, and the signal again.
    QSignalSpy scanned(&manager, &MorvanePluginManager::pluginsScanned);
    manager.scanForPlugins();
    QCOMPARE(scanned.count(), 1);
    QCOMPARE(manager.plugins(), QStringList{ QStringLiteral("libmorvane-native.so") });
    QCOMPARE(manager.indexOfDecoder(QStringLiteral("native")), 0);

    // A plug-in added in between is found by the next scan.
    QVERIFY(copyFile(builtPlugin(QStringLiteral("libav")), morvane + "/new/libmorvane-libav.so"));
    // The copy alone changes nothing; the lists change only when scanForPlugins runs.
    QCOMPARE(manager.count(), 1);
    manager.scanForPlugins();
    QCOMPARE(scanned.count(), 2);
    QCOMPARE(manager.count(), 2);
    QVERIFY(manager.indexOfDecoder(QStringLiteral("libav")) >= 0);
}

// The manager lives in an inner scope, while the decoder it created lives outside it.
void TestMorvanePluginManager::decodersOutliveTheirScan()
{
    QTemporaryDir dir;
    const QString morvane = dir.filePath(QStringLiteral("morvane"));
    QVERIFY(copyFile(builtPlugin(QStringLiteral("native")), morvane + "/libmorvane-gone.so"));
    OpenedDecoder opened;
    {
        LibraryPathsOverride paths({ dir.path() });
        auto manager = std::make_unique<MorvanePluginManager>();
        QCOMPARE(manager->count(), 1);
        openDecoder(opened, manager->createDecoder(0), fixturePath(QStringLiteral("wav-id3.wav")));
        QVERIFY(opened.opened);

        // The plug-in vanishes and a new scan forgets it, then the manager
        // itself goes: the library stays loaded, and the decoder works on.
        QVERIFY(QDir(morvane).removeRecursively());
        manager->scanForPlugins();
        // The rescan finds no files and empties the lists while the decoder is still open.
        QCOMPARE(manager->count(), 0);
    }
    // Every sample of the fixture comes out, 66150 frames of two channels, so the decoder's code
    // is still there after the manager is gone.
    QCOMPARE(samples16(decodeAll(opened.decoder.get()).bytes).size(), 66150 * 2);
}

void TestMorvanePluginManager::configuredDirectoryComesBeforeLibraryPaths()
{
    // A copy of the probe stands in for the installed program, with its
    // plug-in directory beside it ("plugins").
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("app/bin/pluginmanagerprobe"));
    QVERIFY(copyFile(VelloraTest::helperProgram(QStringLiteral("pluginmanagerprobe")), program));
    // Makes sure the owner may run the copied helper.
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
    const QString pluginDir = dir.filePath(QStringLiteral("app/bin/plugins"));
    QVERIFY(copyFile(builtPlugin(QStringLiteral("native")),
                     pluginDir + "/decoders/libmorvane-x-native.so"));
    const QString libraryPath = dir.filePath(QStringLiteral("lib"));
    QVERIFY(copyFile(builtPlugin(QStringLiteral("libav")),
                     libraryPath + "/morvane/libmorvane-x-libav.so"));

    // The probe is given the library path and three names to look up; it prints the plug-in
    // directory, the count, the plugins and each lookup's index and class.
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            program,
            { "libraryPath=" + libraryPath, "decoder=x-", "decoder=LIBAV", "decoder=none" });
    QVERIFY2(result.exitedWith(0), result.standardError.constData());
    const QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'));
    // Both found, the configured directory's first, and it wins the tie.
    QCOMPARE(lines.mid(0, 7),
             QStringList({ "pluginDir=" + pluginDir, "count=2", "plugin=libmorvane-x-native.so",
                           "plugin=libmorvane-x-libav.so", "decoder x-=0 NativeDecoder",
                           "decoder LIBAV=1 LibavDecoder", "decoder none=-1 none" }));
}

void TestMorvanePluginManager::programInBuildTreeFindsBuiltPlugins()
{
    // The program is built into a folder of its own at the top of the build
    // tree; the plug-ins into plugins/morvane/ there. "../plugins" beside the
    // program is one of the places the plug-in directory is looked for.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("build/app/pluginmanagerprobe"));
    QVERIFY(copyFile(VelloraTest::helperProgram(QStringLiteral("pluginmanagerprobe")), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
    QDir builtPlugins(builtPluginFolder());
    QVERIFY(builtPlugins.cdUp());
    // A link named build/plugins leads to the parent of the built plug-in folder, so
    // build/app/../plugins reaches the built plug-ins as in a real build tree.
    QVERIFY(QFile::link(builtPlugins.absolutePath(),
                        dir.filePath(QStringLiteral("build/plugins"))));

    const VelloraTest::ProcessResult result =
            VelloraTest::runProgram(program, { "decoder=libav", "decoder=native" });
    QVERIFY2(result.exitedWith(0), result.standardError.constData());
    const QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'));
    // The directory is printed as it was joined, with ".." left in.
    QCOMPARE(lines.value(0), "pluginDir=" + dir.filePath(QStringLiteral("build/app/../plugins")));
    QCOMPARE(lines.value(1), QStringLiteral("count=2"));
    // The two plugin lines are not checked, since their order follows the scan; only the lookups
    // that follow are.
    QVERIFY(lines.value(4).startsWith(QLatin1String("decoder libav=")));
    QVERIFY(lines.value(4).endsWith(QLatin1String(" LibavDecoder")));
    QVERIFY(lines.value(5).endsWith(QLatin1String(" NativeDecoder")));
}

// The base class is created directly, so this test needs no plug-in library.
void TestMorvanePluginManager::pluginBaseClassHasItsOwnMetaObject()
{
    QObject parent;
    auto *plugin = new MorvanePlugin(&parent);
    QCOMPARE(plugin->parent(), &parent);
    QCOMPARE(QByteArray(plugin->metaObject()->className()), QByteArray("MorvanePlugin"));
    QCOMPARE(plugin->metaObject()->superClass(), &QObject::staticMetaObject);
    // The header's identifier must equal the one the built libraries declare, as checked in
    // findsTheBuiltPlugins.
    QCOMPARE(QByteArray(MorvaneDecoderPlugin_iid),
             QByteArray("com.dorudadariv.MorvaneDecoderPlugin"));
}

// One row for each kind of question that must start the delayed scan.
void TestMorvanePluginManager::laterScanWaitsForTheFirstQuestion_data()
{
    QTest::addColumn<QString>("question");
    for (const char *question : { "count", "plugins", "count property", "indexOfPlugin",
                                  "indexOfDecoder", "createDecoder", "getDecoderInstance" })
        QTest::newRow(question) << QString::fromLatin1(question);
}

// The names must be new because a library stays loaded once mapped, as decodersOutliveTheirScan
// shows; a name loaded earlier in this process would make isMapped true before any scan.
void TestMorvanePluginManager::laterScanWaitsForTheFirstQuestion()
{
    QFETCH(QString, question);
    // Copies under names of their own: no earlier test can have loaded them.
    QTemporaryDir dir;
    const QString morvane = dir.filePath(QStringLiteral("morvane"));
    const QString native = morvane + "/libmorvane-later-native.so";
    const QString libav = morvane + "/libmorvane-later-libav.so";
    QVERIFY(copyFile(builtPlugin(QStringLiteral("native")), native));
    QVERIFY(copyFile(builtPlugin(QStringLiteral("libav")), libav));
    LibraryPathsOverride paths({ dir.path() });

    MorvanePluginManager manager(MorvanePluginManager::ScanWhenFirstAsked, nullptr);
    QSignalSpy scanned(&manager, &MorvanePluginManager::pluginsScanned);
    // Construction in this mode neither scans nor loads anything.
    QVERIFY(!isMapped(native));
    QVERIFY(!isMapped(libav));

    // The first question scans and loads, and is answered as after a scan
    // at construction.
    std::unique_ptr<AudioDecoder> decoder;
    // Exactly one question is asked, chosen by the row.
    if (question == QLatin1String("count"))
        QCOMPARE(manager.count(), 2);
    else if (question == QLatin1String("plugins"))
        QCOMPARE(setOf(manager.plugins()),
                 QSet<QString>({ QStringLiteral("libmorvane-later-native.so"),
                                 QStringLiteral("libmorvane-later-libav.so") }));
    else if (question == QLatin1String("count property"))
        QCOMPARE(manager.property("count").toInt(), 2);
    else if (question == QLatin1String("indexOfPlugin"))
        QVERIFY(manager.indexOfPlugin(QStringLiteral("later-native")) >= 0);
    else if (question == QLatin1String("indexOfDecoder"))
        QVERIFY(manager.indexOfDecoder(QStringLiteral("LATER-LIBAV")) >= 0);
    else if (question == QLatin1String("createDecoder"))
        decoder.reset(manager.createDecoder(1));
    else
        decoder.reset(manager.getDecoderInstance(SharedMediaPointer()));
    // That one question brought about one scan and loaded both libraries.
    QCOMPARE(scanned.count(), 1);
    QVERIFY(isMapped(native));
    QVERIFY(isMapped(libav));
    // Only createDecoder and getDecoderInstance fill decoder; indexOfDecoder also contains
    // "Decoder" but leaves it null, so it is excluded by name.
    if (question.contains(QLatin1String("Decoder")) && question != QLatin1String("indexOfDecoder"))
        QVERIFY(decoder);

    // Later questions do not scan again.
    QCOMPARE(manager.count(), 2);
    QCOMPARE(decoderClass(manager, QStringLiteral("later-native")),
             QStringLiteral("NativeDecoder"));
    QCOMPARE(decoderClass(manager, QStringLiteral("later-libav")), QStringLiteral("LibavDecoder"));
    // The extra questions above were answered from the first scan's lists.
    QCOMPARE(scanned.count(), 1);

    // Told to scan, it scans as any manager does.
    manager.scanForPlugins();
    // An explicit call still scans, and with unchanged folders the count stays 2.
    QCOMPARE(scanned.count(), 2);
    QCOMPARE(manager.count(), 2);
}

VELLORA_TEST_MAIN(TestMorvanePluginManager)
#include "tst_morvanepluginmanager.moc"
