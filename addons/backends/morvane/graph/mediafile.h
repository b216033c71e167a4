#pragma once

class QFile;
class QIODevice;

// Opening the files the engine decodes. A path with an audio suffix may still
// name a FIFO, a device or a socket: opening a FIFO for reading waits for a
// writer, and a device may never end, so the engine, the decoders and
// whoever else hands files to them take regular files only. Refusing is a
// plain failure, decided without blocking.
//
// Threads: free functions without state; any thread.
namespace MediaFile {

// Opens `file` (its fileName()) read-only if it names a regular file. False,
// with the file left closed, for anything else or when it cannot be opened.
bool openReadOnly(QFile &file);

// False when `device` reads through a file handle that is not a regular file;
// devices without a handle of their own (buffers, sockets of Qt) pass.
bool readsRegularFile(const QIODevice *device);

} // namespace MediaFile
