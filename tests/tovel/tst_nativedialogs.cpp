/*
 * Runs the plug-in's native dialogs from QML expressions on an xcb display, and checks what each
 * call returns and how its dialog was set up. Each test builds a DialogCloser with an answer
 * callback before it evaluates the script. The script's call then blocks in the dialog's modal
 * loop. There, the closer's timer finds the active modal widget and waits until it is exposed and,
 * for a file dialog, until its folder has been listed; then it runs the callback. The callback
 * writes what it saw into locals captured by reference and presses a key or button, and after
 * evaluate() returns the test compares those locals with the closer's verdict.
 */
#include "nativedialogs.h"
#include "testsupport.h"
#include "tovelengine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

// Drives the next modal dialog as a user would, from inside the dialog's own
// event loop: waits until the dialog is on the screen (a file dialog until its
// folder is listed), answers it with `answer`, and answers again while it
// stays open. A dialog still open a few seconds after it appeared is closed
// by force, and failure() names the step that did not get through, so that
// a dialog that ignores its answer fails the test instead of hanging it.
class DialogCloser : public QObject
{
public:
    // The filter and the 20 ms timer must both exist before the script is evaluated, because the
    // dialog appears inside that blocking call. The short tick also keeps the first answer close
    // to the moment the dialog becomes ready.
    explicit DialogCloser(std::function<void(QWidget *)> answer) : answer_(std::move(answer))
    {
        // The folder's listing arrives through the dialog's event loop; hearing
        // of the dialog when it is shown, before that loop runs, misses none.
        qApp->installEventFilter(this);
        connect(&timer_, &QTimer::timeout, this, &DialogCloser::poll);
        timer_.start(20);
    }
    // The closer lives on the test function's stack, so the application-wide filter is removed
    // when the test returns.
    ~DialogCloser() override { qApp->removeEventFilter(this); }

    // Answered, and gone.
    bool closed() const { return answers_ > 0 && failure_.isEmpty() && !isOpen(); }
    // Checks in order, so the earliest step that went wrong is named: no dialog at all, then a
    // dialog that vanished before its first answer, then whatever giveUp() recorded. When closed()
    // is true this returns an empty string.
    QString failure() const
    {
        if (!seen_)
            return QStringLiteral("no modal dialog appeared");
        if (answers_ == 0)
            return QStringLiteral("the \"%1\" dialog closed before it was answered").arg(title);
        return failure_;
    }

    // Taken from the first modal widget seen. It starts as true, so a test asserting no parent
    // still fails when no dialog ever appeared.
    bool hadParent = true;
    // Captured when the dialog is first seen, and also used in the failure messages.
    QString title;

protected:
    // Sees the Show event of every object in the application. A shown widget that directly owns a
    // QFileSystemModel has that model connected once, with heard_ preventing duplicate
    // connections. Each folder the model finishes loading is stored in canonical form for
    // isReady(). Returning false passes every event on unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *model =
                    watched->findChild<QFileSystemModel *>(QString(), Qt::FindDirectChildrenOnly);
            if (model && !heard_.contains(model)) {
                heard_ << model;
                connect(model, &QFileSystemModel::directoryLoaded, this,
                        [this](const QString &path) { listed_ << canonical(path); });
            }
        }
        return false;
    }

private:
    // An answer is repeated at most every 100 ms. 5000 ms after the dialog was first seen it is
    // closed by force, and the message reports 5000 / 1000 = 5 s.
    static constexpr qint64 answerIntervalMs = 100;
    static constexpr qint64 patienceMs = 5000;

    // Both the loaded paths and the dialog's directory go through canonicalFilePath(), so
    // different spellings of the same existing folder compare equal.
    static QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

    // The QPointer becomes null if the dialog is destroyed, and that counts as not open.
    bool isOpen() const { return dialog_ && dialog_->isVisible(); }

    // On the screen, and a file dialog with its folder listed.
    bool isReady() const
    {
        // Requiring an exposed window means key clicks and button presses go to a dialog that is
        // actually mapped on the display.
        if (!isOpen() || !dialog_->windowHandle() || !dialog_->windowHandle()->isExposed())
            return false;
        auto *files = qobject_cast<QFileDialog *>(dialog_);
        // Any other dialog is ready once exposed. A file dialog is ready only after its current
        // directory, such as the temporary folder passed in as folder, appears in listed_.
        return !files || listed_.contains(canonical(files->directory().absolutePath()));
    }

    // Called by the timer inside the dialog's modal loop. The first modal widget found is locked
    // in, and every later tick follows only that widget.
    void poll()
    {
        if (!seen_) {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            seen_ = true;
            dialog_ = dialog;
            hadParent = dialog->parentWidget() != nullptr;
            title = dialog->windowTitle();
            open_.start();
        }
        // Once the dialog is gone the timer stops for good, and closed() then depends only on
        // answers_ and failure_.
        if (!isOpen()) {
            timer_.stop();
            return;
        }
        if (open_.elapsed() > patienceMs) {
            giveUp();
            return;
        }
        // Example: answered at t = 0 and still open at t = 40 ms, the next answer waits until
        // sinceAnswer_ passes 100 ms. A dialog that ignores its answers is therefore retried about
        // every 100 ms until the 5 s limit.
        if (!isReady() || (answers_ > 0 && sinceAnswer_.elapsed() < answerIntervalMs))
            return;
        // The count and the clock are updated before the answer runs, so they hold even when the
        // answer closes and destroys the dialog.
        ++answers_;
        sinceAnswer_.start();
        answer_(dialog_);
    }

    void giveUp()
    {
        // Three outcomes are told apart: ready but never answered; never ready, reported as a
        // folder that was never shown; and still open after some number of answers.
        const QString step = answers_ == 0
                ? (isReady() ? QStringLiteral("was never answered")
                             : QStringLiteral("never showed its folder"))
                : QStringLiteral("stayed open after %1 answers").arg(answers_);
        failure_ = QStringLiteral("the \"%1\" dialog %2 in %3 s")
                           .arg(title, step)
                           .arg(patienceMs / 1000);
        timer_.stop();
        // A QDialog is ended with done(Rejected) so that its modal loop returns and the script
        // call can finish. Any other widget is simply closed.
        if (auto *dialog = qobject_cast<QDialog *>(dialog_))
            dialog->done(QDialog::Rejected);
        else
            dialog_->close();
    }

    std::function<void(QWidget *)> answer_;
    QTimer timer_;
    QPointer<QWidget> dialog_;
    QList<QPointer<QFileSystemModel>> heard_;
    QStringList listed_;
    QElapsedTimer open_;
    QElapsedTimer sinceAnswer_;
    bool seen_ = false;
    int answers_ = 0;
    QString failure_;
};

QAbstractButton *buttonWithRole(QMessageBox *box, QMessageBox::StandardButton which)
{
    // QMessageBox::button() gives null for a button the box does not offer, so the caller clicks
    // nothing in that case, just as it does for a null box.
    return box ? box->button(which) : nullptr;
}

// Types the path into the file dialog's name field and presses its Open,
// Save or Choose button, as a user who knows the path would.
void choose(QFileDialog *files, const QString &path)
{
    // Both widgets are found by object name. If either is missing the answer does nothing, and the
    // closer keeps retrying until it gives up.
    auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = files->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!name || !buttons)
        return;
    name->setFocus(Qt::MouseFocusReason);
    name->setText(path);
    // Save mode presses Save and every other mode presses Open. A disabled button is left alone,
    // and the next answer 100 ms later tries again.
    QAbstractButton *ok = buttons->button(files->acceptMode() == QFileDialog::AcceptSave
                                                  ? QDialogButtonBox::Save
                                                  : QDialogButtonBox::Open);
    if (ok && ok->isEnabled())
        ok->click();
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
    // Evaluates in the root context with no scope object, so names resolve to context properties
    // such as folder, dirOnly and resolve. An error is only logged; the invalid QVariant then
    // makes the test's own comparisons fail.
    QVariant evaluate(const QString &expression)
    {
        QQmlExpression script(engine_->rootContext(), nullptr, expression);
        QVariant result = script.evaluate();
        if (script.hasError())
            qWarning("%s", qPrintable(script.error().toString()));
        return result;
    }

    // One temporary folder for the whole run, filled once by initTestCase().
    QTemporaryDir dir_;
    std::unique_ptr<QQmlEngine> engine_;
};

void TestNativeDialogs::initTestCase()
{
    // The dialogs belong on the desktop's display, not offscreen.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // song.txt is the file openFileChosen picks; albums/first is the folder existingDirectory
    // picks.
    QVERIFY(dir_.isValid());
    QVERIFY(VelloraTest::writeFile(dir_.filePath(QStringLiteral("song.txt")), "words"));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("albums/first")));
}

void TestNativeDialogs::init()
{
    // A fresh engine for each test function and data row, so context properties set by one row,
    // such as dirOnly, never reach the next.
    engine_ = std::make_unique<QQmlEngine>();
    TovelTest::initializeEngine(engine_.get());
    engine_->rootContext()->setContextProperty(QStringLiteral("folder"), dir_.path());
}

void TestNativeDialogs::cleanup()
{
    // QTest runs cleanup() after every test function, failed ones included, so no engine outlives
    // its test.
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
    // The fourth argument names the default button, so Return picks it without any button being
    // clicked.
    QTest::newRow("question, Return takes the default No")
            << "NativeDialogs.question('Title', 'Text', 16384 | 65536, 65536)"
            << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No) << "Return"
            << 65536;
    QTest::newRow("question, Yes pressed")
            << "NativeDialogs.question('Title', 'Text', 16384 | 65536, 65536)"
            << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No) << "16384"
            << 16384;
    // No default button is given here; Escape must still end the box with the value expected in
    // the result column.
    QTest::newRow("warning, Escape gives Cancel")
            << "NativeDialogs.warning('Title', 'Text', 1024 | 4194304)" << int(QMessageBox::Warning)
            << int(QMessageBox::Ok | QMessageBox::Cancel) << "Escape" << int(QMessageBox::Cancel);
    QTest::newRow("critical, Retry pressed")
            << "NativeDialogs.critical('Title', 'Text', 524288 | 262144, 262144)"
            << int(QMessageBox::Critical) << int(QMessageBox::Retry | QMessageBox::Abort)
            << "524288" << 524288;
}

// The callback records the icon, buttons and text from the live box before pressing anything,
// because the box is gone by the time evaluate() returns.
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
        // Any other modal widget is closed unanswered, so the test fails on the comparisons
        // instead of hanging.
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
    // Blocks until the box closes; meanwhile the closer's timer does all the work.
    const QVariant answer = evaluate(call);
    QVERIFY2(closer.closed(), qPrintable(closer.failure()));
    QCOMPARE(answer.toInt(), result);
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenButtons, buttons);
    QCOMPARE(seenText, QStringLiteral("Text"));
    QCOMPARE(closer.title, QStringLiteral("Title"));
    // hadParent was read from the box itself, so this checks that the box was opened with no
    // parent widget.
    QVERIFY(!closer.hadParent);
}

// The script lists 'Text (*.txt)' first, and the answer switches to 'All (*)' before choosing. The
// selectedFilter that comes back therefore has to be the filter in force when the dialog was
// accepted, not the first one given.
void TestNativeDialogs::openFileChosen()
{
    bool symlinksResolved = false;
    DialogCloser closer([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files) {
            dialog->close();
            return;
        }
        // Read while the dialog is open: a call with no fourth argument must leave
        // DontResolveSymlinks unset.
        symlinksResolved = !files->testOption(QFileDialog::DontResolveSymlinks);
        files->selectNameFilter(QStringLiteral("All (*)"));
        choose(files, dir_.filePath(QStringLiteral("song.txt")));
    });
    const QVariantMap result =
            evaluate("NativeDialogs.getOpenFileName('Open', folder, 'Text (*.txt);;All (*)')")
                    .toMap();
    QVERIFY2(closer.closed(), qPrintable(closer.failure()));
    QCOMPARE(closer.title, QStringLiteral("Open"));
    QVERIFY(symlinksResolved);
    QCOMPARE(result.value(QStringLiteral("fileName")).toString(),
             dir_.filePath(QStringLiteral("song.txt")));
    QCOMPARE(result.value(QStringLiteral("selectedFilter")).toString(), QStringLiteral("All (*)"));
}

void TestNativeDialogs::openFileCancelled()
{
    // Starts as true, so a dialog that was never answered also fails the check. Passing false as
    // the fourth argument must set DontResolveSymlinks, and a cancelled call must still return
    // both keys, each as an empty string.
    bool symlinksResolved = true;
    DialogCloser closer([&](QWidget *dialog) {
        if (auto *files = qobject_cast<QFileDialog *>(dialog))
            symlinksResolved = !files->testOption(QFileDialog::DontResolveSymlinks);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    const QVariantMap result =
            evaluate("NativeDialogs.getOpenFileName('Open', folder, 'Text (*.txt)', false)")
                    .toMap();
    QVERIFY2(closer.closed(), qPrintable(closer.failure()));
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
        choose(files, dir_.filePath(QStringLiteral("new.txt")));
    });
    // No folder is passed. The absolute path typed into the name field still decides the result,
    // wherever the dialog opened.
    const QVariantMap result = evaluate("NativeDialogs.getSaveFileName('Save')").toMap();
    QVERIFY2(closer.closed(), qPrintable(closer.failure()));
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
    // Cancelling with both options on checks that the options are set even when nothing is chosen,
    // and that the result is then an empty string.
    QTest::newRow("cancelled") << true << true << true;
}

void TestNativeDialogs::existingDirectory()
{
    QFETCH(bool, dirOnly);
    QFETCH(bool, resolveSymlinks);
    QFETCH(bool, cancel);

    // The flags start opposite to the expected values, so if the answer never runs the comparisons
    // fail rather than pass by default.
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
            // reject() ends the dialog directly, and the closer still counts this as one answer
            // followed by a closed dialog.
            files->reject();
            return;
        }
        choose(files, chosen);
    });
    // Passed as context properties because evaluate() takes only a string; the engine made by
    // init() holds them for this row alone.
    engine_->rootContext()->setContextProperty(QStringLiteral("dirOnly"), dirOnly);
    engine_->rootContext()->setContextProperty(QStringLiteral("resolve"), resolveSymlinks);
    const QString result =
            evaluate("NativeDialogs.getExistingDirectory('Folder', folder, dirOnly, resolve)")
                    .toString();
    QVERIFY2(closer.closed(), qPrintable(closer.failure()));
    QCOMPARE(seenDirsOnly, dirOnly);
    QCOMPARE(seenDontResolve, !resolveSymlinks);
    QCOMPARE(result, cancel ? QString() : chosen);
}

VELLORA_TEST_MAIN(TestNativeDialogs)
#include "tst_nativedialogs.moc"
