import QtQuick 2.15
import QtQuick.LocalStorage 2.15
import QtTest 1.2

// A test file starts with an offline storage of its own, also when it never
// asks for a fresh one: a database of the same name that another file filled
// is not there, and the connection reaches into this file's own folder. Two
// files run this case and each leaves its table behind, so whichever runs
// second would find the first one's.
TestCase {
    function test_startsWithItsOwnEmptyStorage() {
        var db = LocalStorage.openDatabaseSync("StorageIsolation", "1.0", "", 100000)
        var tables = []
        var file = ""
        db.readTransaction(function(tx) {
            var rs = tx.executeSql("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")
            for (var i = 0; i < rs.rows.length; ++i)
                tables.push(rs.rows.item(i).name)
            file = tx.executeSql("SELECT file FROM pragma_database_list WHERE name = 'main'").rows.item(0).file
        })
        compare(tables, [])
        var folder = QmlTestSupport.offlineStoragePath() + "/"
        verify(file.indexOf(folder) === 0, file + " is not in " + folder)

        db.transaction(function(tx) {
            tx.executeSql("CREATE TABLE leftBehind(`testCase` TEXT)")
            tx.executeSql("INSERT INTO leftBehind VALUES(?)", [name])
        })
    }
}
