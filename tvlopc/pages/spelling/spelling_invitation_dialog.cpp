/*
 * Shows a friend's invitation to a writing room as a fixed-width card, with a countdown and two
 * buttons. The constructor lays out the labels once. After that a one-second timer keeps rewriting
 * the countdown and, once no time is left, calls the close callback. Both buttons go through one
 * coroutine, which runs the given action, then shows its error text or hides the error line. A
 * single busy flag covers both actions, so accepting and declining cannot overlap.
 */
#include "pages/spelling/spelling_invitation_dialog.h"
#include "utils/string_util.h"

#include "pages/spelling/spelling_views.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Absent, empty and blank text all give the fallback: "   " trims to nothing. Trimming serves only
// that test, and other text goes to boundedName with its outer spaces still on it.
QString invitationText(const std::optional<QString>& text, const QString& fallback) {
    const QString trimmed = text.value_or(QString()).trimmed();
    // A room's name and remark come from another writer: bounded before they are measured.
    return trimmed.isEmpty() ? fallback : StringUtil::boundedName(text.value_or(QString()));
}

// A label and its value, the value wrapping to two lines at most.
QWidget* invitationInfoRow(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("invitationInfoRow"));
    // Joins the pair into one name, such as "目标: 30分钟 · 3/8人", so that a screen reader can read
    // the row as a whole.
    row->setAccessibleName(label + QStringLiteral(": ") + value);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    QLabel* l = SpellingViews::label(label, 13, ThemeUtil::mutedTextColor(), QFont::Normal, row);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->addWidget(l);
    QLabel* v = SpellingViews::label(value, 13, ThemeUtil::titleColor(), QFont::Medium, row);
    v->setWordWrap(true);
    // Word wrap alone sets no limit on lines. Two line spacings plus 2 pixels cap the height, so a
    // long remark cannot stretch the dialog.
    v->setMaximumHeight(QFontMetrics(v->font()).lineSpacing() * 2 + 2);
    v->setAlignment(Qt::AlignRight | Qt::AlignTop);
    line->addWidget(v, 1);
    return row;
}

} // namespace

QString SpellingInvitationDialog::remainingText(qint64 remainingMs) {
    // Rounds up to whole seconds, so "00:00" appears only when nothing is left: 1 ms gives 1 and
    // reads "00:01", while 59001 ms gives 60 and reads "01:00". A negative time is held at 0.
    const qint64 seconds = std::max<qint64>(0, (remainingMs + 999) / 1000);
    // The width of 2 is a minimum, not a cap: 6000 seconds reads "100:00".
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Mode "2" counts in minutes and any other mode in words, so a target of 30 reads "30分钟" or "30字".
// An absent target reads as 0.
QString SpellingInvitationDialog::targetText(const RoomInvitationEntity& invitation) {
    return QString::number(invitation.roomTarget.value_or(0)) +
           (invitation.roomMode == QLatin1String("2") ? QStringLiteral("分钟") : QStringLiteral("字"));
}

SpellingInvitationDialog::SpellingInvitationDialog(RoomInvitationEntity invitation, Action accept, Action decline,
                                                   std::function<void()> close, QWidget* parent)
    : QWidget(parent), _invitation(std::move(invitation)), _accept(std::move(accept)), _decline(std::move(decline)),
      _close(std::move(close)) {
    setObjectName(QStringLiteral("spellingInvitationDialog"));
    setFixedWidth(410);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(10);
    QLabel* title = SpellingViews::label(QStringLiteral("好友拼字邀请"), 16, ThemeUtil::titleColor(), QFont::DemiBold, this);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    AvatarWithFrameOptions avatar;
    avatar.size = 50;
    avatar.frameScale = 1.18;
    avatar.avatarUrl = _invitation.inviterAvatar;
    // Only an explicit false clears the flag; an unset value still counts as displayable.
    avatar.avatarDisplayable = _invitation.inviterAvatarAvailable != false;
    avatar.avatarFrame = _invitation.inviterAvatarFrame();
    auto* face = new AvatarWithFrame(avatar, this);
    // The frame is drawn larger than the 50-pixel avatar, so the widget takes the scaled size, 50
    // * 1.18 = 59. Change the size and the scale here together with those in the options above.
    face->setFixedSize(qRound(50 * 1.18), qRound(50 * 1.18));
    column->addWidget(face, 0, Qt::AlignHCenter);
    QLabel* inviter = SpellingViews::label(
        QStringLiteral("「%1」邀请你一起拼字").arg(_invitation.inviterNick.value_or(QStringLiteral("好友"))), 14,
        ThemeUtil::titleColor(), QFont::Medium, this);
    inviter->setObjectName(QStringLiteral("invitationInviter"));
    inviter->setAlignment(Qt::AlignCenter);
    inviter->setWordWrap(true);
    column->addWidget(inviter);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("invitationInfo"));
    box->setAutoFillBackground(true);
    QPalette bp = box->palette();
    bp.setColor(QPalette::Window, ThemeUtil::pageBgColor());
    box->setPalette(bp);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(14, 10, 14, 10);
    rows->setSpacing(6);
    rows->addWidget(invitationInfoRow(QStringLiteral("房间"), invitationText(_invitation.roomName, QStringLiteral("未命名房间")), box));
    rows->addWidget(invitationInfoRow(
        QStringLiteral("简介"), invitationText(_invitation.roomRemark, QStringLiteral("一起专注完成今天的写作目标")), box));
    rows->addWidget(invitationInfoRow(QStringLiteral("目标"),
                                      targetText(_invitation) + QStringLiteral(" · %1/%2人")
                                                                    .arg(_invitation.currentUserCount.value_or(0))
                                                                    .arg(_invitation.maxUserCount.value_or(0)),
                                      box));
    column->addWidget(box);
    if (_invitation.passwordProtected == true) {
        QLabel* note = SpellingViews::label(QStringLiteral("通过好友邀请加入，无需输入房间密码"), 12,
                                            QColor::fromRgba(0xFF0099FF), QFont::Normal, this);
        note->setObjectName(QStringLiteral("invitationPasswordNote"));
        column->addWidget(note);
    }
    _countdown = SpellingViews::label(QString(), 12, ThemeUtil::mutedTextColor(), QFont::Normal, this);
    _countdown->setObjectName(QStringLiteral("invitationCountdown"));
    column->addWidget(_countdown);
    _error = SpellingViews::label(QString(), 12, ThemeUtil::errorColor(), QFont::Normal, this);
    _error->setObjectName(QStringLiteral("invitationError"));
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);
    column->addSpacing(4);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // Both buttons start with a handler that does nothing; refresh() below installs the real ones.
    _declineButton = new DesktopDialogActionButton(QStringLiteral("暂不加入"), [] {}, DesktopDialogActionStyle::secondary, this);
    _declineButton->setObjectName(QStringLiteral("declineButton"));
    buttons->addWidget(_declineButton);
    _acceptButton = new DesktopDialogActionButton(QStringLiteral("加入房间"), [] {}, DesktopDialogActionStyle::primary, this);
    _acceptButton->setObjectName(QStringLiteral("acceptButton"));
    buttons->addWidget(_acceptButton);
    column->addLayout(buttons);
    // Needs both buttons to exist, since it sets their labels and handlers.
    refresh();
    // Fills the countdown at once; otherwise it would stay blank until the first tick a second
    // later.
    _showRemaining();
    // The callback captures this, so the timer is held in a member and goes when the dialog goes.
    // An invitation that has already expired also waits for this first tick before the close
    // callback is called.
    _timer = Clock::instance().singleShot(1000, [this] { tick(); });
}

SpellingInvitationDialog::~SpellingInvitationDialog() = default;

// Measured afresh from the expiration and the clock at each call, so late ticks do not add up to a
// drift. An invitation with no expiration counts as having no time left, and the first tick asks
// to close it.
qint64 SpellingInvitationDialog::_remainingMs() const {
    const std::optional<QDateTime> expiration = _invitation.expiration();
    return expiration ? std::max<qint64>(0, expiration->toMSecsSinceEpoch() - Clock::instance().nowMs()) : 0;
}

void SpellingInvitationDialog::_showRemaining() {
    _countdown->setText(QStringLiteral("邀请将在 ") + remainingText(_remainingMs()) + QStringLiteral(" 后失效"));
}

void SpellingInvitationDialog::tick() {
    // The timer fires once, so each tick sets the next. This is done first, because the close
    // callback below may delete the dialog and no member may be touched after it.
    _timer = Clock::instance().singleShot(1000, [this] { tick(); });
    if (_remainingMs() > 0) {
        _showRemaining();
        return;
    }
    _showRemaining();
    // Asked again at every tick until the queue closes the dialog; it acts on the first.
    if (_close) {
        // Calls a copy, because closing may destroy the dialog and its _close member while the
        // function is still running.
        const std::function<void()> expired = _close;
        expired();
    }
}

// Brings both buttons in line with _busy. While an action runs they have no handler; afterwards
// they get theirs back, so a failed attempt can be repeated. Call it after every change of _busy.
void SpellingInvitationDialog::refresh() {
    _acceptButton->setLabel(_busy ? QStringLiteral("正在加入") : QStringLiteral("加入房间"));
    _acceptButton->setOnPressed(_busy ? std::function<void()>() : [this] { ErrorZone::spawn(run(_accept)); });
    _declineButton->setOnPressed(_busy ? std::function<void()>() : [this] { ErrorZone::spawn(run(_decline)); });
}

// Runs one action and reports its result. The action is taken by value, so the coroutine keeps its
// own copy even if the dialog and its members are deleted during the wait.
QCoro::Task<void> SpellingInvitationDialog::run(Action action) {
    if (_busy || !action) {
        co_return;
    }
    // The action may end with the dialog gone, for example when joining closes it. After the
    // await, check this pointer before touching any member.
    QPointer<SpellingInvitationDialog> self(this);
    _busy = true;
    _error->hide();
    refresh();
    std::optional<QString> error;
    try {
        QCoro::Task<std::optional<QString>> running = action();
        error = co_await running;
    } catch (...) {
        // A failure must free the buttons too, or the dialog would stay busy for good. The
        // exception is then passed on to whoever started the coroutine.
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
    // No error and an empty error text both keep the line hidden.
    _error->setVisible(error.has_value() && !error->isEmpty());
    refresh();
}
