// The kinds of damage that the robustness tests do to copies of real files:
// cuts, absurd header fields and random bytes.

#include "damagedcopies.h"

#include <algorithm>

namespace VelloraTest {

// Bytes arrive by value, so the caller's array is untouched. Writing stops at the end and never
// grows the copy. For example, with size 10, at 8 and four bytes, only two bytes are written; with
// at at 10 or beyond, nothing is written.
QByteArray overwritten(QByteArray bytes, qsizetype at, const QByteArray &with)
{
    for (qsizetype i = 0; i < with.size() && at + i < bytes.size(); ++i)
        bytes[at + i] = with.at(i);
    return bytes;
}

QByteArray randomBytes(QRandomGenerator &random, qsizetype count)
{
    // Left uninitialized, because every byte is set below to a value from 0 to 255.
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

void appendCutCopies(QList<DamagedCopy> *copies, const QByteArray &original,
                     QList<qsizetype> lengths)
{
    const qsizetype size = original.size();
    // Sorting and dropping duplicates gives the shortest-first order, with each length once.
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    for (qsizetype length : std::as_const(lengths)) {
        // Lengths from 0 to size-1 make copies; a cut at 0 yields an empty copy. Negative lengths
        // and lengths of size or more are skipped.
        if (length >= 0 && length < size)
            copies->append({ QStringLiteral("cut at %1").arg(length), original.left(length) });
    }
}

void appendOverwrittenFields(QList<DamagedCopy> *copies, const QByteArray &original,
                             qsizetype headerSize, qsizetype step, bool zerosBeyondHeader)
{
    const qsizetype size = original.size();
    QList<qsizetype> fieldOffsets;
    // qMin keeps a header longer than the file inside it. For header 16, size 100 and step 10, the
    // offsets are 0, 4, 8, 12, then 16, 26, and so on up to 96.
    for (qsizetype at = 0; at < qMin<qsizetype>(size, headerSize); at += 4)
        fieldOffsets.append(at);
    for (qsizetype at = headerSize; at < size; at += step)
        fieldOffsets.append(at);
    for (qsizetype at : std::as_const(fieldOffsets)) {
        copies->append({ QStringLiteral("0xFFFFFFFF at %1").arg(at),
                         overwritten(original, at, QByteArray(4, '\xff')) });
        // In that example, zeros go at 0 and 8, plus 16, 56 and 96 when zerosBeyondHeader is set.
        if (at % 8 == 0 && (zerosBeyondHeader || at < headerSize))
            copies->append({ QStringLiteral("zeros at %1").arg(at),
                             overwritten(original, at, QByteArray(4, '\0')) });
    }
}

void appendRandomRuns(QList<DamagedCopy> *copies, const QByteArray &original,
                      QRandomGenerator &random, int count, const QString &label)
{
    const qsizetype size = original.size();
    for (int i = 0; i < count; ++i) {
        QByteArray bytes = original;
        const int runs = 1 + random.bounded(8);
        for (int run = 0; run < runs; ++run) {
            const qsizetype at = random.bounded(int(size));
            // Runs of 1 to 16 bytes. Runs near the end are clipped, so every copy keeps the
            // original length.
            bytes = overwritten(bytes, at, randomBytes(random, 1 + random.bounded(16)));
        }
        // Copies are numbered from 0 through the label's %1.
        copies->append({ label.arg(i), bytes });
    }
}

} // namespace VelloraTest
