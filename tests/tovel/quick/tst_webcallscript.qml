import QtQuick 2.15
import QtQuick.LocalStorage 2.15
import QtTest 1.2
import "qrc:/Tovel/WebCall.js" as WebCall

// WebCall.js against a real HTTP server on 127.0.0.1, with its cache in a
// fresh offline-storage folder for every test.
TestCase {
    name: "WebCallScript"

    property var outcome: null

    function init() {
        QmlTestSupport.freshOfflineStorage()
        QmlTestSupport.clearRequests()
        outcome = null
        WebCall.cRequestTimeoutInMilliseconds = 30000
        QmlTestSupport.setOnline(true)
    }

    function cleanup() {
        QmlTestSupport.setOnline(true)
        QmlTestSupport.removeSetting("WebCall/requestDeadline")
        QmlTestSupport.removeSetting("WebCall/maximumReplySize")
    }

    function recorder() {
        return {
            success: function(data) { outcome = { ok: true, data: data } },
            failure: function(result) { outcome = { ok: false, status: result.status, statusText: result.statusText } }
        }
    }

    function cacheRows() {
        var rows = []
        var db = LocalStorage.openDatabaseSync("WebCall", "1.0", "", 1000000)
        db.readTransaction(function(tx) {
            var rs = tx.executeSql("SELECT * FROM callCache ORDER BY id")
            for (var i = 0; i < rs.rows.length; ++i)
                rows.push(rs.rows.item(i))
        })
        return rows
    }

    function test_status_data() {
        return [
            { tag: "200 OK", status: 200, reason: "OK", ok: true },
            { tag: "200 with an empty status text", status: 200, reason: "", ok: true },
            { tag: "200 with another status text", status: 200, reason: "Fine", ok: true },
            { tag: "201 Created", status: 201, reason: "Created", ok: true },
            { tag: "404", status: 404, reason: "Not Found", ok: false },
            { tag: "500", status: 500, reason: "Internal Server Error", ok: false },
            { tag: "302 without a location", status: 302, reason: "Found", ok: false },
        ]
    }

    function test_status(data) {
        QmlTestSupport.setRoute("/status", data.status, data.reason, "{\"answer\": 42}")
        WebCall.get(QmlTestSupport.serverUrl("/status"), {}, recorder())
        tryVerify(function() { return outcome !== null })
        compare(outcome.ok, data.ok)
        if (data.ok) {
            compare(outcome.data.answer, 42)
        } else {
            compare(outcome.status, data.status)
            compare(outcome.statusText, data.reason)
        }
    }

    function test_answerThatIsNotJsonArrivesAsText() {
        QmlTestSupport.setRoute("/text", 200, "OK", "plain words")
        WebCall.post(QmlTestSupport.serverUrl("/text"), { a: "1" }, recorder())
        tryVerify(function() { return outcome !== null })
        compare(outcome.ok, true)
        compare(outcome.data, "plain words")
        compare(QmlTestSupport.lastBody("/text"), "a=1")
    }

    function test_parameters_data() {
        return [
            { tag: "none", params: {}, target: "/echo?" },
            { tag: "array", params: { tag: ["a", "b"] }, target: "/echo?tag=a&tag=b" },
            { tag: "value encoded", params: { q: "x y&z" }, target: "/echo?q=x%20y%26z" },
            { tag: "key encoded", params: { "a&b=c": "v" }, target: "/echo?a%26b%3Dc=v" },
            { tag: "key with a blank", params: { "two words": "v" }, target: "/echo?two%20words=v" },
        ]
    }

    function test_parameters(data) {
        QmlTestSupport.setRoute("/echo", 200, "OK", "{}")
        WebCall.get(QmlTestSupport.serverUrl("/echo"), data.params, recorder())
        tryVerify(function() { return outcome !== null })
        compare(QmlTestSupport.lastTarget("/echo"), data.target)
    }

    function test_postKeyEncoded() {
        QmlTestSupport.setRoute("/form", 200, "OK", "{}")
        WebCall.post(QmlTestSupport.serverUrl("/form"), { "k=1&x": "v" }, recorder())
        tryVerify(function() { return outcome !== null })
        compare(QmlTestSupport.lastBody("/form"), "k%3D1%26x=v")
    }

    function test_timeout() {
        WebCall.cRequestTimeoutInMilliseconds = 200
        QmlTestSupport.setHangingRoute("/hang")
        WebCall.get(QmlTestSupport.serverUrl("/hang"), {}, recorder())
        tryVerify(function() { return outcome !== null }, 5000)
        compare(outcome.ok, false)
        compare(outcome.status, 0)
        compare(outcome.statusText, "Timed out")
        compare(QmlTestSupport.requestCount("/hang"), 1)
        // Only one report, even though the request is aborted afterwards:
        // once the aborted reply has finished, nothing more can come of it.
        outcome = null
        verify(QmlTestSupport.waitUntilRepliesFinished())
        compare(outcome, null)
    }

    // The script's own time-out is 30 s; a shorter deadline in the settings
    // ends a server that keeps sending a byte now and then sooner.
    function test_requestDeadlineEndsATrickle() {
        QmlTestSupport.setSetting("WebCall/requestDeadline", 500)
        WebCall.get(QmlTestSupport.trickleUrl(), {}, recorder())
        tryVerify(function() { return outcome !== null }, 10000)
        compare(outcome.ok, false)
        compare(outcome.status, 0)
        compare(outcome.statusText, "Timed out")
    }

    // Every redirect is held to the native call's rules. The form carries an
    // API key: it may reach only the origin it was sent to.
    function test_redirectRules_data() {
        return [
            { tag: "GET, https to http", call: "get", from: "tls", status: 302, to: "main", reached: "" },
            { tag: "POST 307, https to http", call: "post", from: "tls", status: 307, to: "main", reached: "" },
            { tag: "POST 307 to another origin", call: "post", from: "main", status: 307, to: "other", reached: "" },
            { tag: "POST 308 to another origin", call: "post", from: "main", status: 308, to: "other", reached: "" },
            { tag: "POST 302 to another origin goes on without its body", call: "post", from: "main", status: 302, to: "other", reached: "GET " },
            { tag: "POST 307 within the origin keeps its body", call: "post", from: "main", status: 307, to: "main", reached: "POST apikey=k1" },
            { tag: "GET 301 to another origin", call: "get", from: "main", status: 301, to: "other", reached: "GET " },
            { tag: "GET, http to https", call: "get", from: "main", status: 302, to: "tls", reached: "GET " },
        ]
    }

    function test_redirectRules(data) {
        QmlTestSupport.setRouteOn(data.to, "/target", "{\"reached\": true}")
        QmlTestSupport.setRedirect(data.from, "/start", data.status,
                                   QmlTestSupport.urlOn(data.to, "/target"))
        WebCall[data.call](QmlTestSupport.urlOn(data.from, "/start"), { apikey: "k1" }, recorder())
        tryVerify(function() { return outcome !== null })
        compare(QmlTestSupport.requestsOn(data.from, "/start").length, 1)
        if (data.reached === "") {
            compare(outcome.ok, false)
            compare(outcome.status, 0)
            verify(outcome.statusText.indexOf("refused") >= 0, outcome.statusText)
            verify(QmlTestSupport.waitUntilRepliesFinished())
            compare(QmlTestSupport.requestsOn(data.to, "/target"), [])
        } else {
            compare(outcome.ok, true)
            compare(outcome.data.reached, true)
            compare(QmlTestSupport.requestsOn(data.to, "/target"), [data.reached])
        }
    }

    function test_redirectToLocalFileRefused() {
        QmlTestSupport.setRedirect("main", "/to-file", 302,
                                   "file://" + QmlTestSupport.offlineStoragePath())
        WebCall.get(QmlTestSupport.serverUrl("/to-file"), {}, recorder())
        tryVerify(function() { return outcome !== null })
        compare(outcome.ok, false)
        compare(outcome.status, 0)
        verify(outcome.statusText.indexOf("other than http or https") >= 0, outcome.statusText)
    }

    function test_onlyHttpIsAskedFor_data() {
        return [
            { tag: "file", url: "file:///etc/hostname" },
            { tag: "qrc", url: "qrc:/Tovel/WebCall.js" },
        ]
    }

    function test_onlyHttpIsAskedFor(data) {
        WebCall.get(data.url, {}, recorder())
        tryVerify(function() { return outcome !== null })
        compare(outcome.ok, false)
        compare(outcome.status, 0)
        verify(outcome.statusText.indexOf("Only http and https") >= 0, outcome.statusText)
    }

    function test_redirectLoopEnds() {
        QmlTestSupport.setRedirect("main", "/loop", 302, "/loop")
        WebCall.get(QmlTestSupport.serverUrl("/loop"), {}, recorder())
        tryVerify(function() { return outcome !== null }, 10000)
        compare(outcome.ok, false)
        compare(outcome.status, 0)
        verify(outcome.statusText.indexOf("Too many redirects") >= 0, outcome.statusText)
        // The first request and 20 redirects.
        compare(QmlTestSupport.requestCount("/loop"), 21)
    }

    function test_endlessReplyEndsAtTheLimit() {
        QmlTestSupport.setSetting("WebCall/maximumReplySize", 1000000)
        WebCall.get(QmlTestSupport.endlessUrl(), {}, recorder())
        tryVerify(function() { return outcome !== null }, 10000)
        compare(outcome.ok, false)
        compare(outcome.status, 0)
        verify(outcome.statusText.indexOf("larger than 1000000 bytes") >= 0, outcome.statusText)
    }

    function test_xmlAnswer_data() {
        return [
            { tag: "no type", type: "", text: "first" },
            { tag: "text/xml", type: "text/xml; charset=utf-8", text: "caf\u00e9" },
            { tag: "application/atom+xml", type: "application/atom+xml", text: "first" },
        ]
    }

    function test_xmlAnswer(data) {
        var body = "<a><b>" + data.text + "</b><c>second</c></a>"
        if (data.type === "")
            QmlTestSupport.setRoute("/xml", 200, "OK", body)
        else
            QmlTestSupport.setTypedRoute("/xml", data.type, body)
        WebCall.get(QmlTestSupport.serverUrl("/xml"), {}, recorder())
        tryVerify(function() { return outcome !== null })
        compare(outcome.ok, true)
        var root = outcome.data.documentElement
        compare(root.nodeName, "a")
        compare(WebCall.getTextByTagName(root, "b"), data.text)
        compare(WebCall.getElementByTagName(root, "c").nodeName, "c")
    }

    function test_textInItsCharset() {
        QmlTestSupport.setTypedRoute("/word", "application/json; charset=utf-8",
                                     "{\"w\": \"caf\u00e9\"}")
        WebCall.get(QmlTestSupport.serverUrl("/word"), {}, recorder())
        tryVerify(function() { return outcome !== null })
        compare(outcome.ok, true)
        compare(outcome.data.w, "caf\u00e9")
    }

    function test_cacheHitWithoutRequest() {
        QmlTestSupport.setRoute("/cached", 200, "OK", "{\"n\": 1}")
        var url = QmlTestSupport.serverUrl("/cached")
        WebCall.get(url, { q: "x" }, recorder(), WebCall.UseCache)
        tryVerify(function() { return outcome !== null })
        compare(outcome.data.n, 1)
        compare(QmlTestSupport.requestCount("/cached"), 1)

        QmlTestSupport.setRoute("/cached", 200, "OK", "{\"n\": 2}")
        outcome = null
        WebCall.get(url, { q: "x" }, recorder(), WebCall.UseCache)
        // The cached answer comes at once, without asking the server.
        verify(outcome !== null)
        compare(outcome.data.n, 1)
        compare(QmlTestSupport.requestCount("/cached"), 1)

        outcome = null
        WebCall.get(url, { q: "x" }, recorder(), WebCall.UpdateCache)
        tryVerify(function() { return outcome !== null })
        compare(outcome.data.n, 2)
        compare(QmlTestSupport.requestCount("/cached"), 2)
        compare(cacheRows().length, 1)
        compare(cacheRows()[0].response, "{\"n\": 2}")
    }

    function test_offline() {
        QmlTestSupport.setRoute("/offline", 200, "OK", "{}")
        QmlTestSupport.setOnline(false)
        tryCompare(NetworkUtils, "isOnline", false)
        WebCall.get(QmlTestSupport.serverUrl("/offline"), {}, recorder(), WebCall.UseCache)
        verify(outcome !== null)
        compare(outcome.ok, false)
        compare(outcome.status, 0)
        compare(outcome.statusText, "No internet connection")
        verify(QmlTestSupport.waitUntilRepliesFinished())
        compare(QmlTestSupport.requestCount("/offline"), 0)
    }

    function test_cacheAnswersWhileOffline() {
        var url = QmlTestSupport.serverUrl("/offline")
        verify(WebCall.insertIntoCache(url, { q: "x" }, "GET", "{\"cached\": true}"))
        QmlTestSupport.setOnline(false)
        tryCompare(NetworkUtils, "isOnline", false)
        WebCall.get(url, { q: "x" }, recorder(), WebCall.UseCache)
        verify(outcome !== null)
        compare(outcome.ok, true)
        compare(outcome.data.cached, true)
    }

    function test_useCacheValues_data() {
        return [
            { tag: "undefined", useCache: undefined, stored: 0 },
            { tag: "NoCache", useCache: false, stored: 0 },
            { tag: "the number 0", useCache: 0, stored: 1 },
            { tag: "UseCache", useCache: true, stored: 1 },
            { tag: "UpdateCache", useCache: 2, stored: 1 },
        ]
    }

    function test_useCacheValues(data) {
        QmlTestSupport.setRoute("/store", 200, "OK", "{}")
        WebCall.get(QmlTestSupport.serverUrl("/store"), {}, recorder(), data.useCache)
        tryVerify(function() { return outcome !== null })
        var rows = []
        try {
            rows = cacheRows()
        } catch (e) {
            // No table: nothing was ever stored.
        }
        compare(rows.length, data.stored)
    }

    function test_failedInsertKeepsCache() {
        var url = QmlTestSupport.serverUrl("/kept")
        verify(WebCall.insertIntoCache(url, { q: "1" }, "GET", "kept answer"))
        // The database refuses this one insert.
        var db = LocalStorage.openDatabaseSync("WebCall", "1.0", "", 1000000)
        db.transaction(function(tx) {
            tx.executeSql("CREATE TRIGGER refuseInsert BEFORE INSERT ON callCache "
                          + "WHEN NEW.url LIKE '%refused%' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        })
        ignoreWarning(new RegExp("could not store the answer"))
        verify(!WebCall.insertIntoCache(QmlTestSupport.serverUrl("/refused"), {}, "GET", "lost"))

        var rows = cacheRows()
        compare(rows.length, 1)
        compare(rows[0].response, "kept answer")
        var cached = WebCall.getFromCache(url, { q: "1" }, "GET")
        verify(cached)
        compare(cached.response, "kept answer")
    }

    function test_failedInsertDuringCallStillDelivers() {
        verify(WebCall.insertIntoCache("http://other.invalid/", {}, "GET", "other"))
        var db = LocalStorage.openDatabaseSync("WebCall", "1.0", "", 1000000)
        db.transaction(function(tx) {
            tx.executeSql("CREATE TRIGGER refuseInsert BEFORE INSERT ON callCache "
                          + "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        })
        QmlTestSupport.setRoute("/refused", 200, "OK", "{\"v\": 7}")
        ignoreWarning(new RegExp("could not store the answer"))
        WebCall.get(QmlTestSupport.serverUrl("/refused"), {}, recorder(), WebCall.UseCache)
        tryVerify(function() { return outcome !== null })
        compare(outcome.data.v, 7)
        compare(cacheRows().length, 1)
        compare(cacheRows()[0].response, "other")
    }

    function test_credentialsStayOutOfCache_data() {
        return [
            { tag: "token", name: "token" },
            { tag: "access_token", name: "access_token" },
            { tag: "apiKey", name: "apiKey" },
            { tag: "password", name: "password" },
            { tag: "client_secret", name: "client_secret" },
            { tag: "Authorization", name: "Authorization" },
            { tag: "session-id", name: "session-id" },
        ]
    }

    function test_credentialsStayOutOfCache(data) {
        QmlTestSupport.setRoute("/secret", 200, "OK", "{\"n\": 1}")
        var url = QmlTestSupport.serverUrl("/secret")
        var params = { q: "x" }
        params[data.name] = "s3cr3t-first"
        WebCall.get(url, params, recorder(), WebCall.UseCache)
        tryVerify(function() { return outcome !== null })
        // The credential still reaches the server.
        verify(QmlTestSupport.lastTarget("/secret").indexOf("s3cr3t-first") >= 0)

        var rows = cacheRows()
        compare(rows.length, 1)
        compare(rows[0].params, JSON.stringify({ q: "x" }))
        for (var column in rows[0])
            verify(String(rows[0][column]).indexOf("s3cr3t") < 0, column)

        // Another credential is another request: it never gets the answer
        // that the first one was given.
        QmlTestSupport.setRoute("/secret", 200, "OK", "{\"n\": 2}")
        params[data.name] = "s3cr3t-second"
        outcome = null
        WebCall.get(url, params, recorder(), WebCall.UseCache)
        tryVerify(function() { return outcome !== null })
        compare(outcome.data.n, 2)
        compare(QmlTestSupport.requestCount("/secret"), 2)

        // The first one still finds its own.
        params[data.name] = "s3cr3t-first"
        outcome = null
        WebCall.get(url, params, recorder(), WebCall.UseCache)
        verify(outcome !== null)
        compare(outcome.data.n, 1)
        compare(QmlTestSupport.requestCount("/secret"), 2)
        compare(cacheRows().length, 2)
    }

    // Names that only contain a credential word are ordinary parameters: part
    // of the readable text, and different values are different requests.
    function test_cacheKeyCoversEveryParameter_data() {
        return [
            { tag: "keyword", name: "keyword" },
            { tag: "author", name: "author" },
            { tag: "monkey", name: "monkey" },
            { tag: "sessionLength", name: "sessionLength" },
            { tag: "passage", name: "passage" },
        ]
    }

    function test_cacheKeyCoversEveryParameter(data) {
        var url = QmlTestSupport.serverUrl("/search")
        var rock = {}
        rock[data.name] = "rock"
        var jazz = {}
        jazz[data.name] = "jazz"
        QmlTestSupport.setRoute("/search", 200, "OK", "{\"genre\": \"rock\"}")
        WebCall.get(url, rock, recorder(), WebCall.UseCache)
        tryVerify(function() { return outcome !== null })
        compare(outcome.data.genre, "rock")

        QmlTestSupport.setRoute("/search", 200, "OK", "{\"genre\": \"jazz\"}")
        outcome = null
        WebCall.get(url, jazz, recorder(), WebCall.UseCache)
        tryVerify(function() { return outcome !== null })
        compare(outcome.data.genre, "jazz")
        compare(QmlTestSupport.requestCount("/search"), 2)

        var rows = cacheRows()
        compare(rows.length, 2)
        compare(rows[0].params, JSON.stringify(rock))
        compare(rows[1].params, JSON.stringify(jazz))
        compare(WebCall.getFromCache(url, rock, "GET").response, "{\"genre\": \"rock\"}")
        compare(WebCall.getFromCache(url, jazz, "GET").response, "{\"genre\": \"jazz\"}")
    }

    // Rows of the layout keyed by the readable text alone may belong to
    // another request: they are not used, and the table is made anew.
    function test_olderCacheLayoutIsReplaced() {
        var url = QmlTestSupport.serverUrl("/layout")
        var db = LocalStorage.openDatabaseSync("WebCall", "1.0", "", 1000000)
        db.transaction(function(tx) {
            tx.executeSql("CREATE TABLE callCache(`id` INTEGER PRIMARY KEY, `method` TEXT, "
                          + "`url` TEXT, `params` TEXT, `response` TEXT, `timestamp` INTEGER);")
            tx.executeSql("INSERT INTO callCache VALUES(NULL, 'GET', ?, ?, ?, strftime('%s', 'now'));",
                          [url, JSON.stringify({ q: "x" }), "{\"n\": 0}"])
        })
        QmlTestSupport.setRoute("/layout", 200, "OK", "{\"n\": 1}")
        WebCall.get(url, { q: "x", token: "t" }, recorder(), WebCall.UseCache)
        tryVerify(function() { return outcome !== null })
        compare(outcome.data.n, 1)
        compare(QmlTestSupport.requestCount("/layout"), 1)
        var rows = cacheRows()
        compare(rows.length, 1)
        compare(rows[0].response, "{\"n\": 1}")
        compare(WebCall.getFromCache(url, { q: "x", token: "t" }, "GET").response, "{\"n\": 1}")
    }

    function test_oldestRowGoesAtTheLimit() {
        WebCall.cCacheMaxEntriesToKeep = 3
        for (var i = 0; i < 4; ++i)
            verify(WebCall.insertIntoCache("http://host.invalid/" + i, {}, "GET", "r" + i))
        WebCall.cCacheMaxEntriesToKeep = 1000
        var rows = cacheRows()
        compare(rows.length, 3)
        verify(!WebCall.getFromCache("http://host.invalid/0", {}, "GET"))
        verify(WebCall.getFromCache("http://host.invalid/3", {}, "GET"))
    }

    function test_binary_data() {
        return [
            { tag: "get", call: "getBinary", status: 200, reason: "OK", ok: true, target: "/bin?n=1", body: "" },
            { tag: "post", call: "postBinary", status: 200, reason: "OK", ok: true, target: "/bin", body: "n=1" },
            // Qt's network error for a missing page.
            { tag: "404", call: "getBinary", status: 404, reason: "Not Found", ok: false, error: 203 },
        ]
    }

    function test_binary(data) {
        QmlTestSupport.setRoute("/bin", data.status, data.reason, "abc")
        WebCall[data.call](QmlTestSupport.serverUrl("/bin"), { n: 1 }, recorder(), WebCall.UpdateCache)
        tryVerify(function() { return outcome !== null })
        compare(outcome.ok, data.ok)
        if (data.ok) {
            compare(outcome.data.byteLength, 3)
            compare(QmlTestSupport.lastTarget("/bin"), data.target)
            compare(QmlTestSupport.lastBody("/bin"), data.body)
            compare(cacheRows().length, 1)
        } else {
            compare(outcome.status, data.error)
        }
    }

    function test_binaryWithoutSuccessCallbackIsNotStored() {
        QmlTestSupport.setRoute("/bin", 200, "OK", "abc")
        WebCall.getBinary(QmlTestSupport.serverUrl("/bin"), {}, {}, WebCall.UseCache)
        tryVerify(function() { return QmlTestSupport.requestCount("/bin") === 1 })
        // The answer would be stored when the reply has finished.
        verify(QmlTestSupport.waitUntilRepliesFinished())
        var rows = []
        try {
            rows = cacheRows()
        } catch (e) {
            // No table: nothing was ever stored.
        }
        compare(rows.length, 0)
    }

    function test_xmlHelpers() {
        QmlTestSupport.setRoute("/xml", 200, "OK", "<a><b>first</b><c>second</c></a>")
        var xml = null
        var xhr = new XMLHttpRequest()
        xhr.onreadystatechange = function() {
            if (xhr.readyState === XMLHttpRequest.DONE)
                xml = xhr.responseXML
        }
        xhr.open("GET", QmlTestSupport.serverUrl("/xml"))
        xhr.send()
        tryVerify(function() { return xml !== null })
        var root = xml.documentElement
        compare(WebCall.getElementByTagName(root, "c").nodeName, "c")
        compare(WebCall.getElementByTagName(root, "d"), null)
        compare(WebCall.getTextByTagName(root, "b"), "first")
    }
}
