/*
 * Shows one member's profile in an overlay dialog: a fixed panel with identity, counts and
 * relation rows beside a tabbed, paged list of posts or comments. _refreshAll starts two
 * independent loads, _loadProfile filling _profile and _loadList filling _posts or _comments, and
 * rebuild() then recreates the widgets from those fields. User actions send a request, write the
 * server's answer into the fields, report through _onChanged and load the profile again. Nested
 * dialogs and post cards come back through callbacks that end in _refreshAll, _syncPostFromDetail
 * or _handleTopicSelected. After an await the code checks that the dialog still exists before it
 * touches a field, and the account-bound requests also check that the account they started under
 * is still current.
 */
#include "pages/circle/members/circle_user_profile_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/members/circle_badge_list_dialog.h"
#include "pages/circle/members/circle_member_kit.h"
#include "pages/circle/members/circle_user_list_dialog.h"
#include "pages/circle/utils/circle_feed_util.h"
#include "pages/circle/utils/circle_overlay_util.h"
#include "pages/circle/widgets/circle_post_list_item.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/circle_feed_preferences.h"
#include "services/community/circle_time_util.h"
#include "utils/error_zone.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/app_hud.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <limits>

namespace {

// Sent with both the comment query and the post body, so page 1 and later pages are cut to the
// same length. If the size differed between pages of one list, items would be repeated or skipped.
constexpr int kProfilePageSize = 12;

// Small rounded label for the id, role and gender. A primary chip takes the accent colour and a
// faint tint of it as its fill; the others use the secondary text colour on the page background.
QWidget* profileChip(const QString& text, bool primary, QWidget* parent) {
    const QColor color = primary ? CircleStyle::accentColor() : CircleStyle::secondaryTextColor();
    QLabel* chip = circleLabel(text, 11.5, color, QFont::Medium, parent);
    chip->setObjectName(QStringLiteral("profileChip"));
    chip->setContentsMargins(7, 2, 7, 2);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The fill is written as HexArgb because the tint has an opacity of 0.12; the default colour
    // name leaves out the alpha and would paint a solid accent block.
    const QColor fill = primary ? CircleStyle::withOpacity(color, 0.12) : ThemeUtil::pageBgColor();
    chip->setStyleSheet(QStringLiteral("QLabel#profileChip { background: %1; border-radius: 5px; }")
                            .arg(fill.name(QColor::HexArgb)));
    return chip;
}

// Content of one filter menu entry. The widget is returned without a parent, so whoever receives
// it must place or delete it. The label takes the stretch, which pushes the check mark of a marked
// entry to the far edge.
QWidget* profileMenuRow(const QString& label, bool marked) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* text = circleLabel(label, 13.5, marked ? CircleStyle::accentColor() : ThemeUtil::titleColor(),
                               marked ? QFont::DemiBold : QFont::Normal, row);
    text->setObjectName(QStringLiteral("circleMenuLabel"));
    layout->addWidget(text, 1);
    if (marked) {
        layout->addWidget(
            new CircleSvgIcon(QStringLiteral("assets/svgs/check.svg"), 15, CircleStyle::accentColor(), row));
    }
    row->setAccessibleName(label);
    return row;
}

// Reads the new on/off state from a toggle reply. The type is tested first because get<bool>()
// throws on a value that isn't boolean; so true gives true, while null, 1 or the string "true"
// give false.
bool profileDataTrue(const Json& data) {
    return data.is_boolean() && data.get<bool>();
}

} // namespace

// ---- CircleUserProfileDialog

QString CircleUserProfileDialog::tagFor(qint64 userId) {
    // One tag per member: user 42 gets tagPrefix followed by "42", so profiles of different
    // members have different tags. The dialog closes itself by its tag, so opening and closing
    // must build it the same way.
    return QString::fromLatin1(tagPrefix) + QString::number(userId);
}

void CircleUserProfileDialog::show() const {
    OverlayOptions options;
    options.tag = tagFor(userId);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.26));
    options.maskClickCloses = true;
    // The builder captures copies instead of this, so it doesn't depend on the
    // CircleUserProfileDialog value, which may be a local of the caller as in _openUserProfile.
    const qint64 id = userId;
    const auto changed = onChanged;
    const auto topic = onTopicSelected;
    OverlayManager::instance().show(
        [id, changed, topic] { return new CircleUserProfileDialogContent(id, changed, topic); }, options);
}

// Comparing an empty optional with a string gives false, so a missing role falls through to the
// empty text just as an unlisted code does. rebuildProfilePanel adds no role chip for empty text.
QString CircleUserProfileDialog::_roleText(const std::optional<QString>& role) {
    if (role == QStringLiteral("1")) {
        return QStringLiteral("管理员");
    }
    if (role == QStringLiteral("2")) {
        return QStringLiteral("版主");
    }
    return {};
}

// Accepts the numeric and the word form of the value, so "1" and "male" give the same chip.
// Anything else, including no value, gives empty text and therefore no chip.
QString CircleUserProfileDialog::_genderText(const std::optional<QString>& gender) {
    if (gender == QStringLiteral("1") || gender == QStringLiteral("male")) {
        return QStringLiteral("男");
    }
    if (gender == QStringLiteral("2") || gender == QStringLiteral("female")) {
        return QStringLiteral("女");
    }
    return {};
}

// The text is trimmed before the test, so a bio of nothing but spaces gets the placeholder
// sentence as well. A real bio is passed on with maxBioUnits as its limit.
QString CircleUserProfileDialog::_bioText(const std::optional<QString>& bio) {
    const QString text = bio.value_or(QString()).trimmed();
    return text.isEmpty() ? QStringLiteral("这个人还没有留下简介。") : StringUtil::shownStart(text, maxBioUnits);
}

// Missing, zero and negative counts are all shown as a dash, so a relation row doesn't tell "none"
// from "not sent". The metric boxes differ: they format a missing count as 0.
QString CircleUserProfileDialog::relationCountText(std::optional<qint64> count) {
    const qint64 n = count.value_or(0);
    return n > 0 ? CircleStyle::formatCount(n) : QStringLiteral("-");
}

// ---- CircleSmallInfoDialog

CircleSmallInfoDialog::CircleSmallInfoDialog(const QString& title, const QString& icon, const QString& tag,
                                             QList<QWidget*> rows) {
    setObjectName(QStringLiteral("circleSmallInfoDialog"));
    auto* outer = new QVBoxLayout(this);
    // The margin around the card leaves room for the blurred shadow, which would otherwise be cut
    // off at the widget's edge. sizeHint adds the same shadowRoom on both sides and has to stay in
    // step with it.
    outer->setContentsMargins(shadowRoom, shadowRoom, shadowRoom, shadowRoom);
    auto* card = new ContainerPanel(8, this);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.18)));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 0);
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 12, 14);
    column->setSpacing(6);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new CircleSvgIcon(icon, 19, CircleStyle::accentColor(), card));
    auto* titleLabel = new CircleElidedText(title, 16, QFont::DemiBold, ThemeUtil::titleColor(), 2, card);
    titleLabel->setObjectName(QStringLiteral("smallInfoTitle"));
    header->addWidget(titleLabel, 1);
    auto* close = new MouseHover(card);
    close->setObjectName(QStringLiteral("smallInfoClose"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedContentSize(QSize(30, 30));
    close->setCursor(Qt::PointingHandCursor);
    close->setIcon(QStringLiteral("assets/svgs/close.svg"), QSizeF(17, 17),
                   [] { return ThemeUtil::titleColor(); });
    close->setPainter(circleHoverPainter(6));
    // Closes by tag, so the tag given here must be the one the overlay was opened under; the
    // static show() passes the same string to both.
    close->setOnTap([tag](QWidget*, QPoint) { OverlayManager::instance().close(tag); });
    header->addWidget(close);
    column->addLayout(header);
    // The rows arrive without a parent. From here the card owns them, and they are deleted
    // together with it.
    for (QWidget* row : rows) {
        row->setParent(card);
        column->addWidget(row);
    }
}

// The card is 82% of the window wide but at most 360: a window of 400 gives 328, one of 1000 gives
// 820 and so 360. The shadow room is added outside that width. The height is asked of the layout
// for this exact width, since wrapping text grows taller as it narrows; when the layout has no
// such height and answers -1, the ordinary size hint is used.
QSize CircleSmallInfoDialog::sizeHint() const {
    const QSize window = OverlayManager::instance().windowSize();
    const int w = std::min(360, qRound(window.width() * 0.82));
    const int h = layout() ? layout()->heightForWidth(w + 2 * shadowRoom) : -1;
    return {w + 2 * shadowRoom, h > 0 ? h : QWidget::sizeHint().height()};
}

// Takes a function that makes the rows rather than finished widgets. It runs inside the overlay's
// builder, so no widgets are created, or left without an owner, before the dialog itself is built.
void CircleSmallInfoDialog::show(const QString& title, const QString& icon, const QString& tag,
                                 std::function<QList<QWidget*>()> rows, double maskOpacity) {
    OverlayOptions options;
    options.tag = tag;
    options.maskColor = QColor(0, 0, 0, qRound(255 * maskOpacity));
    options.maskClickCloses = true;
    OverlayManager::instance().show(
        [title, icon, tag, rows] { return new CircleSmallInfoDialog(title, icon, tag, rows()); }, options);
}

// ---- CircleUserProfileDialogContent

CircleUserProfileDialogContent::CircleUserProfileDialogContent(
    qint64 userId, std::function<void()> onChanged,
    std::function<void(const CircleTopicEntity&)> onTopicSelected)
    : _userId(userId), _onChanged(std::move(onChanged)), _onTopicSelected(std::move(onTopicSelected)) {
    setObjectName(QStringLiteral("circleUserProfileDialog"));
    // Both preferences are copied into fields. _handleFeedPreferenceChanged compares the stored
    // preferences with these copies to tell whether the sort order, the display mode or neither
    // has changed.
    _sortType = CircleFeedPreferences::normalizeSortType(CircleFeedPreferences::sortType());
    _simpleMode = CircleFeedPreferences::simpleMode();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new CircleMemberDialogFrame(tag(), QStringLiteral("assets/svgs/person_outline.svg"),
                                         CircleStyle::accentColor(), QStringLiteral("个人主页"),
                                         CircleMemberDialogFrame::Size{1040, 0.9, std::nullopt, 0.88},
                                         [this] { _refreshAll(); });
    outer->addWidget(_frame);
    QWidget* card = _frame->card();
    auto* more = circleMemberIconButton(QStringLiteral("moreButton"), QStringLiteral("更多"),
                                        QStringLiteral("assets/svgs/more.svg"), card);
    more->setOnTap([this](QWidget*, QPoint) { _showMoreActions(); });
    // Kept in a field because rebuildActions shows or hides it; it has to exist before the first
    // rebuild() at the end of the constructor.
    _moreButton = more;
    _frame->actions()->addWidget(more);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _profileScroll = circleMemberScrollArea(card, &_profileContent, &_profileLayout);
    _profileScroll->setObjectName(QStringLiteral("profilePanel"));
    _profileScroll->setFixedWidth(290);
    _profileLayout->setSpacing(12);
    row->addWidget(_profileScroll);
    row->addWidget(circleMemberSeparator(card, true));

    auto* activity = new QVBoxLayout();
    activity->setContentsMargins(0, 0, 0, 0);
    activity->setSpacing(0);
    _tabHost = new QWidget(card);
    _tabBar = new QHBoxLayout(_tabHost);
    _tabBar->setContentsMargins(18, 10, 18, 10);
    _tabBar->setSpacing(8);
    activity->addWidget(_tabHost);
    activity->addWidget(circleMemberSeparator(card));
    _listScroll = circleMemberScrollArea(card, &_listContent, &_listLayout);
    _listScroll->setObjectName(QStringLiteral("activityList"));
    activity->addWidget(_listScroll, 1);
    row->addLayout(activity, 1);
    _frame->body()->addLayout(row, 1);

    // Loads the next page when the list nears its end. The flags keep a second page from starting
    // while one is on its way, and the page test stops at the end: with page 1 of 3 it loads, with
    // page 3 of 3 it doesn't.
    circleMemberWatchEnd(_listScroll, 180, [this] {
        if (!_listLoading && !_loadingMore && _currentPage < _totalPage) {
            ErrorZone::spawn(_loadList(false));
        }
    });
    connect(&CircleFeedPreferences::instance(), &CircleFeedPreferences::versionChanged, this,
            [this] { _handleFeedPreferenceChanged(); });

    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] { _refreshAll(); };
    // Puts the fields back to the state of a dialog that has loaded nothing. The pending flags and
    // ids must be cleared here, because a coroutine whose account check fails returns without
    // clearing its own; a flag left standing would block that button for good.
    hooks.onAccountInvalidated = [this] {
        _listLoader.invalidate();
        _profile.reset();
        // Tabs 2 and 3 exist only on the viewer's own profile, so they can't stay selected once
        // the account is gone. Tabs 0 and 1 are the same for everyone and are kept.
        if (_tabIndex >= 2) {
            _tabIndex = 0;
        }
        _posts.clear();
        _comments.clear();
        _pendingLikePostIds.clear();
        _currentPage = 1;
        _totalPage = 1;
        // Set to true so the emptied panel shows the spinner; with no profile and a false flag,
        // rebuildProfilePanel would state that the profile can't be viewed.
        _profileLoading = true;
        _listLoading = false;
        _loadingMore = false;
        _followPending = false;
        _blockPending = false;
    };
    hooks.rebuild = [this] { rebuild(); };
    // Has to exist before _refreshAll, since _loadProfile asks it for the account check as its
    // first step.
    _mixin = new AccountRefreshMixin(this, hooks);
    rebuild();
    _refreshAll();
}

// Shuts the loader down with the dialog. A coroutine still waiting finds its QPointer null when it
// resumes and returns before using a field.
CircleUserProfileDialogContent::~CircleUserProfileDialogContent() {
    _listLoader.dispose();
}

QSize CircleUserProfileDialogContent::sizeHint() const {
    return _frame->sizeHint();
}

// The order is a contract: _loadList, _shouldKeepInCurrentPostList and the rebuild methods use the
// bare indexes 0 posts, 1 comments, 2 favourites, 3 liked. The two shared tabs come first, so
// their indexes don't depend on whose profile it is. A new tab means going through all those
// places.
QStringList CircleUserProfileDialogContent::_tabs() const {
    if (isSelf()) {
        return {QStringLiteral("帖子"), QStringLiteral("评论"), QStringLiteral("收藏"),
                QStringLiteral("赞过")};
    }
    return {QStringLiteral("帖子"), QStringLiteral("评论")};
}

// The two loads run side by side and neither waits for the other, so the panel and the list can
// fill in either order, and one can fail while the other succeeds.
void CircleUserProfileDialogContent::_refreshAll() {
    ErrorZone::spawn(_loadProfile());
    ErrorZone::spawn(_loadList(true));
}

// Fetches the profile and redraws. The account check is taken before the request and asked again
// after it, so an answer for a previous account is dropped. A profile already shown stays on
// screen during a reload, since the panel's spinner appears only while _profile is empty.
QCoro::Task<void> CircleUserProfileDialogContent::_loadProfile() {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("profile"));
    if (!current()) {
        co_return;
    }
    _profileLoading = true;
    rebuild();
    QPointer<CircleUserProfileDialogContent> self(this);
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleUserProfile(_userId));
    const ResponseEntity reply = co_await asking;
    if (!self || !current()) {
        co_return;
    }
    _profileLoading = false;
    // A successful reply whose data isn't an object is handled like a failure: the message is
    // shown and the earlier _profile, if there is one, is kept.
    if (reply.isSuccess() && reply.data.is_object()) {
        _profile = CircleUserProfileEntity::fromJson(reply.data);
        // The tab list can have two or four entries, so the index is checked against the present
        // one: index 3 with two tabs goes back to 0.
        if (_tabIndex >= _tabs().size()) {
            _tabIndex = 0;
        }
    } else {
        circleMemberToast(reply.message);
    }
    rebuild();
}

// Loads the open tab from its first page (reset) or appends the next one. The loader's own state
// guards the append, so the scroll watcher, the footer and _syncPostFromDetail may all ask without
// coordinating. A reset isn't stopped by a load in progress.
QCoro::Task<void> CircleUserProfileDialogContent::_loadList(bool reset) {
    if (!reset && (_listLoader.isLoading() || _listLoader.currentPage() >= _listLoader.totalPage())) {
        co_return;
    }
    // Kept in a local so the reply is decoded as the kind of item that was asked for, even if
    // _tabIndex changes during the await.
    const int tab = _tabIndex;
    // Favourites and liked posts need a signed-in viewer looking at their own profile. The return
    // comes before a loading flag is raised, so no spinner is started that nothing would take
    // down.
    if ((tab == 2 || tab == 3) && !(isSelf() && Account::instance().isLogin())) {
        co_return;
    }
    if (reset) {
        // The flag goes up before the scroll bar moves. If that move wakes the end-of-list
        // callback, it sees _listLoading and doesn't ask for another page.
        _listLoading = true;
        _loadingMore = false;
        _listScroll->verticalScrollBar()->setValue(0);
    } else {
        _loadingMore = true;
    }
    rebuild();
    API api;
    std::optional<Json> body;
    std::optional<Json> query;
    switch (tab) {
    case 1:
        api = API::getCircleUserComments(_userId);
        break;
    case 2:
        api = API::getCircleUserFavorites(_userId);
        break;
    case 3:
        api = API::getCircleUserLiked(_userId);
        break;
    default:
        api = API::getCircleUserPosts(_userId);
        break;
    }
    // Comments send their page size as a query and have no sort order; the three post tabs send
    // size and sort type in the body. That is why a changed sort order doesn't reload the comments
    // tab. Neither carries a page number: load() is just told whether to start over.
    if (tab == 1) {
        query = Json{{"pageSize", kProfilePageSize}};
    } else {
        body = Json{{"pageSize", kProfilePageSize}, {"sortType", JsonUtil::s(_sortType)}};
    }
    QPointer<CircleUserProfileDialogContent> self(this);
    QCoro::Task<std::optional<ResponseEntity>> loading = _listLoader.load(api, reset, body, query);
    const std::optional<ResponseEntity> reply = co_await loading;
    // An empty result means there is nothing to apply, so the flags and lists are left exactly as
    // they are, unlike a failed reply, which is reported and ends the loading state.
    if (!self || !reply) {
        co_return;
    }
    if (const std::optional<PageEntity> page = circleMemberPage(*reply)) {
        _currentPage = page->currentPage;
        _totalPage = page->totalPage;
        // Taken from the page number in the reply, not from reset. It is passed to the merge and
        // also decides whether the other list is emptied.
        const bool first = page->currentPage == 1;
        if (tab == 1) {
            QList<CircleCommentEntity> incoming;
            for (const Json& item : page->list) {
                if (item.is_object()) {
                    incoming << CircleCommentEntity::fromJson(item);
                }
            }
            mergeCircleItems(
                _comments, incoming, [](const CircleCommentEntity& c) { return c.id; }, first);
            // Once page 1 of the comments is in, the posts of the tab left behind are dropped, and
            // the post branch does the reverse. Leaving 12 posts for the comments tab thus ends
            // with _posts empty, while later pages leave the other list alone.
            if (first) {
                _posts.clear();
            }
        } else {
            QList<CirclePostRecord> incoming;
            for (const Json& item : page->list) {
                if (item.is_object()) {
                    // Posts are held through shared pointers, so a card's hooks and _posts refer
                    // to the same record. When _togglePostLike changes that record, the next
                    // rebuild() shows the new state without a search through the list.
                    incoming << std::make_shared<CirclePostEntity>(CirclePostEntity::fromJson(item));
                }
            }
            mergeCircleItems(
                _posts, incoming, [](const CirclePostRecord& p) { return p->id; }, first);
            if (first) {
                _comments.clear();
            }
        }
    } else {
        // On failure the items and page counters keep their old values; just the loading flags
        // below are lowered, so the same page can be asked for again.
        circleMemberToast(reply->message);
    }
    _listLoading = false;
    _loadingMore = false;
    rebuild();
}

// The range is checked at tap time because the chip's index was captured when the row was built,
// and the number of tabs may have changed since.
void CircleUserProfileDialogContent::_selectTab(int index) {
    if (index == _tabIndex || index < 0 || index >= _tabs().size()) {
        return;
    }
    // The index must be set before _loadList, which copies it at its start to choose the endpoint.
    _tabIndex = index;
    rebuild();
    ErrorZone::spawn(_loadList(true));
}

// Offers sort order and display mode in one menu. The prefixes "sort:" and "mode:" keep the two
// groups apart in a single string value, which _onFilterMenuSelected takes to pieces; both methods
// must agree on them.
QCoro::Task<void> CircleUserProfileDialogContent::_showFilterMenu(QWidget* anchor) {
    auto item = [](const QString& value, const QString& label, bool marked) {
        CircleOverlayMenuEntry<QString> e;
        e.value = value;
        e.content = [label, marked] { return profileMenuRow(label, marked); };
        e.height = 38;
        return e;
    };
    // Group headings are entries too, but disabled and without a value.
    auto header = [](const QString& text) {
        CircleOverlayMenuEntry<QString> e;
        e.headerText = text;
        e.enabled = false;
        e.height = 30;
        return e;
    };
    QList<CircleOverlayMenuEntry<QString>> entries;
    entries << header(QStringLiteral("排序方式"))
            << item(QStringLiteral("sort:default"), QStringLiteral("默认排序"),
                    _sortType == QStringLiteral("default"))
            << item(QStringLiteral("sort:replyTime"), QStringLiteral("回复时间"),
                    _sortType == QStringLiteral("replyTime"))
            << item(QStringLiteral("sort:publishTime"), QStringLiteral("发布时间"),
                    _sortType == QStringLiteral("publishTime"))
            << CircleOverlayMenuEntry<QString>::dividerEntry() << header(QStringLiteral("显示模式"))
            << item(QStringLiteral("mode:image"), QStringLiteral("图文"), !_simpleMode)
            << item(QStringLiteral("mode:simple"), QStringLiteral("简约"), _simpleMode);
    QPointer<CircleUserProfileDialogContent> self(this);
    QCoro::Task<std::optional<QString>> showing = CircleOverlayUtil::showMenu<QString>(anchor, entries, 125);
    const std::optional<QString> picked = co_await showing;
    // The dialog can be closed while its menu is open, so both the dialog and the choice are
    // tested. Leaving the menu without a choice changes nothing.
    if (self && picked) {
        self->_onFilterMenuSelected(*picked);
    }
}

// Only saves the choice: _sortType and _simpleMode are left alone, and
// _handleFeedPreferenceChanged reads the preferences back when versionChanged fires. Picking the
// entry already in force saves nothing.
void CircleUserProfileDialogContent::_onFilterMenuSelected(const QString& value) {
    if (value.startsWith(QStringLiteral("sort:"))) {
        // Cuts off the five characters of "sort:", so "sort:replyTime" becomes "replyTime". The
        // remainder has to be a value the feed preferences know.
        const QString type = value.mid(5);
        if (type != _sortType) {
            ErrorZone::spawn(CircleFeedPreferences::saveSortType(type));
        }
    } else if (value == QStringLiteral("mode:image") && _simpleMode) {
        ErrorZone::spawn(CircleFeedPreferences::saveSimpleMode(false));
    } else if (value == QStringLiteral("mode:simple") && !_simpleMode) {
        ErrorZone::spawn(CircleFeedPreferences::saveSimpleMode(true));
    }
}

// Brings the dialog in line with the shared feed preferences, whoever changed them. A new sort
// order needs a fresh list from the server, while a new display mode is just a redraw of the posts
// already held.
void CircleUserProfileDialogContent::_handleFeedPreferenceChanged() {
    const QString sort = CircleFeedPreferences::normalizeSortType(CircleFeedPreferences::sortType());
    const bool simple = CircleFeedPreferences::simpleMode();
    if (sort == _sortType && simple == _simpleMode) {
        return;
    }
    // Must be worked out before _sortType is overwritten on the next line, or the two would always
    // be equal.
    const bool sortChanged = sort != _sortType;
    _sortType = sort;
    _simpleMode = simple;
    // On the comments tab nothing is reloaded, as its request has no sort order. The new order
    // still takes effect later, because _selectTab always loads the chosen tab from the start.
    if (sortChanged && _tabIndex != 1) {
        ErrorZone::spawn(_loadList(true));
    }
    rebuild();
}

// Sends one follow toggle at a time; a tap during a pending one is ignored. The new state is read
// from the reply instead of being flipped locally, so the dialog shows what the server decided.
// The profile is then loaded again, because the follower count changes too.
QCoro::Task<void> CircleUserProfileDialogContent::_toggleFollow() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current()) {
        co_return;
    }
    if (!circleMemberDemandSignIn() || _followPending) {
        co_return;
    }
    _followPending = true;
    rebuild();
    QPointer<CircleUserProfileDialogContent> self(this);
    QCoro::Task<ResponseEntity> sending = Http::request(API::toggleCircleUserFollow(_userId));
    const ResponseEntity reply = co_await sending;
    // Returning here leaves _followPending as it is: either the dialog is gone, or the account
    // changed and the invalidation hook has its own reset of the flag.
    if (!self || !current()) {
        co_return;
    }
    _followPending = false;
    if (reply.isSuccess()) {
        if (_profile) {
            _profile->followed = profileDataTrue(reply.data);
        }
        // The tapped action row closes its menu by itself, but the menu may have been opened again
        // while the request ran, or the follow button in the panel was used. Its rows were built
        // from the old state, so it is closed instead of left with an outdated label.
        OverlayManager::instance().close(QString::fromLatin1(CircleUserProfileDialog::moreActionsTagPrefix) +
                                         QString::number(_userId));
        if (_onChanged) {
            _onChanged();
        }
        ErrorZone::spawn(_loadProfile());
    } else {
        circleMemberToast(reply.message);
    }
    rebuild();
}

// Same sequence as _toggleFollow, with its own flag, so a follow and a block request can be under
// way together. The reply's value sets the field and also picks the toast, so the message matches
// the state now shown.
QCoro::Task<void> CircleUserProfileDialogContent::_toggleBlock() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current()) {
        co_return;
    }
    if (!circleMemberDemandSignIn() || _blockPending) {
        co_return;
    }
    _blockPending = true;
    rebuild();
    QPointer<CircleUserProfileDialogContent> self(this);
    QCoro::Task<ResponseEntity> sending = Http::request(API::toggleCircleUserBlock(_userId));
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    _blockPending = false;
    if (reply.isSuccess()) {
        const bool blocked = profileDataTrue(reply.data);
        if (_profile) {
            _profile->blocked = blocked;
        }
        circleMemberToast(blocked ? QStringLiteral("已拉黑") : QStringLiteral("已取消拉黑"));
        OverlayManager::instance().close(QString::fromLatin1(CircleUserProfileDialog::moreActionsTagPrefix) +
                                         QString::number(_userId));
        if (_onChanged) {
            _onChanged();
        }
        ErrorZone::spawn(_loadProfile());
    } else {
        circleMemberToast(reply.message);
    }
    rebuild();
}

void CircleUserProfileDialogContent::_reportUser() {
    OverlayManager::instance().close(QString::fromLatin1(CircleUserProfileDialog::moreActionsTagPrefix) +
                                     QString::number(_userId));
    CirclePostActionUtil::showReportDialog(_userId, QStringLiteral("user"), QStringLiteral("投诉用户"));
}

// Opens the follow, report and block menu. The sign-in demand comes first; after it, a missing
// profile or the viewer's own one ends the call, the same condition under which rebuildActions
// hides the button.
void CircleUserProfileDialogContent::_showMoreActions() {
    if (!circleMemberDemandSignIn()) {
        return;
    }
    if (!_profile || isSelf()) {
        return;
    }
    const QString moreTag =
        QString::fromLatin1(CircleUserProfileDialog::moreActionsTagPrefix) + QString::number(_userId);
    QPointer<CircleUserProfileDialogContent> self(this);
    // Runs when the overlay builds the dialog, so labels and pending marks reflect that moment and
    // don't follow later changes. If the profile is gone by then, the menu has no rows.
    auto rows = [self, moreTag]() -> QList<QWidget*> {
        QList<QWidget*> out;
        if (!self || !self->_profile) {
            return out;
        }
        struct Action {
            QString icon;
            QString label;
            bool danger;
            bool pending;
            std::function<void()> run;
        };
        // Comparing the optional with true treats an unknown state as not followed or not blocked,
        // so such a member is offered "关注用户" and "拉黑用户".
        const bool followed = self->_profile->followed == true;
        const bool blocked = self->_profile->blocked == true;
        const QList<Action> actions = {
            {QStringLiteral("assets/svgs/circle_person_add.svg"),
             followed ? QStringLiteral("取消关注") : QStringLiteral("关注用户"), false, self->_followPending,
             [self] {
                 if (self) {
                     ErrorZone::spawn(self->_toggleFollow());
                 }
             }},
            {QStringLiteral("assets/svgs/circle_report.svg"), QStringLiteral("投诉用户"), false, false,
             [self] {
                 if (self) {
                     self->_reportUser();
                 }
             }},
            {QStringLiteral("assets/svgs/circle_block.svg"),
             blocked ? QStringLiteral("取消拉黑") : QStringLiteral("拉黑用户"), !blocked, self->_blockPending,
             [self] {
                 if (self) {
                     ErrorZone::spawn(self->_toggleBlock());
                 }
             }},
        };
        for (const Action& a : actions) {
            auto* row = new MouseHover();
            row->setObjectName(QStringLiteral("actionRow"));
            row->setAccessibleName(a.label);
            row->setCursor(Qt::PointingHandCursor);
            row->setFixedHeight(42);
            row->setPainter(circleHoverPainter(8));
            const QColor color = a.danger ? CircleStyle::redAccent() : ThemeUtil::titleColor();
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(10, 0, 10, 0);
            layout->setSpacing(10);
            layout->addWidget(new CircleSvgIcon(a.icon, 18, color, row));
            QLabel* label = circleLabel(a.label, 14, color, QFont::Medium, row);
            label->setObjectName(QStringLiteral("actionLabel"));
            layout->addWidget(label, 1);
            // The spinner is just a sign. The row can still be tapped, and it is the pending check
            // in _toggleFollow or _toggleBlock that ignores the tap.
            if (a.pending) {
                layout->addWidget(circleMemberSpinner(row, 14));
            }
            const auto run = a.run;
            // The menu is closed before the action starts, so a dialog opened by the action, such
            // as the report form, doesn't appear on top of the menu.
            row->setOnTap([moreTag, run](QWidget*, QPoint) {
                OverlayManager::instance().close(moreTag);
                run();
            });
            out << row;
        }
        return out;
    };
    CircleSmallInfoDialog::show(QStringLiteral("更多操作"), QStringLiteral("assets/svgs/more.svg"), moreTag,
                                rows);
}

void CircleUserProfileDialogContent::_showReceivedStats() {
    if (!_profile) {
        return;
    }
    // A copy, so the popup's builder doesn't depend on _profile, which may be replaced or reset by
    // a reload or an account change.
    const CircleUserProfileEntity p = *_profile;
    auto rows = [p]() -> QList<QWidget*> {
        QList<QWidget*> out;
        const QList<std::pair<QString, std::optional<qint64>>> figures = {
            {QStringLiteral("帖子获赞"), p.receivedLikeCount},
            {QStringLiteral("帖子被收藏"), p.receivedFavoriteCount},
            {QStringLiteral("评论获支持"), p.receivedCommentSupportCount}};
        for (const auto& [label, value] : figures) {
            auto* row = new QWidget();
            row->setObjectName(QStringLiteral("infoRow"));
            row->setAccessibleName(label);
            row->setFixedHeight(38);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(4, 0, 4, 0);
            layout->addWidget(circleLabel(label, 13.5, CircleStyle::secondaryTextColor(), QFont::Normal, row),
                              1);
            QLabel* v = circleLabel(CircleStyle::formatCount(value.value_or(0)), 14, ThemeUtil::titleColor(),
                                    QFont::DemiBold, row);
            v->setObjectName(QStringLiteral("infoValue"));
            layout->addWidget(v);
            out << row;
        }
        return out;
    };
    CircleSmallInfoDialog::show(
        QStringLiteral("获赞与收藏"), QStringLiteral("assets/svgs/sparkle.svg"),
        QString::fromLatin1(CircleUserProfileDialog::statsTagPrefix) + QString::number(_userId), rows);
}

void CircleUserProfileDialogContent::_showBadgeList() {
    CircleBadgeListDialog{_userId}.show();
}

// Opens one of the three relation lists for this member. A change made there refreshes both halves
// of this dialog, since following someone can alter the counts as well as the list.
void CircleUserProfileDialogContent::_showUserList(Relation relation) {
    QPointer<CircleUserProfileDialogContent> self(this);
    auto changed = [self] {
        if (self) {
            self->_refreshAll();
        }
    };
    // Stays empty when this dialog was given no topic handler, so the list receives no handler
    // either instead of one that would do nothing.
    std::function<void(const CircleTopicEntity&)> topic;
    if (_onTopicSelected) {
        topic = [self](const CircleTopicEntity& t) {
            if (self) {
                self->_handleTopicSelected(t);
            }
        };
    }
    switch (relation) {
    case Relation::following:
        CircleUserListDialog::showFollowing(_userId, changed, topic);
        break;
    case Relation::followers:
        CircleUserListDialog::showFollowers(_userId, changed, topic);
        break;
    case Relation::friends:
        CircleUserListDialog::showFriends(_userId, changed, topic);
        break;
    }
}

// Toggles the like on one post. The record is taken by value as a shared pointer, which keeps it
// alive across the await even if a reload drops it from _posts. Pending ids are held in a set, so
// different posts can be liked at the same time while a second tap on the same post is ignored.
QCoro::Task<void> CircleUserProfileDialogContent::_togglePostLike(CirclePostRecord post) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !post || !post->id || _pendingLikePostIds.contains(*post->id)) {
        co_return;
    }
    if (!circleMemberDemandSignIn()) {
        co_return;
    }
    // A post without a status is unequal to "2" as well, so it is refused with the same message.
    if (post->status != QStringLiteral("2")) {
        circleMemberToast(QStringLiteral("当前帖子暂不可互动"));
        co_return;
    }
    const qint64 id = *post->id;
    _pendingLikePostIds.insert(id);
    QPointer<CircleUserProfileDialogContent> self(this);
    QCoro::Task<ResponseEntity> sending = Http::request(API::toggleCirclePostLike(id));
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    // Removed before the result is examined, so a failed request doesn't keep the post from being
    // liked again.
    _pendingLikePostIds.remove(id);
    if (!reply.isSuccess()) {
        circleMemberToast(reply.message);
        co_return;
    }
    const bool liked = profileDataTrue(reply.data);
    post->liked = liked;
    // The count moves by one in the direction of the reply and is held between 0 and 2147483648. A
    // post at 4 goes to 5 when liked; one with no count that turns out unliked would reach -1 and
    // is held at 0.
    const qint64 before = post->likeCount.value_or(0);
    post->likeCount = std::clamp<qint64>(before + (liked ? 1 : -1), 0, qint64(1) << 31);
    // Matters on the liked tab: taking back a like there makes the post fail the test, so it
    // leaves the list at once without a reload.
    if (!_shouldKeepInCurrentPostList(*post)) {
        _posts.removeIf([id](const CirclePostRecord& p) { return p->id == id; });
    }
    ErrorZone::spawn(_loadProfile());
    if (_onChanged) {
        _onChanged();
    }
    rebuild();
}

// Decides whether a changed post still belongs under the tab open now. Status "5" removes it for
// every viewer. Favourites and liked need their flag to be true, so an unknown flag counts as no.
// On another member's profile a known status must be "2", while an unknown one is let through:
// status "3" on tab 0 stays on one's own profile and goes on someone else's.
bool CircleUserProfileDialogContent::_shouldKeepInCurrentPostList(const CirclePostEntity& post) const {
    if (post.status == QStringLiteral("5")) {
        return false;
    }
    if (_tabIndex == 2 && post.favorited != true) {
        return false;
    }
    if (_tabIndex == 3 && post.liked != true) {
        return false;
    }
    if (!isSelf() && post.status) {
        return *post.status == QStringLiteral("2");
    }
    return true;
}

// Applies a post changed in its detail page or by its card. The comments tab holds no posts to
// replace, so it is loaded again from the start. On the other tabs the record with the same id is
// replaced or removed in place, which keeps the scroll position's surroundings. A post not found
// there changes no entry, but the profile is still reloaded and _onChanged still called.
void CircleUserProfileDialogContent::_syncPostFromDetail(CirclePostRecord post) {
    if (!post || !post->id) {
        return;
    }
    if (_tabIndex == 1) {
        ErrorZone::spawn(_loadList(true));
    } else {
        for (qsizetype i = 0; i < _posts.size(); ++i) {
            if (_posts[i]->id != post->id) {
                continue;
            }
            if (_shouldKeepInCurrentPostList(*post)) {
                _posts[i] = post;
            } else {
                _posts.removeAt(i);
                // When the last loaded post goes while the server has more pages, the next page is
                // fetched; otherwise the tab would claim to be empty.
                if (_posts.isEmpty() && _currentPage < _totalPage) {
                    ErrorZone::spawn(_loadList(false));
                }
            }
            // The loop ends at the first match. After removeAt the later entries have moved down
            // by one, so going on with the same index would skip one.
            break;
        }
    }
    ErrorZone::spawn(_loadProfile());
    if (_onChanged) {
        _onChanged();
    }
    rebuild();
}

// Opens the post page and links it back to this dialog. Comment cards pass their optional post id
// straight in, so a missing id is accepted here and does nothing.
void CircleUserProfileDialogContent::_openDetail(std::optional<qint64> postId, bool scrollToComments) {
    if (!postId) {
        return;
    }
    QPointer<CircleUserProfileDialogContent> self(this);
    CirclePostDetailOpening opening;
    opening.postId = *postId;
    opening.scrollToComments = scrollToComments;
    opening.manageMode = false;
    // A report without a post is ignored. Otherwise the post is copied into a new record, which
    // then takes the place of the old one in _posts.
    opening.onPostChanged = [self](const std::optional<CirclePostEntity>& post) {
        if (self && post) {
            self->_syncPostFromDetail(std::make_shared<CirclePostEntity>(*post));
        }
    };
    opening.onListChanged = [self] {
        if (self) {
            self->_refreshAll();
        }
    };
    if (_onTopicSelected) {
        opening.onTopicSelected = [self](const CircleTopicEntity& topic) {
            if (self) {
                self->_handleTopicSelected(topic);
            }
        };
    }
    CircleMemberPostDetail::open(opening);
}

void CircleUserProfileDialogContent::_handleTopicSelected(const CircleTopicEntity& topic) {
    if (!_onTopicSelected) {
        return;
    }
    // Copied before closing, because closing the overlay may destroy this dialog and its fields
    // with it. The handler runs after the close, so whatever it opens or navigates to isn't
    // covered by this profile.
    const auto selected = _onTopicSelected;
    OverlayManager::instance().close(tag());
    selected(topic);
}

// Opens another member's profile on top of this one. Changes made there refresh this dialog, as
// long as it still exists.
void CircleUserProfileDialogContent::_openUserProfile(qint64 id) {
    QPointer<CircleUserProfileDialogContent> self(this);
    CircleUserProfileDialog other;
    other.userId = id;
    other.onChanged = [self] {
        if (self) {
            self->_refreshAll();
        }
    };
    // The handler is passed on directly rather than through _handleTopicSelected, so a topic
    // picked in the other profile doesn't close this dialog by way of that method.
    other.onTopicSelected = _onTopicSelected;
    other.show();
}

// ---- building

void CircleUserProfileDialogContent::rebuild() {
    rebuildActions();
    rebuildProfilePanel();
    rebuildTabs();
    rebuildList();
}

void CircleUserProfileDialogContent::rebuildActions() {
    // Hidden until a profile has loaded, and on the viewer's own profile, where following,
    // reporting or blocking makes no sense.
    _moreButton->setVisible(_profile && !isSelf());
}

void CircleUserProfileDialogContent::rebuildProfilePanel() {
    circleMemberClear(_profileLayout);
    QWidget* host = _profileContent;
    // Without a profile the flag separates two cases: still loading shows the spinner, finished
    // shows the notice that the profile can't be viewed. The early return matters because
    // everything below reads *_profile.
    if (!_profile) {
        _profileLayout->addStretch(1);
        if (_profileLoading) {
            _profileLayout->addWidget(circleMemberSpinner(host, 22), 0, Qt::AlignCenter);
        } else {
            auto* empty = new EmptyDataPlaceholder(QStringLiteral("用户资料不可查看"), host);
            empty->setObjectName(QStringLiteral("profileEmpty"));
            _profileLayout->addWidget(empty, 0, Qt::AlignCenter);
        }
        _profileLayout->addStretch(1);
        return;
    }
    // References into _profile, good for the length of this call. The tap handlers below outlive
    // it and therefore capture the guarded dialog pointer, not p or user.
    const CircleUserProfileEntity& p = *_profile;
    const std::optional<CircleAuthorEntity>& user = p.user;

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(new CircleAuthorAvatar(user, 62, {}, 1.18, host), 0, Qt::AlignTop);
    auto* identity = new QVBoxLayout();
    identity->setSpacing(6);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(4);
    QFont nameFont;
    nameFont.setPixelSize(18);
    nameFont.setWeight(QFont::DemiBold);
    const QString nick = user && user->nick ? *user->nick : QStringLiteral("用户");
    auto* name = new UserNickname(nick, QString(), nameFont, false, host);
    name->setObjectName(QStringLiteral("profileName"));
    name->setColor(ThemeUtil::titleColor());
    nameRow->addWidget(name, 0);
    nameRow->addWidget(new CircleAuthorBadgeIcon(user, 17, host));
    nameRow->addStretch(1);
    identity->addLayout(nameRow);
    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    // Falls back to the id the dialog was opened with, so the chip has a number even when the
    // reply carries no user.
    const qint64 shownId = user && user->id ? *user->id : _userId;
    chips->addWidget(profileChip(QStringLiteral("ID ") + QString::number(shownId), false, host));
    const QString role = CircleUserProfileDialog::_roleText(user ? user->communityRole : std::nullopt);
    if (!role.trimmed().isEmpty()) {
        chips->addWidget(profileChip(role, true, host));
    }
    const QString gender = CircleUserProfileDialog::_genderText(user ? user->gender : std::nullopt);
    if (!gender.trimmed().isEmpty()) {
        chips->addWidget(profileChip(gender, false, host));
    }
    chips->addStretch(1);
    identity->addLayout(chips);
    identity->addStretch(1);
    header->addLayout(identity, 1);
    _profileLayout->addLayout(header);

    QLabel* joined = circleLabel(QStringLiteral("加入Tavlio ") + QString::number(p.joinedDays.value_or(0)) +
                                     QStringLiteral(" 天"),
                                 12.5, CircleStyle::secondaryTextColor(), QFont::Normal, host);
    joined->setObjectName(QStringLiteral("profileJoined"));
    _profileLayout->addWidget(joined);
    const QString city = user ? user->provinceCity.value_or(QString()).trimmed() : QString();
    if (!city.isEmpty()) {
        QLabel* c = circleLabel(StringUtil::boundedName(city), 12.5, CircleStyle::secondaryTextColor(), QFont::Normal,
                                host);
        c->setObjectName(QStringLiteral("profileCity"));
        _profileLayout->addWidget(c);
    }

    auto* bioCard = new QWidget(host);
    bioCard->setObjectName(QStringLiteral("profileBioCard"));
    // Makes the plain widget paint its style sheet box. The selector names the object, so the
    // border isn't inherited by the labels inside the card.
    bioCard->setAttribute(Qt::WA_StyledBackground);
    bioCard->setStyleSheet(
        QStringLiteral("QWidget#profileBioCard { border: 1px solid %1; border-radius: 8px; }")
            .arg(CircleStyle::borderColor().name(QColor::HexArgb)));
    auto* bioColumn = new QVBoxLayout(bioCard);
    bioColumn->setContentsMargins(12, 10, 12, 10);
    bioColumn->setSpacing(6);
    bioColumn->addWidget(
        circleLabel(QStringLiteral("个人简介"), 13, ThemeUtil::titleColor(), QFont::DemiBold, bioCard));
    auto* bio = new CircleElidedText(CircleUserProfileDialog::_bioText(user ? user->bio : std::nullopt), 12.5,
                                     QFont::Normal, CircleStyle::secondaryTextColor(), 4, bioCard);
    bio->setObjectName(QStringLiteral("profileBio"));
    bioColumn->addWidget(bio);
    _profileLayout->addWidget(bioCard);

    QPointer<CircleUserProfileDialogContent> self(this);
    // No follow button for a signed-out viewer or on one's own profile. The pending text wins over
    // the follow state, so during a request the button reads "处理中" whichever way it is going, and
    // it is disabled as well.
    if (Account::instance().isLogin() && !isSelf()) {
        const bool followed = p.followed == true;
        const QString label = _followPending ? QStringLiteral("处理中")
                              : followed     ? QStringLiteral("已关注")
                                             : QStringLiteral("关注");
        auto* follow = new CircleMemberButton(
            label, followed ? CircleMemberButton::Look::outlined : CircleMemberButton::Look::filled,
            [self] {
                if (self) {
                    ErrorZone::spawn(self->_toggleFollow());
                }
            },
            host);
        follow->setObjectName(QStringLiteral("profileFollowButton"));
        follow->setButtonHeight(36);
        follow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        follow->setEnabledAction(!_followPending);
        _profileLayout->addWidget(follow);
    }

    auto* metrics = new QGridLayout();
    metrics->setSpacing(8);
    const QList<std::pair<QString, std::optional<qint64>>> boxes = {
        {QStringLiteral("帖子"), p.postCount},
        {QStringLiteral("评论"), p.commentCount},
        {QStringLiteral("获赞"), p.receivedLikeCount},
        {QStringLiteral("收藏"), p.receivedFavoriteCount}};
    for (int i = 0; i < boxes.size(); ++i) {
        auto* box = new QWidget(host);
        box->setObjectName(QStringLiteral("metricBox"));
        box->setAccessibleName(boxes[i].first);
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(QStringLiteral("QWidget#metricBox { background: %1; border-radius: 8px; }")
                               .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb)));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(2);
        QLabel* value = circleLabel(CircleStyle::formatCount(boxes[i].second.value_or(0)), 17,
                                    ThemeUtil::titleColor(), QFont::DemiBold, box);
        value->setObjectName(QStringLiteral("metricValue"));
        column->addWidget(value);
        column->addWidget(circleLabel(boxes[i].first, 12, CircleStyle::mutedTextColor(), QFont::Normal, box));
        // Fills two columns row by row: index 0 goes to row 0, column 0, index 1 to row 0, column
        // 1, index 2 to row 1, column 0 and index 3 to row 1, column 1.
        metrics->addWidget(box, i / 2, i % 2);
    }
    _profileLayout->addLayout(metrics);

    struct RelationRow {
        QString icon;
        QString label;
        QString count;
        std::function<void()> open;
    };
    QList<RelationRow> relations;
    relations << RelationRow{QStringLiteral("assets/svgs/person_outline.svg"), QStringLiteral("关注"),
                             CircleUserProfileDialog::relationCountText(p.followingCount),
                             [self] {
                                 if (self) {
                                     self->_showUserList(Relation::following);
                                 }
                             }}
              << RelationRow{QStringLiteral("assets/svgs/character_group.svg"), QStringLiteral("粉丝"),
                             CircleUserProfileDialog::relationCountText(p.followerCount), [self] {
                                 if (self) {
                                     self->_showUserList(Relation::followers);
                                 }
                             }};
    // The third row depends on the viewer: friends on one's own profile, badges on someone else's.
    // The rows around it are the same for both.
    if (isSelf()) {
        relations << RelationRow{QStringLiteral("assets/svgs/circle_person_add.svg"), QStringLiteral("好友"),
                                 CircleUserProfileDialog::relationCountText(p.friendCount), [self] {
                                     if (self) {
                                         self->_showUserList(Relation::friends);
                                     }
                                 }};
    } else {
        relations << RelationRow{QStringLiteral("assets/svgs/circle_medal.svg"), QStringLiteral("徽章"),
                                 CircleUserProfileDialog::relationCountText(p.badgeCount), [self] {
                                     if (self) {
                                         self->_showBadgeList();
                                     }
                                 }};
    }
    relations << RelationRow{QStringLiteral("assets/svgs/sparkle.svg"), QStringLiteral("获赞与收藏"),
                             CircleUserProfileDialog::relationCountText(p.receivedInteractionCount), [self] {
                                 if (self) {
                                     self->_showReceivedStats();
                                 }
                             }};
    auto* relationColumn = new QVBoxLayout();
    relationColumn->setSpacing(2);
    for (const RelationRow& r : relations) {
        auto* row = new MouseHover(host);
        row->setObjectName(QStringLiteral("relationRow"));
        row->setAccessibleName(r.label);
        row->setCursor(Qt::PointingHandCursor);
        row->setFixedHeight(38);
        row->setPainter(circleHoverPainter(8));
        // Copied out of the row description, since the list of descriptions is gone when this
        // method returns and the tap comes later.
        const auto open = r.open;
        row->setOnTap([open](QWidget*, QPoint) { open(); });
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 0, 8, 0);
        layout->setSpacing(8);
        layout->addWidget(new CircleSvgIcon(r.icon, 16, CircleStyle::actionColor(), row));
        layout->addWidget(circleLabel(r.label, 13.5, ThemeUtil::titleColor(), QFont::Normal, row), 1);
        QLabel* count = circleLabel(r.count, 13.5, CircleStyle::secondaryTextColor(), QFont::Medium, row);
        count->setObjectName(QStringLiteral("relationCount"));
        layout->addWidget(count);
        relationColumn->addWidget(row);
    }
    _profileLayout->addLayout(relationColumn);
    _profileLayout->addStretch(1);
    QLabel* hint = circleLabel(QStringLiteral("从用户主页可以继续查看帖子、评论和关系列表。"), 11.5,
                               CircleStyle::mutedTextColor(), QFont::Normal, host);
    hint->setWordWrap(true);
    _profileLayout->addWidget(hint);
}

// Rebuilds the tab chips and the filter button. The chip's index is captured by value and is
// checked again in _selectTab.
void CircleUserProfileDialogContent::rebuildTabs() {
    circleMemberClear(_tabBar);
    const QStringList tabs = _tabs();
    QPointer<CircleUserProfileDialogContent> self(this);
    for (int i = 0; i < tabs.size(); ++i) {
        auto* chip = new CircleMemberButton(
            tabs[i], i == _tabIndex ? CircleMemberButton::Look::chipSelected : CircleMemberButton::Look::chip,
            [self, i] {
                if (self) {
                    self->_selectTab(i);
                }
            },
            _tabHost);
        chip->setObjectName(QStringLiteral("profileTab"));
        chip->setMinimumContentWidth(60);
        chip->setButtonHeight(32);
        chip->setPixelSize(13.5);
        _tabBar->addWidget(chip);
    }
    _tabBar->addStretch(1);
    // The comments tab has no filter: its request sends no sort order, and commentCard doesn't
    // look at _simpleMode.
    if (_tabIndex != 1) {
        auto* filter = new MouseHover(_tabHost);
        filter->setObjectName(QStringLiteral("filterButton"));
        filter->setAccessibleName(QStringLiteral("筛选"));
        filter->setCursor(Qt::PointingHandCursor);
        filter->setFixedHeight(32);
        filter->setPainter([](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            // The box is drawn half a pixel inside the widget on every side, so a button 32 high
            // is painted from 0.5 to 31.5 and its antialiased edge isn't clipped.
            CircleStyle::paintBox(p, QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5),
                                  hovering ? LearningStyle::hoverColor() : ThemeUtil::containerColor(), 7);
        });
        auto* layout = new QHBoxLayout(filter);
        layout->setContentsMargins(10, 0, 12, 0);
        layout->setSpacing(5);
        layout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/sort.svg"), 15,
                                            CircleStyle::actionColor(), filter));
        layout->addWidget(
            circleLabel(QStringLiteral("筛选"), 13, CircleStyle::actionColor(), QFont::Medium, filter));
        // The tapped button itself is handed on as the anchor the menu is shown at.
        filter->setOnTap([self](QWidget* context, QPoint) {
            if (self) {
                ErrorZone::spawn(self->_showFilterMenu(context));
            }
        });
        _tabBar->addWidget(filter);
    }
}

// Draws one of three states: a spinner for a load from the start, a notice for an empty tab, or
// the items with a footer. Loading a further page sets _loadingMore instead of _listLoading, so
// the items stay visible and just the footer changes.
void CircleUserProfileDialogContent::rebuildList() {
    circleMemberClear(_listLayout);
    if (_listLoading) {
        _listLayout->addStretch(1);
        _listLayout->addWidget(circleMemberSpinner(_listContent), 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    const bool comments = _tabIndex == 1;
    if (comments ? _comments.isEmpty() : _posts.isEmpty()) {
        auto* empty =
            new EmptyDataPlaceholder(QStringLiteral("暂无") + _tabs().value(_tabIndex), _listContent);
        empty->setObjectName(QStringLiteral("listEmpty"));
        _listLayout->addStretch(1);
        _listLayout->addWidget(empty, 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    if (comments) {
        for (const CircleCommentEntity& c : _comments) {
            _listLayout->addWidget(commentCard(c));
        }
    } else {
        for (const CirclePostRecord& p : _posts) {
            _listLayout->addWidget(postItem(p));
        }
    }
    QPointer<CircleUserProfileDialogContent> self(this);
    // The footer's action is a second way to the next page beside the scroll watcher. If both ask,
    // the check at the start of _loadList lets one through.
    _listLayout->addWidget(circleMemberFooter(_listContent, _loadingMore, _currentPage < _totalPage, [self] {
        if (self) {
            ErrorZone::spawn(self->_loadList(false));
        }
    }));
    _listLayout->addStretch(1);
}

// Builds the card for one post. The hooks receive the shared record from _posts, so a like is
// written to the very object the next rebuild() draws. The display mode is fixed when the card is
// made, which is why a mode change has to rebuild the list.
QWidget* CircleUserProfileDialogContent::postItem(const CirclePostRecord& post) {
    CirclePostCardHooks hooks;
    hooks.owner = this;
    hooks.openDetail = [this](const CirclePostRecord& p, bool scrollToComments) {
        _openDetail(p->id, scrollToComments);
    };
    // Returns the task instead of spawning it, so the card's side can wait until the like has been
    // dealt with.
    hooks.toggleLike = [this](CirclePostRecord p) { return _togglePostLike(std::move(p)); };
    hooks.changed = [this](const CirclePostRecord& p) { _syncPostFromDetail(p); };
    hooks.listChanged = [this] { _refreshAll(); };
    if (_onTopicSelected) {
        hooks.topicPicked = [this](const CircleTopicEntity& topic) { _handleTopicSelected(topic); };
    }
    // Another profile opened from here hands its topic picks straight on.
    hooks.profileTopicPicked = _onTopicSelected;
    auto* item = new CirclePostListItem(*post, _simpleMode, CircleFeedUtil::cardActions(hooks, post), _listContent);
    item->setObjectName(QStringLiteral("profilePost"));
    // A post without an id gets an invalid QVariant, not 0, which could be mistaken for a real id.
    item->setProperty("postId", post->id ? QVariant(*post->id) : QVariant());
    return item;
}

// Builds the card for one comment. Tapping the card opens the post at its comments, while tapping
// the author opens that member's profile in a further dialog.
QWidget* CircleUserProfileDialogContent::commentCard(const CircleCommentEntity& comment) {
    QPointer<CircleUserProfileDialogContent> self(this);
    auto* card = new MouseHover(_listContent);
    card->setObjectName(QStringLiteral("commentCard"));
    card->setProperty("commentId", comment.id ? QVariant(*comment.id) : QVariant());
    card->setCursor(Qt::PointingHandCursor);
    card->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        CircleStyle::paintBox(p, QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5),
                              hovering ? LearningStyle::hoverColor() : ThemeUtil::containerColor(), 8);
    });
    // Copied because the comment is a reference into _comments, which a reload can replace while
    // the tap handlers are still waiting.
    const std::optional<qint64> postId = comment.postId;
    card->setOnTap([self, postId](QWidget*, QPoint) {
        if (self) {
            self->_openDetail(postId, true);
        }
    });
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    // Left empty when the author or the author's id is missing, so the avatar gets no tap action.
    std::function<void()> authorTap;
    if (comment.author && comment.author->id) {
        const qint64 author = *comment.author->id;
        authorTap = [self, author] {
            if (self) {
                self->_openUserProfile(author);
            }
        };
    }
    header->addWidget(new CircleAuthorAvatar(comment.author, 28, authorTap, 1.18, card));
    QFont nameFont;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    auto* name = new UserNickname(comment.author && comment.author->nick ? *comment.author->nick
                                                                         : QStringLiteral("用户"),
                                  QString(), nameFont, false, card);
    name->setColor(ThemeUtil::titleColor());
    header->addWidget(name);
    header->addWidget(new CircleAuthorBadgeIcon(comment.author, 14, card));
    header->addStretch(1);
    QLabel* time = circleLabel(CircleTimeUtil::format(comment.createdAt), 12, CircleStyle::mutedTextColor(),
                               QFont::Normal, card);
    time->setObjectName(QStringLiteral("commentTime"));
    header->addWidget(time);
    column->addLayout(header);
    // The rich content with the line limit; markup in a comment is shown as written.
    const bool deleted = comment.deleted == true;
    CircleCommentTextStyle style;
    style.fontSize = 13.5;
    style.color = deleted ? CircleStyle::mutedTextColor() : CircleStyle::secondaryTextColor();
    auto* content = new CircleCommentContent(
        comment, style,
        [self](qint64 userId) {
            if (self) {
                self->_openUserProfile(userId);
            }
        },
        false, 4, card);
    // Gives a click on plain text inside the content the same effect as a tap on the card around
    // it.
    content->textView()->onPlainClick = [self, postId] {
        if (self) {
            self->_openDetail(postId, true);
        }
    };
    // Comment 42 is named "circle_profile_comment_42"; a comment without an id keeps the bare
    // prefix, so that name isn't unique.
    content->setObjectName(QStringLiteral("circle_profile_comment_") +
                           (comment.id ? QString::number(*comment.id) : QString()));
    content->setProperty("commentContent", true);
    column->addWidget(content);
    // Shown only when there is a post to open. The link has no handler of its own; the tap on the
    // card does the work.
    if (postId) {
        auto* link = new QHBoxLayout();
        link->setSpacing(5);
        link->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/document_outline.svg"), 14,
                                          CircleStyle::accentColor(), card));
        QLabel* view =
            circleLabel(QStringLiteral("查看原帖"), 12.5, CircleStyle::accentColor(), QFont::Medium, card);
        view->setObjectName(QStringLiteral("viewPost"));
        link->addWidget(view);
        link->addStretch(1);
        column->addLayout(link);
    }
    return card;
}
