#pragma once
// Children side by side at their preferred sizes, wrapping onto further lines (tag chips,
// colour circles).
#include <QWidget>

class CharacterWrapRow : public QWidget {
public:
    // lineSpacing: between lines; -1 takes the spacing between children.
    explicit CharacterWrapRow(int spacing = 8, QWidget* parent = nullptr, int lineSpacing = -1);
    int count() const { return static_cast<int>(_children.size()); }
    void addWidget(QWidget* child);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    // Places the children at the width when apply is set; the height they take.
    int arrange(int width, bool apply) const;
    QList<QWidget*> _children;
    int _spacing;
    int _lineSpacing;
};
