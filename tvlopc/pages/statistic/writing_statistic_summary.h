#pragma once
// Merging statistic rows into one day's entry. Rows without valid version-1 timing still add
// their words and legacy seconds but mark the day as holding legacy records.
#include "entity/book/statistic_entity.h"

class WritingStatisticSummary {
public:
    // Changes the day entry in place.
    static void add(StatisticEntity& day, const StatisticEntity& row);
};
