#include "nativedialogs.h"
#include "testsupport.h"
#include "tovelengine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QTimer>

#include <functional>

namespace {

// Waits in the background for the next modal dialog, records what it looked
// like, and closes it the way `close` says. Runs inside the dialog's own
// event loop, which is how a user would meet it.
class DialogCloser : public QObject
{
public:
    explicit DialogCloser(std::function<void(QWidget *)> close) : close_(std::move(close))
    {
        connect(&timer_, &QTimer::timeout, this, &DialogCloser::poll);
        timer_.start(20);
    }

    bool closed = false;
    bool hadParent = true;
    QString title;

private:
    void poll()
    {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        timer_.stop();
        hadParent = dialog->parentWidget() != nullptr;
        title = dialog->windowTitle();
        close_(dialog);
        closed = true;
    }

    std::function<void(QWidget *)> close_;
    QTimer timer_;
};

QAbstractButton *buttonWithRole(QMessageBox *box, QMessageBox::StandardButton which)
{
    return box ? box->button(which) : nullptr;
}

} // namespace

// The native dialogs on a real X display, called from script through the
// plug-in's "NativeDialogs" and closed by a timer as a user would close them.
class TestNativeDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void messageBoxes_data();
    void messageBoxes();
    void openFileChosen();
    void openFileCancelled();
    void saveFileChosen();
    void existingDirectory_data();
    void existingDirectory();

private:
    QVariant evaluate(const QString &expression)
    {
        QQmlExpression script(engine_->rootContext(), nullptr, expression);
        QVariant result = script.evaluate();
        if (script.hasError())
            qWarning("%s", qPrintable(script.error().toString()));
        return result;
    }

    QTemporaryDir dir_;
    std::unique_ptr<QQmlEngine> engine_;
};

void TestNativeDialogs::initTestCase()
{
    // The dialogs belong on the desktop's display, not offscreen.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(dir_.isValid());
    QVERIFY(VelloraTest::writeFile(dir_.filePath(QStringLiteral("song.txt")), "words"));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("albums/first")));
}

void TestNativeDialogs::init()
{
    engine_ = std::make_unique<QQmlEngine>();
    TovelTest::initializeEngine(engine_.get());
    engine_->rootContext()->setContextProperty(QStringLiteral("folder"), dir_.path());
}

void TestNativeDialogs::cleanup()
{
    engine_.reset();
}

void TestNativeDialogs::messageBoxes_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons"); // what the box offers
    QTest::addColumn<QString>("action"); // "Return", "Escape" or a button's value
    QTest::addColumn<int>("result");

    // Scripts pass the buttons as numbers: the object is a context property,
    // and QML offers enumeration values on types, not on instances.
    QTest::newRow("information, title and text only")
            << "NativeDialogs.information('Title', 'Text')" << int(QMessageBox::Information)
            << int(QMessageBox::Ok) << "1024" << 1024;
    QTest::newRow("question, Return takes the default No")
            << "NativeDialogs.question('Title', 'Text', 16384 | 65536, 65536)"
            << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No) << "Return"
            << 65536;
    QTest::newRow("question, Yes pressed")
            << "NativeDialogs.question('Title', 'Text', 16384 | 65536, 65536)"
            << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No) << "16384"
            << 16384;
    QTest::newRow("warning, Escape gives Cancel")
            << "NativeDialogs.warning('Title', 'Text', 1024 | 4194304)" << int(QMessageBox::Warning)
            << int(QMessageBox::Ok | QMessageBox::Cancel) << "Escape" << int(QMessageBox::Cancel);
    QTest::newRow("critical, Retry pressed")
            << "NativeDialogs.critical('Title', 'Text', 524288 | 262144, 262144)"
            << int(QMessageBox::Critical) << int(QMessageBox::Retry | QMessageBox::Abort)
            << "524288" << 524288;
}

void TestNativeDialogs::messageBoxes()
{
    QFETCH(QString, call);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(QString, action);
    QFETCH(int, result);

    int seenIcon = -1;
    int seenButtons = -1;
    QString seenText;
    DialogCloser closer([&](QWidget *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box) {
            dialog->close();
            return;
        }
        seenIcon = box->icon();
        seenButtons = int(box->standardButtons());
        seenText = box->text();
        if (action == QLatin1String("Return"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (action == QLatin1String("Escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (QAbstractButton *button =
                         buttonWithRole(box, QMessageBox::StandardButton(action.toInt())))
            button->click();
    });
    const QVariant answer = evaluate(call);
    QVERIFY(closer.closed);
    QCOMPARE(answer.toInt(), result);
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenButtons, buttons);
    QCOMPARE(seenText, QStringLiteral("Text"));
    QCOMPARE(closer.title, QStringLiteral("Title"));
    QVERIFY(!closer.hadParent);
}

void TestNativeDialogs::openFileChosen()
{
    bool symlinksResolved = false;
    DialogCloser closer([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files) {
            dialog->close();
            return;
        }
        symlinksResolved = !files->testOption(QFileDialog::DontResolveSymlinks);
        files->selectNameFilter(QStringLiteral("All (*)"));
        files->selectFile(dir_.filePath(QStringLiteral("song.txt")));
        QMetaObject::invokeMethod(files, "accept");
    });
    const QVariantMap result =
            evaluate("NativeDialogs.getOpenFileName('Open', folder, 'Text (*.txt);;All (*)')")
                    .toMap();
    QVERIFY(closer.closed);
    QCOMPARE(closer.title, QStringLiteral("Open"));
    QVERIFY(symlinksResolved);
    QCOMPARE(result.value(QStringLiteral("fileName")).toString(),
             dir_.filePath(QStringLiteral("song.txt")));
    QCOMPARE(result.value(QStringLiteral("selectedFilter")).toString(), QStringLiteral("All (*)"));
}

void TestNativeDialogs::openFileCancelled()
{
    bool symlinksResolved = true;
    DialogCloser closer([&](QWidget *dialog) {
        if (auto *files = qobject_cast<QFileDialog *>(dialog))
            symlinksResolved = !files->testOption(QFileDialog::DontResolveSymlinks);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    const QVariantMap result =
            evaluate("NativeDialogs.getOpenFileName('Open', folder, 'Text (*.txt)', false)")
                    .toMap();
    QVERIFY(closer.closed);
    QVERIFY(!symlinksResolved);
    QVERIFY(result.contains(QStringLiteral("fileName")));
    QVERIFY(result.contains(QStringLiteral("selectedFilter")));
    QCOMPARE(result.value(QStringLiteral("fileName")).toString(), QString());
    QCOMPARE(result.value(QStringLiteral("selectedFilter")).toString(), QString());
}

void TestNativeDialogs::saveFileChosen()
{
    bool saving = false;
    DialogCloser closer([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files) {
            dialog->close();
            return;
        }
        saving = files->acceptMode() == QFileDialog::AcceptSave;
        files->selectFile(dir_.filePath(QStringLiteral("new.txt")));
        QMetaObject::invokeMethod(files, "accept");
    });
    const QVariantMap result = evaluate("NativeDialogs.getSaveFileName('Save')").toMap();
    QVERIFY(closer.closed);
    QVERIFY(saving);
    QCOMPARE(result.value(QStringLiteral("fileName")).toString(),
             dir_.filePath(QStringLiteral("new.txt")));
}

void TestNativeDialogs::existingDirectory_data()
{
    QTest::addColumn<bool>("dirOnly");
    QTest::addColumn<bool>("resolveSymlinks");
    QTest::addColumn<bool>("cancel");

    QTest::newRow("dirs only, symlinks kept") << true << false << false;
    QTest::newRow("all, symlinks resolved") << false << true << false;
    QTest::newRow("cancelled") << true << true << true;
}

void TestNativeDialogs::existingDirectory()
{
    QFETCH(bool, dirOnly);
    QFETCH(bool, resolveSymlinks);
    QFETCH(bool, cancel);

    bool seenDirsOnly = !dirOnly;
    bool seenDontResolve = resolveSymlinks;
    const QString chosen = dir_.filePath(QStringLiteral("albums/first"));
    DialogCloser closer([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files) {
            dialog->close();
            return;
        }
        seenDirsOnly = files->testOption(QFileDialog::ShowDirsOnly);
        seenDontResolve = files->testOption(QFileDialog::DontResolveSymlinks);
        if (cancel) {
            files->reject();
            return;
        }
        files->selectFile(chosen);
        QMetaObject::invokeMethod(files, "accept");
    });
    engine_->rootContext()->setContextProperty(QStringLiteral("dirOnly"), dirOnly);
    engine_->rootContext()->setContextProperty(QStringLiteral("resolve"), resolveSymlinks);
    const QString result =
            evaluate("NativeDialogs.getExistingDirectory('Folder', folder, dirOnly, resolve)")
                    .toString();
    QVERIFY(closer.closed);
    QCOMPARE(seenDirsOnly, dirOnly);
    QCOMPARE(seenDontResolve, !resolveSymlinks);
    QCOMPARE(result, cancel ? QString() : chosen);
}

VELLORA_TEST_MAIN(TestNativeDialogs)
#include "tst_nativedialogs.moc"
