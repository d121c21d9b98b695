#pragma once
// Joins a further page of search results onto the shown ones: the counts and paging come from
// the newer page, and each group gains only the items whose id it does not hold yet.
#include "entity/youth/youth_venue_records.h"

#include <QList>
#include <QSet>
#include <functional>

template <class T, class Key>
QList<T> youthAppendUnique(const QList<T>& current, const QList<T>& incoming, const std::function<Key(const T&)>& key) {
    QList<T> out = current;
    QSet<Key> seen;
    for (const T& item : current) seen.insert(key(item));
    for (const T& item : incoming) {
        const Key k = key(item);
        if (seen.contains(k)) continue;
        seen.insert(k);
        out.append(item);
    }
    return out;
}

YouthSearchResultEntity mergeYouthSearchResults(const YouthSearchResultEntity& previous,
                                                const YouthSearchResultEntity& next);
