#pragma once

#include <QObject>
#include <QStringList>

namespace VelloraTest {

// Records the names of an object's signals (those of QObject itself left
// out) in the order they come. Lives on the test's thread; signals from
// other threads are queued to it.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(QObject *object);

    QStringList names;

    // Only a playlist's change pair, for operations that emit other signals
    // as well.
    QStringList changes() const;

public slots:
    void record();
};

} // namespace VelloraTest
