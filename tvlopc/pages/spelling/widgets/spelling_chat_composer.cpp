/*
 * Builds the chat input row and decides when its text is sent, how tall it is and when it loses
 * the focus. A tap on the send control and the Enter key both end in submit(), which hands the
 * text to the callback and clears the field only on success. Each text change runs
 * _onTextChanged(), which recolours the send label and refits the height. One event filter serves
 * two purposes: it watches the whole application for presses outside the composer and the field
 * for Enter.
 */
#include "pages/spelling/widgets/spelling_chat_composer.h"

#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/mouse_hover.h"
#include "widget/text_line_height.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextDocument>

namespace {

constexpr int kComposerMinHeight = 40;
constexpr int kComposerMaxLines = 4;

// The rounded input box behind the field and the send control.
class ComposerBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = ThemeUtil::placeholderColor();
        fill.setAlphaF(0.2);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, fill);
    }
};

} // namespace

SpellingChatComposer::SpellingChatComposer(std::function<bool(const QString&)> onSend, QWidget* parent)
    : QWidget(parent), _onSend(std::move(onSend)) {
    setObjectName(QStringLiteral("chatComposer"));
    setAutoFillBackground(true);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 5, 10, 5);
    auto* box = new ComposerBox(this);
    box->setMinimumHeight(kComposerMinHeight);
    outer->addWidget(box);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(0);

    _field = new QTextEdit(box);
    // Pasted formatting is dropped, so the text keeps the one font size that the height
    // calculation expects.
    _field->setAcceptRichText(false);
    _field->setObjectName(QStringLiteral("chatInput"));
    _field->setPlaceholderText(QStringLiteral("请输入消息"));
    _field->setFrameShape(QFrame::NoFrame);
    _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _field->setLineWrapMode(QTextEdit::WidgetWidth);
    // The field and its viewport stay unfilled so that the tinted ComposerBox behind them shows
    // through.
    _field->viewport()->setAutoFillBackground(false);
    _field->setAutoFillBackground(false);
    QFont f = _field->font();
    f.setPixelSize(14);
    _field->setFont(f);
    TextLineHeight::keep(_field, 140);
    _field->installEventFilter(this);
    DesktopEditableTextContextMenu::install(_field);
    // A press anywhere else in the application takes the caret away from the field.
    qApp->installEventFilter(this);
    row->addWidget(_field, 1, Qt::AlignBottom);

    _send = new MouseHover(box);
    _send->setObjectName(QStringLiteral("chatSend"));
    _send->setAccessibleName(QStringLiteral("发送"));
    _send->setFixedContentSize(QSize(48, 40));
    auto* sendRow = new QHBoxLayout(_send);
    sendRow->setContentsMargins(0, 0, 0, 0);
    _sendLabel = new QLabel(QStringLiteral("发送"), _send);
    _sendLabel->setAlignment(Qt::AlignCenter);
    QFont sf = _sendLabel->font();
    sf.setPixelSize(13);
    sf.setWeight(QFont::Medium);
    _sendLabel->setFont(sf);
    sendRow->addWidget(_sendLabel);
    _send->setOnTap([this](QWidget*, QPoint) { submit(); });
    row->addWidget(_send, 0, Qt::AlignBottom);

    connect(_field, &QTextEdit::textChanged, this, [this] { _onTextChanged(); });
    ThemeUtil::follow(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ThemeUtil::containerColor());
        setPalette(pal);
        QPalette fp = _field->palette();
        fp.setColor(QPalette::Text, ThemeUtil::titleColor());
        fp.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        fp.setColor(QPalette::Base, Qt::transparent);
        _field->setPalette(fp);
        // The send label's colour depends on both the theme and the text, so a theme change has to
        // run the text update too.
        _onTextChanged();
    });
    _fitHeight();
}

bool SpellingChatComposer::canSend() const {
    return !_field->toPlainText().trimmed().isEmpty();
}

void SpellingChatComposer::_onTextChanged() {
    const bool enabled = canSend();
    QPalette pal = _sendLabel->palette();
    pal.setColor(QPalette::WindowText, enabled ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
    _sendLabel->setPalette(pal);
    // Only the look changes here; a tap on blank text still reaches submit(), which ignores it.
    _send->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _fitHeight();
}

void SpellingChatComposer::_fitHeight() {
    // 1 to 4 lines of 14 px at 1.4; longer text scrolls inside.
    const int line = TextLineHeight::lineHeight(_field, 140);
    int lines = 0;
    QTextDocument* doc = _field->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // A block that has not been laid out yet reports no lines and counts as one, so an empty
        // field is still one line high.
        lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    }
    lines = std::clamp(lines, 1, kComposerMaxLines);
    // The 12 px are room around the text. With a line of 20 px, one line needs 32 and gets the
    // minimum of 40, two lines get 52, and four or more get 92.
    const int h = std::max(kComposerMinHeight, lines * line + 12);
    _field->setFixedHeight(h);
    _field->setVerticalScrollBarPolicy(lines >= kComposerMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void SpellingChatComposer::submit() {
    if (!canSend()) {
        return;
    }
    const QString text = _field->toPlainText();
    // Clearing fires textChanged, which shrinks the field and greys the label again. A refused
    // send leaves the text for another try.
    if (_onSend && _onSend(text)) {
        _field->clear();
    }
    _field->setFocus();
}

SpellingChatComposer::~SpellingChatComposer() {
    // Ends the application-wide filter first, so that no event reaches eventFilter() while the
    // child widgets are torn down.
    qApp->removeEventFilter(this);
}

bool SpellingChatComposer::_pressIsOutside(const QPoint& globalPos) const {
    // The field's open context menu counts as inside, otherwise choosing an entry would take the
    // focus from the text it acts on. The menu pointer may be null when none is open, hence the
    // check in the loop.
    for (const QWidget* inside : {static_cast<const QWidget*>(_field), static_cast<const QWidget*>(_send),
                                  static_cast<const QWidget*>(DesktopEditableTextContextMenu::openMenu(_field))}) {
        if (inside && inside->isVisible() && inside->rect().contains(inside->mapFromGlobal(globalPos))) {
            return false;
        }
    }
    return true;
}

bool SpellingChatComposer::eventFilter(QObject* watched, QEvent* event) {
    // The application filter also sees events sent to window objects that are not widgets;
    // isWidgetType() leaves those out.
    if (event->type() == QEvent::MouseButtonPress && _field->hasFocus() && watched->isWidgetType()) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (_pressIsOutside(press->globalPosition().toPoint())) {
            _field->clearFocus();
        }
        // The press is only observed and goes on to the widget it was meant for.
        return false;
    }
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Enter is left to the field, which breaks the line. Only Shift is tested, so Enter
        // on the keypad sends as well.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            submit();
            // Consumes the key; otherwise the field would also insert a line break after the send.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
