/*
 * Asks the user to confirm spending points, sends the unlock request and reports the result. The
 * content widget is generic: a request record supplies the texts, price, API call and callbacks,
 * and the article dialog at the end fills one in. Price, balance and the busy flag meet in
 * refresh, which sets the hint and both buttons; it runs at construction, on each user info event
 * and around the request. On success the order is toast, announcement, account update, close, then
 * the completion callback.
 */
#include "pages/learning/dialogs/learning_article_unlock_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "entity/learning/learning_home_records.h"
#include "event/events.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {
qint64 laudBalance() {
    const std::optional<UserEntity>& user = Account::instance().user();
    // Signed out, no user record or no gold value all count as a balance of 0.
    return Account::instance().isLogin() && user ? user->gold.value_or(0) : 0;
}

QColor laudMask() {
    // Over another dialog the mask is the nested one.
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        // Dialogs in any other state, such as one on its way out, don't count as lying underneath.
        if (e->state() == OverlayEntry::State::open || e->state() == OverlayEntry::State::opening) {
            return ThemeUtil::nestedDialogMaskColor();
        }
    }
    return learningDialogMaskColor();
}
} // namespace

LearningMetricCard::LearningMetricCard(const QString& label, qint64 value, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("learningMetricCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    column->addWidget(LearningStyle::label(label, 12, LearningStyle::mutedTextColor(), QFont::Normal, this));
    _value = LearningStyle::label(QString::number(value), 20, ThemeUtil::titleColor(), QFont::DemiBold, this);
    column->addWidget(_value);
}

void LearningMetricCard::setValue(qint64 value) { _value->setText(QString::number(value)); }

QString LearningMetricCard::valueText() const { return _value->text(); }

void LearningMetricCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(LearningStyle::borderColor(), 1));
    p.setBrush(LearningStyle::softBackgroundColor());
    // The half-pixel inset centers the 1-pixel pen inside the widget; on the bare rect, half of
    // the line would be cut off at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

LearningUnlockContent::LearningUnlockContent(LearningUnlockRequest request, QWidget* parent)
    : QWidget(parent), _request(std::move(request)) {
    setObjectName(QStringLiteral("learningUnlockContent"));
    // Taken when the dialog is built, so the check covers the whole time it is open and not just
    // the request.
    _accountCurrent = _guard.start();
    auto* surface = new LearningDialogSurface(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    auto* column = new QVBoxLayout(surface);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new LearningDialogTopBar(_request.heading, _request.tag, _request.icon, {}, surface));
    auto* body = new QVBoxLayout();
    body->setContentsMargins(20, 18, 20, 20);
    body->setSpacing(14);
    QLabel* titleLabel = LearningStyle::label(_request.title, 16, ThemeUtil::titleColor(), QFont::DemiBold, surface);
    titleLabel->setObjectName(QStringLiteral("learningUnlockTitle"));
    titleLabel->setWordWrap(true);
    // Caps the wrapped title at two lines, with 2 pixels to spare, so a long one can't stretch the
    // dialog.
    titleLabel->setMaximumHeight(titleLabel->fontMetrics().lineSpacing() * 2 + 2);
    body->addWidget(titleLabel);
    if (!_request.note.isEmpty()) {
        QLabel* note = LearningStyle::label(_request.note, 13, LearningStyle::secondaryTextColor(), QFont::Normal, surface);
        note->setWordWrap(true);
        body->addWidget(note);
    }
    auto* cards = new QHBoxLayout();
    cards->setSpacing(12);
    cards->addWidget(new LearningMetricCard(QStringLiteral("所需积分"), _request.price, surface), 1);
    _balance = new LearningMetricCard(QStringLiteral("当前余额"), laudBalance(), surface);
    cards->addWidget(_balance, 1);
    body->addLayout(cards);
    _hint = LearningStyle::label(QString(), 12.5, ThemeUtil::errorColor(), QFont::Normal, surface);
    _hint->setObjectName(QStringLiteral("learningUnlockHint"));
    body->addWidget(_hint);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch(1);
    // Both buttons start without an action; the refresh at the end of the constructor supplies
    // them.
    _cancel = new LearningPlainButton(QStringLiteral("取消"), {}, surface);
    _confirm = new LearningPrimaryButton(QStringLiteral("确认解锁"), {}, false, surface);
    buttons->addWidget(_cancel);
    buttons->addWidget(_confirm);
    body->addLayout(buttons);
    column->addLayout(body);
    setFixedWidth(430 + 2 * LearningDialogSurface::shadowMargin);
    // A balance change made elsewhere while the dialog is open updates the card, the hint and the
    // confirm button.
    _userSubscription = eventBus().on<UserInfoUpdatedEvent>([this](const UserInfoUpdatedEvent&) { refresh(); });
    refresh();
}

// isVisibleTo ignores whether the dialog itself is on screen, so the hint can be read before it is
// shown.
QString LearningUnlockContent::hintText() const { return _hint->isVisibleTo(this) ? _hint->text() : QString(); }

void LearningUnlockContent::refresh() {
    const qint64 balance = laudBalance();
    _balance->setValue(balance);
    const std::optional<QString> hint = learningArticleUnlockBalanceHint(_request.price, balance);
    _hint->setText(hint.value_or(QString()));
    _hint->setVisible(hint.has_value());
    const QString dialogTag = _request.tag;
    // Cancel loses its action while a request runs. Otherwise it captures just the tag, which is
    // all that closing needs.
    _cancel->setAction(_busy ? std::function<void()>() : [dialogTag] { OverlayManager::instance().close(dialogTag); });
    // Any hint takes the confirm action away. Busy doesn't, so _unlock guards against a repeat
    // itself.
    _confirm->setAction(hint ? std::function<void()>() : [this] { unlock(); });
    _confirm->setBusy(_busy);
}

void LearningUnlockContent::unlock() { ErrorZone::spawn(_unlock()); }

QCoro::Task<void> LearningUnlockContent::_unlock() {
    // Tested before anything is sent, so a dialog opened under one account can't spend the points
    // of another.
    if (!_accountCurrent()) {
        HUDUtil::showToast(QStringLiteral("账号已变更，请重新操作"));
        co_return;
    }
    if (_busy) {
        co_return;
    }
    // Must be set before the wait: a second confirm during the request then returns at the check
    // above instead of sending another unlock.
    _busy = true;
    refresh();
    QPointer<LearningUnlockContent> self(this);
    // The coroutine keeps its own copies because the widget may be gone when the reply arrives,
    // and the steps after closing still need the callbacks.
    const LearningUnlockRequest request = _request;
    const std::function<bool()> current = _accountCurrent;
    HttpRequestArgs args;
    args.data = request.body;
    const API api = request.api();
    QCoro::Task<ResponseEntity> requesting = Http::request(api, args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return; // gone, or another account: nothing shown, still busy until closed
    }
    // Cleared before the result is looked at, so a failed request leaves the dialog open with its
    // buttons working for another try.
    _busy = false;
    refresh();
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
        co_return;
    }
    HUDUtil::showToast(request.successText ? request.successText(reply) : QStringLiteral("解锁成功"));
    if (request.announce) {
        request.announce();
    }
    // Spawned on its own so that closing doesn't wait for the account update. The lambda captures
    // nothing, which matters: the temporary is destroyed while its coroutine may still be
    // suspended, and captures would go with it.
    ErrorZone::spawn([]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
        co_await std::move(updating);
    }());
    // From here on only the local request is used, since closing may destroy this widget.
    OverlayManager::instance().close(request.tag);
    if (request.completion) {
        request.completion();
    }
}

void showLearningUnlockDialog(const LearningUnlockRequest& request) {
    OverlayOptions options;
    options.tag = request.tag;
    options.maskColor = laudMask();
    options.maskClickCloses = true;
    OverlayManager::instance().show([request] { return new LearningUnlockContent(request); }, options);
}

LearningArticleUnlockDialog::LearningArticleUnlockDialog(qint64 articleId, QString title, qint64 price,
                                                         std::function<void()> onUnlocked)
    : _articleId(articleId), _title(std::move(title)), _price(price), _onUnlocked(std::move(onUnlocked)) {}

void LearningArticleUnlockDialog::show() const {
    LearningUnlockRequest request;
    request.tag = QString::fromUtf8(tag);
    request.heading = QStringLiteral("积分解锁");
    request.title = _title;
    request.price = _price;
    // The id is copied so that the callbacks don't hold this; they can run long after show has
    // returned.
    const qint64 id = _articleId;
    request.api = [id] { return API::unlockLearningArticle(QString::number(id)); };
    request.body = Json::object();
    // Falls back to the standard text when the data isn't an object, parsing throws, or the
    // message is missing or blank. A message of three spaces, for instance, trims to nothing and
    // gives the standard text.
    request.successText = [](const ResponseEntity& reply) {
        QString message;
        if (reply.data.is_object()) {
            try {
                message = LearningUnlockResultEntity::fromJson(reply.data).message.value_or(QString());
            } catch (const std::exception&) {
                message.clear();
            }
        }
        return message.trimmed().isEmpty() ? QStringLiteral("解锁成功") : message;
    };
    // Announcing goes out to the rest of the app by article id, while completion is the opener's
    // own callback and runs last, once close has been called.
    request.announce = [id] { learningNotifyArticleUnlocked(id); };
    request.completion = _onUnlocked;
    showLearningUnlockDialog(request);
}
