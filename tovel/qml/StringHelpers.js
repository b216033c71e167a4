.pragma library

// Everyday text functions, added to the string prototype of the engine that
// imports this file.

// Defined, not assigned: an enumerable function on a built-in prototype would
// show up in every for-in loop over a string of the engine, and some code
// (the engine's own test runner among it) walks arrays that way.
function _define(name, func) {
    try {
        Object.defineProperty(String.prototype, name, {
            value: func, writable: true, configurable: true, enumerable: false
        })
    } catch (e) {
        // The engine's own built-ins of that name cannot be redefined, but
        // they are writable and stay non-enumerable when assigned.
        String.prototype[name] = func
    }
}

_define("trim", function() {
    return this.replace(/^\s+|\s+$/g, "")
})

_define("removeEntities", function() {
    return this.replace(/&quot;/gi, "\"").replace(/&amp;/gi, "&")
})

_define("startsWith", function(s) {
    return this.indexOf(s) === 0
})

_define("endsWith", function(s) {
    return this.length >= s.length && this.substring(this.length - s.length) === String(s)
})

_define("replaceArgs", function(args) {
    return this.replace(/%(\d+)/g, function(marker, n) {
        return String(args[parseInt(n, 10) - 1])
    })
})

_define("removeClasses", function() {
    return this.replace(/(style|class)\s*=\s*"[^"]*"/gi, "")
})

_define("lineFeedsToBreaks", function() {
    return this.replace(/(\r\n|\n\r|\r|\n)/g, "<br/>$1")
})
