// Holds a read transaction on an SQLite file, as another program does that
// reads the library (a backup tool, the sqlite3 shell at its prompt after
// "BEGIN; SELECT ..."): it begins a transaction, reads the schema, prints
// "reading" and keeps the transaction open until its standard input ends, a
// line comes or the given number of seconds (60 by default) has passed;
// then it ends the transaction and prints "done".
//
//   libraryreaderprobe <database file> [seconds]

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: libraryreaderprobe <database file> [seconds]\n");
        return 2;
    }
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 60;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    sqlite3_busy_timeout(db, 10000);
    // The read lock is taken by the first read and held until the end of the
    // transaction.
    if (sqlite3_exec(db, "BEGIN; SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, nullptr)
        != SQLITE_OK) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    std::printf("reading\n");
    std::fflush(stdout);
    timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left = (start.tv_sec + seconds - now.tv_sec) * 1000;
        if (left <= 0)
            break;
        pollfd input = { STDIN_FILENO, POLLIN, 0 };
        if (poll(&input, 1, int(left)) <= 0)
            continue;
        char c = 0;
        if (read(STDIN_FILENO, &c, 1) <= 0 || c == '\n')
            break;
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::printf("done\n");
    return 0;
}
