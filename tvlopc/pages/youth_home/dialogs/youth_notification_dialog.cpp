/*
 * Lists notifications page by page, optionally only the unread ones, marks them read singly or all
 * at once, and opens what a notification points to. The widget's fields are the single source for
 * the view: _load, _open, _markAllRead and _handleLogout change them and then call rebuild, which
 * redraws list, pager and toolbar. _load and logout move _generation on, so an older load or
 * mark-all reply is dropped. After a wait, code checks self for the widget's life and, where it
 * touches the view, isOpen() as well. Changes to the unread count are reported through
 * notifyUnread.
 */
#include "pages/youth_home/dialogs/youth_notification_dialog.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_content_detail_dialog.h"
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/dialogs/youth_right_detail_dialog.h"
#include "pages/youth_home/dialogs/youth_venue_detail_dialog.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/youth_home/utils/youth_notification_route.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "platform/clock/clock.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_format.h"
#include "services/youth/youth_home_repository.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Toolbar background that draws just a one-pixel separator along its bottom edge.
class YndToolbar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
    }
};

// Takes the time from the application's Clock, not straight from the system, and turns it into
// local time for the read marks set here.
QDateTime yndNow() {
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs()).toLocalTime();
}

} // namespace

QCoro::Task<void> YouthNotificationDialog::show() const {
    // Both callbacks are copied, so the factory does not depend on this object still being there
    // when it runs.
    const auto unread = unreadChanged;
    const auto rights = openRights;
    QCoro::Task<void> shown = YouthKit::showDialog(QString::fromLatin1(tag), [unread, rights] {
        return new _YouthNotificationContent(unread, rights);
    });
    co_await std::move(shown);
}

_YouthNotificationContent::_YouthNotificationContent(std::function<void()> unreadChanged,
                                                     std::function<void()> openRights, QWidget* parent)
    : QWidget(parent), _unreadChanged(std::move(unreadChanged)), _openRights(std::move(openRights)) {
    auto* body = new QWidget();
    QSize window = OverlayManager::instance().windowSize();
    if (window.isEmpty()) window = QSize(1280, 800);
    // A window height of 800 is cut to 740 and gives 620; one of 600 lies within the bounds and
    // gives 480.
    body->setFixedHeight(std::clamp(window.height(), 540, 740) - 120);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* toolbar = new YndToolbar(body);
    toolbar->setFixedHeight(48);
    auto* row = new QHBoxLayout(toolbar);
    // The bottom margin of 1 keeps the actions clear of the separator line.
    row->setContentsMargins(20, 0, 20, 1);
    row->setSpacing(0);
    QPointer<_YouthNotificationContent> self(this);
    // The three actions start without a tap; rebuild gives and takes their taps as the state
    // changes.
    _unreadAction = new YouthTextAction(QStringLiteral("仅看未读"), {}, toolbar);
    row->addWidget(_unreadAction);
    row->addStretch(1);
    _markAllAction = new YouthTextAction(QStringLiteral("全部已读"), {}, toolbar);
    row->addWidget(_markAllAction);
    row->addSpacing(4);
    _refreshAction = new YouthTextAction(QStringLiteral("刷新"), {}, toolbar);
    row->addWidget(_refreshAction);
    col->addWidget(toolbar);
    auto* listHost = new QWidget(body);
    _listLayout = new QVBoxLayout(listHost);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(listHost, 1);
    _pager = new YouthPager(1, 1, 0, true, [self](int page) {
        if (self) self->_load(page);
    }, body);
    col->addWidget(_pager);

    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthNotificationDialog::tag);
    o.title = QStringLiteral("消息通知");
    o.body = body;
    o.width = 820;
    o.minHeight = 260;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new YouthDialogFrame(o, this));

    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) self->_handleLogout();
    });
    // Needed before _load, which may first wait for a login and redraws only after that.
    rebuild();
    _load(1);
}

_YouthNotificationContent::~_YouthNotificationContent() {
    // Makes a load or mark-all reply that resumes during destruction count as outdated.
    ++_generation;
}

// Tells whether this widget is still the content of an open dialog, which self alone cannot say.
bool _YouthNotificationContent::isOpen() const {
    return YouthKit::isOpenDialogContent(this);
}

void _YouthNotificationContent::notifyUnread() {
    if (_unreadChanged) _unreadChanged();
}

// Returns a copy of the notice marked read at the given time; the notice passed in stays as it
// was.
YouthNotificationEntity _YouthNotificationContent::_withReadAt(const YouthNotificationEntity& notice,
                                                               const QDateTime& time) {
    YouthNotificationEntity copy = notice;
    copy.routeParams = Json(notice.routeParams);
    copy.readAt = JsonDateTime{time, 0};
    return copy;
}

// Loads one page with the current filter and returns true only if its result was applied. With
// restoreFilterOnError, a refused login or a failed request puts the filter back to the one the
// shown items were loaded with. An outdated call changes nothing more, as the newer one owns the
// state.
QCoro::Task<bool> _YouthNotificationContent::_load(int page, bool restoreFilterOnError) {
    QPointer<_YouthNotificationContent> self(this);
    const qint64 generation = ++_generation;
    // Fixed for this call, so request, unread count and _appliedUnreadOnly agree even if the
    // filter is switched during the wait.
    const bool unreadOnly = _unreadOnly;
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_notification_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        if (!self || !isOpen() || generation != _generation) co_return false;
        if (!signedIn) {
            if (restoreFilterOnError) _unreadOnly = _appliedUnreadOnly;
            _loading = false;
            _signedOut = true;
            _error.reset();
            _items.clear();
            rebuild();
            co_return false;
        }
    }
    _loading = true;
    _signedOut = false;
    _error.reset();
    rebuild();
    std::exception_ptr error;
    std::optional<YouthPage<YouthNotificationEntity>> result;
    try {
        QCoro::Task<YouthPage<YouthNotificationEntity>> asking =
            YouthHomeRepository::instance().getNotifications(page, 8, unreadOnly);
        result = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || !isOpen() || generation != _generation) co_return false;
    if (result) {
        _items = result->list;
        _page = int(result->currentPage);
        _pageCount = result->totalPage > 0 ? int(result->totalPage) : 1;
        _totalCount = result->totalCount;
        // The reply's own unread count comes first. Without it, an unfiltered page is counted: 8
        // notices of which 3 have no readAt give 3. Under the unread filter the total is itself
        // the unread count.
        if (result->unreadCount) {
            _unreadCount = *result->unreadCount;
        } else if (!unreadOnly) {
            _unreadCount = 0;
            for (const YouthNotificationEntity& n : _items) {
                if (!n.readAt) ++_unreadCount;
            }
        } else {
            _unreadCount = _totalCount;
        }
        // From here on this is the filter that a later failed switch falls back to.
        _appliedUnreadOnly = unreadOnly;
        _loading = false;
        rebuild();
        notifyUnread();
        co_return true;
    }
    // Must come before rebuild, which shows the filter's state in the toolbar. If switching from
    // all to unread fails, _unreadOnly goes from true back to false while the old items stay.
    if (restoreFilterOnError) _unreadOnly = _appliedUnreadOnly;
    if (!_items.isEmpty()) {
        HUDUtil::showToast(youthFailureText(error));
    } else {
        _error = youthFailureText(error);
    }
    _loading = false;
    rebuild();
    co_return false;
}

// Switches the filter and starts again at page 1, since page numbers of one filter mean nothing in
// the other. Refused during mark-all: the load would move _generation on, and _markAllRead would
// then leave without clearing _markingAll.
void _YouthNotificationContent::toggleUnreadOnly() {
    if (_markingAll) return;
    _unreadOnly = !_unreadOnly;
    _load(1, true);
}

// Marks everything read at the service first and changes the items only once that has succeeded,
// so a failure needs no undoing. It does nothing when no notice is unread or a load or another
// mark-all is running.
QCoro::Task<void> _YouthNotificationContent::_markAllRead() {
    if (_unreadCount < 1 || _loading || _markingAll) co_return;
    QPointer<_YouthNotificationContent> self(this);
    // Only remembers the number without raising it, so this call does not invalidate a load but is
    // itself dropped after a logout.
    const qint64 generation = _generation;
    _markingAll = true;
    rebuild();
    std::exception_ptr error;
    bool done = false;
    try {
        QCoro::Task<qint64> asking = YouthHomeRepository::instance().markAllNotificationsRead();
        co_await std::move(asking);
        done = true;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || !isOpen() || generation != _generation) co_return;
    if (done) {
        _unreadCount = 0;
        // Under the unread filter nothing is left to list, so the page fields go back to those of
        // an empty first page.
        if (_unreadOnly) {
            _items.clear();
            _page = 1;
            _pageCount = 1;
            _totalCount = 0;
        } else {
            const QDateTime now = yndNow();
            for (YouthNotificationEntity& n : _items) {
                // Notices that were read before keep their own time.
                if (!n.readAt) n = _withReadAt(n, now);
            }
        }
        _markingAll = false;
        rebuild();
        notifyUnread();
        HUDUtil::showToast(QStringLiteral("已全部标记为已读"));
        co_return;
    }
    HUDUtil::showToast(youthFailureText(error));
    _markingAll = false;
    rebuild();
}

// Marks the notice read, shows its target and waits until that closes. The id stays in _opening
// all that time, so a second tap on the same notice does nothing. The notice comes by value
// because the entry it was tapped on can be replaced meanwhile.
QCoro::Task<void> _YouthNotificationContent::_open(YouthNotificationEntity notice, int index) {
    if (_markingAll || _opening.contains(notice.id)) co_return;
    QPointer<_YouthNotificationContent> self(this);
    const qint64 id = notice.id;
    _opening.insert(id);
    const bool wasRead = notice.readAt.has_value();
    // Says whether the notice may leave the unread list at the end: true if it was read already or
    // the service confirmed it.
    bool countsRead = wasRead;
    if (!wasRead) {
        // The read look comes at once; a failed confirmation takes back only this very edit.
        std::optional<YouthNotificationEntity> readCopy;
        // The index dates from when the entry was built; the id check keeps a changed list from
        // having the wrong notice marked.
        if (isOpen() && index >= 0 && index < _items.size() && _items[index].id == id) {
            readCopy = _withReadAt(_items[index], yndNow());
            _items[index] = *readCopy;
            _unreadCount = std::max<qint64>(0, _unreadCount - 1);
            rebuild();
        }
        std::exception_ptr error;
        bool confirmed = false;
        try {
            QCoro::Task<bool> asking = YouthHomeRepository::instance().markNotificationRead(id);
            co_await std::move(asking);
            confirmed = true;
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) co_return;
        if (confirmed) {
            // Reported even when the dialog has closed meanwhile, because the count outside it
            // still has to follow.
            notifyUnread();
            countsRead = true;
        } else if (isOpen()) {
            if (readCopy) {
                for (int i = 0; i < _items.size(); ++i) {
                    // Searches by id, as the position may have moved, and compares the time, so a
                    // read mark set by a reload or mark-all stays. With 3 unread, opening makes 2
                    // and a failure brings back 3.
                    if (_items[i].id == id && _items[i].readAt == readCopy->readAt) {
                        _items[i] = notice;
                        ++_unreadCount;
                        rebuild();
                        break;
                    }
                }
            }
            HUDUtil::showToast(youthFailureText(error));
        }
        if (!self) co_return;
    }
    // A failed read mark does not stop the target from opening; a closed dialog does.
    if (isOpen()) {
        const YouthNotificationRoute route = YouthNotificationRoute::resolve(notice);
        const qint64 target = route.targetId.value_or(0);
        switch (route.destination) {
        case YouthNotificationDestination::right: {
            YouthRightDetailDialog d;
            d.rightId = target;
            // These callbacks can run while the right's detail is still open, so they go through
            // self.
            d.openContent = [self](qint64 contentId) {
                if (self) self->_openContent(contentId);
            };
            d.openVenue = [self](qint64 venueId) {
                if (self) self->_openVenue(venueId);
            };
            QCoro::Task<void> shown = d.show();
            co_await std::move(shown);
            break;
        }
        case YouthNotificationDestination::registration: {
            YouthRegistrationResultDialog d;
            d.registrationId = target;
            d.openRight = [self](qint64 rightId) {
                if (!self) return;
                YouthRightDetailDialog right;
                right.rightId = rightId;
                right.openContent = [self](qint64 contentId) {
                    if (self) self->_openContent(contentId);
                };
                right.openVenue = [self](qint64 venueId) {
                    if (self) self->_openVenue(venueId);
                };
                // Not awaited: the right's detail opens on its own, and this notice's wait ends
                // with the registration dialog.
                right.show();
            };
            d.openRights = _openRights;
            QCoro::Task<void> shown = d.show();
            co_await std::move(shown);
            break;
        }
        case YouthNotificationDestination::content: {
            QCoro::Task<void> shown = _showContent(target);
            co_await std::move(shown);
            break;
        }
        case YouthNotificationDestination::venue: {
            QCoro::Task<void> shown = _showVenue(target);
            co_await std::move(shown);
            break;
        }
        case YouthNotificationDestination::home: {
            // The home target has no dialog of its own; closing this one is enough. The widget may
            // be gone afterwards, hence the check of self below.
            QCoro::Task<void> closing = OverlayManager::instance().dismiss(QString::fromLatin1(YouthNotificationDialog::tag));
            co_await std::move(closing);
            break;
        }
        }
    }
    if (!self) co_return;
    _opening.remove(id);
    if (isOpen() && _unreadOnly && countsRead) {
        // The read notice goes at once, so it is not seen while the page loads again to fill the
        // gap. If confirmation failed, it stays listed as unread.
        _items.removeIf([id](const YouthNotificationEntity& n) { return n.id == id; });
        rebuild();
        _load(_page);
    }
}

// Shows a content's detail and completes when it closes. Both _open and the callbacks of other
// dialogs come through here.
QCoro::Task<void> _YouthNotificationContent::_showContent(qint64 contentId) {
    QPointer<_YouthNotificationContent> self(this);
    YouthContentDetailDialog d;
    d.contentId = contentId;
    d.openVenue = [self](qint64 venueId) {
        // The content detail is closed before the venue opens, so the two do not pile up. This
        // happens even if the notification widget is already gone.
        OverlayManager::instance().close(QString::fromLatin1(YouthContentDetailDialog::tag));
        if (self) self->_showVenue(venueId);
    };
    d.openRights = _openRights;
    QCoro::Task<void> shown = d.show();
    co_await std::move(shown);
}

// Counterpart of _showContent for venues; content opened from the venue leads back there through
// _openContent.
QCoro::Task<void> _YouthNotificationContent::_showVenue(qint64 venueId) {
    QPointer<_YouthNotificationContent> self(this);
    YouthVenueDetailDialog d;
    d.venueId = venueId;
    d.openContent = [self](qint64 contentId) {
        if (self) self->_openContent(contentId);
    };
    QCoro::Task<void> shown = d.show();
    co_await std::move(shown);
}

// Starts the dialog without waiting for it, which lets plain callbacks returning void use it.
void _YouthNotificationContent::_openContent(qint64 contentId) {
    _showContent(contentId);
}

void _YouthNotificationContent::_openVenue(qint64 venueId) {
    _showVenue(venueId);
}

// Empties the view on logout. Replies of a running load or mark-all are dropped by the new
// generation and so cannot clear their own flags, which is why _loading and _markingAll are reset
// here.
void _YouthNotificationContent::_handleLogout() {
    ++_generation;
    _opening.clear();
    if (!isOpen()) return;
    _items.clear();
    _loading = false;
    _markingAll = false;
    _signedOut = true;
    _unreadCount = 0;
    _error.reset();
    _page = 1;
    _pageCount = 1;
    _totalCount = 0;
    rebuild();
    notifyUnread();
}

// Redraws everything from the fields, so set them first and call this last. An empty function
// takes an action's tap away: no filter switch during mark-all, no refresh during a load or
// mark-all, and no mark-all without unread notices.
void _YouthNotificationContent::rebuild() {
    QPointer<_YouthNotificationContent> self(this);
    _unreadAction->setSelected(_unreadOnly);
    _unreadAction->setTap(_markingAll ? std::function<void()>() : std::function<void()>([self] {
        if (self) self->toggleUnreadOnly();
    }));
    _markAllAction->setBusy(_markingAll);
    const bool canMarkAll = _unreadCount >= 1 && !_loading && !_markingAll;
    _markAllAction->setTap(canMarkAll ? std::function<void()>([self] {
        if (self) self->_markAllRead();
    })
                                      : std::function<void()>());
    _refreshAction->setBusy(_loading);
    _refreshAction->setTap(_loading || _markingAll ? std::function<void()>() : std::function<void()>([self] {
        if (self) self->_load(self->_page);
    }));
    // Has to be emptied before _body runs, because _item appends each new entry to it.
    _entries.clear();
    YouthKit::clearLayoutLater(_listLayout);
    _list = _body();
    _listLayout->addWidget(_list);
    _pager->setInputs(_page, _pageCount, _totalCount, _loading || _markingAll);
}

// Builds one entry. An unread notice gets a dot and a heavier title, and the label says the same
// in words. There is no tap during mark-all or while this notice is being opened.
QWidget* _YouthNotificationContent::_item(const YouthNotificationEntity& notice, int index) {
    QPointer<_YouthNotificationContent> self(this);
    const bool unread = !notice.readAt.has_value();
    const QString label = (unread ? QStringLiteral("未读") : QStringLiteral("已读")) + QStringLiteral("通知：") + notice.title;
    auto* entry = new YouthDesktopAction(label, _markingAll || _opening.contains(notice.id)
                                                    ? std::function<void()>()
                                                    : std::function<void()>([self, notice, index] {
                                                          if (self) self->_open(notice, index);
                                                      }));
    entry->setObjectName(QStringLiteral("youthNotificationEntry"));
    entry->setProperty("youthNoticeId", notice.id);
    entry->setPainter([](QPainter& p, const QRect& r, YouthDesktopActionState state) {
        QPainterPath path;
        // The half-pixel inset keeps the full width of the one-pixel outline inside r.
        path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(path, state.hovered ? YouthKit::accentAt(0.06, 0.03) : ThemeUtil::containerColor());
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.drawPath(path);
    });
    auto* col = new QVBoxLayout(entry);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(0);
    auto* line = new QHBoxLayout();
    line->setSpacing(0);
    if (unread) {
        auto* dot = new QWidget(entry);
        dot->setFixedSize(6, 6);
        dot->setStyleSheet(QStringLiteral("background:#0099FF;border-radius:3px;"));
        line->addWidget(dot, 0, Qt::AlignVCenter);
        line->addSpacing(8);
    }
    QLabel* title = YouthKit::label(notice.title, 14.5, &ThemeUtil::titleColor, unread ? QFont::DemiBold : QFont::Medium, entry);
    // Ignoring the title's own width keeps a long title from widening the entry; it takes what the
    // date leaves over.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(title, 1);
    line->addSpacing(14);
    line->addWidget(YouthKit::label(youthDateTimeText(notice.createdAt), 11, &ThemeUtil::mutedTextColor, QFont::Normal, entry));
    col->addLayout(line);
    col->addSpacing(8);
    QLabel* content = YouthKit::label(notice.content, 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, entry);
    content->setWordWrap(true);
    col->addWidget(content);
    _entries.append(entry);
    return entry;
}

// Picks the view by the first case that fits. Loading and error views appear only without items,
// so a reload or failure leaves a filled list in place. Signed out is tested before empty, or a
// logout would read as having no messages.
QWidget* _YouthNotificationContent::_body() {
    QPointer<_YouthNotificationContent> self(this);
    if (_loading && _items.isEmpty()) return new YouthStateView(QStringLiteral("正在加载青年之家消息"), {}, {}, true);
    if (_signedOut) {
        return new YouthStateView(QStringLiteral("登录后可查看青年之家消息"), QStringLiteral("去登录"), [self] {
            if (self) self->_load(1);
        });
    }
    if (_error && _items.isEmpty()) {
        return new YouthStateView(*_error, QStringLiteral("重新加载"), [self] {
            if (self) self->_load(self->_page);
        });
    }
    if (_items.isEmpty()) {
        return new YouthStateView(_unreadOnly ? QStringLiteral("没有未读消息") : QStringLiteral("暂时没有青年之家消息"));
    }
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 14, 20, 14);
    col->setSpacing(10);
    for (int i = 0; i < _items.size(); ++i) col->addWidget(_item(_items[i], i));
    // Takes up the spare height, so a few entries stay at the top instead of spreading out.
    col->addStretch(1);
    QScrollArea* scroll = YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
    scroll->setObjectName(QStringLiteral("youthNotificationList"));
    return scroll;
}
