// The registration result over a scripted server, a scripted window and the manual clock: the
// 15 s review poll only while the window is active, the end of polling once reviewed, the
// texts of a rejection, and a refresh button that waits for a running refresh.
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "support/png_capture.h"
#include "youth_fixture.h"

namespace {

// Drives the dialog for registration 3 and judges it by the GET requests the scripted server
// recorded and by the texts its content widget shows. A test scripts the reply first and then
// calls open(), which returns once the first load is over, so counts start from one. After that,
// time moves by hand through the fixture's clock, and a changed reply has to be in place before
// the step that fetches it.
const QByteArray registrationPath = "/app/youth-home/registrations/3";

} // namespace

class YouthRegistrationResultTest : public YouthWindowTest {
protected:
    // Gives null when no overlay stands under the tag or its content is of another type, so
    // callers check the pointer before use. The reply must be scripted beforehand, because showing
    // the dialog already loads it.
    _YouthRegistrationResultContent* open() {
        YouthRegistrationResultDialog d;
        d.registrationId = 3;
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthRegistrationResultDialog::tag));
        auto* c = e ? dynamic_cast<_YouthRegistrationResultContent*>(e->content()) : nullptr;
        if (c) {
            EXPECT_TRUE(waitUntil([c] { return !c->isLoading() && !c->_requestInFlight(); }));
        }
        return c;
    }
    int asked() const { return int(sent("GET", registrationPath).size()); }
    void advance(qint64 ms) {
        clock.advance(ms);
        settle();
    }
};

TEST_F(YouthRegistrationResultTest, PollsEveryFifteenSecondsOnlyWhileActiveAndStopsOnceReviewed) {
    server.answer("GET /app/youth-home/registrations/3", ok({{"registrationId", 3}, {"status", "pending"}, {"registrationNo", "R3"}}));
    _YouthRegistrationResultContent* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(c->statusTitle(), QStringLiteral("等待审核"));
    EXPECT_TRUE(c->refreshArmed());

    // Two full periods pass without focus and the count stays at 1, so neither tick sent a
    // request.
    window_->send(EditorWindowStateSource::Change::blur);
    advance(YouthRegistrationResultDialog::refreshMs * 2);
    EXPECT_EQ(asked(), 1);
    // Focus asks at once, with no clock step. A full period then runs from here: 1 ms short of it
    // the count is still 2, and the last 1 ms makes it 3.
    window_->send(EditorWindowStateSource::Change::focus);
    ASSERT_TRUE(waitUntil([&] { return asked() == 2 && !c->_requestInFlight(); }));
    advance(YouthRegistrationResultDialog::refreshMs - 1);
    EXPECT_EQ(asked(), 2);
    // Scripted before the last millisecond, so that the third request is the one that reads the
    // approval.
    server.answer("GET /app/youth-home/registrations/3",
                  ok({{"registrationId", 3}, {"status", "approved"}, {"rightId", 12}, {"registrationNo", "R3"}}));
    advance(1);
    ASSERT_TRUE(waitUntil([&] { return asked() == 3 && !c->_requestInFlight(); }));
    settle();
    EXPECT_EQ(c->statusTitle(), QStringLiteral("报名成功"));
    EXPECT_FALSE(c->refreshArmed());
    ASSERT_NE(c->actionButton(), nullptr);
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("查看活动凭证"));
    advance(YouthRegistrationResultDialog::refreshMs * 2);
    EXPECT_EQ(asked(), 3);
}

TEST_F(YouthRegistrationResultTest, ARejectedFreeRegistrationShowsQuotaButNoPoints) {
    server.answer("GET /app/youth-home/registrations/3",
                  ok({{"registrationId", 3}, {"status", "rejected"}, {"registrationNo", "R3"}, {"reviewReason", "名额已满"},
                      {"quotaRestored", true}}));
    _YouthRegistrationResultContent* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->statusTitle(), QStringLiteral("报名未通过"));
    EXPECT_EQ(c->_statusMessage(), QStringLiteral("本次报名未通过，可关注其他青年之家活动。"));
    QStringList labels;
    for (const auto& row : c->rows()) labels.append(row.first);
    // The reply carries no points data, hence no row about points, while quotaRestored brings the
    // quota row. Comparing whole lists fixes the order of the rows as well.
    EXPECT_EQ(labels, QStringList({"报名编号", "未通过原因", "名额处理"}));
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("查看我的权益"));
    tvlo::test::capturePng(c, QStringLiteral("youth_registration_result"));
}

TEST_F(YouthRegistrationResultTest, TheRefreshButtonWaitsForARunningSilentRefresh) {
    server.answer("GET /app/youth-home/registrations/3", ok({{"registrationId", 3}, {"status", "pending"}}));
    _YouthRegistrationResultContent* c = open();
    ASSERT_NE(c, nullptr);
    // The held reply keeps the next poll in flight until releaseHeld(), which gives the test time
    // to try a second load.
    server.answer("GET /app/youth-home/registrations/3",
                  ok({{"registrationId", 3}, {"status", "pending"}}).heldBy(held));
    clock.advance(YouthRegistrationResultDialog::refreshMs);
    // Waits for the request to arrive, not for its end, as the end cannot come while the reply is
    // held.
    ASSERT_TRUE(waitUntil([&] { return asked() == 2; }));
    EXPECT_TRUE(c->_requestInFlight());
    // That this returns at all shows the load was dropped and not queued behind the held one.
    runSync(c->_load()); // what "刷新审核结果" runs: dropped while one runs
    EXPECT_EQ(asked(), 2);
    releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !c->_requestInFlight(); }));
    settle();
    ASSERT_NE(c->actionButton(), nullptr);
    EXPECT_TRUE(c->actionButton()->isUsable());
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("刷新审核结果"));
}
