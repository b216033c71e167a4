#pragma once

#include <QString>
#include <QStringView>

// How long a tag text may be once it is in the library. A tag field can hold
// megabytes (a damaged or hostile file, a tagger gone wrong), and every list
// lays its title, artist and album out on the GUI thread: an 8 MB title
// blocks the window for seconds at every start. No real tag needs more than
// a few hundred characters, so texts are cut where they enter the library
// and again where an older library hands them back.
//
// Lengths count characters (Unicode code points), so that a cut never parts
// the two halves of a surrogate pair and a title of 1,024 characters outside
// the Basic Multilingual Plane is kept whole.
//
// Threads: no state; any thread.
class MediaTagText
{
public:
    MediaTagText() = delete;

    // Titles, artists, albums, album artists, genres and groupings.
    static constexpr qsizetype FieldLimit = 1024;
    // Comments and lyrics, which no list lays out, may be paragraphs.
    static constexpr qsizetype LongTextLimit = 32768;

    // The limit of the text under an extended-metadata key ("COMMENT",
    // "LYRICS": LongTextLimit; every other key: FieldLimit).
    static qsizetype limitFor(QStringView key);

    // Keeps the first limit characters of the text and releases the memory
    // of the rest; true when the text was longer.
    static bool cap(QString *text, qsizetype limit);
};
