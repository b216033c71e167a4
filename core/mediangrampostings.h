#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <limits>
#include <vector>

// The posting list of one trigram, as "ngram_index" stores it: the media id
// of every occurrence of the trigram in an indexed word, ascending. A media
// whose words hold the trigram three times stands in it three times, which is
// how often the search counts it.
//
// Stored, the list is a row of tiers: the first holds every media of the
// list, the second those in it at least twice, the third those in it at least
// three times, and so on; a media's count is the number of tiers it is in.
// Each tier is a set of media ids that a search can look into without reading
// all of it, and that it can add up word by word when it is stored as bits:
//
//     tiers         varint: their number; then per tier a varint, its byte
//                   size, and the tier
//   a tier:
//     form          byte: 1 (ids) or 2 (bits)
//     distinct      varint: the number of media
//   ids:
//     skip points   varints: their number and their byte size; then per
//                   point two varints, the distances to the point before
//                   (to 0 for the first) of the id that ends a block and of
//                   the byte offset, within the ids, of the block after it
//     ids           the media as varint distances, in blocks of skipBlock
//   bits:
//     first         varint: a multiple of 64 at or below the lowest media id
//     bits          bit i (from the lowest bit of byte i / 8) set when media
//                   first + i is in the tier
//
// A tier is stored as bits while they take at most twice the bytes of the
// ids: once its media stand closer than about sixteen ids apart.
namespace MediaNGramPostings {

// Ids per block between two skip points.
constexpr int skipBlock = 64;

void putVarint(QByteArray &out, quint64 value);

// Reads the varint at in and moves past it; false at a damaged end.
inline bool readVarint(const unsigned char *&in, const unsigned char *end, quint64 &value)
{
    value = 0;
    int shift = 0;
    unsigned char byte;
    do {
        if (in == end || shift > 63)
            return false;
        byte = *in++;
        value |= quint64(byte & 0x7f) << shift;
        shift += 7;
    } while (byte & 0x80);
    return true;
}

// Builds a list from ids given in ascending order, repeats included.
class Builder
{
public:
    void add(qint64 mediaID);
    bool isEmpty() const { return tiers_.empty() && occurrences_ == 0; }
    // The stored form; empty for an empty list. Ends the building.
    QByteArray finish();

    // One tier being built, from distinct ascending ids.
    struct Tier
    {
        void add(qint64 mediaID);
        QByteArray finish() const;

        QByteArray ids;
        qint64 first = 0;
        qint64 last = 0;
        qint64 distinct = 0;
    };

private:
    void flush();

    std::vector<Tier> tiers_;
    qint64 current_ = 0;
    int occurrences_ = 0;
};

QByteArray encode(const std::vector<qint64> &sortedIDs);
// Every entry, repeats included, ascending; a damaged list gives what can be
// read of it.
std::vector<qint64> decode(const void *data, int size);

// One tier of a stored list, read in place. The data must outlive it.
class Tier
{
public:
    Tier() = default;
    Tier(const void *data, int size);

    bool isBits() const { return form_ == Bits; }
    qint64 distinctCount() const { return distinct_; }
    // Bits: the media id of the first bit, a multiple of 64, and the bytes.
    qint64 firstBit() const { return firstBit_; }
    const unsigned char *bits() const { return bodyBegin_; }
    qint64 bitBytes() const { return isBits() ? end_ - bodyBegin_ : 0; }

    // visit(mediaID) for every media, ascending.
    template<typename Visit>
    void forEach(Visit &&visit) const;

    // Tells for ascending media ids whether the tier holds them: ids are
    // read only in the blocks where the ids asked for may stand.
    class Probe
    {
    public:
        explicit Probe(const Tier &tier);
        // mediaID must not be below the one asked for before.
        bool contains(qint64 mediaID);

    private:
        // Reads the next id into head_; none left makes it the largest.
        void next();
        void readSkip();

        const Tier &tier_;
        const unsigned char *in_;
        qint64 head_ = 0;
        // The skip point not yet passed.
        const unsigned char *skipIn_;
        quint64 skipsLeft_ = 0;
        qint64 skipBase_ = 0;
        quint64 skipOffset_ = 0;
    };

private:
    enum Form { Empty, Ids, Bits };
    Form form_ = Empty;
    qint64 distinct_ = 0;
    quint64 skipCount_ = 0;
    const unsigned char *skipsBegin_ = nullptr;
    // Ids: the ids; bits: the bit bytes.
    const unsigned char *bodyBegin_ = nullptr;
    const unsigned char *end_ = nullptr;
    qint64 firstBit_ = 0;
};

// A stored list, read in place. The data must outlive the reader.
class Reader
{
public:
    Reader(const void *data, int size);

    int tierCount() const { return int(tiers_.size()); }
    const Tier &tier(int i) const { return tiers_[size_t(i)]; }
    // The first tier: every media of the list once.
    bool isBits() const { return !tiers_.empty() && tiers_.front().isBits(); }
    qint64 distinctCount() const { return tiers_.empty() ? 0 : tiers_.front().distinctCount(); }
    // Entries, repeats included.
    qint64 size() const;

private:
    std::vector<Tier> tiers_;
};

template<typename Visit>
void Tier::forEach(Visit &&visit) const
{
    if (form_ == Ids) {
        const unsigned char *in = bodyBegin_;
        qint64 id = 0;
        quint64 delta;
        while (in < end_ && readVarint(in, end_, delta)) {
            id += qint64(delta);
            visit(id);
        }
    } else if (form_ == Bits) {
        qint64 base = firstBit_;
        for (const unsigned char *in = bodyBegin_; in < end_; ++in, base += 8) {
            unsigned int bits = *in;
            while (bits) {
                visit(base + __builtin_ctz(bits));
                bits &= bits - 1;
            }
        }
    }
}

} // namespace MediaNGramPostings
