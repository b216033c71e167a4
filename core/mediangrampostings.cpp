/*
 * Packs an ascending list of media ids, repeats included, into bytes, reads it back and tests
 * single ids against it. Builder counts how often each id comes and puts an id seen k times into
 * the first k tiers, so every tier holds a subset of the one before it. Each tier is stored either
 * as varint deltas with skip points or as a bitmap, whichever is smaller, with bitmaps allowed up
 * to about twice the size. Reader splits the bytes into tiers, and a Tier::Probe walks one tier's
 * deltas forward only, so ids must be asked of it in rising order.
 */
#include "mediangrampostings.h"

namespace MediaNGramPostings {

namespace {

// The first byte of every tier, telling which of the two layouts follows.
enum : unsigned char { idsForm = 1, bitsForm = 2 };

// The byte count putVarint() writes for the value: 127 takes 1, 128 and 1000 take 2.
int varintSize(quint64 value)
{
    int size = 1;
    for (; value >= 0x80; value >>= 7)
        ++size;
    return size;
}

} // namespace

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 1000
// becomes 0xE8 0x07.
void putVarint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

void Builder::Tier::add(qint64 mediaID)
{
    // Ids must rise; a repeat or a lower id is dropped, so every stored delta is positive and
    // distinct matches the ids written.
    if (distinct > 0 && mediaID <= last)
        return;
    if (distinct == 0)
        first = mediaID;
    putVarint(ids, quint64(mediaID - last));
    last = mediaID;
    ++distinct;
}

QByteArray Builder::Tier::finish() const
{
    // A skip point after every block of ids but the last.
    QByteArray skips;
    quint64 skipCount = 0;
    {
        const auto *const begin = reinterpret_cast<const unsigned char *>(ids.constData());
        const unsigned char *const end = begin + ids.size();
        const unsigned char *in = begin;
        qint64 id = 0, lastBase = 0;
        quint64 delta, lastOffset = 0;
        for (qint64 n = 1; in < end && readVarint(in, end, delta); ++n) {
            id += qint64(delta);
            // A skip point only follows an id after which more bytes remain, so none points past
            // the last id.
            if (n % skipBlock == 0 && in < end) {
                const quint64 offset = quint64(in - begin);
                // Each skip point stores two deltas: one from the previous point's id to the
                // block's last id, and one from the previous offset to the byte where the next
                // block begins.
                putVarint(skips, quint64(id - lastBase));
                putVarint(skips, offset - lastOffset);
                lastBase = id;
                lastOffset = offset;
                ++skipCount;
            }
        }
    }
    // Bits start at a multiple of 64, so that they can be read a machine
    // word at a time.
    const qint64 firstBit = first - first % 64;
    const quint64 span = quint64(last - firstBit);
    const quint64 idsSize = quint64(varintSize(skipCount) + varintSize(quint64(skips.size()))
                                    + skips.size() + ids.size());
    // Bits also while up to twice the size of the ids: the search adds them
    // up 64 media at a time instead of one.
    const bool bits = span / 8 + 1 + quint64(varintSize(quint64(firstBit))) < 2 * idsSize;

    QByteArray out;
    out.reserve(qsizetype(16 + (bits ? span / 8 + 1 : idsSize)));
    // The layout is the form byte and the distinct count, then either the skip count, the skips'
    // byte length, the skips and the deltas, or the bitmap start and the bitmap.
    out.append(char(bits ? bitsForm : idsForm));
    putVarint(out, quint64(distinct));
    if (!bits) {
        putVarint(out, skipCount);
        putVarint(out, quint64(skips.size()));
        out.append(skips);
        out.append(ids);
        return out;
    }
    putVarint(out, quint64(firstBit));
    const qsizetype body = out.size();
    // A zeroed bitmap in which bit i, lowest bit first within each byte, stands for media firstBit
    // + i.
    out.append(QByteArray(qsizetype(span / 8 + 1), '\0'));
    auto *const bytes = reinterpret_cast<unsigned char *>(out.data() + body);
    const auto *in = reinterpret_cast<const unsigned char *>(ids.constData());
    const unsigned char *const end = in + ids.size();
    qint64 id = 0;
    quint64 delta;
    while (in < end && readVarint(in, end, delta)) {
        id += qint64(delta);
        const quint64 bit = quint64(id - firstBit);
        bytes[bit / 8] |= (unsigned char)(1u << (bit % 8));
    }
    return out;
}

void Builder::add(qint64 mediaID)
{
    // A repeat of the current id only raises its count; the id reaches the tiers once a different
    // id comes or finish() flushes it.
    if (occurrences_ > 0 && mediaID == current_) {
        ++occurrences_;
        return;
    }
    // Ids come ascending; one below the last is left out.
    if (occurrences_ > 0 && mediaID < current_)
        return;
    flush();
    current_ = mediaID;
    occurrences_ = 1;
}

void Builder::flush()
{
    if (occurrences_ == 0)
        return;
    // An id seen k times is added to tiers 0 to k-1, so tier i holds the ids seen more than i
    // times.
    if (tiers_.size() < size_t(occurrences_))
        tiers_.resize(size_t(occurrences_));
    for (int i = 0; i < occurrences_; ++i)
        tiers_[size_t(i)].add(current_);
    occurrences_ = 0;
}

QByteArray Builder::finish()
{
    flush();
    // With no ids at all the list is an empty array, not a zero tier count.
    if (tiers_.empty())
        return QByteArray();
    QByteArray out;
    // The tier count comes first, then each tier with its byte length in front.
    putVarint(out, quint64(tiers_.size()));
    for (const Tier &tier : tiers_) {
        const QByteArray bytes = tier.finish();
        putVarint(out, quint64(bytes.size()));
        out.append(bytes);
    }
    return out;
}

QByteArray encode(const std::vector<qint64> &sortedIDs)
{
    Builder builder;
    for (qint64 id : sortedIDs)
        builder.add(id);
    return builder.finish();
}

std::vector<qint64> decode(const void *data, int size)
{
    const Reader reader(data, size);
    std::vector<qint64> ids;
    if (reader.tierCount() == 0)
        return ids;
    // Reader::size() sums the tiers' distinct counts, which equals the number of ids with repeats.
    ids.reserve(size_t(reader.size()));
    std::vector<Tier::Probe> probes;
    probes.reserve(size_t(reader.tierCount()));
    for (int i = 1; i < reader.tierCount(); ++i)
        probes.emplace_back(reader.tier(i));
    // Tier 0 yields ascending ids, which gives the probes the rising order that contains() needs.
    reader.tier(0).forEach([&](qint64 id) {
        ids.push_back(id);
        // Tiers nest: a media missing from one is missing from the next.
        for (Tier::Probe &probe : probes) {
            if (!probe.contains(id))
                break;
            ids.push_back(id);
        }
    });
    return ids;
}

Reader::Reader(const void *data, int size)
{
    const auto *in = static_cast<const unsigned char *>(data);
    const unsigned char *const end = in + (size > 0 ? size : 0);
    quint64 count;
    if (in == end || !readVarint(in, end, count))
        return;
    for (quint64 i = 0; i < count; ++i) {
        quint64 bytes;
        // A tier length that runs past the data stops the parsing, and the tiers read so far are
        // kept.
        if (!readVarint(in, end, bytes) || bytes > quint64(end - in))
            return;
        tiers_.emplace_back(in, int(bytes));
        in += bytes;
    }
}

qint64 Reader::size() const
{
    qint64 total = 0;
    for (const Tier &tier : tiers_)
        total += tier.distinctCount();
    return total;
}

Tier::Tier(const void *data, int size)
{
    const auto *in = static_cast<const unsigned char *>(data);
    const unsigned char *const end = in + (size > 0 ? size : 0);
    if (in == end)
        return;
    const unsigned char form = *in++;
    quint64 distinct;
    // For an unknown form or an unreadable count, the tier keeps its default members.
    if ((form != idsForm && form != bitsForm) || !readVarint(in, end, distinct))
        return;
    if (form == idsForm) {
        quint64 skipCount, skipBytes;
        if (!readVarint(in, end, skipCount) || !readVarint(in, end, skipBytes)
            || skipBytes > quint64(end - in))
            return;
        skipCount_ = skipCount;
        skipsBegin_ = in;
        in += skipBytes;
        form_ = Ids;
    } else {
        quint64 first;
        // Only a bitmap start that is a multiple of 64 is accepted, as finish() writes it.
        if (!readVarint(in, end, first) || first % 64 != 0)
            return;
        firstBit_ = qint64(first);
        form_ = Bits;
    }
    distinct_ = qint64(distinct);
    bodyBegin_ = in;
    end_ = end;
}

Tier::Probe::Probe(const Tier &tier)
    : tier_(tier), in_(tier.bodyBegin_), skipIn_(tier.skipsBegin_), skipsLeft_(tier.skipCount_)
{
    // A bitmap needs no cursor; a head at the maximum makes contains() go by bits alone.
    if (tier_.form_ != Ids) {
        head_ = std::numeric_limits<qint64>::max();
        return;
    }
    readSkip();
    next();
}

void Tier::Probe::readSkip()
{
    quint64 base, offset;
    // The skip points end where the ids begin.
    if (skipsLeft_ == 0 || !readVarint(skipIn_, tier_.bodyBegin_, base)
        || !readVarint(skipIn_, tier_.bodyBegin_, offset)) {
        skipsLeft_ = 0;
        skipBase_ = std::numeric_limits<qint64>::max();
        return;
    }
    --skipsLeft_;
    skipBase_ += qint64(base);
    skipOffset_ += offset;
}

void Tier::Probe::next()
{
    quint64 delta;
    if (in_ < tier_.end_ && readVarint(in_, tier_.end_, delta)) {
        head_ += qint64(delta);
        return;
    }
    // At the end of the deltas the head becomes the maximum, so every later id is reported
    // missing.
    in_ = tier_.end_;
    head_ = std::numeric_limits<qint64>::max();
}

bool Tier::Probe::contains(qint64 mediaID)
{
    if (tier_.form_ == Bits) {
        if (mediaID < tier_.firstBit_)
            return false;
        const quint64 bit = quint64(mediaID - tier_.firstBit_);
        if (bit / 8 >= quint64(tier_.end_ - tier_.bodyBegin_))
            return false;
        return tier_.bodyBegin_[bit / 8] & (1u << (bit % 8));
    }
    // An id at or below the head is answered without moving. Because the cursor only moves
    // forward, an id asked after a larger one is never found.
    if (tier_.form_ != Ids || head_ >= mediaID)
        return head_ == mediaID;
    // Every block after a skip point whose id lies below the one asked for
    // holds only larger ids: read on from the last such block not yet
    // passed.
    bool jumped = false;
    const quint64 body = quint64(tier_.end_ - tier_.bodyBegin_);
    while (skipBase_ < mediaID) {
        const unsigned char *const block = tier_.bodyBegin_ + qMin(skipOffset_, body);
        // A jump goes only forward; the head takes the id ending the block before, so the next()
        // call after the loop adds the block's first delta to it.
        if (block > in_) {
            in_ = block;
            head_ = skipBase_;
            jumped = true;
        }
        readSkip();
    }
    if (jumped)
        next();
    // For a bitmap, 1000 - 960 = 40 gives byte 5, bit 0.
    while (head_ < mediaID)
        next();
    return head_ == mediaID;
}

} // namespace MediaNGramPostings
