// The memo toolbar's catalogue, order and visibility on a real settings store.
#include "memo_fixture.h"
#include "pages/memo/models/memo_toolbar_config.h"
#include "support/file_size_limit.h"

#include <QFileInfo>

namespace {
// Keeps the order of the items, so comparing the result checks both which tools are there and how
// they are arranged.
QStringList ids(const QList<MemoToolbarItem>& items) {
    QStringList out;
    for (const auto& i : items) out.append(i.id);
    return out;
}
// setBool takes any HiveValue, which lets the tests store a text or a list under a key as well as
// a flag.
void put(const char* key, HiveValue v) { tvlo::test::runSync(HiveUtil().setBool(QString::fromLatin1(key), std::move(v))); }
}  // namespace

class MemoToolbarConfigTest : public MemoTest {};

TEST_F(MemoToolbarConfigTest, NothingStoredGivesTheTwelveDefaults) {
    EXPECT_EQ(ids(MemoToolbarConfig::visibleItems()),
              (QStringList{"undo", "redo", "bold", "italic", "underline", "strike", "clearFormat", "header", "listNumbers",
                           "listBullets", "listCheck", "image"}));
    EXPECT_TRUE(MemoToolbarConfig::isDefault());
    EXPECT_FALSE(MemoToolbarConfig::hasCustomOrder());
    // The group lists "search" although it is not visible by default, so itemsInGroup does not
    // leave out hidden tools.
    EXPECT_EQ(ids(MemoToolbarConfig::itemsInGroup(MemoToolbarGroup::editing)),
              (QStringList{"clearFormat", "undo", "redo", "image", "search"}));
    // Keys that do not hold lists of texts read as empty.
    put(MemoToolbarConfig::orderKey, HiveValue(true));
    put(MemoToolbarConfig::hiddenDefaultsKey, HiveValue(QStringLiteral("bold")));
    EXPECT_EQ(MemoToolbarConfig::visibleItems().size(), 12);
}

TEST(MemoToolbarOrder, NormalizeAndMoveVisible) {
    // The second "image" and the unknown "x" are dropped, which leaves two ids. The 20 missing
    // ones follow in default order, so "undo" comes third and the total is 22.
    const QStringList n = MemoToolbarOrder::normalize({"image", "bold", "image", "x"});
    ASSERT_EQ(n.size(), 22);
    EXPECT_EQ(n.mid(0, 3), (QStringList{"image", "bold", "undo"}));
    EXPECT_EQ(n.count("image"), 1);
    EXPECT_EQ(MemoToolbarOrder::normalize({"x", "y"}), MemoToolbarOrder::defaultOrder());

    // "X" is hidden. The indexes given to moveVisible count visible tools, so 2 means "C" although
    // it stands at 3 in the full order.
    const QStringList order{"A", "X", "B", "C"};
    const QSet<QString> visible{"A", "B", "C"};
    // Moving "C" to the front turns A, B, C into C, A, B. These fill the visible slots 0, 2 and 3,
    // and "X" stays at 1.
    EXPECT_EQ(MemoToolbarOrder::moveVisible(order, visible, 2, 0), (QStringList{"C", "X", "A", "B"}));
    EXPECT_EQ(MemoToolbarOrder::moveVisible(order, visible, 0, 1), (QStringList{"B", "X", "A", "C"}));
    EXPECT_EQ(MemoToolbarOrder::moveVisible(order, visible, 1, 1), order);
    // Three tools are visible, so target 3 is out of range and the order comes back unchanged.
    EXPECT_EQ(MemoToolbarOrder::moveVisible(order, visible, 0, 3), order);
}

TEST_F(MemoToolbarConfigTest, VisibilityOrderAndRevision) {
    const int r0 = MemoToolbarConfig::revision().value();
    tvlo::test::runSync(MemoToolbarConfig::setVisible(QStringLiteral("bold"), false));
    // Hiding the same tool twice must store its id once, yet both calls raise the revision.
    tvlo::test::runSync(MemoToolbarConfig::setVisible(QStringLiteral("bold"), false));
    EXPECT_EQ(HiveUtil().getStringList(QString::fromLatin1(MemoToolbarConfig::hiddenDefaultsKey)), QStringList{"bold"});
    EXPECT_FALSE(ids(MemoToolbarConfig::visibleItems()).contains("bold"));
    tvlo::test::runSync(MemoToolbarConfig::setVisible(QStringLiteral("quote"), true));
    const QStringList shown = ids(MemoToolbarConfig::visibleItems());
    // A tool that is switched on appears at its place in the full order, between "listCheck" and
    // "image", not at the end.
    EXPECT_EQ(shown.indexOf("quote"), shown.indexOf("listCheck") + 1);
    EXPECT_EQ(shown.indexOf("image"), shown.indexOf("quote") + 1);
    tvlo::test::runSync(MemoToolbarConfig::setVisible(QStringLiteral("bold"), true));
    EXPECT_EQ(ids(MemoToolbarConfig::visibleItems()).indexOf("bold"), 2);
    // A partial order is enough: the ids given come first, and the tools not named stay available.
    tvlo::test::runSync(MemoToolbarConfig::setOrder({"image", "undo"}));
    EXPECT_TRUE(MemoToolbarConfig::hasCustomOrder());
    EXPECT_EQ(ids(MemoToolbarConfig::visibleItems()).first(), "image");
    // Five changes since r0: "bold" hidden twice, "quote" shown, "bold" shown, and the order set.
    EXPECT_EQ(MemoToolbarConfig::revision().value(), r0 + 5);
    tvlo::test::runSync(MemoToolbarConfig::reset());
    EXPECT_TRUE(MemoToolbarConfig::isDefault());
    // A reset leaves all three keys present in the store instead of deleting them.
    for (const char* key : {MemoToolbarConfig::orderKey, MemoToolbarConfig::hiddenDefaultsKey, MemoToolbarConfig::enabledExtrasKey}) {
        EXPECT_TRUE(HiveUtil().containsKey(QString::fromLatin1(key)));
    }
}

TEST_F(MemoToolbarConfigTest, ResetRaisesTheRevisionEvenWhenAWriteFails) {
    // Something has to be stored first, so that the reset has a change to undo.
    put(MemoToolbarConfig::hiddenDefaultsKey, HiveValue(QStringList{"bold"}));
    const int r0 = MemoToolbarConfig::revision().value();
    {
        // Four bytes of room are too few for a record, so both calls below throw.
        tvlo::test::FileSizeLimit limit(QFileInfo(hiveFile()).size() + 4);
        ASSERT_TRUE(limit.ok());
        EXPECT_THROW(tvlo::test::runSync(MemoToolbarConfig::reset()), HiveWriteError);
        EXPECT_THROW(tvlo::test::runSync(MemoToolbarConfig::setVisible(QStringLiteral("italic"), false)), HiveWriteError);
    }
    // Two calls failed but the revision went up by one: the reset raises it in spite of the error,
    // while the failed setVisible does not.
    EXPECT_EQ(MemoToolbarConfig::revision().value(), r0 + 1);
}
