// "我的权益" over a scripted server: the sign-in gate, the status choices per tab, filters that
// reset or come back, the page count, items that open nothing, and a sign-out elsewhere.
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_rights_dialog.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "support/png_capture.h"
#include "youth_fixture.h"

namespace {

const QByteArray rightsPath = "/app/youth-home/rights/list";

// The id 9 makes the item one that can be opened. The test about items without ids writes its own
// JSON instead.
Json rightItem(const char* title, const char* status) {
    return {{"rightId", 9}, {"contentTitle", title}, {"status", status}, {"businessNo", "YH009"}};
}

} // namespace

class YouthRightsDialogTest : public YouthTest {
protected:
    // Open dialogs are closed first, while the things the base fixture set up are still there for
    // them.
    void TearDown() override {
        OverlayManager::instance().reset();
        YouthTest::TearDown();
    }
    // Shows the dialog and finds its content by tag, then waits until no load is running. Signed
    // out there is no load to wait for and the content comes back at once. Null means that the
    // dialog did not open.
    _YouthRightsContent* open() {
        YouthRightsDialog d;
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthRightsDialog::tag));
        auto* c = e ? dynamic_cast<_YouthRightsContent*>(e->content()) : nullptr;
        if (c) {
            EXPECT_TRUE(waitUntil([c] { return !c->isLoading(); }));
        }
        return c;
    }
    // A message replaces the list itself, so the list view is a state view in that case. With
    // items on show this gives an empty string.
    static QString stateMessage(_YouthRightsContent* c) {
        auto* state = dynamic_cast<YouthStateView*>(c->listView());
        return state ? state->message() : QString();
    }
};

TEST_F(YouthRightsDialogTest, SignedOutAsksAtOnceAndDecliningShowsTheSignedOutState) {
    _YouthRightsContent* c = open();
    ASSERT_NE(c, nullptr);
    // Exactly one sign-in dialog is asked for, by the opening itself and not by a click.
    EXPECT_EQ(loginTags, QStringList({"youth_home_rights_login_dialog"}));
    EXPECT_TRUE(c->isSignedOut());
    EXPECT_EQ(stateMessage(c), QStringLiteral("登录后可查看领取和报名记录"));
    auto* state = dynamic_cast<YouthStateView*>(c->listView());
    ASSERT_NE(state->action(), nullptr);
    EXPECT_EQ(state->action()->text(), QStringLiteral("去登录"));
    // Without an account no list request is sent, so the message comes from the sign-in state and
    // not from a refused load.
    EXPECT_TRUE(sent("POST", rightsPath).isEmpty());
}

TEST_F(YouthRightsDialogTest, FiltersResetOnATabChangeAndComeBackWhenALoadFails) {
    signIn(42);
    server.answer("POST /app/youth-home/rights/list", ok({{"currentPage", 1}, {"totalPage", 0}, {"totalCount", 1},
                                                         {"list", Json::array({rightItem("观影券", "unused")})}}));
    _YouthRightsContent* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pageCount(), 1); // a page count of 0 reads as one page
    EXPECT_EQ(c->statusChoiceLabels(), QStringList({"全部状态", "待使用", "已使用", "已过期", "已失效"}));
    tvlo::test::capturePng(c, QStringLiteral("youth_rights_dialog"));

    c->selectTab(QStringLiteral("activity"));
    ASSERT_TRUE(waitUntil([c] { return !c->isLoading(); }));
    // The activity tab adds two choices, under review and not approved, which the choices before
    // it did not have.
    EXPECT_EQ(c->statusChoiceLabels(),
              QStringList({"全部状态", "待使用", "审核中", "已使用", "未通过", "已过期", "已失效"}));
    c->selectStatus(QStringLiteral("pending"));
    ASSERT_TRUE(waitUntil([c] { return !c->isLoading(); }));
    EXPECT_EQ(c->_statusLabel(), QStringLiteral("审核中"));
    c->selectTab(QStringLiteral("voucher"));
    ASSERT_TRUE(waitUntil([c] { return !c->isLoading(); }));
    // Changing the tab drops the chosen status, since "pending" is not a choice that every tab
    // offers.
    EXPECT_FALSE(c->status().has_value());
    // Four loads in order: opening, the activity tab, the pending status and the voucher tab. The
    // last request has no status key at all, rather than an empty one.
    const auto loads = sent("POST", rightsPath);
    ASSERT_EQ(loads.size(), 4);
    EXPECT_EQ(loads[2].json(), Json({{"page", 1}, {"pageSize", 8}, {"contentType", "activity"}, {"status", "pending"}}));
    EXPECT_EQ(loads[3].json(), Json({{"page", 1}, {"pageSize", 8}, {"contentType", "voucher"}}));

    // From here each load is refused. The tab was already switched to service when the refusal
    // came, so the content type and the selected tab have to return to voucher, with the items of
    // the last good load still in place.
    server.answer("POST /app/youth-home/rights/list", refuse("权益服务繁忙"));
    c->selectTab(QStringLiteral("service"));
    ASSERT_TRUE(waitUntil([c] { return !c->isLoading(); }));
    EXPECT_EQ(takeToasts(), QStringList({"权益服务繁忙"}));
    EXPECT_EQ(c->contentType(), QStringLiteral("voucher"));
    EXPECT_TRUE(c->tabs()[1]->isSelected());
    EXPECT_EQ(c->items().size(), 1);
}

TEST_F(YouthRightsDialogTest, AnItemWithoutIdsOpensNothingAndASignOutElsewhereEmptiesTheList) {
    signIn(42);
    server.answer("POST /app/youth-home/rights/list", ok({{"currentPage", 1}, {"totalPage", 1}, {"totalCount", 1},
                                                         {"list", Json::array({{{"contentTitle", "无编号"}}})}}));
    int opened = 0;
    // A copy by value: a reference would follow the replacement assigned below, and there would be
    // nothing to restore.
    const YouthRightsDialog::RightOpener saved = YouthRightsDialog::rightDetailOpener();
    YouthRightsDialog::rightDetailOpener() = [&](qint64, std::function<void(qint64)>, std::function<void(qint64)>)
        -> QCoro::Task<void> {
        // Counts the call and finishes at once, which to the dialog looks like a detail that was
        // opened and closed.
        ++opened;
        co_return;
    };
    _YouthRightsContent* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->items().size(), 1);
    runSync(c->_openItem(c->items()[0]));
    settle();
    EXPECT_EQ(opened, 0);
    // Still the one load from opening, because the list is loaded again only after something was
    // opened.
    EXPECT_EQ(sent("POST", rightsPath).size(), 1);

    YouthRightItemEntity withRight;
    // A right id by itself is enough to open the detail.
    withRight.rightId = 9;
    runSync(c->_openItem(withRight));
    ASSERT_TRUE(waitUntil([&] { return sent("POST", rightsPath).size() == 2 && !c->isLoading(); }));
    EXPECT_EQ(opened, 1); // and the page was loaded again after it closed
    YouthRightsDialog::rightDetailOpener() = saved;

    // The account is left signed in here, so the event alone has to empty the list and bring up
    // the sign-in message.
    eventBus().fire(LogoutSuccessEvent());
    settle();
    EXPECT_TRUE(c->isSignedOut());
    EXPECT_TRUE(c->items().isEmpty());
    EXPECT_EQ(stateMessage(c), QStringLiteral("登录后可查看领取和报名记录"));
    // The pager goes too, so no page can be chosen from a list that is no longer there.
    EXPECT_FALSE(c->pager()->isVisible());
}
