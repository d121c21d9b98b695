#include "pages/spelling/spelling_invitation_dialog.h"

#include "pages/spelling/spelling_views.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/desktop_dialog_action_button.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QString invitationRoomLine(const RoomInvitationEntity& inv) {
    const QString mode = inv.roomMode.value_or(QString());
    const QString modeText = mode == QLatin1String("1")   ? QStringLiteral("字数赛")
                             : mode == QLatin1String("2") ? QStringLiteral("时间赛")
                                                          : QStringLiteral("闯关模式");
    const QString unit = mode == QLatin1String("2") ? QStringLiteral("分钟") : QStringLiteral("字");
    return modeText + QStringLiteral(" · 目标") + QString::number(inv.roomTarget.value_or(0)) + unit +
           QStringLiteral(" · %1/%2人").arg(inv.currentUserCount.value_or(0)).arg(inv.maxUserCount.value_or(0));
}

} // namespace

QString SpellingInvitationDialog::remainingText(qint64 remainingMs) {
    const qint64 seconds = std::max<qint64>(0, (remainingMs + 999) / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

SpellingInvitationDialog::SpellingInvitationDialog(RoomInvitationEntity invitation, Action accept, Action decline,
                                                   std::function<void()> close, QWidget* parent)
    : QWidget(parent), _invitation(std::move(invitation)), _accept(std::move(accept)), _decline(std::move(decline)),
      _close(std::move(close)) {
    setObjectName(QStringLiteral("spellingInvitationDialog"));
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(8);
    auto* head = new QHBoxLayout();
    QLabel* title = SpellingViews::label(QStringLiteral("拼字邀请"), 16, ThemeUtil::titleColor(), QFont::Medium, this);
    head->addWidget(title, 1);
    _countdown = SpellingViews::label(QString(), 13, ThemeUtil::mutedTextColor(), QFont::Medium, this);
    _countdown->setObjectName(QStringLiteral("invitationCountdown"));
    head->addWidget(_countdown);
    column->addLayout(head);
    QLabel* inviter = SpellingViews::label(
        QStringLiteral("【%1】邀请您加入拼字房间").arg(_invitation.inviterNick.value_or(QStringLiteral("好友"))), 14,
        ThemeUtil::titleColor(), QFont::Normal, this);
    inviter->setObjectName(QStringLiteral("invitationInviter"));
    inviter->setWordWrap(true);
    column->addWidget(inviter);
    QString roomName = _invitation.roomName.value_or(QStringLiteral("-"));
    if (_invitation.passwordProtected == true) {
        roomName += QStringLiteral("（有密码）");
    }
    QLabel* room = SpellingViews::label(roomName, 15, ThemeUtil::titleColor(), QFont::DemiBold, this);
    room->setObjectName(QStringLiteral("invitationRoom"));
    column->addWidget(room);
    QLabel* facts = SpellingViews::label(invitationRoomLine(_invitation), 12, ThemeUtil::mutedTextColor(), QFont::Normal, this);
    column->addWidget(facts);
    const QString remark = _invitation.roomRemark.value_or(QString()).trimmed();
    if (!remark.isEmpty()) {
        column->addWidget(SpellingViews::label(remark, 12, ThemeUtil::mutedTextColor(), QFont::Normal, this));
    }
    _error = SpellingViews::label(QString(), 12, ThemeUtil::errorColor(), QFont::Normal, this);
    _error->setObjectName(QStringLiteral("invitationError"));
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);
    column->addSpacing(6);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _declineButton = new DesktopDialogActionButton(QStringLiteral("拒绝"), [] {}, DesktopDialogActionStyle::secondary, this);
    _declineButton->setObjectName(QStringLiteral("declineButton"));
    buttons->addWidget(_declineButton);
    _acceptButton = new DesktopDialogActionButton(QStringLiteral("接受邀请"), [] {}, DesktopDialogActionStyle::primary, this);
    _acceptButton->setObjectName(QStringLiteral("acceptButton"));
    buttons->addWidget(_acceptButton);
    column->addLayout(buttons);
    refresh();
    tick();
}

SpellingInvitationDialog::~SpellingInvitationDialog() = default;

void SpellingInvitationDialog::tick() {
    const std::optional<QDateTime> expiration = _invitation.expiration();
    const qint64 left = expiration ? expiration->toMSecsSinceEpoch() - Clock::instance().nowMs() : 0;
    _countdown->setText(remainingText(left));
    if (left <= 0) {
        if (!_closed) {
            _closed = true;
            if (_close) {
                _close();
            }
        }
        return;
    }
    // The next tick lands on the next whole second of the time left.
    const qint64 untilNext = left % 1000 == 0 ? 1000 : left % 1000;
    _timer = Clock::instance().singleShot(untilNext, [this] { tick(); });
}

void SpellingInvitationDialog::refresh() {
    _acceptButton->setOnPressed(_busy ? std::function<void()>() : [this] { ErrorZone::spawn(run(_accept)); });
    _declineButton->setOnPressed(_busy ? std::function<void()>() : [this] { ErrorZone::spawn(run(_decline)); });
}

QCoro::Task<void> SpellingInvitationDialog::run(Action action) {
    if (_busy || !action) {
        co_return;
    }
    QPointer<SpellingInvitationDialog> self(this);
    _busy = true;
    _error->hide();
    refresh();
    std::optional<QString> error;
    try {
        QCoro::Task<std::optional<QString>> running = action();
        error = co_await running;
    } catch (...) {
        if (self) {
            self->_busy = false;
            self->refresh();
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    _busy = false;
    _error->setText(error.value_or(QString()));
    _error->setVisible(error.has_value() && !error->isEmpty());
    refresh();
}
