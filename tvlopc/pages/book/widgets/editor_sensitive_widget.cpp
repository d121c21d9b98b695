/*
 * Paints a small rounded badge with the number of flagged words in one pane and turns a left click
 * into a scroll to the first of them. Changes in the config, the tab and the sensitive logic all
 * lead to _rebuild, which compares the fresh label with the last one before it measures, moves and
 * shows the badge. The owner hands in the area through place, which keeps it so that a later
 * _rebuild can position the badge alone. An empty label means hidden.
 */
#include "pages/book/widgets/editor_sensitive_widget.h"

#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_sensitive_logic.h"
#include "utils/theme_util.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace {
QFont eswFont(const QWidget* w) {
    QFont f = w->font();
    f.setPixelSize(9);
    f.setWeight(QFont::Medium);
    return f;
}
}  // namespace

EditorSensitiveWidget::EditorSensitiveWidget(QString paneId, EditorBodyTabManagerLogic* manager,
                                             EditorConfigLogic* config, QWidget* parent)
    : PressableWidget(parent), _paneId(std::move(paneId)), _manager(manager), _config(config) {
    setObjectName(QStringLiteral("editorSensitiveBar"));
    setCursor(Qt::PointingHandCursor);
    PressControl::updateFocusPolicy(this, true);
    if (_manager) {
        _tab = _manager->getTabLogic(_paneId);
        _sensitive = _manager->getSensitiveLogic(_paneId);
    }
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, &EditorSensitiveWidget::_rebuild);
    }
    if (_tab) {
        connect(_tab, &EditorBodyTabLogic::updated, this, &EditorSensitiveWidget::_rebuild);
    }
    if (_sensitive) {
        connect(_sensitive, &EditorSensitiveLogic::changed, this, &EditorSensitiveWidget::_rebuild);
    }
    ThemeUtil::follow(this, [this] { update(); });
    _rebuild();
}

int EditorSensitiveWidget::count() const {
    if (!_tab || !_config || !_config->isSensitiveHighlight()) {
        return 0;
    }
    // Title and body are counted apart and added: 2 in the title and 3 in the body show as 5.
    return int(_tab->titleController().sensitiveAnnotations().size() +
               _tab->contentController().sensitiveAnnotations().size());
}

QString EditorSensitiveWidget::label() const {
    const int n = count();
    return n > 0 ? QStringLiteral("敏感词: %1个").arg(n) : QString();
}

void EditorSensitiveWidget::place(const QRect& area) {
    // Stored even when there is no label to place, so the badge finds its corner once words
    // appear.
    _area = area;
    const QString text = label();
    if (text.isEmpty()) {
        return;
    }
    const QSize size(QFontMetrics(eswFont(this)).horizontalAdvance(text) + 12, 18);
    // QRect::right() and bottom() name the last pixel inside, hence the + 1. In an area of 800 x
    // 600 at the origin, a 60 px text gives a 72 x 18 badge at x 800 - 15 - 72 = 713, y 600 - 10 -
    // 18 = 572.
    setGeometry(area.right() + 1 - rightMargin - size.width(), area.bottom() + 1 - bottomMargin - size.height(),
                size.width(), size.height());
    raise();
}

void EditorSensitiveWidget::_rebuild() {
    const QString text = label();
    const bool shown = !text.isEmpty();
    // The logic reports every key; one that keeps the count measures, moves and repaints nothing.
    // The bar only goes back on top of what was raised over it since.
    if (_shownLabel && text == *_shownLabel && shown == !isHidden()) {
        if (shown && parentWidget() && parentWidget()->children().constLast() != this) raise();
        return;
    }
    _shownLabel = text;
    setAccessibleName(text);
    if (shown) {
        place(_area);
    }
    setVisible(shown);
    update();
}

void EditorSensitiveWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::withAlpha(ThemeUtil::titleColor().rgba(), 0.85));
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    p.setFont(eswFont(this));
    p.setPen(ThemeUtil::containerColor());
    p.drawText(rect(), Qt::AlignCenter, label());
}

void EditorSensitiveWidget::mousePressEvent(QMouseEvent* e) {
    // Accepting the press keeps it from the editor below and brings the matching release here.
    e->accept();
}

void EditorSensitiveWidget::mouseReleaseEvent(QMouseEvent* e) {
    // Letting go outside the badge cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

void EditorSensitiveWidget::press() {
    if (_sensitive) _sensitive->scrollToFirstSensitive();
}
