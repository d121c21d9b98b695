/*
 * Builds the rights list dialog and keeps it in step with one set of members: the chosen tab and
 * status, the rows of the current page, and the loading, signed-out and error marks. Tabs, the
 * status filter, the pager and the refresh action end in _load(), which fetches one page, stores
 * it and calls rebuild() to redraw from those members. The chosen filters change at once, while
 * the applied pair follows after a successful fetch, so a failed change can be taken back. Each
 * _load() and each sign-out raises _generation, and a request that wakes up with an older number
 * drops its answer.
 */
#include "pages/youth_home/dialogs/youth_rights_dialog.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_choice_dialog.h"
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/dialogs/youth_right_detail_dialog.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/youth_home/widgets/youth_cards.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_home_repository.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The first string goes to the repository and is compared with _contentType, the second is shown.
// rebuild() pairs _tabs with this list by index, so the constructor has to create the buttons in
// this order.
const QList<QPair<QString, QString>>& yrdTabs() {
    static const QList<QPair<QString, QString>> tabs = {{QStringLiteral("service"), QStringLiteral("服务凭证")},
                                                        {QStringLiteral("voucher"), QStringLiteral("兑换券")},
                                                        {QStringLiteral("activity"), QStringLiteral("活动报名")}};
    return tabs;
}

// No status and a code without a row here both come out as "全部状态", so a new status needs a row as
// well as an entry in yrdStatusChoices().
QString yrdStatusLabel(const std::optional<QString>& status) {
    static const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("unused"), QStringLiteral("待使用")}, {QStringLiteral("pending"), QStringLiteral("审核中")},
        {QStringLiteral("used"), QStringLiteral("已使用")},   {QStringLiteral("rejected"), QStringLiteral("未通过")},
        {QStringLiteral("expired"), QStringLiteral("已过期")}, {QStringLiteral("voided"), QStringLiteral("已失效")}};
    if (status) {
        for (const auto& [code, label] : labels) {
            if (code == *status) return label;
        }
    }
    return QStringLiteral("全部状态");
}

// The first choice carries nullopt, which means no filter by status. "activity" gets seven
// choices; the other tabs get five, since "pending" and "rejected" are left out.
QList<YouthChoice<QString>> yrdStatusChoices(const QString& contentType) {
    const bool activity = contentType == QLatin1String("activity");
    QList<YouthChoice<QString>> out = {{std::nullopt, yrdStatusLabel(std::nullopt)}};
    for (const char* code : {"unused", "pending", "used", "rejected", "expired", "voided"}) {
        const QString c = QString::fromLatin1(code);
        // Review states exist only for activity registrations.
        if (!activity && (c == QLatin1String("pending") || c == QLatin1String("rejected"))) continue;
        out.append({c, yrdStatusLabel(c)});
    }
    return out;
}

// The toolbar's strip: the container colour with a separator line below.
class YrdToolbar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::containerColor());
        p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
    }
};

} // namespace

// Hands out a reference to one function-local static, so assigning to it replaces the opener for
// later calls from the rights list. _openItem() takes a copy before it waits.
YouthRightsDialog::RightOpener& YouthRightsDialog::rightDetailOpener() {
    static RightOpener opener = [](qint64 rightId, std::function<void(qint64)> openContent,
                                   std::function<void(qint64)> openVenue) {
        YouthRightDetailDialog d;
        d.rightId = rightId;
        d.openContent = std::move(openContent);
        d.openVenue = std::move(openVenue);
        return d.show();
    };
    return opener;
}

// The callbacks are copied and captured by value, so the content widget does not read this
// YouthRightsDialog object while it is open.
QCoro::Task<void> YouthRightsDialog::show() const {
    const auto content = openContent;
    const auto venue = openVenue;
    QCoro::Task<void> shown = YouthKit::showDialog(QString::fromLatin1(tag),
                                                   [content, venue] { return new _YouthRightsContent(content, venue); });
    co_await std::move(shown);
}

_YouthRightsContent::_YouthRightsContent(std::function<void(qint64)> openContent, std::function<void(qint64)> openVenue,
                                         QWidget* parent)
    : QWidget(parent), _openContent(std::move(openContent)), _openVenue(std::move(openVenue)) {
    auto* body = new QWidget();
    QSize window = OverlayManager::instance().windowSize();
    if (window.isEmpty()) window = QSize(1280, 800);
    // The body is between 420 and 620 high: a window of 600 gives 480, the 800 of the fallback
    // size is cut to 740 and gives 620.
    body->setFixedHeight(std::clamp(window.height(), 540, 740) - 120);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* toolbar = new YrdToolbar(body);
    toolbar->setFixedHeight(52);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(20, 0, 20, 1);
    row->setSpacing(0);
    for (int i = 0; i < yrdTabs().size(); ++i) {
        const auto [code, label] = yrdTabs()[i];
        if (i > 0) row->addSpacing(14);
        auto* tab = new YouthDesktopAction(label, [this, code] { selectTab(code); }, toolbar);
        tab->setObjectName(QStringLiteral("youthRightsTab"));
        // Measured in DemiBold, the weight of the selected state, so the fixed width fits both
        // states and selecting a tab does not shift its neighbours.
        const QFontMetrics m(YouthKit::font(14, QFont::DemiBold));
        // 51 of the toolbar's 52 pixels; together with the bottom margin of 1 this leaves the
        // separator line uncovered.
        tab->setFixedSize(m.horizontalAdvance(label) + 8, 51);
        // Reads the selection when painting, so rebuild() only has to call setSelected(). The
        // underline is inset by 4 on both sides, which takes back the 8 added to the width above
        // and makes it as wide as the DemiBold text.
        tab->setPainter([tab, label](QPainter& p, const QRect& r, YouthDesktopActionState) {
            const bool selected = tab->isSelected();
            p.setFont(YouthKit::font(14, selected ? QFont::DemiBold : QFont::Medium));
            p.setPen(selected ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor());
            p.drawText(r, Qt::AlignCenter, label);
            if (selected) p.fillRect(QRect(r.left() + 4, r.bottom() - 1, r.width() - 8, 2), QColor::fromRgba(YouthKit::accent));
        });
        row->addWidget(tab);
        _tabs.append(tab);
    }
    row->addStretch(1);
    _filter = new YouthFilterAction(_statusLabel(), [this] { _showStatus(); }, false, toolbar);
    row->addWidget(_filter);
    row->addSpacing(6);
    // Has no action yet; rebuild() sets it, along with the busy state.
    _refresh = new YouthTextAction(QStringLiteral("刷新"), {}, toolbar);
    row->addWidget(_refresh);
    col->addWidget(toolbar);
    _listHost = new QWidget(body);
    _listLayout = new QVBoxLayout(_listHost);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(_listHost, 1);
    // The picked page goes straight to _load(). _page itself changes only when the answer is in,
    // so a failed page turn leaves the pager on the page whose rows are shown.
    _pager = new YouthPager(1, 1, 0, false, [this](int page) { _load(page); }, body);
    col->addWidget(_pager);

    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthRightsDialog::tag);
    o.title = QStringLiteral("我的权益");
    o.body = body;
    o.width = 860;
    o.minHeight = 260;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new YouthDialogFrame(o, this));

    QPointer<_YouthRightsContent> self(this);
    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) self->_handleLogout();
    });
    // _load() may wait for the login dialog before it draws anything. _loading starts as true, so
    // this call puts up the loading view in the meantime. Both calls need the toolbar, list layout
    // and pager created above.
    rebuild();
    _load(1);
}

_YouthRightsContent::~_YouthRightsContent() {
    ++_generation;
}

QString _YouthRightsContent::_statusLabel() const {
    return yrdStatusLabel(_status);
}

QStringList _YouthRightsContent::statusChoiceLabels() const {
    QStringList out;
    for (const auto& c : yrdStatusChoices(_contentType)) out.append(c.label);
    return out;
}

// Fetches one page for the current filters and returns true only if that page was stored. Pass
// restoreFiltersOnError when the filters have just been changed, so that a refused login or a
// failed request puts back the pair the rows belong to. Paging and refreshing change no filter and
// leave it false.
QCoro::Task<bool> _YouthRightsContent::_load(int page, bool restoreFiltersOnError) {
    QPointer<_YouthRightsContent> self(this);
    // Taken before the login wait, so a later call also outdates one that is still waiting for the
    // user to sign in. The filters are copied for the same reason: they may change before the
    // answer arrives.
    const qint64 generation = ++_generation;
    const QString contentType = _contentType;
    const std::optional<QString> status = _status;
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_rights_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        // self is tested first because _generation can be read only while the widget exists. An
        // outdated call touches nothing, since _loading and the rows now belong to the newer one.
        if (!self || generation != _generation) co_return false;
        if (!signedIn) {
            if (restoreFiltersOnError) _restoreFilters();
            _loading = false;
            _signedOut = true;
            _error.reset();
            _items.clear();
            rebuild();
            co_return false;
        }
    }
    // The rows stay in place here. _body() shows the loading view only when there are none, so a
    // page turn keeps the old list visible until the new one arrives.
    _loading = true;
    _signedOut = false;
    _error.reset();
    rebuild();
    std::exception_ptr error;
    std::optional<YouthPage<YouthRightItemEntity>> result;
    try {
        QCoro::Task<YouthPage<YouthRightItemEntity>> asking = YouthHomeRepository::instance().getRights(contentType, page, status);
        result = co_await std::move(asking);
    } catch (...) {
        // Kept instead of reported at once, so a request outdated in the meantime shows no
        // message.
        error = std::current_exception();
    }
    if (!self || generation != _generation) co_return false;
    if (result) {
        _items = result->list;
        // The page number comes from the answer, not from the request. A total of 0 pages is
        // stored as 1, so the pager has at least one page.
        _page = int(result->currentPage);
        _pageCount = result->totalPage > 0 ? int(result->totalPage) : 1;
        _totalCount = result->totalCount;
        _appliedContentType = contentType;
        _appliedStatus = status;
    } else {
        if (restoreFiltersOnError) _restoreFilters();
        // With rows on screen the failure is only a toast. If switching from "service" to
        // "voucher" fails, the tab goes back to "service" and the old rows match it again. Without
        // rows the text fills the body, with a button to retry.
        if (!_items.isEmpty()) {
            HUDUtil::showToast(youthFailureText(error));
        } else {
            _error = youthFailureText(error);
        }
    }
    _loading = false;
    rebuild();
    co_return result.has_value();
}

void _YouthRightsContent::_restoreFilters() {
    _contentType = _appliedContentType;
    _status = _appliedStatus;
}

// Raising the number keeps an answer requested before the sign-out from filling the list again.
// That request will no longer reset _loading, so it is done here. The filters survive, and "去登录"
// loads page 1 with them.
void _YouthRightsContent::_handleLogout() {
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

// The status is dropped with the tab because "pending" and "rejected" are offered under "activity"
// only. Choosing the current tab again does not reload.
void _YouthRightsContent::selectTab(const QString& contentType) {
    if (contentType == _contentType) return;
    _contentType = contentType;
    _status.reset();
    _load(1, true);
}

void _YouthRightsContent::selectStatus(std::optional<QString> status) {
    if (status == _status) return;
    _status = std::move(status);
    _load(1, true);
}

void _YouthRightsContent::_showStatus() {
    QPointer<_YouthRightsContent> self(this);
    YouthChoiceDialog::show<QString>(yrdStatusChoices(_contentType), [self](std::optional<QString> v) {
        if (self) self->selectStatus(std::move(v));
    }, _status, QStringLiteral("youth_home_right_status_dialog"), QStringLiteral("权益状态"));
}

// The item is taken by value because the card that passed it can be deleted by a rebuild() while
// this waits. A rightId takes precedence over a registrationId; with neither, nothing opens and
// nothing is reloaded.
QCoro::Task<void> _YouthRightsContent::_openItem(YouthRightItemEntity item) {
    QPointer<_YouthRightsContent> self(this);
    const auto content = _openContent;
    const auto venue = _openVenue;
    const YouthRightsDialog::RightOpener rightOpener = YouthRightsDialog::rightDetailOpener();
    if (item.rightId) {
        if (!rightOpener) co_return;
        QCoro::Task<void> shown = rightOpener(*item.rightId, content, venue);
        co_await std::move(shown);
    } else if (item.registrationId) {
        YouthRegistrationResultDialog result;
        result.registrationId = *item.registrationId;
        result.openRight = [rightOpener, content, venue](qint64 rightId) {
            // Not waited for: the reload at the end follows the closing of the result dialog, not
            // of the detail opened from it.
            if (rightOpener) rightOpener(rightId, content, venue);
        };
        // The writer is in the rights list already.
        result.openRights = [] { OverlayManager::instance().close(QString::fromLatin1(YouthRegistrationResultDialog::tag)); };
        QCoro::Task<void> shown = result.show();
        co_await std::move(shown);
    } else {
        co_return;
    }
    // A status may have changed meanwhile (used, expired, reviewed).
    if (self) self->_load(self->_page);
}

// Toolbar and pager are kept and only updated, while the list area is created anew on each call.
// Call it after changing any member that _body() reads.
void _YouthRightsContent::rebuild() {
    for (int i = 0; i < _tabs.size(); ++i) _tabs[i]->setSelected(yrdTabs()[i].first == _contentType);
    _filter->setText(_statusLabel());
    _filter->setSelected(_status.has_value());
    QPointer<_YouthRightsContent> self(this);
    _refresh->setBusy(_loading);
    _refresh->setTap([self] {
        if (self) self->_load(self->_page);
    });
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _list = _body();
    _listLayout->addWidget(_list);
    _pager->setInputs(_page, _pageCount, _totalCount, _loading);
}

// The order of the tests decides what wins. Loading without rows comes first; the signed-out view
// comes before the error and the empty text, because signing out also leaves the list empty.
// Loading or failing with rows present falls through to the list.
QWidget* _YouthRightsContent::_body() {
    QPointer<_YouthRightsContent> self(this);
    if (_loading && _items.isEmpty()) return new YouthStateView(QStringLiteral("正在加载我的权益"), {}, {}, true);
    if (_signedOut) {
        return new YouthStateView(QStringLiteral("登录后可查看领取和报名记录"), QStringLiteral("去登录"), [self] {
            if (self) self->_load(1);
        });
    }
    if (_error && _items.isEmpty()) {
        return new YouthStateView(*_error, QStringLiteral("重新加载"), [self] {
            if (self) self->_load(self->_page);
        });
    }
    if (_items.isEmpty()) return new YouthStateView(QStringLiteral("当前分类下还没有相关权益"));
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 14, 20, 14);
    col->setSpacing(10);
    for (const YouthRightItemEntity& item : _items) {
        // The handler holds its own copy of the item, as _items is replaced by the next successful
        // load.
        col->addWidget(new YouthRightCard(item, [self, item] {
            if (self) self->_openItem(item);
        }));
    }
    col->addStretch(1);
    QScrollArea* scroll = YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
    scroll->setObjectName(QStringLiteral("youthRightsList"));
    return scroll;
}
