.pragma library

// Everyday list functions, added to the array prototype of the engine that
// imports this file.

Array.prototype.unique = function() {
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
}

Array.prototype.clone = function() {
    return this.slice(0)
}

Array.prototype.remove = function(from, to) {
    var rest = this.slice((to || from) + 1 || this.length)
    this.length = from < 0 ? this.length + from : from
    return this.push.apply(this, rest)
}

Array.prototype.equals = function(array) {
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
}
