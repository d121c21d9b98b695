#pragma once
// The decisions of a post's detail view that do not depend on how it is drawn: who may do
// what with the post, which endpoint reads it, the texts of its notices, the moderation
// tiles and mark rules, the grid of its pictures, and the parsing of counts and amounts
// that come from the server or the user.
#include "entity/circle/circle_post_entity.h"
#include "extension/json_util.h"

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>
#include <optional>

enum class CirclePostDetailMoreAction {
    copyBody,
    share,
    resubmitRejected,
    editPublished,
    pendingEditTip,
    toggleComment,
    deletePost,
    toggleFollow,
    reportPost,
    reportAuthor,
    blockAuthor,
};

enum class CirclePostManageTileKind {
    toggleComment,
    top,
    bottom,
    feedVisibility,
    essence,
    announcement,
    activity,
    hide,
    muteAuthor,
    restore,
    deletePost,
};

struct CirclePostManageTile {
    CirclePostManageTileKind kind;
    QString title;
    QString subtitle;
    bool active = false;
    bool danger = false;
};

// One label of the tag row: its text and colour, or the points-unlock badge.
struct CirclePostTagSpec {
    QString text;
    QColor color;
    bool unlockBadge = false;
};

class CirclePostDetailRules {
public:
    // Counts are held in 64 bits and shown within 0..2^31.
    static constexpr qint64 maxCount = qint64(1) << 31;
    static qint64 clampCount(qint64 value);
    static qint64 count(const std::optional<qint64>& value) { return clampCount(value.value_or(0)); }

    // The signed-in user's community role is "1".
    static bool isCommunityManager();
    // The signed-in user has an id equal to the post author's.
    static bool isAuthorSelf(const CirclePostEntity* post);
    // The manager endpoint: a manager in manage mode, or on a post whose last known status is
    // present and not "2".
    static bool useManageApi(bool manageMode, const std::optional<QString>& knownStatus);
    static bool canInteract(const CirclePostEntity* post);
    static bool pointsContentLocked(const CirclePostEntity* post);
    static bool canDeletePost(const CirclePostEntity& post);
    static bool canSupportAuthor(const CirclePostEntity* post);

    // The balance an unlock reply reports: an integer, or a text of digits; none otherwise.
    static std::optional<qint64> parseGold(const Json& value);
    // The amount the user typed: the trimmed text as an integer, 0 when it does not read as
    // one (an overflow included).
    static qint64 parseSupportAmount(const QString& text);
    static const QList<qint64>& supportAmounts();

    static QList<CirclePostDetailMoreAction> detailMoreActions(const CirclePostEntity& post);
    static QString moreActionLabel(CirclePostDetailMoreAction action, const CirclePostEntity& post);
    static QString moreActionIcon(CirclePostDetailMoreAction action, const CirclePostEntity& post);
    static bool moreActionDanger(CirclePostDetailMoreAction action);

    static QList<CirclePostTagSpec> tags(const CirclePostEntity& post);
    static bool shouldShowStatusNotice(const CirclePostEntity& post);
    static QString statusNoticeText(const CirclePostEntity& post);
    static QString statusNoticeIcon(const CirclePostEntity& post);
    static QColor statusNoticeColor(const CirclePostEntity& post);
    // The notice of the bottom bar when no comment can be written.
    static QString bottomNoticeText(const CirclePostEntity* post);

    static QList<CirclePostManageTile> manageTiles(const CirclePostEntity& post);
    static QString markLabel(const QString& markType);
    // The refusal toast of a mark change, in the order the rules are tried; none when allowed.
    static std::optional<QString> markRefusal(const CirclePostEntity& post, const QString& markType,
                                              bool active, const QString& label);
    static QString markConfirmMessage(const CirclePostEntity& post, const QString& markType, bool active,
                                      const QString& label);
    static void applyLocalMark(CirclePostEntity& post, const QString& markType, bool active);

    // The picture grid at an available width: 3 columns above 720, else 2; gaps of 10; tiles
    // 0.72 as high as wide.
    static int gridColumns(double width);
    // The pictures the grid shows: those with a key that is not blank, else the cover alone
    // (available unless marked otherwise); keys trimmed.
    static QList<CirclePostImageEntity> gridImages(const CirclePostEntity& post);
    static QSizeF gridTileSize(double width);
    static bool isLongImage(const CirclePostImageEntity& image);
};
