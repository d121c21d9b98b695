/*
 * Checks the engine's text tables, its exceptions, one event and the configuration record, mostly
 * against literal Chinese or English text. The default configuration resolves to the Chinese
 * table, and a root deletion exception built without arguments carries Chinese text too. Each test
 * builds the values it needs, so none depends on another having run.
 */
#include "mindmap_engine/src/i18n/mind_map_strings.h"
#include "mindmap_engine/src/widgets/mind_map_config.h"
#include "mindmap_engine/src/widgets/mind_map_events.h"
#include "mindmap_engine/src/widgets/mind_map_exceptions.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace mindmap;

TEST(MindMapStrings, LocaleChoice) {
    struct Row {
        const char* system;
        bool chinese;
    };
    // A system locale counts as Chinese when it is "zh" in either case, alone or followed by a
    // hyphen. "zhx" guards against a plain prefix match, and the empty string falls back to
    // English.
    for (const Row& row : {Row{"zh", true}, Row{"ZH", true}, Row{"zh-Hant", true}, Row{"Zh-cn", true},
                           Row{"zhx", false}, Row{"ja", false}, Row{"en", false}, Row{"", false}}) {
        SCOPED_TRACE(row.system);
        const MindMapStrings& strings =
            MindMapStrings::resolve(MindMapLocale::system, QString::fromLatin1(row.system));
        // Addresses are compared, not texts, so resolve() has to hand back the shared tables and
        // not copies.
        EXPECT_EQ(&strings, row.chinese ? &MindMapStrings::zh() : &MindMapStrings::en());
    }
    // An explicit locale wins over the system one, even when the two disagree.
    EXPECT_EQ(&MindMapStrings::resolve(MindMapLocale::zh, "en"), &MindMapStrings::zh());
    EXPECT_EQ(&MindMapStrings::resolve(MindMapLocale::en, "zh"), &MindMapStrings::en());
    EXPECT_EQ(&MindMapConfig{}.strings(), &MindMapStrings::zh());
    EXPECT_EQ(toString(MindMapLocale::zh), QStringLiteral("MindMapLocale.zh"));
}

TEST(MindMapStrings, PlaceholdersAndTitles) {
    const MindMapStrings& zh = MindMapStrings::zh();
    EXPECT_EQ(zh.errorInvalidNodeId("abc"), QStringLiteral("未找到节点 ID: abc"));
    EXPECT_EQ(zh.errorCannotFindParentOfNode("n1"), QStringLiteral("找不到节点 n1 的父节点"));
    EXPECT_EQ(zh.errorFailedToCreateSummary("Bad state: x"), QStringLiteral("创建摘要失败: Bad state: x"));
    EXPECT_EQ(zh.focusModeTitle("第一章"), QStringLiteral("聚焦模式: 第一章"));
    EXPECT_EQ(MindMapStrings::en().errorArrowNotFound("a1"), QStringLiteral("Arrow with ID a1 not found"));
    EXPECT_EQ(MindMapStrings::en().focusModeTitle("X"), QStringLiteral("Focus Mode: X"));
}

TEST(MindMapExceptions, MessagesAndTextForms) {
    const InvalidNodeIdException invalid(MindMapStrings::zh().errorInvalidNodeId("abc"));
    EXPECT_EQ(invalid.toString(), QStringLiteral("InvalidNodeIdException: 未找到节点 ID: abc"));
    // what() gives the bare message, while toString() puts the type name in front.
    EXPECT_STREQ(invalid.what(), "未找到节点 ID: abc");

    const RootNodeDeletionException root;
    EXPECT_EQ(root.message(), QStringLiteral("不能删除根节点"));
    EXPECT_EQ(root.toString(), QStringLiteral("RootNodeDeletionException: 不能删除根节点"));
    EXPECT_EQ(StateError("x").toString(), QStringLiteral("Bad state: x"));

    // Held through the base class, so the cast below works only while MindMapEvent stays
    // polymorphic.
    const std::unique_ptr<MindMapEvent> event =
        std::make_unique<NodeBindingClickEvent>(NodeBindingData{"chapter", "c1", "第一章"});
    const auto* click = dynamic_cast<const NodeBindingClickEvent*>(event.get());
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->binding.targetId, QStringLiteral("c1"));
}

TEST(MindMapConfig, ValueRecord) {
    const MindMapConfig config;
    EXPECT_EQ(config.maxHistorySize, 50);
    EXPECT_FALSE(config.enableContextMenu);
    EXPECT_EQ(config.locale, MindMapLocale::zh);
    // Changing the copy must leave the source alone: the last check finds config still hashing
    // like a default record.
    MindMapConfig english = config;
    english.locale = MindMapLocale::en;
    EXPECT_NE(english, config);
    EXPECT_NE(english.hash(), config.hash());
    EXPECT_EQ(MindMapConfig{}.hash(), config.hash());
}

} // namespace
