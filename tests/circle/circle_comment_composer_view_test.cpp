// The composer view with its tool check and the three panels, driven like a writer drives
// them: configuration states, panels opening and closing with the focus, the sign-in prompt,
// mentions from the friends panel, the locked draft, the counter, and the image tiles.
#include "circle_comment_composer_fixture.h"

#include "pages/circle/comments/circle_comment_composer_widget.h"
#include "pages/circle/comments/circle_comment_panels.h"
#include "pages/circle/widgets/circle_style.h"
#include "widget/text_fields.h"

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextLayout>

// Puts the real view over the fixture's draft and finds its parts by object name. The view
// rebuilds its widgets when the composer changes, so the helpers look them up afresh on every call
// and tests should not keep the pointers across a change.
class CircleCommentComposerViewTest : public CircleCommentComposerTest {
protected:
    void SetUp() override {
        CircleCommentComposerTest::SetUp();
        window->resize(640, 760);
        // Focus moves only inside the active window.
        QApplication::setActiveWindow(window.get());
    }
    void TearDown() override {
        // The view holds a plain pointer to the composer, so it has to go before the base class
        // destroys the draft. Deleting a null view is fine for tests that made none.
        delete view;
        CircleCommentComposerTest::TearDown();
    }
    // The view over the fixture's draft, its configuration loaded.
    void make(bool waitForConfig = true) {
        delete view;
        // The view starts loading the configuration itself. It takes replyTo when built, so a test
        // sets that before make(), and it reports send and cancel through the callbacks, counted
        // here.
        view = new CircleCommentComposerWidget(
            composer.get(), postId, replyTo, [this] { ++submits; }, [this] { ++cancels; }, window.get());
        view->setGeometry(10, 10, 600, 700);
        view->show();
        if (waitForConfig) {
            EXPECT_TRUE(waitUntil([&] { return !composer->configLoading(); }));
        }
        settle();
    }
    CircleCommentAction* action(const QString& name) {
        // Replaced widgets waiting for their deferred deletion would still be found under the same
        // name; sending those events first leaves the current ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* a : view->findChildren<CircleCommentAction*>(name)) {
            // Visibility is judged relative to the view, so hidden tools are passed over whatever
            // the state of the window.
            if (a->isVisibleTo(view)) {
                return a;
            }
        }
        return nullptr;
    }
    // Returns the labels of all matches, so comparing with a list of one also shows that there is
    // only one such action.
    QStringList actionLabels(const QString& name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList out;
        for (auto* a : view->findChildren<CircleCommentAction*>(name)) {
            if (a->isVisibleTo(view)) {
                out << a->label();
            }
        }
        return out;
    }
    void tap(const QString& name) {
        CircleCommentAction* a = action(name);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(a, nullptr) << name.toStdString();
        QTest::mouseClick(a, Qt::LeftButton);
        settle();
    }
    template <class T = QWidget> T* visible(const QString& name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (T* w : view->findChildren<T*>(name)) {
            if (w->isVisibleTo(view)) {
                return w;
            }
        }
        return nullptr;
    }
    QString labelText(const QString& name) {
        auto* l = visible<QLabel>(name);
        // A missing label reads as empty text, so comparing with a non-empty text also checks that
        // the label is there.
        return l ? l->text() : QString();
    }
    // `reopen` builds a stateful panel afresh in each theme (its colours are taken when built).
    void capture(const QString& name, const std::function<void()>& reopen = {}) {
        // Light and dark in turn. The change notification after each switch lets the view take up
        // the new colours, and reopen runs only then, so a stateful panel is built in the right
        // theme.
        for (const bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            composer->notifyChanged();
            if (reopen) {
                reopen();
            }
            settle();
            // As the bottom bar's box holds it: as high as it asks to be.
            view->resize(600, view->sizeHint().height());
            settle();
            const QString folder = QDir(appSupport.dataHome()).filePath(QStringLiteral("composer"));
            QDir().mkpath(folder);
            const QImage img = tvlo::test::capturePng(view, name + (dark ? "_dark" : "_light"));
            img.save(QStringLiteral("%1/%2_%3.png").arg(folder, name, dark ? "dark" : "light"));
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, img.rect(), dark, 100)) << name.toStdString();
        }
        // Theme and geometry go back to what make() set, so that a test can carry on after a
        // capture.
        tvlo::test::useTheme(window.get(), false);
        composer->notifyChanged();
        view->setGeometry(10, 10, 600, 700);
        settle();
    }

    CircleCommentComposerWidget* view = nullptr;
    std::optional<QString> replyTo;
    int submits = 0;
    int cancels = 0;
};

TEST_F(CircleCommentComposerViewTest, ConfigurationStatesShowTheToolsOrTheOfferToLoadThem) {
    PeerResponse slow = PeerResponse::json(Json{{"status", 200}, {"data", {{"version", 2}}}});
    // Holding the reply keeps the view in its loading state until releaseHeld().
    stand("/app/circle/comment/config", std::move(slow).heldBy(held));
    make(false);
    EXPECT_EQ(actionLabels("toolLoadConfig"), QStringList{"加载工具中"});
    // The offer is shown but cannot be pressed while a load is under way.
    EXPECT_FALSE(action("toolLoadConfig")->isActionEnabled());
    releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !composer->configLoading(); }));
    settle();
    // Version 2 brings no tools, so the same action turns from a progress note into an offer to
    // ask again.
    EXPECT_EQ(actionLabels("toolLoadConfig"), QStringList{"加载评论工具"});
    EXPECT_EQ(action("toolEmoji"), nullptr);
    capture(QStringLiteral("composer_no_tools"));

    // Asked again, a version-1 reply without packs turns the tools on with an empty panel.
    stand("/app/circle/comment/config", PeerResponse::json(configJson(nullptr)));
    // Tapping asks the peer once more, so the version 1 reply had to be in place first.
    tap("toolLoadConfig");
    ASSERT_TRUE(waitUntil([&] { return composer->richCommentsEnabled(); }));
    settle();
    EXPECT_EQ(actionLabels("toolEmoji"), QStringList{"表情"});
    EXPECT_NE(action("toolImages"), nullptr);
    EXPECT_NE(action("toolFriends"), nullptr);
    tap("toolEmoji");
    EXPECT_EQ(view->panel(), CircleCommentComposerWidget::Panel::emoji);
    // Rich comments do not depend on packs: the emoji tool is there and its panel opens with a
    // note in place of cells.
    EXPECT_EQ(labelText("emojiEmpty"), "暂无可用表情");
}

// Input focus and panel exclude each other: opening a panel takes the focus from the input,
// focusing the input closes the panel, and the tool's second tap does both by acting as a keyboard
// button.
TEST_F(CircleCommentComposerViewTest, PanelsCloseOnFocusAndOnTheirOwnButton) {
    make();
    tap("toolEmoji");
    ASSERT_EQ(view->panel(), CircleCommentComposerWidget::Panel::emoji);
    EXPECT_EQ(actionLabels("toolEmoji"), QStringList{"键盘"});
    EXPECT_TRUE(action("toolEmoji")->isSelected());
    ASSERT_NE(visible("commentEmojiPanel"), nullptr);
    capture(QStringLiteral("composer_emoji_panel"));

    // Choosing an emoji keeps the panel open and the token goes in.
    auto* cell = visible("emojiCell");
    ASSERT_NE(cell, nullptr);
    QTest::mouseClick(cell, Qt::LeftButton);
    settle();
    EXPECT_EQ(view->panel(), CircleCommentComposerWidget::Panel::emoji);
    // The draft was empty, so the emoji is its first part. It is a real emoji part, unlike a token
    // typed by hand.
    EXPECT_EQ(composer->textController()->document().parts.value(0).type, "emoji");

    view->input()->setFocus();
    settle();
    EXPECT_EQ(view->panel(), CircleCommentComposerWidget::Panel::none) << "focusing the input closes it";

    tap("toolEmoji");
    ASSERT_EQ(view->panel(), CircleCommentComposerWidget::Panel::emoji);
    // The input was focused just before, so this shows that opening the panel took the focus away.
    EXPECT_FALSE(view->input()->hasFocus());
    tap("toolEmoji"); // now "键盘"
    EXPECT_EQ(view->panel(), CircleCommentComposerWidget::Panel::none);
    EXPECT_TRUE(view->input()->hasFocus());
}

// A tool tapped while signed out opens the sign-in dialog in place of its panel. The dialog is
// recognised by the tag that the view's access check gives it.
TEST_F(CircleCommentComposerViewTest, SignedOutAToolOpensTheSignInAndActsNot) {
    make();
    signOut();
    settle();
    type(QStringLiteral("留着"));
    // Read after the sign-out has settled, so the wait below answers only to the new draft that
    // signing in starts.
    const int revision = composer->draftRevision();
    tap("toolImages");
    EXPECT_EQ(view->panel(), CircleCommentComposerWidget::Panel::none);
    bool tagged = false;
    for (OverlayEntry* e : overlay().dialogs()) {
        tagged = tagged || e->tag() == view->access()->loginTag();
    }
    EXPECT_TRUE(tagged) << view->access()->loginTag().toStdString();
    EXPECT_TRUE(view->access()->loginTag().startsWith("circle-comment-login-"));
    EXPECT_TRUE(picker.fileListAnswers.empty());
    // Signing in is another session: the draft starts over.
    overlay().reset();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return composer->draftRevision() > revision; }));
    EXPECT_TRUE(composer->textController()->text().isEmpty());
}

TEST_F(CircleCommentComposerViewTest, FriendsSearchOncePerPauseAndAMentionClosesThePanel) {
    const QByteArray friendsPath = "/app/circle/friends";
    // Two pages are announced, so the panel offers to load more. The second friend has no nick and
    // is listed under the general word 用户.
    stand(friendsPath, PeerResponse::json(page(1, 2, Json::array({{{"id", 5}, {"nick", "小鱼"}}, {{"id", 6}}}))));
    make();
    tap("toolFriends");
    ASSERT_TRUE(waitUntil([&] { return requestsTo(friendsPath).size() == 1 && visible("friendRow"); }));
    settle();
    QStringList rows;
    for (QWidget* w : view->findChildren<QWidget*>("friendRow")) {
        if (w->isVisibleTo(view))
            rows << w->accessibleName();
    }
    EXPECT_EQ(rows, (QStringList{"提及小鱼", "提及用户"}));
    capture(QStringLiteral("composer_friends_panel"), [&] {
        // Toggling the open panel closes it and toggling again builds a new one, which picks up
        // the current theme and loads the friends anew.
        ErrorZone::spawn(view->_toggle(CircleCommentComposerWidget::Panel::friends));
        ErrorZone::spawn(view->_toggle(CircleCommentComposerWidget::Panel::friends));
        EXPECT_TRUE(waitUntil([&] { return visible("friendRow"); }));
    });
    // The captures loaded the list several times; the counts below start from zero.
    forget();

    // A failed page 2, then "重试" asks for page 2 again.
    script(friendsPath, PeerResponse::json(Json{{"status", 500}, {"message", "好友加载失败"}}));
    tap("friendMore");
    ASSERT_TRUE(waitUntil([&] { return requestsTo(friendsPath).size() == 1 && visible("friendRetry"); }));
    EXPECT_EQ(labelText("friendError"), "好友加载失败");
    tap("friendRetry");
    ASSERT_TRUE(waitUntil([&] { return requestsTo(friendsPath).size() == 2; }));
    // The failure did not move the page on, so the retry asks for page 2 again and not for page 3.
    EXPECT_EQ(pageOf(requestsTo(friendsPath)[0]), 2);
    EXPECT_EQ(pageOf(requestsTo(friendsPath)[1]), 2);
    // The second page has to arrive before the requests are forgotten and the search begins.
    drain();

    // Three keystrokes within 300 ms are one request, with the keyword.
    forget();
    stand(friendsPath, PeerResponse::json(page(1, 1, Json::array())));
    auto* search = visible<CenteredSingleLineTextField>("friendSearch");
    ASSERT_NE(search, nullptr);
    for (const QString& k : {QStringLiteral("小"), QStringLiteral("小鱼"), QStringLiteral("小鱼 ")}) {
        search->edit()->setText(k);
        // The edits fall at 0, 100 and 200 ms and each starts the pause over. After the loop the
        // last one has waited only 100 ms, so nothing has been sent yet.
        clock.advance(100);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(requestsTo(friendsPath).isEmpty());
    clock.advance(CircleCommentFriendsPanel::searchDelayMs);
    ASSERT_TRUE(waitUntil([&] { return visible("friendEmpty"); }));
    const QList<RecordedRequest> searched = requestsTo(friendsPath);
    ASSERT_EQ(searched.size(), 1);
    // The trailing blank of the last edit is trimmed from the keyword.
    EXPECT_EQ(queryValue(searched[0], "keyword"), "小鱼");
    EXPECT_EQ(queryValue(searched[0], "pageSize"), "20");
    // A new keyword starts at page 1 although page 2 had been loaded for the old list.
    EXPECT_EQ(pageOf(searched[0]), 1);
    EXPECT_EQ(labelText("friendEmpty"), "暂无符合条件的好友");

    // A mention closes the panel with the caret after the mention and its blank.
    stand(friendsPath, PeerResponse::json(page(1, 1, Json::array({{{"id", 5}, {"nick", "小鱼"}}}))));
    // Emptying the field is a search as well; it brings the friend back as a row to click.
    search->edit()->setText(QString());
    clock.advance(CircleCommentFriendsPanel::searchDelayMs + 1);
    ASSERT_TRUE(waitUntil([&] { return visible("friendRow"); }));
    QTest::mouseClick(visible("friendRow"), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->panel(), CircleCommentComposerWidget::Panel::none);
    EXPECT_EQ(composer->textController()->text(), "@小鱼 ");
    // The caret counts @, 小, 鱼 and the blank: 4.
    EXPECT_EQ(view->input()->textCursor().position(), 4);
    EXPECT_TRUE(view->input()->hasFocus());
}

// The colour comes and goes with the input method's composition, while the mention itself stays in
// the controller throughout.
TEST_F(CircleCommentComposerViewTest, MentionsAreColouredExceptWhileComposing) {
    make();
    CircleAuthorEntity f;
    f.id = 5;
    f.nick = QStringLiteral("小鱼");
    ASSERT_TRUE(composer->mention(f));
    settle();
    auto coloured = [&] {
        // Looks at the layout's extra formats, which affect painting only and leave the document's
        // own character formats alone.
        for (const QTextLayout::FormatRange& r : view->input()->document()->firstBlock().layout()->formats()) {
            if (r.format.foreground().color() == CircleStyle::accentColor()) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(coloured());
    view->input()->setFocus();
    // ni is preedit text: shown in the field but not yet part of the document. The colour has to
    // be gone until it is committed.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(view->input(), &composing);
    EXPECT_FALSE(coloured());
    EXPECT_EQ(composer->textController()->mentions().size(), 1);
    // This event carries no preedit text, so it ends the composition, and 你 goes in after the
    // mention's blank.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QCoreApplication::sendEvent(view->input(), &commit);
    EXPECT_EQ(composer->textController()->text(), "@小鱼 你");
    EXPECT_EQ(composer->textController()->mentions().size(), 1);
    EXPECT_TRUE(coloured());
    // Typed by the writer, the text reaches the controller with its mention kept.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("好"));
    // The key code is 0; what gets inserted is the text the event carries. The edit passes from
    // the widget to the controller without turning the mention into plain text.
    QCoreApplication::sendEvent(view->input(), &press);
    EXPECT_EQ(composer->textController()->text(), "@小鱼 你好");
    EXPECT_EQ(composer->textController()->mentions().size(), 1);
}

TEST_F(CircleCommentComposerViewTest, ALockedDraftIsReadOnlyWithItsNote) {
    // Set before make(), since the view is given it when built. It brings the cancel action and
    // the reply placeholder checked below.
    replyTo = QStringLiteral("阿青");
    make();
    type(QStringLiteral("等结果"));
    tap("toolEmoji");
    // The panel is open before the draft locks, so its absence afterwards shows that locking
    // closed it.
    ASSERT_EQ(view->panel(), CircleCommentComposerWidget::Panel::emoji);
    // Sent through the composer directly, so submits is still 0 when the button is tapped at the
    // end.
    ASSERT_TRUE(submitTimingOut());
    ASSERT_TRUE(composer->resultUnknown());
    settle();
    EXPECT_TRUE(view->input()->isReadOnly());
    EXPECT_EQ(visible("commentEmojiPanel"), nullptr) << "no panel while locked";
    for (const char* tool : {"toolEmoji", "toolImages", "toolFriends", "commentCancelReply"}) {
        ASSERT_NE(action(tool), nullptr) << tool;
        EXPECT_FALSE(action(tool)->isActionEnabled()) << tool;
    }
    EXPECT_EQ(actionLabels("commentSend"), QStringList{"重试发送"});
    // Sending is the one action left on, because a resend is what settles the result and unlocks
    // the draft.
    EXPECT_TRUE(action("commentSend")->isActionEnabled());
    EXPECT_EQ(labelText("commentUnknownNote"), "发送结果尚未确认，请重试确认结果。原内容已保留。");
    EXPECT_EQ(view->input()->placeholderText(), "写下你的回复");
    capture(QStringLiteral("composer_locked"));
    tap("commentSend");
    EXPECT_EQ(submits, 1);
}

// The image counts as one: 999 letters show as 1000/1000 in the muted colour and can be sent; one
// letter more gives 1001, the title colour and a disabled button.
TEST_F(CircleCommentComposerViewTest, TheCounterTurnsToTheTitleColourPastTheLimit) {
    make();
    ASSERT_TRUE(pickFiles(pictures(1)));
    type(QString(999, QLatin1Char('a')));
    settle();
    EXPECT_EQ(labelText("commentCounter"), "1000/1000");
    EXPECT_EQ(visible<QLabel>("commentCounter")->palette().color(QPalette::WindowText), CircleStyle::mutedTextColor());
    EXPECT_TRUE(action("commentSend")->isActionEnabled());
    type(QString(1000, QLatin1Char('a')));
    settle();
    EXPECT_EQ(labelText("commentCounter"), "1001/1000");
    EXPECT_EQ(visible<QLabel>("commentCounter")->palette().color(QPalette::WindowText), ThemeUtil::titleColor());
    EXPECT_FALSE(action("commentSend")->isActionEnabled());
}

// Takes the tiles from the empty panel through failed uploads and a retry under way to a full
// draft, checking at each step which actions are offered.
TEST_F(CircleCommentComposerViewTest, ImageTilesOfferWhatTheDraftAllows) {
    make();
    tap("toolImages");
    ASSERT_NE(visible("commentImagePickerLarge"), nullptr);
    EXPECT_EQ(visible("commentImagePickerLarge")->accessibleName(), "点击选择图片");
    capture(QStringLiteral("composer_images_empty"));

    // Two refusals, one for each picture, so both tiles end up failed with an object in storage.
    script("/app/qny/resource/confirm", PeerResponse::json(Json{{"status", 400}, {"message", "确认失败"}}));
    script("/app/qny/resource/confirm", PeerResponse::json(Json{{"status", 400}, {"message", "确认失败"}}));
    ASSERT_TRUE(pickFiles(pictures(2)));
    settle();
    EXPECT_EQ(labelText("attachmentsHeader"), "已选择 2/9 张");
    ASSERT_NE(visible("commentImagePicker"), nullptr);
    EXPECT_EQ(visible("commentImagePicker")->accessibleName(), "继续添加");
    capture(QStringLiteral("composer_images"));

    // While one uploads, retry and picker are off; removal stays on the image not busy.
    storage.setHandler([this](const RecordedRequest&) {
        return PeerResponse::json(Json{{"key", "circle_comments/slow.jpg"}}).heldBy(held);
    });
    CircleCommentAttachmentRef failed = composer->images()[0];
    ASSERT_TRUE(failed->errorText);
    // The failed image's stored object must go first: the retry runs against the slow put.
    bool done = false;
    ErrorZone::spawn(finish(composer->uploadImage(failed, postId), &done));
    // Two files arrived with the pick, so the third is the retry's. By then the old object has
    // been removed and the new token fetched.
    ASSERT_TRUE(waitUntil([&] { return storage.requests().size() >= 3; }));
    settle();
    EXPECT_EQ(visible("commentImagePicker")->accessibleName(), "上传中");
    EXPECT_FALSE(visible("commentImagePicker")->property("pickerEnabled").toBool());
    QList<bool> retries, removals;
    for (auto* a : view->findChildren<CircleCommentAction*>("tileRetry")) {
        if (a->isVisibleTo(view))
            retries << a->isActionEnabled();
    }
    for (auto* a : view->findChildren<CircleCommentAction*>("tileRemove")) {
        if (a->isVisibleTo(view))
            removals << a->isActionEnabled();
    }
    // The uploading tile shows no retry at all; the one found belongs to the other image and waits
    // for the upload to end.
    EXPECT_EQ(retries, QList<bool>{false}) << "the second image's retry";
    // The first tile is busy and cannot be removed, the second can.
    EXPECT_EQ(removals, (QList<bool>{false, true}));
    releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The counter sits behind a shared pointer, so the lambda can raise it without being mutable
    // and copies of the handler share it. Each upload gets a key of its own: k1, k2 and so on.
    storage.setHandler([n = std::make_shared<int>(0)](const RecordedRequest&) {
        return PeerResponse::json(Json{{"key", QStringLiteral("circle_comments/k%1.jpg").arg(++*n).toStdString()}});
    });
    settle();

    // A tile whose file is gone still shows, with its actions.
    QFile::remove(composer->images()[1]->file);
    // 2 + 7 = 9 fills the draft, so the picker disappears and the header says that the limit is
    // reached.
    ASSERT_TRUE(pickFiles(pictures(7)));
    settle();
    EXPECT_EQ(labelText("attachmentsHeader"), "已选择 9/9 张，已达上限");
    EXPECT_EQ(visible("commentImagePicker"), nullptr);
    EXPECT_NE(visible("thumbUnavailable"), nullptr);
    capture(QStringLiteral("composer_images_full"));
}

TEST(CircleCommentEmojiGridTest, ColumnsCellsAndHeightFollowTheWidth) {
    struct Case {
        double width;
        bool stickers;
        int count;
        int columns;
        double cell;
        double height;
    };
    // Emoji widths divide by 44: 300 gives 6 columns and 88 gives 2. Four emoji in 2 columns make
    // 2 rows, 2 x 40 + 8 = 88, well under the cap of 220. The single sticker in the last row comes
    // to 80 + 12 + 28.6 + 8 = 128.6.
    const QList<Case> cases = {
        {300, false, 32, 6, 30, 220},        // 6 rows of 40 + 8 = 248, capped
        {88, false, 4, 2, 30, 88},           // 2 rows
        {30, false, 1, 1, 22, 48},           // below 44: still one column
        {8, false, 1, 1, 0, 48},             // 8 or less: cells of side 0
        {1000, false, 32, 8, 30, 168},       // at most 8 columns: 4 rows
        {400, true, 24, 4, 80, 220},         // stickers: floor(400 / 96) = 4
        {90, true, 1, 1, 80, 80 + 12 + 2 * 1.3 * 11 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const auto m = CircleCommentEmojiGridMetrics::of(c.width, c.stickers, c.count);
        EXPECT_EQ(m.columns, c.columns);
        EXPECT_DOUBLE_EQ(m.cell, c.cell);
        EXPECT_NEAR(m.height, c.height, 1e-9);
    }
}

TEST_F(CircleCommentComposerViewTest, TheToolbarsTwoGroupsShareALineOrWrapOnNarrowWidths) {
    make();
    for (const int width : {600, 180}) {
        SCOPED_TRACE(width);
        // heightForWidth gives no positive height when the layout does not depend on the width;
        // the size hint is used then.
        view->resize(width, view->heightForWidth(width) > 0 ? view->heightForWidth(width) : view->sizeHint().height());
        settle();
        QWidget* tools = visible(QStringLiteral("commentTools"));
        QWidget* sending = visible(QStringLiteral("commentSending"));
        ASSERT_TRUE(tools && sending);
        // Both rectangles are mapped into the view, so they can be compared whatever their parents
        // are.
        const QRect t(tools->mapTo(view, QPoint()), tools->size());
        const QRect s(sending->mapTo(view, QPoint()), sending->size());
        // right() is the last pixel column inside the rectangle, so width() - 1 is the furthest it
        // may reach.
        EXPECT_LE(s.right(), view->width() - 1) << "the send button stays in sight";
        if (width == 600) {
            // Each group starts above the other's lower edge: they overlap in height and so share
            // a line, even if their heights differ.
            EXPECT_LT(t.top(), s.bottom());
            EXPECT_LT(s.top(), t.bottom()) << "one line";
            EXPECT_GT(s.left(), t.right());
        } else {
            EXPECT_GE(s.top(), t.bottom()) << "the counter and send button wrap below the tools";
        }
    }
}

// The spacing has to hold for text set as a whole and for a line inserted later, so the text comes
// in both ways.
TEST_F(CircleCommentComposerViewTest, TheInputsLinesAreLaidOutAtOnePointFourTheirHeight) {
    make();
    auto* input = visible<QTextEdit>(QStringLiteral("commentInput"));
    ASSERT_NE(input, nullptr);
    input->setPlainText(QStringLiteral("一\n二"));
    input->moveCursor(QTextCursor::End);
    input->insertPlainText(QStringLiteral("\n三"));
    QCoreApplication::processEvents();
    // Lines follow each other at 1.4 times their natural height.
    QAbstractTextDocumentLayout* layout = input->document()->documentLayout();
    int blocks = 0;
    // Each block is measured against the one after it, so the last has no turn: the three lines 一,
    // 二 and 三 give two distances.
    for (QTextBlock b = input->document()->begin(); b.next().isValid(); b = b.next(), ++blocks) {
        // A block not laid out yet has no lines, and lineAt(0) would then have nothing to measure.
        ASSERT_GT(b.layout()->lineCount(), 0);
        const qreal natural = b.layout()->lineAt(0).height();
        const qreal pitch = layout->blockBoundingRect(b.next()).top() - layout->blockBoundingRect(b).top();
        // The distance between two tops is compared, with 1.5 pixels allowed for rounding: a
        // natural height of 20 asks for 28. A wrapped block counts each of its lines.
        EXPECT_NEAR(pitch, b.layout()->lineCount() * natural * 1.4, 1.5) << blocks;
    }
    // Without this the test would pass even if the loop had never run.
    EXPECT_GE(blocks, 2);
}
