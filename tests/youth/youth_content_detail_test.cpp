// The content detail dialog's claim over a scripted server and the real settings store: an
// open outcome keeps its request number across a restart and is confirmed with it, answers
// clear it, and the footer follows the points and the kind of content.
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_action_confirm_dialog.h"
#include "pages/youth_home/dialogs/youth_content_detail_dialog.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "utils/hive/hive_util.h"
#include "support/png_capture.h"
#include "youth_fixture.h"

namespace {

// pointsValue is written only for a positive cost, so a call without the last argument gives a
// reply that lacks the key altogether instead of one that says 0.
Json content(qint64 id, const char* type, const char* acquisition, qint64 points = 0) {
    Json c = {{"id", id},           {"contentType", type}, {"title", "周末观影"},     {"acquisitionType", acquisition},
              {"canAcquire", true}, {"venueId", 3},        {"venueName", "青年中心"}, {"detailHtml", "<p>详情</p>"}};
    if (points > 0) c["pointsValue"] = points;
    return c;
}

// Spelled out by hand so that the tests look at the stored entry itself: 42 is the user from
// signInWithGold, claim the operation and 5 the content id. A change to the key's layout has to be
// made here too.
const QString claimKey = QStringLiteral("youthHomePendingOperation:42:claim:5");

} // namespace

class YouthContentDetailTest : public YouthTest {
protected:
    QList<qint64> openedRights;
    int changes = 0;
    EventSubscription changed;
    YouthContentDetailDialog::RightOpener savedOpener;

    void SetUp() override {
        YouthTest::SetUp();
        // rightDetailOpener() hands out the one shared opener by reference. The lambda set below
        // captures this fixture, so TearDown has to put the old opener back or a later test would
        // call into a destroyed object.
        savedOpener = YouthContentDetailDialog::rightDetailOpener();
        // Finishes at once and calls neither callback. A claim that reaches this point therefore
        // runs on without waiting for a second dialog.
        YouthContentDetailDialog::rightDetailOpener() = [this](qint64 id, std::function<void()>, std::function<void(qint64)>)
            -> QCoro::Task<void> {
            openedRights.append(id);
            co_return;
        };
        changed = eventBus().on<YouthContentChangedEvent>([this](const YouthContentChangedEvent&) { ++changes; });
    }
    void TearDown() override {
        YouthContentDetailDialog::rightDetailOpener() = savedOpener;
        // Dialogs go first, while the account and the scripted server that the base TearDown
        // resets are still in place.
        OverlayManager::instance().reset();
        YouthTest::TearDown();
    }
    // The user id has to stay 42 to match claimKey. The gold is what the dialog uses as the
    // balance when a content reply brings no userPoints.
    void signInWithGold(qint64 gold) {
        UserEntity u;
        u.userId = 42;
        u.gold = gold;
        Account::instance().setSignedIn(u, QStringLiteral("token-42"));
    }
    // Shows the dialog and finds its content again through the overlay's tag, because the local
    // dialog object ends with this function while the overlay entry stays. The result is null when
    // no such entry exists, so callers check it. When it is not null, loading has been waited for
    // and the scripted reply can be tested.
    _YouthContentDetailContent* open(qint64 id) {
        YouthContentDetailDialog d;
        d.contentId = id;
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthContentDetailDialog::tag));
        auto* c = e ? dynamic_cast<_YouthContentDetailContent*>(e->content()) : nullptr;
        if (c) {
            // An EXPECT, since the fatal ASSERT macros return without a value and do not compile
            // in a function that returns a pointer.
            EXPECT_TRUE(waitUntil([c] { return !c->isLoading(); }));
        }
        return c;
    }
    // Settles before looking, as the confirmation appears on a later turn than the click that asks
    // for it. Null means no dialog with that tag, or one with another kind of content.
    _YouthActionConfirmContent* confirmation(const QString& tag) {
        settle();
        OverlayEntry* e = dialog(tag);
        return e ? dynamic_cast<_YouthActionConfirmContent*>(e->content()) : nullptr;
    }
    // Reads the settings entry directly, not the dialog's copy of it. A missing or unreadable
    // entry gives an empty string, which fails the prefix check in the test.
    QString storedRequestNo() const {
        const std::optional<Json> j = JsonUtil::tryParse(HiveUtil().getString(claimKey));
        return j ? QString::fromStdString(j->value("requestNo", "")) : QString();
    }
};

TEST_F(YouthContentDetailTest, AnOpenOutcomeKeepsItsNumberAcrossARestartAndIsConfirmedWithIt) {
    signInWithGold(100);
    server.answer("GET /app/youth-home/contents/5", ok(content(5, "voucher", "free")));
    // A 502 with a plain text body says nothing about whether the claim went through. That makes
    // it the open outcome, in which the request number has to be kept.
    server.answer("POST /app/youth-home/contents/5/claim", PeerResponse::text("bad gateway", 502));
    _YouthContentDetailContent* c = open(5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("立即领取"));
    c->actionButton()->activate();
    _YouthActionConfirmContent* confirm = confirmation(QStringLiteral("youth_home_claim_confirm_dialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->args().title, QStringLiteral("确认兑换"));
    EXPECT_EQ(confirm->pointsPanel(), nullptr);
    confirm->confirmButton()->activate();
    // The recorded request alone is too early a signal: the toast and the new button text follow
    // from the reply, so the end of the busy state is awaited as well.
    ASSERT_TRUE(waitUntil([&] { return sent("POST", "/app/youth-home/contents/5/claim").size() == 1 && !c->isBusy(); }));
    EXPECT_EQ(takeToasts(), QStringList({"领取结果暂未确认，请稍后点击“继续确认领取结果”"}));
    // Kept for the comparison after the restart. The second request must carry this very number.
    const QString first = storedRequestNo();
    EXPECT_TRUE(first.startsWith(QStringLiteral("app-")));
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("继续确认领取结果"));

    // Stands for a restart: the dialog is closed, then the settings store is closed and opened
    // again. The next dialog can learn of the pending claim only from what was written to the
    // store.
    OverlayManager::instance().close(QString::fromLatin1(YouthContentDetailDialog::tag));
    settle();
    HiveUtil::closeForTesting();
    runSync(HiveUtil::init());
    server.answer("POST /app/youth-home/contents/5/claim", ok({{"rightId", 11}}));
    c = open(5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("继续确认领取结果"));
    c->actionButton()->activate();
    // A pending claim asks through a dialog with its own tag, so finding it here also shows that
    // the first-time confirmation was not used.
    confirm = confirmation(QStringLiteral("youth_home_claim_retry_dialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->args().confirmText, QStringLiteral("继续确认"));
    confirm->confirmButton()->activate();
    ASSERT_TRUE(waitUntil([&] { return !openedRights.isEmpty(); }));
    const auto claims = sent("POST", "/app/youth-home/contents/5/claim");
    ASSERT_EQ(claims.size(), 2);
    // Compares the whole body, so a newly made number fails and so does any extra field.
    EXPECT_EQ(claims[1].json(), Json({{"requestNo", JsonUtil::s(first)}}));
    EXPECT_TRUE(claims[1].header("X-SIGNATURE").has_value());
    EXPECT_EQ(openedRights, QList<qint64>({11}));
    EXPECT_FALSE(HiveUtil().containsKey(claimKey));
    // The bus delivers on a later turn than the right's opening.
    EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(waitUntil([&] { return !sent("GET", "/app/user/info").isEmpty(); }));
    // The opened right is seen before the claim has fully ended, so the dialog's own flags are
    // awaited last.
    EXPECT_TRUE(waitUntil([&] { return !c->isBusy() && !c->pendingClaim(); }));
}

TEST_F(YouthContentDetailTest, ARefusalClearsTheNumberAndShowsTheServersWords) {
    signInWithGold(100);
    server.answer("GET /app/youth-home/contents/5", ok(content(5, "service", "free")));
    // Unlike the 502 above, a refusal is a definite answer: the claim did not happen, the number
    // is dropped and the button returns to its first text.
    server.answer("POST /app/youth-home/contents/5/claim", refuse("今日名额已领完", 409));
    _YouthContentDetailContent* c = open(5);
    ASSERT_NE(c, nullptr);
    // Calls the claim directly and so leaves out the confirmation dialog, which the test above
    // already goes through.
    runSync(c->_claim());
    EXPECT_EQ(takeToasts(), QStringList({"今日名额已领完"}));
    EXPECT_FALSE(HiveUtil().containsKey(claimKey));
    EXPECT_FALSE(c->pendingClaim().has_value());
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("立即领取"));
    EXPECT_EQ(changes, 0);
}

TEST_F(YouthContentDetailTest, PointsAndKindDecideTheFooter) {
    signInWithGold(30);
    // The cost is 50 against a gold of 30. The button still offers the exchange, and the shortage
    // shows up only when it is used.
    server.answer("GET /app/youth-home/contents/5", ok(content(5, "service", "points", 50)));
    _YouthContentDetailContent* c = open(5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->balance(), 30); // no userPoints: the account's gold
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("使用 50 积分兑换"));
    tvlo::test::capturePng(c, QStringLiteral("youth_content_detail"));
    // The action ends while the notice is still on screen, so it can be run to its end before the
    // notice is looked up.
    runSync(c->_handleAction());
    // The shortage notice shares its tag with the ordinary confirmation. The title and the
    // unusable button are what tell them apart.
    _YouthActionConfirmContent* notice = confirmation(QStringLiteral("youth_home_claim_confirm_dialog"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->args().title, QStringLiteral("积分不足"));
    EXPECT_FALSE(notice->confirmButton()->isUsable());
    tvlo::test::capturePng(notice, QStringLiteral("youth_points_short"));
    EXPECT_TRUE(sent("POST", "/app/youth-home/contents/5/claim").isEmpty());
    OverlayManager::instance().reset();
    settle();

    // The two fields contradict each other on purpose: free content with a status that speaks of
    // missing points. The acquisition type wins, so no points details appear and the button offers
    // the plain claim.
    Json freeShort = content(5, "service", "free");
    freeShort["effectiveStatus"] = "insufficient_points";
    server.answer("GET /app/youth-home/contents/5", ok(freeShort));
    c = open(5);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->_canShowPointsDetails());
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("立即领取"));
    OverlayManager::instance().reset();
    settle();

    // An activity never holds a claim, even when a record for its id exists.
    runSync(YouthPendingOperationStore::instance().save(6, YouthPendingOperationStore::instance().create(),
                                                        QStringLiteral("claim"), 42));
    server.answer("GET /app/youth-home/contents/6", ok(content(6, "activity", "free")));
    tvlo::test::useTheme(window.get(), true);
    c = open(6);
    tvlo::test::capturePng(c, QStringLiteral("youth_content_detail_activity_dark"));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->pendingClaim().has_value());
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("填写报名信息"));
    EXPECT_EQ(c->frame()->title(), QStringLiteral("活动详情"));
    Account::instance().resetForTesting();
    // The dialog is still open from before the reset, so a change from gold to 0 shows that the
    // balance is read from the account on each call and not kept from the opening.
    EXPECT_EQ(c->balance(), 0);
}
