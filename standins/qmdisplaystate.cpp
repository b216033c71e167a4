/*
 * Pauses screen blanking with an asynchronous Inhibit call to the session bus's screen saver and
 * keeps the returned cookie. On cancellation or destruction it sends UnInhibit with that cookie.
 * At most one request is held or awaited at a time.
 */
#include "qmdisplaystate.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace MeeGo {

namespace {

const char screenSaverService[] = "org.freedesktop.ScreenSaver";
const char screenSaverPath[] = "/org/freedesktop/ScreenSaver";

bool screenSaverPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QLatin1String(screenSaverService)).value();
}

} // namespace

QmDisplayState::QmDisplayState(QObject *parent) : QObject(parent) { }

QmDisplayState::~QmDisplayState()
{
    cancelBlankingPause();
}

bool QmDisplayState::setBlankingPause()
{
    // Refused while a cookie is held or an answer is awaited, so a second call cannot stack
    // another inhibit whose cookie would be lost.
    if (cookie_ != 0 || pending_ || !screenSaverPresent())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(screenSaverService), QLatin1String(screenSaverPath),
            QLatin1String(screenSaverService), QStringLiteral("Inhibit"));
    call << QStringLiteral("Vellora") << QStringLiteral("Playing music");
    pending_ = true;
    auto *watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<uint> reply = *w;
        // An error reply leaves the cookie at zero, so nothing is held and a later
        // setBlankingPause() may ask again.
        pending_ = false;
        if (!reply.isError())
            cookie_ = reply.value();
        w->deleteLater();
    });
    return true;
}

bool QmDisplayState::cancelBlankingPause()
{
    if (cookie_ == 0)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(screenSaverService), QLatin1String(screenSaverPath),
            QLatin1String(screenSaverService), QStringLiteral("UnInhibit"));
    call << cookie_;
    // Cleared before sending: the result only says whether the message was queued, and a failed
    // send is not retried.
    cookie_ = 0;
    return QDBusConnection::sessionBus().send(call);
}

} // namespace MeeGo
