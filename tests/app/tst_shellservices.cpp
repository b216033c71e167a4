// The core object's small services that guard against misuse (programs run
// without a shell, diagnostic output switched off again, certificates of
// our own services only when pinned), the diagnostics' empty inputs and the
// aligned timer's stand-in.

#include "datadir.h"
#include "debugoutput.h"
#include "debugtrace.h"
#include "globalconfiguration.h"
#include "httptestserver.h"
#include "playback/playbackbackendconfigurations.h"
#include "qsystemalignedtimer.h"
#include "settingsgroup.h"
#include "singletoncreators.h"
#include "addonmanager.h"
#include "testsupport.h"
#include "tests.h"
#include "vellorcore.h"
#include "webcall.h"

#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSettings>
#include <QSslKey>
#include <QUrlQuery>

#include <memory>

using TovelTest::HttpTestServer;

namespace {

// Twenty seconds, in milliseconds, for each wait below on a reply, a signal or a script's request.
// The bounded-reply tests use their own shorter limits of 10000 and 5000.
const int Timeout = 20000;

// Debug lines printed while the object lives.
class MessageCatcher
{
public:
    // Keeps the handler that was installed before, so the destructor can put it back. While a
    // catcher lives, messages go only into lines() and are not passed on to that earlier handler.
    MessageCatcher() { previous_ = qInstallMessageHandler(&MessageCatcher::handler); }
    ~MessageCatcher() { qInstallMessageHandler(previous_); }
    // One list shared by every catcher. It is not emptied when a catcher is made, so each test
    // clears it after making its catcher, or lines from earlier tests would still be in it.
    static QStringList &lines()
    {
        static QStringList caught;
        return caught;
    }

private:
    // Type and context are ignored, so debug lines, warnings and all other kinds of message land
    // in the same list, as the bare message text.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        lines().append(message);
    }
    // If no handler was installed before, this stays null, and installing null again gives Qt's
    // default handler back.
    QtMessageHandler previous_ = nullptr;
};

// A script's XMLHttpRequest with the method, headers and body given; the
// object tells when it is done, with which status and text.
std::unique_ptr<QObject> startScriptCall(QQmlEngine *engine, const QByteArray &method,
                                         const QString &url, const QVariantMap &headers,
                                         const QByteArray &body)
{
    // With an empty URL the component has no file of its own. The object's Component.onCompleted
    // starts the request while it is being created. status stays -1 and done stays false until the
    // request reaches DONE.
    QQmlComponent component(engine);
    component.setData(R"(
        import QtQml
        QtObject {
            property string method
            property string url
            property var headers
            property string body
            property bool done: false
            property int status: -1
            property string text
            Component.onCompleted: {
                var request = new XMLHttpRequest();
                request.onreadystatechange = function() {
                    if (request.readyState !== XMLHttpRequest.DONE)
                        return;
                    status = request.status;
                    text = request.responseText;
                    done = true;
                };
                request.open(method, url);
                for (var key in headers)
                    request.setRequestHeader(key, headers[key]);
                if (method === "POST")
                    request.send(body);
                else
                    request.send();
            }
        })",
                      QUrl());
    // The initial properties are set before Component.onCompleted runs, so the request sees the
    // method, url, headers and body given here. The method is sent as Latin-1 text.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
            { { QStringLiteral("method"), QString::fromLatin1(method) },
              { QStringLiteral("url"), url },
              { QStringLiteral("headers"), headers },
              { QStringLiteral("body"), QString::fromUtf8(body) } }));
    // Create errors are printed, and the null object is returned, so the caller's QVERIFY(object)
    // fails with the reason already in the log.
    if (!object)
        qWarning("%s", qPrintable(component.errorString()));
    return object;
}

// A script's XMLHttpRequest GET of the url; the object tells when it is
// done, with which status and text.
std::unique_ptr<QObject> startScriptRequest(QQmlEngine *engine, const QString &url)
{
    // No headers and no body; the script sends a body only for POST anyway.
    return startScriptCall(engine, "GET", url, {}, {});
}

// /echo gives the method and body back, /redirect?status=N&to=URL redirects.
void addEchoAndRedirect(HttpTestServer &server)
{
    // The answer is the method, one space, then the body. A GET with no body gives "GET ", and a
    // POST of apikey=k1 gives "POST apikey=k1", which are the reached values the redirect rows
    // expect.
    server.route("/echo", [](const TovelTest::HttpRequest &request) {
        return HttpTestServer::response(200, "OK", request.method + ' ' + request.body);
    });
    server.route("/redirect", [](const TovelTest::HttpRequest &request) {
        // Everything after the first '?' is parsed. With no '?', indexOf gives -1 and mid(0)
        // parses the whole target.
        const QUrlQuery query(
                QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
        // A missing or non-numeric status gives 0 here. The target is fully decoded, undoing the
        // percent-encoding added by redirectUrl.
        return HttpTestServer::redirect(
                query.queryItemValue(QStringLiteral("status")).toInt(),
                query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).toUtf8());
    });
    // Each request to /loop is sent back to /loop with 302, so only the client's own limit ends
    // it; engineRedirectRules counts 21 requests there.
    server.route("/loop", HttpTestServer::redirect(302, "/loop"));
}

// Builds /redirect?status=N&to=TARGET on the given server.
QString redirectUrl(const HttpTestServer &from, int status, const QString &to)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("status"), QString::number(status));
    // The target is percent-encoded first, so its own ':', '/', '?' and '&' cannot split the outer
    // query. The route decodes it with QUrl::FullyDecoded.
    query.addQueryItem(QStringLiteral("to"), QString::fromLatin1(QUrl::toPercentEncoding(to)));
    return from.url(QStringLiteral("/redirect?") + query.toString());
}

} // namespace

class TestShellServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void executeRunsProgramWithoutShell();
    void executeOfUnknownProgram();
    void diagnosticOutputSwitchesOff();

    void certificateCheck_data();
    void certificateCheck();

    void engineRepliesAreBounded_data();
    void engineRepliesAreBounded();
    void boundedReplyLeavesOthersRunning();
    void engineRedirectRules_data();
    void engineRedirectRules();

    void diagnosticsWithoutPlayerCore();
    void diagnosticsOnEmptyLibrary();

    void alignedTimerFiresAndReportsErrors();

    void findDataDirCandidateOrder_data();
    void findDataDirCandidateOrder();

private:
    // Plain HTTP server; redirects that stay on it count as within the origin.
    HttpTestServer server_;
    HttpTestServer otherOrigin_; // another port of the same host
    // HTTPS server using certificate_. It is reachable only when that certificate's digest is
    // pinned.
    HttpTestServer tlsServer_;
    // Loaded in initTestCase. Its digest is what the pin rows and the "digest:" log line are
    // compared with.
    QSslCertificate certificate_;
};

void TestShellServices::initTestCase()
{
    // The order matters. Singletons come first, and the settings file name is taken from
    // GlobalConfiguration only after it is initialised. SettingsGroup::settings(), used by later
    // tests, works on that file.
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    PlaybackBackendConfigurations::instance()->addConfiguration(QStringLiteral("ogg,flac,mp3"),
                                                                QStringLiteral("Test"));
    GlobalConfiguration::instance()->init();
    SettingsGroup::setSettingsFileName(GlobalConfiguration::instance()->settingsFile());

    const QString tls = QStringLiteral(VELLORA_FIXTURES_DIR "/tls/");
    const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(tls + QStringLiteral("loopback.crt"));
    // The fixture must hold exactly one certificate; first() below relies on it.
    QCOMPARE(certificates.size(), 1);
    certificate_ = certificates.first();
    // Read as an RSA key. A key that cannot be parsed is null and stops the run here.
    const QSslKey key(VelloraTest::readFile(tls + QStringLiteral("loopback.key")), QSsl::Rsa);
    QVERIFY(!key.isNull());
    // /text is only on the TLS server. It answers "hello", which certificateCheck reads when the
    // pin lets the handshake through.
    tlsServer_.route("/text", HttpTestServer::response(200, "OK", "hello", {}));
    addEchoAndRedirect(tlsServer_);
    // Every server gets /echo, /redirect and /loop. Routes are added before listen. otherOrigin_
    // differs from server_ only by port, so a redirect to it crosses origins.
    addEchoAndRedirect(server_);
    QVERIFY(server_.listen());
    addEchoAndRedirect(otherOrigin_);
    QVERIFY(otherOrigin_.listen());
    // Not trusted by this process: only the pin can let it through.
    QVERIFY(tlsServer_.listenTls(certificate_, key));
}

void TestShellServices::executeRunsProgramWithoutShell()
{
    // The third argument chooses the result. true returns the exit code as an int; false only
    // starts the program and returns a bool, as the checks below show.
    VellorCore core;
    const QString marker = QDir::homePath() + QStringLiteral("/marker");
    // Through a shell the ";" would run a second command making the file.
    const QVariant code =
            core.execute(QStringLiteral("echo"), { QStringLiteral("x; touch ") + marker }, true);
    QCOMPARE(code.typeId(), QMetaType::Int);
    QCOMPARE(code.toInt(), 0);
    // The file's absence shows that "x; touch …" reached echo as one argument.
    QVERIFY(!QFile::exists(marker));

    // The false program exits with 1, and that code is passed through unchanged.
    const QVariant failing = core.execute(QStringLiteral("false"), {}, true);
    QCOMPARE(failing.toInt(), 1);

    const QVariant started = core.execute(QStringLiteral("true"), {}, false);
    QCOMPARE(started.typeId(), QMetaType::Bool);
    QVERIFY(started.toBool());
}

void TestShellServices::executeOfUnknownProgram()
{
    // The whole string is taken as one program name, and no program has that name.
    VellorCore core;
    // A whole command line is no program name.
    QCOMPARE(core.execute(QStringLiteral("true; false"), {}, true).toInt(), -2);
    QCOMPARE(core.execute(QStringLiteral("/nonexistent/program"), {}, false).toBool(), false);
}

void TestShellServices::diagnosticOutputSwitchesOff()
{
    // The order is needed. "first line" is logged while output is on and "second line" after it is
    // switched off, so the file must hold only the first.
    VellorCore core;
    const QString log = QDir::homePath() + QStringLiteral("/diagnostics.log");
    core.enableDiagnosticOutput(log);
    QVERIFY(isDebugTraceEnabled());
    qDebug("first line");
    // An empty name switches the trace off and clears the log file name; both are checked before
    // the second line is logged.
    core.enableDiagnosticOutput(QString());
    QVERIFY(!isDebugTraceEnabled());
    QVERIFY(DebugOutput::instance()->logFileName().isEmpty());
    qDebug("second line");
    const QString text = VelloraTest::readTextFile(log);
    QVERIFY2(text.contains(QStringLiteral("first line")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("second line")), qPrintable(text));
}

void TestShellServices::certificateCheck_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QStringList>("digests");
    QTest::addColumn<bool>("accepted");

    // The certificate's digest as the rows store it in the settings: 40 characters, in lower case.
    const QString digest = VellorCore::certificateDigest(certificate_);
    QCOMPARE(digest.size(), 40);
    QCOMPARE(digest, digest.toLower());
    const QString other = QString(40, QLatin1Char('0'));
    // The pinned row lists the certificate's digest second, so a match after the first entry is
    // accepted too. Each other row leaves one thing out or changes it: the digest, the domain, or
    // both.
    QTest::newRow("pinned") << QStringLiteral("127.0.0") << QStringList{ other, digest } << true;
    QTest::newRow("not pinned") << QStringLiteral("127.0.0") << QStringList{ other } << false;
    QTest::newRow("pinned, other name")
            << QStringLiteral("example.org") << QStringList{ digest } << false;
    QTest::newRow("nothing set") << QString() << QStringList() << false;
    QTest::newRow("digest, no domain") << QString() << QStringList{ digest } << false;
}

void TestShellServices::certificateCheck()
{
    QFETCH(QString, domain);
    QFETCH(QStringList, digests);
    QFETCH(bool, accepted);

    QSettings *settings = SettingsGroup::settings();
    // The core reads these when it is made. They are written just before and removed right after,
    // so no later test sees them.
    settings->setValue(QStringLiteral("network/serviceDomain"), domain);
    settings->setValue(QStringLiteral("network/pinnedDigests"), digests);
    VellorCore core;
    settings->remove(QStringLiteral("network"));

    // The catcher is made before the request so the core's messages during the handshake are
    // caught. The list is cleared of lines from earlier tests.
    MessageCatcher catcher;
    MessageCatcher::lines().clear();
    QNetworkReply *reply = core.networkAccessManager()->get(
            QNetworkRequest(QUrl(tlsServer_.url(QStringLiteral("/text")))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(Timeout));
    if (accepted) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("hello"));
    } else {
        // A refused pin ends in a failed handshake, not in another network error.
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    }
    // Accepted or refused, the core is expected to log the server certificate's digest in this
    // form.
    const QString digestLine =
            QStringLiteral("digest: ") + VellorCore::certificateDigest(certificate_);
    QVERIFY2(MessageCatcher::lines().contains(digestLine),
             qPrintable(MessageCatcher::lines().join('\n')));
    // The manager hands the reply to the caller, who has to delete it.
    delete reply;
}

void TestShellServices::engineRepliesAreBounded_data()
{
    // A maximumReplySize or requestDeadline of 0 means that setting is not written at all (see
    // below).
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<qint64>("maximumReplySize");
    QTest::addColumn<int>("requestDeadline");
    QTest::addColumn<bool>("fails");

    // 1,048,576 bytes.
    const qint64 mebibyte = qint64(1024) * 1024;
    // 65,536 bytes every 5 ms with no Content-Length passes the limit after 16 chunks, about 80
    // ms. Only counting the received bytes can stop it.
    QTest::newRow("endless reply past the size limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
            << QByteArray(qsizetype(64) * 1024, 'x') << 5 << mebibyte << 0 << true;
    // Content-Length 2,000,000 is above 1,048,576, so the size announced in the header alone is
    // past the limit.
    QTest::newRow("announced size past the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n") << QByteArray("x")
            << 20 << mebibyte << 0 << true;
    // There is no size limit here. 1,000,000 bytes at one byte per 20 ms would take 20,000
    // seconds, far past the deadline of 500.
    QTest::newRow("trickle past the deadline")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n") << QByteArray("x")
            << 20 << qint64(0) << 500 << true;
    // The whole five-byte reply is in the head, so it ends well within both limits.
    QTest::newRow("small reply within both")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                          "Content-Length: 5\r\n\r\nhello")
            << QByteArray() << 1000 << mebibyte << 500 << false;
}

// A script's own XMLHttpRequest, through the manager the core gives the
// engine, is held to the web calls' size limit and deadline: it fails, and
// the transfer really stops.
void TestShellServices::engineRepliesAreBounded()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, chunk);
    QFETCH(int, intervalMs);
    QFETCH(qint64, maximumReplySize);
    QFETCH(int, requestDeadline);
    QFETCH(bool, fails);

    TovelTest::StreamingServer server(head, chunk, intervalMs);
    QVERIFY(server.listen());

    QSettings *settings = SettingsGroup::settings();
    // Removes both keys on every exit, including a failed check, so the next row and later tests
    // start without limits.
    const auto restore = qScopeGuard([settings] {
        settings->remove(WebCall::maximumReplySizeSettingsKey());
        settings->remove(WebCall::requestDeadlineSettingsKey());
    });
    if (maximumReplySize > 0)
        settings->setValue(WebCall::maximumReplySizeSettingsKey(), maximumReplySize);
    if (requestDeadline > 0)
        settings->setValue(WebCall::requestDeadlineSettingsKey(), requestDeadline);

    // The engine is declared before the core, so the core is destroyed first, while the engine it
    // was given still exists.
    QQmlEngine engine;
    VellorCore core(&engine);
    const std::unique_ptr<QObject> object = startScriptRequest(&engine, server.url());
    QVERIFY(object);

    QTRY_VERIFY_WITH_TIMEOUT(object->property("done").toBool(), 10000);
    if (fails) {
        // A stopped request ends with status 0 and no text, not with the part already received.
        QCOMPARE(object->property("status").toInt(), 0);
        QCOMPARE(object->property("text").toString(), QString());
        // No open connections left on the server shows that the transfer really stopped, and that
        // the failure was not only reported.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
    } else {
        QCOMPARE(object->property("status").toInt(), 200);
        QCOMPARE(object->property("text").toString(), QStringLiteral("hello"));
    }
}

// Closing the connection of a reply that went past the limit must not cut
// off another reply of the same manager that is still coming in.
void TestShellServices::boundedReplyLeavesOthersRunning()
{
    // The endless reply passes the 1 MiB limit after about 80 ms. The trickle sends its 20 bytes
    // one every 100 ms, taking about two seconds.
    TovelTest::StreamingServer endless("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n",
                                       QByteArray(qsizetype(64) * 1024, 'x'), 5);
    QVERIFY(endless.listen());
    TovelTest::StreamingServer trickle("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n", "y", 100);
    QVERIFY(trickle.listen());

    QSettings *settings = SettingsGroup::settings();
    const auto restore =
            qScopeGuard([settings] { settings->remove(WebCall::maximumReplySizeSettingsKey()); });
    // Only a size limit is set, so nothing stops the trickle short of its full 20 bytes.
    settings->setValue(WebCall::maximumReplySizeSettingsKey(), 1024 * 1024);

    QQmlEngine engine;
    VellorCore core(&engine);
    // The slow request is started first, so it is still in flight when the large one is cut off.
    const std::unique_ptr<QObject> slow = startScriptRequest(&engine, trickle.url());
    QVERIFY(slow);
    const std::unique_ptr<QObject> large = startScriptRequest(&engine, endless.url());
    QVERIFY(large);

    QTRY_VERIFY_WITH_TIMEOUT(large->property("done").toBool(), 10000);
    QCOMPARE(large->property("status").toInt(), 0);
    // All 20 'y's arriving after the large reply failed shows that closing its connection left
    // this one running.
    QTRY_VERIFY_WITH_TIMEOUT(slow->property("done").toBool(), 10000);
    QCOMPARE(slow->property("status").toInt(), 200);
    QCOMPARE(slow->property("text").toString(), QString(20, QLatin1Char('y')));
    QTRY_COMPARE_WITH_TIMEOUT(endless.openConnections(), 0, 5000);
}

void TestShellServices::engineRedirectRules_data()
{
    // Every row appears twice, once per client. The "to" column also takes "loop".
    QTest::addColumn<bool>("script"); // an XMLHttpRequest, or a web call on the core's manager
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("from"); // "http" or "https"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("to"); // "same", "other" or "file"
    QTest::addColumn<QByteArray>("reached"); // what /echo gave back; empty: refused

    for (const bool script : { true, false }) {
        const char *client = script ? "script" : "web call";
        QTest::addRow("%s: GET 302 to another origin", client)
                << script << QByteArray("GET") << "http" << 302 << "other" << QByteArray("GET ");
        QTest::addRow("%s: GET 301 within the origin", client)
                << script << QByteArray("GET") << "http" << 301 << "same" << QByteArray("GET ");
        QTest::addRow("%s: POST 307 to another origin", client)
                << script << QByteArray("POST") << "http" << 307 << "other" << QByteArray();
        QTest::addRow("%s: POST 308 to another origin", client)
                << script << QByteArray("POST") << "http" << 308 << "other" << QByteArray();
        // A 302 turns the POST into a GET without the body, so "GET " comes back. The 307 and 308
        // rows to another origin would resend the body and are refused.
        QTest::addRow("%s: POST 302 to another origin", client)
                << script << QByteArray("POST") << "http" << 302 << "other" << QByteArray("GET ");
        // Within the origin a 307 keeps both the method and the body.
        QTest::addRow("%s: POST 307 within the origin", client)
                << script << QByteArray("POST") << "http" << 307 << "same"
                << QByteArray("POST apikey=k1");
        QTest::addRow("%s: GET 302 from https to http", client)
                << script << QByteArray("GET") << "https" << 302 << "other" << QByteArray();
        QTest::addRow("%s: POST 307 from https to http", client)
                << script << QByteArray("POST") << "https" << 307 << "other" << QByteArray();
        QTest::addRow("%s: GET 302 to a local file", client)
                << script << QByteArray("GET") << "http" << 302 << "file" << QByteArray();
        QTest::addRow("%s: GET into a redirect loop", client)
                << script << QByteArray("GET") << "http" << 302 << "loop" << QByteArray();
    }
}

// Every request through the manager the core gives the engine is held to the
// web calls' redirect rules, also a script's own XMLHttpRequest, which would
// follow any redirect with every header it set.
void TestShellServices::engineRedirectRules()
{
    QFETCH(bool, script);
    QFETCH(QByteArray, method);
    QFETCH(QString, from);
    QFETCH(int, status);
    QFETCH(QString, to);
    QFETCH(QByteArray, reached);

    // Requests from earlier rows are forgotten, so the counts below cover only this row.
    server_.clearRequests();
    otherOrigin_.clearRequests();
    tlsServer_.clearRequests();
    // For the loop and file rows, second is first and is not used.
    HttpTestServer &first = from == QLatin1String("https") ? tlsServer_ : server_;
    HttpTestServer &second = to == QLatin1String("other") ? otherOrigin_ : first;
    QString url;
    if (to == QLatin1String("loop"))
        url = first.url(QStringLiteral("/loop"));
    else if (to == QLatin1String("file"))
        url = redirectUrl(first, status, QUrl::fromLocalFile(QDir::homePath()).toString());
    else
        url = redirectUrl(first, status, second.url(QStringLiteral("/echo")));

    // The HTTPS server's certificate is let through by its pin.
    QSettings *settings = SettingsGroup::settings();
    // The pin lets the HTTPS server through. It is written before the core is made and removed
    // right after, as in certificateCheck.
    settings->setValue(QStringLiteral("network/serviceDomain"), QStringLiteral("127.0.0"));
    settings->setValue(QStringLiteral("network/pinnedDigests"),
                       QStringList{ VellorCore::certificateDigest(certificate_) });
    QQmlEngine engine;
    VellorCore core(&engine);
    settings->remove(QStringLiteral("network"));

    // Only a POST carries a body.
    const QByteArray body = method == "POST" ? QByteArray("apikey=k1") : QByteArray();
    bool succeeded = false;
    QByteArray answer;
    if (script) {
        // The script sets no Cookie, while the web call does, so the cross-origin check on Cookie
        // matters only for the web call.
        const QVariantMap headers{ { QStringLiteral("Authorization"), QStringLiteral("Bearer t") },
                                   { QStringLiteral("X-Api-Key"), QStringLiteral("k2") },
                                   { QStringLiteral("Accept"), QStringLiteral("text/plain") } };
        const std::unique_ptr<QObject> object =
                startScriptCall(&engine, method, url, headers, body);
        QVERIFY(object);
        QTRY_VERIFY_WITH_TIMEOUT(object->property("done").toBool(), Timeout);
        // Any answer other than 200 must be status 0, meaning no HTTP response was delivered to
        // the script.
        succeeded = object->property("status").toInt() == 200;
        answer = object->property("text").toString().toUtf8();
        if (!succeeded)
            QCOMPARE(object->property("status").toInt(), 0);
    } else {
        WebCall call;
        call.setNetworkAccessManager(core.networkAccessManager());
        call.setRequestHeader("Authorization", "Bearer t");
        call.setRequestHeader("Cookie", "session=42");
        call.setRequestHeader("X-Api-Key", "k2");
        call.setRequestHeader("Accept", "text/plain");
        QSignalSpy succeededSpy(&call, &WebCall::success);
        QSignalSpy failed(&call, &WebCall::error);
        if (method == "POST")
            call.post(url, body);
        else
            call.get(url);
        // Exactly one of success or error must be emitted.
        QTRY_COMPARE_WITH_TIMEOUT(succeededSpy.size() + failed.size(), 1, Timeout);
        succeeded = succeededSpy.size() == 1;
        answer = call.replyData();
    }

    // 21 requests: the first one and twenty followed redirects before the client gives up.
    if (to == QLatin1String("loop"))
        QCOMPARE(first.requestsFor("/loop").size(), 21);
    else
        QCOMPARE(first.requestsFor("/redirect").size(), 1);
    // Before counting, all replies are waited for, so a follow that arrives late would still show
    // up as an /echo request.
    if (reached.isEmpty()) {
        QVERIFY(!succeeded);
        QVERIFY(TovelTest::waitUntilRepliesFinished(core.networkAccessManager(), Timeout));
        QCOMPARE(server_.requestsFor("/echo").size(), 0);
        QCOMPARE(otherOrigin_.requestsFor("/echo").size(), 0);
        QCOMPARE(tlsServer_.requestsFor("/echo").size(), 0);
        return;
    }
    QVERIFY(succeeded);
    QCOMPARE(answer, reached);
    const QList<TovelTest::HttpRequest> arrived = second.requestsFor("/echo");
    QCOMPARE(arrived.size(), 1);
    const TovelTest::HttpRequest &request = arrived.first();
    // Accept is kept on every redirect that is followed.
    QCOMPARE(request.header("Accept"), QByteArray("text/plain"));
    // Across origins the credential headers are dropped. Within the origin they are sent again.
    if (to == QLatin1String("other")) {
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("X-Api-Key"));
        QVERIFY(!request.hasHeader("Cookie"));
    } else {
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer t"));
        QCOMPARE(request.header("X-Api-Key"), QByteArray("k2"));
    }
}

void TestShellServices::diagnosticsWithoutPlayerCore()
{
    // This core is not initialised, so every benchmark refuses to run and none is left running.
    VellorCore core;
    Tests tests(&core);
    QVERIFY(!tests.runDatabaseBenchmark());
    QVERIFY(!tests.runCoverArtBenchmark(3));
    QVERIFY(!tests.runMemoryTortureTest(3));
    // A null playlist is refused too.
    QVERIFY(!tests.runAspectBenchmark(nullptr, QStringLiteral("aspect"), 1));
    QVERIFY(!tests.runMorvaneBackendBenchmark());
    QVERIFY(!tests.benchmarkRunning());
}

void TestShellServices::diagnosticsOnEmptyLibrary()
{
    VellorCore core;
    core.init();
    auto *tests = new Tests(&core);
    // The catcher is made after init, and the list is cleared, so only benchmark messages are
    // checked.
    MessageCatcher catcher;
    MessageCatcher::lines().clear();
    // Would look for 30000 media items for ever.
    QVERIFY(!tests->runDatabaseBenchmark());
    QVERIFY(MessageCatcher::lines().contains(
            QStringLiteral("Benchmark stopped: the media library is empty.")));
    // Would divide by the length of an empty list.
    QVERIFY(!tests->runMemoryTortureTest(5));
    QVERIFY(MessageCatcher::lines().contains(
            QStringLiteral("Benchmark stopped: the list is empty.")));
    // The cover art benchmark also refuses an empty library; its message is not checked.
    QVERIFY(!tests->runCoverArtBenchmark(5));

    // 0 loops: one update, and no time per update.
    PlayList *music = core.playListController()->playList(QStringLiteral("playlist"));
    MessageCatcher::lines().clear();
    // Zero loops still run: exactly one line is logged, without a time per update.
    QVERIFY(tests->runAspectBenchmark(music, QStringLiteral("aspect"), 0));
    QCOMPARE(MessageCatcher::lines().size(), 1);
    QVERIFY(MessageCatcher::lines().first().startsWith(QStringLiteral("Benchmark: 0 times")));
    QVERIFY(!MessageCatcher::lines().first().contains(QStringLiteral("per update")));
}

void TestShellServices::alignedTimerFiresAndReportsErrors()
{
    QSystemAlignedTimer timer;
    QSignalSpy errors(&timer, &QSystemAlignedTimer::error);
    QSignalSpy timeouts(&timer, &QSystemAlignedTimer::timeout);
    // A first argument above the second is refused at once with InvalidArgument, one error signal,
    // and no start.
    timer.start(5, 2);
    QCOMPARE(timer.lastError(), QSystemAlignedTimer::InvalidArgument);
    QCOMPARE(errors.size(), 1);
    QVERIFY(!timer.isActive());

    timer.setSingleShot(true);
    // 0 and 1 are valid. As a single shot the timer fires once and is inactive afterwards.
    timer.start(0, 1);
    QCOMPARE(timer.lastError(), QSystemAlignedTimer::NoError);
    QVERIFY(timeouts.wait(Timeout));
    QCOMPARE(timeouts.size(), 1);
    QVERIFY(!timer.isActive());
}

void TestShellServices::findDataDirCandidateOrder_data()
{
    // Places relative to the program's folder; the two system folders in
    // between are left out, a test cannot make them.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("found"); // null: none

    // The none row is the only one with a null string and the only one expecting no folder. The
    // first row's empty place stands for the program's own folder.
    QTest::newRow("none") << QStringList{} << QString();
    // Each row makes several places and expects the one that comes first. The rows give this
    // order: beside the program, ../Resources/, distro/, ../, ../distro/, ../vellora/,
    // ../vellora/distro/.
    QTest::newRow("beside the program first") << QStringList{ "../", "../Resources/", "" } << "";
    QTest::newRow("bundle resources before distro")
            << QStringList{ "distro/", "../Resources/" } << "../Resources/";
    QTest::newRow("distro before the parent") << QStringList{ "../", "distro/" } << "distro/";
    QTest::newRow("parent before its distro")
            << QStringList{ "../vellora/", "../distro/", "../" } << "../";
    QTest::newRow("parent's distro before the source folder")
            << QStringList{ "../vellora/distro/", "../distro/" } << "../distro/";
    QTest::newRow("source folder before its distro")
            << QStringList{ "../vellora/distro/", "../vellora/" } << "../vellora/";
    QTest::newRow("last place") << QStringList{ "../vellora/distro/" } << "../vellora/distro/";
}

void TestShellServices::findDataDirCandidateOrder()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, found);

    const QString app = GlobalConfiguration::instance()->appDir();
    // Places are appended directly, so appDir has to end with a slash.
    QVERIFY(app.endsWith(QLatin1Char('/')));
    // A name no installed program uses, so that only these folders exist.
    const QString subDir =
            QStringLiteral("datadir-probe-%1").arg(QCoreApplication::applicationPid());
    QStringList made;
    // Runs on every exit. It removes each made folder, then walks upward removing distro, vellora
    // or Resources folders while they are empty. For app/../vellora/distro/datadir-probe-N it
    // removes the probe, then distro, then vellora. rmdir fails on a folder that is not empty,
    // which ends the walk.
    const auto removeMade = qScopeGuard([&made] {
        for (const QString &dir : made) {
            QDir(dir).removeRecursively();
            // Folders the test made on the way, when nothing else is in them.
            QDir parent(QFileInfo(dir).path());
            while (parent.dirName() == QLatin1String("distro")
                   || parent.dirName() == QLatin1String("vellora")
                   || parent.dirName() == QLatin1String("Resources")) {
                if (!QDir().rmdir(parent.path()))
                    break;
                parent.setPath(QFileInfo(parent.path()).path());
            }
        }
    });
    for (const QString &place : existing) {
        const QString dir = app + place + subDir;
        // A folder left over from before would make the expected answer wrong, so it stops the row
        // instead.
        QVERIFY2(!QDir(dir).exists(), qPrintable(dir));
        QVERIFY(QDir().mkpath(dir));
        made.append(dir);
    }
    // The result is a full path: appDir, the found place, then the probe name.
    const QString result = findDataDir(subDir);
    if (found.isNull())
        QCOMPARE(result, QString());
    else
        QCOMPARE(result, app + found + subDir);
}

VELLORA_TEST_MAIN(TestShellServices)
#include "tst_shellservices.moc"
