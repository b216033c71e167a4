/*
 * Exercises WebCall and BinaryFileDownloader, which is passed wherever a WebCall is expected,
 * against HttpTestServer instances running in this process. These are a plain server with many
 * canned routes, a second origin on another port, and an HTTPS server whose certificate is added
 * to the default TLS configuration. initTestCase builds the routes once and init clears the
 * recorded requests, so each test reads only the requests it caused. A CallRecorder logs a call's
 * attributesChanged, success and error signals in order, and tests wait with QTRY until its
 * finished count reaches the number of requests made. Limits read from the settings are set just
 * before a WebCall is constructed and removed just after, because the call keeps what it read at
 * construction.
 */
#include "binaryfiledownloader.h"
#include "httptestserver.h"
#include "settingsgroup.h"
#include "testsupport.h"
#include "webcall.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

using TovelTest::HttpRequest;
using TovelTest::HttpTestServer;

namespace {

// Upper bound in milliseconds for each QTRY wait and signal wait below.
constexpr int Timeout = 15000;

// What a call said, in the order it said it.
class CallRecorder
{
public:
    // Each connection uses the call as its context, so it ends when the call is destroyed, as
    // happens with autoDelete.
    explicit CallRecorder(WebCall *call)
    {
        QObject::connect(call, &WebCall::attributesChanged, call,
                         [this] { events.append(QStringLiteral("attributesChanged")); });
        QObject::connect(call, &WebCall::success, call, [this](const QByteArray &data) {
            events.append(QStringLiteral("success"));
            successes.append(data);
        });
        QObject::connect(call, &WebCall::error, call, [this](int code, const QString &text) {
            events.append(QStringLiteral("error"));
            errors.append({ code, text });
        });
    }

    // Number of replies that ended, counting successes and errors alike; tests wait on this after
    // each request.
    int finished() const { return int(successes.size() + errors.size()); }

    QStringList events;
    QList<QByteArray> successes;
    QList<QPair<int, QString>> errors;
};

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Whatever";
    }
}

// The routes the second origin and the HTTPS server answer: /echo gives
// the method and body back, /redirect?status=N&to=URL redirects.
void addEchoAndRedirect(HttpTestServer &server)
{
    server.route("/echo", [](const HttpRequest &request) {
        return HttpTestServer::response(200, "OK", request.method + '\n' + request.body);
    });
    server.route("/redirect", [](const HttpRequest &request) {
        // The query after '?' is parsed on its own, and to is fully decoded because redirectUrl
        // percent-encodes it: to=%2Fecho becomes the location /echo.
        const QUrlQuery query(
                QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
        return HttpTestServer::redirect(
                query.queryItemValue(QStringLiteral("status")).toInt(),
                query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).toUtf8());
    });
}

// A manager that watches its replies: how many bytes one held at most before
// its reader took them, and how many had arrived in all.
class WatchingManager : public QNetworkAccessManager
{
public:
    // Largest bytesAvailable seen on any reply, sampled before the reply's reader drains it.
    qint64 largestHeld = 0;
    // Highest cumulative byte count that downloadProgress reported for any reply.
    qint64 arrived = 0;

protected:
    // Once this manager is set on a call, every request the call makes passes through here, so
    // each of its replies gets both watchers.
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        QNetworkReply *reply =
                QNetworkAccessManager::createRequest(operation, request, outgoingData);
        // Connected before the reader's own handlers, so that it sees what the
        // reply holds before anyone takes it.
        connect(reply, &QNetworkReply::readyRead, this,
                [this, reply] { largestHeld = qMax(largestHeld, reply->bytesAvailable()); });
        // downloadProgress reports a running total, so the maximum is the total received so far.
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received) {
            largestHeld = qMax(largestHeld, reply->bytesAvailable());
            arrived = qMax(arrived, received);
        });
        return reply;
    }
};

// Builds a /redirect URL on from that answers with status and points at to; because to is
// percent-encoded, a redirect URL can itself be nested as the target, as in
// redirectWithinTheOriginKeepsCredentials.
QString redirectUrl(const HttpTestServer &from, int status, const QString &to)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("status"), QString::number(status));
    query.addQueryItem(QStringLiteral("to"), QString::fromLatin1(QUrl::toPercentEncoding(to)));
    return from.url(QStringLiteral("/redirect?") + query.toString());
}

} // namespace

// Web calls and binary downloads against a real HTTP server in this
// process, from C++ and from scripts of a real QML engine.
class TestWebCall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void statusCodeIsZeroBeforeFirstReply();
    void getDeliversBody();
    void callOutsideQmlMakesItsOwnManager();
    void postSendsBody();
    void headerValuesJoinNewestFirst();
    void headersSortedByKey();
    void clearRequestHeaders();
    void statusCodes_data();
    void statusCodes();
    void errorKeepsEarlierReplyData();
    void redirects_data();
    void redirects();
    void redirectCarriesHeadersAgain();
    void redirectToAnotherOriginDropsCredentials_data();
    void redirectToAnotherOriginDropsCredentials();
    void redirectWithinTheOriginKeepsCredentials();
    void redirectFromHttpsToHttpRefused_data();
    void redirectFromHttpsToHttpRefused();
    void transferTimeoutEndsAStalledCall();
    void transferTimeoutComesFromTheSettings();
    void requestDeadlineEndsATrickle();
    void replyLargerThanTheLimitFails_data();
    void replyLargerThanTheLimitFails();
    void endlessReplyIsTakenAsItArrives();
    void redirectLoopEnds();
    void redirectToLocalFileRefused();
    void onlyHttpIsAskedFor_data();
    void onlyHttpIsAskedFor();
    void replyTextUsesTheCharset_data();
    void replyTextUsesTheCharset();
    void binaryDownloadToFile();
    void connectionRefused();
    void brokenAnswers_data();
    void brokenAnswers();
    void severalRequestsInFlight();
    void autoDeleteSignal();
    void autoDeleteAfterReply_data();
    void autoDeleteAfterReply();
    void invalidSender();
    void invalidSenderWithAutoDelete();
    void destroyingCallAbortsRequestsOnSharedManager();
    void qmlDownloaderUsesEngineManager();
    void qmlPostWithScriptHeaders();
    void qmlDownloaderReportsErrors();

private:
    // The file whose contents must never come back in a reply or in error text; it is only
    // reachable through file: URLs.
    QString secretPath() const { return dir_.filePath(QStringLiteral("secret.txt")); }

    HttpTestServer server_;
    HttpTestServer otherOrigin_; // another port of the same host
    // Serves the same echo and redirect routes over TLS, using the certificate and key loaded in
    // initTestCase.
    HttpTestServer tlsServer_;
    QTemporaryDir dir_;
    // Random bytes that are also written to source.bin and served by /binary; the downloader tests
    // compare against them.
    QByteArray binary_;
};

void TestWebCall::initTestCase()
{
    // A proxy from the environment must not stand between us and 127.0.0.1.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Makes import Tovel 1.0 in the QML scenes resolve BinaryFileDownloader.
    qmlRegisterType<BinaryFileDownloader>("Tovel", 1, 0, "BinaryFileDownloader");
    QVERIFY(dir_.isValid());

    // A fixed seed gives the same content on every run; at 300007 bytes it exceeds the 100000-byte
    // limit used in replyLargerThanTheLimitFails.
    binary_.resize(300007);
    QRandomGenerator random(509);
    for (char &byte : binary_)
        byte = char(random.bounded(256));
    QVERIFY(VelloraTest::writeFile(dir_.filePath(QStringLiteral("source.bin")), binary_));
    QVERIFY(VelloraTest::writeFile(secretPath(), "the secret"));

    server_.route("/text", HttpTestServer::response(200, "OK", "hello"));
    server_.route("/echo", [](const HttpRequest &request) {
        return HttpTestServer::response(200, "OK", request.method + '\n' + request.body);
    });
    server_.route("/status", [](const HttpRequest &request) {
        // The query is read as a plain number, e.g. /status?404 answers 404 with the reason Not
        // Found.
        const int status = request.target.mid(request.target.indexOf('?') + 1).toInt();
        // A 204 answer carries no body, so the 204 success row expects empty data.
        const QByteArray body = status == 204 ? QByteArray() : "status body";
        return HttpTestServer::response(status, reasonFor(status), body);
    });
    server_.route("/redirect", [](const HttpRequest &request) {
        const QUrlQuery query(
                QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
        return HttpTestServer::redirect(
                query.queryItemValue(QStringLiteral("status")).toInt(),
                query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).toUtf8());
    });
    // Redirects to itself without end, for redirectLoopEnds.
    server_.route("/loop", HttpTestServer::redirect(302, "/loop"));
    // Points a redirect at a file: URL of the secret file, which the call must refuse to follow.
    server_.route("/to-file",
                  HttpTestServer::redirect(302, QUrl::fromLocalFile(secretPath()).toEncoded()));
    const QString sourcePath = dir_.filePath(QStringLiteral("source.bin"));
    // Reads source.bin at request time and sets a cookie, which qmlDownloaderUsesEngineManager
    // later finds in the engine's cookie jar.
    server_.route("/binary", [sourcePath](const HttpRequest &) {
        return HttpTestServer::response(
                200, "OK", VelloraTest::readFile(sourcePath),
                { "Content-Type: application/octet-stream", "Set-Cookie: fetched=yes; Path=/" });
    });
    // Raw answer without Content-Length: the body only ends when the server closes the connection,
    // so its size is unknown until then.
    server_.route("/unannounced", [sourcePath](const HttpRequest &) {
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + VelloraTest::readFile(sourcePath);
    });
    server_.route("/hang", HttpTestServer::noAnswer());
    // An empty answer: the connection closes without any response.
    server_.route("/close", QByteArray());
    // The length is given explicitly because the bytes begin with a NUL, which would end a C
    // string early.
    server_.route("/garbage", QByteArray("\x00\xff\xfeNOT HTTP AT ALL\r\n\r\n", 22));
    // Announces far more than the five bytes it sends before closing.
    server_.route("/truncated",
                  "HTTP/1.1 200 OK\r\nContent-Length: 999999\r\nConnection: close\r\n\r\nshort");
    server_.route("/bad-status-line", "HTTP/1.1 abc\r\n\r\n");
    QVERIFY(server_.listen());

    // Same host as server_ on another port, which makes it a different origin for the redirect
    // tests.
    addEchoAndRedirect(otherOrigin_);
    QVERIFY(otherOrigin_.listen());

    // The HTTPS server's self-signed certificate is trusted by every
    // connection of this process.
    const QString tls = QStringLiteral(VELLORA_FIXTURES_DIR "/tls/");
    const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(tls + QStringLiteral("loopback.crt"));
    QCOMPARE(certificates.size(), 1);
    const QSslKey key(VelloraTest::readFile(tls + QStringLiteral("loopback.key")), QSsl::Rsa);
    QVERIFY(!key.isNull());
    // Later connections start from the default configuration, so adding the certificate as a CA
    // lets every later HTTPS request accept tlsServer_.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(trusted);
    addEchoAndRedirect(tlsServer_);
    QVERIFY(tlsServer_.listenTls(certificates.first(), key));
}

void TestWebCall::init()
{
    // Routes persist across tests, but the recorded requests are cleared so that counts such as
    // requests().size() start at zero.
    server_.clearRequests();
    otherOrigin_.clearRequests();
    tlsServer_.clearRequests();
}

void TestWebCall::statusCodeIsZeroBeforeFirstReply()
{
    WebCall call;
    // Every reply attribute starts empty or zero, and autoDelete is off by default.
    QCOMPARE(call.statusCode(), 0);
    QCOMPARE(call.reasonPhrase(), QString());
    QCOMPARE(call.errorCode(), 0);
    QVERIFY(call.replyData().isEmpty());
    QCOMPARE(call.autoDelete(), false);
    call.get(server_.url(QStringLiteral("/text")));
    // Still nothing: the reply has not finished yet.
    QCOMPARE(call.statusCode(), 0);
}

void TestWebCall::getDeliversBody()
{
    WebCall call;
    CallRecorder recorder(&call);
    call.get(server_.url(QStringLiteral("/text")));
    // QTRY keeps the event loop running, which the reply needs in order to finish.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    // attributesChanged is emitted before success, once per reply.
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "success" }));
    QCOMPARE(recorder.successes.first(), QByteArray("hello"));
    QCOMPARE(call.replyData(), QByteArray("hello"));
    // replyData can also be read as a Qt property, the way scripts read it.
    QCOMPARE(call.property("replyData").toByteArray(), QByteArray("hello"));
    QCOMPARE(call.statusCode(), 200);
    QCOMPARE(call.reasonPhrase(), QStringLiteral("OK"));
    QCOMPARE(call.errorCode(), 0);
    QCOMPARE(server_.requests().size(), 1);
    QCOMPARE(server_.requests().first().method, QByteArray("GET"));
}

void TestWebCall::callOutsideQmlMakesItsOwnManager()
{
    WebCall call;
    // Outside QML there is no manager before the first request; the first get creates one owned by
    // the call, and the second get reuses it.
    QVERIFY(!call.networkAccessManager());
    CallRecorder recorder(&call);
    call.get(server_.url(QStringLiteral("/text")));
    QNetworkAccessManager *manager = call.networkAccessManager();
    QVERIFY(manager);
    QCOMPARE(manager->parent(), &call);
    call.get(server_.url(QStringLiteral("/text")));
    QCOMPARE(call.networkAccessManager(), manager);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 2, Timeout);
}

void TestWebCall::postSendsBody()
{
    WebCall call;
    CallRecorder recorder(&call);
    call.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    call.post(server_.url(QStringLiteral("/echo")), "a=1&b=%20two");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    // /echo answers with the method, a newline and the request body, so the body arrived byte for
    // byte, with %20 left as sent.
    QCOMPARE(recorder.successes.value(0), QByteArray("POST\na=1&b=%20two"));
    const HttpRequest request = server_.requests().value(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.body, QByteArray("a=1&b=%20two"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

void TestWebCall::headerValuesJoinNewestFirst()
{
    WebCall call;
    CallRecorder recorder(&call);
    // Setting the same name three times keeps all three values: they go out as one header line,
    // joined with commas, newest first.
    call.setRequestHeader("X-Multi", "a");
    call.setRequestHeader("X-Multi", "b");
    call.setRequestHeader("X-Multi", "c");
    call.get(server_.url(QStringLiteral("/echo")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    const HttpRequest request = server_.requests().value(0);
    int count = 0;
    for (const auto &header : request.headers)
        count += header.first.compare("X-Multi", Qt::CaseInsensitive) == 0;
    QCOMPARE(count, 1);
    QCOMPARE(request.header("X-Multi"), QByteArray("c,b,a"));
}

void TestWebCall::headersSortedByKey()
{
    WebCall call;
    CallRecorder recorder(&call);
    // Set in the order Z, A, M but sent as Alpha, Mike, Zulu: headers are ordered by key, not by
    // when they were set.
    call.setRequestHeader("X-Zulu", "z");
    call.setRequestHeader("X-Alpha", "a");
    call.setRequestHeader("X-Mike", "m");
    call.get(server_.url(QStringLiteral("/echo")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QList<QByteArray> own;
    for (const auto &header : server_.requests().value(0).headers) {
        if (header.first.startsWith("X-"))
            own.append(header.first + '=' + header.second);
    }
    QCOMPARE(own, QList<QByteArray>({ "X-Alpha=a", "X-Mike=m", "X-Zulu=z" }));
}

void TestWebCall::clearRequestHeaders()
{
    WebCall call;
    CallRecorder recorder(&call);
    call.setRequestHeader("X-Gone", "1");
    // Clearing drops everything set before it; headers set afterwards are sent as usual.
    call.clearRequestHeaders();
    call.setRequestHeader("X-Kept", "2");
    call.get(server_.url(QStringLiteral("/echo")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    const HttpRequest request = server_.requests().value(0);
    QVERIFY(!request.hasHeader("X-Gone"));
    QCOMPARE(request.header("X-Kept"), QByteArray("2"));
}

void TestWebCall::statusCodes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QByteArray>("body");

    // 2xx codes succeed with the body as data; in the error rows a fresh call's replyData stays
    // empty, because the failing reply does not fill it.
    QTest::newRow("200") << 200 << true << 0 << QByteArray("status body");
    QTest::newRow("201") << 201 << true << 0 << QByteArray("status body");
    QTest::newRow("204 without body") << 204 << true << 0 << QByteArray();
    QTest::newRow("403") << 403 << false << int(QNetworkReply::ContentAccessDenied) << QByteArray();
    QTest::newRow("404") << 404 << false << int(QNetworkReply::ContentNotFoundError)
                         << QByteArray();
    QTest::newRow("500") << 500 << false << int(QNetworkReply::InternalServerError) << QByteArray();
}

void TestWebCall::statusCodes()
{
    QFETCH(int, status);
    QFETCH(bool, succeeds);
    QFETCH(int, errorCode);
    QFETCH(QByteArray, body);

    WebCall call;
    CallRecorder recorder(&call);
    call.get(server_.url(QStringLiteral("/status?%1").arg(status)));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    // statusCode and reasonPhrase come from the reply whether it succeeds or fails.
    QCOMPARE(call.statusCode(), status);
    QCOMPARE(call.reasonPhrase(), QString::fromLatin1(reasonFor(status)));
    if (succeeds) {
        QCOMPARE(recorder.events, QStringList({ "attributesChanged", "success" }));
        QCOMPARE(recorder.successes.first(), body);
        QCOMPARE(call.replyData(), body);
        QCOMPARE(call.errorCode(), 0);
    } else {
        QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
        QCOMPARE(recorder.errors.first().first, errorCode);
        QCOMPARE(call.errorCode(), errorCode);
        QVERIFY(!call.errorText().isEmpty());
        // The error signal carries the same text that the call keeps in errorText.
        QCOMPARE(recorder.errors.first().second, call.errorText());
        QVERIFY(call.replyData().isEmpty());
    }
}

void TestWebCall::errorKeepsEarlierReplyData()
{
    WebCall call;
    CallRecorder recorder(&call);
    call.get(server_.url(QStringLiteral("/text")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    call.get(server_.url(QStringLiteral("/status?404")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 2, Timeout);
    // The 404 leaves replyData as the earlier success set it, while errorCode and statusCode take
    // the failed reply's values.
    QCOMPARE(call.replyData(), QByteArray("hello"));
    QCOMPARE(call.errorCode(), int(QNetworkReply::ContentNotFoundError));
    QCOMPARE(call.statusCode(), 404);

    // A later success leaves the error of the earlier reply in place.
    call.get(server_.url(QStringLiteral("/echo")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 3, Timeout);
    QCOMPARE(call.replyData(), QByteArray("GET\n"));
    QCOMPARE(call.errorCode(), int(QNetworkReply::ContentNotFoundError));
    // statusCode, unlike errorCode, follows every reply.
    QCOMPARE(call.statusCode(), 200);
}

void TestWebCall::redirects_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("absolute");

    // Five statuses, two methods, and absolute or relative targets give 20 rows.
    for (const int status : { 301, 302, 303, 307, 308 }) {
        for (const char *method : { "GET", "POST" }) {
            QTest::addRow("%s %d absolute", method, status) << QByteArray(method) << status << true;
            QTest::addRow("%s %d relative", method, status)
                    << QByteArray(method) << status << false;
        }
    }
}

void TestWebCall::redirects()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, absolute);

    // A relative target is resolved against the redirecting server, so both forms reach the same
    // /echo.
    const QString target =
            absolute ? server_.url(QStringLiteral("/echo")) : QStringLiteral("/echo");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("status"), QString::number(status));
    query.addQueryItem(QStringLiteral("to"), QString::fromLatin1(QUrl::toPercentEncoding(target)));
    const QString url = server_.url(QStringLiteral("/redirect?") + query.toString());

    WebCall call;
    CallRecorder recorder(&call);
    call.setRequestHeader("Content-Type", "text/plain");
    if (method == "POST")
        call.post(url, "the body");
    else
        call.get(url);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    // Only the final reply speaks.
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "success" }));
    const QByteArray expectedBody = method == "POST" ? QByteArray("the body") : QByteArray();
    // For example, a POST through 303 echoes "POST\nthe body" and a GET echoes "GET\n".
    QCOMPARE(recorder.successes.first(), method + '\n' + expectedBody);
    QCOMPARE(call.statusCode(), 200);

    const QList<HttpRequest> requests = server_.requests();
    // Exactly two requests reach the server: the redirect, then the echo.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).path, QByteArray("/redirect"));
    QCOMPARE(requests.at(1).path, QByteArray("/echo"));
    // A redirected POST is posted again with its body, whatever the status.
    QCOMPARE(requests.at(1).method, method);
    QCOMPARE(requests.at(1).body, expectedBody);
}

void TestWebCall::redirectCarriesHeadersAgain()
{
    WebCall call;
    CallRecorder recorder(&call);
    call.setRequestHeader("X-Token", "one");
    call.setRequestHeader("X-Token", "two");
    call.get(server_.url(QStringLiteral("/redirect?status=302&to=%2Fecho")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    const QList<HttpRequest> requests = server_.requests();
    QCOMPARE(requests.size(), 2);
    // The joined value goes out unchanged on both the first request and the redirected one.
    QCOMPARE(requests.at(0).header("X-Token"), QByteArray("two,one"));
    QCOMPARE(requests.at(1).header("X-Token"), QByteArray("two,one"));
}

// For another origin, every GET and any POST through 301, 302 or 303 arrives as a GET without a
// body; a POST through 307 or 308 would need its body resent and is refused. The two HTTPS rows
// show the same split when the second origin is tlsServer_.
void TestWebCall::redirectToAnotherOriginDropsCredentials_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("tls"); // the second origin is the HTTPS server
    // The body would have to go along: the redirect is refused, and nothing
    // reaches the second origin.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("method2"); // what reaches the second origin
    QTest::addColumn<QByteArray>("body2");

    for (const int status : { 301, 302, 303, 307, 308 }) {
        const QByteArray code = QByteArray::number(status);
        // 307 and 308 are the statuses that keep the method and body on a redirect.
        const bool asksForBody = status == 307 || status == 308;
        QTest::newRow("GET " + code) << QByteArray("GET") << status << false << false
                                     << QByteArray("GET") << QByteArray();
        QTest::newRow("POST " + code) << QByteArray("POST") << status << false << asksForBody
                                      << QByteArray("GET") << QByteArray();
    }
    QTest::newRow("POST 307 to https")
            << QByteArray("POST") << 307 << true << true << QByteArray("GET") << QByteArray();
    QTest::newRow("POST 302 to https")
            << QByteArray("POST") << 302 << true << false << QByteArray("GET") << QByteArray();
}

void TestWebCall::redirectToAnotherOriginDropsCredentials()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, tls);
    QFETCH(bool, refused);
    QFETCH(QByteArray, method2);
    QFETCH(QByteArray, body2);

    // Plain rows go to otherOrigin_, the HTTPS rows to tlsServer_.
    HttpTestServer &second = tls ? tlsServer_ : otherOrigin_;
    WebCall call;
    CallRecorder recorder(&call);
    // Authorization, Cookie, Proxy-Authorization and two custom headers are expected to stay
    // behind, while Accept and Accept-Language are expected to travel along.
    call.setRequestHeader("Authorization", "Basic bWU6c2VjcmV0");
    call.setRequestHeader("cookie", "session=42");
    call.setRequestHeader("Proxy-Authorization", "Basic cHJveHk6c2VjcmV0");
    call.setRequestHeader("X-Token", "for the first server");
    call.setRequestHeader("X-Api-Key", "abc123");
    call.setRequestHeader("Accept", "text/plain");
    call.setRequestHeader("Accept-Language", "fi");
    const QString url = redirectUrl(server_, status, second.url(QStringLiteral("/echo")));
    if (method == "POST")
        call.post(url, "user=me&password=secret");
    else
        call.get(url);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);

    // The first server still receives everything, so headers are dropped only on the hop to the
    // other origin.
    const HttpRequest first = server_.requestsFor("/redirect").value(0);
    QCOMPARE(first.header("Authorization"), QByteArray("Basic bWU6c2VjcmV0"));
    QCOMPARE(first.header("Cookie"), QByteArray("session=42"));
    QCOMPARE(first.header("X-Api-Key"), QByteArray("abc123"));
    const QList<HttpRequest> arrived = second.requestsFor("/echo");
    if (refused) {
        QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
        // A refused redirect reports InsecureRedirectError and keeps the redirect's own status.
        QCOMPARE(call.errorCode(), int(QNetworkReply::InsecureRedirectError));
        QCOMPARE(call.statusCode(), status);
        // Every reply of the manager has ended before the check, so a late request to the second
        // origin would already have been recorded.
        QVERIFY(TovelTest::waitUntilRepliesFinished(call.networkAccessManager(), Timeout));
        QCOMPARE(second.requestsFor("/echo").size(), 0);
        return;
    }
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "success" }));
    QCOMPARE(recorder.successes.first(), method2 + '\n' + body2);
    QCOMPARE(arrived.size(), 1);
    const HttpRequest &request = arrived.first();
    QVERIFY(!request.hasHeader("Authorization"));
    QVERIFY(!request.hasHeader("Cookie"));
    QVERIFY(!request.hasHeader("Proxy-Authorization"));
    // Custom headers are dropped as well, while Accept and Accept-Language pass through.
    QVERIFY(!request.hasHeader("X-Token"));
    QVERIFY(!request.hasHeader("X-Api-Key"));
    QCOMPARE(request.header("Accept"), QByteArray("text/plain"));
    QCOMPARE(request.header("Accept-Language"), QByteArray("fi"));
    QCOMPARE(request.method, method2);
    QCOMPARE(request.body, body2);
}

void TestWebCall::redirectWithinTheOriginKeepsCredentials()
{
    // From the second origin back to itself after leaving the first one:
    // once left behind, the credentials stay behind.
    WebCall call;
    CallRecorder recorder(&call);
    call.setRequestHeader("Authorization", "Bearer token");
    // A same-origin 307 keeps the POST method, the body and Authorization.
    call.post(redirectUrl(server_, 307, QStringLiteral("/echo")), "body");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.successes.value(0), QByteArray("POST\nbody"));
    QCOMPARE(server_.requestsFor("/echo").value(0).header("Authorization"),
             QByteArray("Bearer token"));

    WebCall away;
    CallRecorder awayRecorder(&away);
    away.setRequestHeader("Authorization", "Bearer token");
    // server_ redirects to otherOrigin_, which redirects back to server_'s /echo.
    away.get(redirectUrl(server_, 302,
                         redirectUrl(otherOrigin_, 302, server_.url(QStringLiteral("/echo")))));
    QTRY_COMPARE_WITH_TIMEOUT(awayRecorder.finished(), 1, Timeout);
    QCOMPARE(awayRecorder.successes.value(0), QByteArray("GET\n"));
    QCOMPARE(server_.requestsFor("/echo").size(), 2);
    // The second /echo request, from this chain, carries no Authorization even though it ends on
    // the server that was first given it.
    QVERIFY(!server_.requestsFor("/echo").at(1).hasHeader("Authorization"));
}

void TestWebCall::redirectFromHttpsToHttpRefused_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sameHost"); // http on the HTTPS server's own host and port

    QTest::newRow("GET 302") << QByteArray("GET") << 302 << false;
    QTest::newRow("POST 307") << QByteArray("POST") << 307 << false;
    // Even on the HTTPS server's own host and port, plain http is refused.
    QTest::newRow("GET 301, same host and port") << QByteArray("GET") << 301 << true;
}

void TestWebCall::redirectFromHttpsToHttpRefused()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, sameHost);

    const QString target = sameHost
            ? QStringLiteral("http://127.0.0.1:%1/echo").arg(tlsServer_.port())
            : server_.url(QStringLiteral("/echo"));
    WebCall call;
    CallRecorder recorder(&call);
    call.setRequestHeader("Authorization", "Basic bWU6c2VjcmV0");
    const QString url = redirectUrl(tlsServer_, status, target);
    if (method == "POST")
        call.post(url, "password=secret");
    else
        call.get(url);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    // A redirect from https to http fails like the refused cross-origin POSTs, and the redirect's
    // status is kept.
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    QCOMPARE(call.errorCode(), int(QNetworkReply::InsecureRedirectError));
    QCOMPARE(call.statusCode(), status);
    // Only the redirect itself reached the TLS server, and no /echo request was made on either
    // server, so neither the header nor the body was sent over plain http.
    QCOMPARE(tlsServer_.requestsFor("/redirect").size(), 1);
    QVERIFY(server_.requestsFor("/echo").isEmpty());
    QVERIFY(tlsServer_.requestsFor("/echo").isEmpty());

    // The other way round is an upgrade, and followed.
    WebCall upgrade;
    CallRecorder upgradeRecorder(&upgrade);
    upgrade.get(redirectUrl(server_, 302, tlsServer_.url(QStringLiteral("/echo"))));
    QTRY_COMPARE_WITH_TIMEOUT(upgradeRecorder.finished(), 1, Timeout);
    QCOMPARE(upgradeRecorder.successes.value(0), QByteArray("GET\n"));
}

void TestWebCall::transferTimeoutEndsAStalledCall()
{
    WebCall call;
    CallRecorder recorder(&call);
    QSignalSpy changed(&call, &WebCall::transferTimeoutChanged);
    QCOMPARE(call.transferTimeout(), int(WebCall::DefaultTransferTimeout));
    // The change signal fires only when the value changes; setting 300 again emits nothing.
    call.setTransferTimeout(300);
    QCOMPARE(changed.count(), 1);
    call.setTransferTimeout(300);
    QCOMPARE(changed.count(), 1);
    // /hang never answers, so only the 300 transfer timeout can end the call.
    call.get(server_.url(QStringLiteral("/hang")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    // Either error code is accepted for a timed-out transfer.
    QVERIFY(call.errorCode() == QNetworkReply::OperationCanceledError
            || call.errorCode() == QNetworkReply::TimeoutError);

    // Zero is not stored; it restores the default.
    call.setTransferTimeout(0);
    QCOMPARE(call.transferTimeout(), int(WebCall::DefaultTransferTimeout));
}

void TestWebCall::transferTimeoutComesFromTheSettings()
{
    QSettings *settings = SettingsGroup::settings();
    // Set just before constructing and removed just after: the call reads the value at
    // construction and keeps it, and no later test sees the key.
    settings->setValue(WebCall::transferTimeoutSettingsKey(), 250);
    WebCall call;
    settings->remove(WebCall::transferTimeoutSettingsKey());
    QCOMPARE(call.transferTimeout(), 250);
    CallRecorder recorder(&call);
    call.get(server_.url(QStringLiteral("/hang")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));

    // A value that is not a number falls back to the default, just as a missing value does.
    settings->setValue(WebCall::transferTimeoutSettingsKey(), QStringLiteral("never"));
    WebCall unreadable;
    settings->remove(WebCall::transferTimeoutSettingsKey());
    QCOMPARE(unreadable.transferTimeout(), int(WebCall::DefaultTransferTimeout));
    QCOMPARE(WebCall().transferTimeout(), int(WebCall::DefaultTransferTimeout));
}

void TestWebCall::requestDeadlineEndsATrickle()
{
    // A length it never reaches, one byte at a time and each well within
    // any transfer timeout.
    TovelTest::StreamingServer trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "x",
                                       20);
    QVERIFY(trickle.listen());
    QSettings *settings = SettingsGroup::settings();
    // The deadline covers the whole request, so it ends a reply that keeps sending bytes and never
    // goes quiet long enough for the transfer timeout.
    settings->setValue(WebCall::requestDeadlineSettingsKey(), 600);
    WebCall call;
    settings->remove(WebCall::requestDeadlineSettingsKey());
    CallRecorder recorder(&call);
    call.get(trickle.url());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    // TimeoutError here, while the transfer timeout test also accepts a cancel code.
    QCOMPARE(call.errorCode(), int(QNetworkReply::TimeoutError));
    // The error text names the deadline that ran out.
    QVERIFY2(call.errorText().contains(QLatin1String("600 ms")), qPrintable(call.errorText()));
    // Bytes already received are discarded, not delivered as partial data.
    QCOMPARE(call.replyData(), QByteArray());
}

void TestWebCall::replyLargerThanTheLimitFails_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("fails");

    // /binary announces 300007 bytes, /unannounced sends the same bytes without a length, and
    // /text sends five.
    QTest::newRow("announced length above the limit") << QByteArray("/binary") << true;
    QTest::newRow("no length, more than the limit") << QByteArray("/unannounced") << true;
    QTest::newRow("within the limit") << QByteArray("/text") << false;
}

void TestWebCall::replyLargerThanTheLimitFails()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, fails);

    QSettings *settings = SettingsGroup::settings();
    // A 100000-byte limit, read at construction like the other settings.
    settings->setValue(WebCall::maximumReplySizeSettingsKey(), 100000);
    WebCall call;
    settings->remove(WebCall::maximumReplySizeSettingsKey());
    CallRecorder recorder(&call);
    call.get(server_.url(QString::fromLatin1(path)));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    if (!fails) {
        QCOMPARE(recorder.successes.value(0), QByteArray("hello"));
        return;
    }
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    // Both too-large cases fail with UnknownContentError and a text that names the limit, whether
    // the size was announced or only counted.
    QCOMPARE(call.errorCode(), int(QNetworkReply::UnknownContentError));
    QVERIFY2(call.errorText().contains(QLatin1String("larger than 100000 bytes")),
             qPrintable(call.errorText()));
    QCOMPARE(call.replyData(), QByteArray());
}

// A server that sends as fast as it can and never stops: the call takes the
// body as it comes, so that neither the reply nor the call ever holds much
// more than the limit, and it ends the transfer at the limit.
void TestWebCall::endlessReplyIsTakenAsItArrives()
{
    // 4 MiB, that is 4194304 bytes.
    const qint64 limit = qint64(4) * 1024 * 1024;
    const QByteArray piece(64 * 1024, 'x');
    // Each chunk holds 65536 bytes, framed by its size in hex ("10000") and CRLF, and the server
    // repeats it without end.
    TovelTest::StreamingServer endless(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
            QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n", 1);
    QVERIFY(endless.listen());
    QSettings *settings = SettingsGroup::settings();
    settings->setValue(WebCall::maximumReplySizeSettingsKey(), limit);
    WebCall call;
    settings->remove(WebCall::maximumReplySizeSettingsKey());
    WatchingManager manager;
    // With this manager set on the call, every reply the call creates is watched.
    call.setNetworkAccessManager(&manager);
    CallRecorder recorder(&call);
    call.get(endless.url());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    QCOMPARE(call.errorCode(), int(QNetworkReply::UnknownContentError));
    // The transfer really reached the limit before it was cut.
    QVERIFY2(manager.arrived >= limit, QByteArray::number(manager.arrived));
    // The reply held no more than its read buffer (and what one read from
    // the connection adds to it) at any time: the call took the rest.
    QVERIFY2(manager.largestHeld <= 2 * WebCall::ReadBufferSize,
             QByteArray::number(manager.largestHeld));
    // It also stopped soon after: at most two read buffers past the limit.
    QVERIFY2(manager.arrived <= limit + 2 * WebCall::ReadBufferSize,
             QByteArray::number(manager.arrived));
    // The call closed the connection, so the server is left with none open.
    QTRY_COMPARE_WITH_TIMEOUT(endless.openConnections(), 0, Timeout);
}

void TestWebCall::redirectLoopEnds()
{
    WebCall call;
    CallRecorder recorder(&call);
    call.get(server_.url(QStringLiteral("/loop")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    QCOMPARE(call.errorCode(), int(QNetworkReply::TooManyRedirectsError));
    QCOMPARE(call.statusCode(), 302);
    // The first request and MaximumRedirects followed redirects reach the server, after which the
    // call stops with TooManyRedirectsError.
    QCOMPARE(server_.requestsFor("/loop").size(), WebCall::MaximumRedirects + 1);
    // Nothing more is asked afterwards.
    QVERIFY(TovelTest::waitUntilRepliesFinished(call.networkAccessManager(), Timeout));
    QCOMPARE(server_.requestsFor("/loop").size(), WebCall::MaximumRedirects + 1);
}

void TestWebCall::redirectToLocalFileRefused()
{
    WebCall call;
    CallRecorder recorder(&call);
    call.get(server_.url(QStringLiteral("/to-file")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    QCOMPARE(call.errorCode(), int(QNetworkReply::InsecureRedirectError));
    QVERIFY(call.replyData().isEmpty());
    // The refused redirect does not quote the file's contents in the error text.
    QVERIFY(!call.errorText().contains(QStringLiteral("the secret")));
}

void TestWebCall::onlyHttpIsAskedFor_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("autoDelete");
    // Schemes other than http: local file, data, qrc and ftp, each refused before anything is
    // read.
    QTest::newRow("file") << QUrl::fromLocalFile(secretPath()).toString() << false;
    QTest::newRow("file, deleting itself") << QUrl::fromLocalFile(secretPath()).toString() << true;
    QTest::newRow("data") << QStringLiteral("data:text/plain;base64,dGhlIHNlY3JldA==") << false;
    QTest::newRow("qrc") << QStringLiteral("qrc:/Tovel/WebCall.js") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:1/secret.txt") << false;
}

void TestWebCall::onlyHttpIsAskedFor()
{
    QFETCH(QString, url);
    QFETCH(bool, autoDelete);
    // QPointer turns null when the call is deleted, which the autoDelete row waits for.
    QPointer<WebCall> call = new WebCall;
    call->setAutoDelete(autoDelete);
    CallRecorder recorder(call);
    call->get(url);
    // Like a reply: later, not inside the call.
    QCOMPARE(recorder.finished(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    // Every refused scheme gives ProtocolUnknownError.
    QCOMPARE(recorder.errors.first().first, int(QNetworkReply::ProtocolUnknownError));
    QVERIFY(!recorder.errors.first().second.contains(QStringLiteral("the secret")));
    if (autoDelete) {
        QTRY_VERIFY_WITH_TIMEOUT(!call, Timeout);
        return;
    }
    QVERIFY(call->replyData().isEmpty());
    QCOMPARE(call->statusCode(), 0);
    // post is refused the same way and delivers a second error, with no success.
    call->post(url, "body");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 2, Timeout);
    QCOMPARE(recorder.successes.size(), 0);
    // The call has no parent, so the test deletes it.
    delete call;
}

void TestWebCall::replyTextUsesTheCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    // The UTF-8 and Latin-1 bodies both decode to the same text; with no charset or an unknown
    // one, the bytes are read as UTF-8.
    QTest::newRow("none") << QByteArray() << QByteArray("caf\xc3\xa9");
    QTest::newRow("utf-8") << QByteArray("text/plain; charset=utf-8") << QByteArray("caf\xc3\xa9");
    QTest::newRow("latin-1, quoted")
            << QByteArray("text/plain; charset=\"ISO-8859-1\"") << QByteArray("caf\xe9");
    QTest::newRow("unknown charset")
            << QByteArray("text/plain; charset=x-nothing") << QByteArray("caf\xc3\xa9");
}

void TestWebCall::replyTextUsesTheCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QList<QByteArray> headers;
    if (!contentType.isEmpty())
        headers.append("Content-Type: " + contentType);
    // Registered again for each row, with that row's body and header.
    server_.route("/charset", HttpTestServer::response(200, "OK", body, headers));
    WebCall call;
    CallRecorder recorder(&call);
    call.get(server_.url(QStringLiteral("/charset")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.successes.size(), 1);
    // contentType is the raw header value, and empty when the server sent none.
    QCOMPARE(call.contentType(), QString::fromLatin1(contentType));
    QCOMPARE(call.replyText(), QStringLiteral("caf\u00e9"));
}

void TestWebCall::binaryDownloadToFile()
{
    BinaryFileDownloader downloader;
    // The recorder takes the downloader as a WebCall and still sees its success signal alongside
    // downloaded.
    CallRecorder recorder(&downloader);
    QSignalSpy downloaded(&downloader, &BinaryFileDownloader::downloaded);
    downloader.download(server_.url(QStringLiteral("/binary")));
    // wait returns true once downloaded fires, or false after Timeout.
    QVERIFY(downloaded.wait(Timeout));
    QCOMPARE(downloaded.size(), 1);
    // The first argument of downloaded holds the whole body.
    const QByteArray data = downloaded.first().first().toByteArray();
    QCOMPARE(data.size(), binary_.size());
    QVERIFY(data == binary_);
    QVERIFY(downloader.downloadedData() == binary_);
    QVERIFY(downloader.property("downloadedData").toByteArray() == binary_);
    QCOMPARE(recorder.successes.size(), 1);

    const QString output = dir_.filePath(QStringLiteral("downloaded.bin"));
    QVERIFY(VelloraTest::writeFile(output, downloader.downloadedData()));
    // Writing the data out and reading it back gives the same bytes as the served file.
    QVERIFY(VelloraTest::readFile(output) == VelloraTest::readFile(dir_.filePath("source.bin")));
}

void TestWebCall::connectionRefused()
{
    quint16 port = 0;
    {
        // Listening gets a free local port, and closing the server at the end of the block leaves
        // that port refusing connections.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    WebCall call;
    CallRecorder recorder(&call);
    call.get(QStringLiteral("http://127.0.0.1:%1/nothing").arg(port));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    QCOMPARE(recorder.events, QStringList({ "attributesChanged", "error" }));
    QCOMPARE(call.errorCode(), int(QNetworkReply::ConnectionRefusedError));
    // No HTTP reply came, so status and reason stay empty.
    QCOMPARE(call.statusCode(), 0);
    QCOMPARE(call.reasonPhrase(), QString());
}

void TestWebCall::brokenAnswers_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("closed without answer") << QStringLiteral("/close");
    QTest::newRow("not HTTP") << QStringLiteral("/garbage");
    QTest::newRow("body shorter than its length") << QStringLiteral("/truncated");
    QTest::newRow("status line without number") << QStringLiteral("/bad-status-line");
}

void TestWebCall::brokenAnswers()
{
    QFETCH(QString, path);
    WebCall call;
    CallRecorder recorder(&call);
    // A good reply comes first, so the checks at the end can show that the broken answer left its
    // data alone.
    call.get(server_.url(QStringLiteral("/text")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);

    call.get(server_.url(path));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 2, Timeout);
    QCOMPARE(recorder.successes.size(), 1);
    QCOMPARE(recorder.errors.size(), 1);
    // The exact code is not pinned down; each broken answer only has to fail.
    QVERIFY(call.errorCode() != 0);
    QCOMPARE(call.replyData(), QByteArray("hello"));
}

void TestWebCall::severalRequestsInFlight()
{
    WebCall call;
    CallRecorder recorder(&call);
    // Three requests run on one call at once, and their results may arrive in any order, hence
    // contains rather than fixed positions.
    call.get(server_.url(QStringLiteral("/text")));
    call.setRequestHeader("Content-Type", "text/plain");
    call.post(server_.url(QStringLiteral("/echo")), "second");
    call.get(server_.url(QStringLiteral("/status?404")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 3, Timeout);
    QCOMPARE(recorder.successes.size(), 2);
    QVERIFY(recorder.successes.contains("hello"));
    QVERIFY(recorder.successes.contains("POST\nsecond"));
    QCOMPARE(recorder.errors.size(), 1);
    QCOMPARE(recorder.errors.first().first, int(QNetworkReply::ContentNotFoundError));
}

void TestWebCall::autoDeleteSignal()
{
    WebCall call;
    QSignalSpy changed(&call, &WebCall::autoDeleteChanged);
    // Set twice to the same value, the signal is emitted once; writing the property through the
    // meta-object emits it again.
    call.setAutoDelete(true);
    call.setAutoDelete(true);
    QCOMPARE(changed.size(), 1);
    QVERIFY(call.autoDelete());
    QVERIFY(call.setProperty("autoDelete", false));
    QCOMPARE(changed.size(), 2);
    QVERIFY(!call.autoDelete());
}

void TestWebCall::autoDeleteAfterReply_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("success") << QStringLiteral("/text") << true;
    QTest::newRow("error") << QStringLiteral("/status?500") << false;
    QTest::newRow("after a redirect") << QStringLiteral("/redirect?status=302&to=%2Ftext") << true;
}

void TestWebCall::autoDeleteAfterReply()
{
    QFETCH(QString, path);
    QFETCH(bool, succeeds);
    QPointer<WebCall> call = new WebCall;
    call->setAutoDelete(true);
    int successes = 0;
    int errors = 0;
    connect(call, &WebCall::success, this, [&successes] { ++successes; });
    connect(call, &WebCall::error, this, [&errors] { ++errors; });
    call->get(server_.url(path));
    // The call deletes itself after its reply, whether it ended in success or error, including
    // after a redirect.
    QTRY_VERIFY_WITH_TIMEOUT(!call, Timeout);
    QCOMPARE(successes, succeeds ? 1 : 0);
    QCOMPARE(errors, succeeds ? 0 : 1);
}

void TestWebCall::invalidSender()
{
    WebCall call;
    CallRecorder recorder(&call);
    QTimer notAReply;
    notAReply.setSingleShot(true);
    // An old-style connection drives the reply handler from a timer, so the sender is not a reply.
    QVERIFY(connect(&notAReply, SIGNAL(timeout()), &call, SLOT(handleReplyFinished())));
    notAReply.start(0);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished(), 1, Timeout);
    // Only an error follows, with code -1 and fixed text, and no attributesChanged before it.
    QCOMPARE(recorder.events, QStringList({ "error" }));
    QCOMPARE(recorder.errors.first().first, -1);
    QCOMPARE(recorder.errors.first().second, QStringLiteral("Invalid reply received."));
    // The members keep what the last real reply left.
    QCOMPARE(call.errorCode(), 0);
    QCOMPARE(call.errorText(), QString());
}

void TestWebCall::invalidSenderWithAutoDelete()
{
    QPointer<WebCall> call = new WebCall;
    call->setAutoDelete(true);
    QTimer notAReply;
    notAReply.setSingleShot(true);
    QVERIFY(connect(&notAReply, SIGNAL(timeout()), call, SLOT(handleReplyFinished())));
    notAReply.start(0);
    // Even a handler call without a real reply deletes a call that has autoDelete set.
    QTRY_VERIFY_WITH_TIMEOUT(!call, Timeout);
}

void TestWebCall::destroyingCallAbortsRequestsOnSharedManager()
{
    // The manager belongs to the test, not to the call, so deleting the call does not take the
    // manager's replies with it.
    QNetworkAccessManager shared;
    auto *call = new WebCall;
    call->setNetworkAccessManager(&shared);
    QSignalSpy received(&server_, &HttpTestServer::requestReceived);
    call->get(server_.url(QStringLiteral("/hang")));
    // Waiting until the server has the request ensures a reply is really in flight on the shared
    // manager.
    QVERIFY(received.wait(Timeout));
    // The single in-flight reply is a child of the shared manager.
    QCOMPARE(shared.findChildren<QNetworkReply *>().size(), 1);
    delete call;
    // Deleting the call aborts its reply, which then disappears from the manager's children.
    QTRY_COMPARE_WITH_TIMEOUT(shared.findChildren<QNetworkReply *>().size(), 0, Timeout);
}

namespace {

// Two script functions create self-deleting downloaders as children of root: download records the
// length, checksum, status and reason of a binary reply, or the error; postForm sends a form with
// script-set headers and rebuilds the answer text from the downloaded bytes.
const QByteArray DownloaderScene = R"(
import QtQml 2.15
import Tovel 1.0
QtObject {
    id: root
    property int receivedLength: -1
    property int checksum: -1
    property int failures: 0
    property int lastErrorCode: 0
    property int statusCode: 0
    property string reasonPhrase
    property bool autoDelete: false
    property string answer

    function download(url) {
        var downloader = Qt.createQmlObject(
            "import Tovel 1.0; BinaryFileDownloader { autoDelete: true; }", root);
        autoDelete = downloader.autoDelete;
        downloader.downloaded.connect(function(data) {
            var bytes = new Uint8Array(data);
            var sum = 0;
            for (var i = 0; i < bytes.length; ++i)
                sum = (sum + bytes[i] * (i % 7 + 1)) % 1000003;
            checksum = sum;
            receivedLength = data.byteLength;
            statusCode = downloader.statusCode;
            reasonPhrase = downloader.reasonPhrase;
        });
        downloader.error.connect(function(errorCode, errorText) {
            lastErrorCode = errorCode;
            statusCode = downloader.statusCode;
            failures++;
        });
        downloader.download(url);
    }

    function postForm(url, text) {
        var downloader = Qt.createQmlObject(
            "import Tovel 1.0; BinaryFileDownloader { autoDelete: true; }", root);
        downloader.setRequestHeader("Content-type", "application/x-www-form-urlencoded");
        downloader.setRequestHeader("Connection", "close");
        downloader.setRequestHeader("X-Length", text.length);
        downloader.downloaded.connect(function(data) {
            var bytes = new Uint8Array(downloader.downloadedData);
            var text = "";
            for (var i = 0; i < bytes.length; ++i)
                text += String.fromCharCode(bytes[i]);
            answer = text;
        });
        downloader.error.connect(function(errorCode, errorText) { failures++; });
        downloader.post(url, text);
    }
}
)";

// Same sum as the scene's script: each byte is weighted by its index mod 7 plus 1 and the total is
// reduced mod 1000003 at every step, so bytes 1 and 2 give 1*1 + 2*2 = 5. qint64 keeps each
// product in range.
int checksumOf(const QByteArray &data)
{
    qint64 sum = 0;
    for (qsizetype i = 0; i < data.size(); ++i)
        sum = (sum + quint8(data.at(i)) * (i % 7 + 1)) % 1000003;
    return int(sum);
}

// Returns null and logs the component's errors when the scene fails to build.
std::unique_ptr<QObject> createScene(QQmlEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData(DownloaderScene, QUrl());
    std::unique_ptr<QObject> root(component.create());
    if (!root)
        qWarning("%s", qPrintable(component.errorString()));
    return root;
}

} // namespace

void TestWebCall::qmlDownloaderUsesEngineManager()
{
    QQmlEngine engine;
    std::unique_ptr<QObject> root = createScene(engine);
    QVERIFY(root);
    const QString url = server_.url(QStringLiteral("/binary"));
    // Arguments go in as QVariant, the type that an untyped script function parameter takes.
    QVERIFY(QMetaObject::invokeMethod(root.get(), "download", Q_ARG(QVariant, url)));
    QTRY_COMPARE_WITH_TIMEOUT(root->property("receivedLength").toInt(), int(binary_.size()),
                              Timeout);
    // Matching checksums show that the bytes arrived in order, not only that the count matches.
    QCOMPARE(root->property("checksum").toInt(), checksumOf(binary_));
    QCOMPARE(root->property("statusCode").toInt(), 200);
    QCOMPARE(root->property("reasonPhrase").toString(), QStringLiteral("OK"));
    QCOMPARE(root->property("failures").toInt(), 0);
    QCOMPARE(root->property("autoDelete").toBool(), true);
    // The cookie the server set landed in the engine's own jar.
    const QList<QNetworkCookie> cookies =
            engine.networkAccessManager()->cookieJar()->cookiesForUrl(QUrl(url));
    // One cookie in that jar means the downloader sent its request through the engine's manager.
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies.first().name(), QByteArray("fetched"));
    // And the downloader went away by itself.
    QTRY_COMPARE_WITH_TIMEOUT(root->findChildren<BinaryFileDownloader *>().size(), 0, Timeout);
}

void TestWebCall::qmlPostWithScriptHeaders()
{
    QQmlEngine engine;
    std::unique_ptr<QObject> root = createScene(engine);
    QVERIFY(root);
    QVERIFY(QMetaObject::invokeMethod(root.get(), "postForm",
                                      Q_ARG(QVariant, server_.url(QStringLiteral("/echo"))),
                                      Q_ARG(QVariant, QStringLiteral("q=a%20b&n=7"))));
    // answer is only set in the downloaded handler, so waiting on it waits for the reply.
    QTRY_COMPARE_WITH_TIMEOUT(root->property("answer").toString(),
                              QStringLiteral("POST\nq=a%20b&n=7"), Timeout);
    const HttpRequest request = server_.requests().value(0);
    QCOMPARE(request.header("Content-type"), QByteArray("application/x-www-form-urlencoded"));
    // The script passed a number, which arrives as the text 11, the length of q=a%20b&n=7.
    QCOMPARE(request.header("X-Length"), QByteArray("11"));
    QCOMPARE(root->property("failures").toInt(), 0);
}

void TestWebCall::qmlDownloaderReportsErrors()
{
    QQmlEngine engine;
    std::unique_ptr<QObject> root = createScene(engine);
    QVERIFY(root);
    QVERIFY(QMetaObject::invokeMethod(root.get(), "download",
                                      Q_ARG(QVariant, server_.url("/status?404"))));
    QTRY_COMPARE_WITH_TIMEOUT(root->property("failures").toInt(), 1, Timeout);
    QCOMPARE(root->property("lastErrorCode").toInt(), int(QNetworkReply::ContentNotFoundError));
    QCOMPARE(root->property("statusCode").toInt(), 404);
    // downloaded never ran, so receivedLength keeps its initial -1.
    QCOMPARE(root->property("receivedLength").toInt(), -1);
    // The downloader deletes itself after an error as well.
    QTRY_COMPARE_WITH_TIMEOUT(root->findChildren<BinaryFileDownloader *>().size(), 0, Timeout);
}

VELLORA_TEST_MAIN(TestWebCall)
#include "tst_webcall.moc"
