#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

// The image provider "filtered": the id is a parameter list, "@" and the URL
// of a "file:" or "qrc:" picture. Parameters are separated by ",", each a
// name or name=value: "invert" inverts red, green and blue; "scale=factor"
// scales the picture by that factor (aspect ratio ignored, smooth), capped so
// that the result stays within Qt's image allocation limit. Inversion comes
// before scaling whatever the order; other names are ignored, and the
// requested size is not used.
//
// Threads: keeps no state; requests may come from any thread at once.
class FilteredImageProvider : public QQuickImageProvider
{
public:
    FilteredImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// The image provider "base64": the id is the Base64 text of an image file.
// A requested size other than the picture's own lets the decoder scale it to
// fit that size with its aspect ratio kept.
//
// Threads: keeps no state; requests may come from any thread at once.
class Base64ImageProvider : public QQuickImageProvider
{
public:
    Base64ImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
