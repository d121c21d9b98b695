/*
 * Shared logic behind a list of community posts: it builds the filter menu and stores its choice,
 * guards and applies likes, wires a card's callbacks, and turns JSON replies into entities and
 * shared records. The functions keep no state of their own; the caller passes in the current sort,
 * mode, pending likes and hooks. A menu pick travels as a prefixed string from showFilterMenu to
 * applyFilterValue. A like passes likeTarget before the request and applyLikeReply after it.
 * Saves, toasts and dialogs are spawned, so these functions return without waiting for them.
 */
#include "pages/circle/utils/circle_feed_util.h"

#include "data/account/account.h"
#include "pages/circle/circle_page_openers.h"
#include "pages/circle/utils/circle_post_action_util.h"
#include "pages/circle/utils/circle_overlay_util.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/main/login_dialog.h"
#include "services/community/circle_feed_preferences.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>

namespace {

// The row widget is made by the content callback, not here, so the label and the selected flag are
// captured by value and remain valid whenever the menu builds its rows.
CircleOverlayMenuEntry<QString> circleFilterItem(const QString& value, const QString& label, bool selected) {
    CircleOverlayMenuEntry<QString> entry;
    entry.value = value;
    entry.height = 44;
    entry.content = [label, selected] {
        auto* row = new QWidget();
        row->setAccessibleName(label);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        QLabel* text = circleLabel(label, 14, ThemeUtil::titleColor(), selected ? QFont::DemiBold : QFont::Medium, row);
        text->setObjectName(QStringLiteral("circleMenuLabel"));
        layout->addWidget(text, 1);
        if (selected) {
            auto* check = new CircleSvgIcon(QStringLiteral("assets/svgs/check.svg"), 16, CircleStyle::accentColor(), row);
            check->setObjectName(QStringLiteral("circleMenuCheck"));
            layout->addWidget(check);
        }
        return row;
    };
    return entry;
}

// A header carries no value and is disabled, since it stands for no choice that applyFilterValue
// could act on.
CircleOverlayMenuEntry<QString> circleFilterHeader(const QString& text) {
    CircleOverlayMenuEntry<QString> entry;
    entry.headerText = text;
    entry.enabled = false;
    entry.height = 32;
    return entry;
}

} // namespace

QString CircleFeedUtil::sortLabel(const QString& sortType) {
    if (sortType == QLatin1String("replyTime")) {
        return QStringLiteral("回复时间");
    }
    if (sortType == QLatin1String("publishTime")) {
        return QStringLiteral("发布时间");
    }
    // Anything unrecognised, including "default" and an empty string, gets this label.
    return QStringLiteral("默认排序");
}

QCoro::Task<std::optional<QString>> CircleFeedUtil::showFilterMenu(QWidget* anchor, QString sortType, bool simpleMode,
                                                                   std::optional<QPoint> position) {
    QList<CircleOverlayMenuEntry<QString>> entries;
    entries << circleFilterHeader(QStringLiteral("排序方式"));
    // These strings are both the stored sort types and the tail of the picked value. A sortType
    // outside the three marks no row, although sortLabel would still show the default label for
    // it.
    for (const char* type : {"default", "replyTime", "publishTime"}) {
        const QString t = QString::fromLatin1(type);
        entries << circleFilterItem(QStringLiteral("sort:") + t, sortLabel(t), sortType == t);
    }
    entries << CircleOverlayMenuEntry<QString>::dividerEntry();
    entries << circleFilterHeader(QStringLiteral("显示模式"));
    entries << circleFilterItem(QStringLiteral("mode:image"), QStringLiteral("图文"), !simpleMode);
    entries << circleFilterItem(QStringLiteral("mode:simple"), QStringLiteral("简约"), simpleMode);
    QCoro::Task<std::optional<QString>> showing =
        CircleOverlayUtil::showMenu<QString>(anchor, std::move(entries), filterMenuWidth, position);
    const std::optional<QString> picked = co_await showing;
    co_return picked;
}

// Picking what is already current saves nothing. The type after "sort:" is not checked against the
// known ones, so the menu's values and this parser must change together.
void CircleFeedUtil::applyFilterValue(const QString& value, const QString& sortType, bool simpleMode) {
    if (value.startsWith(QLatin1String("sort:"))) {
        // Skips the five characters of "sort:", so "sort:replyTime" gives "replyTime".
        const QString type = value.mid(5);
        if (type != sortType) {
            ErrorZone::spawn(CircleFeedPreferences::saveSortType(type));
        }
    } else if (value == QLatin1String("mode:image") && simpleMode) {
        ErrorZone::spawn(CircleFeedPreferences::saveSimpleMode(false));
    } else if (value == QLatin1String("mode:simple") && !simpleMode) {
        ErrorZone::spawn(CircleFeedPreferences::saveSimpleMode(true));
    }
}

// The order decides what the user sees: sign-in comes first, then the toast for the post's status,
// and a missing id or a running request ends silently. The pending set is only read here; adding
// the id before the request and removing it afterwards is left to the caller.
std::optional<qint64> CircleFeedUtil::likeTarget(const CirclePostEntity& post, const QSet<qint64>& pending) {
    if (!Account::instance().isLogin()) {
        ErrorZone::spawn(LoginDialog::show());
        return std::nullopt;
    }
    if (post.status != QStringLiteral("2")) {
        ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(notInteractiveText)));
        return std::nullopt;
    }
    if (!post.id || pending.contains(*post.id)) {
        return std::nullopt;
    }
    return post.id;
}

bool CircleFeedUtil::applyLikeReply(CirclePostEntity& post, const Json& data) {
    // An unset liked counts as not liked, so a first reply of true is a change.
    const bool was = post.liked == true;
    const bool now = data.is_boolean() && data.get<bool>();
    // Written before the early return, so an unset liked becomes a definite false even when
    // nothing is counted. Data that is not a boolean also ends as false.
    post.liked = now;
    if (was == now) {
        return false;
    }
    const qint64 count = post.likeCount.value_or(0);
    // The count moves by one from the local value. An unset count with a new like becomes 1, and a
    // count of 0 with a like withdrawn stays 0.
    post.likeCount = now ? count + 1 : std::max<qint64>(0, count - 1);
    return true;
}

// Builds callbacks that may run long after this returns. Each one that uses the hooks first tests
// the owner, a QPointer that turns null when the widget is destroyed. The post is captured as a
// shared record, so a callback sees later changes to it, not a snapshot.
CirclePostListItemActions CircleFeedUtil::cardActions(const CirclePostCardHooks& hooks, const CirclePostRecord& post) {
    // One shared copy for all of the card's actions.
    const auto h = std::make_shared<const CirclePostCardHooks>(hooks);
    CirclePostListItemActions actions;
    actions.onTap = [h, post] {
        if (h->owner) {
            h->openDetail(post, false);
        }
    };
    actions.onLike = [h, post] {
        if (h->owner) {
            ErrorZone::spawn(h->toggleLike(post));
        }
    };
    actions.onComment = [h, post] {
        if (h->owner) {
            h->openDetail(post, true);
        }
    };
    // Without an author id onAuthorTap stays unset. The id is copied now, so a later change of the
    // record's author does not redirect the tap.
    if (post->author && post->author->id) {
        const qint64 authorId = *post->author->id;
        actions.onAuthorTap = [h, authorId] {
            if (!h->owner) {
                return;
            }
            std::function<void(const CircleTopicEntity&)> topicPicked = h->profileTopicPicked;
            if (!topicPicked) {
                // The fallback tests the owner again at call time, because the list may be gone by
                // the time a topic is picked in the profile. With no topicPicked either, the pick
                // does nothing.
                topicPicked = [h](const CircleTopicEntity& topic) {
                    if (h->owner && h->topicPicked) {
                        h->topicPicked(topic);
                    }
                };
            }
            CirclePageOpeners::showUserProfile(
                authorId,
                [h] {
                    if (h->owner) {
                        h->listChanged();
                    }
                },
                std::move(topicPicked));
        };
    }
    actions.onImageTap = [](const QList<CirclePostImageEntity>& images, int index) {
        CircleImagePreviewDialog::show(images, index);
    };
    // The callback is set only when there is a handler, so an empty onTopicTap marks topics that
    // cannot be tapped.
    if (h->topicPicked) {
        actions.onTopicTap = [h](const CircleTopicEntity& topic) {
            if (h->owner) {
                h->topicPicked(topic);
            }
        };
    }
    actions.onMore = [h, post](QWidget* anchor, QPoint position) {
        if (!h->owner) {
            return;
        }
        // The owner was alive when the menu opened, but it can go while the menu is up, so both
        // callbacks test it again. The anchor is passed as a QPointer for the same reason.
        ErrorZone::spawn(CirclePostActionUtil::showPostMoreMenu(
            h->owner,
            [h, post] {
                if (h->owner) {
                    h->changed(post);
                }
            },
            [h] {
                if (h->owner) {
                    h->listChanged();
                }
            },
            position, post, QPointer<QWidget>(anchor)));
    };
    return actions;
}

// Accepts 12 and " 34 " alike, as 12 and 34. A fraction, null, a text such as "5.0" or one too
// large for 64 bits gives 0.
qint64 CircleFeedUtil::countOf(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// Entries that are not objects are skipped, so the result can be shorter than the array and its
// indexes need not match.
QList<CirclePostEntity> CircleFeedUtil::postsOf(const Json& data) {
    QList<CirclePostEntity> posts;
    if (!data.is_array()) {
        return posts;
    }
    for (const Json& item : data) {
        if (item.is_object()) {
            posts.append(CirclePostEntity::fromJson(item));
        }
    }
    return posts;
}

QList<CircleTopicEntity> CircleFeedUtil::topicsOf(const Json& data) {
    QList<CircleTopicEntity> topics;
    if (!data.is_array()) {
        return topics;
    }
    for (const Json& item : data) {
        if (item.is_object()) {
            topics.append(CircleTopicEntity::fromJson(item));
        }
    }
    return topics;
}

// Each record holds its own copy of the post. Later writes to a record reach everyone sharing it,
// but not the list passed in.
QList<CirclePostRecord> CircleFeedUtil::recordsOf(const QList<CirclePostEntity>& posts) {
    QList<CirclePostRecord> records;
    records.reserve(posts.size());
    for (const CirclePostEntity& post : posts) {
        records.append(std::make_shared<CirclePostEntity>(post));
    }
    return records;
}
