/*
 * Each opener builds its dialog as a local object, hands it the caller's data and callbacks and
 * calls show() on it. Callers need the declarations of these functions and none of the dialog
 * headers. Arguments come in by value and are moved on, because one call fills one dialog. The
 * dialog object ends with the opener, after show() has returned.
 */
#include "pages/circle/circle_page_openers.h"

#include "pages/circle/detail/circle_post_detail_dialog.h"
#include "pages/circle/editor/circle_post_editor_dialog.h"
#include "pages/circle/members/circle_check_in_dialog.h"
#include "pages/circle/members/circle_message_dialog.h"
#include "pages/circle/members/circle_user_list_dialog.h"
#include "pages/circle/members/circle_user_profile_dialog.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"

namespace CirclePageOpeners {

// Everything is handed over before show(), which is the last call made on the dialog. The
// callbacks and the post record are moved out of args, so args is spent afterwards.
void showPostDetail(PostDetailArgs args) {
    CirclePostDetailDialog dialog;
    dialog.postId = args.postId;
    dialog.initialPost = std::move(args.initialPost);
    dialog.onChanged = std::move(args.onChanged);
    dialog.onPostChanged = std::move(args.onPostChanged);
    dialog.onListChanged = std::move(args.onListChanged);
    dialog.onTopicSelected = std::move(args.onTopicSelected);
    dialog.scrollToComments = args.scrollToComments;
    dialog.manageMode = args.manageMode;
    dialog.show();
}

// The dialog is a temporary that lives to the end of the full expression, so it exists for the
// whole of the show() call.
void showUserProfile(qint64 userId, std::function<void()> onChanged, CircleTopicCallback onTopicSelected) {
    CircleUserProfileDialog{userId, std::move(onChanged), std::move(onTopicSelected)}.show();
}

void showUserList(UserListArgs args) {
    CircleUserListDialog dialog;
    dialog.title = std::move(args.title);
    dialog.api = std::move(args.api);
    dialog.emptyText = std::move(args.emptyText);
    dialog.blockMode = args.blockMode;
    dialog.onChanged = std::move(args.onChanged);
    dialog.onTopicSelected = std::move(args.onTopicSelected);
    dialog.show();
}

void showCheckIn(std::optional<CircleCheckInStatusEntity> status, std::function<void()> onChanged,
                 CircleTopicCallback onTopicSelected) {
    CircleCheckInDialog{std::move(status), std::move(onChanged), std::move(onTopicSelected)}.show();
}

void showMessages(int initialType, std::function<void()> onChanged, std::function<void()> onUnreadChanged,
                  CircleTopicCallback onTopicSelected) {
    CircleMessageDialog{initialType, std::move(onChanged), std::move(onUnreadChanged), std::move(onTopicSelected)}
        .show();
}

void showPostEditor(std::function<void(const CirclePostEditorSubmitResult&)> onSubmitted,
                    std::optional<CirclePostEntity> post) {
    CirclePostEditorDialog dialog;
    // The optional goes in as it came, so a call without a post reaches the dialog with an empty
    // one.
    dialog.post = std::move(post);
    dialog.onSubmitted = std::move(onSubmitted);
    dialog.show();
}

} // namespace CirclePageOpeners
