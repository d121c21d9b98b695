#pragma once
// The red, underlined "有内容未云备份" of the bookshelf's top bar, present only while the sync
// engine holds unsynced local changes; a click opens the data sync dialog.
#include "event/event_bus.h"
#include "widget/mouse_hover.h"


class DirtyTipWidget : public MouseHover {
    Q_OBJECT
public:
    explicit DirtyTipWidget(QWidget* parent = nullptr);

    static QString text() { return QStringLiteral("有内容未云备份"); }
    // Shown while the engine reports unsynced data.
    bool isTipShown() const { return _tipShown; }
    void click();

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    void rebuild();
    bool _tipShown = false;
    EventSubscription _subscription;
};
