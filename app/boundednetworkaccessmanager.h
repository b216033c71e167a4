#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>

class QNetworkReply;

// The engine's network access manager: every request of the interface's
// scripts (XMLHttpRequest), pictures and web calls goes through it, and it
// holds them all to the rules of the web calls, since scripts cannot do it
// themselves.
//
// An http or https request is handed out as a reply of its own that makes
// the transfers behind it and follows redirects by RedirectRules, whatever
// redirect policy the request asks for: never from https to http or to a
// scheme other than http(s), at most 20, no header meant for the first
// server (credentials, cookies it was given, API keys) and no body to
// another origin. The caller sees only the final answer, or the error that
// ended the request, and never a redirect of its own to follow (a script's
// XMLHttpRequest would follow one with every header it set).
//
// Every reply is also held to the size limit and the deadline of the web
// calls: one that grows past the limit or runs past the deadline is aborted,
// which ends the request with an error. The abort is queued: it must not run
// inside the handlers of the reply's own signals.
//
// An aborted reply leaves its connection open in the manager's connection
// cache, with the server still sending. Clearing the cache closes it, but
// also stops whatever else the manager is transferring, so that waits until
// no other reply is running.
//
// Threads: the engine asks for one on whichever thread needs one; each, with
// its replies, lives on that thread only.
class BoundedNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    BoundedNetworkAccessManager(int requestDeadline, qint64 maximumReplySize,
                                QObject *parent = nullptr);

    // For the replies that follow redirects: one transfer of their own,
    // without the rules above.
    QNetworkReply *createTransfer(Operation operation, const QNetworkRequest &request,
                                  QIODevice *outgoingData);
    // Ends a reply that went past a limit.
    void end(QNetworkReply *reply);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    // Looks again every second while other replies run. Their own signals
    // cannot tell: whoever reads a reply may disconnect it from everyone.
    void closeAbortedConnections();
    void forgetFinishedReplies();

    const int requestDeadline_;
    const qint64 maximumReplySize_;
    QList<QPointer<QNetworkReply>> replies_;
    bool closePending_ = false;
};
