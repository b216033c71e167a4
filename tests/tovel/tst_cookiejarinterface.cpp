/*
 * Tests CookieJarInterface, which reads and stores cookies in the cookie jar of the QQmlEngine it
 * is given as parent. One local HttpTestServer, set up once, serves a route that sets two cookies,
 * an echo route whose requests are checked for the Cookie header, and a route that sends damaged
 * Set-Cookie lines. Requests go through a WebCall placed in the engine's root context, so they use
 * the engine's network manager and thus the same jar the interface reads. Each test builds a fresh
 * engine, so its jar starts empty, and init clears the recorded requests so each test sees only
 * its own.
 */
#include "cookiejarinterface.h"
#include "httptestserver.h"
#include "testsupport.h"
#include "webcall.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>

using TovelTest::HttpRequest;
using TovelTest::HttpTestServer;

namespace {

// Milliseconds each request may take before getThroughEngine gives up.
constexpr int Timeout = 15000;

// The names of the cookies, in the order given.
QStringList cookieNames(const QVariantList &cookies)
{
    // Keeps the text before the first '=': 'session=abc123; path=/' gives 'session', and an entry
    // with no '=' is kept whole.
    QStringList names;
    for (const QVariant &cookie : cookies)
        names.append(cookie.toString().section(QLatin1Char('='), 0, 0));
    return names;
}

} // namespace

// The engine's cookie jar seen through the "CookieJar" object: cookies set
// by a real HTTP server, read back from C++ and from scripts, and cookies
// stored by scripts that the server then receives.
class TestCookieJarInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void serverCookiesReadBack();
    void storedCookiesSentToServer();
    void setCookiesFromUrl_data();
    void setCookiesFromUrl();
    void damagedServerCookies();
    void fromScript();
    void withoutEngine();
    void unsupportedOperations_data();
    void unsupportedOperations();

private:
    // Runs a GET through the engine's manager (the call lives in the
    // engine's root context, as script-made calls do) and waits for it.
    bool getThroughEngine(QQmlEngine &engine, const QString &path);

    // Shared by every test; its routes are set once in initTestCase, and its recorded requests are
    // cleared in init.
    HttpTestServer server_;
};

void TestCookieJarInterface::initTestCase()
{
    // Without this, a system proxy could take the requests meant for the local server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    server_.route("/login",
                  HttpTestServer::response(200, "OK", "welcome",
                                           { "Set-Cookie: session=abc123; Path=/",
                                             "Set-Cookie: theme=dark; Path=/" }));
    server_.route("/echo", HttpTestServer::response(200, "OK", "echo"));
    // Three damaged headers come before a valid one, so the test can check that the valid cookie
    // survives them.
    server_.route("/damaged",
                  HttpTestServer::response(200, "OK", "damaged",
                                           { QByteArray("Set-Cookie: ;;;=;="),
                                             QByteArray("Set-Cookie: bytes=\xff\xfe\x80; Path=/"),
                                             QByteArray("Set-Cookie: ") + QByteArray(20000, 'x'),
                                             QByteArray("Set-Cookie: good=1; Path=/") }));
    // Listening has to succeed before any test runs, since every URL below comes from this server.
    QVERIFY(server_.listen());
}

void TestCookieJarInterface::init()
{
    // After this, requestsFor(...).value(0) in a test refers to that test's own first request.
    server_.clearRequests();
}

bool TestCookieJarInterface::getThroughEngine(QQmlEngine &engine, const QString &path)
{
    WebCall call;
    QQmlEngine::setContextForObject(&call, engine.rootContext());
    // The spy exists before get is called, so a quick reply is not missed; a timeout returns
    // false.
    QSignalSpy success(&call, &WebCall::success);
    call.get(server_.url(path));
    if (!success.wait(Timeout))
        return false;
    // The call chose the engine's manager, so its cookies are the engine's.
    return call.networkAccessManager() == engine.networkAccessManager();
}

void TestCookieJarInterface::serverCookiesReadBack()
{
    QQmlEngine engine;
    CookieJarInterface jar(&engine);
    const QUrl url(server_.url(QStringLiteral("/")));
    // A fresh engine starts with an empty jar, so nothing comes back before the login.
    QCOMPARE(jar.cookiesForUrl(url), QVariantList());
    QVERIFY(getThroughEngine(engine, QStringLiteral("/login")));

    const QVariantList cookies = jar.cookiesForUrl(url);
    // Cookies come back in the order the server set them.
    QCOMPARE(cookieNames(cookies), QStringList({ "session", "theme" }));
    // The full form, as the jar keeps it.
    const QString session = cookies.first().toString();
    QVERIFY2(session.startsWith(QStringLiteral("session=abc123;")), qPrintable(session));
    QVERIFY(session.contains(QStringLiteral("path=/")));
    // The domain is filled in from the request's host, even though the server sent none.
    QVERIFY(session.contains(QStringLiteral("domain=127.0.0.1")));
    // Parsing the returned text yields one cookie with the original value, so the text is a
    // well-formed cookie line.
    const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(session.toUtf8());
    QCOMPARE(parsed.size(), 1);
    QCOMPARE(parsed.first().value(), QByteArray("abc123"));

    // The next request carries them back.
    QVERIFY(getThroughEngine(engine, QStringLiteral("/echo")));
    // value(0) gives an empty request if none arrived, and its empty header then fails the check.
    const QByteArray sent = server_.requestsFor("/echo").value(0).header("Cookie");
    QVERIFY2(sent.contains("session=abc123") && sent.contains("theme=dark"), sent.constData());

    // Other hosts get none of them.
    QCOMPARE(jar.cookiesForUrl(QUrl(QStringLiteral("http://example.com/"))), QVariantList());
}

void TestCookieJarInterface::storedCookiesSentToServer()
{
    QQmlEngine engine;
    CookieJarInterface jar(&engine);
    const QUrl url(server_.url(QStringLiteral("/")));
    // The list mixes QString and QByteArray entries, and both are accepted.
    QVERIFY(jar.setCookiesFromUrl(
            { QStringLiteral("token=t1; Path=/"), QByteArray("lang=de; Path=/") }, url));
    QVERIFY(getThroughEngine(engine, QStringLiteral("/echo")));
    const QByteArray sent = server_.requestsFor("/echo").value(0).header("Cookie");
    QVERIFY2(sent.contains("token=t1") && sent.contains("lang=de"), sent.constData());
}

void TestCookieJarInterface::setCookiesFromUrl_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("empty list") << QStringList() << true << QStringList();
    // Empty entries are skipped without counting as a refusal, so the result stays true.
    QTest::newRow("empty entries skipped")
            << QStringList({ "", "a=1", "" }) << true << QStringList({ "a" });
    QTest::newRow("all stored") << QStringList({ "a=1", "b=2; Path=/" }) << true
                                << QStringList({ "a", "b" });
    // Storing stops at the first refused entry: a=1 is kept, the cookie for a foreign domain is
    // refused, y=2 after it is never stored, and the result is false.
    QTest::newRow("refused entry stops storing")
            << QStringList({ "a=1", "x=1; Domain=example.com", "y=2" }) << false
            << QStringList({ "a" });
    QTest::newRow("refused first entry")
            << QStringList({ "x=1; Domain=example.com", "y=2", "z=3" }) << false << QStringList();
    // An entry without a name parses to nothing and is treated like a refusal, so y=2 after it is
    // not stored either.
    QTest::newRow("unparsable entry counts as refused")
            << QStringList({ "=", "y=2" }) << false << QStringList();
}

void TestCookieJarInterface::setCookiesFromUrl()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, result);
    QFETCH(QStringList, stored);

    QQmlEngine engine;
    CookieJarInterface jar(&engine);
    const QUrl url(server_.url(QStringLiteral("/")));
    QVariantList list;
    for (const QString &entry : entries)
        list.append(entry);
    QCOMPARE(jar.setCookiesFromUrl(list, url), result);
    // The names are sorted, so only the set of stored cookies is compared, not the jar's order.
    QStringList names = cookieNames(jar.cookiesForUrl(url));
    names.sort();
    QCOMPARE(names, stored);
}

void TestCookieJarInterface::damagedServerCookies()
{
    QQmlEngine engine;
    CookieJarInterface jar(&engine);
    QVERIFY(getThroughEngine(engine, QStringLiteral("/damaged")));
    const QVariantList cookies = jar.cookiesForUrl(QUrl(server_.url(QStringLiteral("/"))));
    const QStringList names = cookieNames(cookies);
    // Only the valid cookie is required; what happens to the damaged headers is left open.
    QVERIFY2(names.contains(QStringLiteral("good")), qPrintable(names.join(QLatin1Char(' '))));
    // Every answer is text, also for a cookie whose bytes are not UTF-8.
    for (const QVariant &cookie : cookies)
        QCOMPARE(cookie.typeId(), QMetaType::QString);
}

void TestCookieJarInterface::fromScript()
{
    QQmlEngine engine;
    // The engine is the interface's parent, which is how the interface reaches the jar; as parent
    // it also deletes the interface.
    engine.rootContext()->setContextProperty(QStringLiteral("CookieJar"),
                                             new CookieJarInterface(&engine));
    engine.rootContext()->setContextProperty(QStringLiteral("serverUrl"),
                                             server_.url(QStringLiteral("/")));
    QVERIFY(getThroughEngine(engine, QStringLiteral("/login")));

    QQmlExpression read(engine.rootContext(), nullptr,
                        QStringLiteral("CookieJar.cookiesForUrl(serverUrl)"
                                       ".map(function(c) { return c.split('=')[0]; })"
                                       ".join(',')"));
    // The script receives a real array of strings, so map and join work on it.
    QCOMPARE(read.evaluate().toString(), QStringLiteral("session,theme"));
    QVERIFY2(!read.hasError(), qPrintable(read.error().toString()));

    QQmlExpression store(engine.rootContext(), nullptr,
                         QStringLiteral("CookieJar.setCookiesFromUrl(['fromScript=1; Path=/'],"
                                        " serverUrl)"));
    // The script array converts to the list the method takes, and the true result comes back as a
    // boolean.
    QCOMPARE(store.evaluate(), QVariant(true));
    QVERIFY2(!store.hasError(), qPrintable(store.error().toString()));

    QVERIFY(getThroughEngine(engine, QStringLiteral("/echo")));
    const QByteArray sent = server_.requestsFor("/echo").value(0).header("Cookie");
    // The cookie stored from script goes out with the next request.
    QVERIFY2(sent.contains("fromScript=1"), sent.constData());
}

void TestCookieJarInterface::withoutEngine()
{
    QObject notAnEngine;
    // A parent that is not a QQmlEngine leaves the interface without a jar.
    CookieJarInterface jar(&notAnEngine);
    // Each call warns once, so the expected message is registered again before each call.
    QTest::ignoreMessage(QtWarningMsg, "No engine set for CookieJarInterface to work with.");
    QCOMPARE(jar.cookiesForUrl(QUrl(QStringLiteral("http://127.0.0.1/"))), QVariantList());
    QTest::ignoreMessage(QtWarningMsg, "No engine set for CookieJarInterface to work with.");
    QCOMPARE(jar.setCookiesFromUrl({ QStringLiteral("a=1") },
                                   QUrl(QStringLiteral("http://127.0.0.1/"))),
             false);
}

void TestCookieJarInterface::unsupportedOperations_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::newRow("insert") << QByteArray("insertCookie");
    QTest::newRow("update") << QByteArray("updateCookie");
    QTest::newRow("delete") << QByteArray("deleteCookie");
}

void TestCookieJarInterface::unsupportedOperations()
{
    QFETCH(QByteArray, operation);
    QQmlEngine engine;
    CookieJarInterface jar(&engine);
    QVERIFY(jar.setCookiesFromUrl({ QStringLiteral("kept=1") },
                                  QUrl(server_.url(QStringLiteral("/")))));
    // The expected warning text is built from the method's name.
    const QByteArray warning = "CookieJarInterface::" + operation + " not implemented on Qt 4";
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    // Starts as true, so reading false proves the method wrote its result.
    bool result = true;
    // Invoking by name through the meta-object lets one slot cover all three methods; invokeMethod
    // returns false if no such invokable method exists.
    QVERIFY(QMetaObject::invokeMethod(&jar, operation.constData(), Q_RETURN_ARG(bool, result),
                                      Q_ARG(QString, QStringLiteral("kept=2"))));
    QCOMPARE(result, false);
    // The stored cookie is unchanged: kept=2 was not applied, and the jar's form of the first
    // cookie comes back.
    QCOMPARE(jar.cookiesForUrl(QUrl(server_.url(QStringLiteral("/")))).value(0).toString(),
             QStringLiteral("kept=1; domain=127.0.0.1; path=/"));
}

VELLORA_TEST_MAIN(TestCookieJarInterface)
#include "tst_cookiejarinterface.moc"
