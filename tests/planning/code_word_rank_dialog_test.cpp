// The word-count ranking against a scripted server on 127.0.0.1: what it asks for, how it
// finds the writer's own place, and what a bad or late reply leaves.
#include "data/http/network_state_util.h"
#include "entity/user/code_word_rank_entity.h"
#include "pages/statistic/dialogs/code_word_rank_dialog.h"
#include "statistic_views_fixture.h"
#include "support/http_test_peer.h"
#include "support/log_catcher.h"
#include "widget/mouse_hover.h"

#include <QLabel>
#include <QUrl>

namespace {

// One ranking row as the server sends it. The dialog's own-place checks depend on the user id, the
// list checks on the number of rows.
Json rankRow(qint64 userId, const char* nick, qint64 words) {
    return Json{{"userId", userId}, {"nick", nick}, {"avatar", ""}, {"wordCount", words}};
}

class CodeWordRankDialogTest : public StatisticViewsTest {
protected:
    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }

    // The peer is shared between tests, so requests and replies left by an earlier one are
    // cleared. The system backend is detached and wifi reported by hand, so the machine's real
    // network state doesn't decide the outcome.
    void SetUp() override {
        StatisticViewsTest::SetUp();
        peer().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
    }
    void TearDown() override {
        peer().reset();
        StatisticViewsTest::TearDown();
    }
    // Signs in as user 7, the id that the replies use for the writer's own row. The province text
    // must be in place before the dialog opens if its own-province choice is needed.
    void signIn(const QString& provinceCity) {
        UserEntity user;
        user.userId = 7;
        user.nick = QStringLiteral("我自己");
        user.provinceCity = provinceCity;
        Account::instance().setSignedIn(user, QStringLiteral("token"));
        pump();
    }
    // Looks the dialog up anew on each call and passes over one that is closing or closed, so
    // callers don't get an entry on its way out. Gives null if none is open.
    OverlayEntry* dialog() {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->content() && e->content()->objectName() == QLatin1String("CodeWordRankDialog") &&
                e->state() != OverlayEntry::State::closing && e->state() != OverlayEntry::State::closed) {
                return e;
            }
        }
        return nullptr;
    }
    // Gives null both without a dialog and without a matching child, so callers must check or be
    // sure it is there.
    template <typename T = QWidget> T* find(const QString& name) {
        return dialog() ? dialog()->findChild<T*>(name) : nullptr;
    }
    // Decoded, so that a Chinese province can be compared as plain text.
    QString lastQuery() { return QUrl::fromPercentEncoding(peer().lastRequest().query); }
    // n is the total since the last reset, not the number of further requests. A failed assertion
    // here leaves only this helper; the test itself goes on.
    void waitRequests(int n) {
        ASSERT_TRUE(peer().waitForRequests(n));
        pump();
    }
    // Waits until the list holds n rows.
    bool waitRows(int n) {
        // Asks for the dialog on each poll and wants the exact number, so rows left over from a
        // longer list don't pass.
        return waitUntil([this, n] {
            return dialog() && dialog()->findChildren<QWidget*>(QStringLiteral("rankRow")).size() == n;
        });
    }
    // Reads through the pointer unchecked, so wait for the rows first.
    QString myText(const char* part) { return find<QLabel>(QString::fromLatin1(part))->text(); }
    void click(QWidget* w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
        advance(20);
    }
};

} // namespace

TEST_F(CodeWordRankDialogTest, OwnProvinceIsOfferedOnlyForAProvinceAndACity) {
    // The text must split at the hyphen into exactly two parts. A province alone, a third part or
    // no text gives no option.
    EXPECT_EQ(CodeWordRankDialog::ownProvinceOption(QStringLiteral("广东-广州")), "我所在省份-广东");
    EXPECT_EQ(CodeWordRankDialog::ownProvinceOption(QStringLiteral("广东")), "");
    EXPECT_EQ(CodeWordRankDialog::ownProvinceOption(QStringLiteral("广东-广州-天河")), "");
    EXPECT_EQ(CodeWordRankDialog::ownProvinceOption(QString()), "");

    // Only the object entry survives: "badge" holds a plain string and is dropped, which leaves a
    // map of one.
    const CodeWordRankEntity row = CodeWordRankEntity::fromJson(
        Json{{"userId", 3}, {"decorationMap", {{"avatar_frame", {{"itemCode", "gold"}}}, {"badge", "x"}}}});
    ASSERT_TRUE(row.avatarFrame());
    EXPECT_EQ(row.avatarFrame()->itemCode, "gold");
    EXPECT_EQ(row.decorationMap->size(), 1);
    // An absent map stays absent and is written as null, not as an empty object.
    EXPECT_TRUE(CodeWordRankEntity::fromJson(Json{{"userId", 3}}).toJson()["decorationMap"].is_null());
}

TEST_F(CodeWordRankDialogTest, OpensOnThisMonthNationwideAndFindsTheWritersOwnPlace) {
    signIn(QStringLiteral("广东-广州"));
    // Set before the dialog opens, because opening it sends the first request by itself.
    peer().respondJson(Json{{"status", 200},
                            {"data", Json::array({rankRow(1, "甲", 90000), rankRow(2, "乙", 80000),
                                                  rankRow(7, "我自己", 70000), rankRow(8, "丁", 100)})}});
    CodeWordRankDialog::show();
    waitRequests(1);
    EXPECT_EQ(peer().lastRequest().path, "/app/user/rank");
    EXPECT_EQ(lastQuery(), "type=3&province=&city=");
    ASSERT_TRUE(waitRows(4));
    // The place comes from where user 7 stands in the list, third of four, as the rows carry no
    // rank.
    EXPECT_EQ(myText("myPlace"), "3");
    EXPECT_EQ(myText("myWords"), "70000字");
    EXPECT_EQ(find<QLabel>(QStringLiteral("provinceText"))->text(), "全国");
    advance(300);
    tvlo::test::capturePng(window.get(), QStringLiteral("code_word_rank_dialog"));

    // Today's ranking keeps the province.
    click(find(QStringLiteral("rankTab2")));
    waitRequests(2);
    // The tab's number is not the type it sends: rankTab2 asks for type 1.
    EXPECT_EQ(lastQuery(), "type=1&province=&city=");

    // The own province is the second choice.
    click(find(QStringLiteral("provinceLink")));
    advance(300);
    // The choice is a dialog of its own, found by its tag and kept for the confirm button further
    // down.
    OverlayEntry* choice = nullptr;
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        if (e->tag() == QLatin1String("code_word_rank_province")) {
            choice = e;
        }
    }
    ASSERT_TRUE(choice);
    click(choice->findChild<QWidget*>(QStringLiteral("selectionSelector")));
    advance(300);
    QWidget* ownRow = nullptr;
    // Searched for in each open dialog, not just under the choice. If it is nowhere, click()
    // reports the null.
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        if (auto* row = e->findChild<QWidget*>(QStringLiteral("dropdownRow1"))) {
            ownRow = row;
        }
    }
    click(ownRow);
    advance(300);
    click(choice->findChild<QWidget*>(QStringLiteral("confirmButton")));
    advance(400);
    waitRequests(3);
    // Only the province name is sent, without the label in front of it, and the ranking type
    // chosen earlier is kept.
    EXPECT_EQ(lastQuery(), "type=1&province=广东&city=");
    EXPECT_EQ(find<QLabel>(QStringLiteral("provinceText"))->text(), "广东");
}

TEST_F(CodeWordRankDialogTest, AbsentOrSignedOutReadsADashAndBadRepliesKeepTheRows) {
    // No one is signed in here, so no row can be the writer's own.
    peer().respondJson(Json{{"status", 200}, {"data", Json::array({rankRow(1, "甲", 500), rankRow(2, "乙", 400)})}});
    CodeWordRankDialog::show();
    waitRequests(1);
    ASSERT_TRUE(waitRows(2));
    EXPECT_EQ(myText("myPlace"), "-");
    EXPECT_EQ(myText("myWords"), "0字");

    // A reply whose data is no array of objects: toast, rows kept.
    peer().respondJson(Json{{"status", 200}, {"data", Json::array({1, 2})}});
    click(find(QStringLiteral("rankTab1")));
    waitRequests(2);
    ASSERT_TRUE(waitUntil([] { return tvlo::test::shownToastText() == "服务器响应格式异常"; }));
    EXPECT_TRUE(waitRows(2));
    advance(3000);

    // The refusal is in the body's status, and its message is shown as it came.
    peer().respondJson(Json{{"status", 500}, {"message", "排行榜维护中"}});
    click(find(QStringLiteral("rankTab0")));
    waitRequests(3);
    ASSERT_TRUE(waitUntil([] { return tvlo::test::shownToastText() == "排行榜维护中"; }));
    EXPECT_TRUE(waitRows(2));
}

TEST_F(CodeWordRankDialogTest, AReplyOvertakenByANewerRequestIsDropped) {
    signIn(QStringLiteral("广东-广州"));
    ReplyHold month;
    // Holds back the opening request's reply and answers the others at once, so the newer reply
    // overtakes it. The hold is captured by reference and has to outlive the requests.
    peer().setHandler([&month](const RecordedRequest& r) {
        if (r.query.startsWith("type=3")) {
            return PeerResponse::json(Json{{"status", 200}, {"data", Json::array({rankRow(7, "我自己", 1)})}})
                .heldBy(month);
        }
        return PeerResponse::json(
            Json{{"status", 200}, {"data", Json::array({rankRow(1, "甲", 9), rankRow(2, "乙", 8), rankRow(7, "我", 5)})}});
    });
    // Set up before the dialog opens, so that it counts the log lines of both replies.
    LogCatcher replies;
    CodeWordRankDialog::show();
    // The month's request must have reached the server before the tab is clicked; otherwise the
    // order of the two requests would be left to chance.
    ASSERT_TRUE(month.waitUntilWaiting());
    click(find(QStringLiteral("rankTab1")));
    waitRequests(2);
    ASSERT_TRUE(waitRows(3));
    // The month's late reply arrives and changes nothing.
    month.release();
    // Waits for the client to log its second successful reply. Without this the checks below could
    // pass simply because the late one had not arrived yet.
    ASSERT_TRUE(waitUntil([&] { return replies.count(QStringLiteral("HTTP响应成功")) == 2; }, 20'000));
    pump();
    // The month's reply would have left one row, place 1 and 1字, so each of the three checks tells
    // the two replies apart.
    EXPECT_EQ(dialog()->findChildren<QWidget*>(QStringLiteral("rankRow")).size(), 3);
    EXPECT_EQ(myText("myPlace"), "3");
    EXPECT_EQ(myText("myWords"), "5字");
}
