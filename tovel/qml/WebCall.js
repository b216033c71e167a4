// Web calls from scripts: GET and POST with URL-encoded parameters, answered
// as text and XML or as raw bytes, with answers kept in the SQL cache
// "callCache" of the offline-storage database "WebCall". Every importing
// component instance has its own copy of the variables below.
//
// Every request goes through the native web call (a BinaryFileDownloader),
// never through an XMLHttpRequest of its own: the native call asks for http
// and https only, follows redirects by the program's rules (never from https
// to http, at most 20, nothing meant for the first server to another origin,
// no body either), takes at most the reply size limit of the settings and
// ends at their deadline for the whole call.

.import QtQuick.LocalStorage 2.15 as Sql

var debug = false

var cCacheExpiryTimeInMinutes = 2 * 7 * 1440
var cCacheMaxEntriesToKeep = 1000
// A request that has not finished by then is given up and reported as a
// failure with status 0. The setting "WebCall/requestDeadline" shortens it
// when it is shorter.
var cRequestTimeoutInMilliseconds = 30000

// QNetworkReply's errors for a call that ran out of time.
var cTimeoutError = 4
var cOperationCanceledError = 5

// Values of useCache.
var NoCache = false
var UseCache = true
var UpdateCache = 2

// Parameters that carry credentials, by their whole names, compared without
// letter case and without "_", "-" and ".": their values are never written
// to the cache in readable form, since the database is a plain file in the
// cache folder. Names that merely contain such a word ("keyword", "author",
// "sessionLength") are ordinary parameters.
var cCredentialParameterNames = [
    "token", "accesstoken", "refreshtoken", "idtoken", "authtoken", "oauthtoken",
    "apikey", "key", "appkey", "secretkey", "privatekey", "accesskey",
    "password", "passwd", "pass", "pwd", "passphrase", "pin",
    "secret", "clientsecret", "appsecret", "oauthtokensecret",
    "auth", "authorization", "credential", "credentials",
    "session", "sessionid", "sessionkey", "sid",
    "signature", "sig", "apisig", "cookie"
]

function _log(text) {
    if (debug)
        console.log("WebCall: " + text)
}

function _openDatabase() {
    return Sql.LocalStorage.openDatabaseSync("WebCall", "1.0", "WebCall Cache Database", 1000000)
}

function _defaultParent() {
    if (Qt.application)
        return Qt.application
    return app
}

function isCredentialParameter(name) {
    var folded = String(name).toLowerCase().replace(/[-_.]/g, "")
    return cCredentialParameterNames.indexOf(folded) >= 0
}

// The readable parameter text stored with an answer: every parameter except
// the credentials.
function readableParams(params) {
    var kept = {}
    if (params !== undefined && params !== null) {
        for (var key in params) {
            if (!isCredentialParameter(key))
                kept[key] = params[key]
        }
    }
    return JSON.stringify(kept)
}

// What identifies a request in the cache: a digest of the complete parameter
// text as it is sent, credentials included, so that two different requests
// never share an answer and no credential is stored in the clear.
function cacheKey(params) {
    return Qt.md5(encodeParameters(params))
}

function encodeParameters(params) {
    var pairs = []
    if (params === undefined || params === null)
        return ""
    for (var key in params) {
        var encodedKey = encodeURIComponent(key)
        var value = params[key]
        if (Array.isArray(value)) {
            for (var i = 0; i < value.length; ++i)
                pairs.push(encodedKey + "=" + encodeURIComponent(value[i]))
        } else {
            pairs.push(encodedKey + "=" + encodeURIComponent(value))
        }
    }
    return pairs.join("&")
}

function isSuccessStatus(status) {
    // Any 2xx answer; the status text is not looked at, since HTTP/2 has none.
    return status >= 200 && status < 300
}

function get(url, params, callbackObject, useCache) {
    return webCall(url, params, "GET", callbackObject, useCache)
}

function post(url, params, callbackObject, useCache) {
    return webCall(url, params, "POST", callbackObject, useCache)
}

function getBinary(url, params, callbackObject, useCache) {
    return webCall(url, params, "GETBINARY", callbackObject, useCache)
}

function postBinary(url, params, callbackObject, useCache) {
    return webCall(url, params, "POSTBINARY", callbackObject, useCache)
}

function _createCall(name) {
    return Qt.createQmlObject("import Tovel 1.0; BinaryFileDownloader { autoDelete: true; }",
                              _defaultParent(), name)
}

// The types an XMLHttpRequest reads as XML; one that names none counts too.
function _isXmlType(contentType) {
    var mime = String(contentType).split(";")[0].trim().toLowerCase()
    return mime === "" || mime === "text/xml" || mime === "application/xml"
            || mime.indexOf("+xml", mime.length - 4) >= 0
}

// Hands deliver() the answer as an XMLHttpRequest would have given it: its
// text, and its XML document when it is one (null otherwise). The document
// comes from an XMLHttpRequest of the text itself, as a data: location, which
// reaches no server.
function _answerWithDocument(text, contentType, deliver) {
    var answer = { responseText: text, responseXML: null }
    if (text.length === 0 || !_isXmlType(contentType)) {
        deliver(answer)
        return
    }
    var parser = new XMLHttpRequest()
    parser.onreadystatechange = function() {
        if (parser.readyState !== XMLHttpRequest.DONE)
            return
        answer.responseXML = parser.responseXML
        deliver(answer)
    }
    parser.open("GET", "data:application/xml;base64," + Qt.btoa(text))
    parser.send()
}

function _setFormHeaders(target, paramText) {
    target.setRequestHeader("Content-type", "application/x-www-form-urlencoded")
    target.setRequestHeader("Content-length", String(paramText.length))
    target.setRequestHeader("Connection", "close")
}

function webCall(url, params, action, callbackObject, useCache) {
    var successCallbackFunction = callbackObject ? callbackObject.success : undefined
    var failureCallbackFunction = callbackObject ? callbackObject.failure : undefined
    if (action === undefined || action === null)
        action = "GET"

    if (useCache === UseCache && successCallbackFunction) {
        var cached = getFromCache(url, params, action)
        if (cached) {
            _log("cache hit for " + action + " " + url)
            cached.responseXML = null
            cached.responseText = cached.response
            returnResponseToCallbackFunction(successCallbackFunction, cached)
            return
        }
    }

    if (typeof NetworkUtils !== "undefined" && NetworkUtils && !NetworkUtils.isOnline) {
        _log("offline, not asking for " + url)
        if (failureCallbackFunction)
            failureCallbackFunction({ status: 0, statusText: "No internet connection" })
        return
    }

    var paramText = encodeParameters(params)
    var storeAnswer = useCache !== undefined && useCache !== NoCache

    if (action === "GETBINARY" || action === "POSTBINARY") {
        var downloader = _createCall("WebCallDownloader")
        downloader.transferTimeout = cRequestTimeoutInMilliseconds
        if (successCallbackFunction) {
            downloader.downloaded.connect(function(data) {
                if (storeAnswer)
                    insertIntoCache(url, params, action, data)
                returnResponseToCallbackFunction(successCallbackFunction, downloader)
            })
        }
        if (failureCallbackFunction) {
            downloader.error.connect(function(errorCode, errorText) {
                failureCallbackFunction({ status: errorCode, statusText: errorText })
            })
        }
        if (action === "GETBINARY") {
            downloader.download(paramText.length > 0 ? url + "?" + paramText : url)
        } else {
            _setFormHeaders(downloader, paramText)
            downloader.post(url, paramText)
        }
        return
    }

    var call = _createCall("WebCallRequest")
    call.transferTimeout = cRequestTimeoutInMilliseconds
    var settled = false
    var timer = Qt.createQmlObject("import Tovel 1.0; QtTimer { singleShot: true }",
                                   _defaultParent(), "WebCallTimeout")
    timer.interval = Math.min(cRequestTimeoutInMilliseconds, call.requestDeadline)

    function settle() {
        if (settled)
            return false
        settled = true
        timer.stop()
        timer.destroy()
        return true
    }

    timer.timeout.connect(function() {
        if (!settle())
            return
        _log("timed out: " + url)
        // Its destruction ends the request.
        call.destroy()
        if (failureCallbackFunction)
            failureCallbackFunction({ status: 0, statusText: "Timed out" })
    })

    call.error.connect(function(errorCode, errorText) {
        if (!settle())
            return
        _log(action + " " + url + ": " + call.statusCode + " " + errorText)
        if (!failureCallbackFunction)
            return
        if (call.statusCode >= 400) {
            failureCallbackFunction({ status: call.statusCode, statusText: call.reasonPhrase })
        } else if (errorCode === cTimeoutError || errorCode === cOperationCanceledError) {
            failureCallbackFunction({ status: 0, statusText: "Timed out" })
        } else {
            // No answer of the server to report: why there is none.
            failureCallbackFunction({ status: 0, statusText: errorText })
        }
    })

    call.success.connect(function() {
        if (!settle())
            return
        _log(action + " " + url + ": " + call.statusCode + " " + call.reasonPhrase)
        if (!isSuccessStatus(call.statusCode)) {
            if (failureCallbackFunction)
                failureCallbackFunction({ status: call.statusCode, statusText: call.reasonPhrase })
            return
        }
        var text = call.replyText()
        if (storeAnswer)
            insertIntoCache(url, params, action, text)
        if (successCallbackFunction) {
            _answerWithDocument(text, call.contentType, function(answer) {
                returnResponseToCallbackFunction(successCallbackFunction, answer)
            })
        }
    })

    timer.start()
    if (action === "GET") {
        call.get(url + "?" + paramText)
    } else {
        _setFormHeaders(call, paramText)
        call.post(url, paramText)
    }
}

function returnResponseToCallbackFunction(successCallbackFunction, xhr) {
    var data
    if (xhr.responseXML !== undefined && xhr.responseXML !== null) {
        data = xhr.responseXML
    } else {
        data = xhr.responseText !== undefined ? xhr.responseText : xhr.downloadedData
        try {
            data = JSON.parse(data)
        } catch (e) {
            // Not JSON: handed over as it came.
        }
    }
    successCallbackFunction(data)
}

function _hasKeyColumn(db) {
    var present = true
    try {
        db.readTransaction(function(tx) {
            tx.executeSql("SELECT `paramsKey` FROM callCache LIMIT 0;")
        })
    } catch (e) {
        present = false
    }
    return present
}

function _createSchema(db) {
    // Created once and kept: a failing insert must not cost the rows that are
    // already there. A table of an older layout, keyed by the readable
    // parameter text, is dropped: its rows may answer requests they do not
    // belong to.
    db.transaction(function(tx) {
        tx.executeSql("CREATE TABLE IF NOT EXISTS callCache(`id` INTEGER PRIMARY KEY, `method` TEXT, "
                      + "`url` TEXT, `params` TEXT, `response` TEXT, `timestamp` INTEGER, "
                      + "`paramsKey` TEXT);")
    })
    if (!_hasKeyColumn(db)) {
        db.transaction(function(tx) {
            tx.executeSql("DROP TABLE callCache;")
            tx.executeSql("CREATE TABLE callCache(`id` INTEGER PRIMARY KEY, `method` TEXT, "
                          + "`url` TEXT, `params` TEXT, `response` TEXT, `timestamp` INTEGER, "
                          + "`paramsKey` TEXT);")
        })
    }
    db.transaction(function(tx) {
        tx.executeSql("CREATE INDEX IF NOT EXISTS callCacheParamsKeyLookupIndex "
                      + "ON callCache(`method`, `url`, `paramsKey`);")
        tx.executeSql("CREATE INDEX IF NOT EXISTS callCacheTimeLookupIndex ON callCache(`timestamp`);")
    })
}

// Stores an answer; true when it was stored. On any failure the cache stays
// as it was.
function insertIntoCache(url, params, method, response) {
    var key = cacheKey(params)
    var readable = readableParams(params)
    try {
        var db = _openDatabase()
        _createSchema(db)
        db.transaction(function(tx) {
            tx.executeSql("DELETE FROM callCache WHERE id IN (SELECT id FROM callCache "
                          + "ORDER BY timestamp ASC LIMIT (SELECT MAX(0, COUNT() - ?) FROM callCache));",
                          [cCacheMaxEntriesToKeep - 1])
            tx.executeSql("DELETE FROM callCache WHERE timestamp < strftime('%s', 'now') - ?;",
                          [cCacheExpiryTimeInMinutes * 60])
            tx.executeSql("DELETE FROM callCache WHERE `method` = ? AND `url` = ? AND `paramsKey` = ?;",
                          [method, url, key])
            tx.executeSql("INSERT INTO callCache(`method`, `url`, `params`, `response`, `timestamp`, "
                          + "`paramsKey`) VALUES(?, ?, ?, ?, strftime('%s', 'now'), ?);",
                          [method, url, readable, response, key])
        })
        return true
    } catch (e) {
        console.warn("WebCall: could not store the answer in the cache: " + e)
        return false
    }
}

function getFromCache(url, params, method) {
    var key = cacheKey(params)
    var found = false
    try {
        var db = _openDatabase()
        db.readTransaction(function(tx) {
            var rs = tx.executeSql("SELECT * FROM callCache WHERE `method` = ? AND `url` = ? AND `paramsKey` = ?;",
                                   [method, url, key])
            if (rs.rows.length > 0) {
                var row = rs.rows.item(0)
                found = { id: row.id, method: row.method, url: row.url, params: row.params,
                          response: row.response, timestamp: row.timestamp }
            }
        })
    } catch (e) {
        // A cache that cannot be read is a miss.
        _log("cache read failed: " + e)
    }
    return found
}

function getElementByTagName(element, nodeName) {
    if (!element || !element.childNodes)
        return null
    for (var i = 0; i < element.childNodes.length; ++i) {
        var child = element.childNodes[i]
        if (child.nodeName === nodeName)
            return child
    }
    return null
}

function getTextByTagName(element, nodeName) {
    var child = getElementByTagName(element, nodeName)
    if (!child || !child.childNodes || child.childNodes.length === 0)
        return ""
    return child.childNodes[0].wholeText
}
