// Opens media files without ever waiting on something that is not a file, and
// tells an opened device that reads a FIFO or a device apart from a file.

#include "graph/mediafile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MediaFile {

bool openReadOnly(QFile &file)
{
    if (file.isOpen())
        return false;
    const QByteArray path = QFile::encodeName(file.fileName());
    if (path.isEmpty())
        return false;
    // O_NONBLOCK lets a FIFO without a writer open at once, so that fstat()
    // can refuse it; stat() before open() alone would leave a window for the
    // path to be replaced by one.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool readsRegularFile(const QIODevice *device)
{
    const auto *fileDevice = qobject_cast<const QFileDevice *>(device);
    if (!fileDevice)
        return true;
    const int fd = fileDevice->handle();
    if (fd < 0)
        return true; // a Qt resource or another handle-less file
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace MediaFile
