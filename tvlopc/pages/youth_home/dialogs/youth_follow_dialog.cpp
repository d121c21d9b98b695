/*
 * Shows the venues a signed-in user follows in a dialog, one page at a time, and leads from a
 * venue card to its detail. show() puts the content widget into the dialog and waits until it
 * closes; the widget builds its frame once, then _load fills the fields and rebuild redraws list
 * and pager from them. A load takes a new _generation number and drops its reply if the number has
 * moved since, so a newer load, a logout or destruction wins. Code resuming after a wait must
 * check self before it touches the widget.
 */
#include "pages/youth_home/dialogs/youth_follow_dialog.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_venue_detail_dialog.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/youth_home/widgets/youth_cards.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_home_repository.h"
#include "utils/hud_util.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

// Hands out the one stored function by reference, so assigning to it replaces the venue detail for
// later calls of _openVenue.
YouthFollowDialog::VenueOpener& YouthFollowDialog::venueOpener() {
    static VenueOpener opener = [](qint64 venueId, std::function<void(qint64)> openContent,
                                   std::function<void(bool)> followChanged) {
        // d is gone once this returns while the task may still run, so the task has to take what
        // it needs from d before it first suspends.
        YouthVenueDetailDialog d;
        d.venueId = venueId;
        d.openContent = std::move(openContent);
        d.followChanged = std::move(followChanged);
        return d.show();
    };
    return opener;
}

QCoro::Task<void> YouthFollowDialog::show() const {
    // Copied so that the factory does not reach back into this object, which may be a short-lived
    // local of the caller.
    const auto content = openContent;
    QCoro::Task<void> shown =
        YouthKit::showDialog(QString::fromLatin1(tag), [content] { return new _YouthFollowContent(content); });
    co_await std::move(shown);
}

_YouthFollowContent::_YouthFollowContent(std::function<void(qint64)> openContent, QWidget* parent)
    : QWidget(parent), _openContent(std::move(openContent)) {
    auto* body = new QWidget();
    QSize window = OverlayManager::instance().windowSize();
    if (window.isEmpty()) window = QSize(1280, 800);
    // A window height of 800 is cut to 720 and gives 600; one of 500 is raised to 520 and gives
    // 400.
    body->setFixedHeight(std::clamp(window.height(), 520, 720) - 120);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* listHost = new QWidget(body);
    _listLayout = new QVBoxLayout(listHost);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(listHost, 1);
    QPointer<_YouthFollowContent> self(this);
    _pager = new YouthPager(1, 1, 0, true, [self](int page) {
        if (self) self->_load(page);
    }, body);
    col->addWidget(_pager);

    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthFollowDialog::tag);
    o.title = QStringLiteral("关注的场所");
    o.body = body;
    o.width = 820;
    o.minHeight = 260;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new YouthDialogFrame(o, this));

    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) self->_handleLogout();
    });
    // Draws the loading state first, because _load does not redraw until a needed login has been
    // answered.
    rebuild();
    _load(1);
}

_YouthFollowContent::~_YouthFollowContent() {
    ++_generation;
}

// Asks for a login if needed, then fetches the page. The old items stay on screen meanwhile, and
// _page changes only on success, so a failed page change leaves list and pager on the page they
// had.
QCoro::Task<void> _YouthFollowContent::_load(int page) {
    QPointer<_YouthFollowContent> self(this);
    const qint64 generation = ++_generation;
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_follow_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        if (!self || generation != _generation) co_return;
        if (!signedIn) {
            _loading = false;
            _signedOut = true;
            _error.reset();
            _items.clear();
            rebuild();
            co_return;
        }
    }
    _loading = true;
    _signedOut = false;
    _error.reset();
    rebuild();
    std::exception_ptr error;
    std::optional<YouthPage<YouthVenueSummaryEntity>> result;
    try {
        QCoro::Task<YouthPage<YouthVenueSummaryEntity>> asking = YouthHomeRepository::instance().getFollows(page);
        result = co_await std::move(asking);
        if (!self || generation != _generation) co_return;
        // The last venue of the last page went: show the page that is now the last one.
        if (result->list.isEmpty() && page > 1 && result->totalPage < page) {
            // With page 3 asked for and totalPage 2, page 2 is fetched; with totalPage 0 it is
            // page 1.
            const int last = std::max<qint64>(result->totalPage, 1);
            QCoro::Task<YouthPage<YouthVenueSummaryEntity>> again = YouthHomeRepository::instance().getFollows(last);
            result = co_await std::move(again);
        }
    } catch (...) {
        error = std::current_exception();
        // When the second request fails, result still holds the empty first reply, which must not
        // pass for a success.
        result.reset();
    }
    if (!self || generation != _generation) co_return;
    if (result) {
        _items = result->list;
        _page = int(result->currentPage);
        _pageCount = result->totalPage > 0 ? int(result->totalPage) : 1;
        _totalCount = result->totalCount;
    } else if (!_items.isEmpty()) {
        // A list already on screen is worth more than an error view, so the failure is only a
        // toast.
        HUDUtil::showToast(youthFailureText(error));
    } else {
        _error = youthFailureText(error);
    }
    _loading = false;
    rebuild();
}

// Takes the venue by value, since a rebuild can remove the card it came from while the detail is
// open.
QCoro::Task<void> _YouthFollowContent::_openVenue(YouthVenueSummaryEntity venue) {
    QPointer<_YouthFollowContent> self(this);
    const YouthFollowDialog::VenueOpener opener = YouthFollowDialog::venueOpener();
    if (!opener) co_return;
    // Each report overwrites the last: unfollowing and following again is no change.
    auto changed = std::make_shared<bool>(false);
    const bool listed = venue.followed;
    QCoro::Task<void> shown = opener(venue.id, _openContent, [changed, listed](bool followed) {
        *changed = followed != listed;
    });
    co_await std::move(shown);
    if (self && *changed) self->_load(self->_page);
}

void _YouthFollowContent::_handleLogout() {
    // A reply still under way would otherwise refill the list after logout. It now returns early,
    // so _loading has to be cleared here.
    ++_generation;
    _items.clear();
    _loading = false;
    _signedOut = true;
    _error.reset();
    _page = 1;
    _pageCount = 1;
    _totalCount = 0;
    rebuild();
}

void _YouthFollowContent::rebuild() {
    YouthKit::clearLayoutLater(_listLayout);
    _list = _body();
    _listLayout->addWidget(_list);
    _pager->setInputs(_page, _pageCount, _totalCount, _loading);
}

// The order of the checks matters: signed out comes before the empty case, or a logout would read
// as following nothing. Loading replaces the list only when there are no items to keep showing.
QWidget* _YouthFollowContent::_body() {
    QPointer<_YouthFollowContent> self(this);
    if (_loading && _items.isEmpty()) return new YouthStateView(QStringLiteral("正在加载关注的场所"), {}, {}, true);
    if (_signedOut) {
        return new YouthStateView(QStringLiteral("登录后可查看关注的青年场所"), QStringLiteral("去登录"), [self] {
            if (self) self->_load(1);
        });
    }
    if (_error && _items.isEmpty()) {
        return new YouthStateView(*_error, QStringLiteral("重新加载"), [self] {
            if (self) self->_load(self->_page);
        });
    }
    if (_items.isEmpty()) return new YouthStateView(QStringLiteral("还没有关注青年场所"));
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 14, 20, 14);
    col->setSpacing(10);
    for (const YouthVenueSummaryEntity& venue : _items) {
        col->addWidget(new YouthVenueCard(venue, [self, venue] {
            if (self) self->_openVenue(venue);
        }));
    }
    col->addStretch(1);
    QScrollArea* scroll = YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
    scroll->setObjectName(QStringLiteral("youthFollowList"));
    return scroll;
}
