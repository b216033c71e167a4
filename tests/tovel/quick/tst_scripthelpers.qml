import QtQuick 2.15
import QtTest 1.2
import "qrc:/Tovel/StringHelpers.js" as StringHelpers
import "qrc:/Tovel/ArrayHelpers.js" as ArrayHelpers
import "qrc:/Tovel/NumericHelpers.js" as NumericHelpers
import "qrc:/Tovel/JSONHelpers.js" as JSONHelpers

TestCase {
    name: "ScriptHelpers"

    function test_strings_data() {
        return [
            { tag: "trim", text: "  a b \n", call: "trim", args: [], expected: "a b" },
            { tag: "removeEntities", text: "&QUOT;x&quot; &amp;amp;", call: "removeEntities", args: [], expected: "\"x\" &amp;" },
            { tag: "startsWith yes", text: "Vellora", call: "startsWith", args: ["Vel"], expected: true },
            { tag: "startsWith no", text: "Vellora", call: "startsWith", args: ["ora"], expected: false },
            { tag: "endsWith yes", text: "Vellora", call: "endsWith", args: ["ora"], expected: true },
            { tag: "endsWith longer", text: "ra", call: "endsWith", args: ["ora"], expected: false },
            { tag: "replaceArgs", text: "%2 before %1", call: "replaceArgs", args: [["x", "y"]], expected: "y before x" },
            { tag: "replaceArgs missing", text: "%3", call: "replaceArgs", args: [["x", "y"]], expected: "undefined" },
            { tag: "removeClasses", text: "<p class=\"a\" STYLE=\"b:c\">t</p>", call: "removeClasses", args: [], expected: "<p  >t</p>" },
            { tag: "breaks LF", text: "a\nb", call: "lineFeedsToBreaks", args: [], expected: "a<br/>\nb" },
            { tag: "breaks CR LF", text: "a\r\nb", call: "lineFeedsToBreaks", args: [], expected: "a<br/>\r\nb" },
            { tag: "breaks LF CR", text: "a\n\rb", call: "lineFeedsToBreaks", args: [], expected: "a<br/>\n\rb" },
            { tag: "breaks CR", text: "a\rb", call: "lineFeedsToBreaks", args: [], expected: "a<br/>\rb" },
            { tag: "breaks after tag", text: "<b>a</b>\nb", call: "lineFeedsToBreaks", args: [], expected: "<b>a</b><br/>\nb" },
        ]
    }

    function test_strings(data) {
        var text = data.text
        compare(text[data.call].apply(text, data.args), data.expected)
    }

    function test_arrays_data() {
        return [
            { tag: "unique", array: [1, 2, 1, 3], call: "unique", args: [], expected: [2, 1, 3] },
            { tag: "unique strict", array: [1, "1"], call: "unique", args: [], expected: [1, "1"] },
            { tag: "clone", array: [1, 2], call: "clone", args: [], expected: [1, 2] },
            { tag: "equals nested", array: [1, [2, 3]], call: "equals", args: [[1, [2, 3]]], expected: true },
            { tag: "equals loose", array: [1, 2], call: "equals", args: [["1", 2]], expected: true },
            { tag: "equals length", array: [1, 2], call: "equals", args: [[1]], expected: false },
            { tag: "equals missing", array: [1], call: "equals", args: [], expected: false },
        ]
    }

    function test_arrays(data) {
        var array = data.array
        compare(array[data.call].apply(array, data.args), data.expected)
    }

    function test_equalsDistinctObjects() {
        verify(!([{ a: 1 }].equals([{ a: 1 }])))
    }

    function test_cloneIsACopy() {
        var a = [1, 2]
        var b = a.clone()
        b.push(3)
        compare(a.length, 2)
    }

    function test_remove_data() {
        return [
            { tag: "one", from: 1, to: undefined, expected: ["a", "c"], length: 2 },
            { tag: "last", from: -1, to: undefined, expected: ["a", "b"], length: 2 },
            { tag: "range", from: 0, to: 1, expected: ["c"], length: 1 },
            { tag: "negative range", from: -2, to: -1, expected: ["a"], length: 1 },
        ]
    }

    function test_remove(data) {
        var array = ["a", "b", "c"]
        var length = data.to === undefined ? array.remove(data.from) : array.remove(data.from, data.to)
        compare(length, data.length)
        compare(array, data.expected)
    }

    function test_numbers_data() {
        return [
            { tag: "two places", number: 3.14159, call: "roundToPrec", args: [2], expected: 3.14 },
            { tag: "whole", number: 3.6, call: "roundToPrec", args: [], expected: 4 },
            { tag: "trailing zeros", number: 2.5001, call: "roundToPrec", args: [2], expected: 2.5 },
            { tag: "fuzzy equal", number: 1.0, call: "fuzzyEqual", args: [1.000005], expected: true },
            { tag: "fuzzy differ", number: 1.0, call: "fuzzyEqual", args: [1.0001], expected: false },
        ]
    }

    function test_numbers(data) {
        var n = data.number
        compare(n[data.call].apply(n, data.args), data.expected)
    }

    function test_realTypeOf_data() {
        return [
            { tag: "null", value: null, expected: "null" },
            { tag: "array", value: [1], expected: "array" },
            { tag: "date", value: new Date(0), expected: "date" },
            { tag: "regex", value: /a/, expected: "regex" },
            { tag: "object", value: { a: 1 }, expected: "object" },
            { tag: "number", value: 1, expected: "number" },
            { tag: "string", value: "s", expected: "string" },
            { tag: "undefined", value: undefined, expected: "undefined" },
        ]
    }

    function test_realTypeOf(data) {
        compare(JSONHelpers.realTypeOf(data.value), data.expected)
    }

    function test_formattedJSON_data() {
        return [
            { tag: "example", value: { a: [1, "x"], b: {} }, indent: undefined,
              expected: "{\n    \"a\": [\n        1,\n        \"x\"\n    ],\n    \"b\": {}\n}" },
            { tag: "empty array", value: [], indent: undefined, expected: "[]" },
            { tag: "empty object", value: {}, indent: undefined, expected: "{}" },
            { tag: "indent", value: [true, null], indent: "  ", expected: "[\n      true,\n      null\n  ]" },
            { tag: "other", value: [undefined], indent: undefined, expected: "[\n    TYPEOF: undefined\n]" },
            { tag: "no escaping", value: ["a\"b"], indent: undefined, expected: "[\n    \"a\"b\"\n]" },
        ]
    }

    function test_formattedJSON(data) {
        compare(JSONHelpers.formattedJSON(data.value, data.indent), data.expected)
    }

    function store() {
        return { store: {
            book: [
                { category: "reference", author: "Nigel Rees", title: "Sayings", price: 8.95 },
                { category: "fiction", author: "Evelyn Waugh", title: "Sword", price: 12.99 },
                { category: "fiction", author: "Herman Melville", title: "Moby Dick", price: 8.99 },
            ],
            bicycle: { color: "red", price: 19.95 }
        } }
    }

    function test_jsonPath_data() {
        return [
            { tag: "child", expr: "$.store.bicycle.color", arg: undefined, expected: ["red"] },
            { tag: "subscript", expr: "$['store']['bicycle']['price']", arg: undefined, expected: [19.95] },
            { tag: "index", expr: "$.store.book[1].title", arg: undefined, expected: ["Sword"] },
            { tag: "wildcard", expr: "$.store.book[*].author", arg: undefined, expected: ["Nigel Rees", "Evelyn Waugh", "Herman Melville"] },
            { tag: "descent", expr: "$..author", arg: undefined, expected: ["Nigel Rees", "Evelyn Waugh", "Herman Melville"] },
            { tag: "union", expr: "$..book[0,2].title", arg: undefined, expected: ["Sayings", "Moby Dick"] },
            { tag: "slice", expr: "$..book[:2].title", arg: undefined, expected: ["Sayings", "Sword"] },
            { tag: "negative slice", expr: "$..book[-1:].title", arg: undefined, expected: ["Moby Dick"] },
            { tag: "script", expr: "$..book[(@.length-1)].title", arg: undefined, expected: ["Moby Dick"] },
            { tag: "filter", expr: "$..book[?(@.price<10)].title", arg: undefined, expected: ["Sayings", "Moby Dick"] },
            { tag: "paths", expr: "$..book[?(@.price>10)].title", arg: { resultType: "PATH" }, expected: ["$['store']['book'][1]['title']"] },
            { tag: "no match", expr: "$.store.nothing", arg: undefined, expected: false },
            { tag: "wrong result type", expr: "$.store", arg: { resultType: "KEYS" }, expected: undefined },
            { tag: "no expression", expr: "", arg: undefined, expected: undefined },
        ]
    }

    function test_jsonPath(data) {
        compare(JSONHelpers.jsonPath(store(), data.expr, data.arg), data.expected)
    }

    // The probe: a property on the shared Math object, which script run
    // anywhere in the engine can set.
    function test_jsonPathQueryScriptRuns() {
        Math.jsonPathProbe = 0
        compare(JSONHelpers.jsonPath({ a: { x: 1 } }, "$..[?(Math.jsonPathProbe = 1)].x"), [1])
        compare(Math.jsonPathProbe, 1, "the query's own expression is run")
        delete Math.jsonPathProbe
    }

    // Keys and values in the data are read, never run, even when they look
    // like the expressions of a query.
    function test_jsonPathDataIsNotRun_data() {
        var payload = "(function(){ Math.jsonPathProbe = 1; return 0 })()"
        return [
            { tag: "key as filter", data: { "?(Math.jsonPathProbe = 1)": { x: 1 } }, expr: "$.*.x", expected: [1] },
            { tag: "key as script", data: { "(Math.jsonPathProbe = 1)": { x: 2 } }, expr: "$..x", expected: [2] },
            { tag: "key with steps", data: { "a;?(Math.jsonPathProbe = 1);x": { x: 3 } }, expr: "$.*.x", expected: [3] },
            { tag: "key with steps, descent", data: { "a;?(Math.jsonPathProbe = 1)": { x: 4 } }, expr: "$..x", expected: [4] },
            { tag: "value", data: { a: { x: payload } }, expr: "$..[?(@.x)].x", expected: [payload] },
            // What a script expression reads from the data names a key, and
            // nothing else, whatever step of a query it looks like.
            { tag: "script gives a filter", data: { a: { n: "?(Math.jsonPathProbe = 1)", b: 1 } }, expr: "$.a[(@.n)]", expected: false },
            { tag: "script gives a script", data: { a: { n: "(Math.jsonPathProbe = 1)", b: 1 } }, expr: "$.a[(@.n)]", expected: false },
            { tag: "script gives a union", data: { a: { n: "b,c", b: 1, c: 2 } }, expr: "$.a[(@.n)]", expected: false },
            { tag: "script gives a wildcard", data: { a: { n: "*", b: 1 } }, expr: "$.a[(@.n)]", expected: false },
            { tag: "script gives a descent", data: { a: { n: "..", b: { c: 1 } } }, expr: "$.a[(@.n)]", expected: false },
            { tag: "script gives a slice", data: { a: ["1:3", "x", "y"] }, expr: "$.a[(@[0])]", expected: false },
            { tag: "script gives a filter that is a key", data: { a: { n: "?(Math.jsonPathProbe = 1)", "?(Math.jsonPathProbe = 1)": 5 } }, expr: "$.a[(@.n)]", expected: [5] },
            { tag: "script after descent", data: { x: { a: { n: "?(Math.jsonPathProbe = 1)", b: 1 } } }, expr: "$..[(@.n)]", expected: false },
            { tag: "slice of values like expressions", data: { a: ["(Math.jsonPathProbe = 1)", "?(Math.jsonPathProbe = 1)", "b,c"] }, expr: "$.a[0:2]", expected: ["(Math.jsonPathProbe = 1)", "?(Math.jsonPathProbe = 1)"] },
            { tag: "union over values like steps", data: { b: { x: "?(Math.jsonPathProbe = 1)" }, c: { x: "b,c" } }, expr: "$[b,c].x", expected: ["?(Math.jsonPathProbe = 1)", "b,c"] },
            { tag: "filter over values like filters", data: { a: [{ x: "?(Math.jsonPathProbe = 1)" }, { x: "" }] }, expr: "$.a[?(@.x)].x", expected: ["?(Math.jsonPathProbe = 1)"] },
        ]
    }

    function test_jsonPathDataIsNotRun(data) {
        Math.jsonPathProbe = 0
        compare(JSONHelpers.jsonPath(data.data, data.expr), data.expected)
        compare(Math.jsonPathProbe, 0)
        delete Math.jsonPathProbe
    }
}
