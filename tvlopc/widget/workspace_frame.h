#pragma once
// The frame the workspace pages share: the 码字台 / 备忘录 top tabs over the page, the back title
// of a sub-page, the tool buttons and the "更多操作" button of their top bars, and the sync
// status views the program supplies (they live above this floor).
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class MouseHover;

enum class WorkspaceTab { bookshelf, memo };

// 码字台 and 备忘录; the current one is larger and takes no taps.
class WorkspaceTopTabs : public QWidget {
public:
    WorkspaceTopTabs(WorkspaceTab current, std::function<void()> onBookshelf, std::function<void()> onMemo,
                     QWidget* parent = nullptr);
    // The top bar of a workspace page: the tabs at the left at their own size, a flexible
    // space, then the trailing views; the same at every width.
    static QWidget* topBar(WorkspaceTopTabs* tabs, const QList<QWidget*>& trailing);
};

// The back title of the sub-pages: the left arrow and a title; a tap runs the callback.
class WorkspaceBackTitle : public QWidget {
public:
    WorkspaceBackTitle(QString title, std::function<void()> onTap, QWidget* parent = nullptr);
    const QString& title() const { return _title; }
    QWidget* button() const { return _button; }

private:
    QString _title;
    QWidget* _button;
};

// A top-bar button of the workspace's sub-pages: an icon and a title on a box that takes the
// page background while hovered. While inactive it draws in the subtitle colour, shows the
// plain cursor and takes no taps.
class WorkspaceToolButton {
public:
    struct Style {
        int pixelSize = 14;
        bool bold = false;
        int iconSize = 16;
    };
    // Colours are read at every paint, so the button follows the theme.
    static MouseHover* create(const QString& title, const QString& icon, std::function<QColor()> color,
                              std::function<bool()> isActive, std::function<void()> onTap, Style style);
    static MouseHover* create(const QString& title, const QString& icon, std::function<QColor()> color,
                              std::function<bool()> isActive, std::function<void()> onTap) {
        return create(title, icon, std::move(color), std::move(isActive), std::move(onTap), Style{});
    }
    // The cursor follows the active state (after a selection change).
    static void refresh(MouseHover* button, bool active);
};

class WorkspaceFrame {
public:
    // The "更多操作" button; onTap receives the button.
    static QWidget* moreButton(std::function<void(QWidget* button)> onTap);
    // The unsynced-data tip and the sync button of a top bar, new views at each call; bound by
    // the program. Unbound, a top bar has none.
    using StatusViews = std::function<QList<QWidget*>()>;
    static StatusViews& statusViews();
};
