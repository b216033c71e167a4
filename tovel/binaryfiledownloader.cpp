/*
 * Forwards each WebCall success signal to downloaded; download only issues a GET.
 */
#include "binaryfiledownloader.h"

BinaryFileDownloader::BinaryFileDownloader(QObject *parent) : WebCall(parent)
{
    connect(this, &WebCall::success, this, &BinaryFileDownloader::downloaded);
}

void BinaryFileDownloader::download(const QString &url)
{
    get(url);
}
