/*
 * Script calls reach the cookie jar through the parent engine's network access manager and convert
 * between jar cookies and Set-Cookie text. Every public call first resolves the jar through
 * cookieJar() and returns an empty list or false when the engine, the manager or the jar is
 * missing.
 */
#include "cookiejarinterface.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QQmlEngine>

// engine_ stays null when the parent is not a QQmlEngine, so every later call warns and fails.
CookieJarInterface::CookieJarInterface(QObject *parent)
    : QObject(parent), engine_(qobject_cast<QQmlEngine *>(parent))
{
}

QNetworkCookieJar *CookieJarInterface::cookieJar() const
{
    if (!engine_) {
        qWarning("No engine set for CookieJarInterface to work with.");
        return nullptr;
    }
    QNetworkAccessManager *manager = engine_->networkAccessManager();
    if (!manager) {
        qWarning("No network access manager set on engine.");
        return nullptr;
    }
    QNetworkCookieJar *jar = manager->cookieJar();
    if (!jar) {
        qWarning("No cookie jar set on network access manager.");
        return nullptr;
    }
    return jar;
}

QVariantList CookieJarInterface::cookiesForUrl(const QUrl &url)
{
    QVariantList result;
    QNetworkCookieJar *jar = cookieJar();
    if (!jar)
        return result;
    const QList<QNetworkCookie> cookies = jar->cookiesForUrl(url);
    for (const QNetworkCookie &cookie : cookies)
        result.append(QString::fromUtf8(cookie.toRawForm(QNetworkCookie::Full)));
    return result;
}

bool CookieJarInterface::setCookiesFromUrl(const QVariantList &cookieList, const QUrl &url)
{
    QNetworkCookieJar *jar = cookieJar();
    if (!jar)
        return false;
    bool result = true;
    for (const QVariant &entry : cookieList) {
        const QByteArray cookieText = entry.toByteArray();
        // Entries that convert to empty bytes, such as variants with no text form, are skipped and
        // leave the result unchanged.
        if (cookieText.isEmpty())
            continue;
        const QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(cookieText);
        // Once result is false, later entries are still parsed but no longer stored, because the
        // short-circuit skips the jar call.
        if (result && !jar->setCookiesFromUrl(cookies, url))
            result = false;
    }
    return result;
}

bool CookieJarInterface::insertCookie(const QString &cookieString)
{
    Q_UNUSED(cookieString);
    qWarning("CookieJarInterface::insertCookie not implemented on Qt 4");
    return false;
}

bool CookieJarInterface::updateCookie(const QString &cookieString)
{
    Q_UNUSED(cookieString);
    qWarning("CookieJarInterface::updateCookie not implemented on Qt 4");
    return false;
}

bool CookieJarInterface::deleteCookie(const QString &cookieString)
{
    Q_UNUSED(cookieString);
    qWarning("CookieJarInterface::deleteCookie not implemented on Qt 4");
    return false;
}
