// The language's order of the library's texts, for C++ and as an SQLite
// collation.
#include "mediatextorder.h"

#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

#include <sqlite3.h>

const char MediaTextOrder::CollationName[] = "LOCALE";

namespace {

int compareBytes(QByteArrayView a, QByteArrayView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const int order = common > 0 ? std::memcmp(a.data(), b.data(), size_t(common)) : 0;
    return order != 0 ? order : (a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0));
}

int collate(void *order, int aSize, const void *a, int bSize, const void *b)
{
    return static_cast<const MediaTextOrder *>(order)->compare(
            QByteArrayView(static_cast<const char *>(a), aSize),
            QByteArrayView(static_cast<const char *>(b), bSize));
}

void destroy(void *order)
{
    delete static_cast<MediaTextOrder *>(order);
}

} // namespace

QLocale MediaTextOrder::libraryLocale()
{
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates)
                                           : locale;
}

MediaTextOrder::MediaTextOrder(const QLocale &locale) : collator_(locale)
{
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

int MediaTextOrder::compare(QByteArrayView a, QByteArrayView b) const
{
    // Sorting compares equal keys most of the time (an artist's tracks):
    // those need no collator.
    if (a.size() == b.size()
        && (a.isEmpty() || std::memcmp(a.data(), b.data(), size_t(a.size())) == 0))
        return 0;
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so the texts
    // fit; most fit on the stack, which a sort of many rows needs.
    QVarLengthArray<QChar, 256> aText(a.size());
    QVarLengthArray<QChar, 256> bText(b.size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QChar *aEnd = decoder.appendToBuffer(aText.data(), a);
    const QChar *bEnd = decoder.appendToBuffer(bText.data(), b);
    const int order = collator_.compare(QStringView(aText.constData(), aEnd),
                                        QStringView(bText.constData(), bEnd));
    return order != 0 ? order : compareBytes(a, b);
}

QCollatorSortKey MediaTextOrder::sortKey(QByteArrayView text) const
{
    return collator_.sortKey(QString::fromUtf8(text));
}

bool MediaTextOrder::install(sqlite3 *db, const QLocale &locale)
{
    auto *order = new MediaTextOrder(locale);
    // SQLite calls destroy() when the connection closes or the collation is
    // replaced, but not when the registration fails.
    if (sqlite3_create_collation_v2(db, CollationName, SQLITE_UTF8, order, collate, destroy)
        == SQLITE_OK)
        return true;
    delete order;
    return false;
}
