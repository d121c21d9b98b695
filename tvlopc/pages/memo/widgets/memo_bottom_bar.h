#pragma once
// The 52-pixel bar under the memo editor (the toolbar's, or the trash preview's actions): the
// container colour with a separator line on top.
#include <QWidget>

class MemoBottomBar : public QWidget {
public:
    explicit MemoBottomBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};
