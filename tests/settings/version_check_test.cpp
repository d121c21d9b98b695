/*
 * Runs the update check end to end: a scripted peer answers the version request, and the tests
 * look at the resulting dialog, toast, log line, opened URLs and clipboard. Two routes lead to the
 * dialog. check() goes through the request and UpgradeUtil's decision, while openDialog() builds
 * the record from JSON and shows the dialog without a request. Both settle before returning, so a
 * lookup by object name sees the final state. Overlay, logs and opened URLs carry over from step
 * to step within a test, so the table-driven loops reset the ones they read.
 */
#include "entity/app/version_upgrade_entity.h"
#include "services/upgrade/upgrade_util.h"
#include "settings_fixture.h"
#include "support/png_capture.h"
#include "utils/package_util.h"
#include "widget/dialog_frame.h"
#include "widget/update_version_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace {
class VersionCheckTest : public SettingsTest {
protected:
    // Runs one check against the reply and lets its outcome show.
    void check(const Json& reply, bool manual) {
        // The reply must be in place first, because the next call blocks until the check has
        // finished.
        peer().respondJson(reply);
        tvlo::test::runSync(UpgradeUtil::runVersionCheck(manual));
        settle();
    }
    QWidget* updateDialog() { return find("updateVersionDialog"); }
    void openDialog(const Json& record) {
        // The UpdateVersionDialog object is a temporary, gone after this statement; what the tests
        // inspect is the widget found by name afterwards.
        UpdateVersionDialog(VersionUpgradeEntity::fromJson(record)).show();
        settle();
    }
    // Needs an open dialog, so callers assert on updateDialog() first. A dialog without the label
    // gives an empty string.
    QString dialogTitle() {
        auto* title = updateDialog()->findChild<QLabel*>("dialogTitle");
        return title ? title->accessibleName() : QString();
    }
};

// Success envelope around the payload. The "server refuses" row spells out its own, with status
// 500 and no data.
Json ok(const Json& data) {
    return {{"status", 200}, {"message", "ok"}, {"data", data}};
}
} // namespace

TEST_F(VersionCheckTest, AsksForThisClientsVersionWithoutSignature) {
    check(ok(Json::object()), true);
    // Fatal on a miss, since everything below reads the recorded request.
    ASSERT_EQ(peer().requestCount(), 1);
    const RecordedRequest req = peer().lastRequest();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/app/version");
    // Comparing the whole query pins the parameter order and the escaping: a version such as
    // 1.3.0+5 must arrive as 1.3.0%2B5.
    EXPECT_EQ(QString::fromLatin1(req.query),
              "clientType=3&appVersion=" +
                  QString::fromLatin1(QUrl::toPercentEncoding(PackageUtil::runningVersion())));
    EXPECT_FALSE(req.header("X-SIGNATURE").has_value());
}

TEST_F(VersionCheckTest, OutcomeDependsOnTheReplyAndWhoAsked) {
    const Json pushed = {{"hasUpdate", true}, {"targetVersion", "1.4.0"}, {"updateType", 2}};
    const Json optional = {{"hasUpdate", true}, {"targetVersion", "1.4.0"}, {"updateType", 1}};
    // With no updateType the outcome must match type 1: quiet with a log line when automatic, a
    // dialog when manual.
    const Json untyped = {{"hasUpdate", true}, {"targetVersion", "1.4.0"}};
    // A target of spaces counts as no update, even with hasUpdate true and type 3.
    const Json blankTarget = {{"hasUpdate", true}, {"targetVersion", "  "}, {"updateType", 3}};
    const Json gated = {{"hasUpdate", false}, {"gateStatus", 2}};
    const Json gatedWithText = {{"hasUpdate", false}, {"gateStatus", 2}, {"gateMessage", "版本维护中"}};
    // Unreadable fields must fall back to "no update" instead of raising an error: the manual
    // check gets the up-to-date toast.
    const Json wrongTypes = {{"hasUpdate", {{"x", 1}}}, {"targetVersion", "1.4.0"}, {"gateStatus", "x"}};
    // The two empty strings differ in meaning: an empty toast demands that none shows, while an
    // empty log leaves the log unchecked.
    struct Case {
        const char* name;
        Json reply;
        bool manual;
        bool dialog;
        QString toast;
        QString log;
    } cases[] = {
        {"optional, automatic", ok(optional), false, false, "", "有新版本，但需要手动检查更新"},
        {"optional, manual", ok(optional), true, true, "", ""},
        {"untyped, automatic", ok(untyped), false, false, "", "有新版本，但需要手动检查更新"},
        {"untyped, manual", ok(untyped), true, true, "", ""},
        {"pushed, automatic", ok(pushed), false, true, "", ""},
        {"blank target, manual", ok(blankTarget), true, false, "当前已是最新版本", "无需版本更新"},
        {"gated, manual", ok(gated), true, false, "当前版本暂不可用", "无需版本更新"},
        {"gated with text, manual", ok(gatedWithText), true, false, "版本维护中", ""},
        {"gated, automatic", ok(gated), false, false, "", "无需版本更新"},
        {"none, manual", ok(Json::object()), true, false, "当前已是最新版本", ""},
        {"none, automatic", ok(Json::object()), false, false, "", ""},
        {"wrong types, manual", ok(wrongTypes), true, false, "当前已是最新版本", ""},
        {"data not a map, automatic", ok(Json::array({1})), false, false, "请求处理异常：", ""},
        {"server refuses, automatic",
         {{"status", 500}, {"message", "服务器繁忙"}},
         false,
         false,
         "服务器繁忙",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows expect the same log line, for example both automatic checks that find an
        // optional update. Without clearing, the second would count 2.
        logs.clear();
        check(c.reply, c.manual);
        EXPECT_EQ(updateDialog() != nullptr, c.dialog);
        if (c.toast.isEmpty()) {
            EXPECT_EQ(toastText(), QString());
        } else {
            // A prefix is enough because the "data not a map" row gives only the fixed start of
            // its message.
            EXPECT_TRUE(toastText().startsWith(c.toast)) << toastText().toStdString();
        }
        if (!c.log.isEmpty()) {
            EXPECT_EQ(countLogs(ShellLog::info, c.log), 1);
        }
        // Otherwise the dialog of "optional, manual" would still be found in the next row, which
        // expects none.
        overlay().reset();
    }
}

TEST_F(VersionCheckTest, AFailedExchangeToastsItsMessageForTheAutomaticCheckToo) {
    peer().setHandler([](const RecordedRequest&) {
        PeerResponse r;
        r.dropConnection = true;
        return r;
    });
    // The automatic check stays quiet when there is no update, but a dropped connection must still
    // show. Only the presence of a text is pinned, not its wording.
    tvlo::test::runSync(UpgradeUtil::runVersionCheck(false));
    settle();
    EXPECT_FALSE(toastText().isEmpty());
    EXPECT_EQ(updateDialog(), nullptr);
}

TEST_F(VersionCheckTest, RecordReadsEveryKeyAndKeepsDefaultsForWrongTypes) {
    const Json full = {{"id", 5},
                       {"clientType", 3},
                       {"version", "1.3.0"},
                       {"downloadUrl", "https://d.test/a.dmg"},
                       {"upgradeType", 1},
                       {"upgradePoint", "修复"},
                       {"hasUpdate", true},
                       {"targetVersion", "1.4.0"},
                       {"updateType", 3},
                       {"updateMessage", "说明"},
                       {"currentVersionStatus", 1},
                       {"gateStatus", 0},
                       {"gateMessage", "无"},
                       {"createdAt", "2026-01-01"},
                       {"updatedAt", "2026-01-02"}};
    // The round trip compares dumps, so a key that either direction drops, renames or converts
    // shows up as a difference.
    EXPECT_EQ(JsonUtil::dump(VersionUpgradeEntity::fromJson(full).toJson()), JsonUtil::dump(full));
    const VersionUpgradeEntity wrong =
        VersionUpgradeEntity::fromJson({{"hasUpdate", Json::array()}, {"updateType", {{"a", 1}}}});
    // value_or accepts both an unset field and a plain false; either way the record offers no
    // update.
    EXPECT_FALSE(wrong.hasUpdate.value_or(false));
    EXPECT_EQ(wrong.effectiveUpdateType(), 1);
    // Unset fields are still written: an empty record yields the same 15 keys as the full one
    // above.
    EXPECT_EQ(VersionUpgradeEntity().toJson().size(), 15u);
}

TEST_F(VersionCheckTest, DialogTitleAndMessageArea) {
    // Thirty repeats make the text taller than the message area may grow, so the last row reaches
    // 220 and has to scroll.
    const QString longMessage = QString(QStringLiteral("修复了若干问题，提升了稳定性。")).repeated(30);
    struct Case {
        Json record;
        QString title;
        QString message;
        int height;
        bool scrolls;
    } cases[] = {
        {{{"targetVersion", " 1.4.0 "}, {"updateMessage", "  "}},
         "发现新版本 v1.4.0",
         "有新的版本",
         60,
         false},
        {Json::object(), "发现新版本", "有新的版本", 60, false},
        {{{"targetVersion", "   "}, {"updateMessage", " 修复 "}}, "发现新版本", "修复", 60, false},
        {{{"updateMessage", JsonUtil::s(longMessage)}}, "发现新版本", longMessage, 220, true},
    };
    for (const Case& c : cases) {
        openDialog(c.record);
        ASSERT_NE(updateDialog(), nullptr);
        EXPECT_EQ(dialogTitle(), c.title);
        auto* scroll = updateDialog()->findChild<QScrollArea*>("updateMessageScroll");
        // The expected text is trimmed: " 修复 " shows as "修复", and a message of spaces gives way to
        // the default text.
        EXPECT_EQ(scroll->widget()->accessibleName(), c.message);
        EXPECT_EQ(scroll->height(), c.height);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls);
        auto* card = static_cast<DialogCard*>(updateDialog());
        // The card's limits hold for the shortest and the longest message alike, so a long text
        // must scroll inside the card instead of stretching it.
        EXPECT_LE(card->cardRect().width(), 350);
        EXPECT_GE(card->cardRect().height(), 220);
        EXPECT_LE(card->cardRect().height(), 400);
        overlay().reset();
    }
}

TEST_F(VersionCheckTest, OptionalUpdateClosesForcedUpdateStaysOpen) {
    // Optional (no type): "取消" is there and the close button closes.
    for (const char* closer : {"closeButton", "cancelButton"}) {
        openDialog({{"targetVersion", "1.4.0"}});
        click(find(closer));
        settle();
        EXPECT_EQ(updateDialog(), nullptr) << closer;
    }
    // Forced: no "取消"; the close button, the mask and Escape do nothing; "立即更新" keeps it.
    openDialog({{"targetVersion", "1.4.0"}, {"updateType", 3}, {"downloadUrl", "https://d.test/tavlio.deb"}});
    EXPECT_EQ(find("cancelButton"), nullptr);
    // The three attempts share one settle() below; if one of them closed the dialog, the assertion
    // after it would fail.
    click(find("closeButton"));
    OverlayEntry* entry = overlay().dialogs().last();
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(entry, Qt::Key_Escape);
    settle();
    ASSERT_NE(updateDialog(), nullptr);
    // Two presses show that the button still works after the first. The count grows by one each
    // time, so a press that opened nothing or opened twice fails.
    for (int press = 1; press <= 2; ++press) {
        click(find("confirmButton"));
        settle();
        ASSERT_NE(updateDialog(), nullptr);
        ASSERT_EQ(openedUrls.size(), press);
    }
    EXPECT_EQ(openedUrls.last(), "https://d.test/tavlio.deb");
}

TEST_F(VersionCheckTest, DownloadAddressesOtherThanWebPagesAreRefused) {
    struct Case {
        const char* url; // nullptr: absent
        bool browserWorks;
        QString toast;
        // True once the browser was asked, even if it then failed; the last row therefore expects
        // both opened and copied.
        bool opened;
        bool copied;
    } cases[] = {
        {"www.x.com/a", true, "下载地址错误", false, false},
        {nullptr, true, "下载地址错误", false, false},
        {"", true, "下载地址错误", false, false},
        {"file:///usr/bin/tavlio", true, "下载地址错误", false, false},
        {"tavlio-installer://run", true, "下载地址错误", false, false},
        {"https://d.test/tavlio.deb", true, "", true, false},
        {"http://d.test/下载?a=1 ", false, "无法打开浏览器，已经拷贝下载地址", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "absent");
        Json record = {{"targetVersion", "1.4.0"}};
        // Keeps a missing key apart from an empty string; both must be refused.
        if (c.url) {
            record["downloadUrl"] = c.url;
        }
        // A known text makes an unwanted copy visible: rows that copy nothing must find it
        // unchanged.
        QGuiApplication::clipboard()->setText(QStringLiteral("之前的内容"));
        browserWorks = c.browserWorks;
        openedUrls.clear();
        openDialog(record);
        click(find("confirmButton"));
        settle();
        // An optional update closes before acting.
        EXPECT_EQ(updateDialog(), nullptr);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_EQ(!openedUrls.isEmpty(), c.opened);
        // The copy is the address just as the record gave it, so the last row keeps its Chinese
        // characters and trailing space.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied ? QString::fromUtf8(c.url) : "之前的内容");
        overlay().reset();
    }
}

TEST_F(VersionCheckTest, RendersTheDialogInBothThemes) {
    const QString longMessage = QString(QStringLiteral("新增章节导出，修复了若干问题。\n")).repeated(14);
    for (bool dark : {false, true}) {
        useTheme(dark);
        const char* theme = dark ? "dark" : "light";
        openDialog({{"targetVersion", "1.4.0"}, {"updateMessage", "优化了编辑器性能\n修复了同步问题"}});
        const QImage png =
            tvlo::test::capturePng(window.get(), QStringLiteral("update_dialog_%1").arg(theme));
        auto* card = static_cast<DialogCard*>(updateDialog());
        // cardRect() is relative to the card widget, whereas the picture shows the whole window,
        // so the rectangle is moved into window coordinates before sampling.
        const QRect cardRect = card->cardRect().translated(card->mapTo(window.get(), QPoint(0, 0)));
        EXPECT_EQ(QColor(png.pixel(cardRect.left() + 10, cardRect.bottom() - 10)).rgb(),
                  ThemeUtil::containerColor().rgb());
        overlay().reset();
        openDialog(
            {{"targetVersion", "2.0.0"}, {"updateType", 3}, {"updateMessage", JsonUtil::s(longMessage)}});
        // Nothing is asserted on the forced variant; this call only produces its picture.
        tvlo::test::capturePng(window.get(), QStringLiteral("update_dialog_forced_%1").arg(theme));
        overlay().reset();
    }
}
