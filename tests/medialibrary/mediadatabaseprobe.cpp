// Opens the media database named on the command line and prints its schema
// version, so that tests can watch a process that ends on a database it
// cannot open (exit code 1, as the program ends).
//
//   mediadatabaseprobe <database file>

#include "mediadatabase.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mediadatabaseprobe <database file>\n");
        return 2;
    }
    MediaDatabase database(QString::fromLocal8Bit(argv[1]));
    if (!database.open())
        return 1;
    std::printf("opened %s\n", qPrintable(database.pragma(QStringLiteral("user_version"))));
    return 0;
}
