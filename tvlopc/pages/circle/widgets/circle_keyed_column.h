#pragma once
// A column of rows keyed by record id that rebuilds only the rows whose record changed: a
// like or follow redraws its own card while the other cards stay the same widgets (their
// hover, images and scroll position with them). A trailing footer is replaced on each sync.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QVBoxLayout;

class CircleKeyedColumn : public QWidget {
    Q_OBJECT
public:
    struct Row {
        qint64 key = 0;
        QByteArray snapshot; // what the row shows; a changed snapshot rebuilds the row
        std::function<QWidget*(QWidget* parent)> build;
    };
    explicit CircleKeyedColumn(int spacing, QWidget* parent = nullptr);
    // Rows in this order; the footer (may be null) goes last.
    void sync(const QList<Row>& rows, QWidget* footer);
    QWidget* rowWidget(qint64 key) const { return _rows.value(key).widget; }
    QList<QWidget*> rowWidgets() const;

private:
    struct Slot {
        QPointer<QWidget> widget;
        QByteArray snapshot;
    };
    QVBoxLayout* _layout;
    QHash<qint64, Slot> _rows;
    QList<qint64> _order;
    QPointer<QWidget> _footer;
};
