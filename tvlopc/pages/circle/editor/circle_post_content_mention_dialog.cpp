/*
 * Lists the user's friends in an overlay so that one can be picked for a mention. show() copies
 * the settings into a factory, and the content widget built from them loads the first page and
 * more as the list nears its end. _loadList() merges each page into _friends and rebuild() redraws
 * the rows and footer from it. A tap goes to _pick(), which refuses friends already mentioned and
 * passes others to onSelected. The dialog does not close itself after a pick; that is left to the
 * callback.
 */
#include "pages/circle/editor/circle_post_content_mention_dialog.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

void CircleMentionFriendDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.22));
    options.maskClickCloses = true;
    // The caller may hold this object as a local variable, so the factory works on its own copy.
    const CircleMentionFriendDialog copy = *this;
    OverlayManager::instance().show([copy] { return new CircleMentionFriendDialogContent(copy); }, options);
}

// The reload callback handed to the base captures this before the members below exist, so it must
// not run until construction is done. The scroll helper fills in _list and _listLayout, which
// rebuild() needs.
CircleMentionFriendDialogContent::CircleMentionFriendDialogContent(CircleMentionFriendDialog dialog)
    : CircleMemberDialogFrame(QString::fromLatin1(CircleMentionFriendDialog::tag),
                              QStringLiteral("assets/svgs/circle_at.svg"), CircleStyle::accentColor(),
                              QStringLiteral("@好友"), Size{480, 0.78, 560, 0.72},
                              [this] { ErrorZone::spawn(_loadList(true)); }),
      _dialog(std::move(dialog)) {
    setObjectName(QStringLiteral("circleMentionFriendDialog"));
    _scroll = circleMemberScrollArea(card(), &_list, &_listLayout);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _listLayout->setContentsMargins(12, 8, 12, 10);
    _listLayout->setSpacing(2);
    body()->addWidget(_scroll, 1);
    // Queued: the range changes while a rebuild lays the list out, and a load rebuilds again.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _handleScroll(); },
            Qt::QueuedConnection);
    // Added rows or a resize move the bottom without changing the value, so the range is watched
    // as well.
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _handleScroll(); },
            Qt::QueuedConnection);
    rebuild();
    ErrorZone::spawn(_loadList(true));
}

// The QPointer in _loadList() covers a load that resumes after this point.
CircleMentionFriendDialogContent::~CircleMentionFriendDialogContent() {
    _listLoader.dispose();
}

// A reset skips the guard; other calls end here while the loader is busy or on its last page. The
// guard asks the loader for its page numbers, while _handleScroll() and rebuild() use the copies
// stored after a successful reply.
QCoro::Task<void> CircleMentionFriendDialogContent::_loadList(bool reset) {
    if (!reset && (_listLoader.isLoading() || _listLoader.currentPage() >= _listLoader.totalPage())) {
        co_return;
    }
    // Set before rebuild(), which picks the spinner by these flags, and before the queued scroll
    // handler can run.
    _refreshing = reset;
    _loadingMore = !reset;
    rebuild();
    QPointer<CircleMentionFriendDialogContent> self(this);
    const std::optional<Json> query = Json{{"pageSize", 20}};
    QCoro::Task<std::optional<ResponseEntity>> loading =
        _listLoader.load(API::getCircleFriends(), reset, std::nullopt, query);
    const std::optional<ResponseEntity> reply = co_await loading;
    // self comes first: the widget may have been destroyed during the wait, and nothing below
    // works without it.
    if (!self || !reply) {
        co_return;
    }
    if (const std::optional<PageEntity> page = circleMemberPage(*reply)) {
        QList<CircleAuthorEntity> incoming;
        for (const Json& item : page->list) {
            if (item.is_object()) {
                incoming << CircleAuthorEntity::fromJson(item);
            }
        }
        // Friends are matched by id. The last argument is true when the reply is page 1, whatever
        // reset was.
        mergeCircleItems(
            _friends, incoming, [](const CircleAuthorEntity& f) { return f.id; }, page->currentPage == 1);
        _currentPage = page->currentPage;
        _totalPage = page->totalPage;
    } else {
        // A reply that gives no page leaves the friends and page numbers as they were.
        circleMemberToast(reply->message);
    }
    _refreshing = false;
    _loadingMore = false;
    rebuild();
}

// Runs queued, so it checks the flags as they are now, not as they were when the bar moved. A
// maximum of 900 and a value of 700 leave 200 to compare with loadMoreDistance.
void CircleMentionFriendDialogContent::_handleScroll() {
    if (!_scroll || _refreshing || _loadingMore || _currentPage >= _totalPage) {
        return;
    }
    QScrollBar* bar = _scroll->verticalScrollBar();
    if (bar->maximum() - bar->value() <= CircleMentionFriendDialog::loadMoreDistance) {
        ErrorZone::spawn(_loadList(false));
    }
}

// selectedUserIds was filled when the dialog was opened. A friend without an id can't be matched
// against it and goes on to the callback; a friend found in it gets a toast and the dialog stays
// open.
void CircleMentionFriendDialogContent::_pick(const CircleAuthorEntity& friendRecord) {
    if (friendRecord.id && _dialog.selectedUserIds.contains(*friendRecord.id)) {
        circleMemberToast(QStringLiteral("已添加该好友"));
        return;
    }
    if (_dialog.onSelected) {
        _dialog.onSelected(friendRecord);
    }
}

void CircleMentionFriendDialogContent::rebuild() {
    if (!_listLayout) {
        return;
    }
    circleMemberClear(_listLayout);
    // The large spinner appears only while there are no friends to show; refreshing a filled list
    // keeps its rows in place.
    if (_friends.isEmpty()) {
        _listLayout->addStretch(1);
        if (_refreshing) {
            _listLayout->addWidget(circleMemberSpinner(_list, 20), 0, Qt::AlignCenter);
        } else {
            auto* empty = new EmptyDataPlaceholder(QStringLiteral("暂无互关好友"), _list);
            empty->setObjectName(QStringLiteral("mentionEmpty"));
            _listLayout->addWidget(empty, 0, Qt::AlignCenter);
        }
        _listLayout->addStretch(1);
        return;
    }
    for (const CircleAuthorEntity& f : _friends) {
        _listLayout->addWidget(rowView(f));
    }
    // The footer is left out once the last page is in. Otherwise it shows a spinner during a load
    // and a hint to scroll on between loads.
    if (_loadingMore || _currentPage < _totalPage) {
        QWidget* footer = nullptr;
        if (_loadingMore) {
            footer = circleMemberSpinner(_list, 16);
        } else {
            footer = circleLabel(QStringLiteral("继续向下滚动加载"), 12, CircleStyle::mutedTextColor(), QFont::Normal,
                                 _list);
        }
        footer->setObjectName(QStringLiteral("mentionFooter"));
        _listLayout->addSpacing(6);
        _listLayout->addWidget(footer, 0, Qt::AlignHCenter);
        _listLayout->addSpacing(6);
    }
    // Takes up the spare height, so a short list stays at the top.
    _listLayout->addStretch(1);
}

QWidget* CircleMentionFriendDialogContent::rowView(const CircleAuthorEntity& f) {
    auto* row = new MouseHover(_list);
    row->setObjectName(QStringLiteral("mentionFriendRow"));
    row->setAccessibleName(f.nick.value_or(QStringLiteral("用户")));
    row->setPainter(circleHoverPainter(8));
    row->setCursor(Qt::PointingHandCursor);
    QPointer<CircleMentionFriendDialogContent> self(this);
    // The tap handler keeps its own copy, because a later load can change _friends while this row
    // still exists.
    const CircleAuthorEntity record = f;
    row->setOnTap([self, record](QWidget*, QPoint) {
        if (self) {
            self->_pick(record);
        }
    });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    layout->addWidget(new CircleAuthorAvatar(f, 36, {}, 1.18, row));
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    QFont nameFont;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    auto* name = new UserNickname(f.nick.value_or(QStringLiteral("用户")), QString(), nameFont, false, row);
    name->setObjectName(QStringLiteral("mentionFriendName"));
    name->setColor(ThemeUtil::titleColor());
    text->addWidget(name);
    const QString city = f.provinceCity.value_or(QString()).trimmed();
    if (!city.isEmpty()) {
        auto* place = new CircleElidedText(city, 12, QFont::Normal, CircleStyle::mutedTextColor(), 1, row);
        place->setObjectName(QStringLiteral("mentionFriendCity"));
        text->addWidget(place);
    }
    layout->addLayout(text, 1);
    // The same test as in _pick(). A marked row can still be tapped, and _pick() then answers with
    // the toast.
    const bool mentioned = f.id && _dialog.selectedUserIds.contains(*f.id);
    auto* mark = circleLabel(mentioned ? QStringLiteral("已添加") : QStringLiteral("@"), mentioned ? 12 : 16,
                             mentioned ? CircleStyle::mutedTextColor() : CircleStyle::accentColor(),
                             mentioned ? QFont::Normal : QFont::DemiBold, row);
    mark->setObjectName(QStringLiteral("mentionFriendMark"));
    layout->addWidget(mark);
    return row;
}
