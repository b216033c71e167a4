// Drives the records and files of one playlist the way the program does,
// with the global configuration worked out from where this program lies, so
// that tests can run copies of it from installations of their own (portable
// ones among them) and under resource limits. Prints one "key=value" line per
// result; line feeds inside a value are printed as "\n".
//
//   playlistrecordprobe save <database> <file under the config dir>
//       a dynamic playlist with a folder tree beside the file and a stream
//       URL, saved to the file and into the session states, which are printed
//       ("saved=", then "entry=" per state entry)
//   playlistrecordprobe load <database>
//       the same playlist loaded from the session states ("fileName=",
//       "type=", "line=" per definition line)
//   playlistrecordprobe export <database> <target> <file size limit>
//       a static playlist of 300 media exported to the target with the
//       process's file size limited to that many bytes ("result=", "(null)"
//       when nothing was written)

#include "globalconfiguration.h"
#include "mediadatabase.h"
#include "playlists/playlist.h"
#include "singletoncreators.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

namespace {

const QString identifier = QStringLiteral("portable");

QString printable(const QString &value)
{
    QString text = value;
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

int save(MediaDatabase *database, const QString &relativeFile, QTextStream &out)
{
    const QString file = GlobalConfiguration::instance()->configDir() + relativeFile;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return 3;

    PlayList playList(nullptr, database, identifier);
    playList.setType(PlayList::Dynamic);
    playList.addDir(folder + QStringLiteral("/music"), true);
    playList.addURL(QStringLiteral("http://radio.example/live.mp3"));
    out << "saved=" << playList.saveToFile(file) << '\n';
    playList.saveToDatabase();

    QStringList entries;
    database->loadState(identifier, entries);
    for (const QString &entry : std::as_const(entries))
        out << "entry=" << printable(entry) << '\n';
    return 0;
}

int load(MediaDatabase *database, QTextStream &out)
{
    PlayList playList(nullptr, database, identifier);
    playList.loadFromDatabase();
    out << "fileName=" << playList.fileName() << '\n'
        << "type=" << (playList.type() == PlayList::Dynamic ? "dynamic" : "static") << '\n';
    for (const QString &line : playList.dynPlayList())
        out << "line=" << printable(line) << '\n';
    return 0;
}

int exportLimited(MediaDatabase *database, const QString &target, rlim_t limit, QTextStream &out)
{
    PlayList playList(nullptr, database, QStringLiteral("limited"));
    MediaIDList ids;
    database->beginUpdate();
    for (int i = 0; i < 300; ++i) {
        ids.append(database->mediaIDForFile(
                QString::asprintf("/nowhere/a rather long folder name/track %03d.mp3", i), 0,
                false));
    }
    database->endUpdate();
    playList.appendMediaIDs(ids);

    // Past the limit a write fails (EFBIG) instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{ limit, limit };
    if (setrlimit(RLIMIT_FSIZE, &size) != 0)
        return 4;
    const QString result = playList.exportToFile(target);
    out << "result=" << (result.isNull() ? QStringLiteral("(null)") : result) << '\n';
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane Softworks"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: playlistrecordprobe save|load|export <database> ...\n");
        return 2;
    }

    GlobalConfiguration::instance()->init();
    initializeSingletons(singletonCreators());
    MediaDatabase database(arguments.at(2));
    database.open();

    QTextStream out(stdout);
    const QString &mode = arguments.at(1);
    if (mode == QLatin1String("save") && arguments.size() == 4)
        return save(&database, arguments.at(3), out);
    if (mode == QLatin1String("load"))
        return load(&database, out);
    if (mode == QLatin1String("export") && arguments.size() == 5)
        return exportLimited(&database, arguments.at(3), arguments.at(4).toULongLong(), out);
    std::fprintf(stderr, "unknown mode or arguments\n");
    return 2;
}
