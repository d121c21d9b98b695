#pragma once
// What the community feed and the community search do alike: the filter menu of sort and
// display mode, the like toggle's checks and its reply, the actions of a post card, the sort
// labels and reading server counters.
#include "data/http/response_entity.h"
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/widgets/circle_post_list_item.h"

#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

using CirclePostRecord = std::shared_ptr<CirclePostEntity>;

// What a list of post cards does with its cards' actions. The callbacks may hold the owner
// bare: the actions call them only while the owner is alive.
struct CirclePostCardHooks {
    QPointer<QWidget> owner;
    std::function<void(const CirclePostRecord& post, bool scrollToComments)> openDetail;
    std::function<QCoro::Task<void>(CirclePostRecord post)> toggleLike;
    // The more menu wrote onto the post's record.
    std::function<void(const CirclePostRecord& post)> changed;
    // The list must load again: a post deleted, an author blocked, a change in a profile.
    std::function<void()> listChanged;
    // A topic picked on the card; none leaves the card's topics untappable.
    std::function<void(const CircleTopicEntity& topic)> topicPicked;
    // Handed as it is to the profile that the author tap opens; none: topicPicked.
    std::function<void(const CircleTopicEntity& topic)> profileTopicPicked;
};

class CircleFeedUtil {
public:
    static constexpr double filterMenuWidth = 125;
    static constexpr const char* notInteractiveText = "当前帖子暂不可互动";

    // 回复时间, 发布时间 or 默认排序.
    static QString sortLabel(const QString& sortType);
    // The 筛选 menu (排序方式, 显示模式) with the current choices marked; the picked value
    // ("sort:<type>", "mode:image", "mode:simple"), none when it closed without a pick.
    static QCoro::Task<std::optional<QString>> showFilterMenu(QWidget* anchor, QString sortType, bool simpleMode,
                                                              std::optional<QPoint> position = std::nullopt);
    // Hands a picked value to the stored preferences when it changes them; the views follow
    // through the preferences' change counter, not here.
    static void applyFilterValue(const QString& value, const QString& sortType, bool simpleMode);

    // The checks before a like request: signed out opens the sign-in dialog, a post that is
    // not published toasts, a post without id or with a request in flight does nothing. The
    // id to send, or none.
    static std::optional<qint64> likeTarget(const CirclePostEntity& post, const QSet<qint64>& pending);
    // Writes a like reply of status 200 onto the post: liked exactly when data is true; the
    // count follows a change, never below 0. True when the state changed.
    static bool applyLikeReply(CirclePostEntity& post, const Json& data);

    // A card's actions: tap and comment open the detail, like toggles, the author (when the
    // post has one with an id) opens the profile, images open the preview, the more button
    // opens the post's more menu.
    static CirclePostListItemActions cardActions(const CirclePostCardHooks& hooks, const CirclePostRecord& post);

    // An integer, or the integer in a text; 0 otherwise.
    static qint64 countOf(const Json& value);
    // One CirclePostEntity per object of an array; none for anything else.
    static QList<CirclePostEntity> postsOf(const Json& data);
    static QList<CircleTopicEntity> topicsOf(const Json& data);
    static QList<CirclePostRecord> recordsOf(const QList<CirclePostEntity>& posts);
};
