/*
 * Checks how hidden books, groups and notes are labelled, which menu entries they get, and how
 * open pages and lists react when something is hidden or shown. Each ContentVisibilityTest
 * installs a ScriptedBackend that answers visibility questions from a map and records the changes
 * the menus ask for. Guards and list refreshers listen on the shared event bus, so changing the
 * script alone does nothing: a test changes it, fires an event, settles, and then looks at the
 * widgets. Guards also depend on the account session, which is why the fixture signs in before
 * creating any.
 */
#include "entity/book/book_entity.h"
#include "entity/book/group_entity.h"
#include "event/events.h"
#include "platform/router/app_router.h"
#include "services/visibility/content_visibility_service.h"
#include "shell_fixture.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "utils/pending_save_util.h"
#include "widget/content_visibility_badge.h"
#include "widget/content_visibility_guard.h"
#include "widget/content_visibility_menus.h"
#include "widget/content_visibility_refresh.h"
#include "widget/mouse_hover.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <map>
#include <stdexcept>

namespace {
// The visibility services as the sync service will answer them, scripted per test.
struct ScriptedBackend : ContentVisibilityBackend {
    bool isAvailable() const override { return true; }
    // Looked up with operator[], so an item that was not scripted counts as hidden.
    std::map<QString, bool> visible;  // "type:id"
    bool fail = false;
    bool showHiddenBooks = false;
    bool blocked = false;
    // False plays a request that changed nothing.
    bool setHiddenResult = true;
    qint64 delayMs = 0;  // the next isVisible waits this long on the clock
    struct Call {
        QString type;
        QStringList ids;
        bool hidden;
    };
    std::vector<Call> calls;
    int toggles = 0;

    QCoro::Task<bool> isVisible(QString type, QString id) override {
        // Taking the delay resets it, so one scripted delay slows a single check and the following
        // ones answer at once.
        const qint64 wait = std::exchange(delayMs, 0);
        // The answer and the failure are fixed before the wait. A slow check thus reports the
        // state at the time it was asked, even if the test changes the script meanwhile.
        const bool answer = visible[type + ":" + id];
        const bool failing = fail;
        if (wait > 0) {
            co_await Clock::delay(wait);
        }
        if (failing) {
            throw std::runtime_error("数据库已关闭");
        }
        co_return answer;
    }
    bool showHidden(bool) override { return showHiddenBooks; }
    QCoro::Task<bool> setHidden(QString type, QStringList ids, bool hidden) override {
        // Recorded whatever the result will be, so requests that change nothing are counted as
        // well.
        calls.push_back({type, ids, hidden});
        co_return setHiddenResult;
    }
    QCoro::Task<void> toggleDisplay(bool) override {
        ++toggles;
        co_return;
    }
    bool hasBlockedChanges() override { return blocked; }
};

UserEntity writer() {
    UserEntity u;
    u.userId = 42;
    return u;
}

class ContentVisibilityTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        auto b = std::make_unique<ScriptedBackend>();
        // install() takes ownership, so a plain pointer is kept for scripting. It must not be used
        // once TearDown has installed nullptr.
        backend = b.get();
        ContentVisibilityBackend::install(std::move(b));
        host.resize(600, 400);
        host.show();
        // Toasts are drawn over host, so the overlay is attached before HUDUtil is initialised. A
        // test that resets the overlay repeats both steps in this order.
        OverlayManager::instance().attach(&host);
        HUDUtil::init();
        Account::instance().setSignedIn(writer(), "token-1");
        // Deliver the sign-in events now, or the first guard of a test would take them for a
        // change of session.
        pump();
    }
    void TearDown() override {
        ContentVisibilityBackend::install(nullptr);
        ShellTest::TearDown();
    }
    // A check passes through several queued steps, such as the event, the answer and the saving of
    // edits, so one round is not enough. The clock moves by 0, which leaves delayed answers
    // waiting.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            advance(0);
        }
    }
    ScriptedBackend* backend = nullptr;
    QWidget host;

    // A shown router whose /bookEditor page is a line edit under the guard of book b1.
    struct GuardedEditor {
        AppRouter router;
        ContentVisibilityGuard* guard = nullptr;
        QLineEdit* editor = nullptr;
        GuardedEditor() {
            router.resize(600, 400);
            router.registerRoute("/", RouteSpec{[] { return new QLabel("shelf"); }});
            router.registerRoute("/bookEditor", RouteSpec{[this] {
                editor = new QLineEdit();
                guard = new ContentVisibilityGuard("book", "b1", editor);
                return guard;
            }});
            router.show();
        }
    };
};

QStringList titles(const QList<CustomPopoverMenuItem>& items) {
    QStringList t;
    for (const auto& i : items) t << i.title;
    return t;
}
}  // namespace

TEST(ContentVisibilityLabels, BooksGroupsAndTheirBadges) {
    struct Row {
        bool own, group;
        const char* label;
    } rows[] = {{false, false, ""}, {true, false, "已隐藏"}, {false, true, "随组隐藏"}, {true, true, "已隐藏"}};
    // The book's own flag wins over the group's: with both set, the label is the one of a book
    // hidden by itself.
    for (const Row& r : rows) {
        BookEntity b;
        b.visibilityHidden = r.own;
        b.groupVisibilityHidden = r.group;
        EXPECT_EQ(b.visibilityLabel(), QString::fromUtf8(r.label));
    }
    GroupEntity g;
    EXPECT_EQ(g.visibilityLabel(), "");
    g.visibilityHidden = true;
    EXPECT_EQ(g.visibilityLabel(), "已隐藏");

    // an empty label and no child take no space; an empty label with a child is the child
    ContentVisibilityBadge none{QString()};
    EXPECT_EQ(none.sizeHint(), QSize(0, 0));
    EXPECT_EQ(none.chip(), nullptr);
    // The badge gives its child the whole area and, as the label is empty, creates no chip.
    auto* cover = new QLabel("cover");
    ContentVisibilityBadge plain(QString(), cover);
    plain.resize(90, 120);
    plain.show();
    EXPECT_EQ(cover->geometry(), QRect(0, 0, 90, 120));
    EXPECT_EQ(plain.chip(), nullptr);
}

TEST_F(ContentVisibilityTest, TheBadgeLiesOverTheCoverCornerAndTheTitleYieldsToIt) {
    // This local host stands in front of the fixture's member of the same name, giving the picture
    // a widget of its own.
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
    host.setPalette(pal);
    auto* col = new QVBoxLayout(&host);
    auto* cover = new QLabel();
    cover->setAutoFillBackground(true);
    QPalette cp = cover->palette();
    // A flat colour that the theme is not expected to use for the chip, so that a single pixel can
    // tell chip from cover.
    cp.setColor(QPalette::Window, QColor(0x6a, 0x8c, 0xaf));
    cover->setPalette(cp);
    auto* badge = new ContentVisibilityBadge("随组隐藏", cover);
    badge->setFixedSize(90, 120);
    col->addWidget(badge);
    QFont f;
    f.setPixelSize(14);
    auto* title = new ContentVisibilityTitle("一本书名非常非常长的连载小说", "已隐藏", {f, ThemeUtil::titleColor()});
    // Too narrow for the whole title beside its chip. The title must be the part that is
    // shortened, while the chip keeps its full text.
    title->setFixedWidth(150);
    col->addWidget(title);
    host.resize(170, 180);
    host.show();
    pump();
    EXPECT_EQ(cover->geometry(), QRect(0, 0, 90, 120));
    EXPECT_EQ(badge->chip()->pos(), QPoint(6, 6));
    EXPECT_EQ(badge->chip()->visibleText(), "随组隐藏");
    EXPECT_EQ(title->chip()->visibleText(), "已隐藏");
    EXPECT_TRUE(title->visibleTitle().endsWith("…"));
    EXPECT_LE(title->chip()->geometry().right(), 150);
    const QImage img = tvlo::test::capturePng(&host, "content_visibility_badge");
    EXPECT_GT(tvlo::test::inkPixels(img, tvlo::test::regionOf(img, &host, title->chip())), 10) << "the chip's text";
    // the chip is painted in the container colour over the cover
    const QPoint inChip = badge->mapTo(&host, QPoint(8, 8));
    // The captured image is in device pixels while the point is in widget coordinates, hence the
    // scaling.
    EXPECT_NE(img.pixelColor(inChip * img.devicePixelRatio()), QColor(0x6a, 0x8c, 0xaf));
}

TEST_F(ContentVisibilityTest, TargetEntriesFollowTheTypeTheFlagsAndTheSyncError) {
    // Being hidden itself wins: such an item gets the unhide entry whether or not its group is
    // hidden. The inherited flag changes the wording just for a book that is not hidden itself,
    // and otherwise the type picks the text.
    struct Row {
        bool hidden;
        const char* type;
        bool inherited;
        const char* title;
    } rows[] = {{true, "book", true, "取消隐藏"},      {false, "book", true, "单独隐藏"},
                {false, "book", false, "隐藏书籍"},    {false, "book_group", false, "隐藏分组"},
                {false, "memo_note", false, "隐藏条目"}, {true, "memo_note", false, "取消隐藏"}};
    for (const Row& r : rows) {
        EXPECT_EQ(titles(ContentVisibilityMenus::target(r.hidden, "b1", "", r.type, r.inherited)),
                  QStringList{QString::fromUtf8(r.title)})
            << r.title;
    }
    // A sync error that is not empty adds the retry entry after the usual one.
    EXPECT_EQ(titles(ContentVisibilityMenus::target(false, "b1", "冲突", "book")), QStringList({"隐藏书籍", "重试显隐"}));

    // unhiding a book that is hidden itself and with its group: the note that the group still hides it
    ContentVisibilityMenus::target(true, "b1", "", "book", true)[0].action();
    settle();
    ASSERT_EQ(backend->calls.size(), 1u);
    EXPECT_EQ(backend->calls[0].type, "book");
    EXPECT_EQ(backend->calls[0].ids, QStringList{"b1"});
    EXPECT_FALSE(backend->calls[0].hidden);
    EXPECT_EQ(toastText(), "已取消单本隐藏，仍随分组隐藏");
    // hiding alone, or an unhide that changed nothing, has no such note
    OverlayManager::instance().reset();
    OverlayManager::instance().attach(&host);
    HUDUtil::init();
    ContentVisibilityMenus::target(false, "b2", "", "book", true)[0].action();
    backend->setHiddenResult = false;
    ContentVisibilityMenus::target(true, "b3", "", "book", true)[0].action();
    settle();
    // The count runs on from the first action: b1, b2 and b3.
    ASSERT_EQ(backend->calls.size(), 3u);
    EXPECT_TRUE(backend->calls[1].hidden);
    EXPECT_EQ(toastText(), "");
}

TEST_F(ContentVisibilityTest, BatchAndDisplayEntriesAndTheBatchButton) {
    auto batch = ContentVisibilityMenus::batch("memo_note", {"n1", "n2"});
    EXPECT_EQ(titles(batch), QStringList({"隐藏所选", "取消隐藏"}));
    // All ids of a batch go out in one request, not one request for each id.
    batch[0].action();
    batch[1].action();
    settle();
    ASSERT_EQ(backend->calls.size(), 2u);
    EXPECT_EQ(backend->calls[0].ids, QStringList({"n1", "n2"}));
    EXPECT_TRUE(backend->calls[0].hidden);
    EXPECT_FALSE(backend->calls[1].hidden);

    auto display = ContentVisibilityMenus::display();
    EXPECT_EQ(titles(display), QStringList{"显示隐藏"});
    EXPECT_EQ(display[0].icon, "assets/svgs/eye_close.svg");
    EXPECT_EQ(display[0].toggled, false);
    backend->showHiddenBooks = true;
    backend->blocked = true;
    // The entries are a snapshot of the backend's state, so they have to be asked for again after
    // the flags change.
    display = ContentVisibilityMenus::display();
    EXPECT_EQ(titles(display), QStringList({"显示隐藏", "重试显隐"}));
    EXPECT_EQ(display[0].icon, "assets/svgs/eye_open.svg");
    EXPECT_EQ(display[0].toggled, true);
    display[0].action();
    settle();
    EXPECT_EQ(backend->toggles, 1);

    // Without ids the button is inert: an arrow cursor, and a click that opens nothing. Giving it
    // ids brings it to life at once.
    ContentVisibilityBatchButton button({});
    button.resize(80, 30);
    button.show();
    pump();
    EXPECT_EQ(button.hover()->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(button.hover(), Qt::LeftButton);
    pump();
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    button.setIds({"b1"});
    EXPECT_EQ(button.hover()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(titles(button.menu().items), QStringList({"隐藏所选", "取消隐藏"}));
    EXPECT_TRUE(button.menu().autoWidth);
}

TEST_F(ContentVisibilityTest, AHiddenBookClosesItsEditorAfterSavingAndComesBackWhenShownAgain) {
    GuardedEditor e;
    AppRouter& router = e.router;
    // References and not copies, because both pointers are filled in only when the route builds
    // its page.
    ContentVisibilityGuard*& guard = e.guard;
    QLineEdit*& editor = e.editor;
    backend->visible["book:b1"] = true;
    // Holds back the first answer, so that the state before it can be seen.
    backend->delayMs = 10;
    ASSERT_TRUE(router.pushNamed("/"));
    ASSERT_TRUE(router.pushNamed("/bookEditor"));
    // before the first answer: the link alone
    EXPECT_FALSE(guard->showsChild());
    EXPECT_FALSE(guard->noticeLabel()->isVisibleTo(guard));
    EXPECT_EQ(guard->linkLabel()->text(), "返回列表");
    advance(10);
    settle();
    ASSERT_TRUE(guard->showsChild());
    editor->setFocus();
    int saves = 0;
    // The callback refers to the local counter, so it must be unregistered before the test
    // returns.
    PendingSaveUtil::registerCallback("editor", [&]() -> QCoro::Task<void> {
        ++saves;
        co_return;
    });

    backend->visible["book:b1"] = false;
    eventBus().fire(ContentVisibilityChangedEvent(true));
    settle();
    // The pending edits are saved once, while the page is being taken away.
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(editor->hasFocus());
    EXPECT_FALSE(guard->showsChild());
    EXPECT_TRUE(guard->noticeLabel()->isVisibleTo(guard));
    EXPECT_EQ(guard->noticeLabel()->text(), "该内容已隐藏或不可用");
    EXPECT_EQ(guard->linkLabel()->text(), "返回列表");

    // the preference turned on shows hidden books again
    backend->visible["book:b1"] = true;
    eventBus().fire(ContentVisibilityChangedEvent(false));  // not a display change: nothing
    settle();
    EXPECT_FALSE(guard->showsChild());
    eventBus().fire(ContentVisibilityChangedEvent(true));
    settle();
    EXPECT_TRUE(guard->showsChild());
    // Showing the page again takes nothing away, so there is nothing to save.
    EXPECT_EQ(saves, 1);

    // hidden again; "返回列表" closes the editor
    backend->visible["book:b1"] = false;
    // A finished sync makes the guard check again too, as it may have brought in a change of
    // visibility.
    eventBus().fire(SyncStateUpdateEvent("", SyncStatus::finished));
    settle();
    ASSERT_FALSE(guard->showsChild());
    QTest::mouseClick(guard->linkLabel(), Qt::LeftButton);
    pump();
    EXPECT_EQ(router.routeNames(), QStringList{"/"});
    PendingSaveUtil::unregisterCallback("editor");
}

TEST_F(ContentVisibilityTest, SigningOutBlocksAGroupPageThatStillExists) {
    backend->visible["book_group:g1"] = true;
    ContentVisibilityGuard guard("book_group", "g1", new QLabel("group"));
    settle();
    ASSERT_TRUE(guard.showsChild());
    // The backend still calls g1 visible, so it is the end of the session that blocks the page.
    tvlo::test::runSync(Account::instance().clear());
    settle();
    EXPECT_FALSE(guard.showsChild());
    // signing in again is another session: still blocked
    Account::instance().setSignedIn(writer(), "token-2");
    settle();
    EXPECT_FALSE(guard.showsChild());
    EXPECT_EQ(guard.linkLabel()->text(), "返回列表");
}

TEST_F(ContentVisibilityTest, AFailedCheckBlocksThePageAndOnlyTheLatestCheckApplies) {
    backend->visible["book:b1"] = true;
    ContentVisibilityGuard guard("book", "b1", new QLabel("editor"));
    settle();
    ASSERT_TRUE(guard.showsChild());
    int saves = 0;
    PendingSaveUtil::registerCallback("editor", [&]() -> QCoro::Task<void> {
        ++saves;
        co_return;
    });
    // A failure is not read as visible: the guard cannot tell, so it blocks and offers a retry in
    // place of the way back.
    backend->fail = true;
    eventBus().fire(ContentVisibilityChangedEvent(true));
    settle();
    // The item may have been hidden: a page that was shown goes, its edits saved first.
    EXPECT_FALSE(guard.showsChild());
    EXPECT_EQ(saves, 1);
    PendingSaveUtil::unregisterCallback("editor");
    EXPECT_EQ(guard.linkLabel()->text(), "保存或读取失败，点击重试");
    EXPECT_EQ(guard.errorText(), QString("保存或读取失败，点击重试"));
    EXPECT_EQ(countLogs(ShellLog::error, "检查内容显隐失败：数据库已关闭"), 1);
    backend->fail = false;
    // The link shows the retry text now, so the click checks again and does not leave the page.
    guard.clickLink();
    settle();
    EXPECT_TRUE(guard.showsChild());
    // Set before the next guard exists, so that its very first check fails.
    backend->fail = true;

    // a first check that fails: the notice with the retry link; the click checks again
    ContentVisibilityGuard failing("book", "b2", new QLabel("other"));
    settle();
    EXPECT_FALSE(failing.showsChild());
    EXPECT_TRUE(failing.noticeLabel()->isVisibleTo(&failing));
    EXPECT_EQ(failing.linkLabel()->text(), "保存或读取失败，点击重试");
    backend->fail = false;
    backend->visible["book:b2"] = true;
    failing.clickLink();
    settle();
    EXPECT_TRUE(failing.showsChild());
    EXPECT_FALSE(failing.errorText().has_value());

    // a slow answer (hidden) overtaken by a quick one (visible): the quick one stands
    backend->visible["book:b2"] = false;
    backend->delayMs = 500;
    eventBus().fire(ContentVisibilityChangedEvent(true));
    // Lets the check start and take its answer before the script changes. An answer held by the
    // delay arrives only at advance(500), after the newer one has been applied, and must then be
    // ignored.
    pump();
    backend->visible["book:b2"] = true;
    eventBus().fire(ContentVisibilityChangedEvent(true));
    settle();
    advance(500);
    settle();
    EXPECT_TRUE(failing.showsChild());

    // a guard for no item shows its page and never asks
    ContentVisibilityGuard empty("book", "", new QLabel("x"));
    settle();
    EXPECT_TRUE(empty.showsChild());
}

// A failed check takes the page from under the keyboard: the retry link, a named button, has
// the focus, keeps it when the retry fails again and hands it back to the page when it works.
TEST_F(ContentVisibilityTest, AFailedCheckFocusesTheRetryLinkAndAFailedRetryKeepsIt) {
    GuardedEditor e;
    AppRouter& router = e.router;
    ContentVisibilityGuard*& guard = e.guard;
    QLineEdit*& editor = e.editor;
    // Keyboard focus exists only within the active window; without this the focus checks would see
    // no focused widget.
    QApplication::setActiveWindow(&router);
    backend->visible["book:b1"] = true;
    ASSERT_TRUE(router.pushNamed("/"));
    ASSERT_TRUE(router.pushNamed("/bookEditor"));
    settle();
    ASSERT_TRUE(guard->showsChild());
    editor->setFocus();
    ASSERT_TRUE(editor->hasFocus());
    QStringList focused;
    // Records each move of the focus, not just where it ends. A moment with no focused widget
    // would be invisible to the checks in between, but leaves "nothing" in the list.
    auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        focused << (now ? now->objectName() + ":" + now->accessibleName() : QStringLiteral("nothing"));
    });

    backend->fail = true;
    eventBus().fire(ContentVisibilityChangedEvent(true));
    settle();
    ASSERT_FALSE(guard->showsChild());
    QWidget* link = guard->linkLabel();
    EXPECT_EQ(QApplication::focusWidget(), link);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(link);
    ASSERT_TRUE(a && a->actionInterface());
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), "保存或读取失败，点击重试");
    EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // Return and Space must both press the link, as on a button. This retry fails again because
    // the backend is still failing.
    QTest::keyClick(link, Qt::Key_Return);
    settle();
    EXPECT_FALSE(guard->showsChild());
    EXPECT_EQ(QApplication::focusWidget(), link);

    backend->fail = false;
    QTest::keyClick(link, Qt::Key_Space);
    settle();
    ASSERT_TRUE(guard->showsChild());
    EXPECT_EQ(QApplication::focusWidget(), editor);
    // The handler refers to the local list, and closing the widgets at the end of the test would
    // move the focus again.
    QObject::disconnect(watch);
    EXPECT_FALSE(focused.contains("nothing")) << focused.join(", ").toStdString();
}

TEST_F(ContentVisibilityTest, ListsReloadOnDisplayChangesAndAfterSyncWhenTheyAskForIt) {
    int shelf = 0, group = 0;
    auto* shelfView = new QWidget();
    auto* groupView = new QWidget();
    // The flag says whether a finished sync reloads the list. The shelf leaves it off and gets 1
    // reload, from the display change. The group gets 2, the second from the finished sync. The
    // event carrying false and the sync still running reload neither.
    new ContentVisibilityRefresh(shelfView, false, [&] { ++shelf; });
    new ContentVisibilityRefresh(groupView, true, [&] { ++group; });
    eventBus().fire(ContentVisibilityChangedEvent(true));
    eventBus().fire(ContentVisibilityChangedEvent(false));
    eventBus().fire(SyncStateUpdateEvent("", SyncStatus::finished));
    eventBus().fire(SyncStateUpdateEvent("", SyncStatus::syncing));
    pump();
    EXPECT_EQ(shelf, 1);
    EXPECT_EQ(group, 2);
    // A refresher ends with its view. The event fired afterwards must not reach the callbacks, so
    // both counts stay as they were.
    delete shelfView;
    delete groupView;
    eventBus().fire(ContentVisibilityChangedEvent(true));
    pump();
    EXPECT_EQ(shelf, 1);
    EXPECT_EQ(group, 2);
}
