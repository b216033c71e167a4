#include "mediadatabase.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"

#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTest>

// The description of the program's QML types that qmllint checks the window
// against says of each type's enums what the C++ type says.
class TestQmlTypes : public QObject
{
    Q_OBJECT

private:
    struct Described
    {
        QString type;
        QString name;
        QStringList values;
    };

    // The enums of the description, with the type each belongs to.
    static QList<Described> describedEnums(const QString &text)
    {
        QList<Described> enums;
        const QRegularExpression component(QStringLiteral("\\bComponent\\s*\\{"));
        const QRegularExpression name(QStringLiteral("\\bname:\\s*\"([^\"]+)\""));
        const QRegularExpression enumBlock(QStringLiteral(
                "\\bEnum\\s*\\{\\s*name:\\s*\"([^\"]+)\"\\s*values:\\s*\\[([^\\]]*)\\]"));
        const QRegularExpression value(QStringLiteral("\"([^\"]+)\""));
        const QStringList components = text.split(component).mid(1);
        for (const QString &body : components) {
            const QString type = name.match(body).captured(1);
            for (auto it = enumBlock.globalMatch(body); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                Described described{ type, match.captured(1), {} };
                for (auto v = value.globalMatch(match.captured(2)); v.hasNext();)
                    described.values << v.next().captured(1);
                enums << described;
            }
        }
        return enums;
    }

    static const QMetaObject *metaObject(const QString &type)
    {
        if (type == QLatin1String("PlaybackController"))
            return &PlaybackController::staticMetaObject;
        if (type == QLatin1String("MediaDatabase"))
            return &MediaDatabase::staticMetaObject;
        if (type == QLatin1String("PlayList"))
            return &PlayList::staticMetaObject;
        if (type == QLatin1String("PlayListAspectListViewRenderer"))
            return &PlayListAspectListViewRenderer::staticMetaObject;
        return nullptr;
    }

private slots:
    void enumsAsInCpp()
    {
        QFile file(QStringLiteral(VELLORA_QMLTYPES));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QList<Described> enums = describedEnums(QString::fromUtf8(file.readAll()));
        QVERIFY(!enums.isEmpty());

        QHash<QString, int> perType;
        for (const Described &described : enums) {
            const QMetaObject *meta = metaObject(described.type);
            QVERIFY2(meta, qPrintable(QStringLiteral("no C++ type %1").arg(described.type)));
            const int at = meta->indexOfEnumerator(described.name.toLatin1().constData());
            QVERIFY2(at >= meta->enumeratorOffset(),
                     qPrintable(QStringLiteral("%1 has no enum %2")
                                        .arg(described.type, described.name)));
            const QMetaEnum cppEnum = meta->enumerator(at);
            QStringList cppValues;
            for (int i = 0; i < cppEnum.keyCount(); ++i)
                cppValues << QString::fromLatin1(cppEnum.key(i));
            QCOMPARE(described.values, cppValues);
            ++perType[described.type];
        }
        // None of the type's own enums is left out.
        for (auto it = perType.cbegin(); it != perType.cend(); ++it) {
            const QMetaObject *meta = metaObject(it.key());
            QCOMPARE(it.value(), meta->enumeratorCount() - meta->enumeratorOffset());
        }
    }
};

QTEST_GUILESS_MAIN(TestQmlTypes)
#include "tst_qmltypes.moc"
