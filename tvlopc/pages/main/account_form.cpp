/*
 * Builds the shared parts of the account dialogs and runs the requests behind them. A dialog's
 * content calls frame or panel for its card, adds fields and a confirm button to the returned
 * column, and sends what was typed through post or postWithLoading. The longer flows
 * (changeUserData, sendCode, authorise, completeSignIn) are coroutines or callbacks that can
 * outlast the dialog, so they take a QPointer to it and check it before touching the dialog. The
 * loading view stays up after an accepted request until the flow dismisses it or shows a toast.
 * show waits until its dialog has closed, so callers that need not wait spawn it.
 */
#include "pages/main/account_form.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "data/http/response_entity.h"
#include "data/local/sqlite/async_primitives.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "platform/overlay/overlay_manager.h"
#include "services/account/tencent_util.h"
#include "services/account/wechat_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/country_code_button.h"
#include "widget/custom_alert_dialog.h"
#include "widget/dialog_frame.h"
#include "widget/get_code_button.h"
#include "widget/mouse_hover.h"
#include "widget/settings_list_item_widget.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

void AccountForm::drawIcon(QPainter& p, const QString& asset, double width, const QColor& color,
                           QPointF centre) {
    // Rendered at the device's pixel ratio to stay sharp: at ratio 2 a 16 wide icon has 32 pixels
    // across. Centring must therefore use the device-independent size, which is still 16 and gives
    // an offset of 8.
    const QImage icon = SvgAssetWidget::render(asset, QSizeF(width, SvgAssetWidget::heightFor(asset, width)),
                                               color, p.device()->devicePixelRatioF());
    const QSizeF s = icon.deviceIndependentSize();
    p.drawImage(QPointF(centre.x() - s.width() / 2, centre.y() - s.height() / 2), icon);
}

RoundConfirmButton::RoundConfirmButton(std::function<void()> onPress, QWidget* parent)
    : PressableWidget(parent), _onPress(std::move(onPress)) {
    setObjectName(QStringLiteral("confirmButton"));
    setAccessibleName(QStringLiteral("确认"));
    setFocusPolicy(Qt::TabFocus);
    setProperty("defaultAction", true);
    setFixedSize(50, 50);
    // The button starts grey; the owner's field checks turn it on through setActive.
    setActive(false);
}

// The one place that changes _active, so that the flag, the disabled state for keyboard and
// reader, the cursor and the painted colour stay in step. Both ways of pressing, mouseReleaseEvent
// and press, test the flag.
void RoundConfirmButton::setActive(bool active) {
    _active = active;
    setActionDisabled(!active);
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void RoundConfirmButton::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // Letting go outside the button cancels the press. The test uses the 50 by 50 rectangle, so
    // the corners around the painted circle count as well.
    if (_active && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onPress) {
        _onPress();
    }
}

void RoundConfirmButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_active ? ThemeUtil::accentColor() : QColor::fromRgba(0xFFD4DAE0));
    p.drawEllipse(QRectF(rect()));
    AccountForm::drawIcon(p, QStringLiteral("assets/svgs/arrow_right.svg"), 16, Qt::white,
                          QRectF(rect()).center());
}

// Builds the card from the top down: close bar, then a box with heading and subtitle. Both labels
// are created empty and handed back through title and subtitle, which must not be null; the caller
// sets their texts. Fields added to the returned column follow below the heading.
QVBoxLayout* AccountForm::frame(QWidget* content, const QString& cardName, std::function<void()> onClose,
                                QLabel** title, QLabel** subtitle) {
    auto* card = new DialogCard(cardWidth);
    card->setObjectName(cardName);
    card->column()->addWidget(DialogFrame::topBar(QString(), std::move(onClose)));
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(30, 0, 30, 10);
    col->setSpacing(6);
    *title = DialogFrame::themedLabel(QString(), 22, box, ThemeUtil::titleColor, true);
    (*title)->setObjectName(QStringLiteral("formTitle"));
    PressControl::setHeading(*title);
    *subtitle = DialogFrame::themedLabel(QString(), 13, box, ThemeUtil::placeholderColor);
    (*subtitle)->setObjectName(QStringLiteral("formSubtitle"));
    col->addWidget(*title);
    col->addWidget(*subtitle);
    card->column()->addWidget(box);
    return card->column();
}

// The fixed-size box holds the top bar and a scroll area that takes the remaining height, so the
// title stays in place while the rows scroll.
QVBoxLayout* AccountForm::panel(QWidget* content, const QString& cardName, const QString& title,
                                std::function<void()> onClose, QWidget* titleTrailing) {
    constexpr int panelWidth = 400;
    auto* card = new DialogCard(panelWidth);
    card->setObjectName(cardName);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    auto* box = new QWidget;
    const int height = static_cast<int>(PcScreenUtil::instance().dialogMaxHeight());
    // A window too small for a useful panel still gets 200: a limit of 150 gives 200, one of 620
    // stays 620.
    box->setFixedSize(panelWidth, std::max(height, 200));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* bar = DialogFrame::topBar(title, std::move(onClose));
    if (titleTrailing) {
        auto* label = bar->findChild<QLabel*>(QStringLiteral("dialogTitle"));
        auto* barColumn = qobject_cast<QVBoxLayout*>(bar->layout());
        if (label && barColumn) {
            // The label is taken out of the bar's column before it joins the new row, since a
            // widget belongs in one layout at a time. The stretch at the end keeps title and
            // trailing view together on the left.
            barColumn->removeWidget(label);
            auto* titleRow = new QHBoxLayout;
            titleRow->setContentsMargins(0, 0, 0, 0);
            titleRow->setSpacing(4);
            titleRow->addWidget(label);
            titleRow->addWidget(titleTrailing, 0, Qt::AlignVCenter);
            titleRow->addStretch(1);
            barColumn->addLayout(titleRow);
        }
    }
    column->addWidget(bar);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("panelScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    DialogFrame::styleThinScrollBar(scroll->verticalScrollBar());
    auto* inner = new QWidget;
    // The rows get a layout of their own inside innerColumn. The stretch that pushes them to the
    // top lies outside it, so clearRows can empty the rows without losing the stretch.
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(30, 10, 30, 20);
    innerColumn->setSpacing(0);
    innerColumn->addLayout(rows);
    innerColumn->addStretch(1);
    scroll->setWidget(inner);
    inner->setAutoFillBackground(false); // setWidget turned it on: the card shows through
    column->addWidget(scroll, 1);
    card->column()->addWidget(box);
    return rows;
}

// Takes items from the front until the layout is empty. The widgets are hidden at once but deleted
// later, because a rebuild may start from the tap handler of a row that is being removed, and that
// row must outlive its own handler. Deleting the layout item does not delete its widget, hence the
// separate deleteLater.
void AccountForm::clearRows(QVBoxLayout* rows) {
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void AccountForm::addRow(QVBoxLayout* rows, const QString& title, const QString& value, const QString& action,
                         std::function<void()> tap, QWidget* trailing) {
    SettingsListItemArgs args;
    args.title = title;
    args.subtitle = value;
    args.trailing = trailing;
    args.buttonText = action;
    args.buttonAction = std::move(tap);
    rows->addWidget(new SettingsListItemWidget(std::move(args)));
}

QWidget* AccountForm::separator() {
    auto* line = new DialogSeparatorLine;
    line->setObjectName(QStringLiteral("separator"));
    return line;
}

QString AccountForm::textOf(const Json& object, const char* key) {
    // The tests run in this order because a key may only be looked up on an object that has it. A
    // missing key, null or a number such as 42 gives the empty text; nothing is converted.
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
        return {};
    }
    return QString::fromStdString(object[key].get<std::string>());
}

RoundConfirmButton* AccountForm::addConfirmButton(QVBoxLayout* column, std::function<void()> onPress,
                                                  int above, int below) {
    auto* button = new RoundConfirmButton(std::move(onPress));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, above, 0, below);
    row->addStretch(1);
    row->addWidget(button);
    row->addStretch(1);
    column->addLayout(row);
    return button;
}

// Typing and picking a country both end in onChanged, so the owner needs a single check for the
// pair. onChanged is called without a test and must not be empty.
AccountForm::PhoneField AccountForm::phoneField(const CountryCodeOption& option,
                                                std::function<void()> onChanged) {
    PhoneField out;
    out.country = new CountryCodeButton(option, nullptr);
    out.field =
        new UnderlineTextField(QStringLiteral("请输入手机号码"), PhoneNumberUtil::maxInputLength(option.code),
                               false, TextKeyboardType::number, out.country, nullptr);
    out.field->setObjectName(QStringLiteral("mobileField"));
    out.field->edit()->setObjectName(QStringLiteral("mobileInput"));
    // The field is the connection's context, so the connection goes away with it.
    QObject::connect(out.field->edit(), &QLineEdit::textChanged, out.field, [onChanged] { onChanged(); });
    // The button keeps the callback below, so it holds guarded pointers: a pick that arrives after
    // either widget has gone does nothing.
    QPointer<UnderlineTextField> field(out.field);
    QPointer<CountryCodeButton> country(out.country);
    out.country->setOnChanged([field, country, onChanged](const CountryCodeOption& picked) {
        if (!field || !country) {
            return;
        }
        // The choice and the length limit change before onChanged runs, because the owner's check
        // reads the country's option and must judge the number by the new code.
        country->setOption(picked);
        field->setMaxLength(PhoneNumberUtil::maxInputLength(picked.code));
        onChanged();
    });
    return out;
}

UnderlineTextField* AccountForm::codeField(GetCodeButtonController* controller,
                                           std::function<void()> onGetCode, GetCodeButton** button) {
    auto* getCode = new GetCodeButton(controller, std::move(onGetCode));
    auto* field = new UnderlineTextField(QStringLiteral("请输入验证码"), 6, false, TextKeyboardType::number,
                                         nullptr, getCode);
    field->setObjectName(QStringLiteral("codeField"));
    field->edit()->setObjectName(QStringLiteral("codeInput"));
    // The code button is handed back only to a caller that asks for it.
    if (button) {
        *button = getCode;
    }
    return field;
}

// The edit's echo mode is the only record of whether the password shows. The eye's painter reads
// it at every paint and the tap flips it, so icon and field cannot disagree through a second flag.
UnderlineTextField* AccountForm::passwordField(const QString& objectName) {
    auto* eye = new MouseHover;
    eye->setObjectName(QStringLiteral("passwordEye"));
    eye->setAccessibleName(QStringLiteral("显示密码"));
    eye->setFixedSize(34, 50);
    auto* field =
        new UnderlineTextField(QStringLiteral("请输入密码"), 18, true, TextKeyboardType::text, nullptr, eye);
    field->setObjectName(objectName);
    field->edit()->setObjectName(objectName + QStringLiteral("Input"));
    QPointer<QLineEdit> edit(field->edit());
    eye->setPainter([edit](QPainter& p, const QRect& r, bool) {
        // With the edit gone the painter falls back to the closed eye, since painting may still be
        // asked for while the dialog is torn down.
        const bool hidden = !edit || edit->echoMode() == QLineEdit::Password;
        AccountForm::drawIcon(p,
                              hidden ? QStringLiteral("assets/svgs/eye_close.svg")
                                     : QStringLiteral("assets/svgs/eye_open.svg"),
                              16, ThemeUtil::placeholderColor(), QRectF(r).center());
    });
    eye->setOnTap([edit, eye](QWidget*, QPoint) {
        if (!edit) {
            return;
        }
        edit->setEchoMode(edit->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
        // Changing the edit's echo mode does not repaint the eye, which is a different widget.
        eye->update();
    });
    return field;
}

QWidget* AccountForm::row(QWidget* child, int topSpacing) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    // The side margins match those of the heading: a card 350 wide less 30 on each side leaves
    // 290, the value of fieldWidth.
    col->setContentsMargins(30, topSpacing, 30, 0);
    col->setSpacing(0);
    col->addWidget(child);
    return box;
}

QCoro::Task<ResponseEntity> AccountForm::post(const API& api, Json body) {
    HttpRequestArgs args;
    args.data = std::move(body);
    QCoro::Task<ResponseEntity> request = Http::request(api, std::move(args));
    ResponseEntity response = co_await std::move(request);
    co_return response;
}

// After an accepted reply the loading view is still up, so the caller must dismiss it or show a
// toast. That lets a caller chain further requests under the same loading view, as changeUserData
// does.
QCoro::Task<ResponseEntity> AccountForm::postWithLoading(const API& api, Json body) {
    QCoro::Task<void> showing = HUDUtil::showLoading();
    co_await std::move(showing);
    QCoro::Task<ResponseEntity> request = post(api, std::move(body));
    ResponseEntity response = co_await std::move(request);
    if (!response.isSuccess()) {
        HUDUtil::showToast(response.message);
    }
    co_return response;
}

// Runs in a fixed order: the change, the refresh of the user record, the end of the loading view,
// then the redraw. A refused change returns early, its toast already shown by postWithLoading.
QCoro::Task<bool> AccountForm::changeUserData(const API& api, Json body, QPointer<QWidget> owner,
                                              std::function<void()> rebuild) {
    QCoro::Task<ResponseEntity> request = postWithLoading(api, std::move(body));
    const ResponseEntity response = co_await std::move(request);
    if (!response.isSuccess()) {
        co_return false;
    }
    const std::optional<QString> failed = co_await Account::instance().updateUserInfo();
    if (failed) {
        HUDUtil::showToast(response.message);
        co_return false;
    }
    co_await HUDUtil::dismiss();
    // rebuild runs after the refresh so that it draws from the new record. The event below fires
    // even when the owner has closed, because other views may show the same user data.
    if (owner && rebuild) {
        rebuild();
    }
    eventBus().fire(UserInfoUpdatedEvent{});
    co_return true;
}

// owner stands guard for controller, which is a plain pointer: it should be the object that holds
// the controller, so that a live owner means a live controller. The first setClickable comes
// before any wait and needs no such check.
QCoro::Task<void> AccountForm::sendCode(QPointer<QWidget> owner, GetCodeButtonController* controller,
                                        Json body, bool replyMessage) {
    controller->setClickable(false);
    QCoro::Task<void> showing = HUDUtil::showLoading();
    co_await std::move(showing);
    QCoro::Task<ResponseEntity> request = post(API::smsSend(), std::move(body));
    const ResponseEntity response = co_await std::move(request);
    if (!response.isSuccess()) {
        if (owner) {
            controller->setClickable(true);
        }
        HUDUtil::showToast(response.message);
        co_return;
    }
    // A reply of only spaces trims to nothing and gets the default text, the same as when
    // replyMessage is off.
    const QString message = replyMessage ? response.message.trimmed() : QString();
    HUDUtil::showToast(message.isEmpty() ? QStringLiteral("获取验证码成功") : message);
    if (owner) {
        // Success does not call setClickable(true): the controller's countdown takes the button
        // over from here.
        controller->startTimer();
    }
}

// Trimming only decides whether there is a token at all: data of three spaces gives the empty
// text, while " abc " is returned with its spaces. Data that is not a string also counts as no
// token.
QString AccountForm::tokenOf(const ResponseEntity& response) {
    if (!response.data.is_string()) {
        return {};
    }
    const QString token = QString::fromStdString(response.data.get<std::string>());
    return token.trimmed().isEmpty() ? QString() : token;
}

// Each step needs the one before it: the token is saved first, then the user record is loaded,
// then the merge starts. Every failure toasts and returns false before the closing part, so the
// dialog stays open for another try.
QCoro::Task<bool> AccountForm::completeSignIn(QString token, QString dialogTag, QPointer<QWidget> dialog) {
    if (token.isEmpty()) {
        LogUtil::w(QStringLiteral("登录响应缺少登录凭证"));
        HUDUtil::showToast(QStringLiteral("登录失败，未获取到登录凭证，请重试"));
        co_return false;
    }
    try {
        QCoro::Task<void> saving = Account::instance().saveToken(token);
        co_await std::move(saving);
    } catch (const std::exception& e) {
        // A failed flush of pending edits leaves the session as it was.
        HUDUtil::showToast(QString::fromUtf8(e.what()));
        co_return false;
    }
    const std::optional<QString> failed = co_await Account::instance().updateUserInfo(true);
    if (failed) {
        HUDUtil::showToast(*failed);
        co_return false;
    }
    // The merge is spawned and not awaited, so the dialog closes without waiting for it.
    ErrorZone::spawn(Account::instance().mergeData());
    co_await HUDUtil::dismiss();
    if (dialog) {
        QCoro::Task<void> closing = OverlayManager::instance().dismiss(dialogTag);
        co_await std::move(closing);
    }
    co_return true;
}

QCoro::Task<void> AccountForm::dismissTop() {
    QCoro::Task<void> closing = OverlayManager::instance().dismiss();
    co_await std::move(closing);
}

// Turns the overlay's dismiss callback into something to await: onDismiss completes closed, and
// the last line waits for it.
QCoro::Task<void> AccountForm::show(std::function<QWidget*()> builder, QString tag) {
    tvlo::db::AsyncCompletion<void> closed;
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.tag = tag;
    o.maskClickCloses = false;
    o.backCloses = false;
    // The callback holds a copy of closed, which works because the copies share one completion.
    // The lambda is mutable so that it may call complete on its copy.
    o.onDismiss = [closed]() mutable { closed.complete(); };
    // When the overlay does not open, onDismiss cannot be counted on, so this returns at once and
    // does not wait.
    if (!OverlayManager::instance().show(builder, std::move(o))) {
        co_return;
    }
    co_await closed;
}

void AccountForm::showMissingWebviewAlert() {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("缺少系统组件");
    alert.content = QStringLiteral("网页组件无法启动，暂时无法使用QQ/微信第三方登录");
    alert.confirmText = QStringLiteral("确定");
    alert.singleButton = true;
    alert.dismissible = false;
    alert.tag = QStringLiteral("missing_webview_alert");
    alert.show();
}

// The identity comes back through handler, not through this coroutine's result: the awaited bool
// only tells whether the window opened. An authType of "1" means QQ and any other value takes the
// WeChat road.
QCoro::Task<void>
AccountForm::authorise(QString authType, QPointer<QWidget> owner,
                       std::function<void(const QString& openId, const QString& unionId)> onIdentity) {
    const bool qq = authType == QLatin1String("1");
    const QString failure = qq ? QStringLiteral("QQ授权失败") : QStringLiteral("微信授权失败");
    ThirdAuthHandler handler = [owner, failure, onIdentity](const ThirdAuthResult& result) {
        if (!owner) {
            // The dialog is gone: nothing to act on, only the loading view to remove.
            ErrorZone::spawn(HUDUtil::dismiss());
            return;
        }
        // Both ids are required: a successful result with an openId but an empty unionId still
        // counts as a failed authorisation.
        if (!result.success || result.openId.isEmpty() || result.unionId.isEmpty()) {
            HUDUtil::showToast(failure);
            return;
        }
        onIdentity(result.openId, result.unionId);
    };
    QCoro::Task<bool> started = qq ? TencentUtil::instance().qqLogin(std::move(handler))
                                   : WechatUtil::instance().wechatLogin(std::move(handler));
    const bool opened = co_await std::move(started);
    if (!opened) {
        showMissingWebviewAlert();
    }
}

// A device field replaces an entry of the same name already in body, so the caller should set any
// value that must win after this call.
void AccountForm::appendDeviceParameters(Json& body) {
    const Json device = DeviceUtil::instance().deviceParameters();
    for (auto it = device.begin(); it != device.end(); ++it) {
        body[it.key()] = it.value();
    }
}
