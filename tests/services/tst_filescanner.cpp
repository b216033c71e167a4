/*
 * Tests the directory scanner against a temporary tree that init builds fresh for each test, with
 * hidden files, a hidden folder and symbolic links that a walk must leave out. Several checks run
 * twice through addModeRows: once scanning inside startScan, and once queued on the global thread
 * pool with results posted back to the scanner's thread and signalled by resultsAvailable. runScan
 * drives either mode to its single delivery, and the helpers compare results as sorted relative
 * paths. Later tests keep the pool busy, watch open descriptors under /proc, and stop or destroy
 * scanners in the middle of a walk. Thread priority handling and the QML interface are covered at
 * the end.
 */
#include "filescanner.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <climits>
#include <memory>

class TestFileScanner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaults();
    void qmlInterface();
    void settersNotifyOnlyOnChange_data();
    void settersNotifyOnlyOnChange();

    void filters_data();
    void filters();
    void entriesFollowTargetOrder_data();
    void entriesFollowTargetOrder();
    void targetKinds_data();
    void targetKinds();
    void extendedEntries_data();
    void extendedEntries();
    void hashSizeLimit_data();
    void hashSizeLimit();
    void resourceFacts();

    void synchronousScanEndsInsideStartScan();
    void pooledScanKeepsOldResultsUntilDelivery();
    void startScanWhileRunningIsRefused();
    void stopMidway();
    void stopBeforeTheWalkBegins();
    void stopWhileIdleDoesNotShortenNextScan();

    void destroyWhileHashing();
    void destroyWhileQueued();
    void destroyDoesNotWaitForUnrelatedPoolWork();

    void lowPriorityScanning_data();
    void lowPriorityScanning();
    void lowPriorityRestoresThreadPriority_data();
    void lowPriorityRestoresThreadPriority();
    void lowPriorityKeepsApplicationThreadPriority();

    void scanFromQml();

private:
    QString path(const QString &relative) const { return root_ + QLatin1Char('/') + relative; }
    // Entry texts with the temporary folder's path taken off, sorted, since
    // the walk yields a directory's entries in the file system's own order.
    QStringList relative(const QVariantList &entries) const;
    // Runs a scan to its end in the scanner's mode; check
    // QTest::currentTestFailed() afterwards.
    void runScan(FileScanner &scanner);
    // A file of the given size that takes no room on disk, to keep a pooled
    // walk busy hashing it for a while.
    void makeHugeFile(const QString &relativePath);

    // Owns the temporary folder; resetting it in cleanup deletes the whole tree, links included.
    std::unique_ptr<QTemporaryDir> folder_;
    QString root_;
};

namespace {

// 256 MiB, or 268435456 bytes, set through resize without writing any data; large enough that
// hashing it keeps a walk busy while a test acts.
constexpr qint64 hugeFileSize = qint64(256) * 1024 * 1024;

// The files a full walk of the test tree lists: no hidden files, nothing in
// hidden folders, no symbolic links to files or folders.
const QStringList allVisibleFiles{
    "mp3covers/cover.jpg", "music/LOUD.MP3", "music/deep/er/track.ogg",
    "music/notes.txt",     "music/song.mp3", "other/readme.txt",
};

QByteArray md5(const QByteArray &contents)
{
    // Lower-case hex of 32 characters, the form the scanner reports as "md5sum".
    return QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex();
}

// This process has the file open: the pooled walk is inside it.
bool isOpenHere(const QString &path)
{
    // Every entry under /proc/self/fd is a link to a file this process holds open. Comparing link
    // targets with the canonical path makes symbolic links in the folder's path irrelevant. This
    // check depends on Linux's /proc.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    const QStringList names =
            descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (QFile::symLinkTarget(descriptors.filePath(name)) == target)
            return true;
    }
    return false;
}

// Gives the global pool the given number of threads until the guard ends.
auto limitGlobalPool(int threads)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int saved = pool->maxThreadCount();
    pool->setMaxThreadCount(threads);
    // The guard first waits for all pool work, so the old limit is restored only once no task
    // queued under the lowered one is still running.
    return qScopeGuard([pool, saved] {
        pool->waitForDone();
        pool->setMaxThreadCount(saved);
    });
}

// A walk queues its results to the scanner's thread before it ends, and
// every walk has ended once the global pool is idle: after this, all that the
// walks sent has been delivered, and nothing more can come.
bool deliverEveryWalksResults()
{
    // False if some walk is still running after 30 s.
    if (!QThreadPool::globalInstance()->waitForDone(30000))
        return false;
    // Delivers the queued results now instead of waiting for the next turn of the event loop.
    QCoreApplication::sendPostedEvents();
    return true;
}

void addModeRows(const char *name, const std::function<void(QTestData &)> &columns)
{
    // Each row gets the "pooled" column first, false and then true, before the caller adds the
    // rest. Every data function using this helper must therefore declare "pooled" as its first
    // column.
    columns(QTest::addRow("%s, synchronous", name) << false);
    columns(QTest::addRow("%s, pooled", name) << true);
}

} // namespace

void TestFileScanner::init()
{
    // The temporary folder's own name is part of every path the filters
    // search; it must not contain the words they look for.
    do {
        // Each retry replaces the unique_ptr, which deletes the previous folder.
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        root_ = folder_->path();
    } while (root_.contains(QLatin1String("mp3"), Qt::CaseInsensitive)
             || root_.contains(QLatin1String("music"), Qt::CaseInsensitive)
             || root_.contains(QLatin1String("readme"), Qt::CaseInsensitive));

    // Each file holds a short distinct text, so its size is known: "readme" is 6 bytes and "track"
    // is 5, the sizes scanFromQml expects.
    const struct
    {
        const char *path;
        const char *contents;
    } files[] = {
        { "music/song.mp3", "song" },      { "music/LOUD.MP3", "loud" },
        { "music/notes.txt", "notes" },    { "music/deep/er/track.ogg", "track" },
        { "mp3covers/cover.jpg", "jpeg" }, { "other/readme.txt", "readme" },
        { ".hidden.mp3", "hidden" },       { ".hiddendir/inside.mp3", "inside" },
    };
    for (const auto &file : files)
        QVERIFY(VelloraTest::writeFile(path(QLatin1String(file.path)), file.contents));
    // One link to a file and one to a folder; the expected lists show that neither is listed and
    // that nothing is reached through the folder link.
    QVERIFY(QFile::link(path("music/song.mp3"), path("link.mp3")));
    QVERIFY(QFile::link(path("music"), path("dirlink")));

    // The scanner reports no problem through messages; one would be a fault.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void TestFileScanner::cleanup()
{
    folder_.reset();
}

QStringList TestFileScanner::relative(const QVariantList &entries) const
{
    QStringList paths;
    for (const QVariant &entry : entries) {
        // Extended entries are maps that keep the path under "fileName", while plain entries are
        // the path string itself.
        QString text = entry.metaType() == QMetaType::fromType<QVariantMap>()
                ? entry.toMap().value(QStringLiteral("fileName")).toString()
                : entry.toString();
        // The root and its slash are removed, so "/tmp/x/music/song.mp3" under the root "/tmp/x"
        // becomes "music/song.mp3".
        if (text.startsWith(root_ + QLatin1Char('/')))
            text.remove(0, root_.size() + 1);
        paths << text;
    }
    paths.sort();
    return paths;
}

void TestFileScanner::runScan(FileScanner &scanner)
{
    // The spy exists before startScan, so a delivery made synchronously inside it is counted too.
    QSignalSpy delivered(&scanner, &FileScanner::resultsAvailable);
    QVERIFY(scanner.startScan());
    // Only the pooled mode needs the event loop to run; a synchronous scan has already signalled
    // by the time startScan returns.
    if (scanner.useWorkerThread())
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 30000);
    // Exactly one delivery in either mode; a second one would fail here.
    QCOMPARE(delivered.count(), 1);
    QVERIFY(!scanner.isRunning());
}

void TestFileScanner::makeHugeFile(const QString &relativePath)
{
    QVERIFY(VelloraTest::writeFile(path(relativePath), QByteArray()));
    QFile file(path(relativePath));
    // Extends the empty file to the full size without writing its contents.
    QVERIFY(file.resize(hugeFileSize));
}

void TestFileScanner::defaults()
{
    FileScanner scanner;
    QCOMPARE(scanner.targetDirectories(), QStringList());
    QCOMPARE(scanner.filters(), QStringList());
    QCOMPARE(scanner.results(), QVariantList());
    QCOMPARE(scanner.returnExtendedResults(), false);
    QCOMPARE(scanner.returnHashSums(), false);
    // 30 MiB: 30 × 1024 × 1024 = 31457280 bytes.
    QCOMPARE(scanner.maxFileSizeForHashSums(), 31457280);
    QCOMPARE(scanner.useWorkerThread(), true);
    QCOMPARE(scanner.lowPriorityScanning(), false);
    QCOMPARE(scanner.isRunning(), false);
}

void TestFileScanner::qmlInterface()
{
    // What QML sees of the type: properties with their types, setters and
    // change signals, and the two invokable methods.
    const QStringList expectedProperties{
        "targetDirectories QStringList write notify targetDirectoriesChanged",
        "filters QStringList write notify filtersChanged",
        "results QVariantList read-only notify resultsAvailable",
        "returnExtendedResults bool write notify returnExtendedResultsChanged",
        "returnHashSums bool write notify returnHashSumsChanged",
        "maxFileSizeForHashSums int write notify maxFileSizeForHashSumsChanged",
        "useWorkerThread bool write notify useWorkerThreadChanged",
        "lowPriorityScanning bool write notify lowPriorityScanningChanged",
        "running bool read-only notify resultsAvailable",
    };
    const QMetaObject &meta = FileScanner::staticMetaObject;
    QStringList properties;
    // Starting at propertyOffset lists only FileScanner's own properties, not QObject's, in
    // declaration order.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        properties << QStringLiteral("%1 %2 %3 notify %4")
                              .arg(QLatin1String(property.name()),
                                   QLatin1String(property.typeName()),
                                   property.isWritable() ? QStringLiteral("write")
                                                         : QStringLiteral("read-only"),
                                   QLatin1String(property.notifySignal().name()));
    }
    QCOMPARE(properties, expectedProperties);

    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Only plain invokable methods are kept; signals and slots have other method types and are
        // skipped.
        if (method.methodType() == QMetaMethod::Method)
            methods << QString::fromLatin1(method.typeName() + QByteArray(" ")
                                           + method.methodSignature());
    }
    QCOMPARE(methods, QStringList({ "bool startScan()", "void stop()" }));
}

void TestFileScanner::settersNotifyOnlyOnChange_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("targetDirectories")
            << QByteArray("targetDirectories") << QVariant(QStringList{ "/a", "/b" });
    QTest::newRow("filters") << QByteArray("filters") << QVariant(QStringList{ "mp3" });
    QTest::newRow("returnExtendedResults") << QByteArray("returnExtendedResults") << QVariant(true);
    QTest::newRow("returnHashSums") << QByteArray("returnHashSums") << QVariant(true);
    QTest::newRow("maxFileSizeForHashSums")
            << QByteArray("maxFileSizeForHashSums") << QVariant(1024);
    QTest::newRow("useWorkerThread") << QByteArray("useWorkerThread") << QVariant(false);
    QTest::newRow("lowPriorityScanning") << QByteArray("lowPriorityScanning") << QVariant(true);
}

void TestFileScanner::settersNotifyOnlyOnChange()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);

    FileScanner scanner;
    const QMetaObject &meta = FileScanner::staticMetaObject;
    // The property is found by name, so this one test body exercises each setter through the
    // meta-object.
    const QMetaProperty property = meta.property(meta.indexOfProperty(name));
    QSignalSpy changed(&scanner, property.notifySignal());
    QVERIFY(changed.isValid());

    // Writing back the value the property already holds must emit nothing.
    const QVariant initial = property.read(&scanner);
    QVERIFY(property.write(&scanner, initial));
    QCOMPARE(changed.count(), 0);

    QVERIFY(property.write(&scanner, value));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(property.read(&scanner), value);

    // An equal value, even a separately built list, changes nothing.
    QVERIFY(property.write(&scanner, QVariant(value.metaType(), value.constData())));
    QCOMPARE(changed.count(), 1);

    QVERIFY(property.write(&scanner, initial));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(property.read(&scanner), initial);
}

void TestFileScanner::filters_data()
{
    QTest::addColumn<bool>("pooled");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("expected");

    const auto row = [](const char *name, const QStringList &filters, const QStringList &expected) {
        addModeRows(name, [&](QTestData &data) { data << filters << expected; });
    };

    row("no filters", {}, allVisibleFiles);
    // Searched anywhere in the path, so a folder name counts, and without
    // regard to case. The hidden file, the file in the hidden folder and the
    // links to a file and to a folder would match too, but are not listed.
    row("letters anywhere in the path", { "mp3" },
        { "mp3covers/cover.jpg", "music/LOUD.MP3", "music/song.mp3" });
    row("upper-case filter", { "TXT$" }, { "music/notes.txt", "other/readme.txt" });
    row("anchored suffix", { "\\.ogg$" }, { "music/deep/er/track.ogg" });
    row("a folder inside the path", { "/deep/" }, { "music/deep/er/track.ogg" });
    row("either of two", { "\\.ogg$", "readme" },
        { "music/deep/er/track.ogg", "other/readme.txt" });
    // The full path is searched, which begins with the root folder's "/".
    row("anchored at the start of the full path", { "^/" }, allVisibleFiles);
    // An expression that does not compile matches nothing and leaves the valid filters beside it
    // working. It must not print a warning either, since init made any warning a failure.
    row("invalid expression", { "(" }, {});
    // A leading "*" has nothing to repeat, so the pattern is not a valid expression and matches
    // nothing.
    row("wildcard is not an expression", { "*.mp3" }, {});
    row("invalid beside valid", { "(", "\\.jpg$" }, { "mp3covers/cover.jpg" });
    row("nothing matches", { "\\.flac$" }, {});
}

void TestFileScanner::filters()
{
    QFETCH(bool, pooled);
    QFETCH(QStringList, filters);
    QFETCH(QStringList, expected);

    FileScanner scanner;
    scanner.setUseWorkerThread(pooled);
    scanner.setTargetDirectories({ root_ });
    scanner.setFilters(filters);
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;

    // Without extended results each entry is a plain path string.
    for (const QVariant &entry : scanner.results())
        QCOMPARE(entry.metaType(), QMetaType::fromType<QString>());
    QCOMPARE(relative(scanner.results()), expected);
}

void TestFileScanner::entriesFollowTargetOrder_data()
{
    QTest::addColumn<bool>("pooled");
    addModeRows("order", [](QTestData &) {});
}

void TestFileScanner::entriesFollowTargetOrder()
{
    QFETCH(bool, pooled);

    FileScanner scanner;
    scanner.setUseWorkerThread(pooled);
    // The missing folder adds nothing and does not stop the others. One entry comes from "other",
    // then four from "music": song, LOUD, notes and the deep track.
    scanner.setTargetDirectories({ path("other"), path("music"), path("nothing-here") });
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;

    // Directory after directory, each one's entries together.
    const QVariantList results = scanner.results();
    QCOMPARE(results.size(), 5);
    QCOMPARE(results.first().toString(), path("other/readme.txt"));
    for (int i = 1; i < results.size(); ++i)
        QVERIFY(results.at(i).toString().startsWith(path("music/")));
}

void TestFileScanner::targetKinds_data()
{
    QTest::addColumn<bool>("pooled");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("expected");

    const auto row = [](const char *name, const QString &target, const QStringList &expected) {
        addModeRows(name, [&](QTestData &data) { data << target << expected; });
    };

    // %ROOT% stands for the temporary folder.
    row("local path", "%ROOT%/music/deep", { "%ROOT%/music/deep/er/track.ogg" });
    // A slash at the end of the target is not doubled in the entries.
    row("local path ending in a slash", "%ROOT%/music/deep/", { "%ROOT%/music/deep/er/track.ogg" });
    // Entries keep the form of their target: a file URL target yields file URLs, and a resource
    // path target yields ":/" paths.
    row("file URL", "file://%ROOT%/music/deep", { "file://%ROOT%/music/deep/er/track.ogg" });
    row("resource URL", "qrc:/scantree/album",
        { "qrc:/scantree/album/one.mp3", "qrc:/scantree/album/two.MP3" });
    row("resource path", ":/scantree",
        { ":/scantree/album/one.mp3", ":/scantree/album/two.MP3", ":/scantree/readme.txt" });
    row("missing folder", "%ROOT%/nothing-here", {});
    row("path below a plain file", "%ROOT%/music/notes.txt/below", {});
    row("missing resource folder", "qrc:/nothing-here", {});
    // Only local paths, file URLs and resource URLs or paths produce entries; a URL of any other
    // scheme and an empty target yield none.
    row("URL of another kind", "http://example.org/music", {});
    row("empty", "", {});
}

void TestFileScanner::targetKinds()
{
    QFETCH(bool, pooled);
    QFETCH(QString, target);
    QFETCH(QStringList, expected);

    // The folder is only known once init has run, so the placeholder is swapped for it in both the
    // target and the expected entries.
    const QString placeholder = QStringLiteral("%ROOT%");
    target.replace(placeholder, root_);
    expected.replaceInStrings(placeholder, root_);

    FileScanner scanner;
    scanner.setUseWorkerThread(pooled);
    scanner.setTargetDirectories({ target });
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;

    QStringList entries;
    for (const QVariant &entry : scanner.results())
        entries << entry.toString();
    entries.sort();
    QCOMPARE(entries, expected);
}

void TestFileScanner::extendedEntries_data()
{
    QTest::addColumn<bool>("pooled");
    QTest::addColumn<bool>("hashSums");
    addModeRows("with hash sums", [](QTestData &data) { data << true; });
    addModeRows("without hash sums", [](QTestData &data) { data << false; });
}

void TestFileScanner::extendedEntries()
{
    QFETCH(bool, pooled);
    QFETCH(bool, hashSums);

    // The facts as they stand before hashing reads the files and moves
    // their access time.
    struct Facts
    {
        qint64 size;
        QDateTime lastModified;
        QDateTime created;
        QDateTime lastRead;
    };
    QHash<QString, Facts> before;
    for (const char *file : { "music/song.mp3", "music/notes.txt" }) {
        const QFileInfo info(path(file));
        // The scanner's "created" value is compared with the metadata change time, not a birth
        // time.
        before.insert(
                path(file),
                { info.size(), info.lastModified(), info.metadataChangeTime(), info.lastRead() });
    }

    FileScanner scanner;
    scanner.setUseWorkerThread(pooled);
    scanner.setReturnExtendedResults(true);
    scanner.setReturnHashSums(hashSums);
    scanner.setTargetDirectories({ path("music") });
    // One filter per file, so exactly two map entries come back.
    scanner.setFilters({ "song", "notes" });
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(relative(scanner.results()), QStringList({ "music/notes.txt", "music/song.mp3" }));
    for (const QVariant &result : scanner.results()) {
        QCOMPARE(result.metaType(), QMetaType::fromType<QVariantMap>());
        const QVariantMap entry = result.toMap();
        const QString fileName = entry.value("fileName").toString();
        QVERIFY2(before.contains(fileName), qPrintable(fileName));
        const Facts facts = before.value(fileName);

        QStringList keys{ "created", "fileName", "fileSize", "lastModified", "lastRead" };
        if (hashSums)
            keys << "md5sum";
        keys.sort();
        // QVariantMap returns its keys sorted, so the expected list is sorted too. "md5sum" is
        // present only when hash sums are on.
        QCOMPARE(entry.keys(), keys);

        // The size is a qint64 even for these few-byte files.
        QCOMPARE(entry.value("fileSize").metaType(), QMetaType::fromType<qint64>());
        QCOMPARE(entry.value("fileSize").toLongLong(), facts.size);
        QCOMPARE(entry.value("lastModified").toDateTime(), facts.lastModified);
        QCOMPARE(entry.value("created").toDateTime(), facts.created);
        QCOMPARE(entry.value("lastRead").toDateTime(), facts.lastRead);
        QVERIFY(entry.value("created").toDateTime().isValid());
        if (hashSums) {
            QCOMPARE(entry.value("md5sum").toString(),
                     QString::fromLatin1(md5(VelloraTest::readFile(fileName))));
        }
    }
}

void TestFileScanner::hashSizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("hashed");

    QTest::newRow("empty file") << 0 << true;
    QTest::newRow("one byte below the limit") << 4095 << true;
    // The limit is exclusive: a file of exactly maxFileSizeForHashSums bytes is not hashed, 4095
    // bytes is, and so is an empty file.
    QTest::newRow("exactly the limit") << 4096 << false;
    QTest::newRow("above the limit") << 4097 << false;
}

void TestFileScanner::hashSizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, hashed);

    const QByteArray contents(size, 'x');
    // The folder holds only this file, so the scan yields one entry.
    QVERIFY(VelloraTest::writeFile(path("sized/file.bin"), contents));

    FileScanner scanner;
    scanner.setUseWorkerThread(false);
    scanner.setReturnExtendedResults(true);
    scanner.setReturnHashSums(true);
    scanner.setMaxFileSizeForHashSums(4096);
    scanner.setTargetDirectories({ path("sized") });
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(scanner.results().size(), 1);
    const QVariantMap entry = scanner.results().first().toMap();
    QCOMPARE(entry.value("fileSize").toLongLong(), qint64(size));
    QCOMPARE(entry.contains("md5sum"), hashed);
    if (hashed)
        QCOMPARE(entry.value("md5sum").toString(), QString::fromLatin1(md5(contents)));
}

void TestFileScanner::resourceFacts()
{
    FileScanner scanner;
    scanner.setUseWorkerThread(false);
    scanner.setReturnExtendedResults(true);
    scanner.setReturnHashSums(true);
    scanner.setTargetDirectories({ "qrc:/scantree" });
    scanner.setFilters({ "one\\.mp3$" });
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(scanner.results().size(), 1);
    const QVariantMap entry = scanner.results().first().toMap();
    // The name is the URL; the facts and the hash come from the resource.
    QCOMPARE(entry.value("fileName").toString(), QStringLiteral("qrc:/scantree/album/one.mp3"));
    // Read through Qt's resource system, the same source the scanner's size and hash must match.
    const QByteArray contents = VelloraTest::readFile(":/scantree/album/one.mp3");
    QVERIFY(!contents.isEmpty());
    QCOMPARE(entry.value("fileSize").toLongLong(), contents.size());
    QCOMPARE(entry.value("md5sum").toString(), QString::fromLatin1(md5(contents)));
}

void TestFileScanner::synchronousScanEndsInsideStartScan()
{
    FileScanner scanner;
    scanner.setUseWorkerThread(false);
    scanner.setTargetDirectories({ root_ });
    scanner.setFilters({ "\\.ogg$" });

    int deliveries = 0;
    bool runningWhenDelivered = true;
    QVariantList resultsWhenDelivered;
    // Records the scanner's state at the moment of the signal, not after startScan returns.
    connect(&scanner, &FileScanner::resultsAvailable, this, [&] {
        ++deliveries;
        runningWhenDelivered = scanner.isRunning();
        resultsWhenDelivered = scanner.results();
    });

    QVERIFY(scanner.startScan());
    // One delivery, made inside startScan, with running already false when the signal is seen.
    QCOMPARE(deliveries, 1);
    QVERIFY(!runningWhenDelivered);
    QCOMPARE(resultsWhenDelivered, QVariantList({ path("music/deep/er/track.ogg") }));
    QVERIFY(!scanner.isRunning());
    QCOMPARE(scanner.results(), resultsWhenDelivered);

    // A second scan replaces the results.
    scanner.setFilters({ "readme" });
    QVERIFY(scanner.startScan());
    QCOMPARE(deliveries, 2);
    QCOMPARE(scanner.results(), QVariantList({ path("other/readme.txt") }));
}

void TestFileScanner::pooledScanKeepsOldResultsUntilDelivery()
{
    FileScanner scanner;
    // A synchronous first scan fills the results; the pooled scan after it shows they persist
    // until it delivers its own.
    scanner.setUseWorkerThread(false);
    scanner.setTargetDirectories({ root_ });
    scanner.setFilters({ "\\.ogg$" });
    QVERIFY(scanner.startScan());
    const QVariantList first = scanner.results();
    QCOMPARE(first.size(), 1);

    scanner.setUseWorkerThread(true);
    scanner.setFilters({ "readme" });
    QSignalSpy delivered(&scanner, &FileScanner::resultsAvailable);
    QVERIFY(scanner.startScan());
    // Nothing is signalled at the start, and the last results stay until
    // the new ones arrive on this thread.
    QVERIFY(scanner.isRunning());
    QCOMPARE(delivered.count(), 0);
    QCOMPARE(scanner.results(), first);

    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 30000);
    QVERIFY(!scanner.isRunning());
    QCOMPARE(scanner.results(), QVariantList({ path("other/readme.txt") }));
}

void TestFileScanner::startScanWhileRunningIsRefused()
{
    FileScanner scanner;
    scanner.setTargetDirectories({ root_ });
    QSignalSpy delivered(&scanner, &FileScanner::resultsAvailable);

    QVERIFY(scanner.startScan());
    // The results can only arrive through this thread's event loop, so the
    // first scan is still running here.
    QVERIFY(!scanner.startScan());
    QVERIFY(scanner.isRunning());

    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 30000);
    QCOMPARE(relative(scanner.results()), allVisibleFiles);
    // No second walk was started behind the first one's back.
    QVERIFY(deliverEveryWalksResults());
    QCOMPARE(delivered.count(), 1);

    QVERIFY(scanner.startScan());
    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 2, 30000);
    QCOMPARE(relative(scanner.results()), allVisibleFiles);
}

void TestFileScanner::stopMidway()
{
    makeHugeFile("huge/huge.bin");
    FileScanner scanner;
    scanner.setTargetDirectories({ path("huge"), path("other") });
    scanner.setReturnExtendedResults(true);
    scanner.setReturnHashSums(true);
    // INT_MAX lifts the hash limit, so the huge file is hashed.
    scanner.setMaxFileSizeForHashSums(INT_MAX);
    QSignalSpy delivered(&scanner, &FileScanner::resultsAvailable);

    QVERIFY(scanner.startScan());
    // Waits until the walk holds the huge file open for hashing, or has already delivered, which
    // the next line reports as a failure.
    QTRY_VERIFY_WITH_TIMEOUT(isOpenHere(path("huge/huge.bin")) || !delivered.isEmpty(), 30000);
    QVERIFY2(delivered.isEmpty(), "the walk ended before it could be stopped");
    scanner.stop();

    // The file being hashed is finished; the second folder is never walked.
    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 30000);
    QVERIFY(!scanner.isRunning());
    QCOMPARE(scanner.results().size(), 1);
    const QVariantMap entry = scanner.results().first().toMap();
    QCOMPARE(entry.value("fileName").toString(), path("huge/huge.bin"));
    QCOMPARE(entry.value("fileSize").toLongLong(), hugeFileSize);
    // A full 32 hex digits: the huge file's hash was completed, not cut short, before the walk
    // stopped.
    QCOMPARE(entry.value("md5sum").toString().size(), 32);

    // The next scan runs in full.
    scanner.setReturnHashSums(false);
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(relative(scanner.results()), QStringList({ "huge/huge.bin", "other/readme.txt" }));
}

void TestFileScanner::stopBeforeTheWalkBegins()
{
    // The pool's one thread is busy, so the scan waits in its queue and
    // the stop is seen before the first entry.
    const auto restorePool = limitGlobalPool(1);
    QSemaphore occupied;
    QSemaphore release;
    QThreadPool::globalInstance()->start([&] {
        occupied.release();
        release.tryAcquire(1, 30000);
    });
    occupied.acquire();

    FileScanner scanner;
    scanner.setTargetDirectories({ path("music"), path("other") });
    QSignalSpy delivered(&scanner, &FileScanner::resultsAvailable);
    QVERIFY(scanner.startScan());
    // The stop comes while the walk is still queued, and releasing the blocker afterwards lets the
    // walk start and see the stop at once.
    scanner.stop();
    release.release();

    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 30000);
    // A walk stopped before it began still delivers once, with an empty list.
    QCOMPARE(scanner.results(), QVariantList());
    QVERIFY(!scanner.isRunning());

    runScan(scanner);
    if (QTest::currentTestFailed())
        return;
    // Five entries: four from "music" and one from "other".
    QCOMPARE(scanner.results().size(), 5);
}

void TestFileScanner::stopWhileIdleDoesNotShortenNextScan()
{
    FileScanner scanner;
    scanner.setUseWorkerThread(false);
    scanner.setTargetDirectories({ root_ });
    // A stop on an idle scanner must not cut short the next scan.
    scanner.stop();
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(relative(scanner.results()), allVisibleFiles);
}

void TestFileScanner::destroyWhileHashing()
{
    makeHugeFile("huge/huge.bin");
    auto scanner = std::make_unique<FileScanner>();
    scanner->setTargetDirectories({ path("huge"), path("other") });
    scanner->setReturnExtendedResults(true);
    scanner->setReturnHashSums(true);
    scanner->setMaxFileSizeForHashSums(INT_MAX);
    int deliveries = 0;
    connect(scanner.get(), &FileScanner::resultsAvailable, this, [&] { ++deliveries; });

    QVERIFY(scanner->startScan());
    // Waits until the walk is hashing the huge file, or has already delivered, which the next line
    // reports as a failure.
    QTRY_VERIFY_WITH_TIMEOUT(isOpenHere(path("huge/huge.bin")) || deliveries > 0, 30000);
    QVERIFY2(deliveries == 0, "the walk ended before the scanner could be destroyed");

    scanner.reset();
    // The destructor waited until the walk had let go of the file and of the
    // scanner; the results it sent are dropped with the scanner.
    QVERIFY(!isOpenHere(path("huge/huge.bin")));
    QVERIFY(deliverEveryWalksResults());
    // Nothing reaches the destroyed scanner's connection, even after every queued result has been
    // flushed.
    QCOMPARE(deliveries, 0);
}

void TestFileScanner::destroyWhileQueued()
{
    const auto restorePool = limitGlobalPool(1);
    QSemaphore occupied;
    QSemaphore release;
    std::atomic<bool> releasedInTime{ false };
    QThreadPool::globalInstance()->start([&] {
        occupied.release();
        // The blocker waits up to 20 s. If the scanner's destructor had waited for its queued
        // walk, which cannot start until the blocker ends, release would come too late and
        // releasedInTime would stay false.
        releasedInTime = release.tryAcquire(1, 20000);
    });
    occupied.acquire();

    auto scanner = std::make_unique<FileScanner>();
    scanner->setTargetDirectories({ root_ });
    QVERIFY(scanner->startScan());
    // The scan has not begun and the pool is busy with other work; the
    // scanner must not wait for either.
    scanner.reset();
    release.release();

    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(releasedInTime);
}

void TestFileScanner::destroyDoesNotWaitForUnrelatedPoolWork()
{
    // A task on the global pool that can only finish once this thread serves
    // its hand-over, as the task framework's tasks do. A scanner destroyed
    // here must not wait for it, or neither would ever go on.
    const auto restorePool =
            limitGlobalPool(qMax(2, QThreadPool::globalInstance()->maxThreadCount()));
    QObject handOverTarget;
    QSemaphore posted;
    QSemaphore served;
    std::atomic<bool> servedInTime{ false };
    QThreadPool::globalInstance()->start([&] {
        // Queued to an object living on this thread, so only this thread's event loop can run it
        // and release served.
        QMetaObject::invokeMethod(
                &handOverTarget, [&] { served.release(); }, Qt::QueuedConnection);
        posted.release();
        servedInTime = served.tryAcquire(1, 20000);
    });
    posted.acquire();

    auto scanner = std::make_unique<FileScanner>();
    scanner->setTargetDirectories({ root_ });
    scanner->setReturnExtendedResults(true);
    scanner->setReturnHashSums(true);
    QVERIFY(scanner->startScan());
    // If destruction waited for the whole pool, this thread would never reach its event loop and
    // the task above would time out.
    scanner.reset();

    // QTRY spins this thread's event loop, which serves the hand-over and lets the pool drain.
    QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0, 30000);
    QVERIFY(servedInTime);
}

void TestFileScanner::lowPriorityScanning_data()
{
    QTest::addColumn<bool>("pooled");
    addModeRows("low priority", [](QTestData &) {});
}

void TestFileScanner::lowPriorityScanning()
{
    QFETCH(bool, pooled);

    FileScanner scanner;
    scanner.setUseWorkerThread(pooled);
    scanner.setLowPriorityScanning(true);
    scanner.setTargetDirectories({ root_ });
    scanner.setFilters({ "mp3" });
    runScan(scanner);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(relative(scanner.results()),
             QStringList({ "mp3covers/cover.jpg", "music/LOUD.MP3", "music/song.mp3" }));
}

void TestFileScanner::lowPriorityRestoresThreadPriority_data()
{
    QTest::addColumn<QThread::Priority>("priority");
    QTest::addColumn<QThread::Priority>("expected");
    QTest::newRow("normal") << QThread::NormalPriority << QThread::NormalPriority;
    QTest::newRow("high") << QThread::HighPriority << QThread::HighPriority;
    // A thread that inherited its priority cannot be told to inherit again;
    // it goes back to the normal priority it inherited from this thread.
    QTest::newRow("inherited") << QThread::InheritPriority << QThread::NormalPriority;
}

void TestFileScanner::lowPriorityRestoresThreadPriority()
{
    QFETCH(QThread::Priority, priority);
    QFETCH(QThread::Priority, expected);

    // A synchronous scan on a thread of its caller's own, as the decoder
    // plug-in manager makes it.
    QThread worker;
    // The worker starts at the row's priority; a low-priority scan lowers it for the walk and must
    // put it back afterwards.
    worker.start(priority);
    QCOMPARE(worker.priority(), priority);
    QObject onWorker;
    onWorker.moveToThread(&worker);

    QVariantList results;
    QThread::Priority after = QThread::InheritPriority;
    // Runs the scan on the worker and returns only once it has finished, so results and after are
    // set when this call returns.
    QMetaObject::invokeMethod(
            &onWorker,
            [&] {
                FileScanner scanner;
                scanner.setUseWorkerThread(false);
                scanner.setLowPriorityScanning(true);
                scanner.setTargetDirectories({ path("other") });
                scanner.startScan();
                results = scanner.results();
                after = QThread::currentThread()->priority();
            },
            Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(30000));

    QCOMPARE(results, QVariantList({ path("other/readme.txt") }));
    QCOMPARE(after, expected);
}

void TestFileScanner::lowPriorityKeepsApplicationThreadPriority()
{
    // The application's own thread: a low-priority scan run here must leave its priority as it
    // was.
    const QThread::Priority before = QThread::currentThread()->priority();
    FileScanner scanner;
    scanner.setUseWorkerThread(false);
    scanner.setLowPriorityScanning(true);
    scanner.setTargetDirectories({ path("other") });
    QVERIFY(scanner.startScan());
    QCOMPARE(scanner.results().size(), 1);
    QCOMPARE(QThread::currentThread()->priority(), before);
}

void TestFileScanner::scanFromQml()
{
    // Registered under the URI the inline component imports.
    qmlRegisterType<FileScanner>("net.nimbrel.vellor", 1, 0, "FileScanner");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The delivery handler maps each map entry to "name size" and records running at the moment of
    // delivery.
    component.setData(R"(
        import QtQml
        import net.nimbrel.vellor 1.0
        FileScanner {
            property var found: []
            property int deliveries: 0
            property bool runningWhenDelivered: true
            filters: ["\\.ogg$", "readme"]
            returnExtendedResults: true
            onResultsAvailable: {
                found = results.map(function(entry) { return entry.fileName + " " + entry.fileSize })
                runningWhenDelivered = running
                deliveries++
            }
            function scan(folder) {
                targetDirectories = [folder]
                return startScan()
            }
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> scanner(component.create());
    QVERIFY2(scanner, qPrintable(component.errorString()));

    QVariant started;
    // scan is a QML function, so it takes and returns QVariant.
    QVERIFY(QMetaObject::invokeMethod(scanner.get(), "scan", Q_RETURN_ARG(QVariant, started),
                                      Q_ARG(QVariant, root_)));
    QCOMPARE(started.toBool(), true);
    // The default is the pooled mode, so the scan is still running right after it starts.
    QCOMPARE(scanner->property("running").toBool(), true);

    QTRY_COMPARE_WITH_TIMEOUT(scanner->property("deliveries").toInt(), 1, 30000);
    QCOMPARE(scanner->property("runningWhenDelivered").toBool(), false);
    QStringList found = scanner->property("found").toStringList();
    found.sort();
    // 5 and 6 are the byte sizes of "track" and "readme" written by init.
    QCOMPARE(found,
             QStringList(
                     { path("music/deep/er/track.ogg") + " 5", path("other/readme.txt") + " 6" }));
}

VELLORA_TEST_MAIN(TestFileScanner)
#include "tst_filescanner.moc"
