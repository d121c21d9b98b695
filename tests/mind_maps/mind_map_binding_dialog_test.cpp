// The binding dialog over an in-memory book, and the editor page binding and unbinding the
// selected node through it.
#include "support/accessibility_walk.h"
#include "mind_map_editor_fixture.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_binding_dialog.h"
#include "support/theme_window.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every row belongs to book "b1", the id bindingBook() gives its book. Chapters leave type at 0;
// outlines pass theirs, and the dialog groups them by it.
ChapterEntity bindingRow(const QString& id, const QString& title, qint64 type = 0) {
    ChapterEntity c;
    c.id = id;
    c.bookId = QStringLiteral("b1");
    c.title = title;
    c.type = type;
    return c;
}

// Two volumes of three chapters, and 20 character sketches (type 5) after one synopsis (type 1).
BookEntity bindingBook() {
    BookEntity book;
    book.id = QStringLiteral("b1");
    for (int v = 1; v <= 2; ++v) {
        VolumeEntity volume;
        volume.id = QStringLiteral("v%1").arg(v);
        volume.bookId = QStringLiteral("b1");
        volume.title = QStringLiteral("第%1卷").arg(v);
        // Ids join volume and position, so v=2 and c=2 give id "c22" with the title "章2-2". The
        // tests name chapters by these ids.
        for (int c = 1; c <= 3; ++c)
            volume.chapterList.append(bindingRow(QStringLiteral("c%1%2").arg(v).arg(c), QStringLiteral("章%1-%2").arg(v).arg(c)));
        book.volumeList.append(volume);
    }
    book.outlineList.append(bindingRow(QStringLiteral("syn"), QStringLiteral("总纲"), 1));
    // Twenty rows make the group long enough that a late one such as p15 has to be scrolled to.
    for (int i = 1; i <= 20; ++i)
        book.outlineList.append(bindingRow(QStringLiteral("p%1").arg(i), QStringLiteral("人物%1").arg(i), 5));
    return book;
}

mindmap::NodeBindingData bindingTo(const QString& type, const QString& id, const QString& label,
                                   bool unavailable = false) {
    return {type, id, label, unavailable};
}

} // namespace

class MindMapBindingDialogTest : public MindMapEditorTest {
protected:
    // One entry for each onResult call. An entry holding nullopt means the binding is to be
    // removed, while an empty vector means the dialog gave no result at all, as after cancel.
    std::vector<std::optional<mindmap::NodeBindingData>> results;
    // Whether the dialog was gone when the result arrived.
    std::vector<bool> closedAtResult;

    // Shows the dialog for node n1 and returns its content, or null if none came up. The dialog
    // object is a local that is gone on return, so the callback captures only the fixture. The
    // returned pointer must not be used once the dialog has closed.
    _BookMindMapBindingDialogContent* openDialog(std::optional<mindmap::NodeBindingData> current,
                                                 const QString& topic = QStringLiteral("节点"),
                                                 BookEntity book = bindingBook()) {
        BookMindMapBindingDialog dialog;
        // Tests that close the dialog through OverlayManager repeat this tag, so the two must stay
        // equal.
        dialog.tag = QStringLiteral("mind-map-binding-n1");
        dialog.book = std::move(book);
        dialog.nodeTopic = topic;
        dialog.currentBinding = std::move(current);
        dialog.onResult = [this](std::optional<mindmap::NodeBindingData> result) {
            // Looked up inside the callback, because a later check could not tell whether the
            // dialog closed before or after the result. Both vectors grow together, so equal
            // indexes belong to the same result.
            closedAtResult.push_back(content() == nullptr);
            results.push_back(std::move(result));
        };
        dialog.show();
        settle();
        clock.advance(300);
        settle();
        return content();
    }
    // Searches only the topmost dialog. Null therefore means that no dialog is open or that the
    // top one is of another kind; the closing checks wait for that null.
    _BookMindMapBindingDialogContent* content() {
        OverlayEntry* e = topDialog();
        return e ? e->findChild<_BookMindMapBindingDialogContent*>() : nullptr;
    }
    // Group titles are put in brackets, so one list comparison checks the order, the kind of each
    // row and which groups are open. A row without a group must carry a target, which is
    // dereferenced unchecked.
    QStringList rowTexts(_BookMindMapBindingDialogContent* d) {
        QStringList out;
        for (const auto& r : d->targetList()->_visibleRows())
            out << (r.group ? QStringLiteral("[") + r.group->title + QStringLiteral("]") : r.target->title);
        return out;
    }
    // Gives -1 for a target whose group is shut, since only visible rows are walked. Callers that
    // index the rows with the result must have the group open.
    int rowIndex(_BookMindMapBindingDialogContent* d, const QString& targetId) {
        const auto rows = d->targetList()->_visibleRows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].target && rows[i].target->id() == targetId)
                return i;
        }
        return -1;
    }
    // A real click on the row, through the list's viewport.
    void clickRow(_BookMindMapBindingDialogContent* d, const QString& idOrKey) {
        BookMindMapBindingTargetList* list = d->targetList();
        // Accepts a target id such as "c22" or a group key such as "volume:v2"; a negative top
        // means that the row is not laid out.
        const int top = list->rowTop(idOrKey);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next
        // line.
        ASSERT_GE(top, 0) << idOrKey.toStdString();
        // The scroll bar clamps the value, so a row near the end may not reach the top edge. The
        // click is therefore worked out from the real offset: with a top of 600 and an offset of
        // 500 it lands at y = 110.
        list->verticalScrollBar()->setValue(top);
        settle();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(60, top - list->scrollOffset() + 10));
        settle();
    }
    void click(_BookMindMapBindingDialogContent* d, const char* name) {
        auto* w = d->findChild<QWidget*>(QString::fromUtf8(name));
        ASSERT_TRUE(w) << name;
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    // Steps the clock until a result arrives or the content is gone. A result left over from an
    // earlier dialog would end the wait after one step, so clear results before reusing it in the
    // same test.
    void closeAnimations() {
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            clock.advance(50);
            settle();
            return !results.empty() || content() == nullptr;
        }));
    }
    // Both themes of the open dialog, switched as the app switches them.
    void captureDialog(const QString& name) {
        for (bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            Q_EMIT ThemeUtil::notifier().themeChanged();
            settle();
            tvlo::test::capturePng(topDialog(), name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
        }
        // The loop ends in the dark theme; the light one is put back so that the rest of the test
        // runs as it began.
        tvlo::test::useTheme(window.get(), false);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
    }
    // A missing label gives an empty string, so a comparison with the expected text fails instead
    // of crashing.
    static QString labelText(QWidget* d, const char* name) {
        auto* l = d->findChild<QLabel*>(QString::fromUtf8(name));
        return l ? l->text() : QString();
    }
};

TEST_F(MindMapBindingDialogTest, AnUnboundNodeBindsOnlyOnceATargetIsChosen) {
    // A topic of blanks counts as no topic, so the title line falls back to its placeholder.
    auto* d = openDialog(std::nullopt, QStringLiteral("   "));
    ASSERT_TRUE(d);
    EXPECT_EQ(labelText(d, "mindMapBindingTopic"), "节点：未命名节点");
    EXPECT_EQ(labelText(d, "mindMapBindingCurrent"), "当前绑定：未绑定");
    // The remove control exists only when the dialog was opened with a binding.
    EXPECT_EQ(d->findChild<QWidget*>("mindMapBindingRemove"), nullptr);
    EXPECT_EQ(d->kind(), MindMapBindingTargetKind::chapter);
    EXPECT_EQ(d->confirmText(), "确认绑定");
    EXPECT_FALSE(d->findChild<QWidget*>("mindMapBindingConfirm")->isEnabled());
    // The first group opens by itself; the second stays shut.
    EXPECT_EQ(rowTexts(d), (QStringList{"[第1卷]", "章1-1", "章1-2", "章1-3", "[第2卷]"}));
    EXPECT_TRUE(d->searchField()->edit()->hasFocus());

    // A press on the shut group opens it; a choice there enables the confirm.
    clickRow(d, "volume:v2");
    clickRow(d, "c22");
    EXPECT_EQ(d->selectedTargetId(), QStringLiteral("c22"));
    ASSERT_TRUE(d->confirmEnabled());
    captureDialog("mind_map_binding_dialog_chapters");
    click(d, "mindMapBindingConfirm");
    closeAnimations();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(closedAtResult[0]);
    ASSERT_TRUE(results[0]);
    // The label is made from the kind and the chapter's title: "章节", " · " and "章2-2".
    EXPECT_EQ(*results[0], bindingTo("chapter", "c22", "章节 · 章2-2"));
}

// By keys alone: Tab from the search field reaches the list, the arrows move along its rows,
// Enter opens a shut volume (then read as expanded) and picks a chapter, which turns the
// confirm on; Tab reaches the confirm and Enter binds.
TEST_F(MindMapBindingDialogTest, AChapterIsBoundByKeysAlone) {
    // Qt gives keyboard focus only within the active window, and the focus checks below depend on
    // it.
    QApplication::setActiveWindow(window.get());
    auto* d = openDialog(std::nullopt);
    ASSERT_TRUE(d);
    BookMindMapBindingTargetList* list = d->targetList();
    ASSERT_TRUE(d->searchField()->edit()->hasFocus());
    // Tab goes to whichever widget has the focus. The limit of ten lets a broken tab order fail at
    // the assertion below instead of looping forever.
    for (int i = 0; i < 10 && QApplication::focusWidget() != list; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(reader->focusChild());
    EXPECT_EQ(reader->focusChild()->text(QAccessible::Name), "第1卷，3章，已展开");
    // [第1卷] 章1-1 章1-2 章1-3 [第2卷]
    for (int i = 0; i < 4; ++i) QTest::keyClick(list, Qt::Key_Down);
    // The focus starts on row 0, so four presses of Down reach row 4, the shut second volume.
    EXPECT_EQ(reader->focusChild()->text(QAccessible::Name), "第2卷，3章，已收起");
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    EXPECT_TRUE(reader->focusChild()->state().expanded);
    EXPECT_EQ(reader->focusChild()->text(QAccessible::Name), "第2卷，3章，已展开");
    // Opening a volume is not a choice, so the confirm stays off.
    EXPECT_FALSE(d->confirmEnabled());
    // From the volume's row, the first Down reaches 章2-1 and the second 章2-2.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    EXPECT_EQ(d->selectedTargetId(), QStringLiteral("c22"));
    ASSERT_TRUE(d->confirmEnabled());
    EXPECT_TRUE(reader->focusChild()->state().selected);
    EXPECT_TRUE(reader->focusChild()->text(QAccessible::Name).startsWith("章2-2，"));
    QWidget* confirm = d->findChild<QWidget*>("mindMapBindingConfirm");
    EXPECT_TRUE(confirm->isEnabled());
    for (int i = 0; i < 10 && QApplication::focusWidget() != confirm; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), confirm);
    QTest::keyClick(confirm, Qt::Key_Return);
    closeAnimations();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(*results[0], bindingTo("chapter", "c22", "章节 · 章2-2"));
}

TEST_F(MindMapBindingDialogTest, ABoundOutlineOpensOnItsTabScrolledToItsRow) {
    auto* d = openDialog(bindingTo("outline", "p15", "大纲 · 人物15"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), MindMapBindingTargetKind::outline);
    EXPECT_EQ(d->selectedTargetId(), QStringLiteral("p15"));
    BookMindMapBindingTargetList* list = d->targetList();
    // Outline groups are keyed by type, so the sketches of type 5 sit under "outline:5".
    EXPECT_TRUE(list->expandedGroupKeys().contains("outline:5"));
    const int top = list->rowTop("p15");
    // Were the row no lower than 76, the offset expected below would be zero or less, and the test
    // would not show that the list scrolled.
    ASSERT_GT(top, 76);
    // The row should come to rest 76 below the top edge, unless the list ends first. With a top of
    // 800, a maximum of 900 gives 724 and a maximum of 700 gives 700.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return list->scrollOffset() == std::min(top - 76, list->verticalScrollBar()->maximum());
    })) << list->scrollOffset() << " " << top;
    EXPECT_EQ(list->accessibleText(list->_visibleRows()[rowIndex(d, "p15")]), "人物15，角色设定，已选中")
        << list->accessibleText(list->_visibleRows()[rowIndex(d, "p15")]).toStdString();
    captureDialog("mind_map_binding_dialog_outline");

    // The same, valid target changes nothing; another one is a change.
    EXPECT_EQ(d->confirmText(), "确认更换");
    EXPECT_FALSE(d->confirmEnabled());
    clickRow(d, "p3");
    EXPECT_TRUE(d->confirmEnabled());

    // Removing clears the highlight; choosing again cancels the removal.
    click(d, "mindMapBindingRemove");
    EXPECT_TRUE(d->removeSelected());
    EXPECT_EQ(d->confirmText(), "确认解除");
    EXPECT_TRUE(d->confirmEnabled());
    auto* remove = d->findChild<MouseHover*>("mindMapBindingRemove");
    EXPECT_EQ(remove->accessibleName(), "已选择解除");
    clickRow(d, "p4");
    EXPECT_FALSE(d->removeSelected());
    EXPECT_EQ(d->confirmText(), "确认更换");

    // p4 is still chosen here. The later choice wins, so the result is a removal and not a change
    // to p4.
    click(d, "mindMapBindingRemove");
    click(d, "mindMapBindingConfirm");
    closeAnimations();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(closedAtResult[0]);
    EXPECT_FALSE(results[0].has_value());
}

TEST_F(MindMapBindingDialogTest, AnInvalidBindingShowsAsSuchAndCanBeRenewed) {
    // A binding is invalid in two ways: "marked" carries the unavailable flag although c12 is in
    // the book, and "gone" has no flag but names an id the book lacks.
    struct Case {
        const char* name;
        mindmap::NodeBindingData binding;
    };
    for (const Case& k : {Case{"marked", bindingTo("chapter", "c12", "章节 · 旧名", true)},
                          Case{"gone", bindingTo("chapter", "deleted", "章节 · 没了")}}) {
        results.clear();
        auto* d = openDialog(k.binding);
        ASSERT_TRUE(d) << k.name;
        // The line shows the label stored in the binding, not the target's present title, so "旧名"
        // appears even though c12 is now called 章1-2.
        EXPECT_EQ(labelText(d, "mindMapBindingCurrent"), QStringLiteral("当前绑定：") + k.binding.label + "（已失效）")
            << k.name;
        // Even the marked binding, whose target exists, is not preselected. Otherwise choosing it
        // again could not count as a change.
        EXPECT_FALSE(d->selectedTargetId()) << k.name;
        EXPECT_FALSE(d->confirmEnabled()) << k.name;
        OverlayManager::instance().close(QStringLiteral("mind-map-binding-n1"));
        closeAnimations();
    }
    // The marked one's target is offered: binding it again renews the label and the mark.
    auto* d = openDialog(bindingTo("chapter", "c12", "章节 · 旧名", true));
    clickRow(d, "c12");
    ASSERT_TRUE(d->confirmEnabled());
    click(d, "mindMapBindingConfirm");
    closeAnimations();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(*results[0], bindingTo("chapter", "c12", "章节 · 章1-2"));
}

TEST_F(MindMapBindingDialogTest, SearchListsMatchesOfShutGroupsAndEmptyTextsSayWhy) {
    auto* d = openDialog(std::nullopt);
    ASSERT_TRUE(d);
    // None of the titles contains this text. It matches the first chapter of each volume by
    // position, which is why 章2-1 is found as well.
    d->searchField()->edit()->setText(QStringLiteral("第1章"));
    settle();
    // The second volume is shut, and still searched; no group rows.
    EXPECT_EQ(rowTexts(d), (QStringList{"章1-1", "章2-1"}));
    EXPECT_TRUE(d->findChild<QWidget*>("mindMapBindingClearSearch")->isVisible());
    d->searchField()->edit()->setText(QStringLiteral("没有这种"));
    settle();
    EXPECT_EQ(d->targetList()->emptyText(), "没有找到相关内容，试试其他关键词");
    click(d, "mindMapBindingClearSearch");
    EXPECT_EQ(d->searchField()->edit()->text(), QString());
    // The groups are back as they were: two volume rows and the three chapters of the open first
    // volume.
    EXPECT_EQ(d->targetList()->_visibleRows().size(), 5);
    // The next dialog uses the same tag, so this one has to be gone before it opens. From here the
    // old d must not be used.
    OverlayManager::instance().close(QStringLiteral("mind-map-binding-n1"));
    closeAnimations();

    BookEntity chaptersOnly = bindingBook();
    chaptersOnly.outlineList.clear();
    d = openDialog(std::nullopt, QStringLiteral("节点"), chaptersOnly);
    ASSERT_TRUE(d);
    QWidget* chapters = d->findChild<QWidget*>("mindMapBindingTab:chapter");
    QWidget* outlines = d->findChild<QWidget*>("mindMapBindingTab:outline");
    // Asks for both role and state. A false answer could also come from a wrong role, so each tab
    // is expected to be true once, before or after the switch.
    auto selected = [](QWidget* tab) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tab);
        return a->role() == QAccessible::PageTab && a->state().selected;
    };
    EXPECT_EQ(QAccessible::queryAccessibleInterface(chapters->parentWidget())->role(), QAccessible::PageTabList);
    EXPECT_TRUE(selected(chapters));
    EXPECT_FALSE(selected(outlines));
    // Right moves to 大纲 and Space takes it.
    QApplication::setActiveWindow(d->window());
    chapters->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chapters, Qt::Key_Right);
    ASSERT_TRUE(outlines->hasFocus());
    QTest::keyClick(outlines, Qt::Key_Space);
    EXPECT_EQ(d->kind(), MindMapBindingTargetKind::outline);
    EXPECT_EQ(d->targetList()->emptyText(), "还没有可绑定的大纲");
    EXPECT_EQ(outlines->accessibleName(), "大纲 0");
    EXPECT_TRUE(selected(outlines));
    EXPECT_FALSE(selected(chapters));
}

TEST_F(MindMapBindingDialogTest, TheMaskAndCancelCloseWithoutAResult) {
    for (const char* how : {"mask", "cancel"}) {
        auto* d = openDialog(bindingTo("chapter", "c11", "章节 · 章1-1"));
        ASSERT_TRUE(d) << how;
        // Choosing another row first leaves a change pending, which closing must drop.
        clickRow(d, "c12");
        if (QString::fromUtf8(how) == "mask") {
            OverlayEntry* e = topDialog();
            // The entry covers more than the dialog's panel, so a point in its corner falls on the
            // mask.
            QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(3, 3));
            settle();
        } else {
            click(d, "mindMapBindingCancel");
        }
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            clock.advance(50);
            settle();
            return content() == nullptr;
        })) << how;
    }
    // Checked after both rounds, so a result from either way of closing fails the test.
    EXPECT_TRUE(results.empty());
}

TEST_F(MindMapBindingDialogTest, TheToolbarBindsAndUnbindsTheSelectedNode) {
    addOutline("ch1", "开端", 0);
    start();
    addSample();
    open();
    // Called directly with nothing selected: the user gets a toast and no dialog.
    page->_bindSelected();
    EXPECT_TRUE(waitForToast("请先选择一个节点"));

    // Here "b1" is the id of a node in the sample map, not of the book.
    select({"b1"});
    press("绑定");
    auto* d = content();
    ASSERT_TRUE(d);
    clickRow(d, "ch1");
    click(d, "mindMapBindingConfirm");
    EXPECT_TRUE(waitForToast("已绑定到“章节 · 开端”"));
    const mindmap::NodePtr bound = MindMapPresets::findNode(map().data().nodeData, "b1");
    ASSERT_TRUE(bound->binding());
    EXPECT_EQ(*bound->binding(), bindingTo("chapter", "ch1", "章节 · 开端"));
    EXPECT_FALSE(map().canUndo()); // a binding is no undo step
    advance(650);
    // The change is still written to storage, although it leaves nothing to undo.
    waitForWrites(1);
    EXPECT_TRUE(storedDocument().contains("章节 · 开端"));

    // Opened again, the dialog knows the binding and removes it.
    press("绑定");
    d = content();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->selectedTargetId(), QStringLiteral("ch1"));
    click(d, "mindMapBindingRemove");
    click(d, "mindMapBindingConfirm");
    EXPECT_TRUE(waitForToast("已解除绑定"));
    EXPECT_FALSE(MindMapPresets::findNode(map().data().nodeData, "b1")->binding());
    EXPECT_TRUE(tvlo::test::runSync(manager->dispose()));
}

TEST_F(MindMapBindingDialogTest, TheRowsInSightAreReadAndPressedThroughTheAccessibleTree) {
    auto* d = openDialog(bindingTo("chapter", "c12", "章节 · 章1-2"));
    ASSERT_TRUE(d);
    BookMindMapBindingTargetList* list = d->targetList();
    QAccessibleInterface* viewport = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->role(), QAccessible::List);
    // Read afresh on each call, because opening a volume changes the children.
    auto names = [&] {
        QStringList out;
        for (int i = 0; i < viewport->childCount(); ++i) out << viewport->child(i)->text(QAccessible::Name);
        return out;
    };
    // The volume with the bound chapter is open, the other one closed.
    const QStringList read = names();
    EXPECT_TRUE(read.contains("第1卷，3章，已展开")) << read.join(" | ").toStdString();
    EXPECT_TRUE(read.contains("第2卷，3章，已收起")) << read.join(" | ").toStdString();
    int bound = -1;
    for (int i = 0; i < viewport->childCount(); ++i) {
        // The comma ends the title, so a longer title that starts with the same characters would
        // not match.
        if (viewport->child(i)->text(QAccessible::Name).startsWith("章1-2，")) bound = i;
    }
    ASSERT_GE(bound, 0) << read.join(" | ").toStdString();
    QAccessibleInterface* row = viewport->child(bound);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_TRUE(row->state().selected);
    EXPECT_TRUE(viewport->rect().intersects(row->rect()));

    // Pressing the closed volume's row opens it, as a click would.
    for (int i = 0; i < viewport->childCount(); ++i) {
        if (viewport->child(i)->text(QAccessible::Name) == "第2卷，3章，已收起") {
            viewport->child(i)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            // The press changes the rows, so the walk over the children must not go on.
            break;
        }
    }
    settle();
    // Both keys are present: opening the second volume does not shut the first.
    EXPECT_TRUE(list->expandedGroupKeys().size() == 2);
    EXPECT_TRUE(names().contains("第2卷，3章，已展开")) << names().join(" | ").toStdString();
}

TEST_F(MindMapBindingDialogTest, TheDialogIsNamedControlsOnOneTabRound) {
    QApplication::setActiveWindow(window.get());
    addOutline("ch1", "开端", 0);
    start();
    addSample();
    open();
    select({"b1"});
    press("绑定");
    ASSERT_TRUE(content());
    OverlayEntry* dialog = topDialog();
    // The problems are joined and compared with an empty string, so a failure prints what was
    // found.
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog).join("\n").toStdString(), "");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return !content();
    }));
    EXPECT_TRUE(tvlo::test::runSync(manager->dispose()));
}
