/*
 * Asks the writer to confirm joining a race that has already begun, and gives the answer as a
 * bool. The static show() opens the dialog in an overlay and waits; it yields true only when the
 * join button is pressed while the controller allows it. A controller holds the room preview, and
 * each change it signals makes the dialog rewrite its texts, rows and button handlers. Several
 * ways of closing can report an answer for the same dialog, so the first one wins and later ones
 * are ignored.
 */
#include "pages/spelling/spelling_mid_join_dialog.h"
#include "utils/string_util.h"

#include "pages/spelling/logics/room_join_preview_controller.h"
#include "pages/spelling/spelling_views.h"
#include "platform/clock/completion_signal.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/desktop_dialog_action_button.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QColor midJoinNoticeColor() {
    if (ThemeUtil::isDarkMode()) {
        QColor c = QColor::fromRgba(0xFFCED6E0);
        c.setAlphaF(0.62);
        return c;
    }
    return QColor::fromRgba(0xFF697386);
}

// The fallback keeps the size arithmetic meaningful when there is no primary screen.
QSize midJoinScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableSize() : QSize(1280, 800);
}

} // namespace

SpellingMidJoinDialog::SpellingMidJoinDialog(RoomJoinPreviewEntity preview, RoomJoinReload reload,
                                             std::function<void(bool)> complete, std::function<bool()> relevant,
                                             QWidget* parent)
    : QWidget(parent), _complete(std::move(complete)) {
    setObjectName(QString::fromLatin1(tag));
    const QSize screen = midJoinScreenSize();
    // Leaves 48 pixels of the screen free: a screen 480 wide gives 432, and anything from 508 up
    // gives the full 460.
    setFixedWidth(std::min(460, screen.width() - 48));
    setMaximumHeight(std::max(0, screen.height() - 48));
    // The callback given to the controller answers false, just as the cancel button does, so the
    // controller can end the dialog by itself.
    _controller = new RoomJoinPreviewController(
        std::move(preview), std::move(reload), std::move(relevant),
        [this] {
            if (_complete) {
                _complete(false);
            }
        },
        this);
    // _redraw uses the labels, rows and buttons created further down, so it must not run before
    // they exist.
    connect(_controller, &RoomJoinPreviewController::changed, this, &SpellingMidJoinDialog::_redraw);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the viewport, so long notices wrap rather than run out of
    // sight; there is no horizontal scroll bar to reach them.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget();
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 8);
    column->setSpacing(8);
    QLabel* title = SpellingViews::label(QStringLiteral("中途加入拼字"), 17, ThemeUtil::titleColor(), QFont::DemiBold, body);
    title->setObjectName(QStringLiteral("midJoinTitle"));
    column->addWidget(title);
    _roomName = SpellingViews::label(QString(), 15, ThemeUtil::titleColor(), QFont::Medium, body);
    _roomName->setObjectName(QStringLiteral("midJoinRoomName"));
    column->addWidget(_roomName);
    _raceLine = SpellingViews::label(QString(), 13, ThemeUtil::mutedTextColor(), QFont::Normal, body);
    _raceLine->setObjectName(QStringLiteral("midJoinRaceLine"));
    column->addWidget(_raceLine);
    _rows = new QVBoxLayout();
    _rows->setSpacing(6);
    column->addLayout(_rows);
    _note = SpellingViews::label(QStringLiteral("有人达到目标即结束，可能随时结束。上限倒计时不是实际剩余比赛时间。"), 12,
                                 ThemeUtil::titleColor(), QFont::Normal, body);
    _note->setObjectName(QStringLiteral("midJoinNote"));
    _note->setWordWrap(true);
    column->addWidget(_note);
    auto* separator = new QWidget(body);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette sp = separator->palette();
    sp.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
    separator->setPalette(sp);
    column->addWidget(separator);
    column->addWidget(SpellingViews::label(QStringLiteral("本次加入须知"), 14, ThemeUtil::titleColor(), QFont::Medium, body));
    _notices = SpellingViews::label(QString(), 12, midJoinNoticeColor(), QFont::Normal, body);
    _notices->setObjectName(QStringLiteral("midJoinNotices"));
    _notices->setWordWrap(true);
    column->addWidget(_notices);
    _error = SpellingViews::label(QString(), 12, ThemeUtil::errorColor(), QFont::Normal, body);
    _error->setObjectName(QStringLiteral("midJoinError"));
    _error->setWordWrap(true);
    column->addWidget(_error);
    auto* statusRow = new QHBoxLayout();
    _status = SpellingViews::label(QString(), 12, ThemeUtil::mutedTextColor(), QFont::Normal, body);
    _status->setObjectName(QStringLiteral("midJoinStatus"));
    statusRow->addWidget(_status, 1);
    // Created without a handler, like the join button below; _redraw decides when each can be
    // pressed.
    _refresh = new DesktopDialogActionButton(QStringLiteral("刷新"), {}, DesktopDialogActionStyle::secondary, body);
    _refresh->setObjectName(QStringLiteral("refreshButton"));
    statusRow->addWidget(_refresh);
    column->addLayout(statusRow);
    column->addStretch(1);
    scroll->setWidget(body);
    // Viewport and body are both painted in the container colour, so the scroll area does not show
    // the default window background.
    for (QWidget* w : {static_cast<QWidget*>(scroll->viewport()), body}) {
        w->setAutoFillBackground(true);
        QPalette bg = w->palette();
        bg.setColor(QPalette::Window, ThemeUtil::containerColor());
        w->setPalette(bg);
    }
    // Only the body scrolls. The cancel and join buttons are added to the outer layout below it
    // and stay in view on a low screen.
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(24, 8, 24, 18);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* cancel = new DesktopDialogActionButton(
        QStringLiteral("暂不加入"),
        [this] {
            if (_complete) {
                _complete(false);
            }
        },
        DesktopDialogActionStyle::secondary, this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(cancel);
    _join = new DesktopDialogActionButton(QStringLiteral("确认加入"), {}, DesktopDialogActionStyle::primary, this);
    _join->setObjectName(QStringLiteral("joinButton"));
    buttons->addWidget(_join);
    outer->addLayout(buttons);
    // Fills the empty labels and sets the handlers. It must precede the height set below, which
    // reads the size hint of the filled body. With 800 pixels of screen height the dialog may take
    // 752, and the scroll area's minimum is at most 682, leaving 70 for the buttons.
    _redraw();
    // As high as the body, scrolling only when the window is lower.
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), std::max(0, maximumHeight() - 70)));
}

// As a child, the controller is deleted only by the base destructor, when _complete is already
// gone. Disposing of it here comes while the members its callbacks use still exist.
SpellingMidJoinDialog::~SpellingMidJoinDialog() {
    _controller->dispose();
}

// Appends one row with the label on the left and the value on the right. The accessible name
// carries both parts and is also what infoRows() reads back, so keep the two in step.
void SpellingMidJoinDialog::_addInfoRow(const QString& label, const QString& value, bool emphasized) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("midJoinInfoRow"));
    row->setAccessibleName(label + QStringLiteral(": ") + value);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(SpellingViews::label(label, 13, ThemeUtil::mutedTextColor(), QFont::Normal, row));
    line->addStretch(1);
    QLabel* v = SpellingViews::label(value, 13, ThemeUtil::titleColor(), emphasized ? QFont::DemiBold : QFont::Medium, row);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(v);
    // The row was created as a child of the dialog; adding it to the layout moves it into the
    // scrolling body.
    _rows->addWidget(row);
}

// Gives the rows as shown, top to bottom, each in the form "当前人数: 3 / 8 人".
QStringList SpellingMidJoinDialog::infoRows() const {
    QStringList out;
    for (int i = 0; i < _rows->count(); ++i) {
        if (QWidget* w = _rows->itemAt(i)->widget()) {
            out << w->accessibleName();
        }
    }
    return out;
}

// Rewrites everything that depends on the preview or the controller's state. It may run any number
// of times, because the rows are rebuilt from nothing and the other widgets are only updated.
void SpellingMidJoinDialog::_redraw() {
    const RoomJoinPreviewController& c = *_controller;
    const RoomJoinPreviewEntity& p = c.preview();
    const QString target = QString::number(p.target.value_or(0));
    _roomName->setText(StringUtil::boundedName(p.roomName.value_or(QStringLiteral("拼字房间"))));
    _raceLine->setText(p.isWordRace() ? QStringLiteral("字数赛 · 目标 ") + target + QStringLiteral(" 字")
                                      : QStringLiteral("时长赛 · 全程 ") + target + QStringLiteral(" 分钟"));
    // takeAt hands over the layout item but does not delete its widget. Both must be deleted, or
    // old rows would stay on screen beneath the new ones.
    while (QLayoutItem* item = _rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _addInfoRow(QStringLiteral("已开始"), c.elapsedText());
    // A word race gets four rows in all, with the leader's count and the time to the 24-hour
    // limit. A timed race gets three, with the time to its end emphasized.
    if (p.isWordRace()) {
        _addInfoRow(QStringLiteral("当前领先"),
                    QString::number(p.leadingWordCount.value_or(0)) + QStringLiteral(" / ") + target + QStringLiteral(" 字"));
        _addInfoRow(QStringLiteral("距 24 小时上限"), RoomJoinPreviewController::formatDuration(c.remainingMillis(), true));
    } else {
        _addInfoRow(QStringLiteral("距离结束"), c.remainingText(), true);
    }
    _addInfoRow(QStringLiteral("当前人数"), QStringLiteral("%1 / %2 人")
                                            .arg(p.currentUserCount.value_or(0))
                                            .arg(p.maxUserCount.value_or(0)));
    // The note explains that reaching the target ends the race, which applies to word races only.
    _note->setVisible(p.isWordRace());
    _notices->setText(p.notices.value_or(QList<QString>()).join(QLatin1Char('\n')));
    // Hidden when there are no notices, so that an empty label takes no space in the column.
    _notices->setVisible(!p.notices.value_or(QList<QString>()).isEmpty());
    // A reason why the room cannot be joined doubles as the error text; without one the line is
    // hidden.
    const std::optional<QString> reason = c.unavailableReason();
    _error->setText(reason.value_or(QString()));
    _error->setVisible(reason.has_value());
    _status->setText(c.isRefreshing() ? QStringLiteral("正在更新房间信息…") : QStringLiteral("房间信息每 10 秒更新"));
    RoomJoinPreviewController* controller = _controller;
    // No handler while a refresh is running, so a second press cannot start another. The handler
    // returns with the next redraw after it ends.
    _refresh->setOnPressed(c.isRefreshing() ? std::function<void()>()
                                            : [controller] { ErrorZone::spawn(controller->refresh()); });
    // Asks canConfirm() twice: here to decide whether the button has a handler, and again at the
    // press, since the state may have changed since the last redraw.
    _join->setOnPressed(c.canConfirm() ? std::function<void()>([this] {
        if (_complete && _controller->canConfirm()) {
            _complete(true);
        }
    })
                                       : std::function<void()>());
}

// Opens the dialog and suspends until it is answered. The arguments are taken by value because the
// coroutine outlives the call that started it.
QCoro::Task<bool> SpellingMidJoinDialog::show(RoomJoinPreviewEntity preview, RoomJoinReload reload,
                                              std::function<bool()> relevant) {
    // Shared by the callbacks below, some of which can still run after the coroutine has returned,
    // for instance when the card is destroyed. Plain locals would be gone by then.
    struct State {
        std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
        bool completing = false;
        bool result = false;
    };
    const auto state = std::make_shared<State>();
    // Records the first answer and returns true for that one only. The flag and the result are set
    // before complete(), because the waiter reads the result when it resumes. After a join,
    // closing may call finish(false) in turn; it finds completing set, and the result stays true.
    auto finish = [state](bool value) {
        if (state->completing) {
            return false;
        }
        state->completing = true;
        state->result = value;
        state->done->complete();
        return true;
    };
    OverlayOptions options = SpellingViews::dialogOptions(QString::fromLatin1(tag), 0, false);
    options.maskColor = ThemeUtil::nestedDialogMaskColor();
    // Any other way it leaves (dismissed, or torn down with the window) answers false.
    options.onDismiss = [finish] { finish(false); };
    // Several may be open: each closes its own entry.
    auto entryHolder = std::make_shared<QPointer<OverlayEntry>>();
    // Built before the entry exists, so it reaches it through the holder, which is filled once
    // show() has returned. The weak pointer also covers an entry that is already gone: the answer
    // counts and nothing is closed.
    auto complete = [finish, entryHolder](bool value) {
        if (finish(value) && *entryHolder) {
            OverlayManager::instance().closeDialog(entryHolder->data());
        }
    };
    OverlayEntry* entry = OverlayManager::instance().show(
        [preview, reload, complete, relevant, finish] {
            QWidget* card = SpellingViews::dialogCard(460);
            // Answers false if the card is destroyed unanswered, so the waiter is not left
            // hanging. The handler holds only the shared state, so it does not depend on the
            // dialog being destroyed.
            QObject::connect(card, &QObject::destroyed, [finish] { finish(false); });
            card->setObjectName(QStringLiteral("spellingMidJoinCard"));
            auto* dialog = new SpellingMidJoinDialog(preview, reload, complete, relevant);
            // The dialog may have made itself narrower than 460 on a small screen; the card
            // follows it.
            card->setFixedWidth(dialog->width());
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(dialog);
            return card;
        },
        options);
    // With no entry there is no button to press, so waiting could last forever; the answer is
    // false at once.
    if (!entry) {
        co_return false;
    }
    *entryHolder = entry;
    co_await CompletionSignal::wait(state->done);
    co_return state->result;
}
