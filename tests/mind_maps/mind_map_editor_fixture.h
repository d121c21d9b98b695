#pragma once
// The mind-map editor page over a real database: maps of book b1 built from engine trees, the
// page opened in the window, the clock stepped through its autosave, and typing as a keyboard
// types.
#include "data/account/account.h"
#include "mind_map_fixture.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "utils/error_zone.h"
#include "utils/pending_save_util.h"

#include <QApplication>

class MindMapEditorTest : public MindMapViewTest {
protected:
    std::unique_ptr<BookMindMapEditorWidget> page;
    int registeredBefore = 0;

    void SetUp() override {
        MindMapViewTest::SetUp();
        registeredBefore = PendingSaveUtil::count();
    }
    void TearDown() override {
        page.reset();
        // A closed page writes what it held, then leaves the registry.
        EXPECT_TRUE(tvlo::test::waitUntil([&] {
            settle();
            return PendingSaveUtil::count() == registeredBefore;
        }));
        Account::instance().resetForTesting();
        MindMapViewTest::TearDown();
    }

    // A node whose id is its topic (the engine would give fresh UUIDs).
    static mindmap::NodePtr node(const QString& id, mindmap::NodeList children = {}) {
        mindmap::NodeData::Fields f;
        f.id = id;
        f.topic = id;
        f.children = std::move(children);
        return mindmap::NodeData::make(std::move(f));
    }
    // root with children a, b, c; b holds b1, b2, b3.
    static mindmap::NodePtr sampleTree() {
        return node("root", {node("a"), node("b", {node("b1"), node("b2"), node("b3")}), node("c")});
    }
    static QString documentOf(const mindmap::NodePtr& root,
                              const QString& style = QStringLiteral("minimal")) {
        mindmap::MindMapData data;
        data.nodeData = root;
        return MindMapPresets::encodeDocument(data, style, QStringLiteral("blank"));
    }

    // As the engine writes the document back (the controller gives every topic its side): a
    // map stored so is not rewritten when it opens, so that only the step under test writes.
    static QString normalizedDocumentOf(const mindmap::NodePtr& root) {
        mindmap::MindMapData data;
        data.nodeData = root;
        const mindmap::MindMapController controller(data);
        return MindMapPresets::encodeDocument(controller.getPersistableData(), QStringLiteral("minimal"),
                                              QStringLiteral("blank"));
    }

    BookMindMapEntity addSample(const QString& id = QStringLiteral("m1"),
                                const QString& title = QStringLiteral("主线")) {
        return addMindMap({.id = id, .title = title, .documentJson = documentOf(sampleTree())});
    }

    // Opens the page and waits for its load to end.
    void open(const QString& id = QStringLiteral("m1")) {
        page = std::make_unique<BookMindMapEditorWidget>(id, window.get());
        page->resize(1100, 700);
        page->show();
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            settle();
            return !page->isLoading();
        }));
        if (page->mapView()) {
            ASSERT_TRUE(tvlo::test::waitUntil([&] {
                settle();
                return page->mapView()->initialViewReady();
            }));
        }
        settle();
    }
    mindmap::MindMapController& map() { return *page->controller(); }
    void advance(qint64 ms) {
        clock.advance(ms);
        settle();
    }
    // Lets a write that has started reach the database.
    void waitForWrites(int count) {
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            settle();
            return mindMapChanges.size() >= count && !page->lastSavedDocument().isEmpty() &&
                   page->saveStatus() != _MindMapSaveStatus::saving;
        }));
    }
    QString storedDocument(const QString& id = QStringLiteral("m1")) {
        return textOf(mindMapRow(id), "documentJson");
    }
    QString topicOf(const QString& nodeId) {
        const mindmap::NodePtr n = MindMapPresets::findNode(map().data().nodeData, nodeId);
        return n ? n->topic() : QString();
    }
    void select(const QStringList& ids) {
        map().selectionManager().selectNodes(ids);
        settle();
    }
    void press(const QString& textOrKey) {
        BookMindMapToolbarButton* b = page->toolbarButton(textOrKey);
        ASSERT_NE(b, nullptr) << textOrKey.toStdString();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        settle();
    }
    bool enabled(const QString& textOrKey) {
        BookMindMapToolbarButton* b = page->toolbarButton(textOrKey);
        return b && b->isEnabled();
    }
    // Opens the inline topic edit of the node and gives its field the keyboard.
    void startEdit(const QString& nodeId) {
        select({nodeId});
        map().requestNodeEdit(nodeId);
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            settle();
            return page->mapView()->editingNodeId() == nodeId;
        }));
    }
    static void typeInto(QWidget* target, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &release);
        }
    }
    static void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, k, modifiers);
        QApplication::sendEvent(target, &release);
    }
    void fireSync(SyncStatus status, std::optional<SyncDataCategory> category = std::nullopt,
                  std::optional<QStringList> ids = std::nullopt) {
        SyncStateUpdateEvent e(QString(), status);
        e.syncDataCategory = category;
        e.syncDataIdList = std::move(ids);
        eventBus().fire(e);
        settle();
    }
};
