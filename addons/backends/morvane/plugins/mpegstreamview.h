#pragma once

#include <QIODevice>
#include <QList>

#include <memory>

// An MPEG audio file as its frames follow one another, without the stretches
// inside the stream that no frame starts: bytes that a copy, a download or a
// damaged disk put between two frames. Decoders resynchronise on such a
// stretch on their own, but they give up after a kilobyte (mpg123, and so
// libsndfile, which then ends the track there), or decode the frame headers
// that random bytes hold by chance as noise and lose the frame after the
// stretch, whose bits reach back into the frames before it. Left out, the
// frames on both sides meet as they were encoded, and decode as the file did
// before the damage.
//
// A stretch is left out only where the frames go on after it: from there,
// four frames in a row start where the one before ends, with the version,
// layer and sample rate of the stream's first frame. Whatever follows the
// last frame (tags, or damage that no frame follows) stays.
//
// Threads: the view is used by one thread at a time, as its source is; it
// takes no lock.
class MpegStreamView : public QIODevice
{
    Q_OBJECT

public:
    // The view of `source` (open, readable and seekable; not owned, and read
    // from its start) without the stretches between its frames; null when
    // it has none. Only a stream whose Xing or Info header states its size
    // in bytes, and that takes up more bytes than that (beyond an ID3v1
    // tag), is walked frame by frame: every other file is read as it is.
    static std::unique_ptr<MpegStreamView> withoutStrays(QIODevice *source);

    ~MpegStreamView() override;

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    // A stretch of the source that the view shows, at `at` in the view.
    struct Piece
    {
        qint64 at;
        qint64 from;
        qint64 length;
    };

    MpegStreamView(QIODevice *source, QList<Piece> pieces);

    QIODevice *source_; // not owned
    QList<Piece> pieces_;
    qint64 size_ = 0;
};
