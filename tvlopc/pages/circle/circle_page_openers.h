#pragma once
// The dialogs of the community that the tab and its search open but that come with other
// parts of the application (member profile, member lists, check-in centre, message centre,
// post detail, post editor). Each opener takes what its dialog needs; until the dialog is
// there it tells the writer that the function is not available yet.
#include "data/http/api.h"
#include "entity/circle/circle_member_records.h"
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/editor/circle_post_editor_state.h"

#include <functional>
#include <memory>
#include <optional>

using CirclePostRecord = std::shared_ptr<CirclePostEntity>;
using CircleTopicCallback = std::function<void(const CircleTopicEntity&)>;


namespace CirclePageOpeners {

struct PostDetailArgs {
    qint64 postId = 0;
    CirclePostRecord initialPost;
    std::function<void(CirclePostRecord post)> onPostChanged; // none: the post is gone
    std::function<void()> onListChanged;
    std::function<void()> onChanged; // optional
    CircleTopicCallback onTopicSelected;
    bool scrollToComments = false;
    bool manageMode = false;
};
void showPostDetail(PostDetailArgs args);

void showUserProfile(qint64 userId, std::function<void()> onChanged, CircleTopicCallback onTopicSelected);

struct UserListArgs {
    QString title;
    API api;
    QString emptyText;
    bool blockMode = false;
    std::function<void()> onChanged;
    CircleTopicCallback onTopicSelected;
};
void showUserList(UserListArgs args);

void showCheckIn(std::optional<CircleCheckInStatusEntity> status, std::function<void()> onChanged,
                 CircleTopicCallback onTopicSelected);

void showMessages(int initialType, std::function<void()> onChanged, std::function<void()> onUnreadChanged,
                  CircleTopicCallback onTopicSelected);

// Opens the post editor: a new post without `post`, else the edit of a published post or the
// re-edit of a rejected one.
void showPostEditor(std::function<void(const CirclePostEditorSubmitResult&)> onSubmitted,
                    std::optional<CirclePostEntity> post = std::nullopt);

} // namespace CirclePageOpeners
