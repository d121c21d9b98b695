/*
 * Carries out jumps for launch promotions, tasks and other callers by opening a link, opening a
 * screen, firing a tab event or showing a toast. jump settles the kind with normalizeJumpType and
 * passes internal ones to openInternalTarget, which matches the target's name; tasks go there
 * directly. Screens are reached through functions kept in a process-wide table, which
 * setScreenOpener must have filled before the jump. A screen without one gets a toast saying it is
 * unavailable.
 */
#include "services/navigation/app_jump_util.h"

#include "data/account/account.h"
#include "entity/app/launch_promotion_entity.h"
#include "entity/user/task_entity.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "extension/json_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/url_launch_util.h"

#include <QHash>

namespace {
QHash<int, AppJumpUtil::ScreenOpener>& jumpScreenOpeners() {
    static QHash<int, AppJumpUtil::ScreenOpener> openers;
    return openers;
}

void jumpToast(const QString& message) {
    ErrorZone::spawn(HUDUtil::showToast(message));
}

void openJumpScreen(AppJumpScreen screen, qint64 argument = 0) {
    // Copied out of the table, so an opener that replaces or removes its own registration does not
    // destroy the function being run. A missing entry comes back as an empty function.
    const AppJumpUtil::ScreenOpener opener = jumpScreenOpeners().value(static_cast<int>(screen));
    if (!opener) {
        jumpToast(AppJumpUtil::screenName(screen) + QStringLiteral("暂不可用"));
        return;
    }
    opener(argument);
}

// Blank text, broken JSON and values such as "[1]" all become an empty object, so callers can look
// up keys without checking the type.
Json jumpParamsObject(const QString& text) {
    const std::optional<Json> parsed = text.trimmed().isEmpty() ? std::nullopt : JsonUtil::tryParse(text);
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

// `postId`, or `id` when that is absent or null, read as text and parsed as an integer.
qint64 jumpPostId(const Json& params) {
    auto it = params.find("postId");
    if (it == params.end() || it->is_null()) {
        // Falls back for an absent or null postId only: {"postId":"","id":5} stays with the empty
        // text and gives 0.
        it = params.find("id");
    }
    if (it == params.end() || it->is_null()) {
        return 0;
    }
    QString text;
    if (it->is_string()) {
        text = QString::fromStdString(it->get<std::string>());
    } else if (it->is_number_integer()) {
        text = QString::number(it->get<qint64>());
    } else {
        // Reached by fractions, booleans, arrays and objects. Their JSON text does not parse as an
        // integer, 12.0 included, so the result is 0.
        text = QString::fromStdString(it->dump());
    }
    bool ok = false;
    const qint64 id = text.trimmed().toLongLong(&ok);
    // 0 doubles as the mark for no id; openInternalTarget accepts only values above it.
    return ok ? id : 0;
}
}  // namespace

QString AppJumpUtil::screenName(AppJumpScreen screen) {
    switch (screen) {
    case AppJumpScreen::circlePostDetail:
        return QStringLiteral("网文社区帖子");
    case AppJumpScreen::codeWordRank:
        return QStringLiteral("码字排行榜");
    case AppJumpScreen::editUser:
        return QStringLiteral("编辑资料");
    case AppJumpScreen::login:
        return QStringLiteral("登录");
    case AppJumpScreen::pointsMall:
        return QStringLiteral("积分商城");
    case AppJumpScreen::activityNotice:
        return QStringLiteral("活动公告");
    case AppJumpScreen::faqCenter:
        return QStringLiteral("帮助中心");
    }
    // The switch has no default, so that a compiler can warn about an enumerator added without a
    // name. This line serves values outside the enumeration.
    return QString();
}

// An empty opener removes the entry, after which the screen is reported as unavailable again.
void AppJumpUtil::setScreenOpener(AppJumpScreen screen, ScreenOpener opener) {
    if (opener) {
        jumpScreenOpeners().insert(static_cast<int>(screen), std::move(opener));
    } else {
        jumpScreenOpeners().remove(static_cast<int>(screen));
    }
}

// A given type wins whatever the other fields hold, and only its case is changed: "Internal"
// becomes "internal", and an unknown type is passed through. Without a type the link goes before
// the target, so a link together with "pointsMall" gives "external".
QString AppJumpUtil::normalizeJumpType(const QString& jumpType, const QString& linkUrl, const QString& jumpTarget) {
    if (!jumpType.isEmpty()) {
        return jumpType.toLower();
    }
    if (!linkUrl.isEmpty()) {
        return QStringLiteral("external");
    }
    if (!jumpTarget.isEmpty()) {
        return QStringLiteral("internal");
    }
    return QStringLiteral("none");
}

void AppJumpUtil::jump(const QString& jumpParams, const QString& jumpTarget, const QString& jumpType,
                       const QString& linkUrl) {
    const QString kind = normalizeJumpType(jumpType, linkUrl, jumpTarget);
    if (kind == QLatin1String("none")) {
        return;
    }
    if (kind == QLatin1String("external")) {
        // Refuses an empty link and any scheme but http and https with "跳转链接错误"; a
        // browser that cannot be asked gets the link copied instead.
        UrlLaunchUtil::open(linkUrl);
        return;
    }
    if (kind == QLatin1String("internal")) {
        openInternalTarget(jumpTarget, jumpParams);
        return;
    }
    // Types outside the three known kinds end here, so the user sees an answer instead of nothing.
    jumpToast(QStringLiteral("暂不支持该跳转"));
}

void AppJumpUtil::jumpLaunchPromotion(const LaunchPromotionEntity& p) {
    // Absent fields become empty text, which normalizeJumpType treats as not given.
    jump(p.jumpParams.value_or(QString()), p.jumpTarget.value_or(QString()), p.jumpType.value_or(QString()),
         p.linkUrl.value_or(QString()));
}

// Uses the same rule as jump, so false means exactly that jump would do nothing. An unknown type
// counts as a jump, because it is answered with a toast.
bool AppJumpUtil::hasLaunchPromotionJump(const LaunchPromotionEntity& p) {
    return normalizeJumpType(p.jumpType.value_or(QString()), p.linkUrl.value_or(QString()),
                             p.jumpTarget.value_or(QString())) != QLatin1String("none");
}

bool AppJumpUtil::isAdvertisingTask(const TaskEntity& task) {
    return task.taskCode == QLatin1String("daily_task_points") || task.triggerCode == QLatin1String("ad_daily_points");
}

// Mirrors jumpTask. An advertising task counts even without a target, since jumpTask answers it
// with a toast before looking at the target.
bool AppJumpUtil::hasTaskJump(const TaskEntity& task) {
    return isAdvertisingTask(task) || !task.jumpTarget.value_or(QString()).isEmpty();
}

void AppJumpUtil::jumpTask(const TaskEntity& task) {
    if (isAdvertisingTask(task)) {
        jumpToast(QStringLiteral("桌面端暂不支持播放广告，请前往手机APP完成此任务"));
        return;
    }
    // A task's target is taken as internal without asking normalizeJumpType; an unknown one ends
    // in the toast below.
    openInternalTarget(task.jumpTarget.value_or(QString()), task.jumpParams.value_or(QString()));
}

// Target names are compared with regard to case, unlike the jump type: "pointsmall" is not
// recognised. The parameters are used by "circlePost" alone.
void AppJumpUtil::openInternalTarget(const QString& jumpTarget, const QString& jumpParams) {
    const Json params = jumpParamsObject(jumpParams);
    if (jumpTarget == QLatin1String("circlePost")) {
        const qint64 postId = jumpPostId(params);
        if (postId > 0) {
            openJumpScreen(AppJumpScreen::circlePostDetail, postId);
        } else {
            jumpToast(QStringLiteral("网文社区帖子参数错误"));
        }
    } else if (jumpTarget == QLatin1String("spellingRoomList")) {
        // Goes out as an event and not through the opener table, so it needs no registered opener.
        eventBus().fire(MainPageTabSwitchEvent(2));
    } else if (jumpTarget == QLatin1String("codeWordRank")) {
        openJumpScreen(AppJumpScreen::codeWordRank);
    } else if (jumpTarget == QLatin1String("userInfo")) {
        // Decided at the moment of the jump: someone who is not signed in gets the login screen in
        // place of the profile editor.
        openJumpScreen(Account::instance().isLogin() ? AppJumpScreen::editUser : AppJumpScreen::login);
    } else if (jumpTarget == QLatin1String("pointsMall")) {
        openJumpScreen(AppJumpScreen::pointsMall);
    } else if (jumpTarget == QLatin1String("activityNotice")) {
        openJumpScreen(AppJumpScreen::activityNotice);
    } else if (jumpTarget == QLatin1String("faqCenter")) {
        openJumpScreen(AppJumpScreen::faqCenter);
    } else {
        jumpToast(QStringLiteral("暂不支持该跳转"));
    }
}
