#include "pages/circle/circle_page_openers.h"

#include "utils/error_zone.h"
#include "utils/hud_util.h"

namespace {
void circleUnavailable(const char* feature) {
    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(feature) + QStringLiteral("暂不可用")));
}
} // namespace

namespace CirclePageOpeners {

void showPostDetail(PostDetailArgs) { circleUnavailable("帖子详情"); }

void showUserProfile(qint64, std::function<void()>, CircleTopicCallback) { circleUnavailable("用户主页"); }

void showUserList(UserListArgs args) { circleUnavailable(args.blockMode ? "黑名单管理" : "用户列表"); }

void showCheckIn(std::optional<CircleCheckInStatusEntity>, std::function<void()>, CircleTopicCallback) {
    circleUnavailable("签到中心");
}

void showMessages(int, std::function<void()>, std::function<void()>, CircleTopicCallback) {
    circleUnavailable("互动消息");
}

void showPostEditor(std::function<void(const CirclePostEditorSubmitResult&)>) { circleUnavailable("编辑帖子"); }

} // namespace CirclePageOpeners
