#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstring>
#include <type_traits>

class MediaDatabase;

// The sign of what a link's results are made from, so that results saved in
// the media database by an earlier run are taken over only where a run now
// would make the same ones: the rows of the link's input table (every column,
// in the order a scan reads them), the stamp of the media rows the views read
// (MediaDatabase::viewSourceStamp()), the link's parameters, the kind and
// format version of the results, the versions of Qt and SQLite and the order
// of texts in the library's language. The sign is taken before the link reads
// anything; whether it still names the results once they are made tells
// stillHolds(): a write to the media or a lost transaction in between leaves
// results that no sign names.
//
// Threads: the thread of the link, which holds the database; no state shared.
class ViewResultSign
{
public:
    // An empty sign (nothing is reused or saved) when the database has no
    // stamp or the input table cannot be read.
    ViewResultSign(MediaDatabase *database, const QString &inputTable, const QByteArray &kind,
                   const QByteArray &parameters);
    // The sign of other results of the same rows, taken without reading them
    // again: for a link whose input is the same table as that of the link
    // that took the other sign, right after it in the same run. Empty when
    // the other is, or no longer holds.
    ViewResultSign(const ViewResultSign &sameRows, const QByteArray &kind,
                   const QByteArray &parameters);

    bool isEmpty() const { return sign_.isEmpty(); }
    QByteArray sign() const { return sign_; }
    // The sign when nothing it stands for changed since it was taken, else
    // empty.
    QByteArray stillHolds() const;

    // The hash of every value of every row of the table, rowid first, in the
    // order of a plain scan (the order in which the links read it); empty
    // when the table cannot be read. Signs stored in library files hold it:
    // the same rows give the same bytes in every version. The caller holds
    // the database's mutex.
    static QByteArray rowsHash(MediaDatabase *database, const QString &table);

private:
    // The sign of the rows hash with everything else it depends on.
    void signRows(const QByteArray &kind, const QByteArray &parameters);

    MediaDatabase *database_;
    QByteArray stamp_;
    quint64 lostTransactions_ = 0;
    QByteArray rows_;
    QByteArray sign_;
};

// Saved results as bytes: numbers in the machine's byte order (which the sign
// holds), texts and arrays with their size in front. The reader checks every size against what is
// left, so that damaged data is refused rather than read past its end.
class ViewResultWriter
{
public:
    explicit ViewResultWriter(const char magic[4]) { data_.append(magic, 4); }
    void put(quint32 value) { data_.append(reinterpret_cast<const char *>(&value), 4); }
    void put(const QByteArray &bytes)
    {
        put(quint32(bytes.size()));
        data_.append(bytes);
    }
    template<typename Int>
    void putArray(const Int *values, qsizetype count)
    {
        static_assert(std::is_integral_v<Int> && sizeof(Int) == 4);
        put(quint32(count));
        data_.append(reinterpret_cast<const char *>(values), count * 4);
    }
    const QByteArray &data() const { return data_; }

private:
    QByteArray data_;
};

class ViewResultReader
{
public:
    // False from the start unless the data begins with the magic.
    ViewResultReader(const QByteArray &data, const char magic[4])
        : data_(data), ok_(data.size() >= 4 && std::memcmp(data.constData(), magic, 4) == 0)
    {
        at_ = 4;
    }
    bool ok() const { return ok_; }
    // The bytes not read yet.
    qsizetype left() const { return ok_ ? data_.size() - at_ : 0; }
    // Whether everything was read and nothing is left.
    bool finished() const { return ok_ && at_ == data_.size(); }
    quint32 number()
    {
        quint32 value = 0;
        if (take(4))
            std::memcpy(&value, data_.constData() + at_ - 4, 4);
        return value;
    }
    // The bytes, shared with the data.
    QByteArray bytes()
    {
        const quint32 size = number();
        if (!take(qint64(size)))
            return QByteArray();
        return QByteArray::fromRawData(data_.constData() + at_ - size, qsizetype(size));
    }
    // Reads an array of whole numbers into the list (resized to fit); false
    // when the data is short.
    template<typename List>
    bool array(List &values)
    {
        const quint32 count = number();
        if (!take(qint64(count) * 4))
            return false;
        values.resize(qsizetype(count));
        if (count)
            std::memcpy(values.data(), data_.constData() + at_ - qint64(count) * 4,
                        size_t(count) * 4);
        return true;
    }

private:
    bool take(qint64 size)
    {
        if (!ok_ || size < 0 || size > data_.size() - at_) {
            ok_ = false;
            return false;
        }
        at_ += qsizetype(size);
        return true;
    }

    const QByteArray &data_;
    bool ok_;
    qsizetype at_ = 0;
};
