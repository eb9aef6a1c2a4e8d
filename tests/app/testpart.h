#pragma once

#include <QByteArray>
#include <QList>

// A long window test registered as several parts that run side by side: VESPERA_TEST_PART="i/n"
// makes this run take every n-th row from the i-th on (1 <= i <= n), counted over the rows of all
// its functions in their order, so that the n parts together run every row once. Each row calls
// this once, first; without the variable every row runs.
inline bool rowInThisPart()
{
    static int row = -1;
    ++row;
    const QList<QByteArray> part = qgetenv("VESPERA_TEST_PART").split('/');
    if (part.size() != 2)
        return true;
    const int index = part.at(0).toInt();
    const int count = part.at(1).toInt();
    if (count <= 1 || index < 1 || index > count)
        return true;
    return row % count == index - 1;
}
