/*
 * Paints a plain strip of fixed height; the separator is drawn second because the background fill
 * covers the whole widget.
 */
#include "pages/memo/widgets/memo_bottom_bar.h"

#include "utils/theme_util.h"

#include <QPainter>

MemoBottomBar::MemoBottomBar(QWidget* parent) : QWidget(parent) { setFixedHeight(52); }

void MemoBottomBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerColor());
    p.fillRect(QRect(0, 0, width(), 1), ThemeUtil::containerSeparatorColor());
}
