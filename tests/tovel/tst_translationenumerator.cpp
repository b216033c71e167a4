/*
 * Checks how TranslationEnumerator turns directories of compiled translation files into a list of
 * entries, each a map with languageAbbr, languageName and qmFile. Each test copies chosen .qm
 * files from the resource system into a fresh temporary i18n directory. It then builds an
 * enumerator over a list of directories, often that directory plus the built-in :/i18n, calls
 * updateList and compares availableTranslations. The list stays empty until the first updateList,
 * and each call rebuilds it from disk and emits availableTranslationsChanged once. A QML scene
 * shows scripts reading the same list through a property binding.
 */
#include "testsupport.h"
#include "translationenumerator.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QTranslator>

namespace {

// Copies a compiled translation ("de", "fr", "pt_BR") into dir under fileName.
bool placeTranslation(const QString &dir, const QString &fileName, const QString &language)
{
    QDir().mkpath(dir);
    const QString target = QDir(dir).filePath(fileName);
    // QFile::copy does not overwrite an existing file, so a leftover of the same name is removed
    // first.
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral(":/compiled/vellora_%1.qm").arg(language), target))
        return false;
    // A file copied out of the resource system keeps read-only permissions, so owner write is
    // added; later QFile::remove calls and the temporary directory's own cleanup rely on being
    // able to delete it.
    return QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
}

// Flattens one entry to "abbr name path", e.g. "fr French <dir>/vellora_fr.qm", so whole lists
// compare in one QCOMPARE and a mismatch prints readable text.
QString entryText(const QVariant &entry)
{
    const QVariantMap map = entry.toMap();
    return map.value(QStringLiteral("languageAbbr")).toString() + QLatin1Char(' ')
            + map.value(QStringLiteral("languageName")).toString() + QLatin1Char(' ')
            + map.value(QStringLiteral("qmFile")).toString();
}

QStringList entryTexts(const QVariantList &entries)
{
    QStringList texts;
    for (const QVariant &entry : entries)
        texts << entryText(entry);
    return texts;
}

// What the translation file says for the one test text.
QString translatedPlay(const QString &qmFile)
{
    // Loads the file for real and looks up the "Play" source text in the TranslationTest context;
    // a load failure becomes a marker string, so it shows up in the compared list instead of
    // ending the loop.
    QTranslator translator;
    if (!translator.load(qmFile))
        return QStringLiteral("(cannot load %1)").arg(qmFile);
    return translator.translate("TranslationTest", "Play");
}

} // namespace

// Every test function gets its own temporary directory from init, so files placed by one test
// never reach another test's list.
class TestTranslationEnumerator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileNames_data();
    void fileNames();
    void emptyBeforeTheFirstUpdate();
    void directoriesInOrderFilesByName();
    void entriesNameRealTranslations();
    void missingAndEmptyDirectories();
    void noDirectoriesStillAnnounces();
    void updateRebuildsTheList();
    void onlyFilesAreListed();
    void scriptsReadTheList();

private:
    // Held by pointer so that init can create a new directory for each test and cleanup can delete
    // it with everything in it.
    std::unique_ptr<QTemporaryDir> dir_;
    // The i18n subdirectory of dir_, where most tests place their translation files.
    QString i18n_;
};

void TestTranslationEnumerator::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    i18n_ = dir_->filePath(QStringLiteral("i18n"));
    QVERIFY(QDir().mkpath(i18n_));
}

void TestTranslationEnumerator::cleanup()
{
    dir_.reset();
}

// Each row names a file placed in i18n_ and the abbreviation and language name expected from that
// name alone: vellora_pt_BR.qm gives pt_BR and Portuguese, while vellora_DE.qm, vellora_deu.qm,
// vellora_es_419.qm and names not ending in .qm give no entry at all.
void TestTranslationEnumerator::fileNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("abbr"); // empty: not listed
    QTest::addColumn<QString>("languageName");

    QTest::newRow("language") << "vellora_de.qm"
                              << "de"
                              << "German";
    QTest::newRow("language and country") << "vellora_pt_BR.qm"
                                          << "pt_BR"
                                          << "Portuguese";
    QTest::newRow("hyphens") << "vellora-zh-TW.qm"
                             << "zh-TW"
                             << "Chinese";
    QTest::newRow("hyphen before the country") << "vellora_zh-TW.qm"
                                               << "zh-TW"
                                               << "Chinese";
    QTest::newRow("numeric region") << "vellora_es_419.qm"
                                    << ""
                                    << "";
    QTest::newRow("three-letter upper-case country") << "vellora_pt_BRA.qm"
                                                     << "pt_BRA"
                                                     << "Portuguese";
    QTest::newRow("other prefix") << "other_fr.qm"
                                  << "fr"
                                  << "French";
    // Of vellora_de_fr.qm only fr is taken, so a name with two language parts is listed under the
    // later one.
    QTest::newRow("first match from the left") << "vellora_de_fr.qm"
                                               << "fr"
                                               << "French";
    QTest::newRow("upper-case language") << "vellora_DE.qm"
                                         << ""
                                         << "";
    QTest::newRow("no separator") << "german.qm"
                                  << ""
                                  << "";
    QTest::newRow("three letters") << "vellora_deu.qm"
                                   << ""
                                   << "";
    // A lower-case second part is not read as a country: vellora_pt_br.qm yields the language br
    // alone, named Breton.
    QTest::newRow("lower-case country") << "vellora_pt_br.qm"
                                        << "br"
                                        << "Breton";
    QTest::newRow("no language") << "vellora.qm"
                                 << ""
                                 << "";
    QTest::newRow("other suffix") << "vellora_de.ts"
                                  << ""
                                  << "";
    QTest::newRow("suffix not last") << "vellora_de.qm.bak"
                                     << ""
                                     << "";
}

void TestTranslationEnumerator::fileNames()
{
    QFETCH(QString, fileName);
    QFETCH(QString, abbr);
    QFETCH(QString, languageName);

    // Every row copies the German translation, so the expected abbreviation and name can only come
    // from the file name, not from the file's contents.
    QVERIFY(placeTranslation(i18n_, fileName, QStringLiteral("de")));
    TranslationEnumerator enumerator({ i18n_ });
    enumerator.updateList();
    const QVariantList entries = enumerator.availableTranslations();
    if (abbr.isEmpty()) {
        // On failure the message lists the entries that were found although none were expected.
        QVERIFY2(entries.isEmpty(), qPrintable(entryTexts(entries).join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(entries.size(), 1);
    const QVariantMap entry = entries.first().toMap();
    // An entry carries exactly these three keys and nothing more.
    QCOMPARE(entry.size(), 3);
    // qmFile is the searched directory joined to the file name with '/'.
    QCOMPARE(entry.value(QStringLiteral("qmFile")).toString(), i18n_ + QLatin1Char('/') + fileName);
    QCOMPARE(entry.value(QStringLiteral("languageAbbr")).toString(), abbr);
    QCOMPARE(entry.value(QStringLiteral("languageName")).toString(), languageName);
}

void TestTranslationEnumerator::emptyBeforeTheFirstUpdate()
{
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_de.qm"), QStringLiteral("de")));
    TranslationEnumerator enumerator({ i18n_, QStringLiteral(":/i18n") });
    // Files already on disk are not seen until updateList runs.
    QVERIFY(enumerator.availableTranslations().isEmpty());
}

// fr is placed before de, yet de is listed first, which shows that files within a directory are
// sorted by name rather than by creation order; :/i18n then adds its own de and pt_BR entries
// after the temporary directory's.
void TestTranslationEnumerator::directoriesInOrderFilesByName()
{
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_fr.qm"), QStringLiteral("fr")));
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_de.qm"), QStringLiteral("de")));
    TranslationEnumerator enumerator({ i18n_, QStringLiteral(":/i18n") });
    enumerator.updateList();

    // German is in both directories and listed twice, in directory order.
    QCOMPARE(
            entryTexts(enumerator.availableTranslations()),
            QStringList({ "de German " + i18n_ + "/vellora_de.qm",
                          "fr French " + i18n_ + "/vellora_fr.qm", "de German :/i18n/vellora_de.qm",
                          "pt_BR Portuguese :/i18n/vellora_pt_BR.qm" }));

    // The other order of directories gives the other order of entries.
    TranslationEnumerator reversed({ QStringLiteral(":/i18n"), i18n_ });
    // Same files with the directory list reversed: only the order of the groups changes, and each
    // group keeps its own name order.
    reversed.updateList();
    QCOMPARE(entryTexts(reversed.availableTranslations()),
             QStringList({ "de German :/i18n/vellora_de.qm",
                           "pt_BR Portuguese :/i18n/vellora_pt_BR.qm",
                           "de German " + i18n_ + "/vellora_de.qm",
                           "fr French " + i18n_ + "/vellora_fr.qm" }));
}

void TestTranslationEnumerator::entriesNameRealTranslations()
{
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_fr.qm"), QStringLiteral("fr")));
    TranslationEnumerator enumerator({ i18n_, QStringLiteral(":/i18n") });
    enumerator.updateList();

    QStringList translations;
    // Each qmFile is loaded and asked for the same source text, so the expected list checks that
    // the entries, in the order fr, de, pt_BR, point at loadable files with matching contents.
    for (const QVariant &entry : enumerator.availableTranslations())
        translations << translatedPlay(entry.toMap().value(QStringLiteral("qmFile")).toString());
    QCOMPARE(translations, QStringList({ "Lire", "Abspielen", "Reproduzir" }));
}

void TestTranslationEnumerator::missingAndEmptyDirectories()
{
    const QString empty = dir_->filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_fr.qm"), QStringLiteral("fr")));
    // Four paths: one that does not exist, an empty directory, a path to a file rather than a
    // directory, and the real directory. The first three contribute nothing and cause no failure,
    // and the French file is listed once, through i18n_.
    TranslationEnumerator enumerator({ dir_->filePath(QStringLiteral("missing")), empty,
                                       dir_->filePath(QStringLiteral("i18n/vellora_fr.qm")),
                                       i18n_ });
    QSignalSpy changed(&enumerator, &TranslationEnumerator::availableTranslationsChanged);
    enumerator.updateList();
    // One updateList call emits the change signal exactly once, whatever the number of
    // directories.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(entryTexts(enumerator.availableTranslations()),
             QStringList({ "fr French " + i18n_ + "/vellora_fr.qm" }));
}

void TestTranslationEnumerator::noDirectoriesStillAnnounces()
{
    // No directories at all: updateList still emits the signal, with an empty list.
    TranslationEnumerator enumerator({});
    QSignalSpy changed(&enumerator, &TranslationEnumerator::availableTranslationsChanged);
    enumerator.updateList();
    QCOMPARE(changed.count(), 1);
    QVERIFY(enumerator.availableTranslations().isEmpty());
}

void TestTranslationEnumerator::updateRebuildsTheList()
{
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_de.qm"), QStringLiteral("de")));
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_fr.qm"), QStringLiteral("fr")));
    TranslationEnumerator enumerator({ i18n_ });
    QSignalSpy changed(&enumerator, &TranslationEnumerator::availableTranslationsChanged);
    enumerator.updateList();
    QCOMPARE(enumerator.availableTranslations().size(), 2);

    // The list is rebuilt from the directory, not extended: the removed German file disappears,
    // and the new Portuguese one appears sorted by name after fr.
    QVERIFY(QFile::remove(QDir(i18n_).filePath(QStringLiteral("vellora_de.qm"))));
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_pt_BR.qm"), QStringLiteral("pt_BR")));
    enumerator.updateList();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(entryTexts(enumerator.availableTranslations()),
             QStringList({ "fr French " + i18n_ + "/vellora_fr.qm",
                           "pt_BR Portuguese " + i18n_ + "/vellora_pt_BR.qm" }));

    // Nothing left: an empty list, still announced.
    QDir(i18n_).removeRecursively();
    // With i18n_ itself gone, the directory counts as missing, which gives an empty list rather
    // than an error.
    enumerator.updateList();
    QCOMPARE(changed.count(), 3);
    QVERIFY(enumerator.availableTranslations().isEmpty());
}

void TestTranslationEnumerator::onlyFilesAreListed()
{
    // A directory named like a translation file is not an entry; only regular files are taken.
    QVERIFY(QDir(i18n_).mkdir(QStringLiteral("vellora_de.qm")));
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_fr.qm"), QStringLiteral("fr")));
    TranslationEnumerator enumerator({ i18n_ });
    enumerator.updateList();
    QCOMPARE(entryTexts(enumerator.availableTranslations()),
             QStringList({ "fr French " + i18n_ + "/vellora_fr.qm" }));
}

void TestTranslationEnumerator::scriptsReadTheList()
{
    QVERIFY(placeTranslation(i18n_, QStringLiteral("vellora_fr.qm"), QStringLiteral("fr")));
    QQmlEngine engine;
    // The engine is the parent and deletes the enumerator; the context property makes it visible
    // by name to the QML below.
    auto *enumerator = new TranslationEnumerator({ i18n_, QStringLiteral(":/i18n") }, &engine);
    engine.rootContext()->setContextProperty(QStringLiteral("translationEnumerator"), enumerator);

    // A language menu as the interface would build it: bound to the list, it
    // fills when the list is first built.
    QQmlComponent component(&engine);
    // languages can only move from 0 to 3 if availableTranslations has a change signal that the
    // binding follows.
    component.setData(R"(
        import QtQuick
        Item {
            property var translations: translationEnumerator.availableTranslations
            property int languages: translations.length
            function labels() {
                var result = []
                for (var i = 0; i < translations.length; ++i) {
                    var t = translations[i]
                    result.push(t.languageAbbr + "=" + t.languageName + "@" + t.qmFile)
                }
                return result.join(";")
            }
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> menu(component.create());
    QVERIFY2(menu, qPrintable(component.errorString()));
    // The component is created before updateList, so the bound list is still empty.
    QCOMPARE(menu->property("languages").toInt(), 0);

    // Calling updateList from a script expression shows that it is invocable from QML, not only
    // from C++.
    QQmlExpression update(engine.rootContext(), nullptr,
                          QStringLiteral("translationEnumerator.updateList()"));
    update.evaluate();
    QVERIFY(!update.hasError());
    // Three entries: fr from i18n_, then de and pt_BR from :/i18n.
    QCOMPARE(menu->property("languages").toInt(), 3);
    QVariant labels;
    // labels runs in JavaScript and reads each entry's three keys as properties of a script
    // object.
    QMetaObject::invokeMethod(menu.get(), "labels", Q_RETURN_ARG(QVariant, labels));
    QCOMPARE(labels.toString(),
             QStringLiteral("fr=French@%1/vellora_fr.qm;de=German@:/i18n/vellora_de.qm;"
                            "pt_BR=Portuguese@:/i18n/vellora_pt_BR.qm")
                     .arg(i18n_));
}

VELLORA_TEST_MAIN(TestTranslationEnumerator)
#include "tst_translationenumerator.moc"
