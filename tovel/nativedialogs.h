#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QVariantMap>

// The toolkit's standard modal dialogs for scripts: message boxes and file
// and folder choosers. Each call shows the dialog without a parent window, on
// the desktop's display, and returns the user's choice when it closes; a
// nested event loop runs meanwhile, so timers and network replies go on.
// Stateless; the QML library gives each engine one as "NativeDialogs".
//
// Threads: GUI thread; needs a QApplication (Qt Widgets).
class NativeDialogs : public QObject
{
    Q_OBJECT

public:
    enum StandardButton {
        NoButton = QMessageBox::NoButton,
        Ok = QMessageBox::Ok,
        Save = QMessageBox::Save,
        SaveAll = QMessageBox::SaveAll,
        Open = QMessageBox::Open,
        Yes = QMessageBox::Yes,
        YesToAll = QMessageBox::YesToAll,
        No = QMessageBox::No,
        NoToAll = QMessageBox::NoToAll,
        Abort = QMessageBox::Abort,
        Retry = QMessageBox::Retry,
        Ignore = QMessageBox::Ignore,
        Close = QMessageBox::Close,
        Cancel = QMessageBox::Cancel,
        Discard = QMessageBox::Discard,
        Help = QMessageBox::Help,
        Apply = QMessageBox::Apply,
        Reset = QMessageBox::Reset,
        RestoreDefaults = QMessageBox::RestoreDefaults
    };
    Q_ENUM(StandardButton)

    explicit NativeDialogs(QObject *parent = nullptr);

    // "fileName" (empty when cancelled) and "selectedFilter" (set only when
    // the user accepts). filter: "Name (*.a *.b);;Other (*)".
    Q_INVOKABLE QVariantMap getOpenFileName(const QString &caption = QString(),
                                            const QString &startWith = QString(),
                                            const QString &filter = QString(),
                                            bool resolveSymlinks = true);
    Q_INVOKABLE QVariantMap getSaveFileName(const QString &caption = QString(),
                                            const QString &startWith = QString(),
                                            const QString &filter = QString(),
                                            bool resolveSymlinks = true);
    // The chosen folder; empty when cancelled.
    Q_INVOKABLE QString getExistingDirectory(const QString &caption, const QString &dir,
                                             bool dirOnly, bool resolveSymlinks);
    // The StandardButton value of the button pressed; NoButton as default
    // lets the toolkit choose.
    Q_INVOKABLE int information(const QString &title, const QString &text,
                                NativeDialogs::StandardButton buttons = Ok,
                                NativeDialogs::StandardButton defaultButton = NoButton);
    Q_INVOKABLE int question(const QString &title, const QString &text,
                             NativeDialogs::StandardButton buttons = Ok,
                             NativeDialogs::StandardButton defaultButton = NoButton);
    Q_INVOKABLE int warning(const QString &title, const QString &text,
                            NativeDialogs::StandardButton buttons = Ok,
                            NativeDialogs::StandardButton defaultButton = NoButton);
    Q_INVOKABLE int critical(const QString &title, const QString &text,
                             NativeDialogs::StandardButton buttons = Ok,
                             NativeDialogs::StandardButton defaultButton = NoButton);
};
