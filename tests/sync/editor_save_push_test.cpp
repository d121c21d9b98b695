// The writing road end to end: keys typed in a pane, stored by the pane's own save, then
// taken up by the push and stored in the cloud, the row clean again.
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "sync/sync_push_fixture.h"

#include <QThreadPool>
#include <memory>

namespace {

class EditorSavePushTest : public SyncPushTest {
protected:
    std::unique_ptr<EditorBodyTabManagerLogic> manager;

    void SetUp() override {
        SyncPushTest::SetUp();
        EditorChapterServices::reset();
        EditorChapterServices::instance().showAlert = [](QString) {};
        EditorChapterServices::instance().showToast = [](QString) {};
    }
    void TearDown() override {
        if (manager) {
            manager->onClose();
            manager.reset();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EditorChapterServices::reset();
        SyncPushTest::TearDown();
    }
    EditorBodyTabLogic& openPane(const QString& chapterId) {
        manager = std::make_unique<EditorBodyTabManagerLogic>(nullptr);
        manager->initialize();
        manager->onInit();
        tvlo::test::runSync(manager->openChapterInActivePane(chapterId));
        return *manager->getActiveTabLogic();
    }
    // What the editor's top bar does: every chapter a sync step names is reloaded in the panes
    // that show it, as a sync reload.
    std::vector<QCoro::Task<void>> reloads;
    void reloadOnSyncSteps(EditorBodyTabLogic& tab) {
        subscriptions.push_back(eventBus().on<SyncStateUpdateEvent>([this, &tab](const SyncStateUpdateEvent& e) {
            const auto id = tab.currentChapterId();
            if (e.status == SyncStatus::syncing && e.syncDataCategory == SyncDataCategory::chapter &&
                e.syncDataIdList && id && e.syncDataIdList->contains(*id)) {
                reloads.push_back(tab.reloadChapter(true));
            }
        }));
    }
    void finishReloads() {
        pump();
        for (QCoro::Task<void>& reload : reloads) {
            tvlo::test::runSync(std::move(reload));
        }
        reloads.clear();
    }
    // A chapter both sides hold in step, open and focused, "存了" typed and saved; the pane
    // reloads on sync steps as in the editor.
    EditorBodyTabLogic& typeIntoSyncedChapter(bool focused = true) {
        syncedBook("b1");
        localChapter("c1", "b1", "　　旧文", 3, 0);
        server->commit("chapter", chapter("c1", "第一章", "　　旧文"));
        setLastSyncUsn(server->usn());
        EditorBodyTabLogic& tab = openPane(QStringLiteral("c1"));
        reloadOnSyncSteps(tab);
        tab.setContentFocused(focused);
        clock.advance(1000);
        typeAtEnd(tab, QStringLiteral("存了"));
        tvlo::test::runSync(tab.flushPendingSave());
        return tab;
    }
    // Keys typed, then a click elsewhere before the pane's save throttle ran: the other
    // computer's text pulled meanwhile takes the typing road all the same.
    void keysOfAnUnfocusedPaneMeetAnotherComputersPull() {
        EditorBodyTabLogic& tab = typeIntoSyncedChapter();
        ASSERT_TRUE(push());
        finishReloads();
        typeAtEnd(tab, QStringLiteral("未存"));
        tab.setContentFocused(false);
        ASSERT_TRUE(tab.hasUnsavedEdits());
        server->commit("chapter", chapter("c1", "第一章", "　　另一台电脑写的", 200));

        ASSERT_TRUE(tvlo::test::runSync(engine->_doPull(lastSyncUsn(), false, server->usn())));
        finishReloads();
        EXPECT_EQ(tab.contentController().text(), "　　旧文存了未存");
        EXPECT_EQ(column("book_chapter_conflict", "c1", "content"), "　　另一台电脑写的");
        clock.advance(1000);
        tvlo::test::runSync(tab.flushPendingSave());
        EXPECT_EQ(column("book_chapter", "c1", "conflict"), 1);
        EXPECT_EQ(column("book_chapter", "c1", "content"), "　　旧文存了未存");
    }
    static void typeAtEnd(EditorBodyTabLogic& tab, const QString& text) {
        TextEditingValue v = tab.contentController().value();
        v.text += text;
        v.selection = TextSelection::collapsed(int(v.text.size()));
        tab.contentController().setValue(tab.formatContentInput(tab.contentController().value(), v));
    }
};

} // namespace

TEST_F(EditorSavePushTest, KeysSavedByThePaneGoUpWithThePushAndTheRowComesBackClean) {
    // A book and chapter both sides hold, in step.
    syncedBook("b1");
    localChapter("c1", "b1", "　　旧文", 3, 0);
    server->commit("chapter", chapter("c1", "第一章", "　　旧文"));
    setLastSyncUsn(server->usn());

    EditorBodyTabLogic& tab = openPane(QStringLiteral("c1"));
    ASSERT_EQ(tab.contentController().text(), "　　旧文");
    clock.advance(1000);
    typeAtEnd(tab, QStringLiteral("新写的一句"));
    tvlo::test::runSync(tab.flushPendingSave());
    EXPECT_EQ(column("book_chapter", "c1", "content"), "　　旧文新写的一句");
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 1);

    server->clearLog();
    ASSERT_TRUE(push());
    const auto sent = server->requestsTo(kPushUpdate);
    ASSERT_EQ(sent.size(), 1);
    ASSERT_EQ(sent[0].json().size(), 1u);
    EXPECT_EQ(sent[0].json()[0]["id"], "c1");
    EXPECT_EQ(sent[0].json()[0]["content"], "　　旧文新写的一句");
    EXPECT_EQ(sent[0].json()[0]["wordCount"], 7);
    EXPECT_EQ(server->row("chapter", "c1").value()["content"], "　　旧文新写的一句");
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 0);
    EXPECT_EQ(column("book_chapter", "c1", "usn"), server->usn());
    // The pane still shows what was typed, and has nothing left to store.
    EXPECT_EQ(tab.contentController().text(), "　　旧文新写的一句");
    EXPECT_FALSE(tab.hasUnsavedEdits());
}

TEST_F(EditorSavePushTest, TypingWhileItsChapterIsPushedIsNoConflictAndGoesUpWithTheNextPush) {
    EditorBodyTabLogic& tab = typeIntoSyncedChapter();
    // A key typed right after a save waits for the throttle: not yet in the row when it is pushed.
    typeAtEnd(tab, QStringLiteral("未存"));
    ASSERT_TRUE(tab.hasUnsavedEdits());

    ASSERT_TRUE(push());
    finishReloads();
    EXPECT_EQ(server->row("chapter", "c1").value()["content"], "　　旧文存了");
    EXPECT_EQ(count("book_chapter_conflict"), 0);
    EXPECT_EQ(column("book_chapter", "c1", "conflict"), 0);
    EXPECT_EQ(tab.contentController().text(), "　　旧文存了未存");
    EXPECT_TRUE(tab.hasUnsavedEdits());

    tvlo::test::runSync(tab.flushPendingSave());
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 1);
    server->clearLog();
    ASSERT_TRUE(push());
    finishReloads();
    const auto sent = server->requestsTo(kPushUpdate);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].json()[0]["content"], "　　旧文存了未存");
    EXPECT_EQ(server->row("chapter", "c1").value()["content"], "　　旧文存了未存");
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 0);
    EXPECT_EQ(count("book_chapter_conflict"), 0);
}

TEST_F(EditorSavePushTest, AnotherComputersChangeWhileTypingStillMakesTheConflict) {
    EditorBodyTabLogic& tab = typeIntoSyncedChapter();
    ASSERT_TRUE(push());
    finishReloads();
    // The row is clean again when the other computer's text arrives, so the pane alone sees
    // that its unsaved typing meets another text.
    typeAtEnd(tab, QStringLiteral("未存"));
    server->commit("chapter", chapter("c1", "第一章", "　　另一台电脑写的", 200));

    ASSERT_TRUE(tvlo::test::runSync(engine->_doPull(lastSyncUsn(), false, server->usn())));
    finishReloads();
    EXPECT_EQ(tab.contentController().text(), "　　旧文存了未存");
    EXPECT_EQ(column("book_chapter_conflict", "c1", "content"), "　　另一台电脑写的");
    tvlo::test::runSync(tab.flushPendingSave());
    EXPECT_EQ(column("book_chapter", "c1", "conflict"), 1);
    EXPECT_EQ(column("book_chapter", "c1", "content"), "　　旧文存了未存");
}

TEST_F(EditorSavePushTest, UnsavedKeysOfAPaneThatLostTheFocusSurviveAnotherComputersPull) {
    keysOfAnUnfocusedPaneMeetAnotherComputersPull();
}

TEST_F(EditorSavePushTest, UnsavedKeysOfAPaneThatLostTheFocusSurviveAPullOnAPoolOfTwoThreads) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(2);
    keysOfAnUnfocusedPaneMeetAnotherComputersPull();
    pool->setMaxThreadCount(threads);
}

TEST_F(EditorSavePushTest, KeysNotYetSavedInAPaneWithoutFocusSurviveThePushOfTheirChapter) {
    EditorBodyTabLogic& tab = typeIntoSyncedChapter(false);
    typeAtEnd(tab, QStringLiteral("未存"));
    ASSERT_TRUE(push());
    finishReloads();
    EXPECT_EQ(tab.contentController().text(), "　　旧文存了未存");
    tvlo::test::runSync(tab.flushPendingSave());
    EXPECT_EQ(column("book_chapter", "c1", "content"), "　　旧文存了未存");
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 1);
}
