/*
 * Draws a small rounded text label and places it on its own, over another widget's corner, or in a
 * row after a title. The label and the title text measure, elide and paint with one stored font,
 * so their size hints agree with what is drawn. The two containers create a label only for
 * non-empty text, so their chip pointer can be null. The badge positions its parts by hand on
 * resize, while the title leaves that to a row layout.
 */
#include "widget/content_visibility_badge.h"

#include "utils/theme_util.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(opacity);
    return c;
}
}  // namespace

ContentVisibilityChip::ContentVisibilityChip(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
    _font = font();
    _font.setPixelSize(fontPixelSize);
    _font.setWeight(QFont::Medium);
    // Maximum lets a layout squeeze the chip towards minimumSizeHint() but not stretch it past
    // sizeHint().
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ContentVisibilityChip::sizeHint() const {
    const QFontMetrics fm(_font);
    // The spare pixel keeps rounding from eliding a text that fits: a 40 px text gives 40 + 8 + 1
    // = 49, and visibleText() then has 41 to fill.
    return {fm.horizontalAdvance(_text) + 2 * paddingX + 1, fm.height() + 2 * paddingY};
}

QSize ContentVisibilityChip::minimumSizeHint() const {
    const QFontMetrics fm(_font);
    return {fm.horizontalAdvance(QStringLiteral("…")) + 2 * paddingX + 1, fm.height() + 2 * paddingY};
}

QString ContentVisibilityChip::visibleText() const {
    // Below 8 px the padding exceeds the width, so the room is held at zero.
    return QFontMetrics(_font).elidedText(_text, Qt::ElideRight, qMax(0, width() - 2 * paddingX));
}

void ContentVisibilityChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor title = ThemeUtil::titleColor();
    // A 0.5 px pen reaches 0.25 px to either side of the outline; this inset keeps the whole
    // stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    p.fillPath(path, ThemeUtil::containerColor());
    p.setPen(QPen(withOpacity(title, ThemeUtil::isDarkMode() ? 0.16 : 0.12), 0.5));
    p.drawPath(path);
    p.setFont(_font);
    p.setPen(withOpacity(title, 0.76));
    p.drawText(rect().adjusted(paddingX, 0, -paddingX, 0), Qt::AlignCenter, visibleText());
}

ContentVisibilityBadge::ContentVisibilityBadge(const QString& text, QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child) {
    if (_child) {
        // From here the badge owns the child, and Qt deletes them together.
        _child->setParent(this);
    }
    if (!text.isEmpty()) {
        _chip = new ContentVisibilityChip(text, this);
        _chip->raise();
    }
    setSizePolicy(_child ? QSizePolicy::Expanding : QSizePolicy::Maximum,
                  _child ? QSizePolicy::Expanding : QSizePolicy::Fixed);
}

QSize ContentVisibilityBadge::sizeHint() const {
    if (_child) {
        return _child->sizeHint();
    }
    return _chip ? _chip->sizeHint() : QSize(0, 0);
}

QSize ContentVisibilityBadge::minimumSizeHint() const {
    if (_child) {
        return _child->minimumSizeHint();
    }
    return _chip ? _chip->minimumSizeHint() : QSize(0, 0);
}

void ContentVisibilityBadge::resizeEvent(QResizeEvent*) {
    if (_child) {
        _child->setGeometry(rect());
    }
    if (!_chip) {
        return;
    }
    if (_child) {
        // Over the cover's corner; the chip may reach past the view's edges (not clipped by
        // the cover).
        const QSize hint = _chip->sizeHint();
        // The chip narrows before it crosses the right edge: in a 40 px badge a chip wanting 49
        // gets 34 and elides its text.
        _chip->setGeometry(inset, inset, qMin(hint.width(), qMax(0, width() - inset)), hint.height());
        _chip->raise();
    } else {
        _chip->setGeometry(0, 0, width(), qMin(height(), _chip->sizeHint().height()));
    }
}

class ContentVisibilityTitle::TitleText : public QWidget {
public:
    TitleText(const QString& text, ContentVisibilityTitleStyle style, QWidget* parent)
        : QWidget(parent), _text(text), _style(std::move(style)) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QString visible() const {
        return QFontMetrics(_style.font).elidedText(_text, Qt::ElideRight, width());
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(_style.font);
        return {fm.horizontalAdvance(_text) + 1, fm.height()};
    }
    // The zero width lets the row squeeze the title away entirely before the chip loses any space.
    QSize minimumSizeHint() const override { return {0, QFontMetrics(_style.font).height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(_style.font);
        p.setPen(_style.color);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, visible());
    }

private:
    QString _text;
    ContentVisibilityTitleStyle _style;
};

ContentVisibilityTitle::ContentVisibilityTitle(const QString& title, const QString& badgeText,
                                               ContentVisibilityTitleStyle style, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    _title = new TitleText(title, std::move(style), this);
    row->addWidget(_title, 1);
    if (!badgeText.isEmpty()) {
        _chip = new ContentVisibilityChip(badgeText, this);
        // Replaces the chip's own Maximum policy so that only the title shrinks. A title wanting
        // 61 and a chip wanting 49 need 116 with the gap; at 100 the title gets 45 and the chip
        // keeps 49.
        _chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(_chip, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QString ContentVisibilityTitle::visibleTitle() const {
    return _title->visible();
}
