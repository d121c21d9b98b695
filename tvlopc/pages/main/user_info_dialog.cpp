/*
 * Shows an account popup with rows for the user's data and for account actions. The content is
 * drawn at once from the cached account, then two coroutines fetch the user record and the task
 * list and redraw the rows when they succeed. Tapping an action row closes the popup by its tag
 * and passes the action along as the callback, so the actions capture nothing and use no state of
 * the popup. Gift codes are normalised before they are sent, and the reply is turned into the
 * toast text.
 */
#include "pages/main/user_info_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "entity/user/task_entity.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/main/account_form.h"
#include "pages/main/dialogs/invite_dialog.h"
#include "pages/main/dialogs/points_mall_dialog.h"
#include "pages/main/edit_account_dialog.h"
#include "pages/main/edit_user_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
constexpr int panelWidth = 200;
constexpr int rowHeight = 40;

class UserInfoContent : public QWidget {
public:
    UserInfoContent() {
        setObjectName(QStringLiteral("userInfoDialog"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* card = new DialogCard(panelWidth);
        card->setObjectName(QStringLiteral("userInfoCard"));
        outer->addWidget(card);
        auto* box = new QWidget;
        box->setFixedWidth(panelWidth);
        _rows = new QVBoxLayout(box);
        _rows->setContentsMargins(0, 8, 0, 8);
        _rows->setSpacing(0);
        card->column()->addWidget(box);
        // The rows must exist before the refreshes start: signed out, updateTaskRedDot reaches
        // rebuild() without waiting, still inside this constructor.
        build();
        // Two refreshes run side by side; each rebuilds only while the popup is shown.
        ErrorZone::spawn(refreshUserInfo());
        ErrorZone::spawn(updateTaskRedDot());
    }

    bool redDot() const { return _redDot; }

private:
    // Reads the cached account afresh on each run. Without a user, or with a missing field, the
    // rows show 0 for ID and points and an empty nickname.
    void build() {
        const std::optional<UserEntity>& user = Account::instance().user();
        const qint64 id = user ? user->userId.value_or(0) : 0;
        const QString nick = user ? user->nick.value_or(QString()) : QString();
        const qint64 gold = user ? user->gold.value_or(0) : 0;

        auto* idValue = valueLabel(QString::number(id));
        idValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
        idValue->setContextMenuPolicy(Qt::NoContextMenu);
        idValue->setObjectName(QStringLiteral("idValue"));
        _rows->addWidget(row(QStringLiteral("idRow"), QStringLiteral("ID"), idValue, nullptr));

        auto* nickname = new UserNickname(nick);
        nickname->setObjectName(QStringLiteral("nickValue"));
        nickname->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        nickname->setColor(ThemeUtil::subtitleColor());
        // A row is 200 wide with a margin of 16 on each side, so 168 remain; 110 for the name
        // leave 58 for the title and the spacing.
        nickname->setMaximumWidth(110);
        _rows->addWidget(row(QStringLiteral("nickRow"), QStringLiteral("昵称"), nickname, nullptr));

        auto* points = valueLabel(QString::number(gold));
        points->setObjectName(QStringLiteral("pointsValue"));
        _rows->addWidget(row(
            QStringLiteral("pointsRow"), QStringLiteral("我的积分"), points,
            [] { PointsMallDialog::show(); }, _redDot));
        _rows->addWidget(row(QStringLiteral("inviteRow"), QStringLiteral("邀请有礼"), nullptr,
                             [] { InviteDialog::show(); }));
        _rows->addWidget(row(QStringLiteral("giftCodeRow"), QStringLiteral("礼包兑换"), nullptr,
                             [] { showGiftCodeDialog(); }));
        auto* line = new QWidget;
        auto* lineLayout = new QVBoxLayout(line);
        lineLayout->setContentsMargins(12, 4, 12, 4);
        lineLayout->addWidget(new DialogSeparatorLine);
        line->setObjectName(QStringLiteral("separator"));
        _rows->addWidget(line);
        _rows->addWidget(row(QStringLiteral("editUserRow"), QStringLiteral("编辑资料"), nullptr,
                             [] { ErrorZone::spawn(EditUserDialog::show()); }));
        _rows->addWidget(row(QStringLiteral("editAccountRow"), QStringLiteral("账号管理"), nullptr,
                             [] { ErrorZone::spawn(EditAccountDialog::show()); }));
        _rows->addWidget(row(
            QStringLiteral("logoutRow"), QStringLiteral("退出登录"), nullptr,
            [] { ErrorZone::spawn(signOut()); }, false, true));
    }

    // Replaces the rows, so a pointer to a row widget must not be kept across it. The dot's state
    // lives in _redDot for this reason: whichever refresh ends first, the later rebuild still has
    // the dot and the cached account to draw from.
    void rebuild() {
        AccountForm::clearRows(_rows);
        build();
    }

    QLabel* valueLabel(const QString& text) {
        return DialogFrame::themedLabel(text, 13, nullptr, ThemeUtil::subtitleColor);
    }

    // One entry: the title at the left (and the red dot after it), the value at the right.
    // A tap closes the popup first, then acts.
    QWidget* row(const QString& name, const QString& title, QWidget* value, std::function<void()> onTap,
                 bool dot = false, bool danger = false) {
        auto* hover = new MouseHover;
        hover->setObjectName(name);
        hover->setAccessibleName(title);
        hover->setFixedSize(panelWidth, rowHeight);
        // The colour is fetched on each paint, so the hover fill follows the theme in force at
        // that moment.
        hover->setPainter([](QPainter& p, const QRect& r, bool hovering) {
            if (hovering) {
                p.fillRect(r, ThemeUtil::pageBgColor());
            }
        });
        auto* layout = new QHBoxLayout(hover);
        layout->setContentsMargins(16, 0, 16, 0);
        layout->setSpacing(6);
        auto* label = DialogFrame::themedLabel(title, 14, hover,
                                               danger ? ThemeUtil::errorColor : ThemeUtil::titleColor);
        label->setObjectName(QStringLiteral("rowTitle"));
        layout->addWidget(label);
        if (dot) {
            auto* redDot = new RedDotWidget(6, hover);
            redDot->setObjectName(QStringLiteral("taskRedDot"));
            layout->addWidget(redDot, 0, Qt::AlignVCenter);
        }
        layout->addStretch(1);
        if (value) {
            layout->addWidget(value);
        }
        if (onTap) {
            hover->setCursor(Qt::PointingHandCursor);
            // onTap is copied into the handler and handed to close(), since the row that was
            // tapped belongs to the popup being closed.
            hover->setOnTap([onTap](QWidget*, QPoint) {
                OverlayManager::instance().close(QString::fromLatin1(UserInfoDialog::tag), onTap);
            });
        }
        return hover;
    }

    // The event is fired whether or not the popup is still open; only the rebuild depends on self.
    // updateUserInfo returns a value on failure and an empty optional on success.
    QCoro::Task<void> refreshUserInfo() {
        QPointer<UserInfoContent> self(this);
        if (!Account::instance().isLogin()) {
            co_return;
        }
        const std::optional<QString> failed = co_await Account::instance().updateUserInfo();
        if (failed) {
            co_return; // the cached record stays on show
        }
        eventBus().fire(UserInfoUpdatedEvent{});
        if (self) {
            self->rebuild();
        }
    }

    QCoro::Task<void> updateTaskRedDot() {
        QPointer<UserInfoContent> self(this);
        if (!Account::instance().isLogin()) {
            _redDot = false;
            rebuild();
            co_return;
        }
        QCoro::Task<ResponseEntity> request = Http::request(API::getTaskList());
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            HUDUtil::showToast(response.message);
            co_return;
        }
        if (!response.data.is_array()) {
            co_return; // not a list: the dot stays as it was
        }
        // Starts from false, so an empty list clears an earlier dot. One matching task is enough,
        // and entries that are not objects are skipped: if only the second of three tasks asks for
        // a dot, the result is true.
        bool dot = false;
        for (const Json& item : response.data) {
            if (item.is_object() && TaskEntity::fromJson(item).shouldShowRedDot()) {
                dot = true;
            }
        }
        if (self) {
            self->_redDot = dot;
            self->rebuild();
        }
    }

    // The account is cleared before the event goes out, so listeners already find it signed out.
    static QCoro::Task<void> signOut() {
        co_await Account::instance().clear();
        eventBus().fire(LogoutSuccessEvent{});
        HUDUtil::showToast(QStringLiteral("已退出登录"));
    }

    static void showGiftCodeDialog() {
        SingleFieldDialog dialog;
        dialog.title = QStringLiteral("礼包兑换");
        dialog.hintText = QStringLiteral("请输入礼包兑换码");
        dialog.confirmText = QStringLiteral("兑换");
        dialog.maxLength = 64;
        dialog.denySpaces = true;
        dialog.onConfirm = [](const QString& text) { ErrorZone::spawn(exchangeGiftCode(text)); };
        dialog.show();
    }

    static QCoro::Task<void> exchangeGiftCode(QString text) {
        const QString code = UserInfoDialog::normalizeGiftCode(text);
        // A text of nothing but white space normalises to empty and stops here, before the loading
        // HUD appears.
        if (code.isEmpty()) {
            HUDUtil::showToast(QStringLiteral("请输入礼包兑换码"));
            co_return;
        }
        HUDLoadingArgs loading;
        loading.msg = QStringLiteral("兑换中");
        QCoro::Task<void> showing = HUDUtil::showLoading(loading);
        co_await std::move(showing);
        // The loading HUD is up from here on, so each way out has to dismiss it: the failed reply
        // before its return, an exception in the handler, and success after the block.
        try {
            HttpRequestArgs args;
            args.data = Json::object();
            args.data["code"] = JsonUtil::s(code);
            args.data["requestNo"] = JsonUtil::s(IDUtil::getId());
            args.data["clientFamily"] = "desktop";
            QCoro::Task<ResponseEntity> request = Http::request(API::exchangeGiftCode(), std::move(args));
            const ResponseEntity response = co_await std::move(request);
            if (!response.isSuccess()) {
                HUDUtil::showToast(response.message);
                co_await HUDUtil::dismiss();
                co_return;
            }
            // The returned failure text is ignored: the code has already been redeemed, so the
            // success toast appears even when the new record could not be loaded.
            co_await Account::instance().updateUserInfo();
            eventBus().fire(UserInfoUpdatedEvent{});
            HUDUtil::showToast(UserInfoDialog::giftCodeExchangeMessage(response.data));
        } catch (...) {
            // C++ forbids co_await inside a catch handler, so the dismissal is spawned instead of
            // awaited. The rethrow then passes the exception on to whoever runs this task.
            ErrorZone::spawn(HUDUtil::dismiss());
            throw;
        }
        co_await HUDUtil::dismiss();
    }

    QVBoxLayout* _rows = nullptr;
    bool _redDot = false;
};

// Null becomes an empty text, a string is trimmed, and another type is shown as its JSON text, so
// the number 100 gives "100".
QString trimmedText(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>()).trimmed();
    }
    return JsonUtil::dumpQ(value).trimmed();
}
} // namespace

QString UserInfoDialog::normalizeGiftCode(const QString& code) {
    // ECMAScript's \s: Unicode white space, the ideographic space and the BOM included.
    static const QRegularExpression whitespace(QStringLiteral("[\\s\\x{3000}\\x{00A0}\\x{FEFF}]+"));
    // White space goes from the middle as well as from the ends: " ab12 cd " becomes "AB12CD".
    QString out = code;
    out.remove(whitespace);
    return out.toUpper();
}

// A server message wins over the rewards, and the plain text is the last resort. A message of
// blanks counts as none, because it is trimmed before the test.
QString UserInfoDialog::giftCodeExchangeMessage(const Json& data) {
    const QString plain = QStringLiteral("兑换成功");
    if (!data.is_object()) {
        return plain;
    }
    const QString message = data.contains("message") ? trimmedText(data["message"]) : QString();
    if (!message.isEmpty()) {
        return message;
    }
    if (!data.contains("rewards") || !data["rewards"].is_array() || data["rewards"].empty()) {
        return plain;
    }
    QStringList texts;
    // Rewards without a usable displayText are skipped. With the texts " A ", "" and "B" the
    // result is 兑换成功：A、B; when none is left, the plain text stands alone.
    for (const Json& reward : data["rewards"]) {
        const QString text = reward.is_object() && reward.contains("displayText")
                                 ? trimmedText(reward["displayText"])
                                 : QString();
        if (!text.isEmpty()) {
            texts << text;
        }
    }
    return texts.isEmpty() ? plain : plain + QStringLiteral("：") + texts.join(QStringLiteral("、"));
}

void UserInfoDialog::show() const {
    if (!_context) {
        return;
    }
    OverlayOptions o;
    o.maskColor = Qt::transparent;
    // row() closes the popup by this same tag; with a different one here a tap would not find it.
    o.tag = QString::fromLatin1(tag);
    o.animationMs = 200;
    OverlayManager::instance().showAttached([] { return new UserInfoContent; }, _context, std::move(o));
}
