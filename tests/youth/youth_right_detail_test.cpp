// The right detail over a scripted server and a scripted window: the credential shown only on
// demand and forgotten at blur, in the background, at sign-out and when the detail says it is
// unavailable; a late reply dropped; the rows a detail gives; no secret in the log files.
#include "pages/youth_home/dialogs/youth_content_detail_dialog.h"
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/dialogs/youth_right_detail_dialog.h"
#include "pages/youth_home/dialogs/youth_rights_dialog.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "event/events.h"
#include "services/youth/youth_home_repository.h"
#include "support/png_capture.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "youth_fixture.h"
#include "support/picture_checks.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSemaphore>

namespace {

// The 5 in both paths is the id that open() asks for and the replies carry. Change them together,
// or the scripted answers are not found.
const QByteArray rightPath = "/app/youth-home/rights/5";
const QByteArray credentialPath = "/app/youth-home/rights/5/credential";

// Gives a voucher that is unused and has a credential available. Keys in extra replace the
// defaults or are added to them, so {"status", "used"} changes that one field. A default can be
// overwritten this way but not removed.
Json rightDetail(Json extra = Json::object()) {
    Json d = {{"rightId", 5},           {"businessNo", "YH005"},      {"contentType", "voucher"},
              {"contentTypeText", "兑换券"}, {"contentId", 70},            {"contentTitle", "书店满减券"},
              {"venueId", 8},           {"venueName", "青年书屋"},        {"status", "unused"},
              {"boundAccount", "138****0000"}, {"credentialAvailable", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
}

// The payload and the backup code are also what the log test searches for, and the code appears
// with spaces between its digits in the first test. Other values here need the same change there,
// or the search for secrets would look for text that was not sent.
Json credentialReply() {
    return {{"rightId", 5}, {"businessNo", "YH005"}, {"qrPayload", "YH-CRED:secret-payload"}, {"backupCode", "12345678"}};
}

} // namespace

class YouthRightDetailTest : public YouthWindowTest {
protected:
    // The ids passed to the dialog's two callbacks, in order of arrival.
    QList<qint64> contents, venues;

    // The dialog object is a local that ends with this call, while the content it showed lives on
    // in the overlay. That is why the content is looked up afterwards. The callbacks capture the
    // fixture and not the local.
    _YouthRightDetailContent* open() {
        YouthRightDetailDialog d;
        d.rightId = 5;
        d.openContent = [this](qint64 id) { contents.append(id); };
        d.openVenue = [this](qint64 id) { venues.append(id); };
        d.show();
        return waitForContent();
    }
    // Finds the content by the dialog's tag, so it also works when another dialog's opener has
    // shown it. Returns null if there is no such dialog or it holds another type, which callers
    // have to check. Otherwise it returns once the first load has ended, whether it succeeded or
    // was refused.
    _YouthRightDetailContent* waitForContent() {
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthRightDetailDialog::tag));
        auto* c = e ? dynamic_cast<_YouthRightDetailContent*>(e->content()) : nullptr;
        if (c) {
            EXPECT_TRUE(waitUntil([c] { return !c->isLoading(); }));
        }
        return c;
    }
    // Waits for the end of the request, not for success, so it serves the refused case too. A
    // failed ASSERT leaves only this helper and the test goes on, so callers check credential()
    // themselves.
    void showCredential(_YouthRightDetailContent* c) {
        ASSERT_NE(c->credentialButton(), nullptr);
        c->credentialButton()->activate();
        ASSERT_TRUE(waitUntil([c] { return !c->isCredentialLoading(); }));
    }
    // Looks the label up on each call because the body is rebuilt when its state changes, and a
    // kept pointer could dangle. An empty string means that no code is on screen.
    static QString backupCodeText(_YouthRightDetailContent* c) {
        auto* l = c->bodyView()->findChild<QLabel*>(QStringLiteral("youthBackupCode"));
        return l ? l->text() : QString();
    }
    // When there is a message in place of the rows, the body itself is the state view. For any
    // other body this gives an empty string.
    static QString stateMessage(_YouthRightDetailContent* c) {
        auto* state = dynamic_cast<YouthStateView*>(c->bodyView());
        return state ? state->message() : QString();
    }
};

TEST_F(YouthRightDetailTest, CredentialShowsOnDemandAndIsClearedAtBlurOrInTheBackgroundWithASilentReloadOnReturn) {
    server.answer("GET " + rightPath, ok(rightDetail()));
    server.answer("POST " + credentialPath, ok(credentialReply()));
    _YouthRightDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->title(), QStringLiteral("兑换券凭证"));
    EXPECT_FALSE(c->credential());
    EXPECT_TRUE(c->credentialHint().startsWith(QStringLiteral("为保护权益安全")));
    EXPECT_EQ(c->credentialButton()->text(), QStringLiteral("显示核销凭证"));
    // Opening the dialog loads the detail but does not ask for the credential, which waits for the
    // button.
    EXPECT_TRUE(sent("POST", credentialPath).isEmpty());

    // Two ways of leaving the window, each with its way back. Both run on the same dialog, so the
    // second round also proves that the first left it usable.
    const std::pair<EditorWindowStateSource::Change, EditorWindowStateSource::Change> ways[] = {
        {EditorWindowStateSource::Change::blur, EditorWindowStateSource::Change::focus},
        {EditorWindowStateSource::Change::minimize, EditorWindowStateSource::Change::restore},
    };
    // Loads starts at 1 because opening the dialog has already fetched the detail once. Each
    // return adds one, so it ends at 3, and showings ends at 2.
    int showings = 0, loads = 1;
    for (const auto& [away, back] : ways) {
        showCredential(c);
        ++showings;
        ASSERT_TRUE(c->credential());
        EXPECT_EQ(backupCodeText(c), QStringLiteral("1 2 3 4 5 6 7 8"));
        EXPECT_EQ(sent("POST", credentialPath).size(), showings); // asked anew every time

        window_->send(away);
        // Checked without settling first: the credential has to be gone by the time the window
        // change has been delivered, not a turn of the loop later.
        EXPECT_FALSE(c->credential());
        EXPECT_EQ(backupCodeText(c), QString());
        window_->send(back);
        ++loads;
        ASSERT_TRUE(waitUntil([&] { return int(sent("GET", rightPath).size()) == loads; }));
        // The request is counted when it reaches the server, which is before its reply reaches the
        // dialog. Settling lets the reply be handled before the body is examined.
        settle();
        EXPECT_FALSE(c->credential()); // hidden until asked for again
        ASSERT_NE(c->credentialButton(), nullptr);
        EXPECT_EQ(c->credentialButton()->text(), QStringLiteral("显示核销凭证"));
    }
}

// The explanation above the button is as tall as its wrapped lines at its line height.
TEST_F(YouthRightDetailTest, TheCredentialHintIsShownWhole) {
    server.answer("GET " + rightPath, ok(rightDetail()));
    _YouthRightDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    auto* hint = c->findChild<QLabel*>(QStringLiteral("youthCredentialHint"));
    ASSERT_NE(hint, nullptr);
    // The wrapped height depends on the width, so the measurements wait until the layout has given
    // the label one.
    ASSERT_TRUE(waitUntil([&] { return hint->isVisible() && hint->width() > 0; }));
    EXPECT_LE(hint->width(), 520);
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
    // Two lines or more at 1.6 times the font's height.
    EXPECT_GE(hint->height(), 2 * 1.5 * QFontMetrics(hint->font()).height());
}

TEST_F(YouthRightDetailTest, ACredentialReplyArrivingAfterBlurIsDropped) {
    server.answer("GET " + rightPath, ok(rightDetail()));
    // Shared with the server's handler, so the semaphore exists for as long as either side may
    // still use it.
    auto gate = std::make_shared<QSemaphore>();
    server.answer("POST " + credentialPath, [gate](const RecordedRequest&) {
        // Holds the reply back until the test releases it, which makes certain that the blur comes
        // while the request is still open.
        gate->acquire();
        return LearningServer::ok(credentialReply());
    });
    _YouthRightDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    c->credentialButton()->activate();
    ASSERT_TRUE(waitUntil([&] { return sent("POST", credentialPath).size() == 1; }));
    EXPECT_TRUE(c->isCredentialLoading());
    window_->send(EditorWindowStateSource::Change::blur);
    // The blur ends the loading state at once, though the reply is still held at the gate.
    EXPECT_FALSE(c->isCredentialLoading());
    // Two permits, because the request made below runs through the same handler: one frees the
    // held reply and the other lets the second request through. With a single permit the second
    // would wait at the gate.
    gate->release(2);
    // A second request behind the first: once it is answered the first reply has come too.
    runSync(YouthHomeRepository::instance().getCredential(5));
    settle();
    EXPECT_FALSE(c->credential());
    EXPECT_EQ(backupCodeText(c), QString());
}

TEST_F(YouthRightDetailTest, AFailedCredentialOffersARetryAndAnUnavailableDetailClearsAShownOne) {
    server.answer("GET " + rightPath, ok(rightDetail()));
    // The server's own message becomes the hint above the button, and the button changes to its
    // retry text.
    server.answer("POST " + credentialPath, refuse("凭证服务繁忙"));
    _YouthRightDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    showCredential(c);
    EXPECT_FALSE(c->credential());
    EXPECT_EQ(c->credentialHint(), QStringLiteral("凭证服务繁忙"));
    EXPECT_EQ(c->credentialButton()->text(), QStringLiteral("重新获取"));

    server.answer("POST " + credentialPath, ok(credentialReply()));
    // The retry goes through the same button, so the dialog has to recover from the failure
    // without being opened again.
    showCredential(c);
    ASSERT_TRUE(c->credential());

    // The detail now says that the credential is unavailable. Loading it has to clear the one on
    // screen, show the given reason as the hint and take the button away, so credentialButton() is
    // null from here on.
    server.answer("GET " + rightPath,
                  ok(rightDetail({{"credentialAvailable", false}, {"unavailableReason", "权益已核销"}, {"status", "used"}})));
    runSync(c->_load());
    EXPECT_FALSE(c->credential());
    EXPECT_EQ(c->credentialHint(), QStringLiteral("权益已核销"));
    EXPECT_EQ(c->credentialButton(), nullptr);
}

TEST_F(YouthRightDetailTest, RowsFollowTheDetail) {
    struct Case {
        const char* name;
        Json extra;
        QString title;
        // An empty value asks only for the label to be present, for rows whose text is not
        // compared.
        QList<QPair<QString, QString>> expected; // rows that must be there
        QStringList absent;
    };
    const QList<Case> cases = {
        {"plain voucher", Json::object(), QStringLiteral("兑换券凭证"),
         {{QStringLiteral("使用限制"), QStringLiteral("仅限当前账号使用，不可转赠")}, {QStringLiteral("可用时间"), QString()}},
         {QStringLiteral("核销时间"), QStringLiteral("积分处理"), QStringLiteral("获取方式"), QStringLiteral("场所地址")}},
        {"activity paid with points, used and refunded",
         {{"contentType", "activity"}, {"contentTypeText", ""}, {"acquisitionType", "points"}, {"pointsCost", 30},
          {"usedAt", "2024-05-01T08:00:00.000Z"}, {"pointsRefunded", true}, {"nonTransferable", false},
          {"reason", "活动取消"}, {"venueAddress", "人民路 1 号"}},
         QStringLiteral("权益详情"),
         {{QStringLiteral("获取方式"), QStringLiteral("30 积分")},
          {QStringLiteral("使用限制"), QStringLiteral("以权益说明为准")},
          {QStringLiteral("处理说明"), QStringLiteral("活动取消")},
          {QStringLiteral("积分处理"), QStringLiteral("已退回")},
          {QStringLiteral("场所地址"), QStringLiteral("人民路 1 号")}},
         {QStringLiteral("可用时间")}},
    };
    // The two cases are opposites for the time rows: the unused voucher has the available time and
    // no time of use, and the used activity the reverse. The second also has an empty type text,
    // which gives the general title instead of one made from the type.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        server.answer("GET " + rightPath, ok(rightDetail(k.extra)));
        _YouthRightDetailContent* c = open();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->title(), k.title);
        QStringList labels;
        for (const auto& r : c->infoRows()) labels.append(r.first);
        for (const auto& [label, value] : k.expected) {
            EXPECT_TRUE(labels.contains(label)) << label.toStdString();
            if (value.isEmpty()) continue;
            // Compares every row that carries this label, so a duplicate with another value would
            // fail as well.
            for (const auto& r : c->infoRows()) {
                if (r.first == label) {
                    EXPECT_EQ(r.second, value);
                }
            }
        }
        for (const QString& label : k.absent) EXPECT_FALSE(labels.contains(label)) << label.toStdString();
        if (k.extra.contains("usedAt")) {
            EXPECT_TRUE(labels.contains(QStringLiteral("核销时间")));
        }
        // Closes this case's dialog. The next one is found by the same tag, and a leftover could
        // be taken for it.
        OverlayManager::instance().reset();
        settle();
    }
}

TEST_F(YouthRightDetailTest, ASignOutElsewhereHidesTheCredentialAndSigningInAgainReloads) {
    server.answer("GET " + rightPath, ok(rightDetail({{"benefit", "满 50 减 10"}})));
    server.answer("POST " + credentialPath, ok(credentialReply()));
    _YouthRightDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    // The benefit text added to the reply is the only note this right has.
    EXPECT_EQ(c->noteRows().size(), 1);
    showCredential(c);
    ASSERT_TRUE(c->credential());

    // The account is cleared before the event is fired, so whoever handles the event already finds
    // nobody signed in. The sign-in below keeps the same order.
    Account::instance().resetForTesting();
    eventBus().fire(LogoutSuccessEvent());
    settle();
    EXPECT_FALSE(c->credential());
    // Signing out drops the whole detail as well as the credential, and the body becomes the
    // sign-in message.
    EXPECT_FALSE(c->detail());
    EXPECT_TRUE(c->isSignedOut());
    EXPECT_EQ(stateMessage(c), QStringLiteral("登录后可查看权益与核销凭证"));

    signIn(42);
    eventBus().fire(LoginSuccessEvent());
    ASSERT_TRUE(waitUntil([&] { return c->detail().has_value() && !c->isLoading(); }));
    EXPECT_FALSE(c->isSignedOut());
    EXPECT_FALSE(c->credential());
    // One load from opening and one from signing in again. The credential request stays at one, so
    // the code shown before the sign-out is not fetched again unasked.
    EXPECT_EQ(sent("GET", rightPath).size(), 2);
    EXPECT_EQ(sent("POST", credentialPath).size(), 1);
}

TEST_F(YouthRightDetailTest, TheRightsListAndTheContentDetailOpenThisDialogAndItsActionsReachTheirCallers) {
    server.answer("GET " + rightPath, ok(rightDetail()));
    // Calls the opener that the rights list uses, with the fixture's lists as callbacks, so the
    // path from that list to this dialog is covered too.
    YouthRightsDialog::rightDetailOpener()(5, [this](qint64 id) { contents.append(id); },
                                           [this](qint64 id) { venues.append(id); });
    _YouthRightDetailContent* c = waitForContent();
    ASSERT_NE(c, nullptr);
    // The same body holds both actions. The ids expected below, 70 and 8, are the contentId and
    // venueId from rightDetail().
    for (YouthTextAction* a : c->bodyView()->findChildren<YouthTextAction*>()) {
        if (a->text() == QStringLiteral("查看原内容") || a->text() == QStringLiteral("场所详情")) a->activate();
    }
    EXPECT_EQ(contents, QList<qint64>({70}));
    EXPECT_EQ(venues, QList<qint64>({8}));
    c->frame()->closeAction()->activate();
    // The first dialog has to be gone before the next is opened, since waitForContent() looks for
    // the same tag and could return the old content.
    ASSERT_TRUE(waitUntil([&] { return !dialog(QString::fromLatin1(YouthRightDetailDialog::tag)); }));

    bool closedContent = false;
    // From the content detail, the way back to the content is a callback without an id. The test
    // passes no venue callback and does not touch that action.
    YouthContentDetailDialog::rightDetailOpener()(5, [&] { closedContent = true; }, {});
    c = waitForContent();
    ASSERT_NE(c, nullptr);
    for (YouthTextAction* a : c->bodyView()->findChildren<YouthTextAction*>()) {
        if (a->text() == QStringLiteral("查看原内容")) a->activate();
    }
    EXPECT_TRUE(closedContent);
}

TEST_F(YouthRightDetailTest, NoCredentialReachesTheLogFiles) {
    LogUtil::setEnabled(true);
    LogUtil::setWriteToFile(true);
    // The lowest level is let through so that debug lines reach the files and are searched too.
    LogUtil::setMinimumLevel(LogUtil::levelDebug);
    server.answer("GET " + rightPath, ok(rightDetail()));
    server.answer("POST " + credentialPath, ok(credentialReply()));
    _YouthRightDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    showCredential(c);
    ASSERT_TRUE(c->credential());
    // Logs the credential on purpose, so that the files hold a line in which it had to be masked.
    LogUtil::i(QStringLiteral("shown %1").arg(c->credential()->toString()));
    // The lines have to be on disk before the files are read, or the search would miss the latest
    // ones.
    LogUtil::flushBlocking();
    QString all;
    const QDir dir(LogUtil::resolveLogsDirectory());
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
    // Logging is switched off again because the setting is shared by the whole process and would
    // carry over into later tests.
    LogUtil::setEnabled(false);
    LogUtil::setWriteToFile(false);
    // Proves that the masked line was really written. Without it the two checks below would also
    // pass on empty files.
    EXPECT_TRUE(all.contains(QStringLiteral(R"(\"credential\":\"[REDACTED]\")"))); // JSON inside a JSON line
    EXPECT_FALSE(all.contains(QStringLiteral("secret-payload")));
    EXPECT_FALSE(all.contains(QStringLiteral("12345678")));
}

TEST_F(YouthRightDetailTest, RendersTheShownCredentialInBothThemes) {
    server.answer("GET " + rightPath, ok(rightDetail({{"notice", "请在有效期内使用"}})));
    server.answer("POST " + credentialPath, ok(credentialReply()));
    for (const bool dark : {false, true}) {
        // The theme is set and applied before the dialog is opened, so its content is built in the
        // colours that the picture is checked for.
        ThemeUtil::setDarkModeForTesting(dark);
        ThemeUtil::applyTheme();
        _YouthRightDetailContent* c = open();
        ASSERT_NE(c, nullptr);
        showCredential(c);
        ASSERT_TRUE(c->credential());
        settle(); // the rebuilt body shows on the next turn of the loop
        const QImage shot = tvlo::test::capturePng(
            c, dark ? QStringLiteral("youth_right_detail_dark") : QStringLiteral("youth_right_detail_light"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(shot, shot.rect(), dark, 300));
        // Closes the light dialog, so the second round finds one that was opened under the dark
        // theme.
        OverlayManager::instance().reset();
        settle();
    }
}
