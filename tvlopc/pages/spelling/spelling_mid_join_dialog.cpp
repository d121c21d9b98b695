#include "pages/spelling/spelling_mid_join_dialog.h"

#include "event/event_bus.h"
#include "event/events.h"
#include "pages/spelling/spelling_views.h"
#include "platform/clock/completion_signal.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/desktop_dialog_action_button.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

struct SpellingMidJoinDialog::Subscriptions {
    EventSubscription logout;
    EventSubscription session;
};

namespace {

QString midJoinModeText(const std::optional<QString>& mode) {
    return mode == QLatin1String("2") ? QStringLiteral("时间赛") : QStringLiteral("字数赛");
}

} // namespace

QStringList SpellingMidJoinDialog::factLines(const RoomJoinPreviewEntity& p) {
    QStringList lines;
    lines << QStringLiteral("房间：") + p.roomName.value_or(QStringLiteral("-"));
    const QString unit = p.mode == QLatin1String("2") ? QStringLiteral("分钟") : QStringLiteral("字");
    lines << QStringLiteral("模式：") + midJoinModeText(p.mode) + QStringLiteral(" · 目标") +
                 QString::number(p.target.value_or(0)) + unit;
    lines << QStringLiteral("人数：%1/%2").arg(p.currentUserCount.value_or(0)).arg(p.maxUserCount.value_or(0));
    if (p.leadingWordCount) {
        lines << QStringLiteral("领先字数：%1字").arg(*p.leadingWordCount);
    }
    if (p.endsAtEpochMillis && p.serverTimeEpochMillis) {
        const qint64 left = std::max<qint64>(0, *p.endsAtEpochMillis - *p.serverTimeEpochMillis);
        lines << QStringLiteral("剩余时间：约%1分钟").arg((left + 59'999) / 60'000);
    }
    return lines;
}

SpellingMidJoinDialog::SpellingMidJoinDialog(RoomJoinPreviewEntity preview, RoomJoinReload reload,
                                             std::function<void(bool)> complete, std::function<bool()> relevant,
                                             QWidget* parent)
    : QWidget(parent), _preview(std::move(preview)), _reload(std::move(reload)), _complete(std::move(complete)),
      _relevant(std::move(relevant)), _subscriptions(std::make_unique<Subscriptions>()) {
    setObjectName(QString::fromLatin1(tag));
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(10);
    _title = SpellingViews::label(QStringLiteral("比赛正在进行中"), 16, ThemeUtil::titleColor(), QFont::Medium, this);
    _title->setObjectName(QStringLiteral("midJoinTitle"));
    column->addWidget(_title);
    _facts = SpellingViews::label(QString(), 13, ThemeUtil::titleColor(), QFont::Normal, this);
    _facts->setObjectName(QStringLiteral("midJoinFacts"));
    _facts->setWordWrap(true);
    column->addWidget(_facts);
    _notices = SpellingViews::label(QString(), 12, ThemeUtil::mutedTextColor(), QFont::Normal, this);
    _notices->setObjectName(QStringLiteral("midJoinNotices"));
    _notices->setWordWrap(true);
    column->addWidget(_notices);
    _error = SpellingViews::label(QString(), 12, ThemeUtil::errorColor(), QFont::Normal, this);
    _error->setObjectName(QStringLiteral("midJoinError"));
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);
    column->addSpacing(4);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    _refresh = new DesktopDialogActionButton(QStringLiteral("刷新"), [this] { ErrorZone::spawn(refreshPreview()); },
                                             DesktopDialogActionStyle::secondary, this);
    _refresh->setObjectName(QStringLiteral("refreshButton"));
    buttons->addWidget(_refresh);
    buttons->addStretch(1);
    auto* cancel = new DesktopDialogActionButton(QStringLiteral("取消"), [this] { _complete(false); },
                                                 DesktopDialogActionStyle::secondary, this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(cancel);
    auto* join = new DesktopDialogActionButton(
        QStringLiteral("中途加入"), [this] { _complete(_relevant && _relevant()); }, DesktopDialogActionStyle::primary,
        this);
    join->setObjectName(QStringLiteral("joinButton"));
    buttons->addWidget(join);
    column->addLayout(buttons);
    fill();

    // Signing out (or another account) makes the confirmation moot.
    auto check = [this] {
        if (_relevant && !_relevant()) {
            _complete(false);
        }
    };
    _subscriptions->logout = eventBus().on<LogoutSuccessEvent>([check](const LogoutSuccessEvent&) { check(); });
    _subscriptions->session =
        eventBus().on<AccountSessionChangedEvent>([check](const AccountSessionChangedEvent&) { check(); });
}

SpellingMidJoinDialog::~SpellingMidJoinDialog() = default;

void SpellingMidJoinDialog::fill() {
    _facts->setText(factLines(_preview).join(QLatin1Char('\n')));
    QStringList notices;
    for (const QString& n : _preview.notices.value_or(QList<QString>())) {
        notices << QStringLiteral("· ") + n;
    }
    _notices->setText(notices.join(QLatin1Char('\n')));
    _notices->setVisible(!notices.isEmpty());
}

QCoro::Task<void> SpellingMidJoinDialog::refreshPreview() {
    if (_reloading || !_reload) {
        co_return;
    }
    QPointer<SpellingMidJoinDialog> self(this);
    _reloading = true;
    _refresh->setLabel(QStringLiteral("刷新中"));
    std::optional<QString> error;
    std::optional<RoomJoinPreviewEntity> fresh;
    try {
        QCoro::Task<RoomJoinPreviewEntity> loading = _reload();
        fresh = co_await loading;
    } catch (const RoomJoinPreviewException& e) {
        error = e.message();
    }
    if (!self) {
        co_return;
    }
    _reloading = false;
    _refresh->setLabel(QStringLiteral("刷新"));
    if (fresh) {
        _preview = *fresh;
        fill();
    }
    _error->setText(error.value_or(QString()));
    _error->setVisible(error.has_value());
}

QCoro::Task<bool> SpellingMidJoinDialog::show(RoomJoinPreviewEntity preview, RoomJoinReload reload,
                                              std::function<bool()> relevant) {
    struct State {
        std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
        bool completing = false;
        bool result = false;
    };
    const auto state = std::make_shared<State>();
    const QString dialogTag = QString::fromLatin1(tag);
    auto complete = [state, dialogTag](bool value) {
        if (state->completing) {
            return;
        }
        state->completing = true;
        state->result = value;
        OverlayManager::instance().close(dialogTag);
        state->done->complete();
    };
    OverlayOptions options = SpellingViews::dialogOptions(dialogTag, 0, false);
    options.maskColor = ThemeUtil::nestedDialogMaskColor();
    // Any other way it leaves (dismissed, or torn down with the window) answers false.
    auto dismissed = [state] {
        if (!state->completing) {
            state->completing = true;
            state->result = false;
            state->done->complete();
        }
    };
    options.onDismiss = dismissed;
    OverlayEntry* entry = OverlayManager::instance().show(
        [preview, reload, complete, relevant, dismissed] {
            QWidget* card = SpellingViews::dialogCard(400);
            QObject::connect(card, &QObject::destroyed, dismissed);
            card->setObjectName(QStringLiteral("spellingMidJoinCard"));
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new SpellingMidJoinDialog(preview, reload, complete, relevant));
            return card;
        },
        options);
    if (!entry) {
        co_return false;
    }
    co_await CompletionSignal::wait(state->done);
    co_return state->result;
}
