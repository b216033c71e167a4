// The module's QML components and scripts, tested from QML in a real engine
// that the library's own plug-in sets up, as the application sets it up.

#include "httptestserver.h"
#include "networkconfigurationmanager.h"
#include "networkstatesource.h"
#include "settingsgroup.h"
#include "testsupport.h"
#include "tovelengine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQuickTest>

#include <memory>

// The network the web-call script asks about before each request. A test
// cannot switch the machine's network, and a machine without one must still
// reach the loopback server, so the cases decide: online unless they say not.
class SwitchableNetworkStateSource : public NetworkStateSource
{
    Q_OBJECT

public:
    NetworkConfiguration currentConfiguration() const override
    {
        return NetworkConfiguration(online, NetworkConfiguration::BearerEthernet);
    }
    void refresh() override { }

    void setOnline(bool value)
    {
        if (online == value)
            return;
        online = value;
        emit changed();
    }

    bool online = true;

    static QList<QPointer<SwitchableNetworkStateSource>> &made()
    {
        static QList<QPointer<SwitchableNetworkStateSource>> sources;
        return sources;
    }
    static NetworkStateSource *create()
    {
        auto *source = new SwitchableNetworkStateSource;
        made().append(source);
        return source;
    }
};

// What the QML cases need from outside the engine, as the context property
// "QmlTestSupport": an offline-storage folder of its own for every test file,
// a fresh one for a test that asks, and a real HTTP server on 127.0.0.1 whose
// routes the cases set.
class QmlTestSupport : public QObject
{
    Q_OBJECT

public:
    explicit QmlTestSupport(QObject *parent = nullptr) : QObject(parent)
    {
        server_.listen();
        trickle_.listen();
        endless_.listen();
        otherOrigin_.listen();
        // The HTTPS server's self-signed certificate is trusted by every
        // connection of this process.
        const QString tls = QStringLiteral(VELLORA_FIXTURES_DIR "/tls/");
        const QList<QSslCertificate> certificates =
                QSslCertificate::fromPath(tls + QStringLiteral("loopback.crt"));
        const QSslKey key(VelloraTest::readFile(tls + QStringLiteral("loopback.key")), QSsl::Rsa);
        if (certificates.size() != 1 || key.isNull())
            qFatal("The loopback certificate of the fixtures cannot be read.");
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(trusted);
        tlsServer_.listenTls(certificates.first(), key);
    }

    // Every test file has an engine of its own; its storage starts empty
    // whether or not the file ever asks for a fresh one.
    void setEngine(QQmlEngine *engine)
    {
        engine_ = engine;
        freshOfflineStorage();
    }

    // Points the engine's offline storage at a new empty folder and returns it.
    // Local storage keeps its connections in the process-wide list of SQL
    // connections, named after the database alone, and reuses an open one
    // whatever folder it was opened in, also one left by an earlier file's
    // engine. So every connection goes first: nothing else in this program
    // opens one.
    Q_INVOKABLE QString freshOfflineStorage()
    {
        // The scripts' database objects hold on to their connections.
        engine_->collectGarbage();
        const QStringList names = QSqlDatabase::connectionNames();
        for (const QString &name : names)
            QSqlDatabase::removeDatabase(name);
        storage_ = std::make_unique<QTemporaryDir>();
        engine_->setOfflineStoragePath(storage_->path());
        return storage_->path();
    }

    Q_INVOKABLE QString offlineStoragePath() const { return engine_->offlineStoragePath(); }

    Q_INVOKABLE QString serverUrl(const QString &path) const { return server_.url(path); }

    // The route answers with the status line "HTTP/1.1 <status> <reason>".
    Q_INVOKABLE void setRoute(const QString &path, int status, const QString &reason,
                              const QString &body)
    {
        server_.route(path.toUtf8(),
                      TovelTest::HttpTestServer::response(status, reason.toUtf8(), body.toUtf8()));
    }
    // The route reads the request and never answers.
    Q_INVOKABLE void setHangingRoute(const QString &path)
    {
        server_.route(path.toUtf8(), TovelTest::HttpTestServer::noAnswer());
    }

    Q_INVOKABLE int requestCount(const QString &path) const
    {
        return int(server_.requestsFor(path.toUtf8()).size());
    }
    Q_INVOKABLE QString lastTarget(const QString &path) const
    {
        const auto requests = server_.requestsFor(path.toUtf8());
        return requests.isEmpty() ? QString() : QString::fromUtf8(requests.last().target);
    }
    Q_INVOKABLE QString lastBody(const QString &path) const
    {
        const auto requests = server_.requestsFor(path.toUtf8());
        return requests.isEmpty() ? QString() : QString::fromUtf8(requests.last().body);
    }
    // Waits until every reply of the engine's network access manager has
    // finished and what they queued on finishing has been delivered (see
    // TovelTest::waitUntilRepliesFinished); false after 15 s. A request that
    // is not in a server's log by then was never sent.
    Q_INVOKABLE bool waitUntilRepliesFinished()
    {
        return TovelTest::waitUntilRepliesFinished(engine_->networkAccessManager(), 15000);
    }
    Q_INVOKABLE void clearRequests()
    {
        server_.clearRequests();
        otherOrigin_.clearRequests();
        tlsServer_.clearRequests();
    }

    // The servers by name: "main" (serverUrl's), "other" (another origin:
    // another port of the same host) and "tls" (HTTPS).
    Q_INVOKABLE QString urlOn(const QString &server, const QString &path)
    {
        return serverNamed(server).url(path);
    }
    // The route answers with a redirect to location.
    Q_INVOKABLE void setRedirect(const QString &server, const QString &path, int status,
                                 const QString &location)
    {
        serverNamed(server).route(path.toUtf8(),
                                  TovelTest::HttpTestServer::redirect(status, location.toUtf8()));
    }
    Q_INVOKABLE void setRouteOn(const QString &server, const QString &path, const QString &body)
    {
        serverNamed(server).route(path.toUtf8(),
                                  TovelTest::HttpTestServer::response(200, "OK", body.toUtf8()));
    }
    // A route whose answer names its Content-Type.
    Q_INVOKABLE void setTypedRoute(const QString &path, const QString &contentType,
                                   const QString &body)
    {
        server_.route(
                path.toUtf8(),
                TovelTest::HttpTestServer::response(200, "OK", body.toUtf8(),
                                                    { "Content-Type: " + contentType.toUtf8() }));
    }
    // The requests a server had for a path: "METHOD body" each, in order.
    Q_INVOKABLE QStringList requestsOn(const QString &server, const QString &path)
    {
        QStringList result;
        for (const auto &request : serverNamed(server).requestsFor(path.toUtf8()))
            result.append(QString::fromUtf8(request.method + ' ' + request.body));
        return result;
    }

    // An answer without end, sent as fast as it is read.
    Q_INVOKABLE QString endlessUrl() const { return endless_.url(); }
    // A length it never reaches, a byte every 20 ms.
    Q_INVOKABLE QString trickleUrl() const { return trickle_.url(); }

    // A value of the shared settings, and taking it out again.
    Q_INVOKABLE void setSetting(const QString &key, const QVariant &value)
    {
        SettingsGroup::settings()->setValue(key, value);
    }
    Q_INVOKABLE void removeSetting(const QString &key) { SettingsGroup::settings()->remove(key); }

    Q_INVOKABLE void setOnline(bool online)
    {
        for (const auto &source : SwitchableNetworkStateSource::made()) {
            if (source)
                source->setOnline(online);
        }
    }

    // Answers the next modal dialog as a user would: a message box with the
    // given standard button, any dialog with 0 by cancelling it.
    Q_INVOKABLE void answerNextDialog(int button)
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [timer, button] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            timer->stop();
            timer->deleteLater();
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QAbstractButton *chosen =
                    box && button != 0 ? box->button(QMessageBox::StandardButton(button)) : nullptr;
            if (chosen)
                chosen->click();
            else if (auto *plain = qobject_cast<QDialog *>(dialog))
                plain->reject();
        });
        timer->start(20);
    }

private:
    TovelTest::HttpTestServer &serverNamed(const QString &name)
    {
        if (name == QLatin1String("other"))
            return otherOrigin_;
        if (name == QLatin1String("tls"))
            return tlsServer_;
        return server_;
    }

    QQmlEngine *engine_ = nullptr;
    TovelTest::HttpTestServer server_;
    TovelTest::HttpTestServer otherOrigin_;
    TovelTest::HttpTestServer tlsServer_;
    TovelTest::StreamingServer endless_{ "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                         QByteArray("10000\r\n") + QByteArray(0x10000, 'x')
                                                 + "\r\n",
                                         1 };
    TovelTest::StreamingServer trickle_{
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n", "x", 20
    };
    std::unique_ptr<QTemporaryDir> storage_;
};

// A script error or a binding problem in the library's QML is a fault, also
// when no assertion looks at what it broke: the engines' reports fail the
// test that is running, and one reported between tests fails the run.
class ScriptErrorWatch : public QObject
{
    Q_OBJECT

public:
    void watch(QQmlEngine *engine)
    {
        connect(engine, &QQmlEngine::warnings, this, &ScriptErrorWatch::check);
    }

    static bool isFault(const QString &text)
    {
        static const QRegularExpression pattern(QStringLiteral(
                "\\b(TypeError|ReferenceError|SyntaxError|RangeError|URIError|EvalError)\\b"
                "|Unable to assign|Cannot assign|Binding loop detected"));
        return pattern.match(text).hasMatch();
    }

    int outsideTests() const { return outsideTests_; }

private:
    void check(const QList<QQmlError> &errors)
    {
        for (const QQmlError &error : errors) {
            const QString text = error.toString();
            if (!isFault(text))
                continue;
            if (QTest::currentTestFunction()) {
                QTest::qFail(qPrintable(QStringLiteral("Script error: ") + text), __FILE__,
                             __LINE__);
            } else {
                ++outsideTests_;
                qWarning("Script error outside any test: %s", qPrintable(text));
            }
        }
    }

    int outsideTests_ = 0;
};

class TovelQmlSetup : public QObject
{
    Q_OBJECT

public:
    ScriptErrorWatch scriptErrors;

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        scriptErrors.watch(engine);
        TovelTest::initializeEngine(engine);
        auto *support = new QmlTestSupport(engine);
        support->setEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("QmlTestSupport"), support);
    }
};

int main(int argc, char **argv)
{
    // Made before the application, like in every other test of the project.
    VelloraTest::IsolatedEnvironment environment;
    // The native dialogs behind the message box and file dialog are widgets.
    QApplication application(argc, argv);
    NetworkConfigurationManager::setStateSourceFactory(&SwitchableNetworkStateSource::create);
    TovelQmlSetup setup;
    const int failures =
            quick_test_main_with_setup(argc, argv, "tst_tovelqml", QUICK_TEST_SOURCE_DIR, &setup);
    return failures == 0 && setup.scriptErrors.outsideTests() > 0 ? 1 : failures;
}

#include "tst_tovelqml.moc"
