/*
 * Lays its children out left to right and starts a new line when the next one does not fit. One
 * pass, arrange, serves both measuring and placing, so the height reported to the parent layout
 * agrees with where a resize puts the children.
 */
#include "pages/book/characters/widgets/character_wrap_row.h"

#include <algorithm>

CharacterWrapRow::CharacterWrapRow(int spacing, QWidget* parent, int lineSpacing)
    : QWidget(parent), _spacing(spacing), _lineSpacing(lineSpacing < 0 ? spacing : lineSpacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CharacterWrapRow::addWidget(QWidget* child) {
    child->setParent(this);
    _children.append(child);
    child->show();
    updateGeometry();
}

int CharacterWrapRow::arrange(int width, bool apply) const {
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (QWidget* child : _children) {
        const QSize s = child->sizeHint().expandedTo(child->minimumSize());
        // The first child of a line stays there even when it is wider than the line. At width 100
        // with spacing 8 and two children 50 wide, the second would run from 58 to 108, so it
        // wraps.
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += lineHeight + _lineSpacing;
            lineHeight = 0;
        }
        if (apply) {
            child->setGeometry(QRect(QPoint(x, y), s));
        }
        x += s.width() + _spacing;
        lineHeight = std::max(lineHeight, s.height());
    }
    return _children.isEmpty() ? 0 : y + lineHeight;
}

int CharacterWrapRow::heightForWidth(int width) const {
    return arrange(width, false);
}

QSize CharacterWrapRow::sizeHint() const {
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

QSize CharacterWrapRow::minimumSizeHint() const {
    return {0, heightForWidth(width() > 0 ? width() : 300)};
}

void CharacterWrapRow::resizeEvent(QResizeEvent*) {
    arrange(width(), true);
}
