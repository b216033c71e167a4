.pragma library

// Everyday number functions, added to the number prototype of the engine
// that imports this file.

// Defined, not assigned: an enumerable function on a built-in prototype would
// show up in every for-in loop over a number of the engine, and some code
// (the engine's own test runner among it) walks arrays that way.
function _define(name, func) {
    try {
        Object.defineProperty(Number.prototype, name, {
            value: func, writable: true, configurable: true, enumerable: false
        })
    } catch (e) {
        // The engine's own built-ins of that name cannot be redefined, but
        // they are writable and stay non-enumerable when assigned.
        Number.prototype[name] = func
    }
}

_define("roundToPrec", function(precision) {
    var factor = Math.pow(10, precision || 0)
    return Math.round(this * factor) / factor
})

_define("fuzzyEqual", function(otherNumber) {
    return Math.abs(this - otherNumber) <= 0.00001
})
