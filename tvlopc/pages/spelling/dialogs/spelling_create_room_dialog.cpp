/*
 * Collects the settings of a new spelling room, checks them and sends the creation request. Text
 * fields write straight into the dialog's strings, while choices go through methods that change
 * the state and call _rebuild, which lays the form out again from that state. On create,
 * submission turns the state into either an error text or a request body; createRoom posts the
 * body, closes the overlay, waits for the close and then hands the room to the callback. The
 * _creating flag disables both footer buttons while the request runs. The static show puts the
 * dialog on an overlay and finishes when it is gone.
 */
#include "pages/spelling/dialogs/spelling_create_room_dialog.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "pages/spelling/dialogs/spelling_friend_picker_dialog.h"
#include "pages/spelling/spelling_views.h"
#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "utils/alert_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_switch.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/dropdown_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/text_input_formatters.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Blank, non-numeric or overflowing text becomes 0. That lies below the lower limits its callers
// test, 2 members and 5 minutes, so such input is handled as out of range.
int createIntOrZero(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

void createToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// A choice pill; the current one is filled with the accent.
MouseHover* createChoicePill(const QString& text, bool current, std::function<void()> onTap, QWidget* parent) {
    auto* pill = new MouseHover(parent);
    pill->setObjectName(QStringLiteral("choicePill"));
    pill->setAccessibleName(text);
    pill->setProperty("current", current);
    pill->setCursor(Qt::PointingHandCursor);
    QFont f = pill->font();
    f.setPixelSize(13);
    f.setWeight(current ? QFont::DemiBold : QFont::Normal);
    pill->setFont(f);
    // The width is measured in the very font used for painting, because the current pill is bolder
    // and can need more room. A text 52 pixels wide gives a pill of 82, with 15 pixels on either
    // side.
    pill->setFixedContentSize(QSize(QFontMetrics(f).horizontalAdvance(text) + 30, 32));
    pill->setPainter([text, current, f](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = QColor::fromRgba(0xFF0099FF);
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(current ? accent : ThemeUtil::containerSeparatorColor(), 1));
        // Hovering changes the fill of a pill that is not current; the current one keeps its
        // accent.
        p.setBrush(current ? accent : (hovering ? ThemeUtil::pageBgColor() : ThemeUtil::containerColor()));
        p.drawRoundedRect(box, 8, 8);
        p.setFont(f);
        p.setPen(current ? QColor(Qt::white) : ThemeUtil::titleColor());
        p.drawText(r, Qt::AlignCenter, text);
    });
    pill->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return pill;
}

// A missing anchor, or one without a width, gets the fallback so that the dropdown does not open
// with zero width.
int attachedControlWidth(QWidget* anchor, int fallback) {
    return anchor && anchor->width() > 0 ? anchor->width() : fallback;
}

} // namespace

const QStringList& SpellingCreateRoomDialog::remarkSlogans() {
    static const QStringList slogans = {QStringLiteral("书山有路勤为径"), QStringLiteral("一寸光阴一寸金"),
                                        QStringLiteral("天生我材必有用"), QStringLiteral("妙笔生花"),
                                        QStringLiteral("任尔东西南北风")};
    return slogans;
}

SpellingCreateRoomDialog::SpellingCreateRoomDialog(Created onCreated, QWidget* parent)
    : QWidget(parent), _onCreated(std::move(onCreated)) {
    setObjectName(QString::fromLatin1(tag));
    const std::optional<UserEntity>& user = Account::instance().user();
    // Without a user or a nick the name is the suffix alone; the user can edit it in the form.
    nameText = (user ? user->nick.value_or(QString()) : QString()) + QStringLiteral("的房间");
    // A copy is shuffled, since the shared list is const; taking the first entry afterwards picks
    // one of the five slogans at random.
    QStringList slogans = remarkSlogans();
    std::shuffle(slogans.begin(), slogans.end(), *QRandomGenerator::global());
    remarkText = slogans.first();

    setFixedWidth(720);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(24, 16, 14, 8);
    top->addWidget(SpellingViews::label(QStringLiteral("创建房间"), 17, ThemeUtil::titleColor(), QFont::DemiBold, this));
    top->addStretch(1);
    MouseHover* close = SpellingViews::closeControl(
        30, 16, [] { OverlayManager::instance().close(QString::fromLatin1(tag)); }, this);
    close->setObjectName(QStringLiteral("closeButton"));
    top->addWidget(close);
    column->addLayout(top);
    _body = new QWidget(this);
    column->addWidget(_body, 1);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(24, 10, 24, 18);
    footer->setSpacing(10);
    footer->addStretch(1);
    // Both buttons start with empty handlers. _refreshFooter at the end of the constructor
    // supplies the real ones, so it has to run after the two exist.
    _cancel = new DesktopDialogActionButton(QStringLiteral("取消"), {}, DesktopDialogActionStyle::secondary, this);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    footer->addWidget(_cancel);
    _create = new DesktopDialogActionButton(QStringLiteral("创建"), {}, DesktopDialogActionStyle::primary, this);
    _create->setObjectName(QStringLiteral("createButton"));
    footer->addWidget(_create);
    column->addLayout(footer);
    // Needs _body, which holds the form's controls, and the name and remark chosen above, which
    // the fields show as their first text.
    _rebuild();
    _refreshFooter();
}

SpellingCreateRoomDialog::~SpellingCreateRoomDialog() = default;

// Serves as the placeholder of the member field and again as the tail of the range error in
// submission, which keeps the two in step.
QString SpellingCreateRoomDialog::maxUserCountHintText() const {
    return roomType == 1 ? QStringLiteral("1人") : QStringLiteral("2-100人");
}

void SpellingCreateRoomDialog::_refreshFooter() {
    _create->setLabel(_creating ? QStringLiteral("创建中") : QStringLiteral("创建"));
    // An empty function takes the action away while a request runs, so a second click cannot
    // create a second room and cancel cannot close the form halfway. The dialog owns the button,
    // which is why the handler may capture it directly.
    _create->setOnPressed(_creating ? std::function<void()>() : [this] { ErrorZone::spawn(createRoom()); });
    _cancel->setOnPressed(_creating ? std::function<void()>()
                                    : [] { OverlayManager::instance().close(QString::fromLatin1(tag)); });
}

// Builds a field bound to a string owned by the dialog. The string must outlive the field; it
// supplies the initial text, which is how typed input survives a rebuild.
QLineEdit* SpellingCreateRoomDialog::_field(const QString& name, QString* text, const QString& hint, int maxLength,
                                            bool digits) {
    auto* edit = new QLineEdit(*text, _body);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    edit->setFixedHeight(34);
    edit->setMinimumWidth(120);
    TextInputFilters filters;
    filters.denySpaces = true;
    filters.maxLength = maxLength;
    // Lengths are counted in code points, so a character stored as a surrogate pair uses up one
    // place and not two.
    filters.lengthUnit = TextExt::LengthUnit::codePoint;
    filters.keyboardType = digits ? TextKeyboardType::number : TextKeyboardType::text;
    filters.install(edit);
    // The field itself is the context object, so the connection ends with it and a replaced field
    // no longer writes to the string.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [text](const QString& t) { *text = t; });
    return edit;
}

// Replaces the whole form with one built from the current state. Nothing is read back from the old
// controls, so a value has to be in a member before this is called.
void SpellingCreateRoomDialog::_rebuild() {
    // Qt hands the focus to another widget when the focused one is hidden. Dropping it first keeps
    // it from moving through controls that are about to go.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    // A widget accepts one layout at a time, so the old one must go before a new one is installed.
    // Deleting it leaves the controls alive, and the loop below removes those.
    delete _body->layout();
    for (QWidget* child : _body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop, so the old controls are hidden at once; otherwise
        // they would still show among the new ones. Direct children suffice, as deeper widgets go
        // with their parents.
        child->hide();
        child->deleteLater();
    }
    QPointer<SpellingCreateRoomDialog> self(this);
    auto later = [self](std::function<void(SpellingCreateRoomDialog&)> f) {
        // A control's own handler may rebuild the form it sits in: do it after the handler.
        QMetaObject::invokeMethod(
            self.data(), [self, f] { if (self) f(*self); }, Qt::QueuedConnection);
    };
    auto caption = [this](const QString& text) {
        QLabel* l = SpellingViews::label(text, 13, ThemeUtil::mutedTextColor(), QFont::Medium, _body);
        l->setFixedWidth(64);
        return l;
    };
    auto* outer = new QVBoxLayout(_body);
    outer->setContentsMargins(24, 6, 24, 6);
    outer->setSpacing(12);
    auto* modeRow = new QHBoxLayout();
    modeRow->setSpacing(10);
    modeRow->addWidget(caption(QStringLiteral("拼字模式")));
    const QStringList modes = {QStringLiteral("字数模式"), QStringLiteral("时长模式"), QStringLiteral("闯关模式")};
    for (int i = 0; i < modes.size(); ++i) {
        // Modes count from 1 while the list counts from 0: the first pill, for the word count,
        // stands for mode 1, and the third, for the challenge, for mode 3.
        modeRow->addWidget(createChoicePill(modes[i], mode == i + 1,
                                            [later, i] { later([i](SpellingCreateRoomDialog& d) { d.changeMode(i + 1); }); },
                                            _body));
    }
    modeRow->addStretch(1);
    outer->addLayout(modeRow);

    auto* columns = new QHBoxLayout();
    columns->setSpacing(20);
    auto* left = new QGridLayout();
    left->setHorizontalSpacing(10);
    left->setVerticalSpacing(10);
    auto* right = new QGridLayout();
    right->setHorizontalSpacing(10);
    right->setVerticalSpacing(10);
    left->addWidget(SpellingViews::label(QStringLiteral("拼字设置"), 14, ThemeUtil::titleColor(), QFont::DemiBold, _body), 0,
                    0, 1, 2);
    right->addWidget(SpellingViews::label(QStringLiteral("房间信息"), 14, ThemeUtil::titleColor(), QFont::DemiBold, _body), 0,
                     0, 1, 2);
    int row = 1;
    left->addWidget(caption(QStringLiteral("拼字目标")), row, 0);
    // Challenge mode offers its target from a fixed list and adds a difficulty; the other two
    // modes take a typed number instead.
    if (mode == 3) {
        left->addWidget(SpellingViews::selectBox(QStringLiteral("challengeTargetBox"),
                                        QString::number(draft.challengeTarget) + QStringLiteral("字"), false,
                                        QStringLiteral("▾"),
                                        [self](QWidget* anchor) {
                                            if (!self) {
                                                return;
                                            }
                                            DropdownDialog dropdown;
                                            dropdown.anchor = anchor;
                                            dropdown.width = attachedControlWidth(anchor, 272);
                                            const QList<int>& targets = SpellingChallengeOptions::targets();
                                            for (int t : targets) {
                                                dropdown.items << QString::number(t) + QStringLiteral("字");
                                            }
                                            // Looked up when the dropdown opens; a target that is
                                            // not in the list gives -1.
                                            dropdown.selectedIndex = static_cast<int>(targets.indexOf(self->draft.challengeTarget));
                                            dropdown.onSelected = [self](int i) {
                                                if (self) {
                                                    // An index outside the list falls back to a target
                                                    // of 3000 instead of reading past the end.
                                                    self->setChallengeTarget(SpellingChallengeOptions::targets().value(i, 3000));
                                                }
                                            };
                                            dropdown.show();
                                        },
                                        _body),
                        row++, 1);
        left->addWidget(caption(QStringLiteral("闯关难度")), row, 0);
        auto* difficultyRow = new QHBoxLayout();
        difficultyRow->addWidget(SpellingViews::selectBox(
            QStringLiteral("difficultyBox"), SpellingChallengeOptions::difficultyName(challengeDifficulty), false,
            QStringLiteral("▾"),
            [self](QWidget* anchor) {
                if (!self) {
                    return;
                }
                DropdownDialog dropdown;
                dropdown.anchor = anchor;
                dropdown.width = attachedControlWidth(anchor, 202);
                for (int d : SpellingChallengeOptions::difficulties()) {
                    dropdown.items << SpellingChallengeOptions::difficultyName(d);
                }
                const qsizetype at = SpellingChallengeOptions::difficulties().indexOf(self->challengeDifficulty);
                // A difficulty missing from the list preselects the second row; in the same way an
                // index out of range falls back to difficulty 2 below.
                dropdown.selectedIndex = at < 0 ? 1 : static_cast<int>(at);
                dropdown.onSelected = [self](int i) {
                    if (self) {
                        self->setChallengeDifficulty(SpellingChallengeOptions::difficulties().value(i, 2));
                    }
                };
                dropdown.show();
            },
            _body),
                                 1);
        auto* link = SpellingViews::linkControl(QStringLiteral("查看关卡"), [self] {
            if (self) {
                ErrorZone::spawn(self->previewChallengeConfig());
            }
        }, _body);
        link->setObjectName(QStringLiteral("previewStagesLink"));
        difficultyRow->addWidget(link);
        left->addLayout(difficultyRow, row++, 1);
    } else {
        // The draft supplies the string for the current mode. Five digits are enough for the
        // largest word target, 20000, and for 1440 minutes.
        QLineEdit* target = _field(QStringLiteral("targetField"), draft.textControllerForMode(mode),
                                   mode == 1 ? QStringLiteral("1000-20000字") : QStringLiteral("30-1440分钟"), 5, true);
        left->addWidget(target, row++, 1);
    }
    left->addWidget(caption(QStringLiteral("房间类型")), row, 0);
    auto* typeRow = new QHBoxLayout();
    typeRow->setSpacing(10);
    typeRow->addWidget(createChoicePill(QStringLiteral("单人房间"), roomType == 1,
                                        [later] { later([](SpellingCreateRoomDialog& d) { d.changeRoomType(1); }); }, _body));
    typeRow->addWidget(createChoicePill(QStringLiteral("多人房间"), roomType == 2,
                                        [later] { later([](SpellingCreateRoomDialog& d) { d.changeRoomType(2); }); }, _body));
    typeRow->addStretch(1);
    left->addLayout(typeRow, row++, 1);
    left->addWidget(caption(QStringLiteral("最大人数")), row, 0);
    QLineEdit* count = _field(QStringLiteral("memberCountField"), &memberCountText, maxUserCountHintText(), 3, true);
    // A single room is fixed at one member, so the field shows the 1 set by changeRoomType and
    // cannot be edited.
    count->setEnabled(roomType != 1);
    left->addWidget(count, row++, 1);
    left->addWidget(caption(QStringLiteral("自动开始")), row, 0);
    left->addWidget(_field(QStringLiteral("autoStartField"), &autoStartText, QStringLiteral("5-60分钟后(可选)"), 2, true),
                    row++, 1);
    // By now row is one past the last one used. This empty row takes the spare height, which keeps
    // the controls together at the top.
    left->setRowStretch(row, 1);

    // Numbering starts again for the right column, where row 0 is likewise taken by the heading.
    row = 1;
    right->addWidget(caption(QStringLiteral("房间名称")), row, 0);
    right->addWidget(_field(QStringLiteral("nameField"), &nameText, QStringLiteral("默认显示用户名+房间"), 15, false), row++, 1);
    right->addWidget(caption(QStringLiteral("拼字备注")), row, 0);
    right->addWidget(_field(QStringLiteral("remarkField"), &remarkText, QStringLiteral("随机备注(可选)"), 15, false), row++, 1);
    right->addWidget(caption(QStringLiteral("房间密码")), row, 0);
    right->addWidget(_field(QStringLiteral("passwordField"), &passwordText, QStringLiteral("6位数字(可选)"), 6, true), row++, 1);
    // Challenge mode leaves the switch out and submission sends false for it, but the stored
    // choice is kept and shows again when the mode changes back.
    if (mode != 3) {
        right->addWidget(caption(QStringLiteral("中途加入")), row, 0);
        auto* midJoin = new CustomSwitch(
            allowMidJoin, [later](bool v) { later([v](SpellingCreateRoomDialog& d) { d.switchAllowMidJoin(v); }); }, _body);
        midJoin->setObjectName(QStringLiteral("midJoinSwitch"));
        auto* holder = new QHBoxLayout();
        holder->addWidget(midJoin);
        holder->addStretch(1);
        right->addLayout(holder, row++, 1);
    }
    // Inviting needs places for others, so a single room has no such row; changeRoomType has also
    // emptied the selection by then.
    if (roomType == 2) {
        right->addWidget(caption(QStringLiteral("邀请好友")), row, 0);
        const bool none = selectedFriends.isEmpty();
        right->addWidget(SpellingViews::selectBox(QStringLiteral("inviteFriendsBox"),
                                         none ? QStringLiteral("选择互关好友")
                                              : QStringLiteral("已选择%1位").arg(selectedFriends.size()),
                                         none, QStringLiteral("›"),
                                         [self](QWidget*) {
                                             if (self) {
                                                 ErrorZone::spawn(self->selectInviteFriends());
                                             }
                                         },
                                         _body),
                         row++, 1);
    }
    right->setRowStretch(row, 1);
    columns->addLayout(left, 1);
    auto* divider = new QWidget(_body);
    divider->setFixedWidth(1);
    // A plain widget paints no background by itself; with this flag it fills itself with the
    // palette's Window colour, set just below.
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
    divider->setPalette(dp);
    columns->addWidget(divider);
    columns->addLayout(right, 1);
    outer->addLayout(columns, 1);
}

void SpellingCreateRoomDialog::changeMode(int newMode) {
    // A click on the current pill stops here, which spares a rebuild that would take the focus
    // away.
    if (newMode == mode) {
        return;
    }
    mode = newMode;
    _rebuild();
}

void SpellingCreateRoomDialog::changeRoomType(int type) {
    // Leaving early also protects the input: clicking the multi-person pill again would otherwise
    // wipe the member count already typed.
    if (type == roomType) {
        return;
    }
    roomType = type;
    // A single room has no places to give away, so its count becomes 1 and chosen friends are
    // dropped. Going back to several people empties the count, and the user has to enter one.
    if (type == 1) {
        memberCountText = QStringLiteral("1");
        selectedFriends.clear();
    } else {
        memberCountText.clear();
    }
    _rebuild();
}

void SpellingCreateRoomDialog::switchAllowMidJoin(bool value) {
    allowMidJoin = value;
    _rebuild();
}

void SpellingCreateRoomDialog::setChallengeTarget(int target) {
    draft.challengeTarget = target;
    // The box label is fixed when the form is built, so a rebuild is what makes the new target
    // visible.
    _rebuild();
}

void SpellingCreateRoomDialog::setChallengeDifficulty(int difficulty) {
    challengeDifficulty = difficulty;
    _rebuild();
}

// Returns an error text with a null body, or no error with the finished body. The first failed
// check wins, and missing input is reported before values out of range. It changes nothing, so it
// can be called at any moment.
SpellingCreateRoomDialog::Submission SpellingCreateRoomDialog::submission() const {
    if (draft.textForMode(mode).trimmed().isEmpty()) {
        return {QStringLiteral("请输入拼字目标"), nullptr};
    }
    if (memberCountText.trimmed().isEmpty()) {
        return {QStringLiteral("请输入最大人数"), nullptr};
    }
    if (nameText.trimmed().isEmpty()) {
        return {QStringLiteral("房间名称不能为空"), nullptr};
    }
    const int target = draft.targetForMode(mode);
    // Both limits are inclusive: 1000 and 20000 pass, 999 and 20001 are refused. Mode 3 has no
    // range check here because its target is picked from a list.
    if (mode == 1 && (target < 1000 || target > 20000)) {
        return {QStringLiteral("拼字目标1000-20000字"), nullptr};
    }
    if (mode == 2 && (target < 30 || target > 1440)) {
        return {QStringLiteral("拼字目标30-1440分钟"), nullptr};
    }
    const int count = roomType == 1 ? 1 : createIntOrZero(memberCountText);
    if (roomType != 1 && (count < 2 || count > 100)) {
        return {QStringLiteral("最大人数") + maxUserCountHintText(), nullptr};
    }
    // The creator takes one place, so a room for 5 allows 4 invitations. This also catches a
    // member count lowered after the friends were chosen.
    if (selectedFriends.size() > count - 1) {
        return {QStringLiteral("当前人数上限最多可邀请%1位好友").arg(count - 1), nullptr};
    }
    const int autoStart = createIntOrZero(autoStartText);
    // Blank means no automatic start and passes. Any other text must give 5 to 60, so a typed 0 is
    // refused here instead of being taken for blank.
    if (!autoStartText.isEmpty() && (autoStart < 5 || autoStart > 60)) {
        return {QStringLiteral("自动开始5-60分钟"), nullptr};
    }
    if (!passwordText.isEmpty() && passwordText.size() != 6) {
        return {QStringLiteral("房间密码为6位数字"), nullptr};
    }
    Json body = Json::object();
    body["name"] = JsonUtil::s(nameText);
    body["remark"] = JsonUtil::s(remarkText);
    body["maxUserCount"] = count;
    body["mode"] = mode;
    body["target"] = target;
    // Overrides a choice made earlier in another mode, whose switch is no longer on the form.
    body["allowMidJoin"] = mode == 3 ? false : allowMidJoin;
    body["deviceUuid"] = JsonUtil::s(DeviceUtil::instance().deviceUuid);
    if (!selectedFriends.isEmpty()) {
        Json ids = Json::array();
        for (const CircleAuthorEntity& f : selectedFriends) {
            // The id is optional, and a friend without one is left out of the request.
            if (f.id) {
                ids.push_back(*f.id);
            }
        }
        body["inviteUserIds"] = ids;
    }
    if (mode == 3) {
        body["challengeDifficulty"] = challengeDifficulty;
    }
    if (!passwordText.isEmpty()) {
        body["password"] = JsonUtil::s(passwordText);
    }
    // A blank field was read as 0, so the key is left out of the body.
    if (autoStart >= 5 && autoStart <= 60) {
        body["autoStart"] = autoStart;
    }
    return {std::nullopt, body};
}

// Sends the checked form and sees the room through to the callback. The dialog may vanish at any
// co_await, so after the first one its members are reached through self or not at all.
QCoro::Task<void> SpellingCreateRoomDialog::createRoom() {
    if (_creating) {
        co_return;
    }
    // Checked before _creating is set, so a refused form keeps its buttons working.
    const Submission checked = submission();
    if (checked.error) {
        createToast(*checked.error);
        co_return;
    }
    QPointer<SpellingCreateRoomDialog> self(this);
    // Copied into the coroutine because the callback runs after the overlay has closed, when the
    // dialog and its member may no longer exist.
    const Created onCreated = _onCreated;
    _creating = true;
    _refreshFooter();
    HttpRequestArgs args;
    args.data = checked.body;
    QCoro::Task<ResponseEntity> request = Http::request(API::createRoom(), std::move(args));
    const ResponseEntity response = co_await request;
    if (response.status != 200) {
        // A failed request unlocks the buttons and keeps the input for another try. The message is
        // shown even if the dialog has gone.
        if (self) {
            self->_creating = false;
            self->_refreshFooter();
        }
        createToast(response.message);
        co_return;
    }
    const Json data = response.data;
    std::optional<RoomEntity> room;
    // The request has already succeeded at this point, so unreadable room data must not escape as
    // an exception. It leaves room empty, and the dialog still closes, which avoids offering a
    // second creation.
    try {
        room = RoomEntity::fromResponseData(data);
    } catch (const std::exception&) {
        room.reset();
    }
    qint64 requested = 0;
    qint64 invited = 0;
    if (data.is_object() && data.contains("invitationResult") && data["invitationResult"].is_object()) {
        const Json& result = data["invitationResult"];
        // A missing or non-integer count is read as 0, and a requested count of 0 means that no
        // invitation toast follows.
        auto count = [&result](const char* key) -> qint64 {
            return result.contains(key) && result[key].is_number_integer() ? result[key].get<qint64>() : 0;
        };
        requested = count("requestedCount");
        invited = count("invitedCount");
    }
    // The signal is shared with the close callback, and the coroutine resumes once that has fired.
    // The callback and the later toasts therefore come after the dialog has closed. The buttons
    // stay disabled until then, as _creating is not reset on this path.
    auto closed = std::make_shared<CompletionSignal>();
    OverlayManager::instance().close(QString::fromLatin1(tag), [closed] { closed->complete(); });
    co_await CompletionSignal::wait(closed);
    if (!room) {
        createToast(QStringLiteral("房间数据异常，请刷新后重试"));
        co_return;
    }
    if (onCreated) {
        onCreated(*room);
    }
    if (requested > 0) {
        co_await Clock::delay(invitationToastDelayMs);
        // With 5 requested and 3 invited, the second text reports 3 invitations sent and 2 friends
        // who cannot be invited at present.
        createToast(invited == requested
                        ? QStringLiteral("已向%1位好友发送邀请").arg(invited)
                        : QStringLiteral("已发送%1个邀请，%2位好友当前不可邀请").arg(invited).arg(requested - invited));
    }
}

// Fetches the stages for the chosen target and difficulty without creating a room. Both values are
// copied into the body before the wait and no member is used after it, so the dialog needs no
// guard here.
QCoro::Task<void> SpellingCreateRoomDialog::previewChallengeConfig() {
    Json body = Json::object();
    body["target"] = draft.challengeTarget;
    body["challengeDifficulty"] = challengeDifficulty;
    HttpRequestArgs args;
    args.data = body;
    QCoro::Task<ResponseEntity> request = Http::request(API::previewChallengeRoom(), std::move(args));
    const ResponseEntity response = co_await request;
    if (response.status != 200) {
        createToast(response.message);
        co_return;
    }
    AlertRequest alert;
    alert.title = QStringLiteral("关卡配置");
    alert.content = SpellingChallengeOptions::stagePlanText(response.data, false);
    alert.confirmText = QStringLiteral("知道了");
    alert.singleButton = true;
    alert.dismissible = false;
    AlertUtil::show(alert);
}

QCoro::Task<void> SpellingCreateRoomDialog::selectInviteFriends() {
    const int count = createIntOrZero(memberCountText);
    // A room for several people starts with a blank count, which is read as 0 and stopped here,
    // because the picker's limit is derived from it.
    if (count < 2) {
        createToast(QStringLiteral("请先设置多人房间的最大人数"));
        co_return;
    }
    QPointer<SpellingCreateRoomDialog> self(this);
    QCoro::Task<std::optional<QList<CircleAuthorEntity>>> picking =
        SpellingFriendPickerDialog::show(selectedFriends.mid(0, count - 1), count - 1);
    const std::optional<QList<CircleAuthorEntity>> picked = co_await picking;
    // The old selection stays if the dialog was destroyed, the picker gave no result, or the
    // overlay closed in the meantime; the last is tested separately because the object can outlive
    // its overlay entry.
    if (!self || !picked || !SpellingViews::isOpen(QString::fromLatin1(tag))) {
        co_return;
    }
    self->selectedFriends = *picked;
    // Needed for the invite box, whose text with the number of chosen friends is fixed when the
    // form is built.
    self->_rebuild();
}

QCoro::Task<void> SpellingCreateRoomDialog::show(Created onCreated) {
    auto done = std::make_shared<CompletionSignal>();
    OverlayOptions options = SpellingViews::dialogOptions(QString::fromLatin1(tag), 0.25, false);
    // Completes the same signal as the destruction of the card below, so the waiting caller
    // resumes by whichever way the dialog goes.
    options.onDismiss = [done] { done->complete(); };
    OverlayEntry* entry = OverlayManager::instance().show(
        [onCreated, done] {
            QWidget* card = SpellingViews::dialogCard(720);
            card->setObjectName(QStringLiteral("spellingCreateRoomCard"));
            QObject::connect(card, &QObject::destroyed, [done] { done->complete(); });
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new SpellingCreateRoomDialog(onCreated));
            return card;
        },
        options);
    // Without an entry no dialog is there to complete the signal, and waiting for it could hang
    // the caller.
    if (!entry) {
        co_return;
    }
    co_await CompletionSignal::wait(done);
}
