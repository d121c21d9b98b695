// Hidden books, groups and memo notes on the account's backend: the display switches, the
// hide and show actions with their toasts, the visibility checks, and the visibility sync with
// its scheduler, push receipts, pull pages and blocked rows, against the scripted server.
#include "data/http/network_state_util.h"
#include "data/local/mapper/writer/tb_content_visibility.h"
#include "platform/overlay/overlay_manager.h"
#include "services/visibility/content_visibility_backend.h"
#include "services/visibility/content_visibility_sync_scheduler.h"
#include "support/log_catcher.h"
#include "support/shown_toast.h"
#include "sync/sync_engine_fixture.h"
#include "utils/hud_util.h"
#include "utils/pending_save_util.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <stdexcept>

namespace {
using Fault = SyncTestServer::Fault;
const QString kVisibilityPullPath = QStringLiteral("/app/sync/pull/contentVisibility");
const QString kVisibilityPushPath = QStringLiteral("/app/sync/push/contentVisibility");

// Builds one item in the shape the pull reply carries. updatedAt is always 5, so tests differ only
// in the arguments. Tests that hand an item to commitVisibility pass usn 0 and the server numbers
// it: 150 such commits on top of usn 10 end at 160.
Json visibilityItem(const char* type, const char* id, qint64 hidden, qint64 usn, qint64 expunged = 0) {
    return Json{{"targetType", type}, {"targetId", id}, {"hidden", hidden},
                {"usn", usn},         {"updatedAt", 5},  {"expunged", expunged}};
}

// Wraps items in a successful pull reply. The cursor values are taken as given and not checked
// against the items, which lets a test build a page that contradicts itself, such as next 12 with
// until 9.
Json visibilityPage(qint64 next, qint64 until, bool more, Json items) {
    return Json{{"status", 200},
                {"message", "ok"},
                {"data", {{"nextUsn", next}, {"untilUsn", until}, {"hasMore", more}, {"items", std::move(items)}}}};
}
} // namespace

class ContentVisibilitySyncTest : public SyncEngineTest {
protected:
    // The base fixture comes first, since the SQL below needs its database. The backend's static
    // state is reset before a new instance is installed, so nothing a previous test left running
    // or recorded carries over.
    void SetUp() override {
        SyncEngineTest::SetUp();
        ContentVisibilityServiceBackend::_resetForTesting();
        ContentVisibilityBackend::install(std::make_unique<ContentVisibilityServiceBackend>());
        // Stands in for the sign-in dialog: it records the tag and finishes at once without
        // signing anyone in. The handler is static and captures this, so TearDown has to clear it
        // before the fixture goes away.
        ContentVisibilityServiceBackend::loginDialog() = [this](QString tag) -> QCoro::Task<void> {
            loginTags << tag;
            co_return;
        };
        // Toasts and dialogs are placed over this widget, so it gets a real size and is shown
        // before the overlay manager is attached. The retry test also clicks a button inside it.
        host.resize(600, 400);
        host.show();
        OverlayManager::instance().attach(&host);
        HUDUtil::init();
        // Keeps the displayChanged flag of each event in order, so tests can check both how many
        // events came and what they carried.
        visibilityEvents = eventBus().on<ContentVisibilityChangedEvent>(
            [this](const ContentVisibilityChangedEvent& e) { notices << e.displayChanged; });
        // Seeds one target for each situation: b1 sits in group g1, b2 has no group, b-trash has a
        // deletedAt and so counts as trashed, and n1 is a live note. There are no
        // content_visibility rows yet, so a row found later was written by the test or by the code
        // it ran.
        sql({"INSERT INTO book(id,groupId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) VALUES"
             "('b1','g1','山海',1,1,0,0,1,1,0),('b-trash','','旧稿',2,1,0,0,1,1,9),('b2','','新书',3,1,0,0,1,1,0)",
             "INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
             "VALUES('g1','连载',1,1,0,0,1,1)",
             "INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,usn,dirty,expunged,createdAt,updatedAt,"
             "deletedAt) VALUES('n1','','便签','[]','内容',1,0,0,1,1,0)"});
    }
    // Undoes SetUp while the fixture is still whole. The subscription and the login handler
    // capture this, and a test's save callback may refer to its locals, so they are dropped first.
    // The overlay manager is detached from host because host is destroyed with the fixture right
    // afterwards.
    void TearDown() override {
        visibilityEvents = {};
        PendingSaveUtil::unregisterCallback(QStringLiteral("test"));
        ContentVisibilityServiceBackend::loginDialog() = {};
        ContentVisibilityBackend::install(nullptr);
        ContentVisibilityServiceBackend::_resetForTesting();
        SyncIdentityRepairTestReset();
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        SyncEngineTest::TearDown();
    }
    // Remembered id replacements live outside the fixture. Left in place, the b2 to b2-new mapping
    // of one test would redirect a later test that hides b2.
    static void SyncIdentityRepairTestReset() { SyncUtil::_forgetIdentityRepairs(); }

    // Returns the text of the toast on screen, or an empty string if there is none, then resets
    // the overlays so that the next call can't read the same toast again.
    QString takeToast() {
        const QString text = tvlo::test::shownToastText();
        OverlayManager::instance().reset();
        return text;
    }
    // Reads the sync state of one target, or a null Json when it has no row. Tests rely on that
    // difference: null means nothing was ever stored, while hidden 0 is a stored choice to show.
    Json vis(const char* type, const char* id) {
        const auto r = rows(std::string("SELECT hidden, usn, dirty, syncError, expunged FROM content_visibility "
                                        "WHERE targetType='") +
                            type + "' AND targetId='" + id + "'");
        return r.empty() ? Json() : r.front();
    }
    bool hide(const char* type, QStringList ids, bool hidden = true) {
        return drive(ContentVisibilityActions::setHidden(type, std::move(ids), hidden));
    }
    bool runSync(bool push) { return drive(ContentVisibilitySync::run(push)); }
    // Lets the given time pass on Clock, which the tests drive by hand, so delays in the code
    // under test run out without waiting in real time.
    void wait(qint64 ms) {
        auto waiting = [ms]() -> QCoro::Task<void> { co_await Clock::delay(ms); };
        drive(waiting());
    }
    // Writes a row as an unsent local change (dirty 1, localRevision 1) straight into the table.
    // No toast, event or dirty flag on the engine results, so the test decides alone when a sync
    // starts. usn becomes the baseUsn of a push; 0 means the server has not confirmed the row yet.
    void pendingRow(const char* type, const char* id, qint64 hidden, qint64 usn = 0) {
        sql({std::string("INSERT INTO content_visibility(targetType,targetId,hidden,usn,dirty,localRevision) "
                         "VALUES('") +
             type + "','" + id + "'," + std::to_string(hidden) + "," + std::to_string(usn) + ",1,1)"});
    }
    // Runs the task to its end without moving the clock: a request the server holds back
    // real time must not time out on the manual clock meanwhile.
    bool settle(QCoro::Task<bool>&& task) {
        // Stays empty until the task ends, which tells a finished task that returned false apart
        // from one still running. If the wait gives up, the failure is recorded and the caller
        // gets false.
        std::optional<bool> result;
        // The coroutine reaches result and task through this closure, so the closure is kept in a
        // named variable that outlives the wait. A temporary would be gone after the first
        // suspension.
        auto runner = [&]() -> QCoro::Task<void> { result = co_await std::move(task); };
        auto running = runner();
        waitUntil([&] { return result.has_value(); });
        return result.value_or(false);
    }
    // Waits, pumping, until the condition holds (a request reached the server); the ceiling is
    // generous, as a loaded machine may take seconds.
    void waitUntil(const std::function<bool()>& condition) {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < 30'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // A short sleep between rounds keeps the loop from taking a whole core while the
            // server works.
            QThread::usleep(500);
        }
        ASSERT_TRUE(condition());
    }

    // Parent of all overlays; it must stay alive until TearDown has detached the overlay manager.
    QWidget host;
    QStringList loginTags;
    // One entry per visibility event, holding its displayChanged flag rather than the new value of
    // a switch.
    QList<bool> notices;
    EventSubscription visibilityEvents;
    LogCatcher logs;
};

// The bool picks the scope: true is the memo switch, false the books switch. The user id is part
// of the key, so each account has its own pair.
TEST_F(ContentVisibilitySyncTest, DisplaySwitchesAreKeptPerAccount) {
    Account::instance().setSignedIn(user(1024), QStringLiteral("t1024"));
    EXPECT_EQ(ContentVisibilityPreferences::key(false), "contentVisibility.1024.books");
    EXPECT_EQ(ContentVisibilityPreferences::key(true), "contentVisibility.1024.memo");
    EXPECT_FALSE(ContentVisibilityPreferences::showHidden(true)) << "absent reads false";
    drive(ContentVisibilityPreferences::setShowHidden(true, true));
    EXPECT_TRUE(ContentVisibilityPreferences::showHidden(true));
    EXPECT_FALSE(ContentVisibilityPreferences::showHidden(false));
    EXPECT_TRUE(ContentVisibilityPreferences::memos().showHidden);
    EXPECT_EQ(notices, QList<bool>{true});

    // Without a session the key falls back to id 0. The memo switch that user 1024 turned on is
    // therefore not seen here.
    AccountSessionState::instance().clear();
    EXPECT_EQ(ContentVisibilityPreferences::key(false), "contentVisibility.0.books");
    EXPECT_FALSE(ContentVisibilityPreferences::showHidden(true));
}

// The result column drives three checks: the return value, whether the engine is marked as having
// unsynced changes, and whether one event was sent. A refused request must leave all three
// untouched and still explain itself in a toast.
TEST_F(ContentVisibilitySyncTest, HidingCountsLiveTargetsOnceAndToastsTheOutcome) {
    struct Case {
        const char* name;
        const char* type;
        QStringList ids;
        bool hidden;
        bool result;
        const char* toast;
    };
    const Case cases[] = {
        {"the same id twice", "book", {"b1", "b1"}, true, true, "已隐藏"},
        {"a trashed book", "book", {"b-trash"}, true, false, "项目已删除或不可用"},
        {"a missing note", "memo_note", {"n-none"}, true, false, "项目已删除或不可用"},
        {"a group", "book_group", {"g1"}, true, true, "已隐藏"},
        {"showing a note", "memo_note", {"n1"}, false, true, "已取消隐藏"},
        {"a foreign type", "chapter", {"c1"}, true, false, "显隐设置未保存，请先同步后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are cleared for each case, as a successful case before would otherwise make a
        // refused one look as if it had changed something.
        engine->setIsExistsDirty(false);
        notices.clear();
        EXPECT_EQ(hide(c.type, c.ids, c.hidden), c.result);
        EXPECT_EQ(takeToast(), QString::fromUtf8(c.toast));
        EXPECT_EQ(engine->isExistsDirty(), c.result);
        EXPECT_EQ(notices.size(), c.result ? 1 : 0);
    }
    EXPECT_EQ(vis("book", "b1"), (Json{{"hidden", 1}, {"usn", 0}, {"dirty", 1}, {"syncError", ""}, {"expunged", 0}}));
    // The first case passed b1 twice. A revision of 1 shows that the duplicate was dropped before
    // writing; two writes would have counted as two changes.
    EXPECT_EQ(one("SELECT localRevision FROM content_visibility WHERE targetId='b1'"), 1);
    EXPECT_TRUE(vis("book", "b-trash").is_null());
    // n1 had no row before it was shown. Showing it still stores a row with hidden 0, so the
    // choice can be synced.
    EXPECT_EQ(vis("memo_note", "n1")["hidden"], 0);
    EXPECT_TRUE(logs.contains("内容显隐设置失败：无效的内容类型"));

    // An id replaced by an identity repair is hidden under its new id.
    sql({"UPDATE book SET id='b2-new' WHERE id='b2'"});
    SyncIdentityRepairResult repair;
    repair.replacements.insert(QStringLiteral("book"), IdReplacements{{QStringLiteral("b2"), QStringLiteral("b2-new")}});
    // The book row already carries the new id, so asking for b2 would now be refused as
    // unavailable. The remembered replacement is what leads the call to b2-new, and no row may
    // appear under the old id.
    SyncUtil::_rememberIdentityRepair(repair);
    EXPECT_TRUE(hide("book", {"b2"}));
    EXPECT_EQ(vis("book", "b2-new")["hidden"], 1);
    EXPECT_TRUE(vis("book", "b2").is_null());
}

TEST_F(ContentVisibilitySyncTest, SignedOutHidingAsksToSignInAndASessionChangeEndsQuietly) {
    AccountSessionState::instance().clear();
    Account::instance().resetForTesting();
    EXPECT_FALSE(hide("book", {"b1"}));
    EXPECT_EQ(takeToast(), "请先登录后使用内容隐藏");
    EXPECT_EQ(loginTags, QStringList{"content-visibility-login"});

    Account::instance().setSignedIn(user(7), QStringLiteral("t7-again"));
    // Pending edits are saved before the visibility row is written, and this callback uses that
    // gap to end the session. The action has to notice the change afterwards and stop, or it would
    // write for an account that has left.
    PendingSaveUtil::registerCallback(QStringLiteral("test"), []() -> QCoro::Task<void> {
        AccountSessionState::instance().clear(); // signed out while the edits are saved
        co_return;
    });
    EXPECT_FALSE(hide("book", {"b1"}));
    EXPECT_EQ(takeToast(), "");
    // The session is cleared by now, so the query names user 7 explicitly instead of using the
    // current account.
    EXPECT_TRUE(rowsOf(7, "SELECT * FROM content_visibility").empty());
}

// A book is visible only if neither its own row nor its group's row hides it, unless the display
// switch of its scope is on. A missing row counts as not hidden, but a book that does not exist at
// all is not visible.
TEST_F(ContentVisibilitySyncTest, VisibilityFollowsGroupsAndTheDisplaySwitch) {
    sql({"INSERT INTO content_visibility(targetType,targetId,hidden) VALUES('book_group','g1',1),('book','b1',0),"
         "('memo_note','n1',1)"});
    const auto visible = [this](const char* type, const char* id) {
        return drive(ContentVisibilityPolicy::isVisible(type, id));
    };
    // b1's own row says hidden 0, so the only thing hiding it is g1's row with hidden 1.
    EXPECT_FALSE(visible("book", "b1")) << "hidden through its group";
    EXPECT_TRUE(visible("book_group", "g1") == false);
    EXPECT_TRUE(visible("book", "b-trash")) << "a trashed book that is not hidden";
    EXPECT_FALSE(visible("book", "b-none"));
    EXPECT_FALSE(visible("memo_note", "n1"));

    EXPECT_TRUE(hide("book", {"b1"}, false));
    EXPECT_FALSE(visible("book", "b1")) << "showing the book alone leaves its group hiding it";

    drive(ContentVisibilityPreferences::setShowHidden(true, false));
    EXPECT_TRUE(visible("book", "b1"));
    EXPECT_FALSE(visible("memo_note", "n1")) << "the memo scope has its own switch";
    EXPECT_THROW(visible("chapter", "c1"), std::invalid_argument);
    // EXPECT_THROW checks only the type of the exception, so a second call is made to read its
    // message.
    try {
        visible("chapter", "c1");
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "不支持的显隐类型");
    }
}

TEST_F(ContentVisibilitySyncTest, ASecondDisplaySwitchWhileTheFirstSavesDoesNothing) {
    bool holding = true;
    // Keeps the first toggle suspended in the saving step for as long as holding is true, which
    // opens the window in which the second toggle arrives.
    PendingSaveUtil::registerCallback(QStringLiteral("test"), [&holding]() -> QCoro::Task<void> {
        while (holding) {
            co_await Clock::delay(10);
        }
    });
    // A QCoro task starts running when it is called, so the first toggle is already waiting in the
    // save callback before the next line runs.
    QCoro::Task<void> first = ContentVisibilityActions::toggleDisplay(false);
    // This call must return while the first one is still held. If it toggled as well, the two
    // would cancel out and the switch would end up off.
    drive(ContentVisibilityActions::toggleDisplay(false));
    holding = false;
    drive(std::move(first));
    EXPECT_TRUE(ContentVisibilityPreferences::showHidden(false));
    // A third toggle works again, which shows that the guard is lifted once the first has
    // finished.
    drive(ContentVisibilityActions::toggleDisplay(false));
    EXPECT_FALSE(ContentVisibilityPreferences::showHidden(false));
    // Three calls give two events. Both carry true although the second one turned the switch off,
    // because the flag says that the display changed, not to what.
    EXPECT_EQ(notices, (QList<bool>{true, true}));
}

// dirty 2 marks a row as blocked, and syncError says why. Retry asks for confirmation first, then
// makes such rows sendable again and starts a whole sync cycle, even when there is nothing to
// resubmit.
TEST_F(ContentVisibilitySyncTest, RetryResubmitsBlockedRowsAndStartsASync) {
    sql({"INSERT INTO content_visibility(targetType,targetId,hidden,usn,dirty,localRevision,syncError) "
         "VALUES('book','b1',1,8,2,3,'conflict')"});
    for (bool withRows : {true, false}) {
        SCOPED_TRACE(withRows ? "a blocked row" : "nothing pending");
        if (!withRows) {
            sql({"DELETE FROM content_visibility"});
        }
        notices.clear();
        // The wait below looks for a device check request, so those of the previous round have to
        // be gone or it would end at once.
        server->clearLog();
        drive(ContentVisibilityActions::retry());
        OverlayEntry* dialog = nullptr;
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == "content-visibility-retry") {
                dialog = e;
            }
        }
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->content()->findChild<QLabel*>("dialogTitle")->text(), "重试显隐");
        QWidget* confirm = dialog->content()->findChild<QWidget*>("confirmButton");
        ASSERT_NE(confirm, nullptr);
        QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
        wait(500); // the dialog closes, then its button's action runs
        // Both conditions are needed: the engine is also idle before the cycle starts, and the
        // device check request proves that it did start.
        waitUntil([this] { return !server->requestsTo("/app/device/check").isEmpty() && !engine->isSyncing(); });
        EXPECT_FALSE(notices.isEmpty());
        if (withRows) {
            EXPECT_EQ(server->requestsTo(kVisibilityPushPath).size(), 1) << "the blocked row goes up again";
        }
    }
}

TEST_F(ContentVisibilitySyncTest, RunsShareOneRunPerSessionAndQueueAPushBehindAPull) {
    // With nobody signed in a run counts as successful and sends nothing, so callers need not
    // check the session themselves.
    AccountSessionState::instance().clear();
    EXPECT_TRUE(runSync(true));
    EXPECT_TRUE(server->requests().isEmpty());

    Account::instance().setSignedIn(user(7), QStringLiteral("t7-b"));
    pendingRow("book", "b1", 1);
    // All three start before any is awaited. The second pull joins the first and sends nothing of
    // its own. The push can't be served by a running pull, so it waits for that to end and then
    // pushes and pulls: three requests in all, not four.
    QCoro::Task<bool> a = ContentVisibilitySync::run(false);
    QCoro::Task<bool> b = ContentVisibilitySync::run(false);
    QCoro::Task<bool> c = ContentVisibilitySync::run(true);
    EXPECT_TRUE(drive(std::move(a)));
    EXPECT_TRUE(drive(std::move(b)));
    EXPECT_TRUE(drive(std::move(c)));
    EXPECT_EQ(server->paths(), (QStringList{kVisibilityPullPath, kVisibilityPushPath, kVisibilityPullPath}));
    EXPECT_EQ(vis("book", "b1")["dirty"], 0);
}

// Receipts are matched to the sent rows by position, so a short list, a different target or an
// unknown status makes the whole reply unusable. No row may be settled from it, not even one whose
// own receipt looks right.
TEST_F(ContentVisibilitySyncTest, PushReceiptsMustAnswerEveryRowInOrder) {
    // A row whose book is gone for good is settled locally and never sent.
    pendingRow("book", "b-gone", 1);
    pendingRow("book", "b1", 1);
    pendingRow("book", "b2", 1);
    struct Case {
        const char* name;
        // Receives the request body and the receipts the server would normally send, and returns
        // the ones to send instead. b-gone is left out of the push, so index 0 is b1 and index 1
        // is b2.
        SyncTestServer::VisibilityPushScript script;
        const char* log;
    };
    const Case cases[] = {
        {"one receipt short",
         [](const Json&, Json receipts) {
             receipts.erase(receipts.end() - 1);
             return receipts;
         },
         "内容显隐同步失败：显隐同步回执不完整"},
        {"another target",
         [](const Json&, Json receipts) {
             receipts[1]["state"]["targetId"] = "b9";
             return receipts;
         },
         "内容显隐同步失败：显隐同步回执不匹配"},
        {"an unknown status",
         [](const Json&, Json receipts) {
             receipts[0]["status"] = "maybe";
             return receipts;
         },
         "内容显隐同步失败：显隐同步回执不匹配"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A script serves a single push: the held push further down succeeds without a new one
        // being set.
        server->scriptVisibilityPush(c.script);
        // Two cases expect the same log text, so lines from an earlier case are taken out first.
        logs.take();
        EXPECT_FALSE(runSync(true));
        // The user gets one general message for all three faults; the exact reason goes only to
        // the log.
        EXPECT_EQ(ContentVisibilitySync::error(), "显隐设置未同步，请稍后重试");
        EXPECT_TRUE(logs.contains(c.log));
        // In the first two cases b1's receipt is intact, yet b1 stays dirty like b2, so the next
        // run sends both again.
        EXPECT_EQ(vis("book", "b1")["dirty"], 1);
        EXPECT_EQ(vis("book", "b2")["dirty"], 1);
    }
    const Json gone = vis("book", "b-gone");
    EXPECT_EQ(gone["expunged"], 1);
    EXPECT_EQ(gone["dirty"], 0);
    const Json body = server->requestsTo(kVisibilityPushPath).back().json();
    ASSERT_EQ(body.size(), 2u);
    // baseUsn is the usn the row held locally, 0 here because the server has never confirmed it.
    EXPECT_EQ(body[0], (Json{{"targetType", "book"}, {"targetId", "b1"}, {"hidden", 1}, {"baseUsn", 0}}));

    // A row hidden again while its push is in flight keeps its new change pending.
    ReplyHold push;
    server->holdReplies(kVisibilityPushPath, push);
    QCoro::Task<bool> running = ContentVisibilitySync::run(true);
    // The change below must come after the request has left with hidden 1 and before its receipt
    // is handled, so the test waits until the server is holding the reply.
    ASSERT_TRUE(push.waitUntilWaiting());
    const TBContentVisibility visibility;
    // Writes through the table class instead of the action, which leaves out the toast, the save
    // callbacks and the event and changes only the row.
    drive(visibility.setHidden("book", "b1", false));
    push.release();
    EXPECT_TRUE(settle(std::move(running)));
    // The receipt answers the older choice, so it may not clear the newer one: b1 keeps hidden 0
    // and stays dirty for the next push, while the untouched b2 is settled by the same reply.
    EXPECT_EQ(vis("book", "b1")["dirty"], 1);
    EXPECT_EQ(vis("book", "b1")["hidden"], 0);
    EXPECT_EQ(vis("book", "b2")["dirty"], 0);
    EXPECT_GT(vis("book", "b1")["usn"].get<qint64>(), 0) << "the receipt's usn is kept as the next base";
}

TEST_F(ContentVisibilitySyncTest, PulledPagesAreCheckedBeforeTheyApply) {
    struct Case {
        const char* name;
        Json reply;
        const char* log;
    };
    // The cursor starts at 0, so an item must have a usn above 0; the first case has exactly 0. A
    // page that promises more but stays at 0 would be asked for without end, and one that ends at
    // 12 oversteps its own bound of 9. The flags hidden and expunged do not accept 2. The last
    // case is refused through the status in the body.
    const Case cases[] = {
        {"an item at the cursor", visibilityPage(5, 5, false, Json::array({visibilityItem("book", "b1", 1, 0)})), "显隐同步数据不正确"},
        {"more without moving", visibilityPage(0, 9, true, Json::array()), "显隐同步游标不正确"},
        {"a page past its bound", visibilityPage(12, 9, false, Json::array()), "显隐同步游标不正确"},
        {"a foreign type", visibilityPage(5, 5, false, Json::array({visibilityItem("chapter", "c1", 1, 3)})), "显隐同步数据不正确"},
        {"an empty id", visibilityPage(5, 5, false, Json::array({visibilityItem("book", "", 1, 3)})), "显隐同步数据不正确"},
        {"hidden 2", visibilityPage(5, 5, false, Json::array({visibilityItem("book", "b1", 2, 3)})), "显隐同步数据不正确"},
        {"expunged 2", visibilityPage(5, 5, false, Json::array({visibilityItem("book", "b1", 1, 3, 2)})), "显隐同步数据不正确"},
        {"a refusal", Json{{"status", 500}, {"message", "服务异常"}}, "显隐设置下载失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->addFault(kVisibilityPullPath, Fault::reply(c.reply));
        logs.take();
        EXPECT_FALSE(runSync(false));
        EXPECT_TRUE(logs.contains(QStringLiteral("内容显隐同步失败：") + c.log));
        EXPECT_TRUE(vis("book", "b1").is_null());
        // The cursor stays where it was, so a rejected page is not skipped and the next run asks
        // for the same range again.
        EXPECT_EQ(drive(TBContentVisibility().cursor()), 0);
    }
}

TEST_F(ContentVisibilitySyncTest, ANewerDifferingChangeBlocksTheRowUntilRetried) {
    pendingRow("book", "b1", 1);
    pendingRow("book", "b2", 1);
    // The server numbers these two states above the local base of 0, so both are newer than the
    // pending rows. b1 differs (0 there, 1 here) and becomes a conflict; b2 agrees and needs no
    // push any more.
    server->commitVisibility(visibilityItem("book", "b1", 0, 0));
    server->commitVisibility(visibilityItem("book", "b2", 1, 0));
    EXPECT_FALSE(runSync(false));
    EXPECT_EQ(vis("book", "b1")["dirty"], 2);
    EXPECT_EQ(vis("book", "b1")["syncError"], "conflict");
    EXPECT_EQ(vis("book", "b1")["hidden"], 1) << "the local choice stays";
    EXPECT_EQ(vis("book", "b2")["dirty"], 0) << "an equal state settles the row";
    EXPECT_TRUE(ContentVisibilitySync::hasBlockedChanges());
    EXPECT_EQ(ContentVisibilitySync::error(), "部分显隐设置待处理，可在更多操作中重试");
    // The cursor moves past the conflict although the run returned false. The blocked row is kept
    // locally, so the page need not be pulled again for its sake.
    EXPECT_EQ(drive(TBContentVisibility().cursor()), server->usn());

    // The cycle finishes and names what is still pending; the blocked row is not pushed.
    markFeaturesInitialized();
    // Sets the main cursor level with the server, so the cycle has nothing newer of the main data
    // to fetch.
    setLastSyncUsn(server->usn());
    server->clearLog();
    cycle();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().status, SyncStatus::finished);
    // A blocked row does not make the cycle fail: the status is finished, and only the message
    // mentions what is left over.
    EXPECT_EQ(events.back().message, "正文同步完成，部分显隐设置待处理，可在更多操作中重试");
    EXPECT_TRUE(server->requestsTo(kVisibilityPushPath).isEmpty());

    // Blocked rows and the error text belong to the account that caused them, so user 8 starts
    // without either.
    Account::instance().setSignedIn(user(8), QStringLiteral("t8"));
    EXPECT_FALSE(ContentVisibilitySync::hasBlockedChanges());
    EXPECT_EQ(ContentVisibilitySync::error(), "");
}

TEST_F(ContentVisibilitySyncTest, PagesFollowTheFirstBoundAndCarryTheMainCursor) {
    setLastSyncUsn(10);
    // Committing the same group again and again raises the server's usn to 10, level with the main
    // cursor, so that the visibility items begin right after it.
    while (server->usn() < 10) {
        server->commit("group", group("g-other", "他"));
    }
    // The items get usns 11 to 160. At 100 per page the first pull covers 11 to 110 and the second
    // 111 to 160. Apart from n1 these notes do not exist locally, and their rows are stored all
    // the same.
    for (int i = 0; i < 150; ++i) {
        const std::string id = "n" + std::to_string(i);
        server->commitVisibility(visibilityItem("memo_note", id.c_str(), 1, 0));
    }
    EXPECT_TRUE(runSync(false));
    const auto pulls = server->requestsTo(kVisibilityPullPath);
    ASSERT_EQ(pulls.size(), 2);
    EXPECT_FALSE(SyncTestServer::query(pulls[0]).contains("untilUsn"));
    EXPECT_EQ(SyncTestServer::query(pulls[0]).value("count"), "100");
    // The first request names no bound. The reply gives 160, and the second request repeats it, so
    // items committed during the pull can't stretch the run.
    EXPECT_EQ(SyncTestServer::query(pulls[1]).value("untilUsn").toLongLong(), 160);
    EXPECT_EQ(one("SELECT COUNT(*) FROM content_visibility WHERE dirty=0 AND hidden=1"), 150);
    // The main cursor may only move because 11 follows directly on 10; with a gap, changes of
    // other kinds would be skipped.
    EXPECT_EQ(lastSyncUsn(), 160) << "the visibility usns follow the cursor without a gap";
    EXPECT_EQ(one("SELECT initialized FROM feature_sync_state WHERE feature='contentVisibility'"), 1);
    EXPECT_EQ(notices.back(), true);
}

TEST_F(ContentVisibilitySyncTest, TheNetworkComingBackPullsVisibility) {
    engine->start();
    wait(20);
    // A run still in flight would take in the request of the network's return and send nothing
    // new: let the start-up run pull and end first (not running may also be not started yet).
    waitUntil([this] {
        return !server->requestsTo(kVisibilityPullPath).isEmpty() && !ContentVisibilityServiceBackend::scheduler().isRunning();
    });
    server->clearLog();
    // The connection is reported lost first, so that the second call is a return of the network
    // and not just another report of the same state.
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::none});
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
    waitUntil([this] { return !server->requestsTo(kVisibilityPullPath).isEmpty(); });
    EXPECT_TRUE(server->requestsTo(kVisibilityPushPath).isEmpty());
}
