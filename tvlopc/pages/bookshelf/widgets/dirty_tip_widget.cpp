/*
 * Paints a text link whose visibility follows the sync engine's dirty flag. rebuild reads the flag
 * at construction and after every DirtyDataUpdateEvent and keeps it in _tipShown; event applies
 * that value again when the widget gets a new parent.
 */
#include "pages/bookshelf/widgets/dirty_tip_widget.h"

#include "event/events.h"
#include "pages/bookshelf/dialogs/data_sync_dialog.h"
#include "services/sync/sync_util.h"
#include "utils/theme_util.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

namespace {
// Used both for measuring and for painting, so the fixed width fits the drawn text.
QFont dirtyTipFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(12);
    f.setUnderline(true);
    return f;
}
} // namespace

DirtyTipWidget::DirtyTipWidget(QWidget* parent) : MouseHover(parent) {
    setObjectName(QStringLiteral("DirtyTipWidget"));
    setOnTap([this](QWidget*, QPoint) { click(); });
    setAccessibleName(text());
    const int width = int(std::ceil(QFontMetricsF(dirtyTipFont(font())).horizontalAdvance(text()))) + 12;
    setFixedSize(width, 28);
    // The guarded pointer turns null with the widget, so a late event does nothing.
    QPointer<DirtyTipWidget> self = this;
    _subscription = eventBus().on<DirtyDataUpdateEvent>([self](const DirtyDataUpdateEvent&) {
        if (self) {
            self->rebuild();
        }
    });
    rebuild();
}

void DirtyTipWidget::rebuild() {
    // An empty box (taking no room) while nothing waits for upload.
    _tipShown = SyncUtil::flags().isExistsDirty;
    if (parentWidget()) {
        setVisible(_tipShown); // without a parent showing would open a window
    }
    update();
}

bool DirtyTipWidget::event(QEvent* e) {
    const bool handled = MouseHover::event(e);
    // Qt hides a widget that is given a new parent, so the wanted visibility is put back here; it
    // is also the first chance for a tip built without one.
    if (e->type() == QEvent::ParentChange && parentWidget()) {
        setVisible(_tipShown);
    }
    return handled;
}

void DirtyTipWidget::click() {
    if (isTipShown()) {
        DataSyncDialog::show();
    }
}

void DirtyTipWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isHovering()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 2, 2);
        p.fillPath(shape, ThemeUtil::containerSeparatorColor());
    }
    p.setFont(dirtyTipFont(font()));
    p.setPen(ThemeUtil::errorColor());
    p.drawText(rect(), Qt::AlignCenter, text());
}
