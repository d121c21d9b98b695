/*
 * Shows one content item in a dialog and carries its main action from sign-in to the result.
 * _load() fetches the detail and any stored pending claim, and rebuild() redraws body and footer
 * from _detail, _pendingClaim, _loading, _errorText and _busy. The button enters _handleAction(),
 * which resumes an unfinished claim, explains a points shortage, hands activities to the
 * registration opener or asks for confirmation before _claim() runs. These coroutines can outlive
 * the widget, so they check a QPointer after suspending, and a generation counter discards
 * superseded loads.
 */
#include "pages/youth_home/dialogs/youth_content_detail_dialog.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_action_confirm_dialog.h"
#include "pages/youth_home/dialogs/youth_registration_dialog.h"
#include "pages/youth_home/dialogs/youth_right_detail_dialog.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/youth_home/widgets/youth_cards.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_rich_text.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_home_repository.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The operation part of the store key. Reading, saving and clearing must use the same one, or a
// saved claim would not be found again.
const QString ycdClaim = QString::fromLatin1(YouthPendingOperationStore::claim);

// A bordered section on the page background: its title and rows with a divider between each two.
class YcdSection : public YouthPanel {
public:
    // The rows arrive without a parent; adding them to this layout makes the section their owner.
    YcdSection(const QString& title, const QList<QWidget*>& rows, QWidget* parent = nullptr) : YouthPanel(parent) {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(16, 14, 16, 10);
        col->setSpacing(8);
        col->addWidget(new YouthSectionTitle(title, nullptr, this));
        for (int i = 0; i < rows.size(); ++i) {
            if (i > 0) col->addWidget(new YouthDivider(this));
            col->addWidget(rows[i]);
        }
    }

};

// A blank value is shown as a dash, so the row stays in place. The optional trailing widget
// becomes a child of the row.
QWidget* ycdInfoRow(const QString& label, const QString& value, QWidget* trailing = nullptr) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("youthInfoRow"));
    row->setAccessibleName(label);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(10);
    QLabel* l = YouthKit::label(label, 13, &ThemeUtil::mutedTextColor, QFont::Normal, row);
    l->setFixedWidth(86);
    line->addWidget(l, 0, Qt::AlignTop);
    QLabel* v = YouthKit::label(value.trimmed().isEmpty() ? QStringLiteral("—") : value, 13, &ThemeUtil::titleColor,
                                QFont::Normal, row);
    v->setObjectName(QStringLiteral("youthInfoValue"));
    v->setWordWrap(true);
    // Text can only be selected if the label receives mouse events, so pass-through is switched
    // off explicitly.
    v->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(v, 1, Qt::AlignTop);
    if (trailing) line->addWidget(trailing, 0, Qt::AlignTop);
    return row;
}

// Trims the parts and drops blank ones, so a missing district leaves no double space: "A", " " and
// "B 1" become "A B 1".
QString ycdJoinSpace(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts) {
        if (!p.trimmed().isEmpty()) kept.append(p.trimmed());
    }
    return kept.join(u' ');
}

} // namespace

// Hands out a reference to a function-local static, so assigning to it replaces the opener for the
// whole process. The returned task matters: _openRight() awaits it to learn when the dialog has
// closed.
YouthContentDetailDialog::RightOpener& YouthContentDetailDialog::rightDetailOpener() {
    static RightOpener opener = [](qint64 rightId, std::function<void()> openContent,
                                   std::function<void(qint64)> openVenue) {
        YouthRightDetailDialog d;
        d.rightId = rightId;
        d.openContent = [openContent](qint64) {
            if (openContent) openContent();
        };
        d.openVenue = std::move(openVenue);
        return d.show();
    };
    return opener;
}

// Replaceable in the same way, but it returns no task: the registration reports back through the
// three callbacks instead.
YouthContentDetailDialog::RegistrationOpener& YouthContentDetailDialog::registrationOpener() {
    static RegistrationOpener opener = [](qint64 contentId, std::function<void(qint64)> openRight,
                                          std::function<void()> openRights, std::function<void()> changed) {
        YouthRegistrationDialog d;
        d.activityId = contentId;
        d.openRight = std::move(openRight);
        d.openRights = std::move(openRights);
        d.changed = std::move(changed);
        d.show();
    };
    return opener;
}

// Copies the members into locals first, so the factory holds no pointer to this object, which may
// be a short-lived local of the caller.
QCoro::Task<void> YouthContentDetailDialog::show() const {
    const qint64 id = contentId;
    const auto venue = openVenue;
    const auto rights = openRights;
    QCoro::Task<void> shown = YouthKit::showDialog(QString::fromLatin1(tag), [id, venue, rights] {
        return new _YouthContentDetailContent(id, venue, rights);
    });
    co_await std::move(shown);
}

_YouthContentDetailContent::_YouthContentDetailContent(qint64 contentId, std::function<void(qint64)> openVenue,
                                                       std::function<void()> openRights, QWidget* parent)
    : QWidget(parent), _contentId(contentId), _openVenue(std::move(openVenue)), _openRights(std::move(openRights)) {
    _bodyHost = new QWidget();
    _bodyLayout = new QVBoxLayout(_bodyHost);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    QSize window = OverlayManager::instance().windowSize();
    if (window.isEmpty()) window = QSize(1280, 800);
    // The body follows the window height within 520..720, less 120: a window 800 high gives 600,
    // one 600 high gives 480. Being fixed, it keeps its height when loading, error and content
    // views replace each other.
    _bodyHost->setFixedHeight(std::clamp(window.height(), 520, 720) - 120);

    auto* footer = new QWidget();
    footer->setObjectName(QStringLiteral("youthContentFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 12, 20, 14);
    _hint = YouthKit::label(QString(), 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, footer);
    row->addWidget(_hint, 1);
    _action = new YouthPrimaryButton(QString(), {}, footer);
    _action->setObjectName(QStringLiteral("youthContentAction"));
    row->addWidget(_action);

    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthContentDetailDialog::tag);
    o.title = QStringLiteral("内容详情");
    o.body = _bodyHost;
    o.footer = footer;
    o.width = 900;
    o.minHeight = 260;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new YouthDialogFrame(o, this);
    outer->addWidget(_frame);

    QPointer<_YouthContentDetailContent> self(this);
    // The pending claim was read under the id of the user who has left, so it is dropped at once
    // and not only when the reload finishes.
    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (!self) return;
        self->_pendingClaim.reset();
        self->_load();
    });
    // Has to stay last: _load() runs up to its first suspension inside this call, and its
    // rebuild() already uses _bodyLayout, _hint, _action and _frame.
    _load();
}

_YouthContentDetailContent::~_YouthContentDetailContent() {
    ++_loadGeneration;
}

// Prefers the points delivered with the detail, then the account's gold, then 0. A delivered 0
// counts as an answer and is not replaced by the gold value.
qint64 _YouthContentDetailContent::balance() const {
    if (_detail && _detail->userPoints) return *_detail->userPoints;
    const std::optional<UserEntity>& user = Account::instance().user();
    return user && user->gold ? *user->gold : 0;
}

// True when paid content carries the shortage status. _footer() then keeps the button active even
// if canAcquire is false, and _handleAction() shows the points statement where it would otherwise
// show a toast.
bool _YouthContentDetailContent::_canShowPointsDetails() const {
    return _detail && _detail->acquisitionType != QLatin1String("free") &&
           _detail->effectiveStatus == QLatin1String("insufficient_points");
}

// Takes the most specific text there is: the reason, then the status text, then a generic phrase
// by content type.
QString _YouthContentDetailContent::unavailableText() const {
    if (!_detail) return QString();
    if (!_detail->unavailableReason.isEmpty()) return _detail->unavailableReason;
    if (!_detail->effectiveStatusText.isEmpty()) return _detail->effectiveStatusText;
    return _detail->isActivity() ? QStringLiteral("暂不可报名") : QStringLiteral("暂不可领取");
}

// The word is joined into longer phrases, so a voucher gives "确认" + "兑换". Without a detail it
// falls back to "领取".
QString _YouthContentDetailContent::verb() const {
    if (_detail && _detail->isActivity()) return QStringLiteral("报名");
    if (_detail && _detail->contentType == QLatin1String("voucher")) return QStringLiteral("兑换");
    return QStringLiteral("领取");
}

// Each call takes a new generation. If a second load starts while the first is waiting, the
// counter no longer equals the first one's number, and that one returns without touching any
// state, so the latest call wins. Failures end up in _errorText and are not thrown to the awaiting
// caller.
QCoro::Task<void> _YouthContentDetailContent::_load() {
    QPointer<_YouthContentDetailContent> self(this);
    const qint64 generation = ++_loadGeneration;
    _loading = true;
    _errorText.reset();
    // Puts up the loading view before any request is made, and through _footer() takes the tap off
    // the button.
    rebuild();
    // Both start at once.
    QCoro::Task<YouthContentDetailEntity> content = YouthHomeRepository::instance().getContent(_contentId);
    std::optional<QCoro::Task<std::optional<YouthPendingOperation>>> reading;
    // Pending records are kept per user id, so there is nothing to read while signed out.
    if (Account::instance().isLogin()) {
        reading.emplace(YouthPendingOperationStore::instance().read(_contentId, ycdClaim, Account::instance().userId()));
    }
    std::exception_ptr error;
    std::optional<YouthContentDetailEntity> detail;
    std::optional<YouthPendingOperation> pending;
    try {
        detail = co_await std::move(content);
    } catch (...) {
        error = std::current_exception();
    }
    // Awaited even when the content request has failed, so that both tasks are finished before
    // state changes. The first error is the one reported.
    if (reading) {
        try {
            pending = co_await std::move(*reading);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (!self || generation != _loadGeneration) co_return;
    if (detail) {
        _detail = detail;
        // An activity never holds a claim.
        _pendingClaim = detail->isActivity() ? std::nullopt : pending;
        // Counts only loads that delivered a detail and were not superseded. _handleAction() and
        // _claim() compare it before and after a reload to tell whether fresh data arrived.
        ++_loadsCompleted;
    }
    // A failed load leaves the former _detail in place, so the footer stays visible while the body
    // shows the error with its retry.
    if (error) _errorText = youthFailureText(error);
    _loading = false;
    rebuild();
}

void _YouthContentDetailContent::rebuild() {
    // takeAt() only detaches the item; the widget and its layout item are separate objects and
    // both have to be deleted.
    while (QLayoutItem* item = _bodyLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _bodyLayout->addWidget(_body());
    _footer();
    if (_detail) {
        const QString& type = _detail->contentType;
        _frame->setTitle(type == QLatin1String("service")   ? QStringLiteral("服务项目详情")
                         : type == QLatin1String("voucher") ? QStringLiteral("兑换券详情")
                         : type == QLatin1String("activity") ? QStringLiteral("活动详情")
                                                            : QStringLiteral("内容详情"));
    }
}

// Loading is tested before the error and the error before the detail, because an older _detail can
// still be set in both of those states.
QWidget* _YouthContentDetailContent::_body() {
    if (_loading) return new YouthStateView(QStringLiteral("正在加载内容详情"), {}, {}, true);
    if (_errorText) {
        QPointer<_YouthContentDetailContent> self(this);
        return new YouthStateView(*_errorText, QStringLiteral("重新加载"), [self] {
            if (self) self->_load();
        });
    }
    if (!_detail) return new QWidget();
    const YouthContentDetailEntity& d = *_detail;
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(14);

    // The album leaves out blank keys and the cover. Both sides are trimmed before comparing, so
    // "a " and "a" count as the same picture.
    QStringList album;
    for (const QString& key : d.albumResourceKeys) {
        if (!key.trimmed().isEmpty() && key.trimmed() != d.coverResourceKey.trimmed()) album.append(key.trimmed());
    }
    // Asks the gallery's own filter whether anything is left to show, so an album without a
    // displayable image adds no gallery.
    if (!YouthMediaGallery::_images(album).isEmpty()) {
        col->addWidget(new YouthMediaGallery(album, 210, QStringLiteral("图片暂不可用")));
    }
    auto* titleRow = new QHBoxLayout();
    QLabel* title = YouthKit::label(d.title, 20, &ThemeUtil::titleColor, QFont::DemiBold, column);
    title->setWordWrap(true);
    titleRow->addWidget(title, 1);
    if (const std::optional<QString> points = youthPointsCostText(d.acquisitionType, d.pointsValue)) {
        titleRow->addWidget(YouthKit::label(*points, 15, QColor::fromRgba(YouthKit::accent), QFont::DemiBold, column), 0,
                            Qt::AlignTop);
    }
    col->addLayout(titleRow);
    auto* tags = new YouthWrapRow(6, 5, column);
    if (!d.contentTypeText.isEmpty()) tags->add(new YouthTag(d.contentTypeText, YouthTagTone::neutral));
    if (d.recommended) tags->add(new YouthTag(QStringLiteral("推荐"), YouthTagTone::featured));
    if (d.official) tags->add(new YouthTag(QStringLiteral("官方发布"), YouthTagTone::brand));
    if (!d.effectiveStatusText.isEmpty()) tags->add(new YouthTag(d.effectiveStatusText, youthAvailabilityTone(d.effectiveStatus)));
    col->addWidget(tags);

    const bool activity = d.isActivity();
    const bool voucher = d.contentType == QLatin1String("voucher");
    QList<QWidget*> source;
    source.append(ycdInfoRow(d.publisherLabel.isEmpty() ? QStringLiteral("运营单位") : d.publisherLabel, d.operatorName));
    // Local copies let the tap work without reaching into the view.
    const std::function<void(qint64)> openVenue = _openVenue;
    const qint64 venueId = d.venueId;
    auto* venueAction = new YouthTextAction(QStringLiteral("场所详情"), [openVenue, venueId] {
        if (openVenue) openVenue(venueId);
    });
    venueAction->setPadding(QMargins(8, 5, 8, 5));
    source.append(ycdInfoRow(QStringLiteral("所属场所"), d.venueName, venueAction));
    // City and district appear only as a prefix to an address; without an address the whole row is
    // left out.
    if (!d.address.isEmpty()) source.append(ycdInfoRow(QStringLiteral("场所地址"), ycdJoinSpace({d.cityName, d.districtName, d.address})));
    col->addWidget(new YcdSection(QStringLiteral("来源与场所"), source));

    QList<QWidget*> usage;
    const QString numberLabel = d.contentType == QLatin1String("service") ? QStringLiteral("服务编号")
                                : voucher                                 ? QStringLiteral("兑换券编号")
                                : activity                                ? QStringLiteral("活动编号")
                                                                          : QStringLiteral("内容编号");
    usage.append(ycdInfoRow(numberLabel, d.contentNo));
    if (activity) {
        usage.append(ycdInfoRow(QStringLiteral("活动时间"), youthDateRangeText(d.eventStartAt, d.eventEndAt)));
        usage.append(ycdInfoRow(QStringLiteral("报名时间"), youthDateRangeText(d.signupStartAt, d.signupEndAt)));
    } else {
        usage.append(ycdInfoRow(QStringLiteral("可用时间"), youthDateRangeText(d.availableStartAt, d.availableEndAt)));
    }
    if (!d.eventLocation.isEmpty()) usage.append(ycdInfoRow(QStringLiteral("活动地点"), d.eventLocation));
    usage.append(ycdInfoRow(activity ? QStringLiteral("剩余名额") : QStringLiteral("剩余库存"),
                            QStringLiteral("%1 / %2").arg(d.remainingQuota).arg(d.totalQuota)));
    usage.append(ycdInfoRow(activity ? QStringLiteral("报名限制") : QStringLiteral("领取限制"),
                            QStringLiteral("每个账号最多 %1 次").arg(d.perUserLimit)));
    if (d.applicablePeople) usage.append(ycdInfoRow(QStringLiteral("适用人数"), QStringLiteral("%1 人").arg(*d.applicablePeople)));
    if (activity) {
        usage.append(ycdInfoRow(QStringLiteral("审核方式"), d.registrationReviewRequired ? QStringLiteral("提交后由活动发布方审核")
                                                                                        : QStringLiteral("提交后直接报名成功")));
    }
    col->addWidget(new YcdSection(QStringLiteral("使用信息"), usage));

    // This condition must name the same fields as the appends below. If a field is added to only
    // one of them, its row can go missing or a section can appear with nothing but a title.
    if (!d.exchangeContent.isEmpty() || !d.usageScope.isEmpty() || !d.notice.isEmpty() || d.nonTransferable) {
        QList<QWidget*> rules;
        if (!d.exchangeContent.isEmpty()) rules.append(ycdInfoRow(QStringLiteral("权益内容"), d.exchangeContent));
        if (!d.usageScope.isEmpty()) rules.append(ycdInfoRow(QStringLiteral("适用范围"), d.usageScope));
        if (!d.notice.isEmpty()) rules.append(ycdInfoRow(QStringLiteral("注意事项"), d.notice));
        if (d.nonTransferable) rules.append(ycdInfoRow(QStringLiteral("使用规则"), QStringLiteral("权益仅限当前账号使用，不可转赠")));
        col->addWidget(new YcdSection(activity ? QStringLiteral("报名须知") : QStringLiteral("使用说明"), rules));
    }
    if (!d.canAcquire && !d.unavailableReason.isEmpty()) {
        col->addWidget(new YcdSection(QStringLiteral("当前状态"), {ycdInfoRow(QStringLiteral("暂不可用"), d.unavailableReason)}));
    }
    if (!d.detailHtml.trimmed().isEmpty()) {
        const QString heading = d.contentType == QLatin1String("service") ? QStringLiteral("项目详情")
                                : voucher                                 ? QStringLiteral("兑换券详情")
                                : activity                                ? QStringLiteral("活动详情")
                                                                          : QStringLiteral("内容详情");
        col->addWidget(new YcdSection(heading, {new YouthRichText(d.detailHtml)}));
    }
    col->addStretch(1);
    // The scroll bar is always on, so the width left for wrapped text does not depend on how long
    // the content is.
    QScrollArea* scroll = YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
    scroll->setObjectName(QStringLiteral("youthContentBody"));
    return scroll;
}

// Picks the button's text and state; the order of the cases matters. A pending claim comes first
// because its outcome is still open and must stay reachable even when canAcquire has turned false.
// The shortage comes before canAcquire for the same reason. With no detail yet, the footer is
// hidden.
void _YouthContentDetailContent::_footer() {
    _frame->footer()->setVisible(_detail.has_value());
    if (!_detail) return;
    const YouthContentDetailEntity& d = *_detail;
    _hint->setText(d.isActivity() ? QStringLiteral("报名成功后可在“我的权益”查看进度与凭证")
                                  : QStringLiteral("领取后可在“我的权益”查看并出示凭证"));
    const qint64 cost = d.pointsValue.value_or(0);
    QString text;
    bool enabled = true;
    if (_pendingClaim) {
        text = QStringLiteral("继续确认领取结果");
    } else if (_canShowPointsDetails()) {
        text = QStringLiteral("积分不足，查看明细");
    } else if (d.canAcquire && d.isActivity()) {
        text = d.isFree() ? QStringLiteral("填写报名信息") : QStringLiteral("使用 %1 积分报名").arg(cost);
    } else if (d.canAcquire) {
        text = d.isFree() ? QStringLiteral("立即领取") : QStringLiteral("使用 %1 积分兑换").arg(cost);
    } else {
        text = unavailableText();
        enabled = false;
    }
    _action->setText(text);
    QPointer<_YouthContentDetailContent> self(this);
    // While loading or busy the tap is empty, so no second action can start from the button. The
    // next rebuild() or _footer() call restores it.
    _action->setTap(enabled && !_loading && !_busy ? std::function<void()>([self] {
        if (self) self->_handleAction();
    })
                                                    : std::function<void()>());
    _action->setBusy(_busy);
}

// Tests the current state again rather than relying on the button's text, since signing in and
// reading the store can both change it. Each path ends in at most one dialog or toast.
QCoro::Task<void> _YouthContentDetailContent::_handleAction() {
    if (!_detail || _busy) co_return;
    QPointer<_YouthContentDetailContent> self(this);
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_content_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        if (!signedIn || !self) co_return;
        // The detail on display was fetched while signed out, so status, points and pending claim
        // have to be loaded for the new user. An unchanged count means no fresh detail arrived,
        // and the action stops there.
        const qint64 before = _loadsCompleted;
        QCoro::Task<void> reloading = _load();
        co_await std::move(reloading);
        if (!self || _loadsCompleted == before) co_return;
    }
    // A copy, because a reload during the await below may replace _detail.
    const YouthContentDetailEntity d = *_detail;
    if (!d.isActivity() && !_pendingClaim) {
        // Picks up a record saved since the last load, so that an unfinished claim is continued
        // and not started again under a new number.
        QCoro::Task<std::optional<YouthPendingOperation>> reading =
            YouthPendingOperationStore::instance().read(_contentId, ycdClaim, Account::instance().userId());
        std::optional<YouthPendingOperation> found = co_await std::move(reading);
        if (!self) co_return;
        if (found) {
            _pendingClaim = found;
            rebuild();
        }
    }
    const bool voucher = d.contentType == QLatin1String("voucher");
    // The confirm dialog calls this after it has closed, when this view may be gone as well; in
    // that case nothing is claimed.
    auto claimLater = [self]() -> QCoro::Task<void> {
        if (self) {
            QCoro::Task<void> claiming = self->_claim();
            co_await std::move(claiming);
        }
    };
    YouthActionConfirmArgs args;
    args.subject = d.title;
    if (_pendingClaim) {
        args.tag = QStringLiteral("youth_home_claim_retry_dialog");
        args.title = QStringLiteral("确认上次领取结果");
        args.subjectLabel = voucher ? QStringLiteral("兑换内容") : QStringLiteral("领取内容");
        args.message = d.isFree() ? QStringLiteral("将使用上次的请求编号确认同一次领取，不会重复生成权益。")
                                  : QStringLiteral("将使用上次的请求编号确认同一次领取，不会重复扣除积分或生成权益。");
        args.confirmText = QStringLiteral("继续确认");
        // The points fields stay empty here on purpose of the check in the confirm dialog: if the
        // first attempt took 50 of 80 points, the remaining 30 would otherwise block the retry.
        args.onConfirm = claimLater;
        YouthActionConfirmDialog::show(args);
        co_return;
    }
    const bool shortState = _canShowPointsDetails();
    if (!d.canAcquire && !shortState) {
        HUDUtil::showToast(unavailableText());
        co_return;
    }
    const qint64 cost = d.pointsValue.value_or(0);
    const qint64 points = balance();
    // Either the delivered status or the local comparison is enough. With 30 points and a cost of
    // 50 this branch is taken even if the status still allows the claim.
    if (shortState || (!d.isFree() && points < cost)) {
        args.tag = QStringLiteral("youth_home_claim_confirm_dialog");
        args.title = QStringLiteral("积分不足");
        args.subjectLabel = d.isActivity() ? QStringLiteral("报名活动") : voucher ? QStringLiteral("兑换内容") : QStringLiteral("领取内容");
        args.message = QStringLiteral("当前积分不足，暂时无法完成本次") + verb() + QStringLiteral("。");
        args.confirmText = QStringLiteral("确认") + verb();
        // Set explicitly, because the shortage status can meet amounts that pass
        // hasEnoughPoints(), such as 80 points against a cost of 50.
        args.confirmEnabled = false;
        args.currentPoints = points;
        args.pointsCost = cost;
        YouthActionConfirmDialog::show(args);
        co_return;
    }
    // Activities leave the flow here and never reach the claim confirmation below.
    if (d.isActivity()) {
        if (const auto& open = YouthContentDetailDialog::registrationOpener()) {
            // If the view is gone when the registration reports a change, the event is fired
            // directly, so other listeners still hear of it.
            open(_contentId, [self](qint64 rightId) { if (self) self->_openRight(rightId); }, _openRights,
                 [self] { if (self) self->_notifyContentChanged(); else eventBus().fire(YouthContentChangedEvent()); });
        }
        co_return;
    }
    args.tag = QStringLiteral("youth_home_claim_confirm_dialog");
    args.title = voucher ? QStringLiteral("确认兑换") : QStringLiteral("确认领取");
    args.confirmText = args.title;
    args.subjectLabel = voucher ? QStringLiteral("兑换内容") : QStringLiteral("领取内容");
    args.message = d.isFree() ? QStringLiteral("确认后将生成权益凭证，可在“我的权益”中查看和使用。")
                              : QStringLiteral("确认后将扣除相应积分并生成权益凭证，可在“我的权益”中查看和使用。");
    // Free content leaves both amounts empty, which removes the points panel from the confirm
    // dialog.
    if (!d.isFree()) {
        args.currentPoints = points;
        args.pointsCost = cost;
    }
    args.onConfirm = claimLater;
    YouthActionConfirmDialog::show(args);
}

// Stores the request number before sending it and clears it only after an answer. If the reply is
// lost, the record remains, and the next attempt sends the same number again.
QCoro::Task<void> _YouthContentDetailContent::_claim() {
    if (_busy || !_detail) co_return;
    QPointer<_YouthContentDetailContent> self(this);
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_claim_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        if (!signedIn || !self) co_return;
        const qint64 before = _loadsCompleted;
        QCoro::Task<void> reloading = _load();
        co_await std::move(reloading);
        // Goes back through _handleAction() and does not claim directly, since the points, status
        // and pending claim just loaded may call for a different dialog.
        if (self && _loadsCompleted != before) self->_handleAction();
        co_return;
    }
    // Set before the first suspension of the claim, so a second call returns at the guard above.
    // Only the footer is redrawn, which leaves the body and its scroll position alone.
    _busy = true;
    _footer();
    // Everything needed after a suspension is held in locals, so the claim runs to its end and the
    // record is cleared even if the dialog is closed meanwhile.
    const qint64 user = Account::instance().userId();
    const qint64 contentId = _contentId;
    YouthPendingOperationStore& store = YouthPendingOperationStore::instance();
    // A new number is made only when no attempt is open; otherwise the earlier one is sent again.
    if (!_pendingClaim) _pendingClaim = store.create();
    const YouthPendingOperation record = *_pendingClaim;
    std::exception_ptr error;
    std::optional<YouthClaimResultEntity> result;
    try {
        QCoro::Task<void> saving = store.save(contentId, record, ycdClaim, user);
        co_await std::move(saving);
        QCoro::Task<YouthClaimResultEntity> claiming = YouthHomeRepository::instance().claim(contentId, record.requestNo);
        result = co_await std::move(claiming);
        QCoro::Task<void> clearing = store.clear(contentId, ycdClaim, user);
        co_await std::move(clearing);
    } catch (...) {
        error = std::current_exception();
    }
    // The account may have changed during the request. The result then belongs to someone else, so
    // no toast, event or right dialog is shown.
    const bool sameUser = Account::instance().userId() == user;
    // Tested before error: if clear() throws after the claim succeeded, both are set and the claim
    // still counts as done.
    if (result) {
        if (self) self->_pendingClaim.reset();
        if (sameUser) {
            Account::instance().updateUserInfo();
            eventBus().fire(YouthContentChangedEvent());
            if (self) {
                self->_load();
                self->_openRight(result->rightId);
            }
        }
    } else if (error) {
        QString message;
        if (youthDefiniteRefusal(error, &message)) {
            // The server answered: this number is spent, the next attempt gets a new one.
            QCoro::Task<void> clearing = store.clear(contentId, ycdClaim, user);
            // A failed clear is swallowed, so that the message is still shown and _busy is still
            // reset below.
            try {
                co_await std::move(clearing);
            } catch (...) {
            }
            if (self) self->_pendingClaim.reset();
            if (self && sameUser) HUDUtil::showToast(message);
        } else if (self && sameUser) {
            HUDUtil::showToast(QStringLiteral("领取结果暂未确认，请稍后点击“继续确认领取结果”"));
        }
    }
    // Reached on each outcome. The _load() above ran its first rebuild() with _busy still set, so
    // the footer has to be drawn again.
    if (self) {
        self->_busy = false;
        self->rebuild();
    }
}

void _YouthContentDetailContent::_openRight(qint64 rightId) {
    const auto& open = YouthContentDetailDialog::rightDetailOpener();
    if (!open) return;
    QPointer<_YouthContentDetailContent> self(this);
    auto closeRight = [] { OverlayManager::instance().close(QStringLiteral("youth_home_right_detail_dialog")); };
    // The view and the task are passed as parameters because those are kept in the coroutine
    // frame, while the captures of this temporary lambda would be gone after the statement. Once
    // the right dialog has closed, the content is loaded again.
    [](QPointer<_YouthContentDetailContent> view, QCoro::Task<void> shown) -> QCoro::Task<void> {
        co_await std::move(shown);
        if (view) view->_load();
    }(self, open(rightId, closeRight, _openVenue));
}

// The constructor subscribes only to the logout event, so this view does not react to the one
// fired here and reloads itself.
void _YouthContentDetailContent::_notifyContentChanged() {
    eventBus().fire(YouthContentChangedEvent());
    _load();
}
