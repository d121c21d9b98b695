// The post editor against the peer: its three modes, loading a post into the form, closing
// and discarding with the clean-up of this editor's uploads, the checks before a submit, the
// bodies each mode sends and the toasts of the outcome.
#include "circle_post_editor_fixture.h"
#include "utils/file_util.h"
#include "support/coro.h"

// The tests put scripted answers behind the editor: reply() sets the answer for a path, and
// requestsTo(), count() and deletedKeys() read back what was sent. An answer has to be set before
// the action that asks for it. The form is mostly filled through state(), whose media part holds
// the images, the draft id, the mentions and the busy flags. Submitting and discarding go on after
// the call that starts them, so the tests wait for a request, a toast or the editor's closing, and
// drain() before they count.
TEST_F(CirclePostEditorTest, TheModeFollowsThePostItOpensWith) {
    struct Row {
        const char* name;
        std::optional<Json> post;
        const char* title;
        const char* idle;
        const char* busy;
        const char* discardTitle;
    };
    // A post in review, status "1", and a post without an id are both opened as a new post. The
    // titles they bring aren't loaded either, which the check for an empty title field shows.
    const QList<Row> rows = {
        {"no post", std::nullopt, "发布帖子", "发布", "发布中", "放弃发布"},
        {"in review", Json{{"id", 5}, {"status", "1"}, {"title", "审核中"}}, "发布帖子", "发布", "发布中", "放弃发布"},
        {"no id", Json{{"status", "2"}, {"title", "无编号"}}, "发布帖子", "发布", "发布中", "放弃发布"},
        {"published", published(), "编辑帖子", "提交审核", "提交中", "放弃修改"},
        {"rejected", rejected(), "重新编辑", "重新发布", "提交中", "放弃修改"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay().reset();
        open(row.post);
        ASSERT_TRUE(editorOpen());
        EXPECT_EQ(texts("dialogTitle"), QStringList{QString::fromUtf8(row.title)});
        EXPECT_EQ(state().submitLabel(), QString::fromUtf8(row.idle));
        EXPECT_EQ(state().discardTitle(), QString::fromUtf8(row.discardTitle));
        // Only the new-post mode uses this discard title, so it also tells which discard text to
        // expect and whether the title field starts empty.
        const bool fresh = QString::fromUtf8(row.discardTitle) == "放弃发布";
        EXPECT_EQ(state().discardText(), fresh ? "关闭后将删除本次已上传的图片和草稿，是否确认放弃？"
                                               : "关闭后本次修改不会保存，新上传的图片会被清理，是否确认放弃？");
        EXPECT_EQ(state().titleController->text().isEmpty(), fresh);
        // The flag is written directly, so rebuild() has to follow before the label, buttons and
        // spinners change. It is then taken back to show that the buttons come on again.
        state().media->submitting = true;
        state().rebuild();
        EXPECT_EQ(state().submitLabel(), QString::fromUtf8(row.busy));
        EXPECT_FALSE(actionButton("submitButton")->isActionEnabled());
        EXPECT_FALSE(actionButton("cancelButton")->isActionEnabled());
        EXPECT_TRUE(findVisible("submitSpinner"));
        EXPECT_TRUE(findVisible("busySpinner"));
        state().media->submitting = false;
        state().rebuild();
        EXPECT_TRUE(actionButton("submitButton")->isActionEnabled());
        EXPECT_FALSE(findVisible("busySpinner"));
    }
}

TEST_F(CirclePostEditorTest, LoadingAPostFillsTheFormWithinItsRules) {
    struct Row {
        const char* name;
        Json extra;
        int previewPercent;
        const char* unlockText;
    };
    // The preview share is held between 5 and 50: 80 becomes 50 and 2 becomes 5, while a post
    // without one gets 25. The rows that give no unlock price show 10.
    const QList<Row> rows = {
        {"share above 50", {{"previewPercent", 80}, {"unlockGold", 30}}, 50, "30"},
        {"share below 5", {{"previewPercent", 2}}, 5, "10"},
        {"no share", Json::object(), 25, "10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay().reset();
        open(published(row.extra));
        EXPECT_EQ(state().previewPercent, row.previewPercent);
        EXPECT_EQ(state().unlockGoldController->text(), QString::fromUtf8(row.unlockText));
    }

    // A rejected points post keeps its unlock settings but none of what such a post cannot carry.
    const Json poll{{"title", "选哪个"}, {"multipleChoice", true},
                    {"optionList", Json::array({{{"optionText", "甲"}}, {{"optionText", " "}}, {{"optionText", "乙"}}})}};
    overlay().reset();
    // The same poll goes into this post and the normal one below, so it is the pointsUnlock flag
    // that decides whether it is taken over.
    open(rejected({{"pointsUnlock", true}, {"unlockGold", 66}, {"previewPercent", 40}, {"supportEnabled", true},
                   {"poll", poll}, {"redPacket", {{"totalGold", 50}, {"totalCount", 5}}}}));
    EXPECT_TRUE(state().media->pointsUnlock);
    EXPECT_EQ(state().unlockGoldController->text(), "66");
    EXPECT_EQ(state().previewPercent, 40);
    EXPECT_FALSE(state().pollData);
    EXPECT_FALSE(state().redPacketData);
    EXPECT_FALSE(state().supportEnabled);

    // A normal rejected post: the poll lasts 3 days whatever it had, blank options go.
    overlay().reset();
    // The red packet comes without a share count or a duration, to show what loading puts in their
    // place.
    open(rejected({{"supportEnabled", true}, {"activity", true}, {"topic", {{"name", "日常"}}},
                   {"poll", poll}, {"redPacket", {{"totalGold", 50}}},
                   {"imageList", Json::array({{{"qiniuKey", " k1 "}, {"width", 10}}, {{"qiniuKey", " "}},
                                              {{"qiniuKey", "k2"}, {"imageAvailable", false}}})}}));
    ASSERT_TRUE(state().pollData);
    // The server's option maps are flattened to plain strings, the form in which the poll dialog
    // and the submit checks take them.
    EXPECT_EQ(*state().pollData, (Json{{"title", "选哪个"}, {"multipleChoice", true}, {"durationDays", 3},
                                       {"optionList", Json::array({"甲", "乙"})}}));
    // A missing share count becomes 0 and a missing duration 3, so the map has all three keys
    // after loading.
    EXPECT_EQ(*state().redPacketData, (Json{{"totalGold", 50}, {"totalCount", 0}, {"expireDays", 3}}));
    EXPECT_TRUE(state().supportEnabled);
    EXPECT_EQ(state().officialType, "activity");
    EXPECT_EQ(state().topicController->text(), "日常");
    EXPECT_TRUE(state().media->mentionFriends.isEmpty());
    // Three entries came in and the one with a blank key is dropped, so k2 moves up to index 1.
    // The key " k1 " is trimmed.
    ASSERT_EQ(state().media->images.size(), 2);
    EXPECT_EQ(state().media->images[0].qiniuKey, "k1");
    // Loaded images are tied to the post's own id, 32.
    EXPECT_EQ(state().media->images[0].businessId, 32);
    EXPECT_EQ(state().media->images[0].width, 10);
    // This mark separates the post's own images from uploads made in this editor; the clean-up
    // after an edit or a discard relies on it.
    EXPECT_TRUE(state().media->images[0].existing);
    // An image reported as unavailable is kept in the list and only marked, not dropped like the
    // one with the blank key.
    EXPECT_FALSE(state().media->images[1].available);

    // A poll of one option is not taken over.
    overlay().reset();
    // One option is fewer than the two a poll needs, so the poll is left out as a whole instead of
    // being loaded half filled.
    open(rejected({{"poll", {{"title", "单项"}, {"optionList", Json::array({{{"optionText", "甲"}}})}}}}));
    EXPECT_FALSE(state().pollData);
}

TEST_F(CirclePostEditorTest, ClosingAsksOnlyWhenThereIsSomethingToLose) {
    struct Row {
        const char* name;
        std::function<void(_CirclePostEditorContentState&)> change;
        bool asks;
    };
    // A title of spaces counts as untouched, but choosing the points type counts as a change even
    // with nothing typed. Once submitted is set, text in the form no longer leads to a question,
    // because the post has already gone out.
    const QList<Row> rows = {
        {"untouched", [](auto&) {}, false},
        {"a blank title", [](auto& s) { s.titleController->setText(" "); }, false},
        {"points unlock alone", [](auto& s) { s._setPointsUnlock(true); }, true},
        {"a topic", [](auto& s) { s.topicController->setText("话题"); }, true},
        {"after a submit", [](auto& s) { s.titleController->setText("有字"); s.submitted = true; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay().reset();
        open();
        row.change(state());
        tap(find<QWidget>("closeButton"));
        settle();
        if (row.asks) {
            EXPECT_EQ(topName(), "circleEditorConfirm");
            EXPECT_EQ(texts("confirmTitle"), QStringList{"放弃发布"});
        } else {
            EXPECT_FALSE(editorOpen());
        }
    }
    overlay().reset();
    open(published());
    // The post is unchanged and would otherwise close without a question, so it is the image work
    // alone that keeps the editor open.
    state().media->imageBusy = true;
    state()._requestClose();
    EXPECT_EQ(nextToast(), "正在处理，请稍后");
    EXPECT_TRUE(editorOpen());
}

TEST_F(CirclePostEditorTest, ChecksStopAtTheFirstFailure) {
    const QString fifty(50, QChar(u'字'));
    // A code point outside the basic plane takes two UTF-16 units in a QString. After 49 ordinary
    // characters it makes 51 units from only 50 characters, which shows that the title limit
    // counts units.
    const QString outside = QString::fromUcs4(U"\U0001F600");
    // The raw text has 15003 characters and is down to the limit of 15000 once the trailing spaces
    // are trimmed, so it has to pass.
    const QString content15000 = QString(15000, QChar(u'文')) + QStringLiteral("   ");
    struct Row {
        const char* name;
        std::function<void(_CirclePostEditorContentState&)> setUp;
        const char* toast; // empty: passes
    };
    const Json goodPoll{{"title", "投票"}, {"optionList", Json::array({"甲", "乙"})}};
    // Rows that break two rules at once fix the order of the checks: a running upload is reported
    // before a missing title, and a bad poll before a bad red packet. The limits are tried on both
    // sides, such as 50 and 51 units for the title.
    const QList<Row> rows = {
        {"image busy first", [](auto& s) { s.media->imageBusy = true; s.titleController->clear(); }, "图片上传中，请稍后"},
        {"no title", [](auto& s) { s.titleController->setText("  "); }, "请输入标题"},
        {"no content", [](auto& s) { s.contentController->setText("\n "); }, "请输入正文"},
        {"50 units", [&](auto& s) { s.titleController->setText(fifty); }, ""},
        {"51 units", [&](auto& s) { s.titleController->setText(fifty.left(49) + outside); }, "标题最多50字"},
        {"15000 trimmed", [&](auto& s) { s.contentController->setText(content15000); }, ""},
        {"15001", [&](auto& s) { s.contentController->setText(QString(15001, QChar(u'文'))); }, "正文最多15000字"},
        {"unlock 00012", [](auto& s) { s.media->pointsUnlock = true; s.unlockGoldController->setText("00012"); }, ""},
        {"unlock 0", [](auto& s) { s.media->pointsUnlock = true; s.unlockGoldController->setText("0"); },
         "解锁积分请输入1到10000之间的整数"},
        {"unlock 10001", [](auto& s) { s.media->pointsUnlock = true; s.unlockGoldController->setText("10001"); },
         "解锁积分请输入1到10000之间的整数"},
        {"unlock empty", [](auto& s) { s.media->pointsUnlock = true; s.unlockGoldController->setText(""); },
         "解锁积分请输入1到10000之间的整数"},
        {"unlock letters", [](auto& s) { s.media->pointsUnlock = true; s.unlockGoldController->setText("ab"); },
         "解锁积分请输入1到10000之间的整数"},
        {"poll repeats", [](auto& s) { s.pollData = Json{{"title", "t"}, {"optionList", Json::array({"A", " a ", "b"})}}; },
         "投票选项不能重复"},
        {"poll blank title", [](auto& s) { s.pollData = Json{{"title", " "}, {"optionList", Json::array({"A", "b"})}}; },
         "请输入投票标题"},
        {"poll one option", [](auto& s) { s.pollData = Json{{"title", "t"}, {"optionList", Json::array({"A", " "})}}; },
         "至少需要2个投票选项"},
        {"poll ignored on a points post",
         [](auto& s) { s.media->pointsUnlock = true; s.unlockGoldController->setText("5"); s.pollData = Json{{"title", " "}}; }, ""},
        {"shares above points", [](auto& s) { s.redPacketData = Json{{"totalGold", 100}, {"totalCount", 200}}; },
         "红包总积分不能小于份数"},
        {"above the balance", [](auto& s) { s.redPacketData = Json{{"totalGold", 501}, {"totalCount", 2}}; },
         "红包总积分不能超过当前积分"},
        {"no shares", [](auto& s) { s.redPacketData = Json{{"totalGold", "x"}}; }, "请输入红包积分和份数"},
        {"poll before red packet",
         [&](auto& s) { s.pollData = Json{{"title", " "}}; s.redPacketData = Json{{"totalGold", 0}}; }, "请输入投票标题"},
    };
    // One editor serves the whole table, so a row must not depend on what an earlier one left
    // behind.
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        _CirclePostEditorContentState& s = state();
        // Valid text is put back first, then the busy flag, the type, the poll and the packet are
        // reset, so a row fails only through its own setUp.
        fill();
        s.media->imageBusy = false;
        s.media->pointsUnlock = false;
        s.pollData.reset();
        s.redPacketData.reset();
        row.setUp(s);
        const bool passed = s._validateBeforeSubmit();
        // The first character of an empty string is the terminating zero, so !*row.toast is true
        // just for the rows that are expected to pass.
        EXPECT_EQ(passed, !*row.toast);
        if (*row.toast) {
            EXPECT_EQ(nextToast(), QString::fromUtf8(row.toast));
        }
    }
    // A submit or a discard in flight refuses silently.
    state().media->discarding = true;
    EXPECT_FALSE(state()._validateBeforeSubmit());
    EXPECT_TRUE(tvlo::test::shownToastText().isEmpty());
}

// The packet is one point above the balance and gives 25 a share, so only the balance can be the
// reason for refusing it. The limit therefore follows the user who is signed in.
TEST_F(CirclePostEditorTest, ABalanceOf99RefusesAPacketOf100) {
    signIn({{"gold", 99}});
    open();
    fill();
    state().redPacketData = Json{{"totalGold", 100}, {"totalCount", 4}};
    EXPECT_FALSE(state()._validateBeforeSubmit());
    EXPECT_EQ(nextToast(), "红包总积分不能超过当前积分");
}

// The form is filled with values that need tidying, such as stray spaces, numbers held as strings,
// too many options and a friend who isn't mentioned. The body has to carry the tidied values.
TEST_F(CirclePostEditorTest, AManagersNormalPostSendsEveryKeyInOrder) {
    signIn({{"gold", 500}, {"communityRole", "1"}});
    reply("/app/circle/post/submit", ok({{"id", 90}, {"status", "2"}}));
    open();
    fill(QStringLiteral("  新帖  "), QStringLiteral(" 内容 @小明 "));
    state().topicController->setText(" 日常 ");
    state().supportEnabled = true;
    state().aiGenerated = true;
    CircleAuthorEntity friendA = CircleAuthorEntity::fromJson(Json{{"id", 8}, {"nick", "小明"}});
    CircleAuthorEntity friendB = CircleAuthorEntity::fromJson(Json{{"id", 9}, {"nick", "不在正文"}});
    state().media->mentionFriends.record(friendA);
    // This friend was picked but the name doesn't occur in the content, so id 9 must not appear in
    // mentionUserIds.
    state().media->mentionFriends.record(friendB);
    // For a new post the draft's id is what goes out as postId.
    state().media->draftId = 55;
    state().media->images = {uploaded("a"), uploaded("b")};
    Json options = Json::array();
    // Two options more than a poll may have, to show that the body is cut to ten.
    for (int i = 1; i <= 12; ++i) {
        options.push_back("选项" + std::to_string(i));
    }
    // The string "true" isn't accepted as a boolean, so the body says false, and 5 days is
    // replaced by 3.
    state().pollData = Json{{"title", " 投 "}, {"multipleChoice", "true"}, {"durationDays", 5}, {"optionList", options}};
    // Here numeric strings are accepted, unlike the poll's flag: "120" and "7" go out as the
    // numbers 120 and 7. The amount stays below the balance of 500, so the checks let it through.
    state().redPacketData = Json{{"totalGold", "120"}, {"totalCount", 3}, {"expireDays", "7"}};
    state()._requestSubmit();
    ASSERT_TRUE(waitForRequest("/app/circle/post/submit"));
    const Json body = requestsTo("/app/circle/post/submit").first().json();
    // Both sides are ordered lists, so moving a key within the body fails here even when all the
    // values are right.
    EXPECT_EQ(keysOf(body), (QStringList{"title", "content", "aiGenerated", "supportEnabled", "pointsUnlock",
                                         "unlockGold", "previewPercent", "topicName", "images", "mentionUserIds",
                                         "announcement", "activity", "postId", "poll", "redPacket"}));
    EXPECT_EQ(body["title"], "新帖");
    EXPECT_EQ(body["content"], "内容 @小明");
    EXPECT_EQ(body["supportEnabled"], true);
    // A normal post still sends the unlock fields, with the price at 0 and the share at 25.
    EXPECT_EQ(body["unlockGold"], 0);
    EXPECT_EQ(body["previewPercent"], 25);
    EXPECT_EQ(body["topicName"], "日常");
    // Only the key and the size of an image are sent; its business id and local path stay out of
    // the body.
    EXPECT_EQ(body["images"], (Json::array({{{"qiniuKey", "a"}, {"width", 640}, {"height", 480}},
                                            {{"qiniuKey", "b"}, {"width", 640}, {"height", 480}}})));
    EXPECT_EQ(body["mentionUserIds"], Json::array({8}));
    EXPECT_EQ(body["announcement"], false);
    EXPECT_EQ(body["activity"], false);
    EXPECT_EQ(body["postId"], 55);
    EXPECT_EQ(body["poll"]["durationDays"], 3);
    EXPECT_EQ(body["poll"]["multipleChoice"], false);
    EXPECT_EQ(body["poll"]["title"], "投");
    EXPECT_EQ(body["poll"]["optionList"].size(), 10u);
    EXPECT_EQ(body["redPacket"], (Json{{"totalGold", 120}, {"totalCount", 3}, {"expireDays", 7}}));
    EXPECT_EQ(nextToast(), "发布成功");
    // The toast appears before all the work is over, so the rest has to run out before the editor,
    // the results and the balance request are checked.
    drain();
    EXPECT_FALSE(editorOpen());
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].published);
    EXPECT_EQ(results[0].post->id, 90);
    EXPECT_EQ(count("/app/user/info"), 1) << "the balance is read again after a red packet";
}

// The submit of a points post stops at a confirm dialog, and the request goes out only after its
// confirm button is tapped. The cancel button is tried at the end with a rejected post.
TEST_F(CirclePostEditorTest, APointsPostSendsNoneOfWhatItCannotCarry) {
    reply("/app/circle/post/submit", ok({{"id", 91}, {"status", "1"}}));
    open();
    fill();
    state().topicController->setText("话题");
    state().supportEnabled = true;
    state().officialType = QStringLiteral("announcement");
    state().pollData = Json{{"title", "t"}, {"optionList", Json::array({"A", "B"})}};
    // The switch clears the values set above, so they are written again below to put the building
    // of the body to the test by itself.
    state()._setPointsUnlock(true);
    // Set again behind the switch's back: the body still leaves them out.
    state().pollData = Json{{"title", "t"}, {"optionList", Json::array({"A", "B"})}};
    state().redPacketData = Json{{"totalGold", 10}, {"totalCount", 2}};
    state().supportEnabled = true;
    state().topicController->setText("话题");
    // Leading zeros pass the check for 1 to 10000, and the body carries the number 12, not the
    // text.
    state().unlockGoldController->setText("00012");
    state().previewPercent = 40;
    state()._requestSubmit();
    settle();
    ASSERT_EQ(topName(), "circleEditorConfirm");
    EXPECT_EQ(texts("confirmTitle"), QStringList{"发布积分解锁帖"});
    EXPECT_EQ(texts("confirmMessage"), QStringList{"发布后不能修改标题、正文、图片、解锁积分、预览比例或帖子类型。"
                                                   "没有用户解锁时可以删除；已有用户解锁后不能删除。"});
    EXPECT_EQ(dialogButton("cancelButton")->label(), "再检查一下");
    EXPECT_EQ(dialogButton("confirmButton")->label(), "确认发布");
    tap(dialogButton("confirmButton"));
    ASSERT_TRUE(waitForRequest("/app/circle/post/submit"));
    const Json body = requestsTo("/app/circle/post/submit").first().json();
    EXPECT_EQ(body["topicName"], "");
    EXPECT_EQ(body["mentionUserIds"], Json::array());
    EXPECT_EQ(body["supportEnabled"], false);
    EXPECT_EQ(body["pointsUnlock"], true);
    EXPECT_EQ(body["unlockGold"], 12);
    EXPECT_EQ(body["previewPercent"], 40);
    EXPECT_FALSE(body.contains("poll"));
    EXPECT_FALSE(body.contains("redPacket"));
    // The key is left out altogether and not sent as false, although the type had been set to
    // announcement before the switch.
    EXPECT_FALSE(body.contains("announcement"));
    // No draft id was set, so the key is missing instead of being sent empty.
    EXPECT_FALSE(body.contains("postId"));
    EXPECT_EQ(nextToast(), "已提交审核");
    // The packet never went out, so the balance can't have changed and isn't read again.
    EXPECT_EQ(count("/app/user/info"), 0);

    // A re-edited points post asks with its own confirm label.
    overlay().reset();
    open(rejected({{"pointsUnlock", true}, {"unlockGold", 20}}));
    state()._requestSubmit();
    settle();
    ASSERT_EQ(topName(), "circleEditorConfirm");
    EXPECT_EQ(dialogButton("confirmButton")->label(), "重新发布");
    tap(dialogButton("cancelButton"));
    settle();
    EXPECT_TRUE(editorOpen());
    // The one request is from the first half; cancelling the question sent nothing.
    EXPECT_EQ(count("/app/circle/post/submit"), 1);
}

TEST_F(CirclePostEditorTest, AnEditGoesToItsOwnEndpointAndReadsTheEditStatus) {
    signIn({{"gold", 500}, {"communityRole", "1"}});
    // status describes the live post and is "2" here regardless of the edit. editStatus 2 is what
    // makes the result count as published.
    reply("/app/circle/post/31/edit", ok({{"id", 31}, {"status", "2"}, {"editStatus", 2}}));
    // The post has a poll of its own, but an edit doesn't load it. A poll and a packet are then
    // set by hand to show that the body leaves them out too.
    open(published({{"poll", {{"title", "t"}, {"optionList", Json::array({{{"optionText", "A"}}, {{"optionText", "B"}}})}}}}));
    EXPECT_FALSE(state().pollData);
    state().pollData = Json{{"title", "t"}, {"optionList", Json::array({"A", "B"})}};
    state().redPacketData = Json{{"totalGold", 10}, {"totalCount", 2}};
    state().media->images << uploaded("fresh", "31");
    CircleEditorImage removedOld = uploaded("old", "31");
    // Both images wait for deletion under the post's id. The existing flag is what spares "old",
    // which the live post had before, while "gone" was uploaded here and is deleted.
    removedOld.existing = true;
    state().media->pendingDeleteImages = {uploaded("gone", "31"), removedOld};
    state()._requestSubmit();
    ASSERT_TRUE(waitForRequest("/app/circle/post/31/edit"));
    const Json body = requestsTo("/app/circle/post/31/edit").first().json();
    for (const char* key : {"poll", "redPacket", "announcement", "activity"}) {
        EXPECT_FALSE(body.contains(key)) << key;
    }
    EXPECT_EQ(body["postId"], 31);
    EXPECT_EQ(nextToast(), "修改已发布");
    drain();
    EXPECT_EQ(count("/app/circle/post/submit"), 0);
    EXPECT_EQ(deletedKeys(), QStringList{"gone"}) << "an edit never deletes the post's own images";
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].published);
}

// The result and its toast are built by direct calls, without a request, so each kind of answer
// can be tried in each mode. The mode comes from the post the editor was opened with.
TEST_F(CirclePostEditorTest, TheOutcomeDecidesTheToastInEachMode) {
    struct Row {
        const char* name;
        std::optional<Json> post;
        Json data;
        const char* toast;
        bool published;
        bool rejected;
    };
    // In the edit rows status stays "2" and editStatus decides: 2 is live, 3 is refused and 1 is
    // waiting. The other modes read status itself. A refusal shows the reason if there is one,
    // taken from editReviewReason for an edit, and a general text if not.
    const QList<Row> rows = {
        {"new, live", std::nullopt, {{"id", 1}, {"status", "2"}}, "发布成功", true, false},
        {"new, rejected", std::nullopt, {{"id", 1}, {"status", "3"}, {"reviewReason", "含广告"}}, "发布未通过：含广告", false, true},
        {"new, rejected bare", std::nullopt, {{"id", 1}, {"status", "3"}}, "发布未通过，请检查后重试", false, true},
        {"new, waiting", std::nullopt, {{"id", 1}, {"status", "1"}}, "已提交审核", false, false},
        {"new, no map", std::nullopt, "ok", "已提交审核", false, false},
        {"edit, live", published(), {{"id", 31}, {"status", "2"}, {"editStatus", 2}}, "修改已发布", true, false},
        {"edit, rejected", published(), {{"id", 31}, {"status", "2"}, {"editStatus", 3}, {"editReviewReason", "违规"}},
         "修改未通过：违规", false, true},
        {"edit, rejected bare", published(), {{"id", 31}, {"status", "2"}, {"editStatus", 3}}, "修改未通过，请检查后重试",
         false, true},
        {"edit, waiting", published(), {{"id", 31}, {"status", "2"}, {"editStatus", 1}}, "修改已提交审核", false, false},
        {"re-edit, live", rejected(), {{"id", 32}, {"status", "2"}}, "重新发布成功", true, false},
        {"re-edit, waiting", rejected(), {{"id", 32}, {"status", "1"}}, "已重新提交审核", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay().reset();
        open(row.post);
        const CirclePostEditorSubmitResult result = state()._buildSubmitResult(row.data);
        EXPECT_EQ(result.published, row.published);
        EXPECT_EQ(result.rejected, row.rejected);
        // An answer that isn't an object, such as "ok", gives no post and is treated as waiting
        // for review.
        EXPECT_EQ(result.post.has_value(), row.data.is_object());
        state()._showSubmitToast(result);
        EXPECT_EQ(nextToast(), QString::fromUtf8(row.toast));
    }
}

// One editor goes through three attempts: the first is refused by the server, the second is
// accepted but its callback fails, and the third must not send anything.
TEST_F(CirclePostEditorTest, ARefusalKeepsTheFormAndASuccessIsNeverSentTwice) {
    reply("/app/circle/post/submit", refused("标题含敏感词"));
    open(rejected());
    state().media->pendingDeleteImages = {uploaded("removed", "32")};
    // With a packet in the form, the single balance request counted at the end shows that the
    // refused attempt didn't cause one.
    state().redPacketData = Json{{"totalGold", 30}, {"totalCount", 3}};
    state()._requestSubmit();
    EXPECT_EQ(nextToast(), "标题含敏感词");
    drain();
    EXPECT_TRUE(editorOpen());
    EXPECT_EQ(state().titleController->text(), "旧标题");
    EXPECT_TRUE(state().redPacketData);
    EXPECT_FALSE(state().media->submitting);
    EXPECT_TRUE(state().media->pendingDeleteImages.isEmpty()) << "removed before the attempt, so deleted";
    // A re-edit sends the rejected post's own id as postId.
    EXPECT_EQ(requestsTo("/app/circle/post/submit").first().json()["postId"], 32);

    // The callback fails after the server took the post: the form stays open but refuses.
    reply("/app/circle/post/submit", ok({{"id", 32}, {"status", "2"}}));
    // The failure must not undo the success: submitted stays set, and the next press is refused
    // because of it.
    throwFromCallback = true;
    state()._requestSubmit();
    // The success is announced before the callback runs, so the two toasts come in this order.
    EXPECT_EQ(nextToast(), "重新发布成功");
    EXPECT_EQ(nextToast(), "回调失败");
    drain();
    ASSERT_TRUE(editorOpen());
    EXPECT_TRUE(state().submitted);
    press("submitButton");
    drain();
    EXPECT_EQ(count("/app/circle/post/submit"), 2) << "one refused, one accepted, none after";
    EXPECT_EQ(count("/app/user/info"), 1) << "the packet was paid once";
    tap(find<QWidget>("closeButton"));
    settle();
    EXPECT_FALSE(editorOpen()) << "after a success nothing is asked";
}

TEST_F(CirclePostEditorTest, DiscardingDeletesOnlyThisEditorsUploads) {
    reply("/app/circle/post/draft/55", ok(nullptr));
    open();
    state().titleController->setText("草稿");
    state().media->draftId = 55;
    state().media->images = {uploaded("a", "55", "circle_images/a.jpg"), uploaded("b")};
    // "a" is both in the form and waiting for deletion, and must still be deleted once only: four
    // entries, three requests.
    state().media->pendingDeleteImages = {uploaded("c"), uploaded("a", "55", "circle_images/a.jpg")};
    // Puts a local file where image "a" points, so the discard has a temporary copy to remove as
    // well as the uploaded one. It has to be written in full before the discard starts.
    tvlo::test::runSync(FileUtil::saveFileToSandBox("jpg", QStringLiteral("a.jpg"), QStringLiteral("circle_images"),
                                                    DirectoryType::temporary));
    // Used only to hold the path; the file isn't opened, so nothing here stands in the way of its
    // removal.
    QFile temp(FileUtil::absolutePath(QStringLiteral("circle_images/a.jpg"), DirectoryType::temporary));
    tap(find<QWidget>("closeButton"));
    settle();
    ASSERT_EQ(topName(), "circleEditorConfirm");
    EXPECT_EQ(texts("confirmMessage"), QStringList{"关闭后将删除本次已上传的图片和草稿，是否确认放弃？"});
    tap(dialogButton("confirmButton"));
    ASSERT_TRUE(waitUntil([&] { return !editorOpen(); }));
    drain();
    EXPECT_EQ(deletedKeys(), (QStringList{"a", "b", "c"}));
    // The draft's id is sent as the string "55", because the images were uploaded under the draft.
    EXPECT_EQ(requestsTo("/app/qny/resource/delete").first().json(),
              (Json{{"resourceType", "circle_image"}, {"businessId", "55"}, {"qiniuKey", "a"}}));
    EXPECT_FALSE(QFile::exists(temp.fileName()));
    const auto abandons = requestsTo("/app/circle/post/draft/55");
    ASSERT_EQ(abandons.size(), 1);
    EXPECT_EQ(abandons[0].method, "DELETE");
    EXPECT_TRUE(abandons[0].body.isEmpty());
    EXPECT_FALSE(overlay().isLoadingShown());

    // A failed abandonment still closes; a re-edit never abandons a placeholder.
    reply("/app/circle/post/draft/56", refused("草稿不存在"));
    open();
    state().media->draftId = 56;
    // Starts the discard without the question. It runs as a coroutine, so the test goes on at once
    // and has to wait for the editor to close.
    ErrorZone::spawn(state()._discardAndClose());
    ASSERT_TRUE(waitUntil([&] { return !editorOpen(); }));
    drain();
    EXPECT_EQ(count("/app/circle/post/draft/56"), 1);

    open(rejected({{"imageList", Json::array({{{"qiniuKey", "own"}}})}}));
    // A draft id is set on purpose although a re-edit already has a post, to show that no draft
    // request follows from it.
    state().media->draftId = 57;
    state().media->images << uploaded("new", "32");
    ErrorZone::spawn(state()._discardAndClose());
    ASSERT_TRUE(waitUntil([&] { return !editorOpen(); }));
    drain();
    EXPECT_EQ(count("/app/circle/post/draft/57"), 0);
    // The list has grown over the whole test. The second discard had no images and added nothing,
    // and "own" is missing because it belongs to the rejected post.
    EXPECT_EQ(deletedKeys(), (QStringList{"a", "b", "c", "new"}));
}

TEST_F(CirclePostEditorTest, ADiscardWaitsForTheDeletionRunUnderWaySoNothingIsDeletedTwice) {
    // The answer to a deletion is kept back until releaseHeld(), which stops the first run in the
    // middle of its request while the discard starts.
    reply("/app/qny/resource/delete", ok(true), held);
    reply("/app/circle/post/draft/55", ok(nullptr));
    open();
    state().titleController->setText("草稿");
    state().media->draftId = 55;
    state().media->images = {uploaded("a"), uploaded("b")};
    // Removing "a" starts a deletion run whose request is still out when the writer discards.
    CirclePostImageService::removeImage(state().media, state().media->images.first());
    // Without a run under way the two would not overlap, and the rest of the test would show
    // nothing.
    ASSERT_TRUE(state().media->flushingPendingDeletes);
    ErrorZone::spawn(state()._discardAndClose());
    settle();
    EXPECT_TRUE(editorOpen()) << "the discard waits for the run under way";
    // The answer ends the first run, and the waiting discard can go on with "b", the one image
    // still in the form.
    releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !editorOpen(); }));
    drain();
    QStringList keys = deletedKeys();
    // What counts is that each key occurs once, so the order of the requests is taken out of the
    // comparison.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"a", "b"}));
    EXPECT_EQ(count("/app/circle/post/draft/55"), 1);
}
