/*
 * Collects a six-digit code in an invisible line edit laid over painted cells, then either checks
 * it or has it entered twice and stored. An edit first passes through CodeValidator, then
 * textChanged calls onText(), which repaints the cells and starts handle() once six digits are in.
 * handle() runs verify() or setUp() as a coroutine, and _busy blocks a second one until
 * resetInput() empties the field. show() returns as soon as the overlay is requested, so results
 * reach the caller only through the callbacks.
 */
#include "widget/digit_password_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/app_lock_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/lock_dialog_kit.h"
#include "widget/text_input_formatters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

namespace {
constexpr int codeLength = 6;
constexpr int cellWidth = 34;
constexpr int cellHeight = 40;
constexpr int cellGap = 10;

// What an edit inserted is cut to the six characters first and only then filtered to digits,
// so a pasted "a12345678" gives 12345.
class CodeValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the text in place instead of refusing it: the result is always Acceptable, so the
    // line edit takes over the changed text and cursor. limitEdit() compares with _last to tell
    // what the edit inserted.
    State validate(QString& input, int& pos) const override {
        const TextInputFilters::LimitedEdit limited =
            TextInputFilters::limitEdit(_last, input, pos, codeLength, TextExt::LengthUnit::utf16);
        QString digits;
        int cursor = 0;
        for (int i = 0; i < limited.text.size(); ++i) {
            const QChar c = limited.text[i];
            if (c >= u'0' && c <= u'9') {
                digits += c;
                // Counts only digits left of the limited cursor. For "a12345" with the cursor at 6
                // the result is "12345" with the cursor at 5, so dropped characters do not leave
                // it past the end.
                cursor += i < limited.cursor;
            }
        }
        input = digits;
        pos = cursor;
        _last = input;
        return Acceptable;
    }

private:
    // The text as last accepted, against which the next edit is measured; mutable because
    // validate() is const.
    mutable QString _last;
};

// An input without a caret: the cells show what has been typed.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        return metric == PM_TextCursorWidth ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The six cells with the transparent input over them; a click anywhere on the row gives the
// input the focus back.
class DigitCells : public QWidget {
public:
    explicit DigitCells(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("digitCells"));
        // Six cells of 34 and five gaps of 10 make 254 pixels. The size has to be set before the
        // input takes rect() as its geometry.
        setFixedSize(codeLength * cellWidth + (codeLength - 1) * cellGap, cellHeight);
        input = new QLineEdit(this);
        input->setObjectName(QStringLiteral("digitInput"));
        input->setGeometry(rect());
        // Only the display is masked: text() still returns the digits, which onText() and the dot
        // count rely on.
        input->setEchoMode(QLineEdit::Password);
        input->setContextMenuPolicy(Qt::NoContextMenu);
        input->setFrame(false);
        auto* style = new NoCaretStyle();
        // setStyle() does not take ownership, so the parent is what frees the style together with
        // the input.
        style->setParent(input);
        input->setStyle(style);
        input->setAttribute(Qt::WA_MacShowFocusRect, false);
        // Text, caret and selection all transparent: only the cells below show.
        input->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;color:transparent;"
                                            "selection-background-color:transparent;"
                                            "selection-color:transparent;lineedit-password-character:8226}"));
        TextInputFilters::takeNumbersOnly(input);
        input->setValidator(new CodeValidator(input));
    }
    QLineEdit* input;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The dots come from the input's text length, so the cells need an update() whenever the
        // text changes; onText() does that.
        const int typed = static_cast<int>(input->text().size());
        for (int i = 0; i < codeLength; ++i) {
            // The half-pixel offset puts the one-pixel outline on whole pixels. Cell 1 starts at
            // 44.5 and ends at 77.5, so its sides fill columns 44 and 77.
            const QRectF cell(i * (cellWidth + cellGap) + 0.5, 0.5, cellWidth - 1, cellHeight - 1);
            p.setPen(QPen(ThemeUtil::placeholderColor(), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(cell, 4, 4);
            if (typed > i) {
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::titleColor());
                p.drawEllipse(cell.center(), 5, 5);
            }
        }
    }
    void mousePressEvent(QMouseEvent*) override { input->setFocus(Qt::MouseFocusReason); }
};

// The dialog's card. Both modes share the prompt, the cells and the input handling; they differ in
// the parts above and below the cells and in the coroutine a full entry starts.
class DigitPasswordContent : public DialogCard {
public:
    explicit DigitPasswordContent(DigitPasswordDialog dialog) : DialogCard(350), _dialog(std::move(dialog)) {
        setObjectName(QStringLiteral("digitPasswordDialog"));
        const bool verify = _dialog.verificationMode;
        if (verify) {
            column()->addSpacing(30);
        } else {
            column()->addWidget(LockDialogKit::setupTopBar(QStringLiteral("设置数字密码"), this));
            column()->addSpacing(10);
        }
        _message = DialogFrame::themedLabel(firstPrompt(), 14, this, &ThemeUtil::titleColor, true);
        _message->setObjectName(QStringLiteral("digitPasswordMessage"));
        _message->setAlignment(Qt::AlignCenter);
        // The prompt changes between passes; a fixed width keeps the centred label from resizing
        // with its text.
        _message->setFixedWidth(350);
        column()->addWidget(_message);
        column()->addSpacing(20);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        _cells = new DigitCells(this);
        row->addStretch(1);
        row->addWidget(_cells);
        row->addStretch(1);
        column()->addLayout(row);
        column()->addSpacing(16);
        if (verify) {
            auto* link = new QHBoxLayout;
            link->addStretch(1);
            link->addWidget(LockDialogKit::forgotLink(this));
            link->addStretch(1);
            column()->addLayout(link);
            column()->addSpacing(20);
        } else {
            column()->addSpacing(44);
        }
        QLineEdit* input = _cells->input;
        QObject::connect(input, &QLineEdit::textChanged, this, [this](const QString& text) { onText(text); });
        input->setFocus(Qt::OtherFocusReason);
        // Asks for the focus again from the event loop, since the constructor runs before the
        // overlay has the widget. The guard covers an input that is gone by then.
        QPointer<QLineEdit> guard(input);
        QTimer::singleShot(0, input, [guard] {
            if (guard) {
                guard->setFocus(Qt::OtherFocusReason);
            }
        });
    }

private:
    QString firstPrompt() const {
        return _dialog.verificationMode ? QStringLiteral("请输入数字密码")
                                        : QStringLiteral("请输入6位数字密码");
    }

    // Runs on every change, also on the clear() in resetInput(), where the empty text only
    // repaints. The sixth digit starts the check without a confirm button.
    void onText(const QString& text) {
        _cells->update();
        if (text.size() == codeLength && !_busy) {
            _busy = true;
            ErrorZone::spawn(handle(AppLockUtil::digitTextToList(text)));
        }
    }

    // Makes the dialog ready for another entry. The flag must be cleared here, or the next six
    // digits would be ignored.
    void resetInput() {
        _cells->input->clear();
        _busy = false;
        _cells->update();
        _cells->input->setFocus(Qt::OtherFocusReason);
    }

    QCoro::Task<void> handle(QList<int> entry) {
        QCoro::Task<void> handled =
            _dialog.verificationMode ? verify(std::move(entry)) : setUp(std::move(entry));
        co_await handled;
    }

    QCoro::Task<void> verify(QList<int> entry) {
        // The dialog can be destroyed while the check is awaited, so no member may be touched
        // after the await until self has been tested.
        QPointer<DigitPasswordContent> self(this);
        QCoro::Task<bool> check = AppLockUtil::verifyDigitPassword(std::move(entry));
        const bool ok = co_await check;
        if (!self) {
            co_return;
        }
        if (ok) {
            QCoro::Task<void> closed = LockDialogKit::closeThen(_dialog.onVerified);
            co_await closed;
            co_return;
        }
        // Another entry is possible only when fail() returns true. Otherwise the field stays
        // filled and _busy stays set, so onText() starts no further check.
        if (_attempts.fail()) {
            resetInput();
        }
    }

    // Runs once per full entry, with _first telling the passes apart. 123456 is kept on the first
    // pass; 123456 again is stored, while 123457 starts over from the first prompt.
    QCoro::Task<void> setUp(QList<int> entry) {
        if (_first.isEmpty()) {
            _first = entry;
            showPrompt(QStringLiteral("请再输入一次"));
            resetInput();
            co_return;
        }
        if (!AppLockUtil::isSamePassword(_first, entry)) {
            // Emptying _first makes the next entry a first pass again; otherwise it would be
            // compared with the rejected code.
            _first.clear();
            _message->setText(firstPrompt());
            ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("两次密码不一致")));
            resetInput();
            co_return;
        }
        // The store step holds its own copy of the entry and the dialog is passed as a QPointer,
        // so neither depends on this widget staying alive. _busy remains set meanwhile, which
        // keeps further typing from starting a second store.
        QCoro::Task<void> done = LockDialogKit::storeAndClose(
            [entry] { return AppLockUtil::setDigitPassword(entry); }, QPointer<QWidget>(this), _dialog.onSet);
        co_await done;
    }

    void showPrompt(const QString& text) {
        _message->setText(text);
        ErrorZone::spawn(HUDUtil::showToast(text));
    }

    DigitPasswordDialog _dialog;
    QLabel* _message = nullptr;
    DigitCells* _cells = nullptr;
    LockAttempts _attempts;
    // The code from the first set-up pass; empty means that none is waiting to be repeated.
    QList<int> _first;
    bool _busy = false;
};
} // namespace

OverlayEntry* DigitPasswordDialog::show() const {
    // The builder captures a copy, so the caller's object may go out of scope once show() has
    // returned.
    const DigitPasswordDialog copy = *this;
    return OverlayManager::instance().show([copy] { return new DigitPasswordContent(copy); },
                                           LockDialogKit::overlayOptions());
}
