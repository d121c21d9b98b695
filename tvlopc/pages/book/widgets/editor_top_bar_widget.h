#pragma once
// The bar across the top of the book editor: the book's name on a row that moves the window,
// and one row of tool buttons (hidden in immersive mode) acting on the active pane, the
// catalogue, the right sidebar or a dialog. It keeps no state of its own: every look is
// recomputed from the controllers whenever one of them notifies.
#include "event/event_bus.h"
#include "widget/press_control.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class BookEditorLogic;
class BookMenuLogic;
class EditorBodyTabLogic;
class EditorBodyTabManagerLogic;
class EditorConfigLogic;
class EditorTopBarLogic;
class QHBoxLayout;
class SyncHandleWidget;
struct SyncStateUpdateEvent;

// One 52 × 40 tool cell: icon over label. A button for the keyboard and a reader, named by its
// label, unavailable while drawn disabled, and checked while the panel it opens is open.
class EditorTopBarItem : public PressableWidget {
public:
    struct Look {
        QString label;
        bool enabledLook = true; // icon and label in the title colour, else the disabled colour
        bool clickable = true;
        bool selected = false;
        bool opensPanel = false; // selected says whether its panel is open
        std::optional<QColor> textColor;
    };

    EditorTopBarItem(QString iconPath, std::function<EditorTopBarItem::Look()> look,
                     std::function<void()> onClick, EditorConfigLogic* config, QWidget* parent = nullptr,
                     int cellWidth = 52);

    // Recomputes the look from the controllers.
    void refresh();
    const Look& look() const { return _look; }
    QString label() const { return _look.label; }
    bool isDrawnEnabled() const { return _look.enabledLook; }
    bool isClickable() const { return _look.clickable; }
    bool isSelected() const { return _look.selected; }
    // The click a pointer would make: nothing unless clickable.
    void click();
    int naturalCellWidth() const { return _naturalCellWidth; }
    int cellWidth() const { return _cellWidth; }
    // Narrower cells when the bar is narrower than the row (the label shrinks with its cell).
    void setCellWidth(int width);

    bool canPress() const override { return static_cast<bool>(_onClick); }
    void press() override { click(); }
    bool isActionDisabled() const override { return !_look.enabledLook || !_look.clickable; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _iconPath;
    std::function<Look()> _lookFn;
    std::function<void()> _onClick;
    QPointer<EditorConfigLogic> _config;
    Look _look;
    bool _hovering = false;
    int _naturalCellWidth;
    int _cellWidth;
};

class EditorTopBarWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int titleRowHeight = 26;
    static constexpr int toolRowPadding = 2;
    static constexpr int cellHeight = 40;

    // The controllers are found in the service locator.
    explicit EditorTopBarWidget(QWidget* parent = nullptr);
    ~EditorTopBarWidget() override;

    // The tool buttons by name: back, catalog, sync, undo, redo, format, findReplace,
    // fullSearch, history, speech, correction, sensitive, randomName, lock, reference,
    // settingFont, settingFormat, settingBackground, settingMore.
    EditorTopBarItem* item(const QString& name) const;
    QStringList itemNames() const;
    QString titleText() const;
    bool isToolRowShown() const;
    // Whether pressing on the title row moves the window now.
    bool isTitleRowDragArea() const;

    // The sync button (it takes the place of the "sync" cell).
    SyncHandleWidget* syncButton() const { return _syncButton; }
    // The sync button hands every sync state here: reloads the open book after a finished
    // sync and the open chapters a pull touched.
    void onSyncCallback(const SyncStateUpdateEvent& event);

    // Recomputes every look (also after any controller notified).
    void refresh();
    // What a reader was last told of the writing lock (empty before any lock).
    QWidget* lockNotice() const { return _lockNotice; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    EditorBodyTabLogic* activeTab() const;
    void build();
    // Shrinks every cell by one factor so that the row fits the bar's width.
    void fitCells();
    void addItem(QHBoxLayout* row, const QString& name, const QString& icon,
                 std::function<EditorTopBarItem::Look()> look, std::function<void()> onClick,
                 int cellWidth = 52);
    void addSeparator(QHBoxLayout* row);
    void paintSeparator(QWidget* line) const;
    void reconnectTabs();
    void refreshUndoItems();
    void leaveEditor();
    // Tells a reader the writing lock started (with what is left), is leaving and has ended.
    void sayLockState();

    QPointer<BookEditorLogic> _editor;
    QPointer<EditorConfigLogic> _config;
    QPointer<EditorBodyTabManagerLogic> _manager;
    QPointer<EditorTopBarLogic> _topBar;
    QPointer<BookMenuLogic> _menu;
    QWidget* _toolRow = nullptr;
    QList<std::pair<QString, EditorTopBarItem*>> _items;
    QList<QWidget*> _separators;
    QList<QMetaObject::Connection> _tabConnections;
    QStringList _itemNames;
    SyncHandleWidget* _syncButton = nullptr;
    QWidget* _lockNotice = nullptr;
    int _saidLockState = -1;
    bool _refreshedWithChapter = false;
    // What the bar last painted itself (see refresh).
    QString _paintedTitle;
    QColor _paintedSurface;
    QColor _paintedDivider;
    QColor _paintedInk;
};
