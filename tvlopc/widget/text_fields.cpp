/*
 * Builds two styled wrappers around a frameless QLineEdit: the wrapper paints the box or the
 * bottom rule, the edit draws text on a transparent base. The constructors set font, palette,
 * input filters and context menu, and ThemeUtil::follow holds the palette code. In the boxed
 * field, focus changes of the inner edit come back through an event filter and repaint the border.
 * Callers reach the text through edit().
 */
#include "widget/text_fields.h"

#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QValidator>
#include <algorithm>

CenteredSingleLineTextField::CenteredSingleLineTextField(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)) {
    setFixedHeight(_o.height);
    _edit = new QLineEdit(this);
    _edit->setFrame(false);
    _edit->setTextMargins(0, 0, 0, 0);
    QFont f = _edit->font();
    f.setPixelSize(_o.fontSize);
    _edit->setFont(f);
    _edit->setPlaceholderText(_o.hintText);
    // Colours left unset in the options are looked up in the theme inside the callback, not once
    // at construction. Starting from the edit's own palette keeps the roles not set here.
    ThemeUtil::follow(_edit, [this] {
        QPalette pal = _edit->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, _o.textColor.isValid() ? _o.textColor : ThemeUtil::titleColor());
        pal.setColor(QPalette::PlaceholderText,
                     _o.hintColor.isValid() ? _o.hintColor : ThemeUtil::placeholderColor());
        QColor sel = _o.cursorColor.isValid() ? _o.cursorColor : ThemeUtil::titleColor();
        // The selection is a 20% tint of cursorColor, light enough for HighlightedText to keep the
        // normal text colour.
        sel.setAlphaF(0.2);
        pal.setColor(QPalette::Highlight, sel);
        pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
        _edit->setPalette(pal);
    });
    _edit->setEnabled(_o.enabled);
    // Spaces are allowed and the length is unlimited; what remains is the digit or decimal filter
    // of keyboardType.
    TextInputFilters{false, -1, _o.keyboardType}.install(_edit);
    if (_o.enabled) {
        DesktopEditableTextContextMenu::install(_edit);
    } else {
        _edit->setContextMenuPolicy(Qt::NoContextMenu);
    }
    _edit->installEventFilter(this);
}

double CenteredSingleLineTextField::inset() const {
    // Unrounded and without verticalOffset: 36 high with 1.2 × 14 gives (36 − 16.8) / 2 = 9.6. A
    // line taller than the box gives 0.
    return std::max(0.0, (_o.height - _o.lineHeight * _o.fontSize) / 2);
}

std::optional<TextFieldBorder> CenteredSingleLineTextField::currentBorder() const {
    // A focused field without a focusedBorder falls back to the normal border, which may itself be
    // unset.
    if (_edit->hasFocus() && _o.focusedBorder)
        return _o.focusedBorder;
    return _o.border;
}

void CenteredSingleLineTextField::resizeEvent(QResizeEvent*) {
    // The line box is lineHeight × fontSize, centred; a box lower than that overflows evenly.
    const int line = qRound(_o.lineHeight * _o.fontSize);
    // With the defaults, line is qRound(16.8) = 17 and top is qRound(9.5) = 10. A positive
    // verticalOffset moves the text down.
    const int top = qRound((_o.height - line) / 2.0 + _o.verticalOffset);
    _edit->setGeometry(_o.horizontalPadding, top, width() - 2 * _o.horizontalPadding, line);
}

bool CenteredSingleLineTextField::eventFilter(QObject* watched, QEvent* event) {
    // The border belongs to this widget, so a focus change of the child alone would not redraw it.
    // The event is passed on, not consumed.
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void CenteredSingleLineTextField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(_o.background);
    const auto border = currentBorder();
    p.setPen(border ? QPen(border->color, border->width) : QPen(Qt::NoPen));
    // A pen is centred on its path, so the rectangle shrinks by half the pen width to keep the
    // whole border inside the widget.
    const double half = border ? border->width / 2 : 0;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), _o.cornerRadius, _o.cornerRadius);
}

UnderlineTextField::UnderlineTextField(const QString& hintText, int maxLength, bool obscure,
                                       TextKeyboardType keyboardType, QWidget* prefix, QWidget* suffix,
                                       QWidget* parent)
    : QWidget(parent), _keyboardType(keyboardType) {
    setFixedHeight(50);
    auto* row = new QHBoxLayout(this);
    // The bottom margin keeps the last pixel row free of children, which would otherwise cover the
    // rule drawn in paintEvent().
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    if (prefix)
        row->addWidget(prefix);
    _edit = new QLineEdit(this);
    _edit->setFrame(false);
    QFont f = _edit->font();
    f.setPixelSize(14);
    _edit->setFont(f);
    _edit->setPlaceholderText(hintText);
    ThemeUtil::follow(_edit, [edit = _edit] {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, ThemeUtil::titleColor());
        pal.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        edit->setPalette(pal);
    });
    if (obscure) {
        _edit->setEchoMode(QLineEdit::Password);
    }
    TextInputFilters{true, maxLength, keyboardType}.install(_edit);
    DesktopEditableTextContextMenu::install(_edit);
    row->addWidget(_edit, 1);
    if (suffix)
        row->addWidget(suffix);
}

void UnderlineTextField::setFieldEnabled(bool enabled) {
    _edit->setEnabled(enabled);
    _edit->setContextMenuPolicy(enabled ? Qt::CustomContextMenu : Qt::NoContextMenu);
}

void UnderlineTextField::setMaxLength(int maxLength) {
    // Fetched before install() puts a new validator in its place. The old one is a child of the
    // edit and would otherwise live as long as the edit does.
    const QValidator* old = _edit->validator();
    TextInputFilters{true, maxLength, _keyboardType}.install(_edit);
    delete old;
}

void UnderlineTextField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
}
