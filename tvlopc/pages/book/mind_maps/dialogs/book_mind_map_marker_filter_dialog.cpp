/*
 * Shows a checklist of markers in an overlay and reports the chosen ids after each click. The
 * content widget first gathers its rows, node counts and starting selection, then draws itself
 * from them. A tap changes the selection and ends in notify(), which rebuilds the whole list and
 * hands the new set to the callback. Rows hold no state of their own, so what they show comes from
 * the selection at the last rebuild.
 */
#include "pages/book/mind_maps/dialogs/book_mind_map_marker_filter_dialog.h"

#include "pages/book/mind_maps/dialogs/book_mind_map_marker_dialog.h"
#include "utils/mind_map/mind_map_node_marker.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

void BookMindMapMarkerFilterDialog::show() const {
    // The members are copied into locals so that the builder lambda captures these and not this;
    // it stays usable when the dialog object is gone before the overlay calls it.
    const auto config = _config;
    const auto root = _root;
    const auto initial = _initial;
    const auto onChanged = _onChanged;
    MindMapMarkerDialogKit::show(tag, QStringLiteral("筛选节点标记"), 380, 600, [=]() -> QWidget* {
        return new _FilterDialogContent(config, root, initial, onChanged);
    });
}

_FilterDialogContent::_FilterDialogContent(const MindMapNodeMarkerConfig& config, const mindmap::NodePtr& root,
                                           const QSet<QString>& initialFilter,
                                           BookMindMapMarkerFilterDialog::ChangeCallback onChanged, QWidget* parent)
    : QWidget(parent), _onChanged(std::move(onChanged)), _allIds(MindMapNodeMarker::allFilterIds(config)),
      _counts(MindMapNodeMarker::counts(root)) {
    setObjectName(QStringLiteral("mindMapMarkerFilterDialog"));
    for (const auto& builtin : MindMapNodeMarkerDefinition::builtins())
        _rows.append({builtin.id, builtin.name, builtin.color});
    for (const auto& item : config.items)
        _rows.append({item.id, item.name, item.color});
    // The unmarked row comes last, after the built-in and the custom markers. Its colour is left
    // invalid on purpose, which the painter turns into the placeholder colour.
    _rows.append({MindMapNodeMarker::unmarkedFilterId, QStringLiteral("未标记"), QColor()});
    // Ids of markers that are gone fall out of the working selection.
    for (const QString& id : initialFilter) {
        if (_allIds.contains(id))
            _selected.insert(id);
    }
    _list = MindMapMarkerDialogKit::scrollingList(this);
    rebuild();
}

void _FilterDialogContent::rebuild() {
    MindMapMarkerDialogKit::clear(_list);
    auto* hint = new QLabel(QStringLiteral("选中的节点正常显示，其他节点会弱化；上下文分支仍会保留。"));
    hint->setWordWrap(true);
    QFont hf = hint->font();
    hf.setPixelSize(13);
    hint->setFont(hf);
    QPalette hp = hint->palette();
    hp.setColor(QPalette::WindowText, ThemeUtil::mutedTextColor());
    hint->setPalette(hp);
    _list->addWidget(hint);

    int total = 0;
    // The counts are taken once in the constructor, so the numbers stay as they were when the
    // dialog opened, however often the list is rebuilt.
    for (int n : _counts)
        total += n;
    QPointer<_FilterDialogContent> self(this);
    const auto addRow = [&](const QString& objectName, const QString& name, std::optional<QColor> dot, int count,
                            bool checked, std::function<void()> toggle) {
        auto* r = new MouseHover;
        r->setObjectName(objectName);
        r->setFixedHeight(42);
        r->setCursor(Qt::PointingHandCursor);
        r->setProperty("checked", checked);
        r->setProperty("count", count);
        r->setAccessibleName(QStringLiteral("%1，%2 个节点").arg(name).arg(count));
        r->setPainter([name, dot, count, checked](QPainter& p, const QRect& rect, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            if (hovering) {
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::pageBgColor());
                p.drawRoundedRect(QRectF(rect), 8, 8);
            }
            int left = rect.left() + 12;
            // There are three cases: no value (the select-all row) draws no dot and keeps the name
            // at 12 px, an invalid colour draws a grey placeholder dot, and a valid one is used as
            // it is. A dot moves the name 22 px to the right.
            if (dot) {
                QColor c = dot->isValid() ? *dot : ThemeUtil::placeholderColor();
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.drawEllipse(QRectF(left, rect.center().y() - 5, 10, 10));
                left += 22;
            }
            QFont f;
            f.setPixelSize(14);
            p.setFont(f);
            p.setPen(ThemeUtil::titleColor());
            p.drawText(QRect(left, rect.top(), rect.right() - left - 80, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       name);
            p.setPen(ThemeUtil::mutedTextColor());
            // Measured from the right edge, the box spans 30 to 14 px, the count ends at 44 and
            // the name ends at 80. Changing one of these offsets means checking the other two, or
            // the texts run into each other.
            p.drawText(rect.adjusted(0, 0, -44, 0), Qt::AlignRight | Qt::AlignVCenter, QString::number(count));
            // The check box: filled in the title colour when checked, an outline otherwise.
            const QRectF box(rect.right() - 30, rect.center().y() - 8, 16, 16);
            if (checked) {
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::titleColor());
                p.drawRoundedRect(box, 3, 3);
                p.setPen(QPen(ThemeUtil::pageBgColor(), 2));
                p.drawPolyline(QPolygonF{box.topLeft() + QPointF(4, 8), box.topLeft() + QPointF(7, 11),
                                         box.topLeft() + QPointF(12, 5)});
            } else {
                p.setPen(QPen(ThemeUtil::placeholderColor(), 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
            }
        });
        r->setOnTap([self, toggle](QWidget*, QPoint) {
            if (self)
                toggle();
        });
        _list->addWidget(r);
    };
    // Equal sizes stand for "all selected". This holds as long as the selection has no id outside
    // _allIds, which is why the constructor drops unknown ids, and _allIds has no duplicates.
    addRow(QStringLiteral("filterRow:all"), QStringLiteral("全选"), std::nullopt, total,
           _selected.size() == _allIds.size(), [this] { _toggleAll(); });
    for (const Row& row : _rows) {
        const QString id = row.id;
        addRow(QStringLiteral("filterRow:") + id, row.name, row.color, _counts.value(id), _selected.contains(id),
               [this, id] { _toggle(id); });
    }
    _list->addStretch(1);
}

void _FilterDialogContent::_toggle(const QString& id) {
    // QSet::remove returns false when the id was absent, so one lookup decides between taking it
    // out and putting it in.
    if (!_selected.remove(id))
        _selected.insert(id);
    notify();
}

// A partial selection is filled up first: with 3 of 8 ids chosen, one tap gives 8 and the next
// gives none.
void _FilterDialogContent::_toggleAll() {
    _selected = _selected.size() == _allIds.size() ? QSet<QString>{} : QSet<QString>(_allIds.begin(), _allIds.end());
    notify();
}

// The rows are rebuilt before the callback runs, so the dialog already shows the set that the page
// receives. The callback stays the last step, since it may lead to the dialog being closed.
void _FilterDialogContent::notify() {
    rebuild();
    if (_onChanged)
        _onChanged(_selected);
}
