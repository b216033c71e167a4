#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>

// Damaged copies of a file for the robustness tests of our readers of
// untrusted files: the same kinds of damage, each test choosing where and
// how much. Random damage comes from the caller's generator, so a fixed seed
// gives the same copies in every run.
namespace VelloraTest {

struct DamagedCopy
{
    QString label;
    QByteArray bytes;
};

// The bytes with `with` written over them from `at` on, as far as they go.
QByteArray overwritten(QByteArray bytes, qsizetype at, const QByteArray &with);

QByteArray randomBytes(QRandomGenerator &random, qsizetype count);

// A copy cut off at each of the lengths that is shorter than the original,
// shortest first, each length once ("cut at N").
void appendCutCopies(QList<DamagedCopy> *copies, const QByteArray &original,
                     QList<qsizetype> lengths);

// Four bytes set to 0xFFFFFFFF at every fourth byte of the first headerSize
// bytes, then at every step bytes of the rest; four zero bytes as well at
// every eighth byte, of the header only unless zerosBeyondHeader.
void appendOverwrittenFields(QList<DamagedCopy> *copies, const QByteArray &original,
                             qsizetype headerSize, qsizetype step, bool zerosBeyondHeader);

// count copies with one to eight runs of up to 16 random bytes each at random
// places; the label is a pattern for the copy's number ("random bytes %1").
void appendRandomRuns(QList<DamagedCopy> *copies, const QByteArray &original,
                      QRandomGenerator &random, int count, const QString &label);

} // namespace VelloraTest
