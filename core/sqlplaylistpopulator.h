#pragma once

#include "abstractplaylistpopulator.h"

// The populator of class "SQL": fills a dynamic playlist by running the lines
// of its definition after the first ("#!SQL") as SQL on the media database's
// connection, in order. The lines themselves delete and insert the rows of
// the playlist's table; a line may hold several statements. A line that fails
// stops at its failing statement and the next line runs; whatever ran is
// committed with the playlist's update, all lines in one transaction.
// The lines may read every table but write only the playlist's own rows and
// put triggers only on its table, which are dropped again after the run;
// anything else fails as a denied line, with a warning.
//
// Threads: GUI thread; the lines run synchronously inside interpret().
class SQLPlayListPopulator : public AbstractPlayListPopulator
{
    Q_OBJECT

public:
    explicit SQLPlayListPopulator(PlayList *playList);

    QString name() const override;
    // forceUpdate changes nothing: the lines always run.
    bool interpret(const QStringList &input, bool forceUpdate = false) override;
};
