/*
 * Lets the room's settings be edited on a copy of the record, checks the input and sends it to the
 * update endpoint. The constructor fills the rows, and the first show event works out the
 * auto-start limit and begins following the window's size. A press on the submit button runs
 * submission(), and a body that passes goes out from _updateRoom(), which closes the overlay and
 * hands the new record to the callback on success. Challenge rooms keep target and difficulty in
 * two members instead of a text field, and their boxes are rebuilt after each choice. The
 * _submitting flag locks the buttons while the request runs.
 */
#include "pages/spelling/spelling_update_room_dialog.h"

#include "data/http/device_util.h"
#include "data/http/http.h"
#include "pages/spelling/logics/spelling_room_target_draft.h"
#include "pages/spelling/spelling_views.h"
#include "utils/alert_util.h"
#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/dropdown_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/text_input_formatters.h"

#include <QDateTime>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Length is counted in code points, so an emoji made of one code point counts once although
// QString stores it as two units. The object name is what lookups by name would find.
QLineEdit* updateField(const QString& name, const QString& text, int maxLength, bool digits, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setFixedHeight(34);
    TextInputFilters filters;
    filters.denySpaces = true;
    filters.maxLength = maxLength;
    filters.lengthUnit = TextExt::LengthUnit::codePoint;
    filters.keyboardType = digits ? TextKeyboardType::number : TextKeyboardType::text;
    filters.install(edit);
    return edit;
}

// The whole minutes since a stored "yyyy-MM-dd HH:mm:ss" (or ISO) time; none when unreadable.
std::optional<qint64> minutesSince(const std::optional<QString>& stored) {
    // A missing time becomes an empty string, which neither format can read, so it ends as nullopt
    // like any other unreadable text.
    const QString text = stored.value_or(QString()).trimmed();
    QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid()) {
        at = QDateTime::fromString(text, Qt::ISODate);
    }
    if (!at.isValid()) {
        return std::nullopt;
    }
    // Integer division drops the rest: 119,999 ms gives 1 minute. A stored time ahead of the clock
    // gives zero or a negative number.
    return (Clock::instance().nowMs() - at.toMSecsSinceEpoch()) / 60'000;
}

} // namespace

const QList<int>& SpellingUpdateRoomDialog::challengeTargets() {
    return SpellingChallengeOptions::targets();
}

// Text that is no number, or a number off the list, falls back to 3000 without changing
// _challengeTargetText. submission() reads that text directly, so the fallback here affects the
// box and the preview, not the value sent.
int SpellingUpdateRoomDialog::selectedChallengeTarget() const {
    bool ok = false;
    const int target = _challengeTargetText.trimmed().toInt(&ok);
    return ok && challengeTargets().contains(target) ? target : 3000;
}

// Previews the values currently picked in the form, saved or not, and changes nothing in the room.
// The body goes through the same difficulty fallback as the update.
QCoro::Task<void> SpellingUpdateRoomDialog::_previewChallengeConfig() {
    Json body = Json::object();
    body["target"] = selectedChallengeTarget();
    body["challengeDifficulty"] = challengeDifficulty();
    HttpRequestArgs args;
    args.data = body;
    QCoro::Task<ResponseEntity> request = Http::request(API::previewChallengeRoom(), std::move(args));
    // From here on the coroutine uses its own locals and no member, so closing the form while the
    // request runs does not disturb the rest.
    const ResponseEntity response = co_await request;
    if (response.status != 200) {
        ErrorZone::spawn(HUDUtil::showToast(response.message));
        co_return;
    }
    AlertRequest alert;
    alert.title = QStringLiteral("关卡配置");
    alert.content = SpellingChallengeOptions::stagePlanText(response.data, true);
    alert.confirmText = QStringLiteral("知道了");
    alert.singleButton = true;
    alert.dismissible = false;
    AlertUtil::show(alert);
}

SpellingUpdateRoomDialog::SpellingUpdateRoomDialog(RoomEntity room, Updated onUpdated, QWidget* parent)
    : QWidget(parent), _room(std::move(room)), _onUpdated(std::move(onUpdated)) {
    setObjectName(QStringLiteral("spellingUpdateRoomDialog"));
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(24, 16, 14, 8);
    top->addWidget(SpellingViews::label(QStringLiteral("修改房间"), 16, ThemeUtil::titleColor(), QFont::Medium, this));
    top->addStretch(1);
    // Made with an empty tap; _refreshButtons() gives it the closing action.
    _close = SpellingViews::closeControl(30, 16, {}, this);
    top->addWidget(_close);
    column->addLayout(top);

    // The rows scroll once the card would pass 88 % of the window's height.
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("updateRoomRows"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _rows = new QWidget();
    auto* form = new QFormLayout(_rows);
    form->setContentsMargins(24, 6, 24, 6);
    form->setSpacing(10);
    auto caption = [this](const QString& text) {
        return SpellingViews::label(text, 13, ThemeUtil::mutedTextColor(), QFont::Medium, _rows);
    };
    // A record without a target becomes "0", which is below the minimum of both number ranges in
    // submission().
    const QString target = QString::number(_room.target.value_or(0));
    // One branch runs per form: a challenge room gets the two rows and leaves _target null, other
    // rooms get _target and leave the rows null. submission() tells the cases apart by testing
    // _target.
    if (_room.isChallengeMode()) {
        // The box shows a listed target (3000 for one off the list); the record's own number
        // stays the target until an entry is chosen.
        _challengeTargetText = target;
        _targetRow = new QHBoxLayout();
        _targetRow->setContentsMargins(0, 0, 0, 0);
        form->addRow(caption(QStringLiteral("拼字目标")), _targetRow);
        _difficultyRow = new QHBoxLayout();
        _difficultyRow->setContentsMargins(0, 0, 0, 0);
        _difficultyRow->setSpacing(10);
        form->addRow(caption(QStringLiteral("闯关难度")), _difficultyRow);
        const qint64 difficulty = _room.challengeDifficulty.value_or(2);
        // Kept as stored even when it is off the list; challengeDifficulty() replaces it with 2 at
        // the moment a body is built.
        _challengeDifficulty = static_cast<int>(difficulty);
        _rebuildChallengeBoxes();
    } else {
        _target = updateField(QStringLiteral("targetField"), target, 5, true, _rows);
        // Mode 2 counts minutes. The ranges in these hints repeat the limits that submission()
        // enforces, so both places have to change together.
        _target->setPlaceholderText(_room.mode == QLatin1String("2") ? QStringLiteral("30-1440分钟")
                                                                     : QStringLiteral("1000-20000字"));
        form->addRow(caption(QStringLiteral("拼字目标")), _target);
    }
    _name = updateField(QStringLiteral("nameField"), _room.name.value_or(QString()), 15, false, _rows);
    _name->setPlaceholderText(QStringLiteral("默认显示用户名+房间"));
    form->addRow(caption(QStringLiteral("房间名称")), _name);
    _remark = updateField(QStringLiteral("remarkField"), _room.remark.value_or(QString()), 15, false, _rows);
    _remark->setPlaceholderText(QStringLiteral("随机备注(可选)"));
    form->addRow(caption(QStringLiteral("拼字备注")), _remark);
    _password = updateField(QStringLiteral("passwordField"), _room.password.value_or(QString()), 6, true, _rows);
    _password->setPlaceholderText(QStringLiteral("6位数字(可选)"));
    form->addRow(caption(QStringLiteral("房间密码")), _password);
    // Zero, negative and missing values all show as an empty field, which submission() reads as no
    // automatic start.
    const qint64 autoStart = _room.autoStart.value_or(0);
    _autoStart = updateField(QStringLiteral("autoStartField"), autoStart > 0 ? QString::number(autoStart) : QString(), 2,
                             true, _rows);
    _autoStart->setPlaceholderText(QStringLiteral("5-60分钟后(可选)"));
    form->addRow(caption(QStringLiteral("自动开始")), _autoStart);
    // The scroll area takes ownership of _rows, which was created without a parent.
    _scroll->setWidget(_rows);
    column->addWidget(_scroll, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(24, 10, 24, 18);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    // Both footer buttons start with empty actions because what they do depends on _submitting.
    _cancel = new DesktopDialogActionButton(QStringLiteral("取消"), [] {}, DesktopDialogActionStyle::secondary, this);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(_cancel);
    _submit = new DesktopDialogActionButton(QStringLiteral("更新"), [] {}, DesktopDialogActionStyle::primary, this);
    _submit->setObjectName(QStringLiteral("updateButton"));
    buttons->addWidget(_submit);
    column->addLayout(buttons);
    // Touches _submit, _cancel and _close, so it has to come after all three exist.
    _refreshButtons();
}

SpellingUpdateRoomDialog::~SpellingUpdateRoomDialog() = default;

// Empties both rows and builds their controls again from _challengeTargetText and
// _challengeDifficulty. It is needed after every choice, because a select box cannot change its
// text. Only challenge rooms may call it, as the rows are null otherwise.
void SpellingUpdateRoomDialog::_rebuildChallengeBoxes() {
    for (QHBoxLayout* row : {_targetRow, _difficultyRow}) {
        while (QLayoutItem* item = row->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                // Hiding removes the old control from view at once, while deleteLater waits for
                // the event loop in case that control is still handling a tap.
                w->hide();
                w->deleteLater();
            }
            // Frees the layout item alone; the widget it held has its own deletion above.
            delete item;
        }
    }
    // The callbacks below hold this guarded pointer, since a dropdown may still report a choice
    // when the form is gone.
    QPointer<SpellingUpdateRoomDialog> self(this);
    // A box's own tap may rebuild the row it sits in: choose after the tap.
    auto later = [self](std::function<void(SpellingUpdateRoomDialog&)> f) {
        QMetaObject::invokeMethod(
            self.data(), [self, f] { if (self) f(*self); }, Qt::QueuedConnection);
    };
    _targetRow->addWidget(SpellingViews::selectBox(
        QStringLiteral("challengeTargetBox"), QString::number(selectedChallengeTarget()) + QStringLiteral("字"), false,
        QStringLiteral("▾"),
        [self, later](QWidget* anchor) {
            if (!self) return;
            DropdownDialog dropdown;
            dropdown.anchor = anchor;
            dropdown.width = 250;
            for (int t : challengeTargets()) dropdown.items << QString::number(t) + QStringLiteral("字");
            dropdown.selectedIndex = static_cast<int>(challengeTargets().indexOf(self->selectedChallengeTarget()));
            dropdown.onSelected = [later](int i) {
                later([i](SpellingUpdateRoomDialog& d) {
                    // An index outside the list yields 3000 rather than reading past the end.
                    d._challengeTargetText = QString::number(challengeTargets().value(i, 3000));
                    d._rebuildChallengeBoxes();
                });
            };
            dropdown.show();
        },
        _rows), 1);
    _difficultyRow->addWidget(
        SpellingViews::selectBox(
            QStringLiteral("difficultyBox"), SpellingChallengeOptions::difficultyName(_challengeDifficulty), false,
            QStringLiteral("▾"),
            [self, later](QWidget* anchor) {
                if (!self) return;
                DropdownDialog dropdown;
                dropdown.anchor = anchor;
                dropdown.width = 250;
                for (int d : SpellingChallengeOptions::difficulties())
                    dropdown.items << SpellingChallengeOptions::difficultyName(d);
                const qsizetype at = SpellingChallengeOptions::difficulties().indexOf(self->_challengeDifficulty);
                // indexOf gives -1 for a difficulty off the list, and the second entry is then
                // highlighted.
                dropdown.selectedIndex = at < 0 ? 1 : static_cast<int>(at);
                dropdown.onSelected = [later](int i) {
                    later([i](SpellingUpdateRoomDialog& d) {
                        d._challengeDifficulty = SpellingChallengeOptions::difficulties().value(i, 2);
                        d._rebuildChallengeBoxes();
                    });
                };
                dropdown.show();
            },
            _rows),
        1);
    // Added without a stretch factor, so the box beside it takes the spare width.
    MouseHover* link = SpellingViews::linkControl(QStringLiteral("查看关卡"), [self] {
        if (self) ErrorZone::spawn(self->_previewChallengeConfig());
    }, _rows);
    link->setObjectName(QStringLiteral("previewStagesLink"));
    _difficultyRow->addWidget(link);
}

int SpellingUpdateRoomDialog::challengeDifficulty() const {
    return SpellingChallengeOptions::difficulties().contains(_challengeDifficulty) ? _challengeDifficulty : 2;
}

// A widget can be shown several times, so the limit is computed and the filter installed on the
// first show only; the fit is repeated each time. This waits for the show event because window()
// gives the real host once the card sits inside it.
void SpellingUpdateRoomDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_measured) {
        _measured = true;
        const std::optional<qint64> elapsed = minutesSince(_room.createdAt);
        // The limit is what remains of the first 60 minutes after creation. A room made 20 minutes
        // ago gives 40, so 5 to 40 is accepted; from 56 minutes on the limit is below 5 and just
        // an empty field passes. An unreadable creation time counts as 0 elapsed and leaves 60.
        _autoStartMax = 60 - static_cast<int>(elapsed.value_or(0));
        _autoStart->setPlaceholderText(QStringLiteral("5-%1分钟后(可选)").arg(_autoStartMax));
        if (QWidget* host = window(); host && host != this) host->installEventFilter(this);
    }
    _fitToWindow();
}

// Watches the host window's resizes to refit the rows. The base result is returned so the event
// still reaches the window.
bool SpellingUpdateRoomDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Resize) _fitToWindow();
    return QWidget::eventFilter(watched, event);
}

void SpellingUpdateRoomDialog::_fitToWindow() {
    const QWidget* host = window();
    if (!host || host == this) return;
    // What the card needs besides its rows: the top bar and the footer.
    const int chrome = sizeHint().height() - _scroll->sizeHint().height();
    const int rows = _rows->sizeHint().height();
    // With 110 px of chrome, a window 500 px high leaves 440 - 110 = 330, so rows needing 360
    // scroll; at 800 px the space is 594 and they fit whole. The floor of 80 keeps some rows
    // visible in a very low window.
    const int room = qMax(80, int(host->height() * 0.88) - chrome);
    _scroll->setFixedHeight(qMin(rows, room));
}

// Brings the label and the three actions in line with _submitting, and so has to run after every
// change of that flag. Empty actions during a request keep the form from being closed or sent
// again by its own controls.
void SpellingUpdateRoomDialog::_refreshButtons() {
    _submit->setLabel(_submitting ? QStringLiteral("更新中") : QStringLiteral("更新"));
    _submit->setOnPressed(_submitting ? std::function<void()>() : [this] { ErrorZone::spawn(_updateRoom()); });
    _cancel->setOnPressed(_submitting ? std::function<void()>() : [] { OverlayManager::instance().close(); });
    _close->setEnabled(!_submitting);
    _close->setOnTap(_submitting ? MouseHover::TapCallback()
                                 : [](QWidget*, QPoint) { OverlayManager::instance().close(); });
}

// Runs the checks in order and stops at the first failure, without changing the form. The
// auto-start check relies on _autoStartMax, which holds 60 until the first show event.
SpellingUpdateRoomDialog::Submission SpellingUpdateRoomDialog::submission() const {
    const QString mode = _room.mode.value_or(QString());
    const QString targetText =
        _target ? _target->text().trimmed() : _challengeTargetText.trimmed();
    if (targetText.isEmpty()) {
        return {QStringLiteral("请输入拼字目标"), nullptr};
    }
    if (_name->text().trimmed().isEmpty()) {
        return {QStringLiteral("房间名称不能为空"), nullptr};
    }
    bool ok = false;
    int target = targetText.toInt(&ok);
    // Text that does not parse as an int, overflow included, counts as 0 and fails the range of
    // modes 1 and 2.
    target = ok ? target : 0;
    if (mode == QLatin1String("1") && (target < 1000 || target > 20000)) {
        return {QStringLiteral("拼字目标1000-20000字"), nullptr};
    }
    if (mode == QLatin1String("2") && (target < 30 || target > 1440)) {
        return {QStringLiteral("拼字目标30-1440分钟"), nullptr};
    }
    if (mode == QLatin1String("3") && !challengeTargets().contains(target)) {
        QStringList allowed;
        for (int t : challengeTargets()) {
            allowed << QString::number(t);
        }
        return {QStringLiteral("闯关模式目标可选") + allowed.join(QStringLiteral("、")) + QStringLiteral("字"), nullptr};
    }
    const QString autoText = _autoStart->text();
    const int autoStart = autoText.toInt(&ok);
    const int autoNumber = ok ? autoStart : 0;
    // With a limit of 40, "25" is sent and "3" or "50" is refused. Empty text also gives 0 and is
    // out of range, but the next test lets it pass and the body then has no autoStart.
    const bool autoInRange = autoNumber >= 5 && autoNumber <= _autoStartMax;
    if (!autoText.isEmpty() && !autoInRange) {
        return {QStringLiteral("自动开始5-%1分钟").arg(_autoStartMax), nullptr};
    }
    const QString password = _password->text();
    if (!password.isEmpty() && password.size() != 6) {
        return {QStringLiteral("房间密码为6位数字"), nullptr};
    }
    Json body = Json::object();
    body["roomId"] = _room.id.value_or(0);
    body["name"] = JsonUtil::s(_name->text());
    body["remark"] = JsonUtil::s(_remark->text());
    body["target"] = target;
    body["deviceUuid"] = JsonUtil::s(DeviceUtil::instance().deviceUuid);
    // Other modes send no difficulty at all.
    if (mode == QLatin1String("3")) {
        body["challengeDifficulty"] = challengeDifficulty();
    }
    // An empty password is left out of the body instead of being sent as an empty string.
    if (!password.isEmpty()) {
        body["password"] = JsonUtil::s(password);
    }
    if (autoInRange) {
        body["autoStart"] = autoNumber;
    }
    return {std::nullopt, body};
}

// Checks, sends and reports the outcome. The flag is tested first so that a second call during a
// request does nothing.
QCoro::Task<void> SpellingUpdateRoomDialog::_updateRoom() {
    if (_submitting) {
        co_return;
    }
    // Validated before _submitting is set, so a failed check leaves the buttons working.
    const Submission checked = submission();
    if (checked.error) {
        QCoro::Task<void> toast = HUDUtil::showToast(*checked.error);
        ErrorZone::spawn(std::move(toast));
        co_return;
    }
    // The form may be destroyed during the await, and success closes it before the callback runs.
    // The guarded pointer and the copied callback live in the coroutine and stay usable after
    // that.
    QPointer<SpellingUpdateRoomDialog> self(this);
    const Updated onUpdated = _onUpdated;
    _submitting = true;
    _refreshButtons();
    HttpRequestArgs args;
    args.data = checked.body;
    QCoro::Task<ResponseEntity> request = Http::request(API::updateRoom(), std::move(args));
    const ResponseEntity response = co_await request;
    if (response.status == 200) {
        // The topmost ordinary dialog is this form; permanent overlays above it are passed over.
        OverlayManager::instance().close();
        try {
            // The server has already accepted the update and the form is closed, so a record that
            // cannot be read ends in a toast and the callback is skipped.
            RoomEntity room = RoomEntity::fromResponseData(response.data);
            if (onUpdated) {
                onUpdated(std::move(room));
            }
        } catch (const std::exception&) {
            QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("房间数据异常，请刷新后重试"));
            ErrorZone::spawn(std::move(toast));
        }
        co_return;
    }
    // A refused update keeps the form open with its input, and unlocks it for another try if it
    // still exists.
    if (self) {
        self->_submitting = false;
        self->_refreshButtons();
    }
    QCoro::Task<void> toast = HUDUtil::showToast(response.message);
    ErrorZone::spawn(std::move(toast));
}

void SpellingUpdateRoomDialog::show(RoomEntity room, Updated onUpdated) {
    // The builder holds its own copies of the room and callback, so it does not depend on the
    // caller's variables.
    OverlayManager::instance().show(
        [room, onUpdated] {
            QWidget* card = SpellingViews::dialogCard(420);
            card->setObjectName(QStringLiteral("spellingUpdateRoomCard"));
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new SpellingUpdateRoomDialog(room, onUpdated));
            return card;
        },
        SpellingViews::dialogOptions(QStringLiteral("spellingUpdateRoomDialog"), 0.25, false));
}
