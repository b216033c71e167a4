// The real program in a real window, as the window tests drive it: started on
// a private X display with the test's fresh home, whose music folder holds
// audio fixtures and tagged tones; its items are found by their object names
// in the list of named items that the window prints when F12 is pressed, and
// what it plays is heard on the test sound server.

#pragma once

#include "windowitems.h"
#include "x11input.h"

#include <QImage>
#include <QObject>
#include <QProcess>
#include <QRect>
#include <QStringList>

#include <functional>

#include <iterator>

namespace VelloraTest {

// The audio fixtures copied into the music folder, by their paths under the
// fixtures folder.
extern const QStringList playerFixtureFiles;

// Tones made for the tests, tagged so that the collection has two genres,
// three album artists and three albums: title, genre, artist, album, track.
struct TaggedTone
{
    const char *file;
    const char *title;
    const char *genre;
    const char *artist;
    const char *album;
    const char *track;
};
extern const TaggedTone taggedTones[5];

// Quiet tones of a genre and album of their own, long enough that none ends
// while a test looks at it; the last one is long enough to have a resume
// position.
struct LongTone
{
    const char *file;
    const char *title;
    int seconds;
};
extern const LongTone longTones[5];
extern const char longTonesGenre[];
// Listed after the artists and albums the tests look for, which then stay on
// screen.
extern const char longTonesArtist[];
extern const char longTonesAlbum[];

// What the MPRIS player says about itself.
QString mpris(const QStringList &arguments);
QString playingTitle();
// The sink inputs of the test sound server, as pactl lists them.
QString sinkInputs();
// The titles of the streams on the test sound server: what is heard.
QStringList titlesOnTheSink();
// Whether a stream of that title plays on the test sound server within the
// time; by the clock, since every look costs a run of pactl.
bool heardOnTheSink(const QString &title, int timeoutMs = 20000);
// Waits until the player says that it plays the title and a stream of that
// title plays on the test sound server; false, with what plays, when not.
bool playsAndIsHeard(const QString &title);
// A screenshot of the whole display is more than one flat colour: the
// number of distinct colours in it.
int distinctColours(const QImage &image);
// The program's media database in the test's home; empty before the program
// made it.
QString databaseFile();
// The stored definition of the music collection in the media database: the
// third entry of its session state ("dynplaylist:" and the lines). An empty
// text when it cannot be read.
QString collectionDefinition(const QString &databaseFile);
bool storeCollectionDefinition(const QString &databaseFile, const QString &value);

// The base of a window test: its test functions start the program, drive its
// window and quit it through these.
class PlayerWindowTest : public QObject
{
    Q_OBJECT

public:
    ~PlayerWindowTest() override;

protected:
    // Starts a sound server and a session bus of this test's own and points
    // the test's environment at them: the program and the tools that look at
    // it (pactl, playerctl) then reach those. So window tests run beside one
    // another and beside the tests that record the shared sound server.
    // False, with a warning, when one did not start. The first start of the
    // program starts them when the test has not.
    // The server has two null sinks: the default one, kept running at a
    // short latency by a silent stream that follows the default sink, and
    // the lone sink, with nothing on it, as a desktop's sink where the
    // player plays alone: its latency follows the player's stream only.
    bool startOwnServices();
    // Kills the sound server with SIGKILL, as when it crashes, and returns
    // once it is gone; its silent stream goes with it.
    void killSoundServer();
    // Starts the killed sound server again as it was, on the same socket, with
    // its silent stream; false, with a warning, when it did not start.
    bool startSoundServerAgain();
    static QString loneSinkName() { return QStringLiteral("lonesink"); }
    // The music folder of the test's home (~/MyDocs/Music/), where the
    // program looks first.
    static QString musicFolder();
    // Makes the music folder with the audio fixtures alone in it; false, with
    // a warning, when one could not be copied. The program lists
    // expectedTracks_ tracks then.
    bool copyFixtures();
    // Fills the music folder with the audio fixtures, the tagged tones and
    // the long tones; false, with the tool's message, when one could not be
    // made. The program lists expectedTracks_ tracks then.
    bool makeMusicFolder();
    // Adds tones of two seconds, tagged as the tagged tones are, to the music
    // folder (the tone itself stays in the home as "tone.wav"); false, with
    // the tool's message, when one could not be made. The program lists that
    // many more tracks then.
    bool addTaggedTones(const TaggedTone *tones, size_t count);
    // Writes a stereo sine of that many seconds, that frequency and that
    // volume (sox's "vol") as a 16-bit WAV file; false, with sox's message,
    // when it could not.
    static bool makeSine(const QString &wav, double seconds, int frequency, const char *volume);

    // Starts the program; false when it did not start. The renderer's
    // variables of the test's environment are dropped and these set
    // ("NAME=value"); by default the software renderer is chosen.
    bool start(QProcess &player, const QStringList &renderer = softwareRenderer());
    // Starts the program and waits for the collection to be listed with
    // expectedTracks_ tracks; the listed line comes back.
    QString startAndWaitForListing(QProcess &player,
                                   const QStringList &renderer = softwareRenderer());
    // The software renderer: the private display has no GPU, and the GL
    // drivers' own leaks are not ours to judge here.
    static QStringList softwareRenderer()
    {
        return { QStringLiteral("QT_QUICK_BACKEND=software") };
    }
    // Asks the program to quit and checks that it ended cleanly with
    // everything saved, and that its window's scripts printed no error or
    // warning.
    void quit(QProcess &player);
    // The first error or warning of the window's QML in what the program
    // printed (such a message names its file and line); empty when none.
    QString scriptMessage() const;

    // The program's window on the display, given the focus; isFound() is
    // false when it does not show.
    static X11Window openWindow();
    // The named items of the window now; false when the window printed none.
    bool listItems(X11Window &window);
    // Lists the items again until the condition holds of them; false when it
    // does not within the time.
    bool waitForList(X11Window &window, const std::function<bool()> &holds, int timeoutMs = 20000);
    // The place of a named item in the last list; empty when it does not show.
    QRect item(const QString &name) const;
    QString itemText(const QString &name) const;
    // The names in the last list of items, for failure messages.
    QString lastItems() const;
    // The tracks that the list shows, in alphabetical order.
    QStringList trackNames() const;
    // Lists the items again until the named one shows.
    bool waitForItem(X11Window &window, const QString &name);
    // The titles of the rows whose names have the prefix ("track:",
    // "queued:"), top to bottom, without it.
    QStringList rowTitles(const QString &prefix) const;
    // Lists the items again until the rows with the prefix show these
    // titles, in this order; false, with the titles shown, when they do not.
    bool waitForRows(X11Window &window, const QString &prefix, const QStringList &titles);
    // Clicks the name of the playlist once it shows.
    bool showPlayList(X11Window &window, const QString &name);
    // Adds the tracks to the queue, each selected alone and added with the
    // queue button, and shows the queue; false when the last does not show
    // there.
    bool queueTracks(X11Window &window, const QStringList &titles);
    // Plays the row by a double click once it shows, and waits until the
    // title that it shows after its prefix plays and is heard.
    bool playRow(X11Window &window, const QString &row);
    // Opens the box of the "Add music folder" button, has enter put the path
    // in and add it (it answers why it could not, or nothing), and waits for
    // the box's answer: nothing once the box and the overlay under it have
    // gone and the window takes the keys again, else the box's message.
    QString addFolderInWindow(X11Window &window, const std::function<QString()> &enter);
    // The same with the path typed into the box's field and its OK clicked.
    QString addFolderInWindow(X11Window &window, const QString &typed);
    // The window probe (windowprobe/), loaded into the program when these
    // variables are among those start() is given: it answers on the
    // program's output with every visible item of the window, the item with
    // the focus, or what the window draws.
    static QStringList windowProbe();
    // Every visible item of the window now; empty when the probe did not
    // answer.
    WindowItems probeItems(QProcess &player);
    // The item with the focus; its id is empty when none has it. The path
    // holds its ancestors, nearest first: id, name and whether the ancestor
    // is a control that shows its visual focus.
    struct FocusPathEntry
    {
        QString id;
        QString name;
        bool visualFocus = false;
    };
    ProbeItem probeFocus(QProcess &player, QList<FocusPathEntry> *path = nullptr);
    // The window as the program draws it, in device pixels; null when the
    // probe did not answer.
    QImage probeGrab(QProcess &player);
    // Clicks the middle of what shows of the named item; false when it does
    // not show.
    static bool clickItem(X11Window &window, const WindowItems &items, const QString &name);
    // A playlist of the tracks, made from their rows selected in the list
    // shown (by clicks, the first alone, the others with Ctrl) and the new
    // playlist button; false when its name does not show in the end.
    bool makePlayList(QProcess &player, X11Window &window, const QString &name,
                      const QStringList &titles);
    // A screenshot of the top left corner of the display.
    QImage screenshot(int width, int height);

    static const int Timeout = 60000;
    int expectedTracks_ = 0;
    // The sink the program's streams open on at its next start (as
    // PULSE_SINK names it); the default sink when empty.
    QString streamSink_;
    // What the program printed since it was last started.
    QString output_;

private:
    // Writes the command to the probe and waits for the line that answers it;
    // the answer's lines from that line on, empty when none came.
    QString askProbe(QProcess &player, const QString &command, const QString &answer);
    int probeFiles_ = 0;

    // Stopped in the reverse order: the stream that keeps the null sink
    // running, the sound server, the bus.
    QProcess bus_;
    QProcess soundServer_;
    QProcess keepAlive_;
};

} // namespace VelloraTest
