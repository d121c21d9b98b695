/*
 * Builds the quick-message card, opens it in an overlay and passes the typed text to
 * SpellingLogic. The static show() checks the room state first, then hands the overlay manager a
 * builder that wraps a new dialog in a card. While the user types, each text change runs through
 * _limitLength(), which either records the text as accepted or puts back an allowed one. The send
 * button and the Enter key both end in send(), which closes the overlay by its tag only when the
 * logic reports success.
 */
#include "pages/spelling/dialogs/spelling_quick_message_dialog.h"

#include "pages/spelling/spelling_views.h"
#include "platform/router/service_locator.h"
#include "services/rooms/spelling_logic.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The page-colour box around the field.
class QuickMessageBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, ThemeUtil::pageBgColor());
    }
};

} // namespace

SpellingQuickMessageDialog::SpellingQuickMessageDialog(QWidget* parent)
    : QWidget(parent), _logic(ServiceLocator::instance().find<SpellingLogic>()) {
    setObjectName(tag);
    setFixedWidth(380);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(DialogFrame::topBar(QStringLiteral("快捷发言"), [] { dismiss(); }, this));
    auto* box = new QuickMessageBox(this);
    auto* boxRow = new QVBoxLayout(box);
    boxRow->setContentsMargins(10, 6, 10, 6);
    _field = new QPlainTextEdit(box);
    _field->setObjectName(QStringLiteral("quickMessageInput"));
    _field->setPlaceholderText(QStringLiteral("输入房间消息"));
    _field->setFrameShape(QFrame::NoFrame);
    // The viewport must not paint its own background, or it would cover the rounded box drawn by
    // the parent.
    _field->viewport()->setAutoFillBackground(false);
    _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont f = _field->font();
    f.setPixelSize(14);
    _field->setFont(f);
    // 1 to 4 lines.
    _field->setFixedHeight(QFontMetrics(f).lineSpacing() * 4 + 10);
    // Key presses go to the field rather than to this dialog, so Enter has to be caught by a
    // filter before the editor turns it into a new line.
    _field->installEventFilter(this);
    connect(_field, &QPlainTextEdit::textChanged, this, [this] { _limitLength(); });
    boxRow->addWidget(_field);
    auto* boxHost = new QWidget(this);
    auto* hostRow = new QVBoxLayout(boxHost);
    hostRow->setContentsMargins(20, 6, 20, 0);
    hostRow->addWidget(box);
    col->addWidget(boxHost);
    auto* cancel = DialogFrame::plainButton(QStringLiteral("取消"), [] { return ThemeUtil::subtitleColor(); },
                                            [] { dismiss(); }, this);
    cancel->setObjectName(QStringLiteral("quickMessageCancel"));
    auto* sendButton = DialogFrame::plainButton(QStringLiteral("发送"), [] { return ThemeUtil::titleColor(); },
                                                [this] { send(); }, this);
    sendButton->setObjectName(QStringLiteral("quickMessageSend"));
    col->addWidget(DialogFrame::bottomBar({cancel, sendButton}, this));
    ThemeUtil::follow(this, [this] {
        QPalette fp = _field->palette();
        fp.setColor(QPalette::Text, ThemeUtil::titleColor());
        fp.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        fp.setColor(QPalette::Base, Qt::transparent);
        _field->setPalette(fp);
    });
    // Focus waits for the next event loop turn, because the constructor runs before show() puts
    // the dialog into its card. With _field as context, the call is dropped if the field is
    // destroyed first.
    QTimer::singleShot(0, _field, [field = _field] { field->setFocus(); });
}

void SpellingQuickMessageDialog::show() {
    SpellingLogic* logic = ServiceLocator::instance().find<SpellingLogic>();
    if (!logic) {
        return;
    }
    // Without an active joined room on this device there is nothing to write to, so only the entry
    // is refreshed and no overlay opens.
    if (!logic->isJoinedCurrentDeviceActiveRoom()) {
        logic->updateSpellingGlobalEntry();
        return;
    }
    if (SpellingViews::isOpen(tag)) {
        return;
    }
    OverlayManager::instance().show(
        [] {
            auto* card = new DialogCard(380);
            card->setObjectName(QStringLiteral("spellingQuickMessageCard"));
            card->column()->addWidget(new SpellingQuickMessageDialog);
            return card;
        },
        SpellingViews::dialogOptions(tag, 0.25, false));
}

void SpellingQuickMessageDialog::_limitLength() {
    // Input that would pass the limit is refused: the text before it comes back with the caret
    // where it was. A longer text set at once keeps its first characters.
    const QString text = _field->toPlainText();
    // The size counts UTF-16 units, so an emoji outside the basic plane uses two of the 120.
    // Exactly 120 is still accepted.
    if (text.size() <= maxLength) {
        _accepted = text;
        _acceptedCursor = _field->textCursor().position();
        return;
    }
    // setPlainText() below would emit textChanged and re-enter this method, so the field's signals
    // stay blocked until return.
    const QSignalBlocker blocker(_field);
    // With 118 accepted characters, pasting 5 gives 123 and the 118 come back. With nothing
    // accepted yet, pasting 200 keeps the first 120.
    const bool refuse = _accepted.size() <= maxLength && text.size() > _accepted.size() && !_accepted.isEmpty();
    _field->setPlainText(refuse ? _accepted : text.left(maxLength));
    QTextCursor c = _field->textCursor();
    // setPlainText() resets the caret, so it is placed again, and the bound keeps it inside the
    // restored text.
    c.setPosition(refuse ? std::min<int>(_acceptedCursor, _accepted.size()) : maxLength);
    _field->setTextCursor(c);
    _accepted = _field->toPlainText();
    _acceptedCursor = c.position();
}

void SpellingQuickMessageDialog::send() {
    // _logic is a QPointer and turns null if the logic object is destroyed; the dialog then stays
    // open with its text.
    if (_logic && _logic->sendQuickRoomMessage(_field->toPlainText())) {
        dismiss();
    }
}

bool SpellingQuickMessageDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return and keypad Enter both send, while Shift with either falls through to the editor
        // and breaks the line. Returning true consumes the key, so no line break is added to the
        // text.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
