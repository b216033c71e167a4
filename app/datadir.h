#pragma once

#include <QString>

// The first existing installed data directory named subDir ("ui", "i18n")
// among the program's candidate locations, as built (not cleaned); empty
// when there is none.
QString findDataDir(const QString &subDir);
