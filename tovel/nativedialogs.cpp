/*
 * Forwards each script call to the matching static function of QFileDialog or QMessageBox and
 * turns the result into a value scripts can read. The StandardButton values equal QMessageBox's,
 * so buttons pass through as plain integers in both directions. File choices come back as a map
 * built by fileChoice.
 */
#include "nativedialogs.h"

#include <QFileDialog>

namespace {

QFileDialog::Options symlinkOptions(bool resolveSymlinks)
{
    // Qt resolves symlinks by default, so only false needs an option.
    return resolveSymlinks ? QFileDialog::Options() : QFileDialog::DontResolveSymlinks;
}

QVariantMap fileChoice(const QString &fileName, const QString &selectedFilter)
{
    // Both keys are present in every result; each is empty when the dialog set nothing for it.
    QVariantMap result;
    result.insert(QStringLiteral("fileName"), fileName);
    result.insert(QStringLiteral("selectedFilter"), selectedFilter);
    return result;
}

QMessageBox::StandardButtons buttonSet(NativeDialogs::StandardButton buttons)
{
    // The cast keeps every bit, so Yes and No combined in a script into one integer give a box
    // with both buttons.
    return QMessageBox::StandardButtons(QMessageBox::StandardButton(int(buttons)));
}

QMessageBox::StandardButton button(NativeDialogs::StandardButton value)
{
    return QMessageBox::StandardButton(int(value));
}

} // namespace

NativeDialogs::NativeDialogs(QObject *parent) : QObject(parent) { }

QVariantMap NativeDialogs::getOpenFileName(const QString &caption, const QString &startWith,
                                           const QString &filter, bool resolveSymlinks)
{
    QString selectedFilter;
    // A null parent gives a dialog tied to no window of the program.
    const QString fileName = QFileDialog::getOpenFileName(
            nullptr, caption, startWith, filter, &selectedFilter, symlinkOptions(resolveSymlinks));
    return fileChoice(fileName, selectedFilter);
}

QVariantMap NativeDialogs::getSaveFileName(const QString &caption, const QString &startWith,
                                           const QString &filter, bool resolveSymlinks)
{
    QString selectedFilter;
    const QString fileName = QFileDialog::getSaveFileName(
            nullptr, caption, startWith, filter, &selectedFilter, symlinkOptions(resolveSymlinks));
    return fileChoice(fileName, selectedFilter);
}

QString NativeDialogs::getExistingDirectory(const QString &caption, const QString &dir,
                                            bool dirOnly, bool resolveSymlinks)
{
    QFileDialog::Options options = symlinkOptions(resolveSymlinks);
    // ShowDirsOnly is added only on request, on top of the symlink choice.
    if (dirOnly)
        options |= QFileDialog::ShowDirsOnly;
    return QFileDialog::getExistingDirectory(nullptr, caption, dir, options);
}

int NativeDialogs::information(const QString &title, const QString &text, StandardButton buttons,
                               StandardButton defaultButton)
{
    // The returned QMessageBox::StandardButton converts to the same integer as the NativeDialogs
    // value of that button.
    return QMessageBox::information(nullptr, title, text, buttonSet(buttons),
                                    button(defaultButton));
}

int NativeDialogs::question(const QString &title, const QString &text, StandardButton buttons,
                            StandardButton defaultButton)
{
    return QMessageBox::question(nullptr, title, text, buttonSet(buttons), button(defaultButton));
}

int NativeDialogs::warning(const QString &title, const QString &text, StandardButton buttons,
                           StandardButton defaultButton)
{
    return QMessageBox::warning(nullptr, title, text, buttonSet(buttons), button(defaultButton));
}

int NativeDialogs::critical(const QString &title, const QString &text, StandardButton buttons,
                            StandardButton defaultButton)
{
    return QMessageBox::critical(nullptr, title, text, buttonSet(buttons), button(defaultButton));
}
