/*
 * Loads one registration and redraws the whole dialog body from the state that load leaves behind.
 * show() puts the content widget in an overlay; its constructor builds the frame, subscribes to
 * sign-out and window changes, draws once and starts _load. The request guard admits one load at a
 * time, and its token tells a load after each wait whether its outcome still counts. A pending
 * result arms a one-shot timer, the timer starts a silent load, and that load arms the next one.
 * Losing activity drops the timer and regaining it loads at once. After changing state, code must
 * call rebuild, because the widgets don't follow the fields by themselves.
 */
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_home_repository.h"
#include "utils/theme_util.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

// Returns a reference to a static local, so assigning a new factory affects the content widgets
// built afterwards, while existing ones keep the source they already made.
std::function<std::unique_ptr<EditorWindowStateSource>()>& YouthRegistrationResultDialog::windowSource() {
    static std::function<std::unique_ptr<EditorWindowStateSource>()> source = [] {
        return std::unique_ptr<EditorWindowStateSource>(std::make_unique<QtEditorWindowStateSource>());
    };
    return source;
}

QCoro::Task<void> YouthRegistrationResultDialog::show() const {
    // The fields are copied so that the builder lambda holds its own values and doesn't refer to
    // this object.
    const qint64 id = registrationId;
    const auto right = openRight;
    const auto rights = openRights;
    QCoro::Task<void> shown = YouthKit::showDialog(QString::fromLatin1(tag), [id, right, rights] {
        return new _YouthRegistrationResultContent(id, right, rights);
    });
    co_await std::move(shown);
}

_YouthRegistrationResultContent::_YouthRegistrationResultContent(qint64 registrationId,
                                                                 std::function<void(qint64)> openRight,
                                                                 std::function<void()> openRights, QWidget* parent)
    : QWidget(parent), _registrationId(registrationId), _openRight(std::move(openRight)),
      _openRights(std::move(openRights)) {
    auto* body = new QWidget();
    QSize window = OverlayManager::instance().windowSize();
    if (window.isEmpty()) window = QSize(1280, 800);
    // The height follows the window within limits: 800 is clamped to 700 and gives 580, while 450
    // is raised to 500 and gives 380. An empty window size falls back to 800 first.
    body->setFixedHeight(std::clamp(window.height(), 500, 700) - 120);
    _bodyLayout = new QVBoxLayout(body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthRegistrationResultDialog::tag);
    o.title = QStringLiteral("报名进度");
    o.body = body;
    o.width = 680;
    o.minHeight = 260;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new YouthDialogFrame(o, this));

    QPointer<_YouthRegistrationResultContent> self(this);
    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) self->_handleLogout();
    });
    // Both the factory and what it returns may be null. The dialog then gets no window changes,
    // _active keeps its initial true and polling goes on regardless of focus.
    if (const auto& make = YouthRegistrationResultDialog::windowSource()) _window = make();
    if (_window) {
        connect(_window.get(), &EditorWindowStateSource::changed, this, [this](EditorWindowStateSource::Change change) {
            using Change = EditorWindowStateSource::Change;
            // Several changes can report the same direction, such as restore and then focus;
            // _setActive copes with repeats. Maximizing says nothing about activity and is
            // ignored.
            switch (change) {
            case Change::focus:
            case Change::restore:
            case Change::show: _setActive(true); break;
            case Change::blur:
            case Change::minimize:
            case Change::hide: _setActive(false); break;
            case Change::lifecycle: _setActive(QGuiApplication::applicationState() == Qt::ApplicationActive); break;
            case Change::maximize: break;
            }
        });
        _window->listen(true);
    }
    // The first draw shows the loading view, since _loading starts as true. The task from _load is
    // not awaited, so the coroutine has to check for itself that the widget still exists.
    rebuild();
    _load();
}

_YouthRegistrationResultContent::~_YouthRegistrationResultContent() {
    _guard.cancel();
    _timer.reset();
    if (_window) _window->listen(false);
}

// Timer, buttons and reactivation all come through here, and whoever finds the guard busy returns
// without doing anything. After each wait the code tests self before touching a member, then the
// token, because a sign-out may have cancelled the guard meanwhile.
QCoro::Task<void> _YouthRegistrationResultContent::_load(bool silent) {
    QPointer<_YouthRegistrationResultContent> self(this);
    const std::optional<qint64> token = _guard.tryBegin();
    if (!token) co_return;
    if (!silent) rebuild(); // the refresh button shows the guard's busy state
    std::exception_ptr error;
    bool asked = false;
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_registration_result_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        if (!self) co_return;
        // Declining to sign in doesn't return early: the flag skips the request, and control still
        // reaches complete() below, which ends the guard's busy state. An early return here would
        // leave later loads refused.
        if (!signedIn && _guard.isCurrent(*token)) {
            _loading = false;
            _needsSignIn = true;
            asked = true;
        }
    }
    if (!asked && _guard.isCurrent(*token)) {
        // A silent load leaves the flags and the page alone, so the user sees no loading state
        // during polling.
        if (!silent) {
            _loading = true;
            _needsSignIn = false;
            _errorText.reset();
            rebuild();
        }
        std::optional<YouthRegistrationResultEntity> result;
        try {
            QCoro::Task<YouthRegistrationResultEntity> asking = YouthHomeRepository::instance().getRegistration(_registrationId);
            result = co_await std::move(asking);
        } catch (...) {
            // The exception is only stored here; its text is made after the checks that the widget
            // exists and the token is current.
            error = std::current_exception();
        }
        if (!self) co_return;
        if (_guard.isCurrent(*token)) {
            if (result) {
                _result = result;
                // An answer that carries a balance also triggers an update of the account's user
                // information.
                if (result->pointsBalance) Account::instance().updateUserInfo();
            } else if (!silent && !_result) {
                _errorText = youthFailureText(error);
            }
        }
    }
    // The guard is completed before the redraw because _body reads its busy state for the refresh
    // button. Drawn the other way round, the button would stay busy after the answer.
    if (_guard.complete(*token)) {
        _loading = false;
        // A failed silent refresh keeps polling; a failed visible one arms nothing.
        if (!error || silent) _scheduleRefresh();
        rebuild();
    }
}

void _YouthRegistrationResultContent::_scheduleRefresh() {
    // Dropping the old timer first keeps at most one armed, and leaves none when the next test
    // returns early.
    _timer.reset();
    // Polling needs the exact status "pending", so a settled or unknown status ends the chain.
    if (!_active || !_result || _result->status != QLatin1String("pending")) return;
    QPointer<_YouthRegistrationResultContent> self(this);
    // The timer fires once, after 15000 ms, and the load it starts calls this method again. The
    // interval therefore counts from the end of one request to the start of the next.
    _timer = Clock::instance().singleShot(YouthRegistrationResultDialog::refreshMs, [self] {
        if (self) self->_load(true);
    });
}

// Only a change from inactive to active loads, so restore followed by focus asks once. If a
// request is still running at that moment, the guard turns the new load away, and the running one
// arms the timer because _active is true again.
void _YouthRegistrationResultContent::_setActive(bool active) {
    const bool was = _active;
    _active = active;
    if (!active) {
        _timer.reset();
    } else if (!was && _result && _result->status == QLatin1String("pending")) {
        _load(true); // it arms the next refresh
    }
}

void _YouthRegistrationResultContent::_handleLogout() {
    // Cancelling comes first, so that a load still waiting for its answer finds its token out of
    // date and can't put the former account's result back.
    _guard.cancel();
    _timer.reset();
    _result.reset();
    _loading = false;
    _needsSignIn = true;
    _errorText.reset();
    rebuild();
}

QString _YouthRegistrationResultContent::statusTitle() const {
    const QString status = _result ? _result->status : QString();
    if (status == QLatin1String("approved")) return QStringLiteral("报名成功");
    if (status == QLatin1String("rejected")) return QStringLiteral("报名未通过");
    if (status == QLatin1String("cancelled")) return QStringLiteral("报名已终止");
    // No result, "pending" and any status not listed above share this title.
    return QStringLiteral("等待审核");
}

QString _YouthRegistrationResultContent::_statusMessage() const {
    if (!_result) return QString();
    // The cost decides whether points are mentioned. A rejection with cost 0 speaks only of the
    // outcome; with cost 50 and pointsRefunded false it says the points are still being processed.
    const qint64 cost = _result->pointsCost;
    const QString& status = _result->status;
    if (status == QLatin1String("approved")) return QStringLiteral("活动凭证已生成，请在参加活动时出示。");
    if (status == QLatin1String("rejected")) {
        if (cost <= 0) return QStringLiteral("本次报名未通过，可关注其他青年之家活动。");
        return _result->pointsRefunded ? QStringLiteral("本次报名未通过，报名积分已退回。")
                                       : QStringLiteral("本次报名未通过，报名积分正在处理。");
    }
    if (status == QLatin1String("cancelled")) {
        return cost <= 0 ? QStringLiteral("本次报名已终止，已占名额将释放。")
                         : QStringLiteral("本次报名已终止，已占名额将释放；已扣积分将退回原账户。");
    }
    return QStringLiteral("报名信息已提交，活动发布方处理后会同步最新结果。");
}

// Missing values drop their row instead of showing a blank. For a rejection with cost 30, quota
// restored and points not yet refunded, the last rows read 已释放, 处理中 and 30 积分, followed by the
// balance if the server sent one.
QList<QPair<QString, QString>> _YouthRegistrationResultContent::rows() const {
    QList<QPair<QString, QString>> out;
    if (!_result) return out;
    const YouthRegistrationResultEntity& r = *_result;
    const bool rejected = r.status == QLatin1String("rejected");
    out.append({QStringLiteral("报名编号"), r.registrationNo});
    if (!r.businessNo.isEmpty()) out.append({QStringLiteral("权益编号"), r.businessNo});
    if (r.submittedAt) out.append({QStringLiteral("提交时间"), youthDateTimeText(r.submittedAt)});
    if (r.reviewedAt) out.append({QStringLiteral("处理时间"), youthDateTimeText(r.reviewedAt)});
    if (rejected && !r.reviewReason.isEmpty()) out.append({QStringLiteral("未通过原因"), r.reviewReason});
    if (rejected) {
        out.append({QStringLiteral("名额处理"), r.quotaRestored ? QStringLiteral("已释放") : QStringLiteral("处理中")});
        if (r.pointsCost > 0) {
            out.append({QStringLiteral("积分处理"), r.pointsRefunded ? QStringLiteral("已退回") : QStringLiteral("处理中")});
        }
    }
    if (r.pointsCost > 0) {
        out.append({QStringLiteral("报名积分"), QStringLiteral("%1 积分").arg(r.pointsCost)});
        if (r.pointsBalance) out.append({QStringLiteral("剩余积分"), QStringLiteral("%1 积分").arg(*r.pointsBalance)});
    }
    return out;
}

void _YouthRegistrationResultContent::rebuild() {
    YouthKit::clearLayout(_bodyLayout);
    // The old button belongs to the body just cleared. _body sets the pointer again only when it
    // draws a result, so it stays null for the loading, sign-in and error views.
    _action = nullptr;
    _view = _body();
    _bodyLayout->addWidget(_view);
}

QWidget* _YouthRegistrationResultContent::_body() {
    QPointer<_YouthRegistrationResultContent> self(this);
    auto reload = [self] {
        if (self) self->_load();
    };
    // The order of these tests matters. Loading takes the page only when there is no result, so a
    // refresh keeps the old one visible, and the sign-in view comes before anything that would
    // show data.
    if (_loading && !_result) return new YouthStateView(QStringLiteral("正在加载报名进度"), {}, {}, true);
    if (_needsSignIn) return new YouthStateView(QStringLiteral("登录后可查看报名进度"), QStringLiteral("去登录"), reload);
    if (_errorText && !_result) return new YouthStateView(*_errorText, QStringLiteral("重新加载"), reload);
    if (!_result) return new YouthStateView(QStringLiteral("未找到报名信息"));
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(14);
    auto* panel = new YouthPanel(column);
    auto* rowsCol = new QVBoxLayout(panel);
    rowsCol->setContentsMargins(18, 18, 18, 12);
    rowsCol->setSpacing(8);
    QLabel* title = YouthKit::label(statusTitle(), 20, &ThemeUtil::titleColor, QFont::DemiBold, panel);
    title->setObjectName(QStringLiteral("youthRegistrationTitle"));
    title->setAlignment(Qt::AlignCenter);
    rowsCol->addWidget(title);
    QLabel* message = YouthKit::label(_statusMessage(), 13, &ThemeUtil::mutedTextColor, QFont::Normal, panel);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    rowsCol->addWidget(message);
    for (const auto& [label, value] : rows()) {
        rowsCol->addWidget(new YouthDivider(panel));
        auto* row = new QHBoxLayout();
        row->addWidget(YouthKit::label(label, 13, &ThemeUtil::mutedTextColor, QFont::Normal, panel));
        row->addStretch(1);
        QLabel* v = YouthKit::label(value, 13, &ThemeUtil::titleColor, QFont::Normal, panel);
        // The label must receive mouse events, or the text selection enabled on the next line
        // could not work.
        v->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(v);
        rowsCol->addLayout(row);
    }
    col->addWidget(panel);
    const YouthRegistrationResultEntity r = *_result;
    std::function<void()> tap;
    QString text;
    // A right id wins over the status, so a registration that already has one opens it even if its
    // status is still "pending".
    if (r.rightId) {
        text = QStringLiteral("查看活动凭证");
        const auto open = _openRight;
        const qint64 rightId = *r.rightId;
        tap = [open, rightId] {
            if (open) open(rightId);
        };
    } else if (r.status == QLatin1String("pending")) {
        text = QStringLiteral("刷新审核结果");
        // While a request runs the button gets no action, and setBusy below shows why.
        if (!_requestInFlight()) tap = reload;
    } else {
        text = QStringLiteral("查看我的权益");
        tap = _openRights;
    }
    _action = new YouthPrimaryButton(text, tap, column);
    _action->setBusy(r.status == QLatin1String("pending") && !r.rightId && _requestInFlight());
    col->addWidget(_action, 0, Qt::AlignRight);
    col->addStretch(1);
    return YouthKit::scrollColumn(column);
}
