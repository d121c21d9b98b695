// The mind-map editor page: loading, the debounced autosave and its status, the limits, the
// failures, sync reactions and the appearance switch.
#include "mind_map_editor_fixture.h"
#include "pages/book/mind_maps/widgets/book_mind_map_list_widget.h"

#include <QLabel>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

TEST_F(MindMapEditorTest, TenChangesGiveOneWriteSixHundredFiftyMsAfterTheLast) {
    addSample();
    open();
    ASSERT_EQ(page->bodyState(), "editor");
    EXPECT_EQ(page->saveStatusText(), "已保存");
    for (int i = 0; i < 10; ++i) {
        map().addChildNode(QStringLiteral("a"), QStringLiteral("n%1").arg(i));
        settle();
        EXPECT_EQ(page->saveStatusText(), "待保存");
        advance(100);
    }
    advance(549); // 649 ms after the last change
    EXPECT_TRUE(mindMapChanges.isEmpty());
    // Renamed in the side panel meanwhile: the save writes the document only.
    ASSERT_EQ(runSync(TBBookMindMap().updateMindMapTitle(QStringLiteral("m1"), QStringLiteral("改名"))), 1);
    advance(1);
    waitForWrites(1);
    EXPECT_EQ(mindMapChanges, QStringList{"b1"});
    EXPECT_EQ(textOf(mindMapRow("m1"), "title"), "改名");
    EXPECT_EQ(page->mindMap()->title, "改名");
    EXPECT_EQ(page->saveStatusText(), "已保存");
    EXPECT_EQ(intOf(mindMapRow("m1"), "dirty"), 1);
    const QString stored = storedDocument();
    EXPECT_TRUE(stored.contains("n9"));
    EXPECT_EQ(stored, page->lastSavedDocument());
    advance(5000);
    EXPECT_EQ(mindMapChanges.size(), 1) << "nothing further to write";
}

// A rename in the list reaches the open map's toolbar at once; the map's edits stay.
TEST_F(MindMapEditorTest, ARenameInTheListShowsInTheOpenMapsToolbar) {
    addMindMap({.id = "m1", .title = "主线", .documentJson = normalizedDocumentOf(sampleTree())});
    open();
    map().addChildNode(QStringLiteral("a"), QStringLiteral("新节点"));
    settle();
    BookMindMapListWidget list(QStringLiteral("b1"), false, config.get());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !list.items().isEmpty();
    }));
    runSync(list._applyRename(list.items().first(), QStringLiteral("改过的名字")));
    auto* label = page->toolbarWidget()->findChild<QLabel*>(QStringLiteral("mindMapTitle"));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return label->text() == QStringLiteral("改过的名字");
    }));
    EXPECT_EQ(page->mindMap()->title, "改过的名字");
    EXPECT_TRUE(page->_currentDocument().contains("新节点"));
}

TEST_F(MindMapEditorTest, AChangeDuringAWriteGetsOneMoreWriteAfterIt) {
    addSample();
    open();
    map().addChildNode(QStringLiteral("a"), QStringLiteral("first"));
    ErrorZone::spawn(page->_saveInBackground()); // the timer's write, now
    ASSERT_EQ(page->saveStatusText(), "保存中");
    map().addChildNode(QStringLiteral("a"), QStringLiteral("second"));
    EXPECT_EQ(page->saveStatusText(), "待保存") << "at once, during the write";
    waitForWrites(1);
    EXPECT_TRUE(storedDocument().contains("first"));
    EXPECT_FALSE(storedDocument().contains("second"));
    EXPECT_EQ(page->saveStatusText(), "待保存");
    advance(649);
    EXPECT_EQ(mindMapChanges.size(), 1);
    advance(1);
    waitForWrites(2);
    EXPECT_TRUE(storedDocument().contains("second"));
    EXPECT_EQ(page->saveStatusText(), "已保存");
}

TEST_F(MindMapEditorTest, AnOpenTopicEditWritesNothingUntilItEndsAndASyncStoresWhatWasTyped) {
    // Stored as the engine writes it: opening writes nothing, only the edit could.
    addMindMap({.id = "m1", .title = "主线", .documentJson = normalizedDocumentOf(sampleTree())});
    const QString before = storedDocument();
    open();
    startEdit(QStringLiteral("c"));
    QWidget* field = page->mapView()->topicEditor();
    typeInto(field, "xyz");
    advance(2000);
    // No write started: a write is under way from the moment its timer fires.
    EXPECT_EQ(page->saveStatus(), _MindMapSaveStatus::saved);
    EXPECT_FALSE(page->hasPendingSaveTimer());
    EXPECT_TRUE(mindMapChanges.isEmpty());
    EXPECT_EQ(storedDocument(), before);

    // A sync starts: its flush stores the text so far and the edit stays open.
    fireSync(SyncStatus::started);
    EXPECT_EQ(page->saveStatusText(), "同步中");
    EXPECT_FALSE(enabled("mind-map-export-image"));
    runSync(PendingSaveUtil::flushAll());
    const QString synced = storedDocument();
    EXPECT_TRUE(synced.contains("cxyz") || synced.contains("xyz"));
    EXPECT_EQ(page->mapView()->editingNodeId(), QStringLiteral("c"));

    // While it runs, neither the open field nor the canvas takes keys or clicks.
    typeInto(field, "q");
    key(field, Qt::Key_Backspace);
    key(field, Qt::Key_Tab);
    key(field, Qt::Key_Return);
    EXPECT_EQ(page->mapView()->editingNodeId(), QStringLiteral("c"));
    runSync(PendingSaveUtil::flushAll());
    EXPECT_EQ(storedDocument(), synced);
    EXPECT_EQ(MindMapPresets::nodeCount(map().data().nodeData), 7);

    // Afterwards the edit takes keys again and its end is written.
    fireSync(SyncStatus::finished);
    EXPECT_FALSE(page->isSyncing());
    EXPECT_TRUE(enabled("mind-map-export-image"));
    typeInto(field, "!");
    map().commitActiveNodeTopicEdit();
    settle();
    advance(650);
    waitForWrites(2);
    EXPECT_TRUE(storedDocument().contains("xyz!"));
}

TEST_F(MindMapEditorTest, ADocumentOfTwoMebibytesIsStoredAndOneByteMoreIsNot) {
    addSample();
    open();
    // Grows a note (not drawn on the canvas) until the document has the size.
    const auto withNote = [&](qsizetype length) {
        const mindmap::NodePtr c = MindMapPresets::findNode(map().data().nodeData, QStringLiteral("c"));
        mindmap::NodeData::Fields f = c->fields();
        f.note = QString(length, QLatin1Char('n'));
        map().updateNode(QStringLiteral("c"), mindmap::NodeData::make(std::move(f)));
        settle();
        return JsonUtil::s(page->_currentDocument()).size();
    };
    const qsizetype base = static_cast<qsizetype>(withNote(1000));
    const qsizetype exact = 1000 + BookMindMapEditorWidget::maxDocumentBytes - base;
    ASSERT_EQ(withNote(exact), std::size_t(BookMindMapEditorWidget::maxDocumentBytes));
    runSync(page->_flushSave());
    EXPECT_EQ(page->saveStatusText(), "已保存");
    EXPECT_EQ(storedDocument(), page->_currentDocument());
    const QString stored = storedDocument();

    withNote(exact + 1);
    EXPECT_THROW(runSync(page->_flushSave()), std::runtime_error);
    EXPECT_TRUE(waitForToast("脑图数据已超过 2MB，请精简节点内容后重试"));
    EXPECT_EQ(page->saveStatusText(), "保存失败 · 重试");
    EXPECT_EQ(page->saveStatusWidget()->accessibleName(), "脑图数据已超过 2MB，请精简节点内容后重试");
    EXPECT_EQ(storedDocument(), stored);
}

struct LimitCase {
    const char* name;
    int nodes; // nodes of a flat map (the root included), or levels of a chain
    bool chain;
    enum { toolbar, tab, paste } by;
    const char* toast;
};

class MindMapEditorLimitTest : public MindMapEditorTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MindMapEditorLimitTest, TheNodeOverALimitIsUndoneOrNeverAdded) {
    const LimitCase& c = GetParam();
    mindmap::NodePtr root;
    QString last;
    if (c.chain) {
        mindmap::NodePtr n = node(QStringLiteral("L%1").arg(c.nodes));
        last = n->id();
        for (int level = c.nodes - 1; level >= 1; --level)
            n = node(QStringLiteral("L%1").arg(level), {n});
        root = n;
    } else {
        mindmap::NodeList children;
        for (int i = 1; i < c.nodes; ++i)
            children.push_back(node(QStringLiteral("n%1").arg(i)));
        last = QStringLiteral("n1");
        root = node("root", std::move(children));
    }
    addMindMap({.id = "m1", .title = "满", .documentJson = normalizedDocumentOf(root)});
    open();
    ASSERT_EQ(page->bodyState(), "editor");
    const QString before = page->_currentDocument();
    select({last});
    page->mapView()->setFocus();
    if (c.by == LimitCase::tab) {
        key(page->mapView(), Qt::Key_Tab);
    } else if (c.by == LimitCase::paste) {
        key(page->mapView(), Qt::Key_C, Qt::ControlModifier);
        key(page->mapView(), Qt::Key_V, Qt::ControlModifier);
    } else {
        press("子节点");
    }
    EXPECT_TRUE(waitForToast(QString::fromUtf8(c.toast)));
    if (page->mapView()->editingNodeId())
        map().cancelNodeTopicEdit(*page->mapView()->editingNodeId());
    settle();
    EXPECT_EQ(page->_currentDocument(), before);
    EXPECT_EQ(map().canUndo(), false) << "the undone step leaves no history";
    EXPECT_FALSE(map().canRedo()) << "nor a step to redo";
    EXPECT_FALSE(enabled("重做"));
    advance(1000);
    EXPECT_TRUE(mindMapChanges.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MindMapEditorLimitTest,
    ::testing::Values(
        LimitCase{"ToolbarAtThousand", 1000, false, LimitCase::toolbar, "单张脑图最多支持 1000 个节点"},
        LimitCase{"KeyAtThousand", 1000, false, LimitCase::tab, "单张脑图最多支持 1000 个节点"},
        LimitCase{"PasteAtThousand", 1000, false, LimitCase::paste, "单张脑图最多支持 1000 个节点"},
        LimitCase{"KeyAtLevel32", 32, true, LimitCase::tab, "脑图最多支持 32 层节点"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MindMapEditorTest, AMapTrashedElsewhereFailsTheSaveAndThePillRetries) {
    addSample();
    open();
    map().addChildNode(QStringLiteral("a"), QStringLiteral("后加"));
    exec("UPDATE book_mind_map SET deletedAt=1 WHERE id='m1'");
    advance(650);
    EXPECT_TRUE(waitForToast("脑图保存失败，请点击重试"));
    EXPECT_EQ(page->saveStatusText(), "保存失败 · 重试");
    EXPECT_TRUE(page->saveStatusWidget()->isClickable());
    EXPECT_FALSE(storedDocument().contains("后加"));

    exec("UPDATE book_mind_map SET deletedAt=0 WHERE id='m1'");
    QTest::mouseClick(page->saveStatusWidget(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return page->saveStatus() == _MindMapSaveStatus::saved;
    }));
    EXPECT_TRUE(storedDocument().contains("后加"));
}

TEST_F(MindMapEditorTest, WhatCannotBeOpenedSaysSoAndIsLeftAlone) {
    addMindMap({.id = "trashed", .title = "废", .deletedAt = 1'700'000'000'000});
    addMindMap({.id = "broken", .title = "坏", .documentJson = "{\"schemaVersion\":1,\"data\":"});
    addMindMap({.id = "wrongKind",
                .title = "错",
                .documentJson = "{\"schemaVersion\":1,\"data\":{\"nodeData\":[]}}"});
    for (const char* id : {"missing", "trashed", "broken", "wrongKind"}) {
        SCOPED_TRACE(id);
        const QString before = QString::fromUtf8(id) == "missing" ? QString() : storedDocument(id);
        open(QString::fromUtf8(id));
        EXPECT_EQ(page->bodyState(), "unavailable");
        auto* text = page->findChild<QLabel*>(QStringLiteral("mindMapUnavailable"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isVisible());
        EXPECT_EQ(text->text(), "脑图数据无法打开");
        advance(1000);
        if (!before.isEmpty()) {
            EXPECT_EQ(storedDocument(id), before);
        }
        page.reset();
        settle();
    }
    EXPECT_TRUE(mindMapChanges.isEmpty());

    BookMindMapEmptyEditorWidget empty(window.get());
    empty.show();
    EXPECT_EQ(shownLabelTexts(&empty), QStringList{"从左侧新建或选择一张脑图"});
}

TEST_F(MindMapEditorTest, ADocumentThatEncodesDifferentlyIsRewrittenWithoutAnEdit) {
    // Stored by an older writer: other spacing and member order, a theme that is never kept.
    Json doc = JsonUtil::parse(documentOf(sampleTree()));
    doc["data"]["theme"] = {{"name", "old"}};
    const QString odd = QString::fromStdString(doc.dump(2));
    addMindMap({.id = "m1", .title = "旧", .documentJson = odd});
    open();
    EXPECT_EQ(page->saveStatusText(), "已保存");
    advance(649);
    EXPECT_EQ(storedDocument(), odd);
    advance(1);
    waitForWrites(1);
    const QString rewritten = storedDocument();
    EXPECT_EQ(rewritten, page->_currentDocument());
    EXPECT_FALSE(JsonUtil::parse(rewritten)["data"].contains("theme"));
    EXPECT_EQ(JsonUtil::parse(rewritten)["data"]["nodeData"]["children"][0]["direction"], "left")
        << "the sides the engine gave the branches are kept";
}

TEST_F(MindMapEditorTest, ALargeMapIsCheckedForEngineChangesOnThePoolAndItsEncodingServesTheSave) {
    mindmap::NodeData::Fields noted;
    noted.id = QStringLiteral("长");
    noted.topic = QStringLiteral("长");
    noted.note = QString(BookMindMapEditorWidget::poolEncodeChars, QChar(u'记'));
    const QString normalised =
        documentOf(node("root", {node("a"), mindmap::NodeData::make(std::move(noted)), node("c")}));
    // The first write of a fresh map gives the branches their sides; from then on the text is
    // what the engine encodes.
    addMindMap({.id = "m1", .title = "长", .documentJson = normalised});
    open();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return page->hasPendingSaveTimer();
    }));
    advance(650);
    waitForWrites(1);
    const QString settled = storedDocument();
    ASSERT_GE(settled.size(), BookMindMapEditorWidget::poolEncodeChars);
    page.reset();
    mindMapChanges.clear();

    struct Case {
        const char* name;
        QString stored;
        bool rewritten;
    };
    const std::vector<Case> cases{
        {"as the engine writes it", settled, false},
        {"with other spacing", QString::fromStdString(JsonUtil::parse(settled).dump(2)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("UPDATE book_mind_map SET documentJson=? WHERE id='m1'", tvlo::db::sqlArgs(JsonUtil::s(c.stored)));
        open();
        // The pool's answer arrives after the map is shown; until then nothing is encoded here.
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return page->encodeCount() == 1;
        }));
        settle();
        EXPECT_EQ(page->hasPendingSaveTimer(), c.rewritten);
        EXPECT_EQ(page->saveStatusText(), "已保存");
        advance(650);
        if (c.rewritten)
            waitForWrites(1);
        EXPECT_EQ(storedDocument(), settled);
        EXPECT_EQ(page->_currentDocument(), settled);
        EXPECT_EQ(page->encodeCount(), 1) << "the pool's encoding was used, not made again";
        EXPECT_EQ(mindMapChanges.size(), c.rewritten ? 1 : 0);
        page.reset();
        mindMapChanges.clear();
    }
    open();
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
        tvlo::test::capturePng(page.get(), dark ? QStringLiteral("mind_map_editor_large_map_dark")
                                                : QStringLiteral("mind_map_editor_large_map_light"));
    }
    tvlo::test::useTheme(window.get(), false);
    Q_EMIT ThemeUtil::notifier().themeChanged();
}

TEST_F(MindMapEditorTest, OpeningAnotherMapWritesTheWaitingChangeFirst) {
    addSample(QStringLiteral("m1"));
    addSample(QStringLiteral("m2"), QStringLiteral("支线"));
    open(QStringLiteral("m1"));
    map().addChildNode(QStringLiteral("a"), QStringLiteral("未存"));
    settle();
    ASSERT_TRUE(page->hasPendingSaveTimer());
    const int registered = PendingSaveUtil::count();
    // The centre replaces the page: the new one reads its row after the old one's write.
    page = std::make_unique<BookMindMapEditorWidget>(QStringLiteral("m2"), window.get());
    page->show();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !page->isLoading();
    }));
    EXPECT_TRUE(storedDocument("m1").contains("未存"));
    EXPECT_EQ(mindMapChanges, QStringList{"b1"});
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return PendingSaveUtil::count() == registered;
    })) << "the old page's flush is unregistered once it has written";
}

TEST_F(MindMapEditorTest, ASyncReloadsOnlyWhatItChanged) {
    addSample(QStringLiteral("m1"));
    addSample(QStringLiteral("m2"));
    open();
    map().addChildNode(QStringLiteral("a"), QStringLiteral("改"));
    runSync(page->_flushSave());
    mindmap::MindMapController* live = page->controller();
    ASSERT_TRUE(live->canUndo());

    // Only another map changed: the document and its history stay. Meanwhile the canvas
    // takes no keys.
    fireSync(SyncStatus::started);
    select({QStringLiteral("a")});
    page->mapView()->setFocus();
    key(page->mapView(), Qt::Key_Tab);
    key(page->mapView(), Qt::Key_Delete);
    QTest::mouseDClick(page->mapView(), Qt::LeftButton, {}, QPoint(40, 40));
    press("子节点");
    settle();
    EXPECT_EQ(MindMapPresets::nodeCount(map().data().nodeData), 8);
    EXPECT_FALSE(page->mapView()->editingNodeId().has_value());
    exec("UPDATE book_mind_map SET title='远端' WHERE id='m2'");
    fireSync(SyncStatus::syncing, SyncDataCategory::mindMap, QStringList{"m2"});
    fireSync(SyncStatus::finished);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !page->isSyncing();
    }));
    EXPECT_EQ(page->controller(), live);
    EXPECT_TRUE(live->canUndo());

    // This map changed: it is read again and its history is gone.
    fireSync(SyncStatus::started);
    exec("UPDATE book_mind_map SET documentJson=? WHERE id='m1'",
         tvlo::db::sqlArgs(JsonUtil::s(documentOf(node("root", {node("来自云端")})))));
    fireSync(SyncStatus::syncing, SyncDataCategory::mindMap);
    EXPECT_TRUE(page->isSyncing());
    fireSync(SyncStatus::finished);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !page->isSyncing() && !page->isLoading();
    }));
    ASSERT_NE(page->controller(), nullptr);
    EXPECT_NE(topicOf(QStringLiteral("来自云端")), QString());
    EXPECT_FALSE(map().canUndo());
    EXPECT_EQ(page->saveStatusText(), "已保存");
}

// A map opened on screen shows the spinner until it is fitted where it shows and its first
// frame is painted on the pool: then that frame shows, the map is laid out and painted once,
// and it takes the focus.
TEST_F(MindMapEditorTest, AnOpenedMapShowsFittedWithTheFramePaintedOnThePool) {
    addSample();
    page = std::make_unique<BookMindMapEditorWidget>(QStringLiteral("m1"), window.get());
    page->resize(1100, 700);
    page->show();
    // The map's row is read on the database's thread: until it is back the spinner shows.
    ASSERT_TRUE(page->isLoading());
    ASSERT_TRUE(waitUntil([&] {
        if (page->isLoading()) {
            EXPECT_EQ(page->bodyState(), "loading");
            EXPECT_TRUE(!page->mapView() || !page->mapView()->isVisible());
        }
        settle();
        return !page->isLoading();
    }));
    settle();
    mindmap::MindMapWidget* view = page->mapView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->preparedFramesShown(), 1);
    EXPECT_EQ(view->mapPaintCount(), 1);
    EXPECT_EQ(view->fullLayoutCount(), 1);
    EXPECT_EQ(window->focusWidget(), view);
    mindmap::MindMapController headless(map().data());
    headless.setViewportSize(QSizeF(view->size()));
    headless.fitToView(0);
    EXPECT_DOUBLE_EQ(map().getZoom(), headless.getZoom());
    EXPECT_EQ(map().zoomPanManager().translation(), headless.zoomPanManager().translation());
}

// A reload of the open map (after a sync or a marker deletion) never shows the spinner or a
// half-built map: the old map stays, inert, until the new one is fitted; the new one is laid
// out and painted once.
TEST_F(MindMapEditorTest, AReloadKeepsTheOldMapUntilTheNewOneIsReady) {
    addSample();
    open();
    const QPointer<mindmap::MindMapWidget> old = page->mapView();
    exec("UPDATE book_mind_map SET documentJson=? WHERE id='m1'",
         tvlo::db::sqlArgs(JsonUtil::s(documentOf(node("root", {node("重读")})))));
    ErrorZone::spawn(page->_load());
    bool heldSeen = false;
    ASSERT_TRUE(waitUntil([&] {
        QList<mindmap::MindMapWidget*> shown;
        for (mindmap::MindMapWidget* v : page->findChildren<mindmap::MindMapWidget*>())
            if (v->isVisible())
                shown.append(v);
        EXPECT_EQ(shown.size(), 1);
        if (shown.size() == 1 && shown[0] == old) {
            heldSeen = true;
            EXPECT_EQ(page->heldMapView(), old.data());
            EXPECT_EQ(page->bodyState(), "loading");
            // Its input goes nowhere: a key that would add a node changes nothing.
            key(old, Qt::Key_Tab);
        } else if (shown.size() == 1) {
            EXPECT_TRUE(shown[0]->initialViewReady());
        }
        return !page->isLoading();
    }));
    EXPECT_TRUE(heldSeen);
    settle();
    EXPECT_TRUE(old.isNull() || !old->isVisible()); // gone, or going
    EXPECT_EQ(page->heldMapView(), nullptr);
    ASSERT_NE(page->mapView(), nullptr);
    EXPECT_TRUE(page->mapView()->isVisible());
    EXPECT_NE(topicOf(QStringLiteral("重读")), QString());
    EXPECT_EQ(page->mapView()->fullLayoutCount(), 1);
    EXPECT_EQ(map().ownLayoutCount(), 0); // the fit read the view's layout
    EXPECT_EQ(page->mapView()->mapPaintCount(), 1);
    EXPECT_EQ(page->mapView()->preparedFramesShown(), 1); // painted on the pool
    // The key sent to the old map added nothing, here or in what is written later.
    EXPECT_EQ(MindMapPresets::nodeCount(map().data().nodeData), 2);
    advance(1000);
    settle();
    EXPECT_TRUE(storedDocument().contains("重读"));
    EXPECT_FALSE(storedDocument().contains("\"b1\""));
}

// A reload that finds the map gone drops the old map for the unavailable page.
TEST_F(MindMapEditorTest, AReloadOfAGoneMapDropsTheOldOne) {
    addSample();
    open();
    const QPointer<mindmap::MindMapWidget> old = page->mapView();
    exec("UPDATE book_mind_map SET deletedAt=1 WHERE id='m1'");
    runSync(page->_load());
    settle();
    EXPECT_EQ(page->bodyState(), "unavailable");
    EXPECT_EQ(page->heldMapView(), nullptr);
    EXPECT_TRUE(old.isNull() || !old->isVisible()); // gone, or going
}

TEST_F(MindMapEditorTest, SwitchingDarkModeRethemesWithoutAReload) {
    addSample();
    open();
    // The load's own write (the engine gives the children their sides) lands first: only a write
    // caused by the switch may show below, and the check must not race that one.
    advance(1000);
    waitForWrites(1);
    mindMapChanges.clear();
    const QString stored = storedDocument();
    mindmap::MindMapController* live = page->controller();
    const mindmap::Color light = map().data().theme.variables.bgColor;
    tvlo::test::useTheme(window.get(), true);
    Q_EMIT ThemeUtil::notifier().themeChanged();
    settle();
    EXPECT_EQ(page->controller(), live);
    EXPECT_NE(map().data().theme.variables.bgColor, light);
    EXPECT_EQ(page->toolbarWidget()->palette().color(QPalette::Window),
              QColor::fromRgba(map().data().theme.variables.bgColor));
    advance(1000);
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return page->saveStatus() != _MindMapSaveStatus::saving;
    }));
    settle();
    EXPECT_TRUE(mindMapChanges.isEmpty()) << "the stored document has no appearance";
    EXPECT_EQ(storedDocument(), stored);
}

} // namespace
