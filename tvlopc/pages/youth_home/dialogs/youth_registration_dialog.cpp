/*
 * Takes one signed-in user through the registration for an activity: load, fill in, confirm, send.
 * _load() gathers the activity, its fields and a stored pending operation, rebuild() redraws body
 * and footer from the state, and _validateAndConfirm() opens the confirmation that leads to
 * _submit(). A request is saved before it is sent; while _pending is set the answers are locked
 * and the same record is sent again, so an unclear outcome can be settled. _generation rises with
 * each load, at logout and on destruction, and a load with an older number drops its result.
 */
#include "pages/youth_home/dialogs/youth_registration_dialog.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_action_confirm_dialog.h"
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/youth_home/widgets/youth_activity_field_input.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_home_repository.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Passed with the activity id and the user to each read, save and clear below; they must agree, or
// a stored record would not be found again.
const QString yrgKind = QString::fromLatin1(YouthPendingOperationStore::registration);
const QString yrgConfirmTag = QStringLiteral("youth_home_registration_confirm_dialog");
const QString yrgRetryTag = QStringLiteral("youth_home_registration_retry_dialog");
const QString yrgDiscardTag = QStringLiteral("youth_home_registration_discard_dialog");
const QString yrgLoginTag = QStringLiteral("youth_home_registration_login_dialog");

} // namespace

QCoro::Task<void> YouthRegistrationDialog::show() const {
    // Copied before the wait, so the task does not depend on this object while the dialog is open.
    const qint64 id = activityId;
    const auto right = openRight;
    const auto rights = openRights;
    const auto change = changed;
    QCoro::Task<void> shown = YouthKit::showDialog(
        QString::fromLatin1(tag), [id, right, rights, change] { return new _YouthRegistrationContent(id, right, rights, change); },
        false, ThemeUtil::nestedDialogMaskColor(), false);
    co_await std::move(shown);
}

_YouthRegistrationContent::_YouthRegistrationContent(qint64 activityId, std::function<void(qint64)> openRight,
                                                     std::function<void()> openRights, std::function<void()> changed,
                                                     QWidget* parent)
    : QWidget(parent), _activityId(activityId), _openRight(std::move(openRight)), _openRights(std::move(openRights)),
      _changed(std::move(changed)) {
    auto* body = new QWidget();
    QSize window = OverlayManager::instance().windowSize();
    // Stands in when the overlay reports no size yet; it leads to a body height of 640.
    if (window.isEmpty()) window = QSize(1280, 800);
    // The window height is limited first and 120 taken off afterwards: 800 becomes 760 and gives
    // 640, 600 gives 480, and 400 is raised to 560 and gives 440.
    body->setFixedHeight(std::clamp(window.height(), 560, 760) - 120);
    _bodyLayout = new QVBoxLayout(body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);

    _footerView = new QWidget();
    auto* row = new QHBoxLayout(_footerView);
    row->setContentsMargins(20, 12, 20, 14);
    _hint = YouthKit::label(QString(), 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, _footerView);
    row->addWidget(_hint, 1);
    _action = new YouthPrimaryButton(QString(), {}, _footerView);
    _action->setFixedHeight(36);
    row->addWidget(_action);

    QPointer<_YouthRegistrationContent> self(this);
    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthRegistrationDialog::tag);
    o.title = QStringLiteral("活动报名");
    o.body = body;
    o.footer = _footerView;
    o.width = 720;
    o.minHeight = 260;
    // Closing from the frame goes through _requestClose(), so a running submission or unsent
    // answers can hold it back.
    o.onClose = [self] {
        if (self) self->_requestClose();
    };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new YouthDialogFrame(o, this);
    outer->addWidget(_frame);

    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) self->_handleLogout();
    });
    // Draws once before loading, because _load() may stop at the sign-in prompt before it draws
    // anything itself.
    rebuild();
    _load();
}

_YouthRegistrationContent::~_YouthRegistrationContent() {
    // Outdates a load that is still waiting for its results.
    ++_generation;
}

// Follows the order of _fields, not that of the map, because the Enter handling picks the next
// input by its index.
QList<YouthActivityFieldInput*> _YouthRegistrationContent::inputs() const {
    QList<YouthActivityFieldInput*> out;
    for (const YouthActivityFieldEntity& f : _fields) {
        if (auto input = _inputs.value(f.fieldId)) out.append(input);
    }
    return out;
}

// Keeps _detail, _answers, _edited and _pending on purpose: the sign-in message in _body() is
// chosen from the last two, and the next _load() decides, once the user is known, what may be
// carried over.
void _YouthRegistrationContent::_handleLogout() {
    // A load in progress must not put its result over the signed-out state.
    ++_generation;
    // The confirmations belong to the session that just ended, and a click on one of them could
    // still start an action. yrgLoginTag is not in this list.
    for (const QString& t : {yrgConfirmTag, yrgRetryTag, yrgDiscardTag}) OverlayManager::instance().close(t);
    _loading = false;
    _submitting = false;
    _needsSignIn = true;
    _errorText.reset();
    rebuild();
}

QCoro::Task<void> _YouthRegistrationContent::_load() {
    QPointer<_YouthRegistrationContent> self(this);
    // Starting a load outdates the one before it, so of two overlapping loads only the later may
    // write its result.
    const qint64 generation = ++_generation;
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(yrgLoginTag);
        const bool signedIn = co_await std::move(asking);
        // self has to be tested first: _generation is a member and must not be read once the
        // widget is gone.
        if (!self || _generation != generation) co_return;
        if (!signedIn) {
            _loading = false;
            _needsSignIn = true;
            _errorText.reset();
            rebuild();
            co_return;
        }
    }
    const qint64 user = Account::instance().userId();
    // A login without a usable user id is treated like being signed out, since stored operations
    // are looked up by user.
    if (user == 0) {
        _loading = false;
        _needsSignIn = true;
        rebuild();
        co_return;
    }
    // Taken before the reset below, because the resume step needs the old answers together with
    // the user they were loaded for.
    const Json answers = _answers;
    const bool edited = _edited;
    const std::optional<qint64> previous = _loadedFor;
    // Another user has signed in, say 9 after 7. What was loaded for 7 is dropped now, so it is
    // not shown even if the load for 9 fails. For the same user nothing is cleared, and the form
    // survives a failed reload.
    if (previous && *previous != user) {
        _detail.reset();
        _fields.clear();
        _pending.reset();
        _answers = Json::object();
        _edited = false;
    }
    _loading = true;
    _needsSignIn = false;
    _errorText.reset();
    // Shows the loading state before the first wait; the inputs are removed with it, so no answer
    // can change during the load.
    rebuild();
    // The three start at once (tasks run eagerly) and are awaited in turn.
    QCoro::Task<YouthContentDetailEntity> content = YouthHomeRepository::instance().getContent(_activityId);
    QCoro::Task<QList<YouthActivityFieldEntity>> form = YouthHomeRepository::instance().getActivityForm(_activityId);
    QCoro::Task<std::optional<YouthPendingOperation>> stored =
        YouthPendingOperationStore::instance().read(_activityId, yrgKind, user);
    // Each task is awaited in its own try block, so one failure does not skip the wait for the
    // others. The first error is the one reported: if the content and the stored operation both
    // fail, the text comes from the content.
    std::exception_ptr error;
    std::optional<YouthContentDetailEntity> detail;
    std::optional<QList<YouthActivityFieldEntity>> fields;
    std::optional<YouthPendingOperation> pending;
    try {
        detail = co_await std::move(content);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        fields = co_await std::move(form);
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    try {
        pending = co_await std::move(stored);
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    // Nothing is written if the widget is gone, a newer load or a logout has taken over, or the
    // account changed during the wait.
    if (!self || _generation != generation || Account::instance().userId() != user) co_return;
    if (error) {
        _errorText = youthFailureText(error);
    } else {
        _detail = std::move(detail);
        // No error means that each of the three values was set, so the optional can be read here.
        _fields = std::move(*fields);
        _pending = std::move(pending);
        const YouthRegistrationResumeState resumed =
            resolveYouthRegistrationResumeState(user, answers, edited, _pending, previous);
        _answers = resumed.answers;
        _edited = resumed.edited;
        // Set only after a successful load; until then the earlier user stays on record for the
        // comparison above.
        _loadedFor = user;
    }
    _loading = false;
    rebuild();
}

// A pending operation is sent with the answers saved in its record, so an edit made now would show
// something other than what is sent.
void _YouthRegistrationContent::_updateAnswer(const QString& fieldId, const Json& value) {
    if (_pending) return;
    _answers[fieldId.toStdString()] = value;
    _edited = true;
}

// Sends nothing itself: it prepares the confirmation, whose confirm callback runs _submit().
void _YouthRegistrationContent::_validateAndConfirm() {
    if (!_detail || _submitting) return;
    const YouthContentDetailEntity& d = *_detail;
    QPointer<_YouthRegistrationContent> self(this);
    auto submit = [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        QCoro::Task<void> submitting = self->_submit();
        co_await std::move(submitting);
    };
    YouthActionConfirmArgs args;
    args.subjectLabel = QStringLiteral("报名活动");
    args.subject = d.title;
    args.onConfirm = submit;
    // A retry skips the field and balance checks, because the answers are fixed in the record and
    // the request may already have gone through.
    if (_pending) {
        args.tag = yrgRetryTag;
        args.title = QStringLiteral("确认上次报名结果");
        args.message = d.isFree() ? QStringLiteral("将使用上次的请求编号确认同一次报名，不会重复占用名额。")
                                  : QStringLiteral("将使用上次的请求编号确认同一次报名，不会重复扣除积分或占用名额。");
        args.confirmText = QStringLiteral("继续确认");
        YouthActionConfirmDialog::show(args);
        return;
    }
    for (const YouthActivityFieldEntity& f : _fields) {
        YouthActivityFieldInput* input = _inputs.value(f.fieldId);
        if (!input) continue;
        // Stops at the first field that fails and reports only that one.
        if (const std::optional<QString> error = input->validate()) {
            HUDUtil::showToast(*error);
            if (_scroll) {
                // The field at 22 % of the visible height.
                const QPoint at = input->mapTo(_scroll->widget(), QPoint(0, 0));
                // With a viewport 500 high and a field at 800 the bar goes to 690. A field at 50
                // gives -60, which the scroll bar limits to its minimum.
                _scroll->verticalScrollBar()->setValue(at.y() - int(_scroll->viewport()->height() * 0.22));
            }
            return;
        }
        const Json value = input->value();
        // Reads the inputs once more, so a value that never reported a change still reaches
        // _answers; an empty one is not written.
        if (!YouthActivityFieldInput::isEmptyValue(value)) _answers[f.fieldId.toStdString()] = value;
    }
    const qint64 cost = d.pointsValue.value_or(0);
    qint64 balance = 0;
    // The balance sent with the activity comes first, even when it is 0; the account's gold is
    // used only if that is absent, and 0 if both are. With a price of 300 and 250 in gold, enough
    // is false and the dialog opens with its confirm button disabled.
    if (d.userPoints) balance = *d.userPoints;
    else if (const auto& u = Account::instance().user(); u && u->gold) balance = *u->gold;
    const bool enough = d.isFree() || balance >= cost;
    args.tag = yrgConfirmTag;
    args.title = enough ? QStringLiteral("确认报名") : QStringLiteral("积分不足");
    args.message = d.isFree() ? QStringLiteral("请确认报名信息准确，提交后可在“我的权益”中查看报名进度。")
                              : QStringLiteral("请确认报名信息准确；如报名未通过，已扣积分将退回原账户。");
    args.confirmText = QStringLiteral("确认提交");
    args.confirmEnabled = enough;
    // The two point values are filled in only when the activity costs points.
    if (!d.isFree()) {
        args.currentPoints = balance;
        args.pointsCost = cost;
    }
    YouthActionConfirmDialog::show(args);
}

QCoro::Task<void> _YouthRegistrationContent::_submit() {
    // _submitting is set further down before the first save, so a second confirmation cannot start
    // a parallel submission.
    if (_submitting) co_return;
    QPointer<_YouthRegistrationContent> self(this);
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(yrgLoginTag);
        const bool signedIn = co_await std::move(asking);
        // Signing in does not continue the submission: the user is asked to confirm again.
        if (signedIn && self) HUDUtil::showToast(QStringLiteral("登录成功，请重新确认报名信息"));
        co_return;
    }
    const qint64 user = Account::instance().userId();
    if (user == 0) {
        HUDUtil::showToast(QStringLiteral("登录状态异常，请重新登录后再试"));
        co_return;
    }
    // Must be set before rebuild(), which reads it to disable the inputs and mark the button busy.
    _submitting = true;
    rebuild();
    const qint64 activityId = _activityId;
    YouthPendingOperationStore& store = YouthPendingOperationStore::instance();
    // An existing record is reused, request number included; that is what makes a retry the same
    // registration and not a second one.
    if (!_pending) _pending = store.create(_answers);
    // The record and the callbacks are copied because the widget may be gone by the time a wait
    // ends. From the first wait on, members are reached only through self.
    const YouthPendingOperation record = *_pending;
    const auto openRight = _openRight;
    const auto openRights = _openRights;
    std::optional<YouthRegistrationResultEntity> result;
    std::exception_ptr error;
    try {
        // Saved before it is sent, so that a record remains if the answer never arrives. If saving
        // throws, the request is not sent.
        QCoro::Task<void> saving = store.save(activityId, record, yrgKind, user);
        co_await std::move(saving);
        // The answers are now in the stored record, so closing need not warn about losing them.
        if (self) self->_edited = false;
        QCoro::Task<YouthRegistrationResultEntity> sending =
            YouthHomeRepository::instance().registerActivity(activityId, record.requestNo, record.answers);
        result = co_await std::move(sending);
        QCoro::Task<void> clearing = store.clear(activityId, yrgKind, user);
        co_await std::move(clearing);
    } catch (...) {
        // Only kept here, because C++ does not allow co_await in a catch block and the refusal
        // case below has to await clear().
        error = std::current_exception();
    }
    const bool sameUser = Account::instance().userId() == user;
    // Tested before error: if the registration succeeded and only clear() threw, both are set and
    // it still counts as a success.
    if (result) {
        if (self) self->_pending.reset();
        // After a change of account the result is not shown, as it belongs to the user who sent
        // it.
        if (sameUser) {
            Account::instance().updateUserInfo();
            if (self) {
                if (self->_changed) self->_changed();
                const qint64 registrationId = result->registrationId;
                // The result dialog is opened from the close callback with captured copies, since
                // this widget may no longer exist then.
                OverlayManager::instance().close(QString::fromLatin1(YouthRegistrationDialog::tag),
                                                 [registrationId, openRight, openRights] {
                                                     YouthRegistrationResultDialog next;
                                                     next.registrationId = registrationId;
                                                     next.openRight = openRight;
                                                     next.openRights = openRights;
                                                     next.show();
                                                 });
            }
        }
    } else if (error) {
        QString message;
        // A clear refusal ends the operation: the stored record is removed even if the dialog is
        // gone, and a failure to remove it is ignored. The form unlocks, and _edited is set again
        // so that closing asks first.
        if (youthDefiniteRefusal(error, &message)) {
            QCoro::Task<void> clearing = store.clear(activityId, yrgKind, user);
            try {
                co_await std::move(clearing);
            } catch (...) {
            }
            if (self) {
                self->_pending.reset();
                self->_edited = true;
                if (sameUser) HUDUtil::showToast(message);
            }
        } else if (self && sameUser) {
            // The outcome is unknown, so _pending stays. The footer then offers to continue, and
            // the next attempt sends the same request number.
            HUDUtil::showToast(QStringLiteral("报名结果暂未确认，请稍后点击“继续确认报名结果”"));
        }
    }
    // Tested again because the calls and waits above may have ended the widget.
    if (self) {
        self->_submitting = false;
        self->rebuild();
    }
}

void _YouthRegistrationContent::_requestClose() {
    // Closing is refused during a submission, so its outcome can still be shown here.
    if (_submitting) return;
    const QString tag = QString::fromLatin1(YouthRegistrationDialog::tag);
    // Asks only about answers that exist nowhere else; with _pending set they are already part of
    // a record.
    if (_edited && !_pending) {
        QPointer<_YouthRegistrationContent> self(this);
        YouthActionConfirmArgs args;
        args.tag = yrgDiscardTag;
        args.title = QStringLiteral("退出活动报名");
        args.subjectLabel = QStringLiteral("尚未提交");
        args.subject = _detail ? _detail->title : QStringLiteral("活动报名信息");
        args.message = QStringLiteral("当前填写的报名信息不会保留，确认退出吗？");
        args.confirmText = QStringLiteral("退出报名");
        args.onConfirm = [self, tag]() -> QCoro::Task<void> {
            if (self) self->_edited = false;
            OverlayManager::instance().close(tag);
            co_return;
        };
        YouthActionConfirmDialog::show(args);
        return;
    }
    OverlayManager::instance().close(tag);
}

// Replaces the whole body. The new inputs start from _answers, so whatever is to survive a redraw
// has to be there first.
void _YouthRegistrationContent::rebuild() {
    YouthKit::clearLayout(_bodyLayout);
    // Both the map and _scroll point at widgets just cleared; _body() sets _scroll again only when
    // it builds the form.
    _inputs.clear();
    _scroll = nullptr;
    _frame->setTitle(_detail ? QStringLiteral("活动报名 · ") + _detail->title : QStringLiteral("活动报名"));
    _view = _body();
    _bodyLayout->addWidget(_view);
    _footer();
}

void _YouthRegistrationContent::_footer() {
    // Matches the checks in _body(), so the button appears only together with the form.
    const bool shown = _detail && !_loading && !_needsSignIn && !_errorText;
    _footerView->setVisible(shown);
    if (!shown) return;
    const YouthContentDetailEntity& d = *_detail;
    _hint->setText(d.registrationReviewRequired ? QStringLiteral("提交后等待运营方审核") : QStringLiteral("提交后直接生成活动权益"));
    QString text;
    bool enabled = true;
    // Comes before canAcquire, so an unsettled registration can be continued even when new ones
    // are no longer accepted.
    if (_pending) text = QStringLiteral("继续确认报名结果");
    else if (d.canAcquire && d.isFree()) text = QStringLiteral("提交报名");
    else if (d.canAcquire) text = QStringLiteral("使用 %1 积分提交").arg(d.pointsValue.value_or(0));
    else {
        text = d.unavailableReason.isEmpty() ? QStringLiteral("暂不可报名") : d.unavailableReason;
        enabled = false;
    }
    QPointer<_YouthRegistrationContent> self(this);
    _action->setText(text);
    _action->setBusy(_submitting);
    // An empty function leaves the button without an action, both when registration is closed and
    // while one is being sent.
    _action->setTap(enabled && !_submitting ? std::function<void()>([self] {
        if (self) self->_validateAndConfirm();
    })
                                            : std::function<void()>());
}

QWidget* _YouthRegistrationContent::_body() {
    QPointer<_YouthRegistrationContent> self(this);
    auto reload = [self] {
        if (self) self->_load();
    };
    // The order matters: loading hides older states, and signed out comes before an error or a
    // missing activity.
    if (_loading) return new YouthStateView(QStringLiteral("正在加载报名信息"), {}, {}, true);
    if (_needsSignIn) {
        // A pending operation outranks edited answers, since it promises to settle a request and
        // not just to restore a form.
        const QString message = _pending ? QStringLiteral("登录已失效，重新登录后可继续确认报名结果")
                                : _edited ? QStringLiteral("登录已失效，重新登录后将恢复尚未提交的报名信息")
                                          : QStringLiteral("登录后可填写活动报名信息");
        return new YouthStateView(message, QStringLiteral("去登录"), reload);
    }
    if (_errorText) return new YouthStateView(*_errorText, QStringLiteral("重新加载"), reload);
    if (!_detail) return new YouthStateView(QStringLiteral("未找到活动信息"));
    const YouthContentDetailEntity& d = *_detail;
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(14);

    auto* activity = new YouthPanel(column);
    auto* a = new QVBoxLayout(activity);
    a->setContentsMargins(16, 14, 16, 14);
    a->setSpacing(6);
    QLabel* title = YouthKit::label(d.title, 16, &ThemeUtil::titleColor, QFont::DemiBold, activity);
    title->setWordWrap(true);
    a->addWidget(title);
    a->addWidget(YouthKit::label(d.venueName + QStringLiteral(" · ") + youthDateRangeText(d.eventStartAt, d.eventEndAt),
                                 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, activity));
    QLabel* review = YouthKit::label(d.registrationReviewRequired
                                         ? QStringLiteral("提交后由活动发布方审核，结果会同步到报名进度与我的权益。")
                                         : QStringLiteral("提交后报名立即生效，活动凭证会同步到我的权益。"),
                                     12.5, &ThemeUtil::mutedTextColor, QFont::Normal, activity);
    review->setWordWrap(true);
    a->addWidget(review);
    col->addWidget(activity);

    auto* form = new YouthPanel(column);
    auto* f = new QVBoxLayout(form);
    f->setContentsMargins(16, 14, 16, 16);
    f->setSpacing(14);
    f->addWidget(new YouthSectionTitle(QStringLiteral("报名信息"), nullptr, form));
    if (_pending) {
        QLabel* note = YouthKit::label(
            QStringLiteral("上次报名结果尚未确认，报名信息已锁定。继续确认时会复用原请求编号，不会重复扣分或占用名额。"), 12.5,
            &ThemeUtil::warningColor, QFont::Normal, form);
        note->setObjectName(QStringLiteral("youthRegistrationLocked"));
        note->setWordWrap(true);
        f->addWidget(note);
    }
    if (_fields.isEmpty()) {
        QLabel* none = YouthKit::label(QStringLiteral("本活动无需补充报名信息，确认后即可提交。"), 13,
                                       &ThemeUtil::mutedTextColor, QFont::Normal, form);
        none->setObjectName(QStringLiteral("youthRegistrationNoFields"));
        f->addWidget(none);
    }
    const bool enabled = !_pending && !_submitting;
    for (int i = 0; i < _fields.size(); ++i) {
        const YouthActivityFieldEntity& field = _fields[i];
        const std::string key = field.fieldId.toStdString();
        // A field without an answer starts from a null Json value, not from an empty string.
        const Json initial = _answers.contains(key) ? _answers.at(key) : Json();
        const QString id = field.fieldId;
        // The handler gets its own copy of the field id, as it outlives this loop. The fourth
        // argument marks the last field.
        auto* input = new YouthActivityFieldInput(field, [self, id](const Json& v) {
            if (self) self->_updateAnswer(id, v);
        }, initial, i == _fields.size() - 1, enabled, form);
        // Enter moves on to the next field.
        connect(input, &YouthActivityFieldInput::submitted, this, [self, i](bool last) {
            if (!self || last) return;
            // The inputs are looked up when Enter is pressed, not when the form is built, because
            // a rebuild replaces them.
            const QList<YouthActivityFieldInput*> all = self->inputs();
            if (i + 1 < all.size()) all[i + 1]->setFocus(Qt::TabFocusReason);
        });
        _inputs.insert(field.fieldId, input);
        f->addWidget(input);
    }
    col->addWidget(form);
    QLabel* foot = YouthKit::label(QStringLiteral("报名信息仅用于本次活动组织与联系，请确认信息准确。"), 12,
                                   &ThemeUtil::mutedTextColor, QFont::Normal, column);
    foot->setAlignment(Qt::AlignCenter);
    col->addWidget(foot);
    col->addStretch(1);
    // Kept for _validateAndConfirm(), which scrolls it to a field that failed.
    _scroll = YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
    return _scroll;
}
