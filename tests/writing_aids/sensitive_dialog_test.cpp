// The sensitive-word settings dialog on a window with the overlay layer, the editor
// preferences over a real settings store and the cloud list's endpoints on the scripted peer:
// the rows signed in and out, the own list's entry, import and clearing, the cloud list's
// requests and replies, the alerts, and the mirror across accounts.
#include "data/account/account_session_state.h"
#include "data/http/network_client_factory.h"
#include "data/http/network_state_util.h"
#include "pages/book/dialogs/editor_detect_sensitive_dialog.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_sensitive_logic.h"
#include "pages/book/utils/sensitive_util.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "support/coro.h"
#include "support/file_picker_driver.h"
#include "support/http_test_peer.h"
#include "support/log_catcher.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "support/temp_app_support.h"
#include "support/theme_window.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "widget/elided_text_view.h"
#include "widget/mouse_hover.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

using tvlo::test::shownToastText;
using tvlo::test::waitUntil;

namespace {

// Each test gets a shown window with the overlay layer attached, fresh preferences in a temporary
// store and a scripted peer that answers by request path. Tests act through real clicks and keys,
// then read the widgets, the preferences and the recorded requests.
class SensitiveDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpTestPeer::shared().reset();
        // The network state is set by hand from here on, so the result does not depend on the
        // machine's own connection.
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        AccountSessionState::instance().clear();
        tvlo::test::runSync(HiveUtil::init());
        // The locator owns the preferences and config only points at them, so the pointer is valid
        // until the locator is reset in TearDown. The store is opened first because onInit reads
        // from it.
        config = ServiceLocator::instance().put(std::make_unique<EditorConfigLogic>());
        config->onInit();
        window = std::make_unique<QWidget>();
        window->resize(1100, 800);
        tvlo::test::useTheme(window.get(), false);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        OverlayDefaults d = OverlayManager::instance().defaults();
        // Without animations and gaps a test need not wait for dialogs to move. A toast stays for
        // 300 ms, long enough for polling to see it and short enough for the next one to follow
        // soon.
        d.dialogAnimationMs = 0;
        d.toastAnimationMs = 0;
        d.toastDisplayMs = 300;
        d.toastGapMs = 0;
        OverlayManager::instance().setDefaults(d);
        HttpTestPeer::shared().setHandler([this](const RecordedRequest& r) {
            QMutexLocker lock(&mutex);
            // The answer is looked up under the same mutex that serve() takes, so a test may
            // change it while requests come in. A path without an entry gets a plain 200 with no
            // data.
            const auto it = replies.find(r.path);
            return it != replies.end() ? it->second : PeerResponse::json({{"status", 200}, {"message", "ok"}});
        });
    }
    void TearDown() override {
        // The overlays are dropped and detached while their window still exists. The window goes
        // before the preferences its dialog uses, and the store is closed after both.
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        ServiceLocator::instance().resetForTesting();
        AccountSessionState::instance().clear();
        HiveUtil::closeForTesting();
        HttpTestPeer::shared().reset();
    }

    void serve(const QByteArray& path, const Json& body) {
        QMutexLocker lock(&mutex);
        replies[path] = PeerResponse::json(body);
    }
    static Json ok(const Json& data) { return {{"status", 200}, {"message", "ok"}, {"data", data}}; }
    static Json item(qint64 id, const char* word) { return {{"id", id}, {"word", word}, {"updatedAt", ""}}; }

    // The dialog object is a local and is gone after this call; what stays is its content in the
    // window and the refresh callback, which counts into the fixture. A failed ASSERT here leaves
    // only this helper, so a test that depends on the dialog has to check for it again.
    void open() {
        EditorDetectSensitiveDialog dialog;
        dialog.refresh = [this] { ++refreshes; };
        dialog.show();
        // The explicit this-> is needed because the local variable hides the member function of
        // the same name.
        ASSERT_TRUE(waitUntil([this] { return this->dialog() != nullptr; }));
    }
    QWidget* dialog() const { return window->findChild<QWidget*>("editorDetectSensitiveDialog"); }
    QWidget* panel(const char* name) const { return dialog()->findChild<QWidget*>(name); }
    QStringList leftRows() const {
        QStringList out;
        for (MouseHover* row : dialog()->findChild<QWidget*>("leftColumn")->findChildren<MouseHover*>("checkRow")) {
            // Rows that do not apply are hidden rather than missing, so visibility relative to the
            // dialog decides. Signed out there are three rows, signed in four.
            if (row->isVisibleTo(dialog())) out << row->accessibleName();
        }
        return out;
    }
    QStringList chips(const char* panelName) const {
        QStringList out;
        for (QWidget* chip : panel(panelName)->findChildren<QWidget*>("wordChip")) out << chip->accessibleName();
        return out;
    }
    void submit(const char* panelName, const QString& text) {
        // The panel must exist, as nothing here checks for null. The text is set directly and then
        // submitted with Return, as a user would end an entry.
        QLineEdit* field = panel(panelName)->findChild<QLineEdit*>("wordField");
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    void clickAction(const char* panelName, const char* action) { click(panel(panelName)->findChild<QWidget*>(action)); }
    // The content of an open (not closing) dialog with that object name, else null.
    static QWidget* openDialog(const char* name) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            // An entry can stay in the list while it closes. Leaving it out lets a test treat a
            // dialog as gone from the moment its closing starts.
            if (e->state() == OverlayEntry::State::closing || e->state() == OverlayEntry::State::closed) continue;
            QWidget* c = e->content();
            // The name may belong to the content itself or to a widget inside it.
            if (c && (c->objectName() == name || c->findChild<QWidget*>(name))) return c;
        }
        return nullptr;
    }
    static bool toastShown(const char* text) {
        // Polls until the whole text matches, so an earlier toast that is still showing does not
        // fail the check.
        return waitUntil([&] { return shownToastText() == QString::fromUtf8(text); });
    }
    QWidget* importDialog() const { return openDialog("sensitiveWordImportDialog"); }
    void importText(const QString& text) {
        importDialog()->findChild<QPlainTextEdit*>("importField")->setPlainText(text);
        // Looked up again for the click. The import dialog has to be open, and whether it closes
        // afterwards depends on the text.
        click(importDialog()->findChild<QWidget*>("confirmButton"));
    }
    // A click on the topmost dialog's mask, in the window's corner.
    static void clickMask() {
        // The overlay entry is itself the widget that receives the click, and the last one in the
        // list is the topmost.
        OverlayEntry* top = OverlayManager::instance().dialogs().last();
        QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(4, 4));
    }
    QWidget* alert() const { return openDialog("customAlertDialog"); }
    int requestsTo(const QByteArray& path) const {
        int n = 0;
        for (const RecordedRequest& r : HttpTestPeer::shared().requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    // Every user gets a token of their own, such as token-7, so changing the user also changes the
    // token.
    void signIn(qint64 user) { AccountSessionState::instance().beginSession(user, QStringLiteral("token-%1").arg(user)); }

    TempAppSupport appSupport;
    EditorConfigLogic* config = nullptr;
    std::unique_ptr<QWidget> window;
    int refreshes = 0;
    QMutex mutex;
    std::map<QByteArray, PeerResponse> replies;
};

TEST_F(SensitiveDialogTest, SignedOutShowsTheOwnListOnlyAndAsksNothing) {
    open();
    ASSERT_TRUE(dialog());
    EXPECT_EQ(leftRows(), (QStringList{"本地默认词库", "网络小说平台违禁词", "本地自定义词库"}));
    EXPECT_TRUE(panel("ownPanel")->isVisibleTo(dialog()));
    EXPECT_FALSE(panel("cloudPanel")->isVisibleTo(dialog()));
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), 0);
    // The novel-platform list cannot be switched on signed out.
    for (MouseHover* row : dialog()->findChildren<MouseHover*>("checkRow")) {
        if (row->accessibleName() == "网络小说平台违禁词") click(row);
    }
    EXPECT_FALSE(config->isUseNovelPlatformSensitive());
    // The click still calls refresh once, although the preference stays off.
    EXPECT_EQ(refreshes, 1);
    tvlo::test::capturePng(window.get(), "sensitive_dialog_signed_out");
}

TEST_F(SensitiveDialogTest, OwnListAddsImportsAndClears) {
    open();
    // The full-width comma separates words, so one entry adds two of them but calls refresh only
    // once.
    submit("ownPanel", QString::fromUtf8("甲，乙"));
    EXPECT_EQ(config->diySensitiveList(), (QStringList{"甲", "乙"}));
    EXPECT_TRUE(panel("ownPanel")->findChild<QLineEdit*>("wordField")->text().isEmpty());
    EXPECT_EQ(chips("ownPanel"), (QStringList{"甲", "乙"}));
    EXPECT_EQ(panel("ownPanel")->findChild<QLabel*>("panelTitle")->text(), QStringLiteral("本地自定义词库 2"));
    EXPECT_EQ(refreshes, 1);

    // Trimmed, this is the word already in the list, so nothing is added. The field keeps its
    // text, unlike after a successful entry.
    submit("ownPanel", QString::fromUtf8(" 甲 "));
    EXPECT_TRUE(toastShown("没有可添加的新词"));
    EXPECT_EQ(panel("ownPanel")->findChild<QLineEdit*>("wordField")->text(), QString::fromUtf8(" 甲 "));

    clickAction("ownPanel", "importAction");
    ASSERT_TRUE(waitUntil([&] { return importDialog() != nullptr; }));
    // Three lines: an empty one and a comment, both counted as invalid, and one new word.
    importText(QString::fromUtf8("\n# 注释\n丙"));
    EXPECT_TRUE(toastShown("新增1个，重复0个，无效2个"));
    EXPECT_FALSE(importDialog());
    EXPECT_EQ(config->diySensitiveList(), (QStringList{"甲", "乙", "丙"}));

    // A chip's badge removes its word.
    click(panel("ownPanel")->findChildren<QWidget*>("chipDelete").at(1));
    EXPECT_TRUE(waitUntil([&] { return chips("ownPanel") == QStringList{"甲", "丙"}; }));
    EXPECT_EQ(config->diySensitiveList(), (QStringList{"甲", "丙"}));

    clickAction("ownPanel", "clearAction");
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    // Only the buttons close the confirmation (a close would mark the dialog closing at once).
    clickMask();
    OverlayManager::instance().handleBackRequest();
    ASSERT_TRUE(alert());
    click(alert()->findChild<QWidget*>("confirmButton"));
    EXPECT_TRUE(toastShown("本地自定义词库已清空"));
    EXPECT_TRUE(config->diySensitiveList().isEmpty());
    // With nothing left to clear, a toast appears and no confirmation is opened.
    clickAction("ownPanel", "clearAction");
    EXPECT_TRUE(toastShown("本地自定义词库暂无敏感词"));
    EXPECT_FALSE(alert());
}

TEST_F(SensitiveDialogTest, ImportReadsATextFileAndRefusesAnEmptyOne) {
    FilePickerDriver picker;
    QTemporaryDir dir;
    const QString path = dir.filePath("words.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The literal is split because a hex escape takes in every hex digit that follows it, and "a"
    // is one. The three bytes are the UTF-8 byte order mark.
    f.write("\xEF\xBB\xBF" "a\nb");
    f.close();
    const QString empty = dir.filePath("empty.txt");
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    // A file holding only white space counts as empty.
    e.write(" \n");
    e.close();
    open();
    clickAction("ownPanel", "importAction");
    ASSERT_TRUE(waitUntil([&] { return importDialog() != nullptr; }));
    // The picker hands these out one for each click: the blank file, a path that does not exist
    // and the good file.
    picker.answers = {empty, dir.filePath("gone.txt"), path};
    click(importDialog()->findChild<QWidget*>("pickFileButton"));
    ASSERT_TRUE(toastShown("txt文件内容为空"));
    auto* field = importDialog()->findChild<QPlainTextEdit*>("importField");
    field->setPlainText(QStringLiteral("typed"));
    // An unreadable file leaves the field as it was.
    LogCatcher log;
    click(importDialog()->findChild<QWidget*>("pickFileButton"));
    // The read failure ends as an uncaught asynchronous error in the log, so the log is the sign
    // that the attempt is over and the field can be checked.
    ASSERT_TRUE(waitUntil([&] { return log.contains("未捕获异步异常: 无法读取所选的txt文件"); }));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("typed"));
    click(importDialog()->findChild<QWidget*>("pickFileButton"));
    ASSERT_TRUE(waitUntil([&] { return field->toPlainText() != QStringLiteral("typed"); }));
    // The byte order mark is not stripped: it arrives in the field as U+FEFF in front of the text.
    EXPECT_EQ(field->toPlainText(), QString(QChar(0xFEFF)) + QStringLiteral("a\nb"));
    EXPECT_EQ(picker.asked.front().extensions, QStringList{"txt"});
    EXPECT_EQ(field->textCursor().position(), field->toPlainText().size());
    // An empty import is refused with a toast and the dialog stays open for another try.
    importText(QString());
    EXPECT_TRUE(toastShown("请输入要导入的敏感词"));
    ASSERT_TRUE(importDialog());
}

TEST_F(SensitiveDialogTest, CloudListFollowsTheServer) {
    signIn(7);
    // Served before the dialog opens, because opening it while signed in requests the list.
    serve("/app/editor-sensitive-word/list",
          ok({{"enabled", true}, {"limit", 5}, {"items", Json::array({item(1, "云一"), item(0, "无号")})}}));
    open();
    ASSERT_TRUE(waitUntil([&] { return config->cloudSensitiveList().size() == 2; }));
    EXPECT_TRUE(waitUntil([&] {
        // The title shows the number of words and the server's limit, here 2 of 5.
        return panel("cloudPanel")->findChild<QLabel*>("panelTitle")->text() == QStringLiteral("云端自定义词库 2/5");
    }));
    EXPECT_EQ(leftRows().size(), 4);
    // Filling the mirror from the server does not count as a change by the user, so refresh is not
    // called.
    EXPECT_EQ(refreshes, 0);
    tvlo::test::capturePng(window.get(), "sensitive_dialog_signed_in");

    // Only the first new word of the field is sent.
    serve("/app/editor-sensitive-word/import/merge",
          ok({{"insertedCount", 2}, {"duplicateCount", 0}, {"invalidLines", 1}, {"overflowCount", 0},
              {"items", Json::array({item(1, "云一"), item(2, "甲")})}}));
    submit("cloudPanel", QString::fromUtf8("甲，乙"));
    // The reply claims two inserted and one invalid although a single word was sent, so these
    // numbers can only come from the server and not from a local count.
    ASSERT_TRUE(toastShown("新增2个，重复0个，无效1个，超限0个"));
    EXPECT_EQ(HttpTestPeer::shared().lastRequest().json(), Json({{"content", "甲"}}));
    // The reply's items replace the mirror as a whole: 甲 is new, and 无号, which the reply leaves
    // out, is gone.
    EXPECT_EQ(config->cloudSensitiveWords(), (QStringList{"云一", "甲"}));
    EXPECT_TRUE(panel("cloudPanel")->findChild<QLineEdit*>("wordField")->text().isEmpty());

    // A 200 without an object keeps the mirror.
    serve("/app/editor-sensitive-word/import/merge", {{"status", 200}, {"message", "导入未完成"}});
    submit("cloudPanel", QString::fromUtf8("丁"));
    // Without data in the reply, the server's own message is shown.
    ASSERT_TRUE(toastShown("导入未完成"));
    EXPECT_EQ(config->cloudSensitiveWords(), (QStringList{"云一", "甲"}));

    // A chip of id 0 sends nothing; a refused delete changes nothing.
    serve("/app/editor-sensitive-word/list", ok({{"enabled", true}, {"limit", 5}, {"items", Json::array({item(0, "无号")})}}));
    // The mirror is set directly and the served list matches it, so a fetch at this point would
    // give the same single chip.
    config->replaceCloudSensitiveWordList({EditorSensitiveWordItemEntity::fromJson(item(0, "无号"))});
    ASSERT_TRUE(waitUntil([&] { return chips("cloudPanel") == QStringList{"无号"}; }));
    // Replies still on their way could change the request count, so it is read only once none is
    // left.
    ASSERT_TRUE(waitUntil([] { return NetworkClient::repliesInFlight() == 0; }));
    const int before = HttpTestPeer::shared().requestCount();
    click(panel("cloudPanel")->findChild<QWidget*>("chipDelete"));
    // A delete would have its request out by now (or answered, and then counted).
    EXPECT_EQ(NetworkClient::repliesInFlight(), 0);
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), before);
    EXPECT_EQ(requestsTo("/app/editor-sensitive-word/delete"), 0);
}

TEST_F(SensitiveDialogTest, AnotherAccountNeverSeesTheMirror) {
    signIn(7);
    EditorSensitiveWordListEntity list;
    list.enabled = true;
    list.limit = 3;
    list.items = {EditorSensitiveWordItemEntity::fromJson(item(4, "旧词"))};
    // Stores the list for user 7, who is signed in at this moment and so becomes the owner of the
    // mirror.
    config->updateCloudSensitiveWordList(list);
    config->setIsUseCloudSensitive(true);
    EXPECT_EQ(EditorSensitiveLogic::currentSources(*config).cloud, QStringList{"旧词"});
    AccountSessionState::instance().clear();
    // Signing out is enough to keep the words out of detection, even though the switch for the
    // cloud list was turned on.
    EXPECT_TRUE(EditorSensitiveLogic::currentSources(*config).cloud.isEmpty());
    signIn(8);
    EXPECT_TRUE(config->cloudSensitiveList().isEmpty());
    // The new user takes over the mirror, emptied, instead of finding the words of user 7.
    EXPECT_EQ(config->cloudSensitiveOwnerUserId(), 8);
    // Restarted: the stored mirror is still the new user's (empty) one.
    EditorConfigLogic restarted;
    restarted.onInit();
    EXPECT_TRUE(restarted.cloudSensitiveList().isEmpty());

    // A reply of the previous session is dropped.
    ReplyHold hold;
    {
        QMutexLocker lock(&mutex);
        replies["/app/editor-sensitive-word/list"] =
            PeerResponse::json(ok({{"enabled", true}, {"limit", 9}, {"items", Json::array({item(5, "他词")})}}))
                .heldBy(hold);
    }
    open();
    // The peer now has the request that was sent for user 8 and holds back its reply. Only then is
    // the account changed, so the reply is sure to arrive in the wrong session.
    ASSERT_TRUE(hold.waitUntilWaiting());
    signIn(9);
    hold.release();
    ASSERT_TRUE(waitUntil([] { return NetworkClient::repliesInFlight() == 0; }));
    // Delivers calls that are still queued, so a reply wrongly applied would already show in the
    // checks below.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(config->cloudSensitiveList().isEmpty());
    // The held reply carried a limit of 9, so 0 shows that its limit was dropped along with its
    // words.
    EXPECT_EQ(config->cloudSensitiveLimit(), 0);
}

TEST_F(SensitiveDialogTest, HelpAlertPromisesNoPlatformAndClosesEveryWay) {
    open();
    // The alert is opened anew each time and closed by its button, by a back request and by a
    // click on the mask. Unlike the clearing confirmation, it gives way to all three.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        click(dialog()->findChild<QWidget*>("novelPlatformHelp"));
        ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
        // The visible lines are joined again, so where the text happens to wrap does not matter.
        const QString text = alert()->findChild<ElidedTextView*>("alertMessage")->visibleLines().join("");
        EXPECT_TRUE(text.startsWith(QStringLiteral("词库较大")));
        EXPECT_FALSE(text.contains(QStringLiteral("起点")));
        if (way == 0) {
            click(alert()->findChild<QWidget*>("confirmButton"));
        } else if (way == 1) {
            OverlayManager::instance().handleBackRequest();
        } else {
            clickMask();
        }
        EXPECT_TRUE(waitUntil([&] { return alert() == nullptr; }));
        // Closing the alert must leave the settings dialog beneath it open.
        ASSERT_TRUE(dialog());
    }
}

TEST_F(SensitiveDialogTest, SwitchingTheNovelPlatformListWhileADetectionWaitsRestartsIt) {
    QTemporaryDir dir;
    QFile platform(dir.filePath("platform.txt"));
    ASSERT_TRUE(platform.open(QIODevice::WriteOnly));
    platform.write("abc\n");
    platform.close();
    SensitiveUtil::instance().resetForTesting();
    // The first path names no file, and the local list is switched off below, so only the platform
    // file and the own list supply words.
    SensitiveUtil::instance().setAssetPathsForTesting(dir.filePath("none"), dir.filePath("platform.txt"));
    // The platform list cannot be switched on signed out, so the session has to begin before the
    // preferences are set.
    signIn(7);
    config->setIsUseLocalSensitive(false);
    config->setIsUseDiySensitive(true);
    config->setDiySensitiveList({QStringLiteral("xy")});
    config->setIsSensitiveHighlight(true);
    config->setIsUseNovelPlatformSensitive(true);
    ASSERT_TRUE(config->isUseNovelPlatformSensitive());
    EditorSensitiveLogic logic(QStringLiteral("pane_1"), nullptr, config);
    RichTextEditingController title;
    // "abc" at 0 to 3 is a word of the platform list and "xy" at 4 to 6 one of the own list, so
    // the annotations tell which sources a scan used.
    title.setText(QStringLiteral("abc xy"));
    // The shared workers are kept busy until the list has gone off, so the detection waits on
    // the index's build then (a quick worker could otherwise end it within the call).
    QThreadPool& workers = *QThreadPool::globalInstance();
    QSemaphore busy;
    QSemaphore gate;
    for (int i = 0; i < workers.maxThreadCount(); ++i) {
        workers.start([&busy, &gate] {
            busy.release();
            gate.acquire();
        });
    }
    // Returns only when every worker has started its blocking task, so no thread is free to build
    // the index early.
    busy.acquire(workers.maxThreadCount());
    ErrorZone::spawn(logic.detectSensitive(&title));
    // The detection is suspended until its index is built, so no scan has been counted.
    EXPECT_EQ(logic.fullScanCount(), 0);
    // The index is still being built: the list goes off.
    config->setIsUseNovelPlatformSensitive(false);
    // One permit for each blocked worker. They hold references to the local semaphores and have to
    // be let go before the test ends.
    gate.release(workers.maxThreadCount());
    // The scan of the old sources is dropped unshown: the first annotations shown are the
    // restarted scan's.
    ASSERT_TRUE(waitUntil([&] { return !title.sensitiveAnnotations().isEmpty(); }));
    // A scan of the old sources would have marked "abc" too and given two annotations.
    ASSERT_EQ(title.sensitiveAnnotations().size(), 1);
    EXPECT_EQ(title.sensitiveAnnotations().front().range, (TextRange{4, 6}));
    // Both scans ran, the outdated one and the restarted one, but only the second result was
    // shown.
    EXPECT_EQ(logic.fullScanCount(), 2);
    // The restarted scan needs no platform words, so switching the list off does not build that
    // index again.
    EXPECT_EQ(SensitiveUtil::instance().platformBuilds(), 1);
    // The singleton still points at files in the temporary folder, which is removed when this test
    // ends.
    SensitiveUtil::instance().resetForTesting();
}

}  // namespace
