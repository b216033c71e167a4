// The signs of the links' saved results: a hash of every row of the input
// table and of what else the results depend on.
#include "aspects/viewresults.h"

#include "mediadatabase.h"
#include "mediatextorder.h"
#include "aspects/playlistaspectextension.h"

#include <QCryptographicHash>
#include <QMutexLocker>

#include <algorithm>
#include <numeric>
#include <vector>

#include <sqlite3.h>

namespace {

// Xor-shifts and multiplications by odd constants can each be undone, so this step maps distinct
// 64-bit inputs to distinct outputs.
quint64 mix(quint64 x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Two chains of 64 bits over the values in their order: a run of 128 bits
// that no two inputs of a library meet by chance.
class RowHash
{
public:
    void add(quint64 value)
    {
        // The two chains combine the value differently, one by xor before mixing and one by
        // multiply-and-add. Both depend on order, so swapping two values changes the result.
        a_ = mix(a_ ^ value);
        b_ = mix(b_ * 0x9e3779b97f4a7c15ULL + value + 1);
    }

    void addBytes(const unsigned char *bytes, int size)
    {
        // Putting the length first keeps "ab"+"c" apart from "a"+"bc" and keeps trailing zero
        // bytes from vanishing.
        add(quint64(size));
        int at = 0;
        for (; at + 8 <= size; at += 8) {
            quint64 word;
            std::memcpy(&word, bytes + at, 8);
            add(word);
        }
        // The 0 to 7 leftover bytes are packed lowest first. For a size of 11, one full word is
        // added, then bytes 8, 9 and 10 at shifts 0, 8 and 16. This rest is added even when it is
        // empty, so each call adds 2 + size/8 values.
        quint64 rest = 0;
        for (int shift = 0; at < size; ++at, shift += 8)
            rest |= quint64(bytes[at]) << shift;
        add(rest);
    }

    QByteArray result() const
    {
        // Both chains are copied in host byte order, which is why signRows also signs the byte
        // order.
        QByteArray bytes(16, '\0');
        std::memcpy(bytes.data(), &a_, 8);
        std::memcpy(bytes.data() + 8, &b_, 8);
        return bytes;
    }

private:
    quint64 a_ = 0x243f6a8885a308d3ULL;
    quint64 b_ = 0x13198a2e03707344ULL;
};

} // namespace

QByteArray ViewResultSign::rowsHash(MediaDatabase *database, const QString &table)
{
    sqlite3 *db = database ? database->db() : nullptr;
    if (!db)
        return QByteArray();
    // rowid is read along with every column, so the same values under different row ids give a
    // different hash.
    const QByteArray sql = (QStringLiteral("SELECT rowid, * FROM ")
                            + PlayListAspectExtension::quotedTableName(table) + QLatin1Char(';'))
                                   .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return QByteArray();
    }
    RowHash hash;
    const int columns = sqlite3_column_count(stmt);
    // The order is the column count, then each row's cells, then the row count.
    hash.add(quint64(columns));
    quint64 rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++rows;
        for (int column = 0; column < columns; ++column) {
            const int type = sqlite3_column_type(stmt, column);
            // The type goes in before the value, so integer 1 and text "1" differ. A NULL adds
            // only its type.
            hash.add(quint64(type));
            switch (type) {
            case SQLITE_INTEGER:
                hash.add(quint64(sqlite3_column_int64(stmt, column)));
                break;
            case SQLITE_FLOAT: {
                const double value = sqlite3_column_double(stmt, column);
                quint64 bits;
                // A float is taken by its bit pattern, so 0.0 and -0.0 hash differently.
                std::memcpy(&bits, &value, 8);
                hash.add(bits);
                break;
            }
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                const auto *bytes = static_cast<const unsigned char *>(
                        type == SQLITE_TEXT
                                ? static_cast<const void *>(sqlite3_column_text(stmt, column))
                                : sqlite3_column_blob(stmt, column));
                // A null pointer, as for an empty blob, is hashed as zero length.
                hash.addBytes(bytes, bytes ? sqlite3_column_bytes(stmt, column) : 0);
                break;
            }
            default:
                break;
            }
        }
    }
    sqlite3_finalize(stmt);
    // A step error partway through returns empty rather than the hash of a partial table.
    if (rc != SQLITE_DONE)
        return QByteArray();
    hash.add(rows);
    return hash.result();
}

namespace {

// How the library's language orders a few texts that languages and versions
// of the collation treat differently: results sorted by text are taken over
// only where the order is the same.
QByteArray textOrderProbe()
{
    static const char *const probes[] = {
        "a",
        "A",
        "\xc3\xa4",
        "ae",
        "\xc3\xa6",
        "b",
        "c",
        "ch",
        "d",
        "h",
        "i",
        "I",
        "\xc4\xb1",
        "\xc4\xb0",
        "o",
        "\xc3\xb6",
        "oe",
        "s",
        "ss",
        "\xc3\x9f",
        "t",
        "th",
        "\xc3\xbe",
        "u",
        "\xc3\xbc",
        "v",
        "w",
        "y",
        "z",
        "\xc3\xa5",
        "\xc5\x93",
        "1",
        "10",
        "2",
        " ",
        "-",
        "_",
        "\xe3\x81\x82",
        "\xe3\x82\xa2",
        "\xe4\xb8\x80",
        "\xd0\xb0",
        "\xce\xb1",
        "",
    };
    // The probe indices are sorted by MediaTextOrder, and ties are broken by index so the result
    // is fully determined. The locale name is followed by the sorted indices. For three probes
    // ordered second, first, third, the tail would be ",1,0,2".
    const MediaTextOrder order;
    const int count = int(std::size(probes));
    std::vector<int> positions(size_t(count), 0);
    std::iota(positions.begin(), positions.end(), 0);
    std::sort(positions.begin(), positions.end(), [&](int a, int b) {
        const int byText = order.compare(QByteArrayView(probes[a]), QByteArrayView(probes[b]));
        return byText != 0 ? byText < 0 : a < b;
    });
    QByteArray probe = order.locale().name().toUtf8();
    for (int position : positions)
        probe += ',' + QByteArray::number(position);
    return probe;
}

} // namespace

ViewResultSign::ViewResultSign(MediaDatabase *database, const QString &inputTable,
                               const QByteArray &kind, const QByteArray &parameters)
    : database_(database)
{
    if (!database || !database->db())
        return;
    // The mutex is held across the stamp, the lost-transaction count and the row read, so a writer
    // cannot change the table between them.
    QMutexLocker locker(database->mutex());
    // Taken before anything is read: a write after it clears the stamp, and
    // the results made then are no longer named by this sign.
    stamp_ = database->viewSourceStamp();
    lostTransactions_ = database->lostTransactions();
    // An empty stamp or row hash leaves sign_ empty, and stillHolds then returns empty.
    if (stamp_.isEmpty())
        return;
    rows_ = rowsHash(database, inputTable);
    if (rows_.isEmpty())
        return;
    signRows(kind, parameters);
}

// The row hash of another sign over the same input is reused, but only while that sign still
// holds, so the table is not read again.
ViewResultSign::ViewResultSign(const ViewResultSign &sameRows, const QByteArray &kind,
                               const QByteArray &parameters)
    : database_(sameRows.database_)
{
    if (sameRows.stillHolds().isEmpty())
        return;
    stamp_ = sameRows.stamp_;
    lostTransactions_ = sameRows.lostTransactions_;
    rows_ = sameRows.rows_;
    signRows(kind, parameters);
}

void ViewResultSign::signRows(const QByteArray &kind, const QByteArray &parameters)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each field is prefixed by its 4-byte length, so kind "ab" with parameters "c" signs
    // differently from "a" with "bc".
    const auto field = [&hash](const QByteArray &value) {
        const quint32 size = quint32(value.size());
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), 4));
        hash.addData(value);
    };
    field(kind);
    field(parameters);
    field(stamp_);
    field(rows_);
    // A change in Qt or SQLite version, byte order, pointer width or text ordering changes the
    // sign.
    field(QByteArray(qVersion()));
    field(QByteArray(sqlite3_libversion()));
    field(QByteArray::number(Q_BYTE_ORDER));
    field(QByteArray::number(int(sizeof(void *))));
    field(textOrderProbe());
    sign_ = hash.result();
}

QByteArray ViewResultSign::stillHolds() const
{
    // The sign counts only while the lost-transaction count and the stamp equal those taken at
    // construction. Both are read under the mutex. Otherwise an empty array is returned.
    if (sign_.isEmpty() || !database_)
        return QByteArray();
    QMutexLocker locker(database_->mutex());
    if (database_->lostTransactions() != lostTransactions_
        || database_->viewSourceStamp() != stamp_)
        return QByteArray();
    return sign_;
}
