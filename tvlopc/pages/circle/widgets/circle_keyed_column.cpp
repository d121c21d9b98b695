/*
 * Empties the layout on each sync and fills it again in the new order, taking a row's widget over
 * when key and snapshot both match and building it otherwise. What stays behind in _rows is then
 * dropped, and _rows, _order and _footer describe the new state.
 */
#include "pages/circle/widgets/circle_keyed_column.h"

#include <QVBoxLayout>

CircleKeyedColumn::CircleKeyedColumn(int spacing, QWidget* parent) : QWidget(parent) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(spacing);
}

QList<QWidget*> CircleKeyedColumn::rowWidgets() const {
    QList<QWidget*> out;
    for (qint64 key : _order) {
        if (QWidget* w = _rows.value(key).widget) {
            out << w;
        }
    }
    return out;
}

void CircleKeyedColumn::sync(const QList<Row>& rows, QWidget* footer) {
    while (QLayoutItem* item = _layout->takeAt(0)) {
        delete item; // the widgets stay; the ones no longer listed go below
    }
    QHash<qint64, Slot> kept;
    QList<qint64> order;
    for (const Row& row : rows) {
        // A second row with the same key is dropped: the key's slot has already moved to kept, so
        // going on would build another widget and lose track of the first.
        if (kept.contains(row.key)) {
            continue;
        }
        Slot slot = _rows.take(row.key);
        if (!slot.widget || slot.snapshot != row.snapshot) {
            if (slot.widget) {
                slot.widget->hide();
                // Deleted later, not at once, as the sync may have been started by a handler of
                // this very row.
                slot.widget->deleteLater();
            }
            slot.widget = row.build(this);
            slot.snapshot = row.snapshot;
        }
        _layout->addWidget(slot.widget);
        slot.widget->show();
        kept.insert(row.key, slot);
        order << row.key;
    }
    for (const Slot& gone : std::as_const(_rows)) {
        if (gone.widget) {
            gone.widget->hide();
            gone.widget->deleteLater();
        }
    }
    _rows = kept;
    _order = order;
    if (_footer && _footer != footer) {
        _footer->hide();
        _footer->deleteLater();
    }
    _footer = footer;
    if (footer) {
        footer->setParent(this);
        _layout->addWidget(footer);
        footer->show();
    }
    _layout->addStretch(1);
}
