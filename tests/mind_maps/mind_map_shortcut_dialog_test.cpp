// The shortcut help: its sections from the engine's table, the row texts and labels, and how
// the card and its rows fit a narrow window.
#include "mind_map_fixture.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_shortcut_dialog.h"

#include <QScrollArea>

using tvlo::test::waitUntil;

namespace {

// Builds the shortcut help sections and opens the real dialog over the fixture's window, in a wide
// and in a narrow layout. The section data is checked first, then the rows the dialog makes from
// it, so a wrong text can be traced to the table or to the widget. Both tests reach the dialog
// through card(), and settle() has to run after show() or a resize before anything is measured.
class MindMapShortcutDialogTest : public MindMapViewTest {
protected:
    // Looked up afresh on each call, because the tests close and reopen the dialog and a kept
    // pointer would outlive its card. Null means that no dialog with this tag is open, or that it
    // holds no such card.
    QWidget* card() {
        OverlayEntry* e = dialog(BookMindMapShortcutDialog::tag);
        return e ? e->findChild<QWidget*>(QStringLiteral("book-mind-map-shortcut-dialog")) : nullptr;
    }
};

TEST_F(MindMapShortcutDialogTest, SectionsRowsAndLabels) {
    const QList<BookMindMapShortcutHelpSection> sections = buildBookMindMapShortcutHelpSections();
    QStringList titles;
    QList<int> sizes;
    for (const auto& s : sections) {
        titles << s.sectionTitle;
        sizes << int(s.entries.size());
    }
    EXPECT_EQ(titles, (QStringList{"节点操作", "历史与视图", "画布操作"}));
    // These sizes add up to the 14 rows counted in the dialog below: 6 + 6 + 2.
    EXPECT_EQ(sizes, (QList<int>{6, 6, 2}));
    EXPECT_EQ(sections[2].entries[0].actionLabel, "多选节点");
    EXPECT_EQ(sections[2].entries[1].actionLabel, "平移画布");
    EXPECT_EQ(sections[2].entries[1].note, std::nullopt);
    // The labels of this system: Ctrl, never ⌘, and the true minus sign.
    EXPECT_EQ(sections[0].entries[4].keyLabel, "Ctrl + C");
    EXPECT_EQ(sections[1].entries[1].keyLabel, "Ctrl + Shift + Z / Ctrl + Y");
    EXPECT_EQ(sections[1].entries[4].keyLabel, QStringLiteral("Ctrl + \u2212"));
    EXPECT_EQ(sections[0].entries[3].note, "根节点不会被删除");

    BookMindMapShortcutDialog::show();
    settle();
    ASSERT_TRUE(card());
    EXPECT_EQ(card()->width(), BookMindMapShortcutDialog::maxCardWidth);
    const auto rows = card()->findChildren<BookMindMapShortcutRow*>();
    ASSERT_EQ(rows.size(), 14);
    EXPECT_EQ(rows.first()->accessibleName(), "添加子节点，快捷键 Tab，需先选择一个节点");
    // Index 6 is the first row of the second section, after the six of the first. An entry without
    // a note ends its name at the keys, where the first row goes on with its note.
    EXPECT_EQ(rows[6]->accessibleName(), "撤销，快捷键 Ctrl + Z");
    EXPECT_FALSE(rows.first()->isStacked());
    EXPECT_EQ(card()->findChild<QWidget*>("book-mind-map-shortcut-dialog-close")->accessibleName(),
              "关闭脑图快捷键说明");
    EXPECT_TRUE(dialog(BookMindMapShortcutDialog::tag)->options().maskClickCloses);
    tvlo::test::capturePng(card(), QStringLiteral("mind_map_shortcut_dialog_light"));
    QTest::mouseClick(card()->findChild<QWidget*>("book-mind-map-shortcut-dialog-close"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialog(BookMindMapShortcutDialog::tag); }));
    // Each appearance on a dialog opened in it.
    tvlo::test::useTheme(window.get(), true);
    BookMindMapShortcutDialog::show();
    settle();
    ASSERT_TRUE(card());
    tvlo::test::capturePng(card(), QStringLiteral("mind_map_shortcut_dialog_dark"));
    tvlo::test::useTheme(window.get(), false);
}

TEST_F(MindMapShortcutDialogTest, ANarrowWindowStacksTheKeysUnderTheTexts) {
    window->resize(300, 500);
    // The size is handed to the screen helper as well as to the window, before the dialog is
    // shown, so that both agree on 300 by 500.
    PcScreenUtil::instance().setWindowSize(window->size());
    settle();
    BookMindMapShortcutDialog::show();
    settle();
    ASSERT_TRUE(card());
    // The card stays 32 less than the window each way: 300 - 32 = 268 wide, and at most 500 - 32 =
    // 468 high.
    EXPECT_EQ(card()->width(), 268);
    EXPECT_LE(card()->height(), 468);
    const auto rows = card()->findChildren<BookMindMapShortcutRow*>();
    ASSERT_FALSE(rows.isEmpty());
    // Stacking is waited for, as the positions compared below only hold once the row has changed
    // its layout.
    ASSERT_TRUE(waitUntil([&] { return rows.first()->isStacked(); }));
    auto* key = rows.first()->findChild<QLabel*>("mindMapShortcutKey");
    ASSERT_TRUE(key);
    EXPECT_GT(key->geometry().top(), rows.first()->findChildren<QLabel*>().first()->geometry().top());
    EXPECT_EQ(key->geometry().right(), rows.first()->contentsRect().right());
    tvlo::test::capturePng(card(), QStringLiteral("mind_map_shortcut_dialog_narrow"));
}

} // namespace
