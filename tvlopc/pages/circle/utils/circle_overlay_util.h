#pragma once
// The community's anchored popup menu: rows placed under (or above) the clicked view, or at
// the pointer, one pick handed back as the result. At most one menu is open; opening another,
// clicking outside or closing the overlay completes the open one with none.
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

template <class T> struct CircleOverlayMenuEntry {
    std::optional<T> value;
    std::function<QWidget*()> content; // an item row's view
    std::optional<QString> headerText;
    bool divider = false;
    bool enabled = true;
    double height = 44;

    static CircleOverlayMenuEntry dividerEntry() {
        CircleOverlayMenuEntry e;
        e.divider = true;
        e.enabled = false;
        e.height = 12;
        return e;
    }
};

// One row as the menu shows it, whatever the value type.
struct CircleOverlayMenuRow {
    enum class Kind { divider, header, item };
    Kind kind = Kind::item;
    std::function<QWidget*()> content;
    QString headerText;
    bool pickable = false;
    double height = 44;
};

class CircleOverlayUtil {
public:
    static constexpr const char* tagPrefix = "circle_overlay_menu_";
    static constexpr int margin = 8;
    static constexpr int maxPanelHeight = 360;

    template <class T>
    static QCoro::Task<std::optional<T>> showMenu(QWidget* anchor, QList<CircleOverlayMenuEntry<T>> entries,
                                                  double width, std::optional<QPoint> position = std::nullopt) {
        QList<CircleOverlayMenuRow> rows;
        QList<std::optional<T>> values;
        for (const CircleOverlayMenuEntry<T>& e : entries) {
            CircleOverlayMenuRow row;
            row.height = e.height;
            if (e.divider) {
                row.kind = CircleOverlayMenuRow::Kind::divider;
            } else if (e.headerText) {
                row.kind = CircleOverlayMenuRow::Kind::header;
                row.headerText = *e.headerText;
            } else {
                row.content = e.content;
                row.pickable = e.enabled && e.value.has_value();
            }
            rows.append(row);
            values.append(e.value);
        }
        QCoro::Task<std::optional<int>> showing = _showRows(anchor, std::move(rows), width, position);
        const std::optional<int> picked = co_await showing;
        if (!picked) {
            co_return std::nullopt;
        }
        const std::optional<T> value = values.value(*picked);
        co_return value;
    }

    // Where the panel goes, in the overlay's coordinates: under the anchor's right edge, above
    // it when there is no room below, else at the position (or 8, 8); kept 8 px inside.
    static QRect _placement(const std::optional<QRect>& anchorRect, const std::optional<QPoint>& position,
                            double width, double entriesHeight, QSize window);
    // The tag of the menu now open; empty when none is.
    static QString openTag();
    // The index of the picked row; none when the menu closed without a pick.
    static QCoro::Task<std::optional<int>> _showRows(QPointer<QWidget> anchor, QList<CircleOverlayMenuRow> rows,
                                                     double width, std::optional<QPoint> position);
};
