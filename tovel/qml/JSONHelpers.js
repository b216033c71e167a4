.pragma library

// Type names, indented text and JSONPath queries for plain script values.

function realTypeOf(v) {
    if (typeof v === "object") {
        if (v === null)
            return "null"
        if (v.constructor === Array)
            return "array"
        if (v.constructor === Date)
            return "date"
        if (v.constructor === RegExp)
            return "regex"
        return "object"
    }
    return typeof v
}

function _formattedValue(value, indent) {
    switch (realTypeOf(value)) {
    case "array":
    case "object":
        return formattedJSON(value, indent)
    case "boolean":
    case "number":
        return value.toString()
    case "null":
        return "null"
    case "string":
        return "\"" + value + "\""
    default:
        return "TYPEOF: " + typeof value
    }
}

function formattedJSON(oData, sIndent) {
    var indent = sIndent === undefined ? "" : sIndent
    var step = "    "
    var text
    if (realTypeOf(oData) === "array") {
        if (oData.length === 0)
            return "[]"
        text = "["
        for (var i = 0; i < oData.length; ++i) {
            if (i > 0)
                text += ","
            text += "\n" + indent + step + _formattedValue(oData[i], indent + step)
        }
        return text + "\n" + indent + "]"
    }
    var keys = []
    for (var key in oData)
        keys.push(key)
    if (keys.length === 0)
        return "{}"
    text = "{"
    for (var k = 0; k < keys.length; ++k) {
        if (k > 0)
            text += ","
        text += "\n" + indent + step + "\"" + keys[k] + "\": "
                + _formattedValue(oData[keys[k]], indent + step)
    }
    return text + "\n" + indent + "}"
}

// Splits a query into its steps. Filter and script expressions are taken out
// first so that the dots and brackets inside them stay whole.
function _jsonPathSteps(expr) {
    var expressions = []
    var text = expr.replace(/[\['](\??\(.*?\))[\]']/g, function(match, expression) {
        return "[#" + (expressions.push(expression) - 1) + "]"
    })
    text = text.replace(/'?\.'?|\['?/g, ";").replace(/;;;|;;/g, ";..;")
               .replace(/;$|'?\]|'$/g, "")
    var steps = text.split(";")
    for (var i = 0; i < steps.length; ++i) {
        steps[i] = steps[i].replace(/^#([0-9]+)$/, function(match, index) {
            return expressions[parseInt(index, 10)]
        })
    }
    if (steps.length > 0 && steps[0] === "$")
        steps.shift()
    return steps
}

function _jsonPathEvaluate(expression, _v, _vname) {
    var code = expression.replace(/(^|[^\\])@/g, "$1_v").replace(/\\@/g, "@")
    try {
        return (new Function("_v", "_vname", "return (" + code + ");"))(_v, _vname)
    } catch (e) {
        // A node that lacks what the expression reads simply does not match.
        return undefined
    }
}

function _jsonPathKeys(value) {
    var keys = []
    if (value instanceof Array) {
        for (var i = 0; i < value.length; ++i)
            keys.push(i)
    } else if (typeof value === "object" && value !== null) {
        for (var key in value) {
            if (Object.prototype.hasOwnProperty.call(value, key))
                keys.push(key)
        }
    }
    return keys
}

function _jsonPathPath(path) {
    var text = "$"
    for (var i = 0; i < path.length; ++i) {
        var step = String(path[i])
        text += /^[0-9*]+$/.test(step) ? "[" + step + "]" : "['" + step + "']"
    }
    return text
}

// The steps travel as an array and the keys and values found in the data are
// only ever used as keys: one that looks like an expression is never
// evaluated, and one that looks like a step is never taken as one.
function _jsonPathTrace(steps, index, value, path, results, resultType) {
    if (index === steps.length) {
        results.push(resultType === "PATH" ? _jsonPathPath(path) : value)
        return
    }
    if (value === null || value === undefined || typeof value !== "object")
        return
    var step = steps[index]
    var keys, k, match
    var withStep = function(replacement) {
        var copy = steps.slice(0)
        copy[index] = replacement
        return copy
    }
    if (Object.prototype.hasOwnProperty.call(value, step)) {
        _jsonPathTrace(steps, index + 1, value[step], path.concat([step]), results, resultType)
    } else if (step === "*") {
        keys = _jsonPathKeys(value)
        for (k = 0; k < keys.length; ++k)
            _jsonPathTrace(steps, index + 1, value[keys[k]], path.concat([keys[k]]), results,
                           resultType)
    } else if (step === "..") {
        _jsonPathTrace(steps, index + 1, value, path, results, resultType)
        keys = _jsonPathKeys(value)
        for (k = 0; k < keys.length; ++k) {
            var child = value[keys[k]]
            if (child !== null && typeof child === "object")
                _jsonPathTrace(steps, index, child, path.concat([keys[k]]), results, resultType)
        }
    } else if (step.indexOf(",") >= 0) {
        var parts = step.split(",")
        for (k = 0; k < parts.length; ++k)
            _jsonPathTrace(withStep(parts[k]), index, value, path, results, resultType)
    } else if (/^\(.*?\)$/.test(step)) {
        // What the script gives is read from the data: it names a key and
        // is never taken as a step of the query (a filter, a script, a
        // union, a slice, a wildcard or a descent).
        var key = _jsonPathEvaluate(step, value, path.length ? path[path.length - 1] : "$")
        if (key !== undefined && key !== null
                && Object.prototype.hasOwnProperty.call(value, String(key)))
            _jsonPathTrace(steps, index + 1, value[String(key)], path.concat([String(key)]), results,
                           resultType)
    } else if (/^\?\(.*?\)$/.test(step)) {
        var filter = step.replace(/^\?\((.*?)\)$/, "$1")
        keys = _jsonPathKeys(value)
        for (k = 0; k < keys.length; ++k) {
            if (_jsonPathEvaluate(filter, value[keys[k]], keys[k]))
                _jsonPathTrace(steps, index + 1, value[keys[k]], path.concat([keys[k]]),
                               results, resultType)
        }
    } else if ((match = /^(-?[0-9]*):(-?[0-9]*):?([0-9]*)$/.exec(step)) && value instanceof Array) {
        var length = value.length
        var start = match[1] ? parseInt(match[1], 10) : 0
        var end = match[2] ? parseInt(match[2], 10) : length
        var stride = match[3] ? parseInt(match[3], 10) : 1
        start = start < 0 ? Math.max(0, start + length) : Math.min(length, start)
        end = end < 0 ? Math.max(0, end + length) : Math.min(length, end)
        for (k = start; k < end; k += Math.max(1, stride))
            _jsonPathTrace(steps, index + 1, value[k], path.concat([k]), results, resultType)
    }
}

// The results of the JSONPath query expr on obj: the matching values, or with
// arg.resultType "PATH" their normalised paths; false when nothing matched.
//
// Filter expressions "?(...)" and script expressions "(...)" in expr are run
// as script, with "@" standing for the current node. expr must therefore come
// from the caller's own code, never from data (a web answer, a file, user
// input). The data queried is only read: its keys and values are never run,
// whatever text they hold.
function jsonPath(obj, expr, arg) {
    var resultType = arg && arg.resultType ? arg.resultType : "VALUE"
    if (!expr || !obj || (resultType !== "VALUE" && resultType !== "PATH"))
        return undefined
    var results = []
    _jsonPathTrace(_jsonPathSteps(String(expr)), 0, obj, [], results, resultType)
    return results.length > 0 ? results : false
}
