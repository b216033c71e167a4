/*
 * Checks how GlobalConfiguration chooses its directories, its plug-in directory and its path
 * placeholders by running a probe helper as a separate process, because each outcome depends on
 * where the program lies, on its home and on the files beside it. For every case, init makes a
 * fresh temporary root. installProgram places the helper under that root's bin folder, makeHome
 * and writePortableFile shape the home and an optional .ini, and runProbe starts the helper with
 * HOME set to that home. runProbe parses the helper's "key=value" lines into a Probe. Lines keyed
 * "result" answer the "expand=" and "contract=" arguments in order, and every other line is a
 * field such as configDir. expandAndContract shares one probe per mode across all of its rows
 * through pathAnswers, which relies on expandAndContract_data having filled pathSteps_ first.
 */
#include "globalconfiguration.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

#include <unistd.h>

// Every case runs a copy of the configprobe helper installed under a temporary
// "opt/vellora/bin", with a temporary home, as the program would be run.
class TestGlobalConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyUntilInitialised();
    void directories_data();
    void directories();
    void organisationNameIsPartOfConfigDir();
    void folderHoldingTheDatabaseWins_data();
    void folderHoldingTheDatabaseWins();
    void portableModeFileIsNamedAfterBaseName_data();
    void portableModeFileIsNamedAfterBaseName();
    void programPathFromArguments_data();
    void programPathFromArguments();
    void pluginDirCandidatesOfInstalledProgram();
    void pluginDir_data();
    void pluginDir();
    void expandAndContract_data();
    void expandAndContract();
    void contractedPathsExpandBack_data();
    void contractedPathsExpandBack();

private:
    struct Probe
    {
        // Holds every key other than "result", mapped to the text after the first '='; if a key
        // repeats, the last value is kept.
        QMap<QString, QString> fields;
        // Holds the answers to the expand and contract arguments, one per "result" line, in the
        // order the helper printed them.
        QStringList results;
    };

    // Copies the helper to <root>/opt/vellora/bin/<name>; returns its path.
    QString installProgram(const QString &name = QStringLiteral("vellora"));
    // Ends in a slash, as the appDir reported by the helper does, so the two compare directly and
    // file names can be appended without a separator.
    QString binDir() const { return root_ + QStringLiteral("/opt/vellora/bin/"); }
    // Has no trailing slash, so callers append "/" themselves before a folder name.
    QString home() const { return root_ + QStringLiteral("/home"); }
    // Creates the home and each listed folder under it; mkpath results are not checked here.
    void makeHome(const QStringList &folders);
    // Writes into the bin folder, where the helper looks for its portable file; a write error
    // fails the current case.
    void writePortableFile(const QString &fileName, const QByteArray &contents);
    // Runs the program with the temporary home; argv0, when given, is the
    // name it is started under from the working directory cwd (through a
    // shell, which looks a bare name up in PATH).
    static bool runProbe(Probe *probe, const QString &program, const QString &homePath,
                         const QStringList &arguments = {}, const QString &cwd = QString(),
                         const QString &argv0 = QString(), const QStringList &environment = {});

    // The steps of expandAndContract's rows of one mode, by data tag, in
    // the order of its table.
    struct PathStep
    {
        // The row's data tag, used to find that row's answer in PathAnswers::results.
        QByteArray tag;
        // Either "expand" or "contract", passed to the helper as the argument's key.
        QString step;
        // The row's path with $CONFIG, $APP and $APPX still unfilled.
        QString path;
    };
    // One installation of a mode with the answers of one probe to all its
    // steps: an answer needs a process of its own for each installation, not
    // for each path, and a process of the sanitizer build takes a fifth of a
    // second to start and end.
    struct PathAnswers
    {
        // Null until the mode's first row is run; once set, it marks the installation as already
        // attempted, whether that attempt succeeded or not.
        std::unique_ptr<QTemporaryDir> folder;
        // The canonical path of folder, which takes the place of root_ while this mode's
        // installation is built.
        QString root;
        Probe probe;
        // Maps each data tag to its answer; it is complete only when its size equals the mode's
        // step count.
        QHash<QByteArray, QString> results;
    };
    // Fills $CONFIG, $APPX, $APP in a path of expandAndContract's table.
    static QString fillPath(QString text, const QString &configDir, const QString &appDir);
    // Takes the portable flag as the mode; returns null if the mode's installation or its probe
    // failed.
    const PathAnswers *pathAnswers(bool portable);

    // The per-case temporary folder, recreated in init and deleted in cleanup.
    std::unique_ptr<QTemporaryDir> folder_;
    // The canonical path of folder_, and the base from which binDir and home are built.
    QString root_;
    // Indexed by the portable flag (0 installed, 1 portable) and filled by expandAndContract_data
    // before any expandAndContract row runs.
    QList<PathStep> pathSteps_[2];
    // Indexed like pathSteps_; it lives as long as the test object, so one mode's answers survive
    // from row to row.
    PathAnswers pathAnswers_[2];
};

void TestGlobalConfiguration::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    // If the temporary folder cannot be made, the case fails before any helper is installed.
    QVERIFY(folder_->isValid());
    // The probe reports resolved paths when it is started from a working
    // directory, so compare against the resolved form from the start.
    root_ = QDir(folder_->path()).canonicalPath();
}

void TestGlobalConfiguration::cleanup()
{
    // Deleting the temporary folder removes the whole installation and home, so the next case
    // starts from an empty root.
    folder_.reset();
}

QString TestGlobalConfiguration::installProgram(const QString &name)
{
    QString path = binDir() + name;
    // mkpath creates every missing parent; an empty return tells the caller to fail the case.
    if (!QDir().mkpath(binDir()))
        return QString();
    // A second name of the built helper is a file at that path as a copy
    // would be. QFile::copy() syncs every copy, megabytes each time, which on
    // a machine busy writing waits behind all the other writes; it serves
    // only where the temporary folder lies on another file system.
    const QString helper = VelloraTest::helperProgram(QStringLiteral("configprobe"));
    // A hard link is tried first, and the helper is copied only if linking fails. Both fail when
    // the target already exists, so installing the same name twice in one case returns an empty
    // path.
    if (::link(QFile::encodeName(helper).constData(), QFile::encodeName(path).constData()) != 0
        && !QFile::copy(helper, path))
        return QString();
    return path;
}

void TestGlobalConfiguration::makeHome(const QStringList &folders)
{
    // The home is created even when no folders are listed, so HOME always names an existing
    // directory.
    QDir().mkpath(home());
    for (const QString &folder : folders)
        QDir().mkpath(home() + QLatin1Char('/') + folder);
}

void TestGlobalConfiguration::writePortableFile(const QString &fileName, const QByteArray &contents)
{
    QVERIFY(VelloraTest::writeFile(binDir() + fileName, contents));
}

bool TestGlobalConfiguration::runProbe(Probe *probe, const QString &program,
                                       const QString &homePath, const QStringList &arguments,
                                       const QString &cwd, const QString &argv0,
                                       const QStringList &environment)
{
    // HOME comes first, and the caller's entries, such as a PATH override, follow it.
    const QStringList env = QStringList{ QStringLiteral("HOME=") + homePath } + environment;
    VelloraTest::ProcessResult result;
    // Without argv0, the helper is started directly by its path.
    if (argv0.isEmpty()) {
        result = VelloraTest::runProgram(program, arguments, env);
    } else {
        // In the script, $0 is "sh" and $1 is cwd. After the shift, "$@" is argv0 followed by the
        // arguments, and exec replaces the shell, so the helper starts under argv0 exactly; a name
        // without a slash is looked up in PATH. A failed cd ends with code 97, which the exit
        // check below reports.
        const QStringList shellArguments = QStringList{
            QStringLiteral("-c"), QStringLiteral("cd \"$1\" || exit 97; shift; exec \"$@\""),
            QStringLiteral("sh"), cwd, argv0
        } + arguments;
        result = VelloraTest::runProgram(QStringLiteral("/bin/sh"), shellArguments, env);
    }
    // Any non-zero outcome fails the run, with the helper's standard error printed.
    if (!result.exitedWith(0)) {
        qWarning("probe failed (exit %d): %s", result.exitCode, result.standardError.constData());
        return false;
    }

    // Lines without '=', such as the empty piece after the final newline, are skipped. Only the
    // first '=' splits, so "result=%APP%/a=b" appends "%APP%/a=b".
    const QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals);
        if (key == QLatin1String("result"))
            probe->results.append(line.mid(equals + 1));
        else
            probe->fields.insert(key, line.mid(equals + 1));
    }
    return true;
}

void TestGlobalConfiguration::emptyUntilInitialised()
{
    // Nothing in this test process initialises the configuration, so every path it reports is
    // empty; every call returns the same pointer.
    const GlobalConfiguration *config = GlobalConfiguration::instance();
    QCOMPARE(GlobalConfiguration::instance(), config);
    QVERIFY(config->appDir().isEmpty());
    QVERIFY(config->volumeRoot().isEmpty());
    QVERIFY(config->appFilePath().isEmpty());
    QVERIFY(config->configDir().isEmpty());
    QVERIFY(config->cacheDir().isEmpty());
    QVERIFY(config->settingsFile().isEmpty());
    QVERIFY(config->databaseFile().isEmpty());
    QVERIFY(config->pluginDir().isEmpty());
    QVERIFY(!config->selfContained());
    // Nothing to put back yet, but no placeholder is lost either.
    QCOMPARE(config->contractPath(QStringLiteral("/a/b")), QStringLiteral("/a/b"));
}

void TestGlobalConfiguration::directories_data()
{
    QTest::addColumn<QStringList>("homeFolders");
    QTest::addColumn<QByteArray>("portableFile"); // null: no file
    // $HOME and $APP stand for the home and the application directory.
    QTest::addColumn<QString>("configDir");
    QTest::addColumn<QString>("cacheDir");
    QTest::addColumn<bool>("selfContained");

    const QStringList both{ QStringLiteral(".config"), QStringLiteral(".cache") };
    const QString xdgConfig = QStringLiteral("$HOME/.config/Morvane Softworks/vellora/");
    const QString xdgCache = QStringLiteral("$HOME/.cache/vellora/");
    const QString hidden = QStringLiteral("$HOME/.vellora/");
    const QString portableConfig = QStringLiteral("$APP/data/");
    const QString portableCache = QStringLiteral("$APP/data/cache/");

    QTest::newRow(".config and .cache") << both << QByteArray() << xdgConfig << xdgCache << false;
    // Without .config, the hidden folder replaces the configuration directory, while the cache
    // stays under .cache.
    QTest::newRow("no .config") << QStringList{ QStringLiteral(".cache") } << QByteArray() << hidden
                                << xdgCache << false;
    // Without .cache, the cache shares the configuration directory itself.
    QTest::newRow("no .cache") << QStringList{ QStringLiteral(".config") } << QByteArray()
                               << xdgConfig << xdgConfig << false;
    QTest::newRow("neither") << QStringList() << QByteArray() << hidden << hidden << false;
    // Only selfcontained under [Application] with true or 1 switches to the portable layout.
    // false, 0, a missing key, another group or an empty file all keep the home layout.
    QTest::newRow("portable file says false")
            << both << QByteArray("[Application]\nselfcontained=false\n") << xdgConfig << xdgCache
            << false;
    QTest::newRow("portable file without the key")
            << both << QByteArray("[Application]\nother=true\n") << xdgConfig << xdgCache << false;
    QTest::newRow("key in another group") << both << QByteArray("[General]\nselfcontained=true\n")
                                          << xdgConfig << xdgCache << false;
    // An empty but present file is a non-null QByteArray, unlike the null value in the other rows,
    // so a file is written for this row.
    QTest::newRow("empty portable file")
            << both << QByteArray("") << xdgConfig << xdgCache << false;
    QTest::newRow("portable file says true")
            << both << QByteArray("[Application]\nselfcontained=true\n") << portableConfig
            << portableCache << true;
    QTest::newRow("portable, no home folders")
            << QStringList() << QByteArray("[Application]\nselfcontained=true\n") << portableConfig
            << portableCache << true;
    QTest::newRow("portable file says 1") << both << QByteArray("[Application]\nselfcontained=1\n")
                                          << portableConfig << portableCache << true;
    QTest::newRow("portable file says 0") << both << QByteArray("[Application]\nselfcontained=0\n")
                                          << xdgConfig << xdgCache << false;
}

void TestGlobalConfiguration::directories()
{
    QFETCH(QStringList, homeFolders);
    QFETCH(QByteArray, portableFile);
    QFETCH(QString, configDir);
    QFETCH(QString, cacheDir);
    QFETCH(bool, selfContained);

    const QString program = installProgram();
    QVERIFY(!program.isEmpty());
    makeHome(homeFolders);
    // isNull, not isEmpty, separates "no file" from the empty-file row.
    if (!portableFile.isNull())
        writePortableFile(QStringLiteral("vellora.ini"), portableFile);

    Probe probe;
    QVERIFY(runProbe(&probe, program, home()));

    const QString appDir = binDir();
    // Replacing "$APP/" together with its slash avoids doubling appDir's own trailing slash:
    // "$APP/data/" becomes "<root>/opt/vellora/bin/data/".
    auto expand = [&](QString path) {
        return path.replace(QLatin1String("$HOME"), home()).replace(QLatin1String("$APP/"), appDir);
    };

    QCOMPARE(probe.fields.value(QStringLiteral("appDir")), appDir);
    QCOMPARE(probe.fields.value(QStringLiteral("appFilePath")), program);
    QCOMPARE(probe.fields.value(QStringLiteral("volumeRoot")), QStringLiteral("/"));
    QCOMPARE(probe.fields.value(QStringLiteral("configDir")), expand(configDir));
    QCOMPARE(probe.fields.value(QStringLiteral("cacheDir")), expand(cacheDir));
    QCOMPARE(probe.fields.value(QStringLiteral("settingsFile")),
             expand(configDir) + QStringLiteral("vellora.conf"));
    QCOMPARE(probe.fields.value(QStringLiteral("databaseFile")),
             expand(configDir) + QStringLiteral("vellora.sqlite3"));
    QCOMPARE(probe.fields.value(QStringLiteral("selfContained")),
             selfContained ? QStringLiteral("true") : QStringLiteral("false"));

    // Both directories must exist after the helper has run, while the two files below must not.
    QVERIFY2(QFileInfo(expand(configDir)).isDir(), qPrintable(expand(configDir)));
    QVERIFY2(QFileInfo(expand(cacheDir)).isDir(), qPrintable(expand(cacheDir)));
    // Files are only named, not created.
    QVERIFY(!QFileInfo::exists(expand(configDir) + QStringLiteral("vellora.conf")));
    QVERIFY(!QFileInfo::exists(expand(configDir) + QStringLiteral("vellora.sqlite3")));
}

void TestGlobalConfiguration::organisationNameIsPartOfConfigDir()
{
    const QString program = installProgram();
    QVERIFY(!program.isEmpty());
    makeHome({ QStringLiteral(".config") });

    Probe probe;
    // The expected path puts the name given by the org argument between .config and the base-name
    // folder, and that folder must exist afterwards.
    QVERIFY(runProbe(&probe, program, home(), { QStringLiteral("org=Someone Else") }));
    QCOMPARE(probe.fields.value(QStringLiteral("configDir")),
             home() + QStringLiteral("/.config/Someone Else/vellora/"));
    QVERIFY(QFileInfo(home() + QStringLiteral("/.config/Someone Else/vellora")).isDir());
}

void TestGlobalConfiguration::folderHoldingTheDatabaseWins_data()
{
    QTest::addColumn<QStringList>("homeFolders");
    // Relative to the home: where a database of an earlier start lies.
    QTest::addColumn<QStringList>("databases");
    QTest::addColumn<QString>("configDir");

    const QString xdg = QStringLiteral(".config/Morvane Softworks/vellora/");
    const QString hidden = QStringLiteral(".vellora/");
    const QStringList both{ QStringLiteral(".config"), QStringLiteral(".cache") };

    // A database from an earlier start keeps its folder: the hidden folder stays in use even
    // though .config now exists.
    QTest::newRow("written without .config, which came since")
            << both << QStringList{ hidden } << hidden;
    QTest::newRow("written under .config, a hidden folder without one beside it")
            << (both + QStringList{ hidden }) << QStringList{ xdg } << xdg;
    QTest::newRow("written under .config, which is all there is")
            << QStringList{ QStringLiteral(".cache") } << QStringList{ xdg } << xdg;
    // A hidden folder without a database does not outweigh .config.
    QTest::newRow("a hidden folder without a database does not count")
            << (both + QStringList{ hidden }) << QStringList() << xdg;
    // When both folders hold a database, the .config one is chosen.
    QTest::newRow("both hold one: .config decides") << both << QStringList{ xdg, hidden } << xdg;
}

void TestGlobalConfiguration::folderHoldingTheDatabaseWins()
{
    QFETCH(QStringList, homeFolders);
    QFETCH(QStringList, databases);
    QFETCH(QString, configDir);

    const QString program = installProgram();
    QVERIFY(!program.isEmpty());
    makeHome(homeFolders);
    for (const QString &folder : databases) {
        QVERIFY(QDir().mkpath(home() + QLatin1Char('/') + folder));
        // Only the file's presence is set up; its contents are not inspected.
        QVERIFY(VelloraTest::writeFile(home() + QLatin1Char('/') + folder
                                               + QStringLiteral("vellora.sqlite3"),
                                       QByteArray("data")));
    }

    Probe probe;
    QVERIFY(runProbe(&probe, program, home()));
    // The configDir values end in a slash, so file names are appended directly.
    const QString expected = home() + QLatin1Char('/') + configDir;
    QCOMPARE(probe.fields.value(QStringLiteral("configDir")), expected);
    QCOMPARE(probe.fields.value(QStringLiteral("databaseFile")),
             expected + QStringLiteral("vellora.sqlite3"));
    QCOMPARE(probe.fields.value(QStringLiteral("settingsFile")),
             expected + QStringLiteral("vellora.conf"));
}

void TestGlobalConfiguration::portableModeFileIsNamedAfterBaseName_data()
{
    QTest::addColumn<QString>("programName");
    QTest::addColumn<QString>("portableFileName");
    QTest::addColumn<bool>("selfContained");

    QTest::newRow("vellora, vellora.ini") << "vellora"
                                          << "vellora.ini" << true;
    // A program with a ".bin" suffix looks for the .ini named without that suffix, and the row
    // below shows that the full name with ".bin" is not used.
    QTest::newRow("vellora.bin, vellora.ini") << "vellora.bin"
                                              << "vellora.ini" << true;
    QTest::newRow("vellora.bin, vellora.bin.ini") << "vellora.bin"
                                                  << "vellora.bin.ini" << false;
    QTest::newRow("player, player.ini") << "player"
                                        << "player.ini" << true;
    QTest::newRow("player, vellora.ini") << "player"
                                         << "vellora.ini" << false;
    // File names are compared case-sensitively.
    QTest::newRow("case matters") << "vellora"
                                  << "Vellora.ini" << false;
}

void TestGlobalConfiguration::portableModeFileIsNamedAfterBaseName()
{
    QFETCH(QString, programName);
    QFETCH(QString, portableFileName);
    QFETCH(bool, selfContained);

    const QString program = installProgram(programName);
    QVERIFY(!program.isEmpty());
    makeHome({ QStringLiteral(".config"), QStringLiteral(".cache") });
    // The file always says true, so selfContained only shows whether the helper found the file
    // under its own name.
    writePortableFile(portableFileName, "[Application]\nselfcontained=true\n");

    Probe probe;
    QVERIFY(runProbe(&probe, program, home()));
    QCOMPARE(probe.fields.value(QStringLiteral("selfContained")),
             selfContained ? QStringLiteral("true") : QStringLiteral("false"));
    // The data folder keeps its name whatever the program is called.
    QCOMPARE(probe.fields.value(QStringLiteral("configDir")),
             selfContained ? binDir() + QStringLiteral("data/")
                           : home() + QStringLiteral("/.config/Morvane Softworks/vellora/"));
}

void TestGlobalConfiguration::programPathFromArguments_data()
{
    QTest::addColumn<QString>("cwd"); // relative to the temporary root
    QTest::addColumn<QString>("argv0");
    QTest::addColumn<bool>("onPath");

    // Each row starts the helper under a relative or bare argv[0]. The helper must still resolve
    // its real location, find the portable file beside it and report an absolute appDir.
    QTest::newRow("relative to the working directory") << "opt"
                                                       << "vellora/bin/vellora" << false;
    QTest::newRow("with ./") << "opt/vellora/bin"
                             << "./vellora" << false;
    QTest::newRow("with ..") << "home"
                             << "../opt/vellora/bin/vellora" << false;
    // A shell that finds the program through PATH starts it under its bare
    // name; the working directory has nothing to do with the installation.
    QTest::newRow("bare name found through PATH") << "home"
                                                  << "vellora" << true;
}

void TestGlobalConfiguration::programPathFromArguments()
{
    QFETCH(QString, cwd);
    QFETCH(QString, argv0);
    QFETCH(bool, onPath);

    const QString program = installProgram();
    QVERIFY(!program.isEmpty());
    makeHome({ QStringLiteral(".config"), QStringLiteral(".cache") });
    writePortableFile(QStringLiteral("vellora.ini"), "[Application]\nselfcontained=true\n");

    QStringList environment;
    // The bin folder goes first in PATH so the shell finds the bare name there; the inherited PATH
    // is kept after it.
    if (onPath)
        environment << QStringLiteral("PATH=") + binDir() + QLatin1Char(':')
                        + qEnvironmentVariable("PATH");

    Probe probe;
    // cwd is given relative to the temporary root and made absolute here.
    QVERIFY(runProbe(&probe, program, home(), {}, root_ + QLatin1Char('/') + cwd, argv0,
                     environment));
    // Because root_ is canonical, the helper's resolved path equals binDir() exactly.
    QCOMPARE(probe.fields.value(QStringLiteral("appDir")), binDir());
    QCOMPARE(probe.fields.value(QStringLiteral("appFilePath")), program);
    QCOMPARE(probe.fields.value(QStringLiteral("selfContained")), QStringLiteral("true"));
    QCOMPARE(probe.fields.value(QStringLiteral("configDir")), binDir() + QStringLiteral("data/"));
}

void TestGlobalConfiguration::pluginDirCandidatesOfInstalledProgram()
{
    // The ".." entry stays unresolved, and the list order is the search order that the pluginDir
    // rows rely on.
    QCOMPARE(GlobalConfiguration::pluginDirCandidates(QStringLiteral("/opt/vellora/bin/"),
                                                      QStringLiteral("vellora")),
             QStringList({ QStringLiteral("/opt/vellora/bin/plugins"),
                           QStringLiteral("/opt/vellora/bin/../plugins"),
                           QStringLiteral("/opt/vellora/plugins"),
                           QStringLiteral("/usr/share/vellora/lib/plugins"),
                           QStringLiteral("/usr/share/vellora/plugins") }));
}

void TestGlobalConfiguration::pluginDir_data()
{
    // Candidates: 1 <appDir>plugins, 2 <appDir>../plugins, 3 /opt/<base>/plugins,
    // 4 /usr/share/<base>/lib/plugins, 5 /usr/share/<base>/plugins.
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<int>("expected"); // 0: none
    QTest::addColumn<bool>("portable");

    QTest::newRow("none") << QList<int>() << 0 << false;
    // The first present candidate in list order wins, whether or not the installation is portable.
    QTest::newRow("all five") << QList<int>{ 1, 2, 3, 4, 5 } << 1 << false;
    QTest::newRow("all five, portable") << QList<int>{ 1, 2, 3, 4, 5 } << 1 << true;
    QTest::newRow("2 to 5") << QList<int>{ 2, 3, 4, 5 } << 2 << false;
    QTest::newRow("3 to 5") << QList<int>{ 3, 4, 5 } << 3 << false;
    QTest::newRow("4 and 5") << QList<int>{ 4, 5 } << 4 << false;
    QTest::newRow("5") << QList<int>{ 5 } << 5 << false;
    QTest::newRow("5, portable") << QList<int>{ 5 } << 5 << true;
    QTest::newRow("1 only") << QList<int>{ 1 } << 1 << false;
    QTest::newRow("2 only") << QList<int>{ 2 } << 2 << false;
    // A plain file named "plugins" beside the program is no plug-in directory.
    QTest::newRow("file at 1, folder 2") << QList<int>{ -1, 2 } << 2 << false;
}

void TestGlobalConfiguration::pluginDir()
{
    QFETCH(QList<int>, present);
    QFETCH(int, expected);
    QFETCH(bool, portable);

    // A base name of its own, so that the candidates under /opt and
    // /usr/share are ours alone.
    static int run = 0;
    // The process id plus a counter keeps names distinct across rows and concurrent test
    // processes; for example, pid 4211 on the third row gives a name ending in "4211x3".
    const QString baseName =
            QStringLiteral("velloratest%1x%2").arg(QCoreApplication::applicationPid()).arg(++run);
    const QString program = installProgram(baseName);
    QVERIFY(!program.isEmpty());
    makeHome({ QStringLiteral(".config"), QStringLiteral(".cache") });
    if (portable)
        writePortableFile(baseName + QStringLiteral(".ini"), "[Application]\nselfcontained=true\n");

    const QStringList candidates = GlobalConfiguration::pluginDirCandidates(binDir(), baseName);
    const QStringList systemRoots{ QStringLiteral("/opt/") + baseName,
                                   QStringLiteral("/usr/share/") + baseName };
    // The destructor deletes the /opt and /usr/share roots on every exit from the case, including
    // QSKIP and failed checks, since those return from the function.
    struct RemoveSystemRoots
    {
        QStringList roots;
        ~RemoveSystemRoots()
        {
            for (const QString &root : roots)
                QDir(root).removeRecursively();
        }
    } removeSystemRoots{ systemRoots };

    for (int candidate : present) {
        // qAbs maps -1 to candidate 1, so a negative entry names the same path but makes it a
        // file.
        const QString &path = candidates.at(qAbs(candidate) - 1);
        // Candidates 3 to 5 lie outside the temporary root. Writability of /opt alone decides
        // whether to skip, and it is checked before any of those paths is created.
        if (candidate >= 3 && !QFileInfo(QStringLiteral("/opt")).isWritable())
            QSKIP("The system candidates need write access to /opt and /usr/share");
        if (candidate < 0)
            QVERIFY(VelloraTest::writeFile(path, "not a folder"));
        else
            QVERIFY2(QDir().mkpath(path), qPrintable(path));
    }

    Probe probe;
    QVERIFY(runProbe(&probe, program, home()));
    QCOMPARE(probe.fields.value(QStringLiteral("pluginDir")),
             expected == 0 ? QString() : candidates.at(expected - 1));
}

void TestGlobalConfiguration::expandAndContract_data()
{
    QTest::addColumn<bool>("portable");
    QTest::addColumn<QString>("step"); // "expand" or "contract"
    // $CONFIG and $APP stand for the configuration and application directory.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // The lists are cleared first so that a repeated run of the data function cannot leave
    // duplicate steps behind.
    for (QList<PathStep> &steps : pathSteps_)
        steps.clear();
    // Records each row both as a test row and as a PathStep of its mode, so the mode's single
    // probe can answer every row.
    auto add = [this](bool portable, const QByteArray &tag, const char *step, const char *path,
                      const char *expected) {
        QTest::newRow(tag.constData())
                << portable << QString::fromLatin1(step) << QString::fromLatin1(path)
                << QString::fromLatin1(expected);
        pathSteps_[portable].append({ tag, QString::fromLatin1(step), QString::fromLatin1(path) });
    };

    // The common rows appear once per mode, with tags prefixed by the mode so every tag stays
    // unique in the table.
    for (const bool portable : { false, true }) {
        const QByteArray mode = portable ? "portable: " : "installed: ";
        auto row = [&](const char *name, const char *step, const char *path, const char *expected) {
            add(portable, mode + name, step, path, expected);
        };
        row("expand %CONFIG%/", "expand", "%CONFIG%/lists/a.m3u", "$CONFIG/lists/a.m3u");
        row("expand %CONFIG% alone", "expand", "%CONFIG%", "$CONFIG/");
        row("expand %APP%/", "expand", "%APP%/music/x.mp3", "$APP/music/x.mp3");
        row("expand %APP% alone", "expand", "%APP%", "$APP/");
        // Exactly one character after the placeholder is dropped, whatever it is: "%APP%Xy"
        // expands as if X were the slash.
        row("character after placeholder dropped", "expand", "%APP%Xy", "$APP/y");
        row("expand %VOL%/", "expand", "%VOL%/media/x", "/media/x");
        row("expand %VOL% alone", "expand", "%VOL%", "/");
        // Only upper-case placeholders at the very start of the path are recognised; the next row
        // shows that one in the middle stays as it is.
        row("lower-case placeholder", "expand", "%config%/a", "%config%/a");
        row("placeholder not at the start", "expand", "/x/%APP%/a", "/x/%APP%/a");
        row("absolute path", "expand", "/music/a.mp3", "/music/a.mp3");
        row("empty path", "expand", "", "");
        row("contract path outside", "contract", "/music/a.mp3", "/music/a.mp3");
        row("contract empty path", "contract", "", "");
        row("contract %VOL% path stays", "contract", "%VOL%/a", "%VOL%/a");
        row("contract path with placeholder stays", "contract", "%APP%/a", "%APP%/a");
    }

    // Only a portable installation stores placeholders.
    add(false, "installed: contract inside config", "contract", "$CONFIG/a.m3u", "$CONFIG/a.m3u");
    add(false, "installed: contract inside app", "contract", "$APP/a.m3u", "$APP/a.m3u");
    // The configuration directory lies inside the application directory and
    // wins.
    add(true, "portable: contract inside config", "contract", "$CONFIG/lists/a.m3u",
        "%CONFIG%/lists/a.m3u");
    add(true, "portable: contract config itself", "contract", "$CONFIG/", "%CONFIG%/");
    add(true, "portable: contract inside app", "contract", "$APP/music/x.mp3", "%APP%/music/x.mp3");
    add(true, "portable: contract app itself", "contract", "$APP/", "%APP%/");
    // Without its trailing slash, the application directory is not a prefix match, so the path
    // stays as it is.
    add(true, "portable: app without its slash", "contract", "$APP", "$APP");
    // $APPX fills with the upper-cased application directory, which differs only in case, so it is
    // not contracted.
    add(true, "portable: prefix match is case-sensitive", "contract", "$APPX/a", "$APPX/a");
}

QString TestGlobalConfiguration::fillPath(QString text, const QString &configDir,
                                          const QString &appDir)
{
    // $APPX must be replaced before the bare $APP, which would otherwise match its first four
    // characters. With appDir "/r/bin/", "$APP" becomes "/r/bin" and "$APPX/a" becomes "/R/BIN/a".
    text.replace(QLatin1String("$CONFIG/"), configDir);
    text.replace(QLatin1String("$APPX/"), appDir.toUpper());
    text.replace(QLatin1String("$APP/"), appDir);
    text.replace(QLatin1String("$APP"), appDir.chopped(1));
    return text;
}

// The installation of the mode, made and asked on the first row of the mode:
// the program in its own temporary root, a home with .config and .cache, and
// for the portable mode the file that says so; then one probe with every
// step of the mode's rows, each answer kept under its row's tag.
const TestGlobalConfiguration::PathAnswers *TestGlobalConfiguration::pathAnswers(bool portable)
{
    PathAnswers &answers = pathAnswers_[portable];
    // Later rows reuse the first attempt. A failed attempt leaves results short of the step count,
    // so those rows fail too instead of retrying.
    if (answers.folder)
        return answers.results.size() == pathSteps_[portable].size() ? &answers : nullptr;

    answers.folder = std::make_unique<QTemporaryDir>();
    if (!answers.folder->isValid())
        return nullptr;
    answers.root = QDir(answers.folder->path()).canonicalPath();
    // The helpers below work in root_; the case's own folder stays unused.
    const QString caseRoot = std::exchange(root_, answers.root);
    // The guard puts the case's root back on every return, including the early failures below.
    const auto restoreRoot = qScopeGuard([&] { root_ = caseRoot; });
    const QString program = installProgram();
    if (program.isEmpty())
        return nullptr;
    makeHome({ QStringLiteral(".config"), QStringLiteral(".cache") });
    // writeFile is called directly, not through writePortableFile, so that a failure reaches the
    // null return.
    if (portable
        && !VelloraTest::writeFile(binDir() + QStringLiteral("vellora.ini"),
                                   "[Application]\nselfcontained=true\n"))
        return nullptr;

    const QString appDir = binDir();
    // These directories must match those that expandAndContract rebuilds from the same root.
    const QString configDir = portable
            ? appDir + QStringLiteral("data/")
            : home() + QStringLiteral("/.config/Morvane Softworks/vellora/");
    QStringList arguments;
    for (const PathStep &step : std::as_const(pathSteps_[portable]))
        arguments << step.step + QLatin1Char('=') + fillPath(step.path, configDir, appDir);
    // One result per step is required, because answers are matched to tags by position and a
    // missing line would shift every later answer.
    if (!runProbe(&answers.probe, program, home(), arguments)
        || answers.probe.results.size() != pathSteps_[portable].size())
        return nullptr;
    for (qsizetype i = 0; i < answers.probe.results.size(); ++i)
        answers.results.insert(pathSteps_[portable].at(i).tag, answers.probe.results.at(i));
    return &answers;
}

void TestGlobalConfiguration::expandAndContract()
{
    QFETCH(bool, portable);
    QFETCH(QString, step);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    const PathAnswers *answers = pathAnswers(portable);
    QVERIFY(answers);
    // These are rebuilt from the mode's own root, not from root_, because the installation lives
    // in the mode's folder.
    const QString appDir = answers->root + QStringLiteral("/opt/vellora/bin/");
    const QString configDir = portable
            ? appDir + QStringLiteral("data/")
            : answers->root + QStringLiteral("/home/.config/Morvane Softworks/vellora/");
    // Checking the chosen layout first makes a wrong mode fail here rather than in the path
    // comparison.
    QCOMPARE(answers->probe.fields.value(QStringLiteral("configDir")), configDir);
    const QByteArray tag = QTest::currentDataTag();
    // Confirms that the stored step for this tag is the row being run, so the table and pathSteps_
    // cannot drift apart unnoticed.
    const auto stepOfRow =
            std::find_if(pathSteps_[portable].cbegin(), pathSteps_[portable].cend(),
                         [&tag](const PathStep &candidate) { return candidate.tag == tag; });
    QVERIFY(stepOfRow != pathSteps_[portable].cend());
    QCOMPARE(stepOfRow->step, step);
    QCOMPARE(stepOfRow->path, path);
    QVERIFY(answers->results.contains(tag));
    // The expected value is filled the same way: "%CONFIG%/lists/a.m3u" stays as it is, while
    // "$CONFIG/a.m3u" becomes an absolute file inside the configuration directory.
    QCOMPARE(answers->results.value(tag), fillPath(expected, configDir, appDir));
}

void TestGlobalConfiguration::contractedPathsExpandBack_data()
{
    QTest::addColumn<bool>("portable");
    for (const bool portable : { false, true })
        QTest::newRow(portable ? "portable" : "installed") << portable;
}

void TestGlobalConfiguration::contractedPathsExpandBack()
{
    QFETCH(bool, portable);

    const QString program = installProgram();
    QVERIFY(!program.isEmpty());
    makeHome({ QStringLiteral(".config"), QStringLiteral(".cache") });
    if (portable)
        writePortableFile(QStringLiteral("vellora.ini"), "[Application]\nselfcontained=true\n");

    // Find out the directories first, then contract paths inside them.
    Probe first;
    QVERIFY(runProbe(&first, program, home()));
    // The paths lie in the configuration, cache and application directories, plus one outside them
    // all; "b c.mp3" carries a space through the argument.
    const QStringList paths{
        first.fields.value(QStringLiteral("configDir")) + QStringLiteral("playlist.dynplaylist"),
        first.fields.value(QStringLiteral("cacheDir")) + QStringLiteral("coverart/a.jpg"),
        first.fields.value(QStringLiteral("appDir")) + QStringLiteral("music/b c.mp3"),
        QStringLiteral("/media/card/d.ogg"),
    };

    QStringList contractSteps;
    for (const QString &path : paths)
        contractSteps << QStringLiteral("contract=") + path;
    Probe contracted;
    QVERIFY(runProbe(&contracted, program, home(), contractSteps));
    QCOMPARE(contracted.results.size(), paths.size());
    // In portable mode the cache lies under data/, inside the configuration directory, so it also
    // contracts to %CONFIG%. The outside path is checked only by the round trip.
    if (portable) {
        QVERIFY(contracted.results.at(0).startsWith(QLatin1String("%CONFIG%/")));
        QVERIFY(contracted.results.at(1).startsWith(QLatin1String("%CONFIG%/")));
        QVERIFY(contracted.results.at(2).startsWith(QLatin1String("%APP%/")));
    } else {
        // An installed layout stores no placeholders, so every path comes back unchanged.
        QCOMPARE(contracted.results, paths);
    }

    QStringList expandSteps;
    for (const QString &path : std::as_const(contracted.results))
        expandSteps << QStringLiteral("expand=") + path;
    Probe expanded;
    QVERIFY(runProbe(&expanded, program, home(), expandSteps));
    // Expanding the contracted forms must give back the exact original paths in both modes.
    QCOMPARE(expanded.results, paths);
}

// The moc include provides the Q_OBJECT code for this class, which is declared in this .cpp file.
VELLORA_TEST_MAIN(TestGlobalConfiguration)
#include "tst_globalconfiguration.moc"
