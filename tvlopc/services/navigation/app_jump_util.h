#pragma once
// Server-given jumps: a web page (http and https only, through UrlLaunchUtil) or a screen of
// the application (a community post, the writing rooms, the points mall …). The screens that
// other areas own are opened through a table those areas fill; a screen not yet registered
// answers "<name>暂不可用".
#include <QString>
#include <functional>

class LaunchPromotionEntity;
class TaskEntity;

// The screens a jump can open that live above this layer.
enum class AppJumpScreen { circlePostDetail, codeWordRank, editUser, login, pointsMall, activityNotice, faqCenter };

class AppJumpUtil {
public:
    // "none", "external", "internal", or the given kind lower-cased.
    static QString normalizeJumpType(const QString& jumpType, const QString& linkUrl, const QString& jumpTarget);

    static void jump(const QString& jumpParams, const QString& jumpTarget, const QString& jumpType,
                     const QString& linkUrl);
    static void jumpLaunchPromotion(const LaunchPromotionEntity& promotion);
    static bool hasLaunchPromotionJump(const LaunchPromotionEntity& promotion);

    // Points tasks: the advertising task cannot run on the desktop.
    static bool isAdvertisingTask(const TaskEntity& task);
    static bool hasTaskJump(const TaskEntity& task);
    static void jumpTask(const TaskEntity& task);

    // Opens an internal target with its parameters (a JSON object as text; anything else
    // counts as {}).
    static void openInternalTarget(const QString& jumpTarget, const QString& jumpParams);

    // The opener of a screen; the argument is the post id for the post detail, 0 otherwise.
    // An empty opener removes the entry.
    using ScreenOpener = std::function<void(qint64 argument)>;
    static void setScreenOpener(AppJumpScreen screen, ScreenOpener opener);
    // The name used in "<name>暂不可用".
    static QString screenName(AppJumpScreen screen);
};
