.pragma library

// Everyday list functions, added to the array prototype of the engine that
// imports this file.

// Defined, not assigned: an enumerable function on a built-in prototype would
// show up in every for-in loop over a array of the engine, and some code
// (the engine's own test runner among it) walks arrays that way.
function _define(name, func) {
    try {
        Object.defineProperty(Array.prototype, name, {
            value: func, writable: true, configurable: true, enumerable: false
        })
    } catch (e) {
        // The engine's own built-ins of that name cannot be redefined, but
        // they are writable and stay non-enumerable when assigned.
        Array.prototype[name] = func
    }
}

_define("unique", function() {
    var result = []
    for (var i = 0; i < this.length; ++i) {
        var laterCopy = false
        for (var j = i + 1; j < this.length; ++j) {
            if (this[i] === this[j]) {
                laterCopy = true
                break
            }
        }
        if (!laterCopy)
            result.push(this[i])
    }
    return result
})

_define("clone", function() {
    return this.slice(0)
})

_define("remove", function(from, to) {
    var rest = this.slice((to || from) + 1 || this.length)
    this.length = from < 0 ? this.length + from : from
    return this.push.apply(this, rest)
})

_define("equals", function(array) {
    if (!array || this.length !== array.length)
        return false
    for (var i = 0; i < this.length; ++i) {
        if (this[i] instanceof Array && array[i] instanceof Array) {
            if (!this[i].equals(array[i]))
                return false
        } else if (this[i] != array[i]) {
            return false
        }
    }
    return true
})
