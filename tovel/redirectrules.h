#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

// The rules every web request of the program follows redirects by, whether
// a WebCall follows them itself or the engine's network access manager does
// it for a script's XMLHttpRequest:
// - only http and https targets (a server must not make a script read local
//   files or resources), and never from https down to http;
// - at most MaximumRedirects redirects for one request;
// - once a redirect has left the origin (scheme, host and port) of the
//   first request, only the headers that are safe across origins go along
//   (isSafeAcrossOrigins): no credentials, cookies, API keys or tokens;
// - a body is sent again only to the origin it was meant for: to another
//   origin, 307 and 308 (which ask for it) are refused, any other redirect
//   turns a request with a body into a GET without one. Within the origin a
//   request goes on as it was, body and all.
namespace RedirectRules {

constexpr int MaximumRedirects = 20;

bool isHttp(const QUrl &url);
bool sameOrigin(const QUrl &a, const QUrl &b);
// Headers that tell only what kind of answer is wanted and what the body
// is; any other header may be a credential under a name of its own
// ("X-Api-Key") and is meant for the first server only.
bool isSafeAcrossOrigins(const QByteArray &key);

// What to do with one redirect.
struct Hop
{
    // NoError: follow it, to target, with method and (when keepBody) the body.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QUrl target;
    QByteArray method;
    bool keepBody = false;
    // The next request and every one after it carry only the headers safe
    // across origins.
    bool crossOrigin = false;
};

// from: the URL that answered with the redirect; location: its Location,
// maybe relative; method and hasBody: of the request that was answered;
// redirects: how many were followed to reach it; crossOrigin: whether one
// of them had left the first origin already.
Hop follow(const QUrl &from, const QUrl &location, int status, const QByteArray &method,
           bool hasBody, int redirects, bool crossOrigin);

} // namespace RedirectRules
