/*
 * Implements the block queue: append writes at writePosition_, adding a block only when that
 * position passes the last one, and consume advances readPosition_, rotating each wholly read
 * block to the back so later appends overwrite it in place. Each rotation lowers both positions by
 * one block, which keeps available() and byteAt's block and offset mapping unchanged.
 */
#include "sources/audiodecodebuffer.h"

#include <cstring>

AudioDecodeBuffer::AudioDecodeBuffer(int blockSize, int threshold)
    : blockSize_(qMax(1, blockSize)),
      threshold_(threshold),
      readPosition_(0),
      writePosition_(0),
      totalConsumed_(0)
{
    clear();
}

AudioDecodeBuffer::~AudioDecodeBuffer()
{
    clear();
}

void AudioDecodeBuffer::clear()
{
    blocks_.clear();
    readPosition_ = 0;
    writePosition_ = 0;
    totalConsumed_ = 0;
}

void AudioDecodeBuffer::append(const char *data, int length)
{
    while (length > 0) {
        // After a rotation the block at this index already exists, so its storage is reused and
        // its stale bytes are overwritten.
        const int index = writePosition_ / blockSize_;
        const int offset = writePosition_ % blockSize_;
        if (index >= blocks_.size())
            blocks_.append(QByteArray(blockSize_, '\0'));
        const int piece = qMin(length, blockSize_ - offset);
        std::memcpy(blocks_[index].data() + offset, data, size_t(piece));
        data += piece;
        length -= piece;
        writePosition_ += piece;
    }
}

void AudioDecodeBuffer::consume(int n)
{
    // Reading past the written bytes would move the write position before
    // the first block, where the next append has nowhere to go.
    n = qBound(0, n, available());
    readPosition_ += n;
    // Strictly greater: a read position equal to the block size keeps that block in front. Example
    // with blockSize 4: after 6 appended bytes, consume(5) makes the read position 5, the first
    // block moves to the end, and the positions become 1 and 2.
    while (readPosition_ > blockSize_) {
        blocks_.append(blocks_.takeFirst());
        readPosition_ -= blockSize_;
        writePosition_ -= blockSize_;
    }
    totalConsumed_ += n;
}

int AudioDecodeBuffer::available() const
{
    return writePosition_ - readPosition_;
}

bool AudioDecodeBuffer::exceedsThreshold() const
{
    return threshold_ < available();
}

int AudioDecodeBuffer::totalConsumed() const
{
    return totalConsumed_;
}

char AudioDecodeBuffer::byteAt(int i) const
{
    if (i < 0 || i >= available())
        return 0;
    const int position = readPosition_ + i;
    return blocks_.at(position / blockSize_).at(position % blockSize_);
}

int AudioDecodeBuffer::blockSize() const
{
    return blockSize_;
}

int AudioDecodeBuffer::threshold() const
{
    return threshold_;
}

int AudioDecodeBuffer::readPosition() const
{
    return readPosition_;
}

int AudioDecodeBuffer::writePosition() const
{
    return writePosition_;
}

int AudioDecodeBuffer::blockCount() const
{
    return int(blocks_.size());
}

const char *AudioDecodeBuffer::blockData(int index) const
{
    return blocks_.at(index).constData();
}
