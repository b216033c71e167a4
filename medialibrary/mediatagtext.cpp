// The longest tag texts the library keeps, and cutting a text to them on a
// whole character.

#include "mediatagtext.h"

qsizetype MediaTagText::limitFor(QStringView key)
{
    if (key == QLatin1String("COMMENT") || key == QLatin1String("LYRICS"))
        return LongTextLimit;
    return FieldLimit;
}

bool MediaTagText::cap(QString *text, qsizetype limit)
{
    const qsizetype size = text->size();
    // Each character takes one or two UTF-16 units.
    if (size <= limit)
        return false;
    qsizetype units = 0;
    for (qsizetype characters = 0; characters < limit && units < size; ++characters) {
        const bool pair = text->at(units).isHighSurrogate() && units + 1 < size
                && text->at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    if (units >= size)
        return false;
    // truncate() alone would keep the whole buffer of megabytes allocated.
    text->truncate(units);
    text->squeeze();
    return true;
}
