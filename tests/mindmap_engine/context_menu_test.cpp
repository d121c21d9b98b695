// The node context menu: off in the application's configuration; with the switch on, its
// entries by node, its placement, and the icon, tag and link dialogs.
#include "controller_kit.h"
#include "mind_map_test_kit.h"
#include "view_kit.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// Each child of the root settles one choice of entries: "a" is open with a child, "folded" hides
// one, "spaces" has a link of blanks only, and "pictured" has both an image and a real link.
MindMapData menuDocument() {
    NodeData::Fields linked;
    linked.id = "spaces";
    linked.topic = "spaces";
    linked.hyperLink = QStringLiteral("   ");
    NodeData::Fields pictured;
    pictured.id = "pictured";
    pictured.topic = "pictured";
    pictured.image = ImageData{.url = "https://example.com/a.png"};
    pictured.hyperLink = QStringLiteral("https://example.com");
    return document(node("root", {node("a", {node("a1")}), node("folded", {node("f1")}, false),
                                  NodeData::make(linked), NodeData::make(pictured)}));
}

class ContextMenuTest : public ::testing::Test {
protected:
    ContextMenuTest() : controller(menuDocument()) {}

    // Waits for the initial view because the helpers below turn layout positions into click
    // points, and these mean nothing before it is ready. A failed assertion here leaves only this
    // helper, not the test.
    void create(bool menuOn = true, QSize size = {900, 700}) {
        MindMapConfig config;
        config.enableContextMenu = menuOn;
        widget = std::make_unique<MindMapWidget>(controller.data(), config, nullptr, &controller);
        widget->resize(size);
        widget->show();
        ASSERT_TRUE(settleUntil([&] { return widget->initialViewReady(); }));
        settle();
    }
    // Goes through the current view transform, so the point is stale after a pan or a layout
    // change and must be asked for again. The id must be in the layout, as the result of find is
    // dereferenced unchecked.
    QPoint centreOf(const QString& id) const {
        return widget->viewTransform().map(widget->nodeLayouts()->find(id)->bounds().center()).toPoint();
    }
    // An empty result stands for no menu, which lets a test check "nothing opened" and the entries
    // with the same call.
    QStringList open(const QString& id) {
        QTest::mouseClick(widget.get(), Qt::RightButton, {}, centreOf(id));
        return labels();
    }
    QStringList labels() const {
        QStringList out;
        if (!widget->contextMenu())
            return out;
        for (QWidget* row : widget->contextMenu()->panel()->findChildren<QWidget*>("mind-map-context-menu-item"))
            out << row->accessibleName();
        return out;
    }
    // The menu must be open. The loop returns right after the click because choosing an entry
    // closes the menu, and the rows still in the list must not be touched after that.
    void choose(const QString& label) {
        for (QWidget* row : widget->contextMenu()->panel()->findChildren<QWidget*>("mind-map-context-menu-item")) {
            if (row->accessibleName() == label) {
                QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << label.toStdString();
    }
    // Polls, since the dialog shows only after its command has closed the menu. If the wait ends
    // without success, the last find is returned: null, or a dialog still hidden.
    MindMapInputDialog* dialog() const {
        MindMapInputDialog* found = nullptr;
        settleUntil([&] { return (found = widget->findChild<MindMapInputDialog*>()) && found->isVisible(); });
        return found;
    }
    // The text replaces whatever the field held, so answer("") empties a prefilled dialog.
    void answer(const QString& text, bool confirm = true) {
        MindMapInputDialog* d = dialog();
        ASSERT_TRUE(d);
        d->field()->setText(text);
        QTest::mouseClick(d->findChild<QPushButton*>(confirm ? "mind-map-input-dialog-confirm"
                                                             : "mind-map-input-dialog-cancel"),
                          Qt::LeftButton);
        settle();
    }
    // Looks the node up afresh, so a check after a command sees the current document. A node
    // expected to be gone has to be tested with findNode instead, because its null would be
    // dereferenced here.
    const NodeData& nodeOf(const QString& id) const { return *findNode(*controller.data().nodeData, id); }

    // The order of these members matters: destruction runs backwards, so the widget goes before
    // the controller it points to, and the engine clock is uninstalled last.
    SteppedEngineClock clock;
    MindMapController controller;
    std::unique_ptr<MindMapWidget> widget;
};

TEST_F(ContextMenuTest, TheApplicationsConfigurationOpensNoMenu) {
    create(false);
    EXPECT_TRUE(open("a").isEmpty());
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, centreOf("a"));
    // Steps the engine's clock by the platform's hold interval, so a long press is tried as well
    // as the right click, without real waiting.
    clock.advance(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, centreOf("a"));
    EXPECT_FALSE(widget->contextMenu());
    EXPECT_FALSE(widget->findChild<QWidget*>("mind-map-context-menu"));
}

TEST_F(ContextMenuTest, EntriesFollowTheNode) {
    create();
    const QStringList root = open("root");
    // The root has no sibling, parent or delete entry. It offers folding because it is open and
    // has children.
    EXPECT_EQ(root, (QStringList{"添加子节点", "编辑属性", "插入图片", "设置链接", "添加标签", "添加图标", "创建箭头",
                                 "创建摘要", "折叠节点", "聚焦模式"}));
    EXPECT_GE(root.size(), 9);
    EXPECT_LE(root.size(), 12);
    // Placement keeps the panel 8 away from the top and left edges, so (2, 2) hits the layer
    // beside it, which closes the menu.
    QTest::mouseClick(widget->contextMenu()->layer(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(widget->contextMenu());

    struct Case {
        const char* node;
        QStringList present;
        QStringList absent;
    };
    // Folding entries need children: "a" can be folded, "folded" unfolded, and the leaves offer
    // neither. The blank link of "spaces" counts as no link, so it can be set but not removed.
    for (const Case& c :
         {Case{"a", {"添加兄弟节点", "添加父节点", "删除节点", "折叠节点"}, {"展开节点", "移除链接", "移除图片"}},
          Case{"folded", {"展开节点"}, {"折叠节点"}},
          Case{"spaces", {"设置链接"}, {"移除链接", "折叠节点", "展开节点"}},
          Case{"pictured", {"移除图片", "移除链接"}, {"折叠节点"}}}) {
        SCOPED_TRACE(c.node);
        const QStringList shown = open(c.node);
        for (const QString& label : c.present)
            EXPECT_TRUE(shown.contains(label)) << label.toStdString();
        for (const QString& label : c.absent)
            EXPECT_FALSE(shown.contains(label)) << label.toStdString();
        QTest::mouseClick(widget->contextMenu()->layer(), Qt::LeftButton, {}, QPoint(2, 2));
    }
}

TEST_F(ContextMenuTest, ThePanelStaysEightInsideTheWindow) {
    std::vector<ContextMenuItem> items(10);
    items[2].dividerAfter = true;
    items[9].dividerAfter = true; // counted for the placement like the others
    // Ten rows of 48 and two dividers of 1 make 482 for choosing the position. The panel itself is
    // 481 high, one less than the height it is placed with.
    const int expected = 10 * 48 + 2;
    struct Case {
        QPointF at;
        QSize window;
        QRect rect;
    };
    // In order: it fits and opens at the point; 950 + 220 passes 1000, so x becomes 772; 700 + 482
    // passes 800, so y becomes 310; a point too near the corner is pushed to 8, 8; and in a window
    // smaller than the panel the top left margin wins over the far one.
    for (const Case& c : {Case{{100, 50}, {1000, 800}, {100, 50, 220, expected - 1}},
                          Case{{950, 50}, {1000, 800}, {1000 - 228, 50, 220, expected - 1}},
                          Case{{100, 700}, {1000, 800}, {100, 800 - expected - 8, 220, expected - 1}},
                          Case{{3, 2}, {1000, 800}, {8, 8, 220, expected - 1}},
                          Case{{100, 100}, {200, 300}, {8, 8, 220, expected - 1}}}) {
        EXPECT_EQ(ContextMenuPopup::placePanel(c.at, c.window, items), c.rect) << c.at.x() << "," << c.at.y();
    }
    // Through the view: a node near the right edge.
    create();
    controller.zoomPanManager().setTranslation(controller.zoomPanManager().translation() + QPointF(300, 0));
    settle();
    const QPoint at = centreOf("pictured");
    // Makes sure the panel would overflow if it opened at the node; otherwise the check below
    // could pass without any shift.
    ASSERT_GT(at.x() + 220, widget->width());
    open("pictured");
    ASSERT_TRUE(widget->contextMenu());
    // QRect::right() is x + width - 1, hence the + 1 to get the real edge.
    EXPECT_EQ(widget->contextMenu()->panel()->geometry().right() + 1, widget->width() - 8);
}

TEST_F(ContextMenuTest, CommandsActOnTheNodeAndCloseTheMenu) {
    create();
    const MindMapData before = controller.data();
    open("a");
    choose("插入图片");
    EXPECT_FALSE(widget->contextMenu());
    // Choosing this entry closes the menu but leaves the document as it was.
    EXPECT_EQ(controller.data(), before);

    open("a");
    choose("添加子节点");
    EXPECT_EQ(nodeOf("a").children().size(), 2u);
    open("folded");
    choose("展开节点");
    EXPECT_TRUE(nodeOf("folded").expanded());
    open("pictured");
    choose("移除图片");
    EXPECT_TRUE(nodeOf("pictured").effectiveImages().empty());
    open("pictured");
    choose("移除链接");
    EXPECT_FALSE(nodeOf("pictured").hyperLink());
    open("a1");
    choose("删除节点");
    EXPECT_FALSE(findNode(*controller.data().nodeData, "a1"));
    open("a");
    choose("编辑属性");
    // Polled because the editor need not be open yet when the click returns.
    EXPECT_TRUE(settleUntil([&] { return widget->editingNodeId() == std::optional<QString>("a"); }));
}

TEST_F(ContextMenuTest, DialogsTrimAndStoreWhatTheirCommandsAsk) {
    create();
    // The link dialog starts with the current link; confirmed empty it stores "".
    open("pictured");
    choose("设置链接");
    ASSERT_TRUE(dialog());
    EXPECT_FALSE(widget->contextMenu()); // closed before the dialog shows
    EXPECT_EQ(dialog()->field()->text(), "https://example.com");
    answer("");
    // An emptied link is stored as a present but empty string, unlike 移除链接, which leaves no value.
    // The menu treats both as having no link.
    EXPECT_EQ(nodeOf("pictured").hyperLink(), std::optional<QString>(""));
    EXPECT_FALSE(open("pictured").contains("移除链接"));
    QTest::mouseClick(widget->contextMenu()->layer(), Qt::LeftButton, {}, QPoint(2, 2));

    // Icon and tag: spaces add nothing, a text is trimmed, cancel changes nothing.
    for (const auto& [command, read] :
         {std::pair<QString, std::function<QStringList()>>{"添加图标", [&] {
              QStringList out;
              for (const QString& icon : nodeOf("a").icons())
                  out << icon;
              return out;
          }},
          {"添加标签", [&] {
               QStringList out;
               for (const TagData& tag : nodeOf("a").tags())
                   out << tag.text;
               return out;
           }}}) {
        // The blank and the cancelled round come first, while the list is still empty, so anything
        // they stored would show. Only the last round adds an entry, and "  主线 " must arrive as
        // "主线".
        SCOPED_TRACE(command.toStdString());
        open("a");
        choose(command);
        answer("   ");
        EXPECT_TRUE(read().isEmpty());
        open("a");
        choose(command);
        answer("  主线 ", false);
        EXPECT_TRUE(read().isEmpty());
        open("a");
        choose(command);
        answer("  主线 ");
        EXPECT_EQ(read(), QStringList{"主线"});
    }
}

TEST_F(ContextMenuTest, ADialogAnsweredAfterItsNodeWentChangesNothing) {
    create();
    open("a1");
    choose("添加标签");
    ASSERT_TRUE(dialog());
    // Removes the node behind the open dialog, so the confirmation below names an id that no
    // longer exists.
    controller.removeNode("a1");
    answer("迟到的标签"); // the controller refuses; the view logs it and lives on
    EXPECT_FALSE(findNode(*controller.data().nodeData, "a1"));
    open("a");
    EXPECT_TRUE(widget->contextMenu());
}

} // namespace
} // namespace mindmap::test
