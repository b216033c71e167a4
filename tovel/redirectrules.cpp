// The redirect rules shared by the web calls and the engine's network access
// manager.

#include "redirectrules.h"

#include <QCoreApplication>

namespace RedirectRules {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("WebCall", text);
}

} // namespace

bool isHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
            && a.port(defaultPort) == b.port(defaultPort);
}

bool isSafeAcrossOrigins(const QByteArray &key)
{
    for (const char *safe :
         { "Accept", "Accept-Language", "Content-Language", "Content-Type", "User-Agent" }) {
        if (key.compare(safe, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Hop follow(const QUrl &from, const QUrl &location, int status, const QByteArray &method,
           bool hasBody, int redirects, bool crossOrigin)
{
    Hop hop;
    // Servers may answer with a relative Location; it means the same
    // server, so it is resolved against the URL that was asked for.
    hop.target = from.resolved(location);
    hop.method = method.isEmpty() ? QByteArray("GET") : method;
    hop.keepBody = hasBody;
    hop.crossOrigin = crossOrigin;
    if (!isHttp(hop.target)) {
        // A web server must not make the call read local files (file:,
        // qrc:) and hand them to the script as its answer.
        hop.error = QNetworkReply::InsecureRedirectError;
        hop.errorText = tr("Redirect to a URL other than http or https refused: %1")
                                .arg(hop.target.toDisplayString());
        return hop;
    }
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && hop.target.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        // What was sent encrypted, credentials and body, would go over the
        // wire in clear.
        hop.error = QNetworkReply::InsecureRedirectError;
        hop.errorText =
                tr("Redirect from https to http refused: %1").arg(hop.target.toDisplayString());
        return hop;
    }
    if (redirects >= MaximumRedirects) {
        hop.error = QNetworkReply::TooManyRedirectsError;
        hop.errorText = tr("Too many redirects (more than %1)").arg(MaximumRedirects);
        return hop;
    }
    if (!sameOrigin(from, hop.target)) {
        hop.crossOrigin = true;
        if (hop.keepBody && (status == 307 || status == 308)) {
            // The body was meant for the first server: a form with a
            // password or an API key must not reach one that the first
            // server names.
            hop.error = QNetworkReply::InsecureRedirectError;
            hop.errorText = tr("Redirect of a request body to another origin refused: %1")
                                    .arg(hop.target.toDisplayString());
            return hop;
        }
        if (hop.keepBody) {
            hop.method = "GET";
            hop.keepBody = false;
        }
    }
    return hop;
}

} // namespace RedirectRules
