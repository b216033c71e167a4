/*
 * Scans each translation directory for .qm files whose names end in a language code and builds one
 * map per such file, which scripts read through availableTranslations. The constructor only stores
 * the directories, so the list stays empty until updateList is called.
 */
#include "translationenumerator.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QVariantMap>

TranslationEnumerator::TranslationEnumerator(const QStringList &translationDirs, QObject *parent)
    : QObject(parent), translationDirs_(translationDirs)
{
}

void TranslationEnumerator::updateList()
{
    // A lower-case language and an optional upper-case country right before
    // the suffix: "vellora_de.qm", "vellora_pt_BR.qm", "vellora_zh-TW.qm".
    static const QRegularExpression languagePattern(
            QStringLiteral("[_-]([a-z]{2,2})([_-][A-Z]{2,3}){0,1}.qm$"));

    // Starting from an empty list drops files removed since the last call. Directories are scanned
    // in the given order and files by name, so a file present in two directories is listed twice.
    availableTranslations_.clear();
    for (const QString &translationDir : translationDirs_) {
        const QDir dir(translationDir);
        const QStringList fileNames =
                dir.entryList(QStringList(QStringLiteral("*.qm")), QDir::Files, QDir::Name);
        for (const QString &fileName : fileNames) {
            const QRegularExpressionMatch match = languagePattern.match(fileName);
            // Files that carry no code, such as "vellora.qm", are skipped.
            if (!match.hasMatch())
                continue;
            // For example, "vellora_pt_BR.qm" yields "pt" and "_BR", giving languageAbbr "pt_BR".
            const QString languageAbbr = match.captured(1) + match.captured(2);
            QVariantMap entry;
            entry.insert(QStringLiteral("qmFile"), dir.filePath(fileName));
            entry.insert(QStringLiteral("languageAbbr"), languageAbbr);
            entry.insert(QStringLiteral("languageName"),
                         QLocale::languageToString(QLocale(languageAbbr).language()));
            availableTranslations_.append(entry);
        }
    }
    // Emitted on every call, even when the list came out unchanged.
    emit availableTranslationsChanged();
}
