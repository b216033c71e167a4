#include "syntheticmedia.h"

#include "mediadatabase.h"

#include <QList>
#include <QRandomGenerator>

#include <cstdio>
#include <iterator>

namespace {

const char *const syllables[] = { "ka",  "lo",  "mi",  "ren", "sa",  "tor", "vel", "dun",
                                  "bri", "ox",  "qua", "zel", "fin", "mor", "ath", "ul",
                                  "ne",  "gra", "pe",  "sho", "wy",  "cal", "dre", "ix" };

} // namespace

namespace SyntheticMedia {

QString word(QRandomGenerator &random)
{
    QString text;
    const int count = 2 + int(random.bounded(3));
    for (int i = 0; i < count; ++i)
        text += QLatin1String(syllables[random.bounded(int(std::size(syllables)))]);
    text[0] = text[0].toUpper();
    return text;
}

QString words(QRandomGenerator &random, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(word(random));
    return list.join(QLatin1Char(' '));
}

bool exec(sqlite3 *db, const QString &sql, const QVariantList &values)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n%s\n", sqlite3_errmsg(db), utf8.constData());
        return false;
    }
    QList<QByteArray> texts;
    for (int i = 0; i < values.size(); ++i) {
        texts.append(values.at(i).toString().toUtf8());
        sqlite3_bind_text(stmt, i + 1, texts.last().constData(), int(texts.last().size()),
                          SQLITE_STATIC);
    }
    int rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

bool addMedia(MediaDatabase *database, int count, quint32 seed, QStringList *firstTitles)
{
    sqlite3 *db = database->db();
    if (!db)
        return false;
    QRandomGenerator random(seed);
    bool ok = true;
    database->beginUpdate();
    for (int id = 1; id <= count && ok; ++id) {
        const QString title = words(random, 1 + int(random.bounded(3)));
        if (firstTitles && firstTitles->size() < 16)
            firstTitles->append(title);
        ok = exec(db,
                  QStringLiteral("INSERT INTO media (media_id, filename, title, album, artist, "
                                 "albumartist) VALUES (%1, ?1, ?2, ?3, ?4, ?5);")
                          .arg(id),
                  { QStringLiteral("%1.ogg").arg(id), title, words(random, 2), words(random, 1),
                    words(random, 1) });
    }
    database->endUpdate();
    return ok;
}

} // namespace SyntheticMedia
