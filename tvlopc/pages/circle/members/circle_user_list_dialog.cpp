/*
 * Shows a paged list of community users in an overlay and lets the viewer follow, unfollow or
 * unblock them. The static openers fill in a title, a request and callbacks, and the content
 * widget keeps that description for every load it makes. Loads and button requests are coroutines
 * that change the shared rows, page numbers and pending ids, then call rebuild(), which draws the
 * whole list afresh from that state. Since the dialog may close or the account change during a
 * wait, a continuation tests for both before it touches members.
 */
#include "pages/circle/members/circle_user_list_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/circle/members/circle_user_profile_dialog.h"
#include "pages/circle/widgets/circle_search_user_item.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/app_hud.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Counts openings for the life of the process. It is returned by reference so that show() can
// increment it in place.
int& userListOpenings() {
    static int count = 0;
    return count;
}

// Sent with first and further pages alike. Changing the size between pages of one list would shift
// the page boundaries and repeat or skip users.
Json userListQuery() {
    return Json{{"pageSize", 20}};
}

} // namespace

// Joins the parts that are present in a fixed order: place, relation, bio. A friend with place
// "上海" and a blank bio gives "上海 · 好友"; with no part at all the placeholder text is returned.
// Place and bio are trimmed first, so text of spaces counts as absent.
QString CircleUserListDialog::_userMeta(const CircleAuthorEntity& user) {
    QStringList parts;
    const QString city = user.provinceCity.value_or(QString()).trimmed();
    if (!city.isEmpty()) {
        parts << city;
    }
    // Friendship already implies being followed, so it is tested first and the two labels do not
    // appear together.
    if (user.friend_ == true) {
        parts << QStringLiteral("好友");
    } else if (user.followsMe == true) {
        parts << QStringLiteral("关注了你");
    }
    const QString bio = user.bio.value_or(QString()).trimmed();
    if (!bio.isEmpty()) {
        parts << bio;
    }
    return parts.isEmpty() ? QStringLiteral("暂无简介") : parts.join(QStringLiteral(" · "));
}

// Returns the overlay's tag, which the content also receives so that it can close itself later.
// The third opening, if it is a block list, gets a tag ending in "_3_true".
QString CircleUserListDialog::show() const {
    // Every opening gets its own number, so that two lists open together never share a tag.
    const QString tag = QString::fromLatin1(tagPrefix) + QString::number(qHash(title)) + QLatin1Char('_') +
                        QString::number(++userListOpenings()) + QLatin1Char('_') +
                        (blockMode ? QStringLiteral("true") : QStringLiteral("false"));
    OverlayOptions options;
    options.tag = tag;
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.24));
    options.maskClickCloses = true;
    // The openers below call show() on a local object, so the builder captures a copy and does not
    // depend on that object still existing.
    const CircleUserListDialog copy = *this;
    OverlayManager::instance().show([copy, tag] { return new CircleUserListDialogContent(copy, tag); },
                                    options);
    return tag;
}

// Block mode swaps the follow button for an unblock button and makes an account refresh reload the
// list only while signed in.
QString CircleUserListDialog::showBlockList(std::function<void()> onChanged) {
    CircleUserListDialog d;
    d.title = QStringLiteral("黑名单");
    d.api = API::getCircleBlockedUsers();
    d.emptyText = QStringLiteral("暂无拉黑用户");
    d.blockMode = true;
    d.onChanged = std::move(onChanged);
    return d.show();
}

// Friends, followers and following differ only in request and texts. The request is stored here
// and sent by the content, which reuses it for each page and reload.
QString CircleUserListDialog::showFriends(qint64 userId, std::function<void()> onChanged,
                                          std::function<void(const CircleTopicEntity&)> onTopicSelected) {
    CircleUserListDialog d;
    d.title = QStringLiteral("好友");
    d.api = API::getCircleUserFriends(userId);
    d.emptyText = QStringLiteral("暂无好友");
    d.onChanged = std::move(onChanged);
    d.onTopicSelected = std::move(onTopicSelected);
    return d.show();
}

QString CircleUserListDialog::showFollowers(qint64 userId, std::function<void()> onChanged,
                                            std::function<void(const CircleTopicEntity&)> onTopicSelected) {
    CircleUserListDialog d;
    d.title = QStringLiteral("粉丝");
    d.api = API::getCircleUserFollowers(userId);
    d.emptyText = QStringLiteral("暂无粉丝");
    d.onChanged = std::move(onChanged);
    d.onTopicSelected = std::move(onTopicSelected);
    return d.show();
}

QString CircleUserListDialog::showFollowing(qint64 userId, std::function<void()> onChanged,
                                            std::function<void(const CircleTopicEntity&)> onTopicSelected) {
    CircleUserListDialog d;
    d.title = QStringLiteral("关注");
    d.api = API::getCircleUserFollowing(userId);
    d.emptyText = QStringLiteral("暂无关注");
    d.onChanged = std::move(onChanged);
    d.onTopicSelected = std::move(onTopicSelected);
    return d.show();
}

// Sets no onChanged, which is why the content tests that callback before each call.
QString CircleUserListDialog::showPostLikers(qint64 postId,
                                             std::function<void(const CircleTopicEntity&)> onTopicSelected) {
    CircleUserListDialog d;
    d.title = QStringLiteral("点赞用户");
    d.api = API::getCirclePostLikes(postId);
    d.emptyText = QStringLiteral("暂无点赞");
    d.onTopicSelected = std::move(onTopicSelected);
    return d.show();
}

// The base class is initialised before _dialog, so the icon and title are read from the parameter
// before it is moved from. Reading them from _dialog there would use a member not yet constructed.
CircleUserListDialogContent::CircleUserListDialogContent(CircleUserListDialog dialog, QString tag)
    : CircleMemberDialogFrame(tag,
                              dialog.blockMode ? QStringLiteral("assets/svgs/circle_block.svg")
                                               : QStringLiteral("assets/svgs/character_group.svg"),
                              CircleStyle::accentColor(), dialog.title, Size{460, 0.82, 620, 0.78},
                              [this] { ErrorZone::spawn(_loadList(true)); }),
      _dialog(std::move(dialog)) {
    setObjectName(QStringLiteral("circleUserListDialog"));
    _scroll = circleMemberScrollArea(card(), &_list, &_listLayout);
    _listLayout->setSpacing(6);
    _listLayout->setContentsMargins(12, 10, 12, 10);
    body()->addWidget(_scroll, 1);
    // Scrolling can report the end repeatedly, so a further page is requested only when no load is
    // running and pages remain.
    circleMemberWatchEnd(_scroll, 160, [this] {
        if (!_loading && !_loadingMore && _page < _totalPage) {
            ErrorZone::spawn(_loadList(false));
        }
    });
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] {
        if (!_dialog.blockMode || Account::instance().isLogin()) {
            ErrorZone::spawn(_loadList(true));
        }
    };
    // Drops everything that belonged to the old account. Clearing _loading lets rebuild() show the
    // empty text in place of a spinner, and page 1 of 1 stops further paging.
    hooks.onAccountInvalidated = [this] {
        _loader.invalidate();
        _users.clear();
        _pending.clear();
        _page = 1;
        _totalPage = 1;
        _loading = false;
        _loadingMore = false;
    };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    rebuild();
    ErrorZone::spawn(_loadList(true));
}

CircleUserListDialogContent::~CircleUserListDialogContent() {
    _loader.dispose();
}

// The pointer refers into _users and is valid only until that list changes, so look it up after a
// wait, not before. Users without an id do not match.
CircleAuthorEntity* CircleUserListDialogContent::userById(qint64 id) {
    for (CircleAuthorEntity& u : _users) {
        if (u.id == id) {
            return &u;
        }
    }
    return nullptr;
}

// With reset it starts again at the first page, even during another load; without it the call does
// nothing while the loader is busy or on its last page.
QCoro::Task<void> CircleUserListDialogContent::_loadList(bool reset) {
    if (!reset && (_loader.isLoading() || _loader.currentPage() >= _loader.totalPage())) {
        co_return;
    }
    if (reset) {
        _loading = true;
        _loadingMore = false;
    } else {
        _loadingMore = true;
    }
    // Drawn before the wait: a reset shows the spinner, a further page keeps the rows and changes
    // the footer.
    rebuild();
    QPointer<CircleUserListDialogContent> self(this);
    // Request and query are locals of the coroutine, so they last through the wait even if the
    // dialog is destroyed.
    const API api = _dialog.api;
    const std::optional<Json> query = userListQuery();
    QCoro::Task<std::optional<ResponseEntity>> loading = _loader.load(api, reset, std::nullopt, query);
    const std::optional<ResponseEntity> reply = co_await loading;
    // An empty reply ends the call here with rows, page numbers and loading flags left as they
    // are.
    if (!self || !reply) {
        co_return;
    }
    // Rows and page numbers change only when the reply holds a page. After a failed reload the
    // earlier rows are therefore drawn again, along with the message.
    if (const std::optional<PageEntity> page = circleMemberPage(*reply)) {
        _page = page->currentPage;
        _totalPage = page->totalPage;
        QList<CircleAuthorEntity> incoming;
        // Entries that are not JSON objects are skipped, so one malformed entry does not lose the
        // page.
        for (const Json& item : page->list) {
            if (item.is_object()) {
                incoming << CircleAuthorEntity::fromJson(item);
            }
        }
        // Users are matched by id. The last argument follows the page number in the reply, not the
        // reset parameter.
        mergeCircleItems(
            _users, incoming, [](const CircleAuthorEntity& u) { return u.id; }, page->currentPage == 1);
    } else {
        circleMemberToast(reply->message);
    }
    _loading = false;
    _loadingMore = false;
    rebuild();
}

// Pending ids are kept per user, so a second tap on the same row is ignored while other rows stay
// usable. The account check taken at the start is repeated after the wait, so a reply for a
// previous account changes nothing.
QCoro::Task<void> CircleUserListDialogContent::_toggleFollow(qint64 userId) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || _pending.contains(userId)) {
        co_return;
    }
    if (!circleMemberDemandSignIn()) {
        co_return;
    }
    _pending.insert(userId);
    rebuild();
    QPointer<CircleUserListDialogContent> self(this);
    QCoro::Task<ResponseEntity> sending = Http::request(API::toggleCircleUserFollow(userId));
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    _pending.remove(userId);
    if (reply.isSuccess()) {
        // The list may have been reloaded during the wait, so the user is searched for now and may
        // be gone. The owner is notified in either case.
        if (CircleAuthorEntity* user = userById(userId)) {
            // The reply's boolean is the new follow state; anything but true counts as not
            // following. Friendship is then derived: for a user who follows the viewer, true gives
            // "好友" in the row, and false turns it back into "关注了你".
            user->followedByMe = reply.data.is_boolean() && reply.data.get<bool>();
            user->friend_ = user->followedByMe == true && user->followsMe == true;
        }
        if (_dialog.onChanged) {
            _dialog.onChanged();
        }
    } else {
        circleMemberToast(reply.message);
    }
    rebuild();
}

// Uses the same pending and account checks as _toggleFollow, but the outcome depends on which way
// the server toggled.
QCoro::Task<void> CircleUserListDialogContent::_toggleBlock(qint64 userId) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || _pending.contains(userId)) {
        co_return;
    }
    if (!circleMemberDemandSignIn()) {
        co_return;
    }
    _pending.insert(userId);
    rebuild();
    QPointer<CircleUserListDialogContent> self(this);
    QCoro::Task<ResponseEntity> sending = Http::request(API::toggleCircleUserBlock(userId));
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    _pending.remove(userId);
    if (!reply.isSuccess()) {
        circleMemberToast(reply.message);
        rebuild();
        co_return;
    }
    // True means the user is now blocked, so the row belongs in the list and stays, with its
    // button enabled again.
    if (reply.data.is_boolean() && reply.data.get<bool>()) {
        circleMemberToast(QStringLiteral("已拉黑"));
        rebuild();
        co_return;
    }
    if (_dialog.onChanged) {
        _dialog.onChanged();
    }
    circleMemberToast(QStringLiteral("已移出黑名单"));
    // The unblocked user leaves the list through a reload from the first page. _loadList redraws
    // by itself, so no rebuild() is needed here.
    ErrorZone::spawn(_loadList(true));
}

// Runs when a profile opened from a row reports a change: the owner is told first, then the list
// reloads from its first page.
void CircleUserListDialogContent::_refreshAfterChildChanged() {
    if (_dialog.onChanged) {
        _dialog.onChanged();
    }
    ErrorZone::spawn(_loadList(true));
}

void CircleUserListDialogContent::_handleTopicSelected(const CircleTopicEntity& topic) {
    // The callback is copied out before closing, because closing may destroy this object and
    // _dialog with it. Nothing after close() may use a member.
    const auto selected = _dialog.onTopicSelected;
    OverlayManager::instance().close(tag());
    if (selected) {
        selected(topic);
    }
}

// Loading takes precedence over rows, so a reload hides users still held in _users. Call this
// after any change to the rows, flags or pending ids, as widgets are not updated singly.
void CircleUserListDialogContent::rebuild() {
    circleMemberClear(_listLayout);
    if (_loading) {
        _listLayout->addStretch(1);
        _listLayout->addWidget(circleMemberSpinner(_list), 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    if (_users.isEmpty()) {
        auto* empty = new EmptyDataPlaceholder(_dialog.emptyText, _list);
        empty->setObjectName(QStringLiteral("listEmpty"));
        _listLayout->addStretch(1);
        _listLayout->addWidget(empty, 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    for (const CircleAuthorEntity& user : _users) {
        _listLayout->addWidget(rowView(user));
    }
    QPointer<CircleUserListDialogContent> self(this);
    _listLayout->addWidget(circleMemberFooter(_list, _loadingMore, _page < _totalPage, [self] {
        if (self) {
            ErrorZone::spawn(self->_loadList(false));
        }
    }));
    // Takes up the spare height so that a short list stays at the top.
    _listLayout->addStretch(1);
}

// A user without an id still gets a row, but with no tap action and no button, since both need an
// id to send.
QWidget* CircleUserListDialogContent::rowView(const CircleAuthorEntity& user) {
    auto* row = new MouseHover(_list);
    row->setObjectName(QStringLiteral("memberRow"));
    row->setAccessibleName(user.nick.value_or(QStringLiteral("用户")));
    row->setPainter(circleHoverPainter(8));
    QPointer<CircleUserListDialogContent> self(this);
    if (user.id) {
        // The id is copied because the handlers outlive this call, while the user reference points
        // into a list that later loads change.
        const qint64 id = *user.id;
        row->setCursor(Qt::PointingHandCursor);
        row->setOnTap([self, id](QWidget*, QPoint) {
            if (!self) {
                return;
            }
            CircleUserProfileDialog profile;
            profile.userId = id;
            profile.onChanged = [self] {
                if (self) {
                    self->_refreshAfterChildChanged();
                }
            };
            // Set only when the owner wants topics, so the profile otherwise receives an empty
            // callback. A chosen topic closes this list before it reaches the owner.
            if (self->_dialog.onTopicSelected) {
                profile.onTopicSelected = [self](const CircleTopicEntity& topic) {
                    if (self) {
                        self->_handleTopicSelected(topic);
                    }
                };
            }
            profile.show();
        });
    }
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    layout->addWidget(new CircleAuthorAvatar(user, 38, {}, 1.18, row));
    auto* text = new QVBoxLayout();
    text->setSpacing(3);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(4);
    QFont nameFont;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    auto* name =
        new UserNickname(user.nick.value_or(QStringLiteral("用户")), QString(), nameFont, false, row);
    name->setObjectName(QStringLiteral("memberName"));
    name->setColor(ThemeUtil::titleColor());
    nameRow->addWidget(name, 0);
    nameRow->addWidget(new CircleAuthorBadgeIcon(user, 14, row));
    nameRow->addStretch(1);
    text->addLayout(nameRow);
    auto* meta = new CircleElidedText(CircleUserListDialog::_userMeta(user), 12, QFont::Normal,
                                      CircleStyle::mutedTextColor(), 1, row);
    meta->setObjectName(QStringLiteral("memberMeta"));
    text->addWidget(meta);
    layout->addLayout(text, 1);
    if (!user.id) {
        return row;
    }
    const qint64 id = *user.id;
    // Rows are built anew on each redraw, so a request in progress is remembered in _pending and
    // read back here to disable the button.
    const bool pending = _pending.contains(id);
    if (_dialog.blockMode) {
        auto* unblock = new CircleMemberButton(
            pending ? QStringLiteral("处理中") : QStringLiteral("取消拉黑"), CircleMemberButton::Look::danger,
            [self, id] {
                if (self) {
                    ErrorZone::spawn(self->_toggleBlock(id));
                }
            },
            row);
        unblock->setObjectName(QStringLiteral("unblockButton"));
        unblock->setMinimumContentWidth(72);
        unblock->setEnabledAction(!pending);
        layout->addWidget(unblock);
    } else if (user.self != true) {
        auto* follow = new CircleMemberButton(
            CircleSearchUserItem::followText(user, pending),
            user.followedByMe == true ? CircleMemberButton::Look::outlined : CircleMemberButton::Look::filled,
            [self, id] {
                if (self) {
                    ErrorZone::spawn(self->_toggleFollow(id));
                }
            },
            row);
        follow->setObjectName(QStringLiteral("followButton"));
        follow->setMinimumContentWidth(72);
        follow->setEnabledAction(!pending);
        layout->addWidget(follow);
    }
    return row;
}
