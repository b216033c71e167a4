#pragma once

#include "webcall.h"

// A web call for raw bytes (pictures, archives): the body of a successful
// reply is handed over unchanged as "downloaded". Scripts create one per
// binary request, usually with autoDelete set.
//
// Threads: GUI thread only.
class BinaryFileDownloader : public WebCall
{
    Q_OBJECT
    Q_PROPERTY(QByteArray downloadedData READ downloadedData NOTIFY downloaded)

public:
    explicit BinaryFileDownloader(QObject *parent = nullptr);

    Q_INVOKABLE void download(const QString &url);
    Q_INVOKABLE QByteArray downloadedData() const { return replyData(); }

signals:
    void downloaded(const QByteArray &data);
};
