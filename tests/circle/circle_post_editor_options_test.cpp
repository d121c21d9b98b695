// The post editor's option panel by mode, role and post type, the poll and red-packet dialogs
// with their refusals, and the editor as a writer sees it in both themes.
#include "circle_post_editor_fixture.h"

#include "pages/circle/circle_page_openers.h"

// The tests open the editor or one of its dialogs, change it by tapping visible widgets or by
// writing to state() directly, and compare what is then shown or handed back. A direct write is
// followed by rebuild() where the visible rows depend on it. overlay().reset() comes before each
// new opening, so a dialog left by one case isn't found by the next. The dialogs hand a saved map
// to a callback, and the optional it fills stays empty when a save is refused.
TEST_F(CirclePostEditorTest, TheOptionRowsFollowModeRoleAndPostType) {
    struct Row {
        const char* name;
        const char* role;
        std::optional<Json> post;
        bool points;
        QStringList rows;
    };
    // The lists are compared position by position, so the order of the rows is part of the
    // expectation.
    const QStringList all = {"postTypeRow", "aiSwitchRow", "supportSwitchRow", "officialTypeRow",
                             "topicRow",    "pollRow",     "redPacketRow"};
    // Two reductions are at work. A points post leaves postTypeRow and aiSwitchRow, an edit leaves
    // aiSwitchRow and topicRow, and the last row has both, so only aiSwitchRow, which the two
    // share, remains.
    const QList<Row> rows = {
        {"member, new", "0", std::nullopt, false,
         {"postTypeRow", "aiSwitchRow", "supportSwitchRow", "topicRow", "pollRow", "redPacketRow"}},
        {"manager, new", "1", std::nullopt, false, all},
        {"manager, points", "1", std::nullopt, true, {"postTypeRow", "aiSwitchRow"}},
        {"manager, editing", "1", published(), false, {"aiSwitchRow", "topicRow"}},
        {"editing a points post", "1", published({{"pointsUnlock", true}}), true, {"aiSwitchRow"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay().reset();
        signIn({{"gold", 100}, {"communityRole", row.role}});
        open(row.post);
        // Both editing rows ask for the type the post already has, because an edit refuses to
        // change it; the check below can then hold for them too.
        state()._setPointsUnlock(row.points);
        EXPECT_EQ(state().media->pointsUnlock, row.points);
        EXPECT_EQ(optionRows(), row.rows);
    }

    // The official chips set the type; busy, every chip is inert.
    overlay().reset();
    // The loop's last sign-in had role "1", and that is what gives this editor its official chips;
    // a member has no officialTypeRow.
    open();
    tap(named("officialTypeChip", "公告"));
    EXPECT_EQ(state().officialType, "announcement");
    // The flag is written past the widgets, so rebuild() is needed before they show it.
    state().media->imageBusy = true;
    state().rebuild();
    for (CircleMemberButton* chip : buttons("officialTypeChip")) {
        EXPECT_FALSE(chip->isActive());
    }
    for (CircleMemberButton* b : buttons("rowButton")) {
        EXPECT_FALSE(b->isActive());
    }
    // static_cast checks nothing at run time, so whatever is named optionSwitch has to be a
    // CustomSwitch.
    for (QWidget* w : findChildrenVisible("optionSwitch")) {
        EXPECT_FALSE(static_cast<CustomSwitch*>(w)->isSwitchEnabled());
    }
}

// Fills in what a points post drops, switches there and back with the chips, and reads most fields
// only after the return. That shows the values are gone for good, not merely hidden while the
// points type is on.
TEST_F(CirclePostEditorTest, SwitchingToPointsUnlockClearsWhatSuchAPostCannotCarry) {
    open();
    state().supportEnabled = true;
    state().officialType = QStringLiteral("activity");
    state().topicController->setText("话题");
    state().media->mentionFriends.record(CircleAuthorEntity::fromJson(Json{{"id", 8}, {"nick", "甲"}}));
    state().media->mentionFriends.record(CircleAuthorEntity::fromJson(Json{{"id", 9}, {"nick", "乙"}}));
    state().pollData = Json{{"title", "t"}, {"optionList", Json::array({"A", "B"})}};
    state().redPacketData = Json{{"totalGold", 10}, {"totalCount", 2}};
    state().rebuild();
    tap(named("postTypeChip", "积分解锁"));
    ASSERT_TRUE(state().media->pointsUnlock);
    EXPECT_EQ(texts("postTypeNote"), QStringList{"发布后不能修改"});
    tap(named("postTypeChip", "普通帖子"));
    EXPECT_FALSE(state().media->pointsUnlock);
    EXPECT_FALSE(state().supportEnabled);
    EXPECT_EQ(state().officialType, "normal");
    EXPECT_TRUE(state().topicController->text().isEmpty());
    EXPECT_TRUE(state().media->mentionFriends.isEmpty());
    EXPECT_FALSE(state().pollData);
    EXPECT_FALSE(state().redPacketData);

    // The unlock field takes digits only, five at most.
    tap(named("postTypeChip", "积分解锁"));
    QLineEdit* unlock = visible<QLineEdit>("unlockGoldField");
    ASSERT_NE(unlock, nullptr);
    unlock->setFocus();
    // Of 12a3456 the letter is dropped and 6 would be the sixth digit, so 12345 remains. The
    // controller has to hold the same text because the checks before a submit work from it.
    QTest::keyClicks(unlock, "12a3456");
    EXPECT_EQ(unlock->text(), "12345");
    EXPECT_EQ(state().unlockGoldController->text(), "12345");
    auto* slider = visible<QSlider>("previewSlider");
    ASSERT_NE(slider, nullptr);
    // 45 lies inside the 5 to 50 range that a loaded preview share is held to, so it arrives
    // unchanged.
    slider->setValue(45);
    EXPECT_EQ(state().previewPercent, 45);
    EXPECT_EQ(texts("previewPercentLabel"), QStringList{"45%"});
    // Editing a published post never switches type.
    overlay().reset();
    open(published());
    // An edit's panel has no type row, so the call goes straight to the setter to show that the
    // refusal sits there as well.
    state()._setPointsUnlock(true);
    EXPECT_FALSE(state().media->pointsUnlock);
}

TEST_F(CirclePostEditorTest, RowsDescribeTheTopicPollAndRedPacket) {
    open();
    // Only labels named rowTitle and rowNote are read, which keeps other text in the row out of
    // the comparison. A row that isn't shown gives "<no row>", so a failure says what happened
    // instead of showing an empty list.
    const auto rowTexts = [&](const char* row) {
        QWidget* w = visible<QWidget>(QString::fromLatin1(row));
        QStringList out;
        if (!w) {
            return QStringList{QStringLiteral("<no row>")};
        }
        for (QLabel* l : w->findChildren<QLabel*>()) {
            if (l->objectName() == "rowTitle" || l->objectName() == "rowNote") {
                out << l->text();
            }
        }
        return out;
    };
    EXPECT_EQ(rowTexts("topicRow"), (QStringList{"添加话题", "每篇帖子最多关联 1 个话题"}));
    EXPECT_EQ(rowTexts("pollRow"), (QStringList{"添加投票", "可添加单选或多选投票"}));
    EXPECT_EQ(rowTexts("redPacketRow"), (QStringList{"添加积分红包", "可给前若干位回复者发放积分奖励"}));
    // The spaces have to be trimmed before the # is put in front, giving "#日常".
    state()._setTopic(QStringLiteral(" 日常 "));
    // The note is built from three values: multipleChoice gives 多选, the options are counted, and
    // 30 days reads as 1个月.
    state().pollData = Json{{"title", "周末"}, {"multipleChoice", true}, {"durationDays", 30},
                            {"optionList", Json::array({"A", "B", "C"})}};
    // 100 over 3 shares is 33 each by integer division; the 1 left over isn't part of the note.
    state().redPacketData = Json{{"totalGold", 100}, {"totalCount", 3}, {"expireDays", 7}};
    state().rebuild();
    EXPECT_EQ(rowTexts("topicRow"), (QStringList{"#日常", "帖子将展示在该话题下"}));
    EXPECT_EQ(rowTexts("pollRow"), (QStringList{"周末", "多选 · 3个选项 · 1个月"}));
    EXPECT_EQ(rowTexts("redPacketRow"), (QStringList{"100积分红包", "3份 · 每人33积分 · 7天"}));
    // Zero shares gives 0 instead of a division by zero, and numbers held as strings are parsed,
    // so "100" over "3" is 33 again.
    EXPECT_EQ(_CirclePostEditorContentState::_redPacketPerUserGold(Json{{"totalGold", 100}, {"totalCount", 0}}), 0);
    EXPECT_EQ(_CirclePostEditorContentState::_redPacketPerUserGold(Json{{"totalGold", "100"}, {"totalCount", "3"}}), 33);

    // The poll dialog hands its map back through the row.
    tap(named("rowButton", "编辑"));
    settle();
    // Confirms that the button found by its caption was the poll row's.
    ASSERT_EQ(topName(), "circlePollDialog");
    overlay().close(QStringLiteral("circle_post_poll_dialog"));
    settle();
    QWidget* redRow = visible<QWidget>("redPacketRow");
    ASSERT_NE(redRow, nullptr);
    // The search is limited to this row because the poll row has rowButtons of its own. The size
    // check below guards the index used after it.
    QList<CircleMemberButton*> redButtons = redRow->findChildren<CircleMemberButton*>("rowButton");
    ASSERT_EQ(redButtons.size(), 2);
    tap(redButtons[1]); // 移除
    EXPECT_FALSE(state().redPacketData);
    EXPECT_TRUE(state().pollData) << "closing the poll dialog without saving keeps the poll";
}

// Loading repairs a map the dialog can't show as it is, by padding options or replacing the
// duration, while title, option count and repeats are judged at save.
TEST_F(CirclePostEditorTest, ThePollDialogKeepsTwoToTenRowsAndRefusesBadPolls) {
    std::optional<Json> saved;
    // The callback writes to a local by reference, so it must not run after the test body ends.
    // saved isn't cleared between openings: it has to stay empty through all the refusals until
    // the one good save.
    const auto openPoll = [&](std::optional<Json> data) {
        overlay().reset();
        _CirclePollDialog::show(std::move(data), [&](const Json& poll) { saved = poll; });
        settle();
        return qobject_cast<_CirclePollDialog*>(topContent());
    };
    // One option is padded to the minimum of two rows, and at two rows no remove button is
    // offered. A duration of 14 days falls back to 3.
    _CirclePollDialog* d = openPoll(Json{{"optionList", Json::array({"唯一"})}, {"durationDays", 14}});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->optionTexts(), (QStringList{"唯一", ""}));
    EXPECT_TRUE(findChildrenVisible("removeOptionButton").isEmpty());
    EXPECT_EQ(d->durationDays(), 3);
    // A duration given as the string "7" isn't read as 7 and falls back to 3 as well.
    d = openPoll(Json{{"durationDays", "7"}});
    EXPECT_EQ(d->durationDays(), 3);
    EXPECT_EQ(d->optionTexts(), (QStringList{"", ""}));
    // Two rows and twelve taps would make 14, but the button goes inactive at 10, so the taps
    // after the eighth add nothing.
    for (int i = 0; i < 12; ++i) {
        tap(buttons("addOptionButton")[0]);
    }
    EXPECT_EQ(d->optionTexts().size(), 10);
    EXPECT_FALSE(buttons("addOptionButton")[0]->isActive());
    EXPECT_EQ(findChildrenVisible("removeOptionButton").size(), 10);
    // Nine rows are left, one below the limit, so adding is possible again.
    d->_removeOption(3);
    EXPECT_TRUE(buttons("addOptionButton")[0]->isActive());

    struct Row {
        const char* name;
        const char* title;
        QStringList options;
        const char* toast;
    };
    // An option of spaces doesn't count towards the two needed, and repeats are compared trimmed
    // and without regard to case, so "Word" and " word " clash.
    const QList<Row> rows = {
        {"blank title", "  ", {"A", "B"}, "请输入投票标题"},
        {"one option", "t", {"A", "  "}, "至少需要2个投票选项"},
        {"repeats", "t", {"Word", " word "}, "投票选项不能重复"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        d = openPoll(Json{{"title", row.title}, {"optionList", Json::array({row.options[0].toStdString(),
                                                                           row.options[1].toStdString()})}});
        press("saveButton");
        EXPECT_EQ(nextToast(), QString::fromUtf8(row.toast));
        EXPECT_FALSE(saved);
        EXPECT_EQ(topName(), "circlePollDialog");
    }
    // The save trims the title and the options and drops the blank one, so three rows come back as
    // two.
    d = openPoll(Json{{"title", " 午饭 "}, {"optionList", Json::array({"Rice ", "  ", " Noodles"})}});
    tap(find<QWidget>("multipleChoiceSwitch"));
    tap(named("durationChip", "1个月"));
    press("saveButton");
    settle();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (Json{{"title", "午饭"}, {"multipleChoice", true}, {"durationDays", 30},
                            {"optionList", Json::array({"Rice", "Noodles"})}}));
    EXPECT_NE(topName(), "circlePollDialog");
}

TEST_F(CirclePostEditorTest, TheRedPacketDialogChecksSharesAndBalance) {
    std::optional<Json> saved;
    // Clearing saved on each opening lets every row judge its own save alone.
    const auto openPacket = [&](std::optional<Json> data) {
        overlay().reset();
        saved.reset();
        _CircleRedPacketDialog::show(std::move(data), [&](const Json& p) { saved = p; });
        settle();
        return qobject_cast<_CircleRedPacketDialog*>(topContent());
    };
    // 10 over 3 gives 3 each and 10 - 3 * 3 = 1 to return. 9 divides evenly, so the part about the
    // return is left out, and 2 points can't give 3 shares anything, so there is no hint.
    EXPECT_EQ(_CircleRedPacketDialog::shareHint(10, 3), "每人回复可领3积分，剩余1积分结束时退回。");
    EXPECT_EQ(_CircleRedPacketDialog::shareHint(9, 3), "每人回复可领3积分。");
    EXPECT_EQ(_CircleRedPacketDialog::shareHint(2, 3), "");

    _CircleRedPacketDialog* d = openPacket(Json{{"totalGold", 10}, {"totalCount", 3}, {"expireDays", 14}});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->expireDays(), 3);
    // The test hasn't signed anyone in at this point, so the 500 is the balance the fixture starts
    // with.
    EXPECT_EQ(texts("balanceValue"), QStringList{"500"});
    EXPECT_EQ(texts("shareHint"), QStringList{"每人回复可领3积分，剩余1积分结束时退回。"});
    // The 3 shares stay in place while the points are retyped. The x is filtered out, and 2 points
    // for 3 shares removes the hint and gets the save refused.
    d->pointsField()->clear();
    QTest::keyClicks(d->pointsField(), "2x");
    EXPECT_EQ(d->pointsField()->text(), "2");
    EXPECT_TRUE(texts("shareHint").isEmpty());
    press("saveButton");
    EXPECT_EQ(nextToast(), "红包总积分不能小于份数");
    EXPECT_FALSE(saved);

    struct Row {
        const char* name;
        const char* points;
        const char* shares;
        const char* toast;
    };
    // Zero is treated like an empty field. 501 is one above the balance of 500, the amount that is
    // accepted further down.
    const QList<Row> rows = {
        {"empty points", "", "3", "请输入红包积分和份数"},
        {"zero points", "0", "3", "请输入红包积分和份数"},
        {"no shares", "30", "", "请输入红包积分和份数"},
        {"above the balance", "501", "3", "红包总积分不能超过当前积分"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        d = openPacket(std::nullopt);
        QTest::keyClicks(d->pointsField(), row.points);
        QTest::keyClicks(d->sharesField(), row.shares);
        press("saveButton");
        EXPECT_EQ(nextToast(), QString::fromUtf8(row.toast));
        EXPECT_FALSE(saved);
    }
    d = openPacket(std::nullopt);
    // The whole balance may be spent, and leading zeros are harmless: 007 counts as 7 shares.
    QTest::keyClicks(d->pointsField(), "500");
    QTest::keyClicks(d->sharesField(), "007");
    EXPECT_EQ(d->shares(), 7);
    tap(named("durationChip", "7天"));
    press("saveButton");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (Json{{"totalGold", 500}, {"totalCount", 7}, {"expireDays", 7}}));

    // Without a user the balance is 0, so even 1 point in 1 share, which passes the other checks,
    // is too much.
    signOut();
    d = openPacket(Json{{"totalGold", 1}, {"totalCount", 1}});
    EXPECT_EQ(texts("balanceValue"), QStringList{"0"});
    press("saveButton");
    EXPECT_EQ(nextToast(), "红包总积分不能超过当前积分");
}

// Uses the page opener instead of the fixture's open(), so the result has to arrive through the
// callback given to it. The rejected post puts the editor into its re-edit mode, and a reply with
// status "2" is reported as published.
TEST_F(CirclePostEditorTest, TheTabAndTheOpenerOpenTheEditorInTheirModes) {
    std::optional<CirclePostEditorSubmitResult> got;
    CirclePageOpeners::showPostEditor([&](const CirclePostEditorSubmitResult& r) { got = r; },
                                      CirclePostEntity::fromJson(rejected()));
    settle();
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(texts("dialogTitle"), QStringList{"重新编辑"});
    reply("/app/circle/post/submit", ok({{"id", 32}, {"status", "2"}}));
    state()._requestSubmit();
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(got->published);
    EXPECT_EQ(got->post->id, 32);
}

// Saves screenshots under /tmp/posteditor. The editor shots are also checked for width and theme,
// while the two dialogs are only captured.
TEST_F(CirclePostEditorTest, TheEditorAsAWriterSeesIt) {
    QDir().mkpath(QStringLiteral("/tmp/posteditor"));
    signIn({{"gold", 300}, {"communityRole", "1"}});
    struct Shot {
        const char* name;
        std::optional<Json> post;
        bool points;
    };
    const QList<Shot> shots = {
        {"editor_new", std::nullopt, false},
        {"editor_edit", published({{"topic", {{"name", "写作日常"}}}}), false},
        {"editor_reedit", rejected({{"reviewReason", "含广告"}}), false},
        {"editor_points", std::nullopt, true},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        for (const bool dark : {false, true}) {
            // The theme is set before the editor is built again, so no widget is carried over from
            // the previous theme.
            tvlo::test::useTheme(window.get(), dark);
            overlay().reset();
            PcScreenUtil::instance().setWindowSize(QSize(1000, 900));
            window->resize(1000, 900);
            open(shot.post);
            if (!shot.post) {
                fill(QStringLiteral("第一次发帖"), QStringLiteral("今天写了三千字，分享一下心得。"));
            }
            // The sample poll goes only to the new normal post, because a points post drops it and
            // an edit doesn't carry one.
            if (shot.points) {
                state()._setPointsUnlock(true);
                state().unlockGoldController->setText("20");
            } else if (!shot.post) {
                state().pollData = Json{{"title", "更新频率"}, {"durationDays", 7}, {"optionList", Json::array({"日更", "周更"})}};
                state().rebuild();
            }
            settle();
            // The editor widget is wider than its 840 panel by the frame's shadow room on both
            // sides.
            EXPECT_EQ(editor()->width(), 840 + 2 * CircleMemberDialogFrame::shadowRoom);
            const QString file = QString::fromLatin1(shot.name) + (dark ? "_dark" : "_light");
            const QImage img = tvlo::test::capturePng(window.get(), file);
            img.save(QStringLiteral("/tmp/posteditor/") + file + QStringLiteral(".png"));
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), topContent()), dark, 300));
        }
    }
    // The dialogs are shown without an editor beneath them, and their callbacks are empty because
    // nothing gets saved here.
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        for (const bool packet : {false, true}) {
            overlay().reset();
            if (packet) {
                _CircleRedPacketDialog::show(Json{{"totalGold", 100}, {"totalCount", 3}}, [](const Json&) {});
            } else {
                _CirclePollDialog::show(Json{{"title", "更新频率"}, {"optionList", Json::array({"日更", "周更", "月更"})}},
                                        [](const Json&) {});
            }
            settle();
            const QString file = QString::fromLatin1(packet ? "red_packet" : "poll") + (dark ? "_dark" : "_light");
            const QImage img = tvlo::test::capturePng(window.get(), file);
            img.save(QStringLiteral("/tmp/posteditor/") + file + QStringLiteral(".png"));
        }
    }
    // The last pass ended in the dark theme, so light is put back.
    tvlo::test::useTheme(window.get(), false);
}
