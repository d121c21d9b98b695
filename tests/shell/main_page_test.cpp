/*
 * Puts the real application into a window and watches the main page from the outside: through the
 * side bar, the overlay's dialogs, the event bus and the requests that reach a local peer. The
 * page holds its start-up work behind the app lock, and the lock waits until the stored session
 * has been restored, so many tests first set a lock, then sign in, then finish the restore, in
 * that order. Account, settings store, overlay, theme and sync service are shared by the process,
 * so what a test changes there must be put back or replaced. Timed work such as the notices, the
 * version check and the backup runs on the fixture's clock and starts when a test moves it.
 */
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/writer_db.h"
#include "event/events.h"
#include "main/app_startup.h"
#include "main/my_app.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/widgets/sync_progress_floating_widget.h"
#include "pages/main/dialogs/activity_notice_dialog.h"
#include "pages/main/main_page.h"
#include "pages/settings/settings_general_me_page.h"
#include "services/backup/bak_util.h"
#include "services/navigation/app_jump_util.h"
#include "services/rooms/spelling_logic.h"
#include "services/sync/sync_util.h"
#include "shell_fixture.h"
#include "support/accessibility_walk.h"
#include "support/png_capture.h"
#include "support/temp_documents.h"
#include "support/theme_window.h"
#include "utils/app_lock_util.h"
#include "utils/log_util.h"
#include "utils/url_launch_util.h"
#include "widget/account_refresh.h"
#include "widget/elided_text_view.h"
#include "widget/lock_dialog_kit.h"
#include "widget/mouse_hover.h"
#include "widget/user_decoration_views.h"

#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>

namespace {
UserEntity writer() {
    UserEntity u;
    u.userId = 42;
    u.nick = QStringLiteral("青山");
    return u;
}

class MainPageTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The flags are static and outlive a page, so the values left by an earlier test must go
        // before MyApp builds the page of this one.
        MainPage::resetProcessFlagsForTesting();
        // Start-up always puts the rooms' controller; its tab is built from it.
        ServiceLocator::instance().put(std::make_unique<SpellingLogic>());
        window = std::make_unique<AppWindow>();
        // WindowManager gets a plain pointer; the fixture keeps the ownership and destroys the
        // window in TearDown.
        WindowManager::instance().setWindow(window.get());
        window->resize(1150, 800);
        window->setRoot(new MyApp());
        window->show();
        HUDUtil::init();
        page = window->findChild<MainPage*>();
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        // The window goes first, because its pages still use what is taken down after it; the
        // rooms tab, for one, was built from the controller removed on the next line.
        window.reset();
        ServiceLocator::instance().remove<SpellingLogic>();
        LockDialogKit::forgotPasswordHandler() = {};
        SettingsGeneralMePage::setAppLockControl({});
        SyncUtil::install(nullptr);
        ShellTest::TearDown();
    }
    // A missing entry yields an empty text, so the comparison fails with a readable message and
    // nothing is dereferenced.
    QString entryLabel(int i) {
        auto* entry = page->leftBar()->findChild<MouseHover*>(QStringLiteral("leftBarEntry%1").arg(i));
        return entry ? entry->findChild<QLabel*>("label")->text() : QString();
    }
    QString topName() {
        QWidget* top = topContent();
        return top ? top->objectName() : QString();
    }
    // Searches from the last entry, the topmost, and passes over those already closing, so a
    // dialog just answered no longer counts as the one on top.
    QWidget* topContent() {
        const auto d = OverlayManager::instance().dialogs();
        for (auto it = d.crbegin(); it != d.crend(); ++it) {
            if ((*it)->state() != OverlayEntry::State::closing) {
                return (*it)->content();
            }
        }
        return nullptr;
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            advance(50);
        }
    }
    // Waits with the clock running, so that dialog animations end.
    template <class Pred> bool waitFor(Pred pred) {
        // Clock time passes here even if the condition has nothing to do with it: 100 rounds are 2
        // seconds, enough to set off the page's delayed work. A test that counts requests has to
        // allow for that.
        return tvlo::test::waitUntil([&] {
            clock.advance(20);
            return pred();
        });
    }
    // Counts what the peer has recorded since its last reset, so a result of 1 also says that the
    // request wasn't repeated.
    int promotionRequests() const {
        int n = 0;
        for (const RecordedRequest& r : peer().requests()) {
            n += r.path == "/app/launch-promotion/current";
        }
        return n;
    }
    int userInfoRequests() const {
        int n = 0;
        for (const RecordedRequest& r : peer().requests()) {
            n += r.path == "/app/user/info";
        }
        return n;
    }
    std::unique_ptr<AppWindow> window;
    // Belongs to the window's widget tree. A new root destroys it, and a test that sets one must
    // look the page up again before using this pointer.
    MainPage* page = nullptr;
};

// The same code is typed into the dialog as "123456".
const QList<int> lockCode = {1, 2, 3, 4, 5, 6};
} // namespace

TEST_F(MainPageTest, LeftBarListsTheEntriesInOrderAndSwitchesTabs) {
    const QStringList labels = {"码字台",   "拼字房间", "网文社区", "学习成长",
                                "青年之家", "数据统计", "行业资讯", "作家交流群"};
    // Order in the bar and number of the tab differ: the second entry shows tab 2 and the sixth,
    // the statistics, tab 1. The last two entries have no tab, which -1 stands for.
    const QList<int> tabs = {0, 2, 3, 4, 5, 1, -1, -1};
    for (int i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(entryLabel(i), labels[i]);
        EXPECT_EQ(MainLeftBar::entries()[i].tabIndex, tabs[i]);
    }
    for (int b = 0; b < 4; ++b) {
        EXPECT_NE(page->leftBar()->findChild<MouseHover*>(QStringLiteral("leftBarButton%1").arg(b)), nullptr);
    }
    EXPECT_EQ(page->leftBar()->nicknameText(), "单机模式·未登录");

    QList<int> fired;
    auto sub =
        eventBus().on<MainPageTabSwitchEvent>([&](const MainPageTabSwitchEvent& e) { fired << e.index; });
    // Stops before the two entries without a tab. The first click goes to tab 0, which is already
    // shown, and is announced all the same.
    for (int i = 0; i < 6; ++i) {
        page->clickEntry(i);
        pump();
        EXPECT_EQ(page->currentTab(), tabs[i]);
        auto* stack = page->findChild<QStackedWidget*>("mainTabStack");
        EXPECT_EQ(stack->currentWidget()->findChild<QWidget*>(MainPage::tabPageNames()[tabs[i]]) != nullptr,
                  true);
        // Checks all six scopes and not just the new one, so a tab that stays active after it was
        // left is noticed too.
        for (int t = 0; t < 6; ++t) {
            EXPECT_EQ(page->tabScope(t)->isActive(), t == tabs[i]);
        }
    }
    page->clickEntry(5); // already current: still announced
    pump();
    EXPECT_EQ(fired, (QList<int>{0, 2, 3, 4, 5, 1, 1}));
}

// Signed out, as a screen reader meets it: the side bar's avatar, name, entries and icon
// buttons are named controls (or a label), in the tree and on the Tab round.
TEST_F(MainPageTest, TheSideBarIsNamedControlsAReaderCanWalk) {
    QWidget* bar = page->leftBar();
    // The problems are joined into one text and compared with an empty one, so a failure prints
    // what was found.
    EXPECT_EQ(tvlo::test::accessibilityProblems(bar).join("\n").toStdString(), "");
    // Its scroll area is no nameless stop before the avatar.
    EXPECT_EQ(window->findChild<QWidget*>("mainLeftBarScroll")->focusPolicy(), Qt::NoFocus);
    QStringList names;
    for (const char* id : {"userAvatar", "leftBarButton0", "leftBarButton1", "leftBarButton2", "leftBarButton3"}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar->findChild<QWidget*>(id));
        ASSERT_TRUE(a) << id;
        EXPECT_EQ(a->role(), QAccessible::Button) << id;
        names << a->text(QAccessible::Name);
    }
    // In the order of the ids above, so this also fixes which button has which number. Other tests
    // click the buttons by these numbers.
    EXPECT_EQ(names, (QStringList{"个人信息", "官方网站", "帮助中心", "活动公告", "设置"}));
    QAccessibleInterface* nick = QAccessible::queryAccessibleInterface(bar->findChild<QWidget*>("userNickname"));
    ASSERT_TRUE(nick);
    EXPECT_EQ(nick->role(), QAccessible::StaticText);
    EXPECT_EQ(nick->text(QAccessible::Name), "单机模式·未登录");
}

// A short window (958 × 440, a 1920×1080 screen at 2.0): the side bar keeps its compact form
// and scrolls, its avatar, name, entries and buttons never over one another.
TEST_F(MainPageTest, InAShortWindowTheSideBarScrollsInsteadOfOverlapping) {
    window->resize(958, 440);
    MainLeftBar* bar = page->leftBar();
    // The window passes its new size to the page in a later round of events. Once the page has it,
    // one more round lets the bar lay itself out.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return page->height() == 440; }));
    QApplication::processEvents();
    EXPECT_GE(bar->height(), bar->minimumSizeHint().height());
    QList<QRect> placed;
    QStringList names;
    for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Hidden or empty children take no room on the screen but have a geometry that could cross
        // another one's.
        if (!w->isVisible() || w->width() == 0 || w->height() == 0) continue;
        placed << w->geometry();
        names << w->objectName();
    }
    // Avatar, name and the eight entries alone make ten. The check keeps the comparison below from
    // passing because nothing was found to compare.
    ASSERT_GE(placed.size(), 10);
    for (int i = 0; i < placed.size(); ++i)
        for (int j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(placed[i].intersects(placed[j])) << names[i].toStdString() << " / " << names[j].toStdString();
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("mainLeftBarScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(MainPageTest, TheSyncPillLiesOverEveryTabCentredUnderTheTop) {
    SyncProgressFloatingWidget* pill = page->syncProgress();
    ASSERT_NE(pill, nullptr);
    EXPECT_FALSE(pill->isVisible());
    SyncStateUpdateEvent started(QString(), SyncStatus::started);
    started.syncProgressTotal = 10;
    eventBus().fire(started);
    // Waits for the end of the movement and not just for the pill to appear, because its position
    // is compared right after.
    ASSERT_TRUE(waitFor([&] { return pill->isVisible() && pill->y() == SyncProgressFloatingWidget::topOffset; }));
    EXPECT_EQ(pill->x(), (page->width() - SyncProgressFloatingWidget::pillWidth) / 2);
    auto* stack = page->findChild<QStackedWidget*>("mainTabStack");
    // Siblings are painted in the order of their parent's child list, so the later one lies on
    // top.
    EXPECT_GT(page->children().indexOf(pill), page->children().indexOf(stack)); // drawn above the tabs
}

TEST_F(MainPageTest, SignedOutTheUserAreaOpensTheSignInDialog) {
    ASSERT_TRUE(page->leftBar()->onAvatarClicked);
    page->leftBar()->onAvatarClicked();
    pump();
    const auto dialogs = OverlayManager::instance().dialogs();
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs.last()->content()->objectName(), "loginDialog");
    EXPECT_EQ(dialogs.last()->tag(), QString());
}

TEST_F(MainPageTest, SignedInTheUserAreaOpensThePopupUnderIt) {
    // The click handler is the same as for a signed-out writer. Who is signed in is asked at the
    // moment of the click, so the page built before the sign-in needs no rebuilding.
    Account::instance().setSignedIn(writer(), "token-1");
    page->leftBar()->onAvatarClicked();
    pump();
    const auto dialogs = OverlayManager::instance().dialogs();
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs.last()->content()->objectName(), "userInfoDialog");
    EXPECT_EQ(dialogs.last()->kind(), OverlayEntry::Kind::attached);
}

TEST_F(MainPageTest, TabSwitchEventsOutsideTheRangeAreIgnored) {
    // The tabs run from 0 to 5: 6 is the first number past them, and -1 is what the entries
    // without a tab carry. The valid event afterwards shows that the page still listens.
    for (int index : {6, -1}) {
        eventBus().fire(MainPageTabSwitchEvent(index));
        pump();
        EXPECT_EQ(page->currentTab(), 0);
    }
    eventBus().fire(MainPageTabSwitchEvent(4));
    pump();
    EXPECT_EQ(page->currentTab(), 4);
    EXPECT_TRUE(page->tabScope(4)->isActive());
}

TEST_F(MainPageTest, ThreeInvalidTokensSignOutOnceWithOneToast) {
    Account::instance().setSignedIn(writer(), "token-1");
    pump();
    int logouts = 0;
    auto sub = eventBus().on<LogoutSuccessEvent>([&](const LogoutSuccessEvent&) { ++logouts; });
    // Fired without a pump in between, as when several requests are refused at the same time. The
    // sign-out takes a while, so the second and third arrive before it is finished and must not
    // start another.
    for (int i = 0; i < 3; ++i) {
        eventBus().fire(TokenInvalidEvent());
    }
    // The sign-out flushes and closes files first; under load that takes more than a few rounds.
    tvlo::test::waitUntil([&] { return logouts >= 1 && !Account::instance().isLogin(); }, 5000);
    // More rounds after the sign-out, so that a second toast or a second event would have time to
    // appear.
    pump(10);
    EXPECT_EQ(toastText(), "登录失效，请重新登录");
    EXPECT_EQ(OverlayManager::instance().queuedToasts(), 0);
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(Account::instance().isLogin());
    eventBus().fire(TokenInvalidEvent()); // signed out now: nothing
    pump(10);
    EXPECT_EQ(logouts, 1);
}

TEST_F(MainPageTest, TheLockGateWaitsForTheRestoredSession) {
    tvlo::test::runSync(AppLockUtil::setDigitPassword(lockCode));
    pump(10); // the gate is waiting: the cache restore has not finished
    EXPECT_TRUE(MainPage::isAppLockPending());
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    // The writer has to be signed in before the restore is declared finished. The other way round
    // the gate would find nobody signed in and remove the lock, as the next test shows.
    Account::instance().setSignedIn(writer(), "token-1");
    Account::instance().finishCacheRestore();
    pump(10);
    EXPECT_EQ(topName(), "digitPasswordDialog");
    EXPECT_EQ(AppLockUtil::type(), AppLockType::digit); // a signed-in writer keeps the lock
}

TEST_F(MainPageTest, SignedOutAtStartTheLeftoverLockIsRemoved) {
    tvlo::test::runSync(AppLockUtil::setDigitPassword(lockCode));
    // Finishes the restore with nobody signed in. A lock without its writer has no one who could
    // open it, so the gate clears the kind and both stored secrets and lets the start go on.
    tvlo::test::runSync(Account::instance().loadCache());
    EXPECT_TRUE(tvlo::test::waitUntil([] { return !MainPage::isAppLockPending(); }));
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    EXPECT_EQ(HiveUtil().getString(AppLockUtil::typeKey), "none");
    EXPECT_EQ(HiveUtil().getIntList(AppLockUtil::digitKey), QList<qint64>());
    EXPECT_EQ(HiveUtil().getIntList(AppLockUtil::gestureKey), QList<qint64>());
}

TEST_F(MainPageTest, TheStartUpTasksWaitUntilTheCodeIsAccepted) {
    tvlo::test::runSync(AppLockUtil::setDigitPassword(lockCode));
    Account::instance().setSignedIn(writer(), "token-1");
    Account::instance().finishCacheRestore();
    settle();
    ASSERT_EQ(topName(), "digitPasswordDialog");
    EXPECT_TRUE(MainPage::isAppLockPending()); // the room invitations wait too
    EXPECT_EQ(userInfoRequests(), 0);
    // One digit off. The input is emptied by the refusal, so the full code typed later is six
    // characters again and not added to these.
    QTest::keyClicks(topContent()->findChild<QLineEdit*>("digitInput"), "123450");
    settle();
    EXPECT_TRUE(MainPage::isAppLockPending());
    EXPECT_EQ(userInfoRequests(), 0);
    EXPECT_EQ(promotionRequests(), 0);
    QTest::keyClicks(topContent()->findChild<QLineEdit*>("digitInput"), "123456");
    // The gate opens a moment after the correct code, when the dialog is done. The two start-up
    // requests counted as 0 above must then have gone out, one of each.
    EXPECT_TRUE(waitFor([] { return !MainPage::isAppLockPending(); }));
    settle();
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    EXPECT_TRUE(waitFor([this] { return userInfoRequests() == 1; }));
    EXPECT_EQ(promotionRequests(), 1);
}

TEST_F(MainPageTest, SignedOutWhileAskingTheGatePassesWithoutTheLock) {
    tvlo::test::runSync(AppLockUtil::setGesturePassword({0, 1, 2, 5, 8}));
    Account::instance().setSignedIn(writer(), "token-1");
    Account::instance().finishCacheRestore();
    settle();
    ASSERT_EQ(topName(), "gesturePasswordDialog");
    // A refused token signs the writer out, which removes the lock the dialog asks for.
    tvlo::test::runSync(Account::instance().clear());
    // The gate has to notice by itself that the lock has gone. Otherwise the writer would be left
    // before a dialog that no pattern could satisfy.
    EXPECT_TRUE(waitFor([] { return !MainPage::isAppLockPending(); }));
    settle();
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    EXPECT_FALSE(AppLockUtil::isEnabled());
    EXPECT_EQ(destroyed, 0);
}

TEST_F(MainPageTest, AForgottenLockIsRemovedBySmsAndTheNewPageStartsAtOnce) {
    AppStartup::putGlobalLogic(); // installs the SMS check behind "忘记密码?"
    tvlo::test::runSync(AppLockUtil::setDigitPassword(lockCode));
    UserEntity u = writer();
    u.mobile = QStringLiteral("13800138000");
    Account::instance().setSignedIn(u, "token-1");
    Account::instance().finishCacheRestore();
    settle();
    ASSERT_EQ(topName(), "digitPasswordDialog");
    QTest::mouseClick(topContent()->findChild<QWidget*>("forgotPasswordLink"), Qt::LeftButton);
    settle();
    ASSERT_EQ(topName(), "smsVerifyDialog");
    // The lock dialog stays underneath while the SMS check is open, so giving up the check would
    // not uncover the page.
    EXPECT_EQ(OverlayManager::instance().dialogs().size(), 2);
    QTest::keyClicks(topContent()->findChild<QLineEdit*>("codeInput"), "123456");
    advance(400);
    // The new page may take the old one's address: watch the old one go instead.
    const QPointer<MainPage> old = page;
    QTest::mouseClick(topContent()->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
    // Two conditions, because the old page is destroyed and the new one built at different
    // moments. From here on the member page points to the destroyed one, so the rest of the test
    // reads shared state and doesn't use it.
    EXPECT_TRUE(waitFor([&] { return !old && window->findChild<MainPage*>() != nullptr; }));
    settle();
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty()); // the lock dialog went with its page
    EXPECT_FALSE(AppLockUtil::isEnabled());
    EXPECT_FALSE(MainPage::isAppLockPending());
    EXPECT_TRUE(waitFor([this] { return userInfoRequests() == 1; }));
    EXPECT_EQ(destroyed, 0);
}

namespace {
// Reports unsynced data whenever it is asked and uploads nothing. A sync is counted if it was
// started for the exit, so one started for another reason doesn't disturb the count.
class DirtySync : public SyncUtil {
public:
    int syncs = 0;
    QCoro::Task<bool> refreshExistsDirtyData() override { co_return true; }
    QCoro::Task<void> doSync(SyncTriggerSource source) override {
        syncs += source == SyncTriggerSource::beforeExit;
        co_return;
    }
};
} // namespace

TEST_F(MainPageTest, ClosingWithUnsyncedDataAsksAndDirectCloseExits) {
    auto* sync = new DirtySync();
    // The service takes the ownership. The plain pointer stays usable for the count below, since
    // the double is replaced no earlier than in TearDown.
    SyncUtil::install(std::unique_ptr<SyncUtil>(sync));
    // The order matters: the first button syncs and keeps the window, so there is still one to
    // close in the second round, which ends the application.
    for (const char* button : {"confirmButton", "cancelButton"}) {
        SCOPED_TRACE(button);
        window->close(); // held back: the page asks
        pump(10);
        advance(250);
        auto dialogs = OverlayManager::instance().dialogs();
        ASSERT_EQ(dialogs.size(), 1);
        QWidget* content = dialogs.last()->content();
        EXPECT_EQ(content->findChild<QLabel*>("dialogTitle")->text(), "温馨提示");
        EXPECT_EQ(
            content->findChild<ElidedTextView*>("alertMessage")->visibleLines().join(""),
            QStringLiteral("写作时，已实时在本地保存您所输入的全部内容数据。\n\n但如需实现同一个账号下多端（"
                           "电脑、手机、平板）同步协作的功能，"
                           "还需将此设备的本地数据上传同步到云端，以便于您的其他设备从云端下载接收相关数据。")
                .remove('\n'));
        // The question must be answered with one of its buttons; a click beside it doesn't count
        // as an answer.
        EXPECT_FALSE(dialogs.last()->options().maskClickCloses);
        QTest::mouseClick(content->findChild<QWidget*>(button), Qt::LeftButton);
        advance(250);
        pump(10);
    }
    EXPECT_EQ(sync->syncs, 1); // "同步云端" started a sync and kept the window
    EXPECT_EQ(destroyed, 1);   // "直接关闭" exited
}

TEST_F(MainPageTest, ClosingWithoutUnsyncedDataExitsAtOnce) {
    window->close();
    pump(10);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
}

// The rule by itself, without a page. The listed ids are joined with commas and compared as text
// with the stored ones: 7 and 9 against "9,7" differ, so there is a dot. An empty list gives no
// dot whatever is stored.
TEST(NoticeDot, ComparesTheIdsInTheirOrder) {
    struct Row {
        QStringList ids;
        QString stored;
        bool dot;
    } rows[] = {
        {{"7", "9"}, "7,9", false}, {{"7", "9"}, "9,7", true}, {{"7", "9"}, "", true}, {{}, "7,9", false}};
    for (const Row& r : rows) {
        EXPECT_EQ(MainPage::noticeDotFor(r.ids, r.stored), r.dot) << r.stored.toStdString();
    }
}

TEST_F(MainPageTest, TheNoticeDotComparesTheListedIdsWithTheStoredOnes) {
    const Json twoNotices = {
        {"currentPage", 1},
        {"totalPage", 1},
        {"pageSize", 100},
        {"totalCount", 2},
        {"list", Json::array({{{"id", 7}, {"title", "a"}}, {{"id", 9}, {"title", "b"}}})}};
    struct Row {
        const char* stored;
        bool dot;
    } rows[] = {{"7,9", false}, {"9,7", true}, {"", true}};
    for (const Row& r : rows) {
        peer().reset();
        peer().respondJson({{"status", 200}, {"message", "ok"}, {"data", twoNotices}});
        // Despite its name, setBool stores other values as well, here the text of the ids.
        tvlo::test::runSync(HiveUtil().setBool(QStringLiteral("NoticeIdsKey"), QString::fromUtf8(r.stored)));
        tvlo::test::runSync(page->refreshNoticeDot());
        EXPECT_EQ(page->noticeDot(), r.dot) << r.stored;
        ASSERT_EQ(peer().requestCount(), 1);
        const RecordedRequest req = peer().lastRequest();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.path, "/app/notice/list");
        // Compares the serialized text, so the order of the keys counts along with their values.
        EXPECT_EQ(JsonUtil::dump(req.json()), R"({"page":1,"pageSize":100,"order":"DESC"})");
        EXPECT_TRUE(req.header("X-SIGNATURE").has_value());
    }
    // a failing request keeps the dot and shows the server's message
    peer().respondJson({{"status", 500}, {"message", "服务器繁忙"}});
    // The last row had nothing stored and left the dot on. The failed request has to leave it that
    // way; a dot cleared here would hide notices nobody has seen.
    tvlo::test::runSync(page->refreshNoticeDot());
    EXPECT_TRUE(page->noticeDot());
    pump();
    EXPECT_EQ(toastText(), "服务器繁忙");
    // an empty list clears it
    peer().respondJson({{"status", 200},
                        {"data",
                         {{"currentPage", 1},
                          {"totalPage", 1},
                          {"pageSize", 100},
                          {"totalCount", 0},
                          {"list", Json::array()}}}});
    // Nothing is stored as seen at this point, so the dot goes out because the list is empty and
    // not because the ids match.
    tvlo::test::runSync(page->refreshNoticeDot());
    EXPECT_FALSE(page->noticeDot());
}

TEST_F(MainPageTest, NoticesWithOddIdsStaySeenOnceTheDialogListedThem) {
    // Ids that are not plain whole numbers: the dialog writes them as the dot reads them.
    struct Row {
        const char* name;
        Json list;
        const char* stored;
    } rows[] = {
        {"whole number", Json::array({{{"id", 12}}}), "12"},
        {"text", Json::array({{{"id", "12"}}}), "12"},
        {"float", Json::array({{{"id", 12.0}}}), "12"},
        {"missing", Json::array({{{"title", "a"}}}), "0"},
        {"not a number", Json::array({{{"id", "abc"}}}), "0"},
        {"all of them", Json::array({{{"id", 12}}, {{"id", "12"}}, {{"id", 12.0}}, {{"title", "a"}}, {{"id", "abc"}}}),
         "12,12,12,0,0"},
    };
    // The dialog writes the ids and the dot reads them, so both must turn an id into the same
    // text. 12, "12" and 12.0 all become 12, while a missing id and "abc" become 0. If one side
    // did it differently, the dot would come back after the notices had been read.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Json listed = {{"currentPage", 1}, {"totalPage", 1}, {"pageSize", 100},
                             {"totalCount", int(r.list.size())}, {"list", r.list}};
        peer().reset();
        peer().respondJson({{"status", 200}, {"message", "ok"}, {"data", listed}});
        // Three rows expect "12" in the store. Without this value the wait below could be
        // satisfied by what the previous row left, before the dialog has written anything.
        tvlo::test::runSync(HiveUtil().setBool(QStringLiteral("NoticeIdsKey"), QStringLiteral("unseen")));
        ActivityNoticeDialog::show();
        EXPECT_TRUE(tvlo::test::waitUntil(
            [&] { return HiveUtil().getString(QStringLiteral("NoticeIdsKey")) == QString::fromUtf8(r.stored); }))
            << HiveUtil().getString(QStringLiteral("NoticeIdsKey")).toStdString();
        OverlayManager::instance().reset();
        // Asks the peer for the same list again, this time for the dot, and compares it with what
        // the dialog has just stored.
        tvlo::test::runSync(page->refreshNoticeDot());
        EXPECT_FALSE(page->noticeDot());
    }
}

TEST_F(MainPageTest, TheNoticeDotIsRefreshedTwoSecondsAfterTheStartAndOnTheWorkspaceEntry) {
    peer().respondJson({{"status", 200},
                        {"data",
                         {{"currentPage", 1},
                          {"totalPage", 1},
                          {"pageSize", 100},
                          {"totalCount", 1},
                          {"list", Json::array({{{"id", "n1"}}})}}}});
    // The community tab loads its public feed from the start; the rest is the main page's.
    auto sortedPaths = [] {
        QStringList paths;
        for (const RecordedRequest& r : peer().requests()) {
            if (!r.path.startsWith("/app/circle/"))
                paths << QString::fromLatin1(r.path);
        }
        // The two requests leave at the same moment and may arrive in either order, so the paths
        // are compared sorted.
        paths.sort();
        return paths;
    };
    // Stops one millisecond before the 2 seconds are over: until then neither the notices nor the
    // version may have been asked for.
    advance(1999);
    EXPECT_EQ(sortedPaths(), QStringList());
    advance(1);
    // The id "n1" isn't a number and is read as 0. Nothing has been stored as seen, so the texts
    // differ and the dot appears.
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return page->noticeDot(); }));
    // the automatic version check goes out at the same moment
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return sortedPaths().size() >= 2; }));
    EXPECT_EQ(sortedPaths(), QStringList({"/app/notice/list", "/app/version"}));
    // signed in, the workspace entry refreshes the dot and checks the device
    Account::instance().setSignedIn(writer(), "token-1");
    // Requests that the sign-in itself sends during this pump are dropped by the reset, so they
    // don't mix with those of the click.
    pump();
    peer().reset();
    page->clickEntry(0);
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return sortedPaths().size() >= 2; }));
    EXPECT_EQ(sortedPaths(), QStringList({"/app/device/check", "/app/notice/list"}));
}

TEST_F(MainPageTest, OnlyWebLinksAreOpened) {
    QList<QUrl> opened;
    UrlLaunchUtil::setOpenerForTesting([&](const QUrl& u) {
        opened << u;
        return true;
    });
    struct Row {
        const char* link;
        bool opens;
    } rows[] = {{"https://example.com/groups/", true},
                {"http://news.example.com", true},
                {"file:///etc/passwd", false},
                {"javascript:alert(1)", false},
                {"tavlio://run", false},
                {"", false}};
    for (const Row& r : rows) {
        // The result says whether the link was handed on. The four refused ones must not reach the
        // opener, so it has recorded two links at the end, and the refusal is told in a toast.
        EXPECT_EQ(UrlLaunchUtil::open(r.link), r.opens) << r.link;
    }
    // The opener refers to the local list. This fixture's TearDown doesn't replace it, so it is
    // taken out here, before the list is gone.
    UrlLaunchUtil::setOpenerForTesting({});
    EXPECT_EQ(opened.size(), 2);
    pump();
    EXPECT_EQ(toastText(), "跳转链接错误");
}

TEST_F(MainPageTest, TheSettingsButtonOpensTheSettingsDialog) {
    page->leftBar()->onButtonClicked(3);
    advance(250);
    const auto dialogs = OverlayManager::instance().dialogs();
    ASSERT_EQ(dialogs.size(), 1);
    // Looks below the whole overlay entry, because the named widget needn't be the content itself.
    EXPECT_NE(dialogs.last()->findChild<QWidget*>("settingsDialog"), nullptr);
    EXPECT_EQ(toastText(), QString());
}

namespace {
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The address decides what is drawn: avatar and frame are squares of 120, and whatever is neither
// becomes the badge. The frame is a ring with an open middle, so in a capture the avatar remains
// visible through it.
QByteArray cardPicture(const QByteArray& path) {
    QImage image(path.contains("badge") ? QSize(54, 18) : QSize(120, 120), QImage::Format_ARGB32);
    // A new image holds arbitrary memory, so the parts not painted below would be noise without
    // this.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (path.contains("avatar")) {
        p.fillRect(image.rect(), QColor(0x7F, 0xB2, 0xE5));
        p.setBrush(QColor(0xFF, 0xF3, 0xE0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(35, 22, 50, 50));
        p.drawEllipse(QRectF(15, 78, 90, 70));
    } else if (path.contains("frame")) {
        p.setPen(QPen(QColor(0xE0, 0xA0, 0x20), 8));
        p.drawEllipse(QRectF(7, 7, 106, 106));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xD0, 0x40, 0x40));
        p.drawEllipse(QRectF(50, 0, 20, 20));
    } else {
        p.setBrush(QColor(0xF0, 0x90, 0x20));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, 54, 18), 9, 9);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(11);
        p.setFont(f);
        p.drawText(QRectF(0, 0, 54, 18), Qt::AlignCenter, QStringLiteral("Lv.5"));
    }
    // The painter has to let go of the image before it is encoded.
    p.end();
    return pngOf(image);
}
} // namespace

TEST_F(MainPageTest, UserCardShowsAvatarFrameNicknameAndBadge) {
    peer().setHandler([](const RecordedRequest& r) {
        if (r.path.startsWith("/img/")) {
            return PeerResponse::text(cardPicture(r.path), 200, "image/png");
        }
        return PeerResponse::json({{"status", 200}});
    });
    UserEntity u = writer();
    u.avatar = peer().baseUrl() + QStringLiteral("/img/avatar.png");
    DecorationItemEntity frame;
    frame.resourceUrl = peer().baseUrl() + QStringLiteral("/img/frame.png");
    DecorationItemEntity badge;
    // Avatar and frame have full addresses, the badge a path alone. It reaches the peer if the
    // application puts the server's address in front, so both forms are covered.
    badge.iconUrl = QStringLiteral("/img/badge.png");
    u.decorationMap = DecorationMap{{QStringLiteral("avatar_frame"), frame}, {QStringLiteral("badge"), badge}};
    Account::instance().setSignedIn(u, "token-1");
    for (const bool dark : {false, true}) {
        ThemeUtil::setDarkModeForTesting(dark);
        ThemeUtil::applyTheme();
        QWidget host;
        QPalette pal = host.palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        host.setPalette(pal);
        host.setAutoFillBackground(true);
        // A bar of its own, apart from the page's, built after the theme was set. It belongs to
        // the local host and goes with it at the end of the round.
        auto* bar = new MainLeftBar(&host);
        bar->setNoticeDot(true);
        host.resize(MainLeftBar::barWidth, 760);
        bar->resize(MainLeftBar::barWidth, 760);
        host.show();
        UserAvatarWithFrame* avatar = bar->avatarView();
        ASSERT_TRUE(avatar && avatar->frameView());
        EXPECT_EQ(avatar->size(), QSize(80, 80)); // 65 × 1.22 = 79.3
        // The pictures arrive one after another. The badge has no state to ask here, so its size
        // is taken as the sign: 54 × 18 is the size of the served picture.
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            return avatar->avatarView()->state() == CachedImageState::loaded &&
                   avatar->frameView()->state() == CachedImageState::loaded &&
                   bar->badgeView()->size() == QSize(54, 18);
        }));
        EXPECT_EQ(bar->nicknameText(), "青山");
        tvlo::test::capturePng(&host, dark ? "main_user_card_dark" : "main_user_card_light");
    }
    // The theme is shared by the process, so the dark one would colour the tests that follow.
    ThemeUtil::setDarkModeForTesting(false);
    ThemeUtil::applyTheme();
}

TEST_F(MainPageTest, TheLeftBarFitsAShortWindow) {
    MainLeftBar* bar = page->leftBar();
    QWidget* avatar = bar->findChild<QWidget*>("userAvatar");
    QWidget* nickname = bar->findChild<QWidget*>("userNickname");
    QWidget* lastEntry = bar->findChild<QWidget*>("leftBarEntry7");
    QWidget* button = bar->findChild<QWidget*>("leftBarButton0");
    ASSERT_TRUE(avatar && nickname && lastEntry && button);
    // 540: the window of a 1024 × 640 screen; 800: the normal size, which keeps the full layout.
    for (const int h : {540, 640, 800}) {
        window->resize(1024, h);
        QCoreApplication::processEvents();
        SCOPED_TRACE(h);
        ASSERT_EQ(bar->height(), h);
        // The widgets may sit in different parents, so all four are mapped into the bar before
        // they are compared.
        const QRect a(avatar->mapTo(bar, QPoint()), avatar->size());
        const QRect n(nickname->mapTo(bar, QPoint()), nickname->size());
        const QRect e(lastEntry->mapTo(bar, QPoint()), lastEntry->size());
        const QRect b(button->mapTo(bar, QPoint()), button->size());
        EXPECT_GE(a.top(), 26) << "below the strip that drags the window";
        EXPECT_EQ(a.size(), QSize(80, 80));
        EXPECT_LE(a.bottom(), n.top()) << "the avatar lies above the nickname";
        // bottom() of a QRect is the last row inside it: an entry at 0 with a height of 44 ends at
        // 43. A difference of 8 therefore means 7 free rows in between.
        EXPECT_GE(b.top() - e.bottom(), 8) << "the buttons keep clear of the last entry";
        EXPECT_LE(b.bottom(), h - 8);
        // The full entry height is required at the normal window size alone; in shorter windows
        // the entries may give up some of it.
        if (h == 800) EXPECT_EQ(lastEntry->height(), 44);
    }
    // Both themes as the writer switches them, so every built page follows.
    window->resize(1024, 540);
    QCoreApplication::processEvents();
    tvlo::test::capturePng(window.get(), "main_page_short_light");
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    QCoreApplication::processEvents();
    tvlo::test::capturePng(window.get(), "main_page_short_dark");
    // Switches back, so that the theme chosen here doesn't stay for other tests.
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
}

TEST_F(MainPageTest, TheDailyBackupStartsTenSecondsAfterTheStart) {
    tvlo::test::TempDocuments documents;
    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("山海");
    tvlo::test::runSync(TBBook().createBook(book));
    const QString folder = documents.documents() + QStringLiteral("/Tavlio备份");
    // Each run makes one folder, so counting the folders counts the backups.
    auto runs = [&] { return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    // One millisecond before the 10 seconds are over even the parent folder must be missing, which
    // shows that nothing was begun early.
    advance(9999);
    EXPECT_FALSE(QDir(folder).exists());
    advance(1);
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return !BakUtil::lastBakTime().isEmpty(); }));
    EXPECT_EQ(runs(), 1);

    // Switched off, a new main page backs up nothing.
    tvlo::test::runSync(BakUtil::switchAutoBak());
    // Without the time of the last backup a daily one would be due. What keeps it from running is
    // then the switch and not the backup made a moment ago.
    tvlo::test::runSync(HiveUtil().remove(BakUtil::lastBakTimeKey));
    window->setRoot(new MyApp());
    advance(10000);
    pump(20);
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(BakUtil::lastBakTime().isEmpty());
    // The pages go before the database they read is closed. Both happen here, while the temporary
    // documents folder, which ends with the test, still exists.
    window.reset();
    tvlo::test::runSync(WriterDB::instance().closeOfflineDB());
}

TEST_F(MainPageTest, TheStatisticsTabHoldsTheStatisticsPageAndTheRankJumpOpensTheRanking) {
    settle();
    EXPECT_EQ(page->tabScope(1)->child(), nullptr) << "built the first time its tab is shown";
    page->clickEntry(5);
    auto* statistics = page->tabScope(1)->findChild<QWidget*>(QStringLiteral("StatisticPage"));
    ASSERT_TRUE(statistics);
    // The page is there at once, its content follows after an asynchronous load.
    ASSERT_TRUE(waitFor([&] { return statistics->findChild<QWidget*>(QStringLiteral("statisticContent")) != nullptr; }));
    settle();
    tvlo::test::capturePng(window.get(), QStringLiteral("main_page_statistics_tab"));

    peer().respondJson(Json{{"status", 200}, {"data", Json::array()}});
    // This test registers no opener, so the dialog appears if the running application has
    // registered its own for the ranking.
    AppJumpUtil::openInternalTarget(QStringLiteral("codeWordRank"), QString());
    ASSERT_TRUE(waitFor([&] { return topName() == "CodeWordRankDialog"; }));
}

TEST_F(MainPageTest, TheHelpAndNoticeButtonsAndTheirJumpsOpenTheirDialogs) {
    settle();
    peer().respondJson({{"status", 200},
                        {"data", {{"currentPage", 1}, {"totalPage", 1}, {"pageSize", 100}, {"totalCount", 0}, {"list", Json::array()}}}});
    // Button 1 is the help centre and 2 the notices. The reply set above is an empty list for
    // both, which is also why there is no dot afterwards.
    page->leftBar()->onButtonClicked(1);
    ASSERT_TRUE(waitFor([&] { return topName() == "faqCenterContent"; }));
    OverlayManager::instance().reset();
    page->leftBar()->onButtonClicked(2);
    ASSERT_TRUE(waitFor([&] { return topName() == "activityNoticeContent"; }));
    EXPECT_FALSE(page->noticeDot());
    const QPair<const char*, const char*> jumps[] = {
        {"pointsMall", "pointsMallContent"}, {"activityNotice", "activityNoticeContent"}, {"faqCenter", "faqCenterContent"}};
    for (const auto& [target, dialog] : jumps) {
        // Closes the dialog of the step before. The notice dialog is expected here as well as
        // above, and one left open would satisfy the wait without a jump.
        OverlayManager::instance().reset();
        AppJumpUtil::openInternalTarget(QString::fromLatin1(target), QString());
        EXPECT_TRUE(waitFor([&] { return topName() == QLatin1String(dialog); })) << target;
    }
    // A toast with this ending is what a jump says when no screen is registered for its target, so
    // it must not have appeared.
    EXPECT_FALSE(toastText().endsWith(QStringLiteral("暂不可用")));
}

TEST_F(MainPageTest, AThemeSwitchReachesEveryPageBuiltSoFar) {
    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("山海");
    tvlo::test::runSync(TBBook().createBook(book));
    // The new root destroys the old page, so the member is looked up again. Waiting for the
    // shelf's first load keeps a half-loaded page out of the pictures that are compared.
    auto build = [&] {
        window->setRoot(new MyApp());
        page = window->findChild<MainPage*>();
        auto* shelf = page->findChild<BookshelfPage*>();
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return shelf->loadsShown() > 0; }));
        settle();
    };
    // The shelf, the statistics tab and the memo notebook, each as the page shows it (the
    // overlay's toasts are not the page's).
    auto views = [&] {
        // Visits the three views in a fixed order and ends on the shelf, so a second call starts
        // from the same place and its pictures can be compared one by one with the first.
        QList<QImage> shots;
        auto shoot = [&] {
            settle();
            // A format without transparency, so that two pictures can't differ in an alpha value
            // that isn't seen.
            shots << page->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        page->clickEntry(0);
        shoot();
        page->clickEntry(5);
        shoot();
        page->clickEntry(0);
        auto* workspace = page->findChild<BookshelfWorkspacePage*>();
        workspace->switchToMemo();
        shoot();
        workspace->switchToBookshelf();
        page->clickEntry(0);
        settle();
        return shots;
    };
    build();
    // The pictures are thrown away; what counts is that all views exist before the switch. One
    // built later would take the dark colours from the start and prove nothing.
    views(); // every view built in the light theme
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    ASSERT_TRUE(ThemeUtil::isDarkMode());
    const QList<QImage> switched = views();
    tvlo::test::capturePng(page, "main_page_after_theme_switch");
    // The measure for the comparison: a page that has known no other theme than the dark one.
    build();
    const QList<QImage> fresh = views();
    ASSERT_EQ(switched.size(), fresh.size());
    const QRgb background = ThemeUtil::pageBgColor().rgb();
    for (int i = 0; i < switched.size(); ++i) {
        SCOPED_TRACE(i);
        const QImage& s = switched[i];
        ASSERT_EQ(s.size(), fresh[i].size());
        // The left bar's free space and the shelf's or notebook's lower corner.
        EXPECT_EQ(s.pixel(MainLeftBar::barWidth / 2, s.height() - 150), background);
        EXPECT_EQ(s.pixel(s.width() - 30, s.height() - 10), fresh[i].pixel(s.width() - 30, s.height() - 10));
        // Up to one pixel in 500 may differ: in a picture of 1150 × 800 fewer than 1840 of
        // 920,000. A caret stays far below that, while an area left in the light theme would
        // exceed it.
        int differing = 0;
        for (int y = 0; y < s.height(); ++y) {
            for (int x = 0; x < s.width(); ++x) {
                differing += s.pixel(x, y) != fresh[i].pixel(x, y);
            }
        }
        // As a page built in the dark theme (a caret may blink in between).
        EXPECT_LT(differing, s.width() * s.height() / 500) << differing << " pixels differ";
    }
    ThemeUtil::setDarkModeForTesting(false);
    ThemeUtil::applyTheme();
    window.reset();
    tvlo::test::runSync(WriterDB::instance().closeOfflineDB());
}

// A reply of no data where a record is expected is no record: the start-up's reads (version,
// launch promotion, notices, the signed-in user, the tasks of the user popup) log no error and
// send no client error report.
TEST_F(MainPageTest, NullDataOnTheStartUpReadsIsNoRecordAndNoError) {
    QStringList lines;
    QStringList reports;
    // Error reports and log lines are caught separately, because a failure could show up in either
    // one. Both receivers write to local lists.
    LogUtil::setEnabled(true);
    LogUtil::setWriteToFile(false);
    LogUtil::setMinimumLevel(LogUtil::levelDebug);
    LogUtil::setConsoleSink([&](const QString& line) { lines << line; });
    LogUtil::setErrorReporter([&](const QString& message, const std::optional<QString>&) { reports << message; });
    // The one answer for all routes: a success whose data is null. Each read has to take it as
    // "nothing there" and not as a record it failed to convert.
    peer().respondJson({{"status", 200}, {"data", nullptr}});
    Account::instance().setSignedIn(writer(), "token-1");
    Account::instance().finishCacheRestore();
    settle();
    // Two seconds bring out the delayed reads, the version and the notices. The click that follows
    // opens the user popup, which asks for the tasks.
    advance(2000);
    page->leftBar()->onAvatarClicked();
    const QStringList routes = {"/app/version", "/app/notice/list", "/app/launch-promotion/current",
                                "/app/user/info", "/app/task/list"};
    // Each read has ended once the client logged how its exchange went.
    const bool ended = tvlo::test::waitUntil([&] {
        // A route is done when a line names it that isn't the line about sending the request. The
        // comma after the route keeps a longer route with the same beginning from matching.
        for (const QString& route : routes) {
            const bool done = std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
                return line.contains("route=" + route + ",") && !line.contains("HTTP请求 ");
            });
            if (!done) {
                return false;
            }
        }
        return true;
    });
    pump();
    // Taken out before the ASSERT below, which leaves the test when it fails. The receivers refer
    // to locals and would otherwise stay installed after these are gone.
    LogUtil::setConsoleSink(nullptr);
    LogUtil::setErrorReporter(nullptr);
    LogUtil::setEnabled(false);
    ASSERT_TRUE(ended) << lines.join('\n').toStdString();
    // (Other services that react to the sign-in may log their own failures here.)
    const auto aboutARead = [&](const QString& text) {
        return text.contains("JsonConvertError") ||
               std::any_of(routes.begin(), routes.end(), [&](const QString& r) { return text.contains(r); });
    };
    for (const QString& line : lines) {
        // Log lines are JSON. One without a level gives an empty text here and so counts as
        // neither a warning nor an error.
        const std::string level = JsonUtil::parse(line).value("level", "");
        EXPECT_FALSE((level == "error" || level == "warn") && aboutARead(line)) << line.toStdString();
    }
    for (const QString& report : reports) {
        EXPECT_FALSE(aboutARead(report)) << report.toStdString();
    }
    // The fixture's own log is judged more strictly: nothing at warning level or above may be in
    // it, whatever it is about.
    for (const auto& [level, line] : logs) {
        EXPECT_LT(level, ShellLog::warn) << line.toStdString();
    }
    EXPECT_FALSE(page->noticeDot());
}
