/*
 * Declares a layout whose height depends on its width, so a parent layout asks heightForWidth
 * before it settles the geometry.
 */
#pragma once
// Items side by side, wrapping onto new lines when the width runs out (tags, reason chips).
#include <QLayout>
#include <QList>

class CircleWrapLayout : public QLayout {
public:
    CircleWrapLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~CircleWrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(_items.size()); }
    // An index out of range gives null, which Qt relies on to end a walk over the items.
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run that moves nothing. The rect's height can be 0 because arrange never reads it.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> _items;
    int _hSpacing;
    int _vSpacing;
};
