#include "utils/list_util.h"

#include "support/coro.h"

#include <gtest/gtest.h>

namespace {

// n items whose JSON text is exactly `bytes` bytes of UTF-8: {"i":<k>,"d":"…"}.
QList<Json> itemsOfSize(int n, int bytes) {
    QList<Json> items;
    for (int k = 0; k < n; ++k) {
        Json item = {{"i", k % 10}, {"d", ""}};
        const auto overhead = JsonUtil::dump(item).size();
        item["d"] = std::string(bytes - overhead, 'x');
        items.append(item);
    }
    return items;
}

QList<qsizetype> batchSizes(const QList<QList<Json>>& batches) {
    QList<qsizetype> sizes;
    for (const auto& b : batches) {
        sizes.append(b.size());
    }
    return sizes;
}

}  // namespace

TEST(ListUtil, SplitsByCountAndBytes) {
    struct Case {
        int n;
        int bytes;
        QList<qsizetype> expected;
    } cases[] = {
        {250, 10'240, {204, 46}},
        {250, 30'720, {100, 100, 50}},
        {250, 40, {250}},
        {1, 2'200'000, {1}},  // an item above the budget still travels
        {0, 40, {}},
    };
    for (const auto& c : cases) {
        const auto items = itemsOfSize(c.n, c.bytes);
        ASSERT_TRUE(items.isEmpty() || JsonUtil::dump(items.front()).size() == size_t(c.bytes));
        const auto batches = tvlo::test::runSync(ListUtil::splitListBySize(items));
        EXPECT_EQ(batchSizes(batches), c.expected) << c.n << " x " << c.bytes;
        QList<Json> joined;
        for (const auto& b : batches) {
            joined.append(b);
        }
        EXPECT_TRUE(joined == items);
    }
}

TEST(ListUtil, SizesCountUtf8BytesAndTheBudgetIsInclusive) {
    // "\"汉汉\"" is 8 bytes of UTF-8 (2 + 2 × 3): two items taken unconditionally, a third
    // brings the total to exactly the budget, which is still allowed.
    SplitParams params;
    params.minBatchSize = 2;
    params.maxBatchBytes = 24;
    for (int k = 0; k < 5; ++k) {
        params.list.append(Json("汉汉"));
    }
    EXPECT_EQ(batchSizes(ListUtil::_splitListWorker(params)), (QList<qsizetype>{3, 2}));
}

TEST(ListUtil, ItemThatCannotBeWrittenFails) {
    QList<Json> items{Json(1.0), Json(std::numeric_limits<double>::quiet_NaN())};
    EXPECT_THROW(tvlo::test::runSync(ListUtil::splitListBySize(items)), std::invalid_argument);
}
