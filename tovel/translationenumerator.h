#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>

// Lists the compiled translations (".qm" files) in a fixed list of
// directories with the language each is for, so that the interface can offer
// a choice of language. Each entry is a map with "qmFile" (the file's path),
// "languageAbbr" (de, pt_BR, zh-TW ...) and "languageName" (its English
// name). GUI thread only.
class TranslationEnumerator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList availableTranslations READ availableTranslations NOTIFY
                       availableTranslationsChanged)

public:
    explicit TranslationEnumerator(const QStringList &translationDirs, QObject *parent = nullptr);

    QVariantList availableTranslations() const { return availableTranslations_; }

    // Rebuilds the list from the directories' current contents.
    Q_INVOKABLE void updateList();

signals:
    void availableTranslationsChanged();

private:
    const QStringList translationDirs_;
    QVariantList availableTranslations_;
};
