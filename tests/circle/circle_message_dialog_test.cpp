// The message centre against the peer: opening a message marks it read at once and takes
// that back on a refusal, which messages open their post and how, read-all per tab, the
// unread counts as the server writes them, and the rows as text.
#include "circle_member_fixture.h"
#include "support/hostile_shapes.h"

#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/circle/members/circle_message_dialog.h"
#include "utils/string_util.h"

// Drives the message centre by calling its tap handler on records looked up by id, then compares
// the tab badges, the requests sent and the captured post openings. The set-up signs in and
// scripts three unread user messages and one system message, and open() shows the dialog and waits
// for it to load. Tests change a route between steps, since the peer looks up the reply when a
// request arrives. The event log is shared by the change callback and a test's own opener, so it
// can prove their order.
class CircleMessageDialogTest : public CircleMemberTest {
protected:
    // The base set-up signs out and installs the peer's handler, so it has to run before the
    // sign-in. The counts are scripted before any test opens the dialog.
    void SetUp() override {
        CircleMemberTest::SetUp();
        signIn();
        reply("/app/circle/message/unread-counts", ok({{"user", 3}, {"system", 1}}));
    }
    // The dialog object is local and gone when this returns, so the callbacks capture the fixture
    // and not the object itself.
    void open(int type = 0) {
        CircleMessageDialog d;
        d.initialType = type;
        d.onChanged = [this] {
            ++changes;
            events << QStringLiteral("changed");
        };
        d.onUnreadChanged = [this] { ++unreadChanges; };
        d.onTopicSelected = [](const CircleTopicEntity&) {};
        d.show();
        drain();
    }
    // Searches by name because a detail view may lie on top. Entries that are closing are skipped,
    // since a closed dialog can still be listed for a while.
    CircleMessageDialogContent* dialog() {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->state() != OverlayEntry::State::closing && e->content() &&
                e->content()->objectName() == QStringLiteral("circleMessageDialog")) {
                return qobject_cast<CircleMessageDialogContent*>(e->content());
            }
        }
        return nullptr;
    }
    // Returns the dialog's own shared record, so a read mark set by a tap can be seen through it.
    // The dialog has to be open, and an unknown id gives null.
    CircleMessageRecord message(qint64 id) {
        for (const CircleMessageRecord& m : dialog()->messages()) {
            if (m->id == id)
                return m;
        }
        return nullptr;
    }
    // The related post id is 500 plus the message id, so an opening can be traced to its message:
    // 501 comes from message 1. Extra fields replace the defaults, and a null among them stands
    // for a value the server left empty.
    static Json msg(qint64 id, const char* action, Json extra = Json::object()) {
        Json m = {{"id", id},          {"messageType", 1},      {"actionType", action},  {"title", "标题"},
                  {"content", "内容"}, {"relatedType", "post"}, {"relatedId", 500 + id}, {"read", false}};
        m.update(extra);
        return m;
    }
    // Joins label and badge with a colon, so a tab without unread messages reads "系统:" with
    // nothing behind it.
    QStringList badges() {
        QStringList out;
        for (CircleMemberButton* b : buttons("messageTab"))
            out << b->label() + ":" + b->badgeText();
        return out;
    }
    void becomeManager() {
        Account::instance().setSignedIn(UserEntity::fromJson(Json{{"id", 7}, {"communityRole", "1"}}),
                                        QStringLiteral("token-7"));
    }
    int changes = 0;
    // Counts each report of a changed unread number, the taking back of one included.
    int unreadChanges = 0;
    QStringList events;
};

TEST_F(CircleMessageDialogTest, TheRulesOfAMessage) {
    struct Case {
        const char* action;
        bool opens;        // for a member who is no manager
        bool opensManager; // for a manager
        bool scrolls;
        bool refreshes;
    };
    // An action the client does not know opens its post for a manager only, while a mute opens
    // none for either. Scrolling and refreshing are independent of each other: comment_delete does
    // both, post_like neither.
    const Case cases[] = {
        {"post_like", true, true, false, false},    {"comment_post", true, true, true, false},
        {"reply_comment", true, true, true, false}, {"comment_delete", true, true, true, true},
        {"review_pass", true, true, false, true},   {"post_hide", true, true, false, true},
        {"user_mute", false, false, false, false},  {"something_new", false, true, false, false},
    };
    for (const Case& c : cases) {
        const CircleMessageEntity m = CircleMessageEntity::fromJson(msg(1, c.action));
        EXPECT_EQ(CircleMessageDialog::_canOpenRelatedPost(m, false), c.opens) << c.action;
        EXPECT_EQ(CircleMessageDialog::_canOpenRelatedPost(m, true), c.opensManager) << c.action;
        EXPECT_EQ(CircleMessageDialog::_shouldScrollToComments(m), c.scrolls) << c.action;
        EXPECT_EQ(CircleMessageDialog::_shouldRefreshPostListAfterOpen(m), c.refreshes) << c.action;
    }
    // The related object is checked as well as the action: without a post type or a post id not
    // even a manager can open anything.
    EXPECT_FALSE(CircleMessageDialog::_canOpenRelatedPost(
        CircleMessageEntity::fromJson(msg(1, "post_like", {{"relatedType", "user"}})), true));
    EXPECT_FALSE(CircleMessageDialog::_canOpenRelatedPost(
        CircleMessageEntity::fromJson(msg(1, "post_like", {{"relatedId", nullptr}})), true));

    struct Count {
        Json value;
        qint64 expected;
    };
    // Only whole numbers count, as a number or as text with blanks around it. Fractions, booleans,
    // null and other text give 0 instead of an error.
    const Count counts[] = {{3, 3}, {"3", 3}, {"x", 0}, {nullptr, 0}, {2.5, 0}, {true, 0}, {" 12 ", 12}};
    for (const Count& c : counts)
        EXPECT_EQ(CircleMessageDialog::_toInt(c.value), c.expected) << c.value.dump();
    EXPECT_EQ(CircleMessageDialog::badgeText(0), "");
    EXPECT_EQ(CircleMessageDialog::badgeText(99), "99");
    EXPECT_EQ(CircleMessageDialog::badgeText(100), "99+");
}

TEST_F(CircleMessageDialogTest, OpeningAnUnreadMessageMarksItReadAndARefusalTakesItBack) {
    reply("/app/circle/message/list",
          page(1, 1, Json::array({msg(1, "post_like"), msg(2, "comment_post", {{"read", true}})})));
    open();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(badges(), (QStringList{"全部:4", "互动:3", "系统:1"}));
    EXPECT_EQ(queryValue(requestsTo("/app/circle/message/list").last(), "type"), "") << "全部 sends no type";

    // Holding the refusal separates the two stages: the badge falls from 3 to 2 and the post opens
    // before the server answers, then the refusal raises the badge again and reports a second
    // change.
    reply("/app/circle/message/1/read", refused("标记失败"), held);
    dialog()->_tapMessage(message(1));
    settle();
    EXPECT_EQ(badges(), (QStringList{"全部:3", "互动:2", "系统:1"})) << "lowered at once";
    EXPECT_EQ(unreadChanges, 1);
    ASSERT_EQ(openings.size(), 1);
    EXPECT_EQ(openings[0].postId, 501);
    EXPECT_FALSE(openings[0].scrollToComments);
    EXPECT_FALSE(openings[0].manageMode);
    releaseHeld();
    ASSERT_TRUE(waitForToast("标记失败"));
    drain();
    EXPECT_EQ(badges(), (QStringList{"全部:4", "互动:3", "系统:1"})) << "restored on refusal";
    EXPECT_EQ(unreadChanges, 2);
    EXPECT_FALSE(message(1)->read == true);

    dialog()->_tapMessage(message(2));
    // This record is unread but has no id, so it cannot be marked on the server. It must leave the
    // unread count alone and still open its detail view, which is why the number of openings stays
    // at 2.
    dialog()->_tapMessage(std::make_shared<CircleMessageEntity>(
        CircleMessageEntity::fromJson(msg(3, "user_mute", {{"id", nullptr}}))));
    drain();
    EXPECT_EQ(count("/app/circle/message/2/read"), 0) << "a read message sends nothing";
    EXPECT_EQ(openings.size(), 2);
    EXPECT_TRUE(openings[1].scrollToComments);
    EXPECT_EQ(topName(), "circleSmallInfoDialog") << "user_mute opens the detail view";
    EXPECT_EQ(unreadChanges, 2);

    // The same message is tried again, this time with success. The counts route is lowered too, so
    // a fresh fetch gives the same badges as the local change.
    reply("/app/circle/message/1/read", ok(true));
    reply("/app/circle/message/unread-counts", ok({{"user", 2}, {"system", 1}}));
    // Closes the detail view that the mute left on top.
    overlay().close(overlay().dialogs().back()->tag());
    drain();
    dialog()->_tapMessage(message(1));
    drain();
    EXPECT_TRUE(message(1)->read == true);
    EXPECT_EQ(badges(), (QStringList{"全部:3", "互动:2", "系统:1"}));
}

TEST_F(CircleMessageDialogTest, AManagerOpensPostsInManageModeButNeverAMute) {
    becomeManager();
    reply("/app/circle/message/list",
          page(1, 1,
               Json::array({msg(1, "user_mute", {{"read", true}}), msg(2, "something_new", {{"read", true}}),
                            msg(3, "review_pass", {{"read", true}})})));
    open();
    // Replaces the fixture's opener so that openings land in the same log as the change callback.
    // The base tear-down puts the saved opener back.
    CircleMemberPostDetail::opener() = [&](const CirclePostDetailOpening& o) {
        openings << o;
        events << QStringLiteral("opened");
    };
    dialog()->_tapMessage(message(1));
    drain();
    EXPECT_TRUE(openings.isEmpty());
    EXPECT_EQ(topName(), "circleSmallInfoDialog");
    overlay().close(overlay().dialogs().back()->tag());
    drain();
    dialog()->_tapMessage(message(2));
    ASSERT_EQ(openings.size(), 1);
    EXPECT_TRUE(openings[0].manageMode);
    // Drops what the previous tap logged, so the comparison below sees only the events of message
    // 3.
    events.clear();
    dialog()->_tapMessage(message(3));
    // Compared without draining, so both steps must happen within the tap itself, the refresh
    // first.
    EXPECT_EQ(events, (QStringList{"changed", "opened"})) << "the feed refreshes before the post opens";
    EXPECT_TRUE(openings.last().manageMode);
}

TEST_F(CircleMessageDialogTest, ReadAllClearsTheShownTabOnly) {
    reply("/app/circle/message/list",
          page(1, 1, Json::array({msg(1, "review_reject", {{"messageType", 2}})})));
    reply("/app/circle/message/read-all", ok(true));
    open(2);
    EXPECT_EQ(queryValue(requestsTo("/app/circle/message/list").last(), "type"), "2");
    // From here on the server reports the system messages as read, so a later fetch of the counts
    // agrees with what the dialog cleared itself.
    reply("/app/circle/message/unread-counts", ok({{"user", 3}, {"system", 0}}));
    click("readAllButton");
    ASSERT_TRUE(waitForToast("已全部标记为已读"));
    // Looked at before draining. Only the count of the shown tab falls to 0, the other keeps its
    // 3.
    EXPECT_EQ(dialog()->systemUnread(), 0) << "cleared at once";
    EXPECT_EQ(dialog()->interactionUnread(), 3);
    EXPECT_EQ(requestsTo("/app/circle/message/read-all").last().query, "type=2");
    EXPECT_TRUE(message(1)->read == true);
    drain();
    EXPECT_EQ(badges(), (QStringList{"全部:3", "互动:3", "系统:"}));

    tap(named("messageTab", "全部"));
    drain();
    reply("/app/circle/message/unread-counts", ok({{"user", 0}, {"system", 0}}));
    click("readAllButton");
    ASSERT_TRUE(waitUntil([&] { return count("/app/circle/message/read-all") == 2; }));
    drain();
    // On the tab for everything no type is sent, and both counts are cleared. Each of the two
    // read-all runs reports one change, which makes 2 in total.
    EXPECT_EQ(requestsTo("/app/circle/message/read-all").last().query, "");
    EXPECT_EQ(badges(), (QStringList{"全部:", "互动:", "系统:"}));
    EXPECT_EQ(unreadChanges, 2);
}

TEST_F(CircleMessageDialogTest, CountsAsTextRowsAsTextAndTheLastTabWins) {
    // The first count comes as text and the second is no number, so they are read as 120 and 0.
    // The total of 120 is above 99 and shows as "99+".
    reply("/app/circle/message/unread-counts", ok({{"user", "120"}, {"system", "x"}}));
    // The second message names no related type, so its row offers the detail view and not a post.
    reply("/app/circle/message/list",
          page(1, 1,
               Json::array(
                   {msg(1, "post_like", {{"content", "<a href='x'>链接</a>"}}),
                    msg(2, "review_pass", {{"messageType", 2}, {"read", true}, {"relatedType", nullptr}})})));
    open();
    EXPECT_EQ(badges(), (QStringList{"全部:99+", "互动:99+", "系统:"}));
    EXPECT_EQ(texts("messageContent").first(), "<a href='x'>链接</a>");
    EXPECT_EQ(texts("messageLink"), (QStringList{"打开相关帖子", "点击查看消息详情"}));
    dialog()->_tapMessage(message(2));
    drain();
    EXPECT_EQ(texts("smallInfoTitle"), QStringList{"标题"});
    EXPECT_EQ(texts("messageDetailContent"), QStringList{"内容"});
    EXPECT_EQ(texts("messageDetailTime"), QStringList()) << "no time without createdAt";
    captureBothThemes(QStringLiteral("message_dialog"), [this] { open(); });

    held.close();
    // The first page of 互动 is held, and settling lets its request take this route before the next
    // line replaces it for 系统.
    reply("/app/circle/message/list", page(1, 1, Json::array({msg(10, "post_like", {{"title", "互动页"}})})), held);
    tap(named("messageTab", "互动"));
    settle();
    reply("/app/circle/message/list", page(1, 1, Json::array({msg(20, "post_hide", {{"title", "系统页"}})})));
    tap(named("messageTab", "系统"));
    ASSERT_TRUE(waitUntil([&] { return count("/app/circle/message/list") >= 4; }));
    // The newer tab must be showing before the older reply is let go, otherwise the late answer
    // would not be tested against a finished page.
    EXPECT_TRUE(waitUntil([&] { return texts("messageTitle") == QStringList{"系统页"}; }));
    releaseHeld(); // the first page of 互动 answers last
    drain();
    EXPECT_EQ(dialog()->type(), 2);
    EXPECT_EQ(texts("messageTitle"), QStringList{"系统页"}) << "the slower first page of 互动 is dropped";
}

TEST_F(CircleMessageDialogTest, MessagesOfEveryHostileShapeAreListedFromABoundedStartAndReadWholeInTheDetail) {
    const QList<HostileTextShape> shapes = hostileTextShapes();
    Json list = Json::array();
    // Ids start at 1, so shape i belongs to message i + 1. The messages are already read and have
    // no related type, so a tap sends no read mark and goes to the detail view.
    for (int i = 0; i < shapes.size(); ++i) {
        const std::string text = shapes[i].text.toStdString();
        list.push_back(msg(i + 1, "review_pass",
                           {{"messageType", 2}, {"read", true}, {"relatedType", nullptr}, {"title", text}, {"content", text}}));
    }
    reply("/app/circle/message/list", page(1, 1, list));
    open();
    // A large page may be read after the reply is counted done.
    ASSERT_TRUE(waitUntil([&] { return texts("messageTitle").size() == shapes.size(); }));
    const QStringList titles = texts("messageTitle");
    const QStringList contents = texts("messageContent");
    ASSERT_EQ(titles.size(), shapes.size());
    ASSERT_EQ(contents.size(), shapes.size());
    for (int i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        // A row is measured from the start a few lines show, marked as cut.
        EXPECT_EQ(titles[i], StringUtil::boundedName(shapes[i].text));
        EXPECT_EQ(contents[i], StringUtil::shownStart(shapes[i].text, CircleMessageDialog::maxRowUnits));
        // Each shape is longer than a row may show, so each content ends in the ellipsis that
        // marks a cut.
        EXPECT_TRUE(contents[i].endsWith(QChar(0x2026)));

        dialog()->_tapMessage(message(i + 1));
        drain();
        EXPECT_EQ(texts("smallInfoTitle"), QStringList{StringUtil::boundedName(shapes[i].text)});
        // The detail holds the whole text, laid out in bounded pieces.
        QList<CircleSelectableText*> detail;
        // Goes through the open dialogs and leaves out closing ones, so that a detail view on its
        // way out is not counted beside the new one.
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->content() && e->state() != OverlayEntry::State::closing)
                detail += e->content()->findChildren<CircleSelectableText*>(QStringLiteral("messageDetailContent"));
        }
        ASSERT_EQ(detail.size(), 1);
        EXPECT_EQ(detail[0]->plainText(), shapes[i].text);
        // Layout of a long text goes on after the view has opened, so this waits up to a minute
        // before the size of the pieces is checked.
        ASSERT_TRUE(waitUntil([&] { return detail[0]->isLaidOut(); }, 60000));
        EXPECT_LE(detail[0]->largestPiece(), 640);
        // Although the text is laid out in pieces of at most 640, selecting everything must copy
        // it whole, with nothing lost or added where two pieces meet.
        detail[0]->selectAll();
        EXPECT_EQ(detail[0]->copiedText(), shapes[i].text);
        // The tag is the detail prefix followed by the message id. Closing the view here leaves
        // the list uncovered for the next shape.
        OverlayManager::instance().close(QString::fromLatin1(CircleMessageDialog::detailTagPrefix) +
                                         QString::number(i + 1));
        drain();
    }
}
