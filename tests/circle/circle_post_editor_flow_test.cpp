// The whole post editor on screen against the API and storage peers: content typed with a
// mention from the friend dialog, a picture picked and uploaded under the placeholder post, a
// topic chosen in the topic dialog, then the submit and the body that reached the peer.
#include "circle_post_image_fixture.h"

#include "pages/circle/editor/circle_post_content_field.h"
#include "pages/circle/editor/circle_post_content_mention_dialog.h"
#include "pages/circle/editor/circle_post_editor_dialog.h"
#include "pages/circle/editor/circle_post_image_grid.h"
#include "pages/circle/editor/circle_post_topic_select_dialog.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/pc_screen_util.h"
#include "widget/desktop_dialog_action_button.h"

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

// Adds the editor's window size and lookup to the picture fixture, which provides the file picker
// answers, the stored uploads and the temporary copies the test checks.
class CirclePostEditorFlowTest : public CirclePostImageTest {
protected:
    void SetUp() override {
        CirclePostImageTest::SetUp();
        PcScreenUtil::instance().setWindowSize(QSize(1200, 900));
        window->resize(1200, 900);
    }
    _CirclePostEditorContent* editor() {
        for (OverlayEntry* e : overlay().dialogs()) {
            // The tag picks out the editor even when a friend or topic dialog lies over it, and an
            // entry already closing is passed over, which lets the test check for null after the
            // submit.
            if (e->state() != OverlayEntry::State::closing && e->tag() == "circle_post_editor_dialog") {
                return qobject_cast<_CirclePostEditorContent*>(e->content());
            }
        }
        return nullptr;
    }
    // Chinese text arrives as an input method's commit, as it does from a writer's keyboard.
    static void commit(QWidget* target, const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        // The event goes straight to the target and is handled before sendEvent returns, so the
        // text is in place for the next step.
        QCoreApplication::sendEvent(target, &event);
        QCoreApplication::processEvents();
    }
};

// One pass per theme goes through the same steps in order: title, mention, picture, topic, submit.
// Each step is checked on the form first, and the request body then shows that all of them were
// joined into one post.
TEST_F(CirclePostEditorFlowTest, AMentionAPictureAndATopicReachTheSubmittedPost) {
    serve("/app/circle/friends",
          page(1, 1, Json::array({{{"id", 5}, {"nick", "安妮"}}, {{"id", 6}, {"nick", "白露"}}})));
    // The only topic served differs from the name typed later, so the name in the body can come
    // only from the typed text.
    serve("/app/circle/topic/search", {{"status", 200}, {"data", Json::array({{{"id", 3}, {"name", "网文日常"}}})}});
    serve("/app/circle/post/submit", {{"status", 200}, {"data", {{"id", 900}, {"status", "2"}, {"title", "开更"}}}});
    // The editor takes its colours when it opens, so each theme gets a form of its own.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        tvlo::test::useTheme(window.get(), dark);
        // Recorded requests pile up over both passes, so the counts are taken first and later
        // checks compare against them plus one.
        const qsizetype drafts = requestsTo("/app/circle/post/draft").size();
        const qsizetype submits = requestsTo("/app/circle/post/submit").size();
        // Worked out before the upload, from the number stored so far: with 0 stored, the expected
        // key is circle_image/stored-1.jpg.
        const QString key = QStringLiteral("circle_image/stored-%1.jpg").arg(stored + 1);
        QList<CirclePostEditorSubmitResult> results;
        CirclePostEditorDialog dialog;
        dialog.onSubmitted = [&](const CirclePostEditorSubmitResult& r) { results << r; };
        dialog.show();
        settle();
        _CirclePostEditorContent* content = editor();
        ASSERT_NE(content, nullptr);
        _CirclePostEditorContentState* state = content->state();

        auto* title = content->findChild<QLineEdit*>(QStringLiteral("postTitleField"));
        title->setFocus();
        commit(title, QStringLiteral("开更"));

        // The content field is the one with mentions: "@" opens the friends, a pick writes the token.
        auto* field = content->findChild<CirclePostContentField*>();
        ASSERT_NE(field, nullptr);
        field->editor()->setFocus();
        commit(field->editor(), QStringLiteral("今天和"));
        // The "@" is sent as a key press, unlike the committed text around it, and the friend
        // dialog must open in answer to it.
        QTest::keyClicks(field->editor(), QStringLiteral("@"));
        ASSERT_TRUE(waitForDialog(QStringLiteral("circleMentionFriendDialog")));
        auto* friends = qobject_cast<CircleMentionFriendDialogContent*>(topContent());
        // The dialog can be open before its friends have arrived; wait for both, because the pick
        // below takes the first entry.
        ASSERT_TRUE(waitUntil([&] { return friends->friends().size() == 2; }));
        friends->_pick(friends->friends().at(0));
        settle();
        commit(field->editor(), QStringLiteral("一起开更"));
        // The commits hold no spaces: "今天和" and "一起开更" end up on either side of " @安妮 ", so the
        // spaces around the mention come from the pick.
        EXPECT_EQ(state->contentController->text(), QStringLiteral("今天和 @安妮 一起开更"));

        // The picture goes up under a placeholder post and shows as the grid's cover.
        auto* grid = content->findChild<CirclePostEditorImageGrid*>();
        ASSERT_NE(grid, nullptr);
        // Compares the object itself, not its contents: a picture added through the grid must be
        // the one the form submits.
        EXPECT_EQ(grid->media(), state->media) << "one set of pictures for the form and the grid";
        // The picker's answer has to be queued before the click that asks for it. The 640 by 480
        // size comes back in the submitted image.
        picker.fileListAnswers.push_back(QStringList{writePicture("a.png", 640, 480)});
        auto* add = grid->findChild<CircleDialogButton*>(QStringLiteral("addImageButton"));
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
        // Waits for the busy flag to clear as well as for the image to appear, so the steps after
        // it run with the picture work finished.
        ASSERT_TRUE(waitUntil([&] { return state->media->images.size() == 1 && !state->media->imageBusy; }));
        settle();
        EXPECT_EQ(requestsTo("/app/circle/post/draft").size(), drafts + 1);
        ASSERT_EQ(grid->tiles().size(), 1);
        EXPECT_EQ(grid->tiles().first()->badges(), QStringList{"封面"});
        EXPECT_EQ(grid->findChild<QLabel*>(QStringLiteral("imageCount"))->text(), QStringLiteral("图片 1/9"));

        // A topic created by name arrives normalised.
        content->_showTopicSelectDialog();
        ASSERT_TRUE(waitForDialog(QStringLiteral("circleTopicSelectDialog")));
        auto* topics = qobject_cast<CircleTopicSelectDialogContent*>(topContent());
        // Spaces and hash signs are put on both sides on purpose: "  ##写作打卡# " must come out as
        // "写作打卡".
        topics->searchField()->setText(QStringLiteral("  ##写作打卡# "));
        QTest::keyClick(topics->searchField(), Qt::Key_Return);
        settle();
        EXPECT_EQ(state->topicController->text(), QStringLiteral("写作打卡"));
        EXPECT_NE(topContent(), static_cast<QWidget*>(topics));

        settle();
        // Captured before the submit, while the filled form is still open, under a separate name
        // for each theme so both pictures are kept.
        tvlo::test::capturePng(window.get(), dark ? QStringLiteral("circle_post_editor_joined_dark")
                                                  : QStringLiteral("circle_post_editor_joined_light"));

        auto* submit = content->findChild<DesktopDialogActionButton*>(QStringLiteral("submitButton"));
        ASSERT_NE(submit, nullptr);
        QTest::mouseClick(submit, Qt::LeftButton);
        // The callback marks the submit's success; the settle after it gives the editor time to
        // close before the checks below.
        ASSERT_TRUE(waitUntil([&] { return !results.isEmpty(); }));
        settle();
        // Exactly one new submit is required before reading on, so the last request is sure to
        // belong to this pass.
        ASSERT_EQ(requestsTo("/app/circle/post/submit").size(), submits + 1);
        const Json body = requestsTo("/app/circle/post/submit").last().json();
        EXPECT_EQ(body["title"], "开更");
        EXPECT_EQ(body["content"], "今天和 @安妮 一起开更");
        // The body carries the picked friend's id, 5, while the content holds only the nick.
        EXPECT_EQ(body["mentionUserIds"], Json::array({5}));
        EXPECT_EQ(body["topicName"], "写作打卡");
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(body["images"], (Json::array({{{"qiniuKey", JsonUtil::s(key)}, {"width", 640}, {"height", 480}}})));
        EXPECT_EQ(body["postId"], 900) << "the placeholder post the picture went under";
        // The served reply has status "2", which the result reports as published.
        EXPECT_TRUE(results.first().published);
        EXPECT_EQ(editor(), nullptr);
        EXPECT_TRUE(deletedKeys().isEmpty()) << "a published picture stays in storage";
        EXPECT_TRUE(tempCopies().isEmpty()) << "the temporary copy goes after the submit";
        // The callback refers to this pass's results list, so the overlay is reset while that list
        // still exists, and the next theme starts from a fresh overlay.
        overlay().reset();
    }
    // The last pass was dark, so the light theme is put back at the end.
    tvlo::test::useTheme(window.get(), false);
}
