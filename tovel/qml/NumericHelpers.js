.pragma library

// Everyday number functions, added to the number prototype of the engine
// that imports this file.

Number.prototype.roundToPrec = function(precision) {
    var factor = Math.pow(10, precision || 0)
    return Math.round(this * factor) / factor
}

Number.prototype.fuzzyEqual = function(otherNumber) {
    return Math.abs(this - otherNumber) <= 0.00001
}
