.pragma library

// Everyday text functions, added to the string prototype of the engine that
// imports this file.

String.prototype.trim = function() {
    return this.replace(/^\s+|\s+$/g, "")
}

String.prototype.removeEntities = function() {
    return this.replace(/&quot;/gi, "\"").replace(/&amp;/gi, "&")
}

String.prototype.startsWith = function(s) {
    return this.indexOf(s) === 0
}

String.prototype.endsWith = function(s) {
    return this.length >= s.length && this.substring(this.length - s.length) === String(s)
}

String.prototype.replaceArgs = function(args) {
    return this.replace(/%(\d+)/g, function(marker, n) {
        return String(args[parseInt(n, 10) - 1])
    })
}

String.prototype.removeClasses = function() {
    return this.replace(/(style|class)\s*=\s*"[^"]*"/gi, "")
}

String.prototype.lineFeedsToBreaks = function() {
    return this.replace(/(\r\n|\n\r|\r|\n)/g, "<br/>$1")
}
