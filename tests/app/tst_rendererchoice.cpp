// The renderer the program asks for before it makes its window: the software
// one on a machine without hardware rendering, else whatever Qt Quick picks;
// a renderer the user chose always stands. The render node folder is a
// temporary one: nodes are links to /dev/null (a device that opens), links to
// nothing, folders and sockets (which do not open, for root neither).

#include "rendererchoice.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Registers the enum so it can be a data column and a QFETCH type, and so that QCOMPARE can print
// it on a mismatch.
Q_DECLARE_METATYPE(RendererChoice::Choice)

namespace {

// Makes one entry of the folder: "name" opens as /dev/null does, "name:none"
// is a link to nothing, "name:folder" a folder and "name:socket" a socket.
bool makeEntry(const QDir &folder, const QString &entry)
{
    // Splits at the first colon: "renderD128:none" gives the name "renderD128" and the kind
    // "none"; with no colon the kind is empty.
    const QString name = entry.section(QLatin1Char(':'), 0, 0);
    const QString kind = entry.section(QLatin1Char(':'), 1);
    const QString path = folder.filePath(name);
    if (kind.isEmpty())
        return QFile::link(QStringLiteral("/dev/null"), path);
    if (kind == QLatin1String("none"))
        return QFile::link(folder.filePath(QStringLiteral("missing")), path);
    if (kind == QLatin1String("folder"))
        return folder.mkdir(name);
    if (kind == QLatin1String("socket")) {
        // A socket address takes the path as bytes in the local file name encoding.
        const QByteArray encoded = QFile::encodeName(path);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path must fit with room for the terminating zero; the address was zeroed, so the
        // copied bytes stay terminated. A path that is too long fails the row instead of being cut
        // short.
        if (size_t(encoded.size()) >= sizeof(address.sun_path))
            return false;
        std::copy(encoded.cbegin(), encoded.cend(), address.sun_path);
        // Binding creates the socket file at the path, and that file stays after the descriptor is
        // closed. That file is the entry the choice sees, and open() cannot open it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound =
                fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        // The descriptor is closed whether or not bind succeeded, so no row leaks one.
        if (fd >= 0)
            ::close(fd);
        return bound;
    }
    // An unknown kind fails, and the caller's QVERIFY2 then names the entry.
    return false;
}

} // namespace

class TestRendererChoice : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void folderThatDoesNotExist();
};

void TestRendererChoice::choice_data()
{
    using namespace RendererChoice;
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<Choice>("expected");

    // renderD128 is the usual name of a render node and is reused by every row that needs one node
    // that opens.
    const QStringList node{ QStringLiteral("renderD128") };
    QTest::newRow("no render node") << QStringList() << QStringList() << SoftwareWithoutRenderNode;
    QTest::newRow("a render node") << QStringList() << node << AsQtChooses;
    // A card node alone does not count, so rendering is still software.
    QTest::newRow("a card node only")
            << QStringList() << QStringList{ QStringLiteral("card0") } << SoftwareWithoutRenderNode;
    QTest::newRow("a card node and a render node")
            << QStringList() << QStringList{ QStringLiteral("card0"), QStringLiteral("renderD128") }
            << AsQtChooses;
    QTest::newRow("render node linked to nothing")
            << QStringList() << QStringList{ QStringLiteral("renderD128:none") }
            << SoftwareWithoutRenderNode;
    QTest::newRow("render node that is a folder")
            << QStringList() << QStringList{ QStringLiteral("renderD128:folder") }
            << SoftwareWithoutRenderNode;
    QTest::newRow("render node that cannot be opened")
            << QStringList() << QStringList{ QStringLiteral("renderD128:socket") }
            << SoftwareWithoutRenderNode;
    // One render node that opens is enough, even when another one beside it does not.
    QTest::newRow("one of two render nodes opens")
            << QStringList()
            << QStringList{ QStringLiteral("renderD128:none"), QStringLiteral("renderD129") }
            << AsQtChooses;

    // Rows "1", "true" and "Yes" all give software, so the value is not matched case-sensitively;
    // "0", "false" and empty do not give software.
    QTest::newRow("render node, LIBGL_ALWAYS_SOFTWARE=1")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1") } << node
            << SoftwareAsGlIsSoftware;
    QTest::newRow("render node, LIBGL_ALWAYS_SOFTWARE=true")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=true") } << node
            << SoftwareAsGlIsSoftware;
    QTest::newRow("render node, LIBGL_ALWAYS_SOFTWARE=Yes")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=Yes") } << node
            << SoftwareAsGlIsSoftware;
    QTest::newRow("render node, LIBGL_ALWAYS_SOFTWARE=0")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=0") } << node << AsQtChooses;
    QTest::newRow("render node, LIBGL_ALWAYS_SOFTWARE=false")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=false") } << node << AsQtChooses;
    QTest::newRow("render node, LIBGL_ALWAYS_SOFTWARE empty")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=") } << node << AsQtChooses;
    // Turning software GL off does not create a render node, so the missing node still forces
    // software.
    QTest::newRow("no render node, LIBGL_ALWAYS_SOFTWARE=0")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=0") } << QStringList()
            << SoftwareWithoutRenderNode;

    // The user's choice stands, whatever the machine has.
    QTest::newRow("no render node, QT_QUICK_BACKEND=opengl")
            << QStringList{ QStringLiteral("QT_QUICK_BACKEND=opengl") } << QStringList()
            << AsQtChooses;
    // A software choice by the user also yields AsQtChooses: the program asks for nothing and the
    // variable itself decides.
    QTest::newRow("no render node, QT_QUICK_BACKEND=software")
            << QStringList{ QStringLiteral("QT_QUICK_BACKEND=software") } << QStringList()
            << AsQtChooses;
    QTest::newRow("no render node, QSG_RHI_BACKEND=opengl")
            << QStringList{ QStringLiteral("QSG_RHI_BACKEND=opengl") } << QStringList()
            << AsQtChooses;
    // QMLSCENE_DEVICE counts as a user choice, just as the two backend variables do.
    QTest::newRow("no render node, QMLSCENE_DEVICE=rhi")
            << QStringList{ QStringLiteral("QMLSCENE_DEVICE=rhi") } << QStringList() << AsQtChooses;
    // A user's backend choice outweighs LIBGL_ALWAYS_SOFTWARE, even with a node that opens.
    QTest::newRow("LIBGL_ALWAYS_SOFTWARE=1, QT_QUICK_BACKEND=opengl")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1"),
                            QStringLiteral("QT_QUICK_BACKEND=opengl") }
            << node << AsQtChooses;
    QTest::newRow("LIBGL_ALWAYS_SOFTWARE=1, QSG_RHI_BACKEND=vulkan")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1"),
                            QStringLiteral("QSG_RHI_BACKEND=vulkan") }
            << node << AsQtChooses;
    // Qt ignores an empty value, so it is no choice.
    QTest::newRow("no render node, QT_QUICK_BACKEND empty")
            << QStringList{ QStringLiteral("QT_QUICK_BACKEND=") } << QStringList()
            << SoftwareWithoutRenderNode;
    QTest::newRow("no render node, QSG_RHI_BACKEND empty")
            << QStringList{ QStringLiteral("QSG_RHI_BACKEND=") } << QStringList()
            << SoftwareWithoutRenderNode;
    // Other variables do not count.
    QTest::newRow("render node, other variables")
            << QStringList{ QStringLiteral("QT_QPA_PLATFORM=xcb"),
                            QStringLiteral("GALLIUM_DRIVER=llvmpipe") }
            << node << AsQtChooses;
}

void TestRendererChoice::choice()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, entries);
    QFETCH(RendererChoice::Choice, expected);

    // Each row gets its own temporary folder, so entries never carry over from one row to the next
    // and are removed when the row ends.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dri(folder.path());
    for (const QString &entry : std::as_const(entries))
        QVERIFY2(makeEntry(dri, entry), qPrintable(entry));

    // Starts empty, not from the system environment, so variables of the machine running the test
    // cannot change the result.
    QProcessEnvironment variables;
    // Splitting at the first '=' keeps an empty value present: "QT_QUICK_BACKEND=" defines the
    // variable with an empty string, which the rows above expect not to count as a choice.
    for (const QString &variable : std::as_const(environment))
        variables.insert(variable.section(QLatin1Char('='), 0, 0),
                         variable.section(QLatin1Char('='), 1));

    QCOMPARE(RendererChoice::choose(variables, folder.path()), expected);
}

void TestRendererChoice::folderThatDoesNotExist()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The "dri" path lies inside the temporary folder and is never created, so the node folder is
    // missing rather than empty.
    const QString missing = folder.filePath(QStringLiteral("dri"));
    // A default QProcessEnvironment is empty, so only the missing folder decides: it is treated
    // like a folder without render nodes.
    QCOMPARE(RendererChoice::choose(QProcessEnvironment(), missing),
             RendererChoice::SoftwareWithoutRenderNode);
    QProcessEnvironment chosen;
    chosen.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("opengl"));
    // With a user choice the missing folder does not matter, as with an empty folder.
    QCOMPARE(RendererChoice::choose(chosen, missing), RendererChoice::AsQtChooses);
}

VELLORA_TEST_MAIN(TestRendererChoice)
#include "tst_rendererchoice.moc"
