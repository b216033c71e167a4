// Every character the shell's QML writes beyond ASCII (the transport's and
// the lists' symbols, dashes, ellipses) is drawn by a font installed here, so
// no button shows an empty box in its place.

#include "testsupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>
#include <QTest>

#include <algorithm>
#include <map>

class TestShellSymbols : public QObject
{
    Q_OBJECT

private slots:
    void everySymbolHasAFont();
};

void TestShellSymbols::everySymbolHasAFont()
{
    // Each character outside ASCII, with the first file and line using it.
    std::map<char32_t, QString> used;
    QDirIterator files(QStringLiteral(VELLORA_SHELL_QML_DIR), { QStringLiteral("*.qml") },
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        int line = 0;
        while (!file.atEnd()) {
            ++line;
            const QString text = QString::fromUtf8(file.readLine());
            for (const char32_t character : text.toUcs4()) {
                if (character > 0x7f)
                    used.emplace(character,
                                 file.fileName() + QLatin1Char(':') + QString::number(line));
            }
        }
    }
    QVERIFY(!used.empty());

    QList<QRawFont> fonts;
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        const QRawFont font = QRawFont::fromFont(QFont(family));
        if (font.isValid())
            fonts.append(font);
    }
    QVERIFY(!fonts.isEmpty());

    for (const auto &use : used) {
        const char32_t character = use.first;
        const QString &where = use.second;
        const bool drawn = std::any_of(fonts.cbegin(), fonts.cend(), [&](const QRawFont &font) {
            return font.supportsCharacter(character);
        });
        QVERIFY2(drawn,
                 qPrintable(QStringLiteral("U+%1 (%2) has no font")
                                    .arg(quint32(character), 4, 16, QLatin1Char('0'))
                                    .arg(where)));
    }
}

VELLORA_TEST_MAIN(TestShellSymbols)
#include "tst_shellsymbols.moc"
