/*
 * Closes the real editor window and checks what happens before it is destroyed: whether a dialog
 * asks first, whether a sync starts, and whether the typed word count reaches the database. The
 * tests steer the outcome through the fixture's sync object and read its recorded calls, together
 * with the fixture's destroy counters. Account and OverlayManager are singletons, so state left in
 * them carries over from one loop pass to the next.
 */
#include "editor_page_fixture.h"
#include "main/app_exit_util.h"
#include "widget/elided_text_view.h"

#include <QLabel>
#include <QTest>

namespace {
UserEntity writer() {
    UserEntity u;
    u.userId = 42;
    u.nick = QStringLiteral("青山");
    return u;
}
} // namespace

TEST_F(EditorPageTest, ClosingWithUnsyncedDataAsksAndTheTwoButtonsDoWhatTheySay) {
    sync->dirty = true;
    openEditor();
    focusBody(true);
    type(QStringLiteral("写下几个字"));
    // The order matters: the first button leaves the window open, so the second pass can close it
    // again. The dirty flag is set once and stays set, so that second close asks too.
    for (const char* button : {"confirmButton", "cancelButton"}) {
        SCOPED_TRACE(button);
        window->close(); // held back: the editor asks
        ASSERT_TRUE(tvlo::test::waitUntil([] { return OverlayManager::instance().dialogs().size() == 1; }));
        advance(250);
        auto dialogs = OverlayManager::instance().dialogs();
        ASSERT_EQ(dialogs.size(), 1);
        QWidget* content = dialogs.last()->content();
        EXPECT_EQ(content->findChild<QLabel*>("dialogTitle")->text(), "温馨提示");
        // Joining the visible lines drops the line breaks, so they are removed from the expected
        // text as well. A message cut short on screen would fail here.
        EXPECT_EQ(content->findChild<ElidedTextView*>("alertMessage")->visibleLines().join(""),
                  QString::fromUtf8(AppExitUtil::unsyncedCloseText).remove('\n'));
        // Pins the wording itself, because the check above compares against the same constant and
        // would follow any change to it.
        EXPECT_EQ(QString::fromUtf8(AppExitUtil::unsyncedCloseText),
                  QStringLiteral("写作时，已实时在本地保存您所输入的全部内容数据。\n\n但如需实现同一个账号下"
                                 "多端（电脑、手机、平板）"
                                 "同步协作的功能，还需将此设备的本地数据上传同步到云端，以便于您的其他设备从"
                                 "云端下载接收相关数据。"));
        EXPECT_FALSE(dialogs.last()->options().maskClickCloses);
        QTest::mouseClick(content->findChild<QWidget*>(button), Qt::LeftButton);
        advance(250);
        ASSERT_TRUE(tvlo::test::waitUntil([] { return OverlayManager::instance().dialogs().isEmpty(); }));
    }
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return destroyed == 1; }));
    // "同步云端" started the before-exit sync and kept the window; "直接关闭" saved the
    // statistics and then destroyed it.
    EXPECT_EQ(sync->syncs, (QList<SyncTriggerSource>{SyncTriggerSource::beforeExit}));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(statisticsUnsavedAtDestroy, 0);
    // Five characters were typed, so the sum over all rows is 5.
    EXPECT_EQ(tvlo::test::runSync(base.rawQuery("SELECT SUM(inputWordCount) AS n FROM book_statistic", {}))
                  .front()["n"],
              5);
}

TEST_F(EditorPageTest, ClosingWithoutUnsyncedDataSyncsOnlyWhenSignedIn) {
    struct Row {
        const char* name;
        bool signedIn;
        QList<SyncTriggerSource> syncs;
    } rows[] = {{"signed out: no sign-in prompt", false, {}},
                {"signed in", true, {SyncTriggerSource::beforeExit}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        openEditor();
        focusBody(true);
        type(QStringLiteral("字"));
        if (r.signedIn) {
            Account::instance().setSignedIn(writer(), "token-1");
        }
        // Drops whatever opening, typing or signing in recorded, leaving only what the close
        // starts.
        sync->syncs.clear();
        // Without this reset the second row would still see 1 from the first, and the wait below
        // would end at once.
        destroyed = 0;
        window->close();
        ASSERT_TRUE(tvlo::test::waitUntil([this] { return destroyed == 1; }));
        EXPECT_EQ(sync->syncs, r.syncs);
        EXPECT_EQ(statisticsUnsavedAtDestroy, 0);
        EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
        Account::instance().resetForTesting();
        router->pop();
        // The next row opens a new editor, so the old page must be fully disposed of first.
        ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
    }
}

TEST_F(EditorPageTest, ASecondCloseWhileTheFirstIsHandledIsIgnored) {
    openEditor();
    // Keeps the first close pending, so that the second arrives while it is still being handled.
    sync->hold = true;
    window->close();
    pump();
    EXPECT_TRUE(editor()->isClosingWindow());
    window->close();
    pump();
    EXPECT_EQ(sync->refreshes, 1);
    sync->hold = false;
    advance(20);
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return destroyed == 1; }));
    // Still one after the release: the second close was dropped, not queued.
    EXPECT_EQ(sync->refreshes, 1);
}

TEST_F(EditorPageTest, ACloseWhileAnotherPageIsCurrentIsLeftToThatPage) {
    router->registerRoute("/other", RouteSpec{[] { return new QWidget(); }, RouteTransition::none, 0});
    openEditor();
    router->pushNamed("/other");
    window->close();
    // Nothing is expected to happen, so there is no condition to wait for; the pumping gives a
    // wrongly started close the chance to show.
    pump(10);
    EXPECT_EQ(sync->refreshes, 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_FALSE(editor()->isClosingWindow());
}
