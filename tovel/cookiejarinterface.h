#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

class QNetworkCookieJar;
class QQmlEngine;

// Lets scripts read and store cookies in the cookie jar of the QML engine's
// network access manager, the jar every web call of that engine uses. The
// engine it serves is its parent.
//
// Threads: GUI thread only (the engine's thread).
class CookieJarInterface : public QObject
{
    Q_OBJECT

public:
    // The parent must be the QML engine whose cookies are meant.
    explicit CookieJarInterface(QObject *parent = nullptr);

public slots:
    // Each cookie the jar would send to the URL, in its full Set-Cookie form.
    virtual QVariantList cookiesForUrl(const QUrl &url);
    // Each entry is Set-Cookie text; false as soon as the jar refuses one,
    // and the entries after it are then not stored.
    virtual bool setCookiesFromUrl(const QVariantList &cookieList, const QUrl &url);
    virtual bool insertCookie(const QString &cookieString);
    virtual bool updateCookie(const QString &cookieString);
    virtual bool deleteCookie(const QString &cookieString);

private:
    // The jar, or null after saying why there is none.
    QNetworkCookieJar *cookieJar() const;

    QQmlEngine *engine_;
};
