/*
 * Loads one venue from the repository and shows it in a dialog frame as pictures, tags,
 * information rows, content cards and rich text, with a follow action in the header. Loads start
 * on construction, logout, a content change or a retry, and each calls rebuild twice: once for the
 * waiting view, once for the outcome. rebuild throws the body away and has _body make a new one
 * from _loading, _error and _detail. Two counters, _loadVersion and _followVersion, let a resumed
 * coroutine see that its answer is stale. Follow state passes through the same fields, so loading
 * and following have to agree on _followed.
 */
#include "pages/youth_home/dialogs/youth_venue_detail_dialog.h"

#include "config/deployment_config.h"
#include "data/account/account.h"
#include "event/events.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/youth_home/widgets/youth_cards.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_rich_text.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_format.h"
#include "services/youth/youth_home_repository.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/url_launch_util.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// Trims each part and drops the blank ones, so a missing field leaves no double space: {"A", " ",
// "B "} gives "A B", and all blank parts give an empty string.
QString yvdJoin(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts) {
        if (!p.trimmed().isEmpty()) kept.append(p.trimmed());
    }
    return kept.join(u' ');
}

// An information row: the line below it in the separator colour.
class YvdInfoRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints the bottom pixel row across the full width. The 10 pixel bottom margin that _infoRow
    // sets keeps the text clear of it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
    }
};

} // namespace

// Returns a reference to one function-local static, so assigning through it replaces the opener
// for all later calls. An empty function is allowed: _call then goes straight to copying the
// number.
std::function<bool(const QUrl&)>& YouthVenueDetailDialog::phoneOpener() {
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// Serves both as the search term in mapUrl and as the text _openMap copies when no map opens, so
// it starts with the venue name and not just the address.
QString YouthVenueDetailDialog::mapKeyword(const YouthVenueDetailEntity& venue) {
    return yvdJoin({venue.venueName, venue.cityName, venue.districtName, venue.address});
}

// The host comes from the deployment configuration and may be blank. The URL is then still built,
// but with an empty host, which _openMap checks before launching.
QUrl YouthVenueDetailDialog::mapUrl(const YouthVenueDetailEntity& venue) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(DeploymentConfig::instance().mapSearchHost.trimmed());
    url.setPath(QStringLiteral("/search"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("keyword"), mapKeyword(venue));
    query.addQueryItem(QStringLiteral("view"), QStringLiteral("map"));
    url.setQuery(query);
    return url;
}

// The members are copied into locals first, so the builder lambda owns its values and does not
// reach back into this object if it runs after a suspension.
QCoro::Task<void> YouthVenueDetailDialog::show() const {
    const qint64 id = venueId;
    const auto content = openContent;
    const auto changed = followChanged;
    QCoro::Task<void> shown = YouthKit::showDialog(QString::fromLatin1(tag), [id, content, changed] {
        return new _YouthVenueDetailContent(id, content, changed);
    });
    co_await std::move(shown);
}

_YouthVenueDetailContent::_YouthVenueDetailContent(qint64 venueId, std::function<void(qint64)> openContent,
                                                   std::function<void(bool)> followChanged, QWidget* parent)
    : QWidget(parent), _venueId(venueId), _openContent(std::move(openContent)),
      _followChanged(std::move(followChanged)) {
    _bodyHost = new QWidget();
    _bodyLayout = new QVBoxLayout(_bodyHost);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    QSize window = OverlayManager::instance().windowSize();
    // With no usable window size yet, the body height is worked out from a window height of 800
    // instead of 0.
    if (window.isEmpty()) window = QSize(1280, 800);
    _bodyHost->setFixedHeight(YouthVenueDetailDialog::bodyHeight(window.height()));

    QPointer<_YouthVenueDetailContent> self(this);
    _followAction = new YouthTextAction(QStringLiteral("关注场所"), [self] {
        if (self) self->_toggleFollow();
    });
    _followAction->setObjectName(QStringLiteral("youthVenueFollow"));
    // Hidden until a venue has loaded; rebuild shows it once _detail is set.
    _followAction->hide();

    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthVenueDetailDialog::tag);
    o.title = QStringLiteral("场所详情");
    o.body = _bodyHost;
    o.headerActions = {_followAction};
    o.width = 920;
    o.minHeight = 260;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new YouthDialogFrame(o, this);
    outer->addWidget(_frame);

    // Raising _followVersion makes a follow request still in flight drop its answer. That request
    // then returns before clearing _followBusy, so the flag is cleared here or the action would
    // stay busy. The reload then fetches the venue as seen without the account.
    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (!self) return;
        ++self->_followVersion;
        self->_followBusy = false;
        self->_followed = false;
        self->_load();
    });
    _contentChanged = eventBus().on<YouthContentChangedEvent>([self](const YouthContentChangedEvent&) {
        if (self) self->_load();
    });
    // Must stay last: the task runs at once up to its first suspension and calls rebuild, which
    // already needs _followAction and _bodyLayout.
    _load();
}

// A QPointer to this widget turns null only in the base class destructors. Raising both counters
// marks pending answers as stale from the start of destruction.
_YouthVenueDetailContent::~_YouthVenueDetailContent() {
    ++_loadVersion;
    ++_followVersion;
}

// The newest load wins. If load 1 is still waiting when load 2 starts, _loadVersion is 2, so the
// answer to load 1 is dropped and _loading stays true until load 2 finishes.
QCoro::Task<void> _YouthVenueDetailContent::_load() {
    QPointer<_YouthVenueDetailContent> self(this);
    const qint64 version = ++_loadVersion;
    _loading = true;
    _error.reset();
    rebuild();
    // The failure is carried out of the catch block so that success and failure both pass the same
    // staleness check before touching any field.
    std::exception_ptr error;
    std::optional<YouthVenueDetailEntity> detail;
    try {
        QCoro::Task<YouthVenueDetailEntity> asking = YouthHomeRepository::instance().getVenue(_venueId);
        detail = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    // self has to be tested first, because _loadVersion is itself a member of the widget that may
    // be gone.
    if (!self || version != _loadVersion) co_return;
    if (detail) {
        _detail = *detail;
        _followed = detail->followed;
        // Rises only when a load has been applied, which is how _toggleFollow tells a successful
        // reload from a failed or superseded one.
        ++_detailRevision;
    } else {
        // An earlier _detail is kept on failure. The body shows the error because _body tests
        // _error first, while the follow action in the header stays visible.
        _error = youthFailureText(error);
    }
    _loading = false;
    rebuild();
}

// The wish is fixed at the click, before any login. Someone signed out who presses follow has
// wanted = true, and that still holds after the reload, whatever _followed has become by then.
QCoro::Task<void> _YouthVenueDetailContent::_toggleFollow() {
    if (_followBusy || !_detail) co_return;
    QPointer<_YouthVenueDetailContent> self(this);
    const bool wanted = !_followed;
    Account& account = Account::instance();
    if (!account.isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_venue_follow_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        if (!self || !signedIn || !account.isLogin()) co_return;
        // The account just signed in may follow the venue already.
        const qint64 revision = _detailRevision;
        QCoro::Task<void> reloading = _load();
        co_await std::move(reloading);
        if (!self || _detailRevision == revision) co_return;
        // The account is already in the wanted state, so the message is shown without sending a
        // request.
        if (_followed == wanted) {
            HUDUtil::showToast(wanted ? QStringLiteral("已关注该场所") : QStringLiteral("已取消关注"));
            co_return;
        }
        // _followBusy is not set during the login and reload, so another click may have started
        // its own request in the meantime.
        if (_followBusy) co_return;
    }
    // The version catches a logout during the request, and the user id catches an answer that
    // belongs to a different account than the one now signed in.
    const qint64 version = ++_followVersion;
    const qint64 userId = account.userId();
    _followBusy = true;
    rebuild();
    std::exception_ptr error;
    std::optional<bool> state;
    try {
        QCoro::Task<bool> asking = YouthHomeRepository::instance().setFollow(_venueId, wanted);
        state = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    // Leaving _followBusy alone is right here: a version change while the widget lives comes from
    // the logout handler, which has cleared it.
    if (!self || version != _followVersion) co_return;
    if (account.isLogin() && account.userId() == userId) {
        if (state) {
            // The state returned by the repository is taken, not the wanted one, and is copied
            // into _detail so the two stay equal.
            _followed = *state;
            if (_detail) _detail->followed = *state;
            if (_followChanged) _followChanged(*state);
            // The callback is the caller's code and may close the dialog, so the widget is checked
            // again before its members are used.
            if (!self) co_return;
            HUDUtil::showToast(*state ? QStringLiteral("已关注该场所") : QStringLiteral("已取消关注"));
        } else {
            HUDUtil::showToast(youthFailureText(error));
        }
    }
    _followBusy = false;
    rebuild();
}

// Builds a tel URL from the trimmed number, so " 12345 " becomes tel:12345. The clipboard is the
// fallback when there is no opener or it returns false.
void _YouthVenueDetailContent::_call(const QString& phone) {
    QUrl url;
    url.setScheme(QStringLiteral("tel"));
    url.setPath(phone.trimmed());
    const auto& opener = YouthVenueDetailDialog::phoneOpener();
    if (opener && opener(url)) return;
    QGuiApplication::clipboard()->setText(phone.trimmed());
    HUDUtil::showToast(QStringLiteral("系统无法拨号，号码已复制"));
}

// An unset map host or a failed launch both end in the clipboard fallback. The full encoding turns
// Chinese characters in the keyword into percent escapes.
void _YouthVenueDetailContent::_openMap(const YouthVenueDetailEntity& detail) {
    const QUrl url = YouthVenueDetailDialog::mapUrl(detail);
    if (!url.host().isEmpty() && UrlLaunchUtil::openQuietly(url.toString(QUrl::FullyEncoded))) return;
    QGuiApplication::clipboard()->setText(YouthVenueDetailDialog::mapKeyword(detail));
    HUDUtil::showToast(QStringLiteral("地图无法打开，场所地址已复制"));
}

// Searches by the row's label, which _infoRow stores as a property, not by the button's own text:
// the button "导航" is found under "详细地址". Returns null if the row has no action. The pointer is
// good only until the next rebuild.
YouthTextAction* _YouthVenueDetailContent::rowAction(const QString& label) const {
    for (YouthTextAction* a : _rowActions) {
        if (a->property("youthRowLabel").toString() == label) return a;
    }
    return nullptr;
}

void _YouthVenueDetailContent::rebuild() {
    if (_detail) {
        _followAction->show();
        _followAction->setText(_followed ? QStringLiteral("取消关注") : QStringLiteral("关注场所"));
        _followAction->setBusy(_followBusy);
    } else {
        _followAction->hide();
    }
    // These lists describe the body on screen and are refilled while _body runs, so they must be
    // emptied before it. Otherwise entries would double and _rowActions would keep buttons of the
    // old body.
    _infoRows.clear();
    _sections.clear();
    _tags.clear();
    _rowActions.clear();
    // rebuild can run inside a click on the old body's own reload button, by way of _load.
    // Deleting that button on the spot would destroy it during its own handler.
    YouthKit::clearLayoutLater(_bodyLayout);
    _view = _body();
    _bodyLayout->addWidget(_view);
}

// Titles are recorded in call order, so callers must create sections in the order they are shown.
// The children come without a parent and are adopted by the panel when added to its layout.
QWidget* _YouthVenueDetailContent::_section(const QString& title, const QList<QWidget*>& children) {
    _sections.append(title);
    auto* box = new YouthPanel();
    box->setObjectName(QStringLiteral("youthVenueSection"));
    box->setAccessibleName(title);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(0);
    col->addWidget(new YouthSectionTitle(title, nullptr, box));
    col->addSpacing(10);
    for (QWidget* c : children) col->addWidget(c);
    return box;
}

QWidget* _YouthVenueDetailContent::_infoRow(const QString& label, const QString& value, YouthTextAction* trailing) {
    // A blank value is shown as a dash so the row keeps its place; other values are shown
    // untrimmed. The same text goes into _infoRows, with the action's text or an empty string.
    const QString shown = value.trimmed().isEmpty() ? QStringLiteral("—") : value;
    _infoRows.append({label, shown, trailing ? trailing->text() : QString()});
    auto* row = new YvdInfoRow();
    row->setObjectName(QStringLiteral("youthInfoRow"));
    row->setAccessibleName(label);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 10, 0, 10);
    line->setSpacing(0);
    QLabel* l = YouthKit::label(label, 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, row);
    l->setFixedWidth(86);
    line->addWidget(l, 0, Qt::AlignTop);
    QLabel* v = YouthKit::label(QString(), 13, &ThemeUtil::titleColor, QFont::Normal, row);
    YouthKit::setSpacedText(v, shown, 1.55);
    v->setObjectName(QStringLiteral("youthInfoValue"));
    v->setWordWrap(true);
    // Selecting text needs mouse events, so the label must not let them pass through.
    v->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(v, 1, Qt::AlignTop);
    if (trailing) {
        trailing->setProperty("youthRowLabel", label);
        trailing->setPadding(QMargins(8, 5, 8, 5));
        trailing->setParent(row);
        _rowActions.append(trailing);
        line->addSpacing(10);
        line->addWidget(trailing, 0, Qt::AlignTop);
    }
    return row;
}

// kinds holds pointers into detail, which is fine because they are used only during this call. An
// empty group adds neither a section nor its spacing.
void _YouthVenueDetailContent::_contentSections(QVBoxLayout* col, const YouthVenueDetailEntity& detail) {
    QPointer<_YouthVenueDetailContent> self(this);
    const QList<QPair<QString, const QList<YouthContentSummaryEntity>*>> kinds = {
        {QStringLiteral("服务项目"), &detail.services},
        {QStringLiteral("兑换券"), &detail.vouchers},
        {QStringLiteral("精彩活动"), &detail.activities}};
    for (const auto& [title, items] : kinds) {
        if (items->isEmpty()) continue;
        QList<QWidget*> cards;
        for (const YouthContentSummaryEntity& item : *items) {
            // The click comes long after item is gone, so the lambda keeps a copy of the id.
            const qint64 id = item.id;
            auto* card = new YouthContentCard(item, [self, id] {
                if (self && self->_openContent) self->_openContent(id);
            }, true);
            auto* holder = new QWidget();
            auto* h = new QVBoxLayout(holder);
            // The section's own spacing is 0, so these margins make the gaps: 5 below one card
            // plus 5 above the next gives 10 pixels.
            h->setContentsMargins(0, 5, 0, 5);
            h->addWidget(card);
            cards.append(holder);
        }
        col->addSpacing(14);
        col->addWidget(_section(title, cards));
    }
}

// The order of the tests decides what is seen: loading hides an older error or venue, and an error
// hides an older venue that is still in _detail.
QWidget* _YouthVenueDetailContent::_body() {
    QPointer<_YouthVenueDetailContent> self(this);
    if (_loading) return new YouthStateView(QStringLiteral("正在加载场所详情"), {}, {}, true);
    if (_error) {
        return new YouthStateView(*_error, QStringLiteral("重新加载"), [self] {
            if (self) self->_load();
        });
    }
    if (!_detail) return new YouthStateView(QStringLiteral("正在加载场所详情"), {}, {}, true);
    const YouthVenueDetailEntity d = *_detail;
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(24, 20, 24, 28);
    col->setSpacing(0);
    QStringList pictures = {d.coverResourceKey};
    pictures.append(d.albumResourceKeys);
    col->addWidget(new YouthMediaGallery(pictures, 220, QStringLiteral("场所图片暂不可用"), column));
    col->addSpacing(20);
    QLabel* name = YouthKit::label(d.venueName, 22, &ThemeUtil::titleColor, QFont::DemiBold, column);
    name->setObjectName(QStringLiteral("youthVenueName"));
    name->setWordWrap(true);
    col->addWidget(name);
    col->addSpacing(9);
    auto* tags = new YouthWrapRow(7, 6, column);
    // Adds the tag and records its text together, keeping _tags in display order: type,
    // certification, business status, then the venue's own tags.
    auto addTag = [&](const QString& text, YouthTagTone tone) {
        _tags.append(text);
        tags->add(new YouthTag(text, tone, tags));
    };
    if (!d.venueTypeName.isEmpty()) addTag(d.venueTypeName, YouthTagTone::neutral);
    if (d.official) addTag(QStringLiteral("官方认证"), YouthTagTone::brand);
    if (!d.businessStatusText.isEmpty()) addTag(d.businessStatusText, youthAvailabilityTone(d.businessStatus));
    for (const QString& t : d.displayTags()) addTag(t, YouthTagTone::neutral);
    col->addWidget(tags);
    if (!d.summary.isEmpty()) {
        col->addSpacing(12);
        QLabel* summary = YouthKit::label(QString(), 13.5, &ThemeUtil::mutedTextColor, QFont::Normal, column);
        summary->setObjectName(QStringLiteral("youthVenueSummary"));
        YouthKit::setSpacedText(summary, d.summary, 1.65);
        summary->setWordWrap(true);
        summary->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(summary);
    }
    col->addSpacing(20);
    QList<QWidget*> rows;
    rows.append(_infoRow(QStringLiteral("运营单位"), d.operatorName));
    YouthTextAction* navigate = nullptr;
    // Depends on the street address alone, though the row also shows city and district. With city
    // "A", district "B" and a blank address, the row reads "A B" and has no navigation action.
    if (!d.address.trimmed().isEmpty()) {
        // The venue is captured by value, so the action opens the place this row was built for
        // even after _detail changes.
        navigate = new YouthTextAction(QStringLiteral("导航"), [self, d] {
            if (self) self->_openMap(d);
        });
    }
    rows.append(_infoRow(QStringLiteral("详细地址"), yvdJoin({d.cityName, d.districtName, d.address}), navigate));
    rows.append(_infoRow(QStringLiteral("营业时间"), youthBusinessHoursText(d.businessHoursJson)));
    if (!d.contactPhone.isEmpty()) {
        const QString phone = d.contactPhone;
        rows.append(_infoRow(QStringLiteral("联系电话"), phone, new YouthTextAction(QStringLiteral("联系"), [self, phone] {
            if (self) self->_call(phone);
        })));
    }
    if (!d.notice.isEmpty()) rows.append(_infoRow(QStringLiteral("场所公告"), d.notice));
    // The reason is shown only when acquiring is not possible and a text was given; otherwise the
    // row is left out instead of showing a dash.
    if (!d.canAcquire && !d.unavailableReason.isEmpty()) {
        rows.append(_infoRow(QStringLiteral("当前状态"), d.unavailableReason));
    }
    col->addWidget(_section(QStringLiteral("场所信息"), rows));
    _contentSections(col, d);
    if (!d.detailHtml.trimmed().isEmpty()) {
        col->addSpacing(14);
        col->addWidget(_section(QStringLiteral("场所详情"), {new YouthRichText(d.detailHtml)}));
    }
    // Takes up spare height, so a short venue stays at the top instead of being spread out.
    col->addStretch(1);
    QScrollArea* scroll = YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
    scroll->setObjectName(QStringLiteral("youthVenueDetailBody"));
    return scroll;
}
