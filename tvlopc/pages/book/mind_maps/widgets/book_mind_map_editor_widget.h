#pragma once
// The book editor's centre while the catalogue shows 脑图: one map in the engine's view under
// a toolbar. Every change is written 650 ms after the last one, one write at a time, with a
// save status in the toolbar; during a cloud sync the page takes no input and afterwards
// reloads the map when the sync changed it. The pending-save registry reaches the page's flush
// before navigation, sync and exit; a page that goes away still writes what it holds, and keeps
// it registered until a write succeeds. A reload
// of the open map keeps the old one on screen, inert, until the new one is ready to show.
#include "data/local/sqlite/async_primitives.h"
#include "entity/mind_map/book_mind_map_entity.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "mindmap_engine/src/widgets/mind_map_controller.h"
#include "platform/clock/clock.h"
#include "utils/mind_map/mind_map_node_marker_config.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace mindmap {
class MindMapWidget;
}
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
struct CustomPopoverMenuItem;
struct MindMapPresetOption;

enum class _MindMapSaveStatus { saved, pending, saving, failed };

// The centre without a selected map.
class BookMindMapEmptyEditorWidget : public QWidget {
    Q_OBJECT
public:
    explicit BookMindMapEmptyEditorWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A text button of the toolbar: foreground text, a tint of it under the pointer, faded and
// inert while disabled. With outlined set it is a menu button.
class BookMindMapToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    BookMindMapToolbarButton(const QString& text, QWidget* parent = nullptr);
    void setColor(QColor color);
    void setOutlined(bool outlined);
    QColor color() const { return _color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    QColor _color;
    bool _outlined = false;
    bool _hovering = false;
};

// The save status: a dot in the status colour and the text; a button while it offers the retry.
class BookMindMapSaveStatusPill : public QAbstractButton {
    Q_OBJECT
public:
    explicit BookMindMapSaveStatusPill(QWidget* parent = nullptr);
    void setState(const QString& text, QColor color, bool faded, bool clickable,
                  const QString& accessibleLabel);
    bool isClickable() const { return _clickable; }
    QColor color() const { return _color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    QColor _color;
    bool _faded = false;
    bool _clickable = false;
    bool _hovering = false;
};

// What the page has written and is writing, shared with the last flush of a page that is gone.
struct BookMindMapSaveCore {
    QString key; // under PendingSaveUtil
    std::optional<BookMindMapEntity> mindMap;
    QString lastSavedDocument;
    std::optional<tvlo::db::AsyncCompletion<void>> inFlight;
    // The document a disposed page left to write, and the account session it was written in.
    std::optional<QString> leftDocument;
    int leftSession = 0;
    // A later page of the same map took the left document over: nothing is left to write.
    bool adopted = false;
    bool holdsLeftDocument() const { return leftDocument && *leftDocument != lastSavedDocument && !adopted; }
};

class BookMindMapEditorWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int saveDelayMs = 650;
    static constexpr int maxNodes = 1000;
    static constexpr int maxLevels = 32;
    static constexpr qsizetype maxDocumentBytes = 2'097'152;
    // From this stored length on, a loaded map is encoded on the pool to find whether the
    // engine changed it; a smaller one is encoded at once, in well under a millisecond.
    static constexpr qsizetype poolEncodeChars = 65'536;
    // The most a load measures texts in one turn before it lets a frame of the window come.
    static constexpr double premeasureSliceMs = 4;
    static constexpr int menuWidth = 138;
    static constexpr double zoomOutFactor = 0.82;
    static constexpr double zoomInFactor = 1.22;
    static constexpr int zoomAnimationMs = 180;

    explicit BookMindMapEditorWidget(QString mindMapId, QWidget* parent = nullptr);
    ~BookMindMapEditorWidget() override;

    const QString& mindMapId() const { return _mindMapId; }
    // Writes what waits for the old map, then loads the new one; a failed write keeps the old one.
    void setMindMapId(const QString& mindMapId);

    mindmap::MindMapController* controller() const { return _controller.get(); }
    mindmap::MindMapWidget* mapView() const { return _view; }
    // The map a reload of it keeps on screen, inert, until the new one is ready; none otherwise.
    mindmap::MindMapWidget* heldMapView() const { return _heldView; }
    QWidget* toolbarWidget() const { return _toolbar; }
    BookMindMapSaveStatusPill* saveStatusWidget() const { return _saveStatusWidget; }
    const std::optional<BookMindMapEntity>& mindMap() const { return _core->mindMap; }
    _MindMapSaveStatus saveStatus() const { return _saveStatus; }
    const std::optional<QString>& saveMessage() const { return _saveMessage; }
    const QString& lastSavedDocument() const { return _core->lastSavedDocument; }
    const QString& styleId() const { return _style; }
    const QString& templateId() const { return _template; }
    bool isLoading() const { return _loading; }
    bool isSyncing() const { return _syncing; }
    bool isExporting() const { return _exporting; }
    bool hasPendingSaveTimer() const { return _saveTimer && _saveTimer->isActive(); }
    // Encodings of the live document so far (one per change is the aim).
    int encodeCount() const { return _encodeCount; }
    // "loading", "unavailable" or "editor".
    QString bodyState() const;
    // The pill's text as the toolbar shows it.
    QString saveStatusText() const;
    // A toolbar control by its text ("子节点") or, for the export and shortcut buttons, its key.
    BookMindMapToolbarButton* toolbarButton(const QString& textOrKey) const;
    // "更多": shown while the bar is too narrow for every action; its menu holds those that do
    // not fit, in their order.
    BookMindMapToolbarButton* moreButton() const { return _moreButton; }
    QList<CustomPopoverMenuItem> _moreMenuItems();
    QLabel* selectionCountLabel() const { return _selectionCount; }
    const MindMapNodeMarkerConfig& markerConfig() const { return _markerConfig; }
    const QSet<QString>& markerFilter() const { return _markerFilter; }
    void setMarkerFilter(QSet<QString> filter);

    QCoro::Task<void> _load();
    QString _currentDocument();
    void _scheduleSaveIfChanged();
    // The same for the map just loaded, encoded on the pool: a megabyte took 15 ms to encode.
    QCoro::Task<void> _scheduleSaveIfLoadedChanged();
    void _handleControllerChange();
    void _handleEvent(const mindmap::MindMapEventPtr& event);
    QCoro::Task<void> _saveNow();
    QCoro::Task<void> _saveInBackground();
    QCoro::Task<void> _flushSave();
    QCoro::Task<void> _flushForExternalAction();
    void _handleSyncStateUpdate(const SyncStateUpdateEvent& event);
    QCoro::Task<void> _finishSyncAndRefresh();
    // Re-themes the map when the application's appearance changed.
    void _followAppearance();

    std::optional<QString> _selectedNodeId() const;
    void _editSelected();
    void _addChild();
    void _addSibling();
    void _deleteSelected();
    void _removeNode(const QString& nodeId);
    void _zoomBy(double factor);
    QList<CustomPopoverMenuItem> _layoutMenuItems();
    QList<CustomPopoverMenuItem> _styleMenuItems();
    void _showLayoutMenu(QWidget* anchor);
    void _showStyleMenu(QWidget* anchor);
    void _showMoreMenu();
    void _applyStyle(const QString& styleId);
    void _showShortcutDialog();
    QString _filterButtonText() const;
    void _showMarkerDialog();
    void _showMarkerFilterDialog();
    // The tree with each binding's label and availability read from the book's rows.
    static QCoro::Task<mindmap::NodePtr> _resolveBindings(mindmap::NodePtr root, QString bookId);
    QCoro::Task<void> _openBinding(mindmap::NodeBindingData binding);
    // Opens the binding dialog for the selected node; its result goes on the node.
    void _bindSelected();
    void _applyBinding(const QString& nodeId, const std::optional<mindmap::NodeBindingData>& binding);
    void _applyMarker(const QString& nodeId, const std::optional<MindMapNodeMarkerDefinition>& definition);
    // Adds a custom marker to the book; the stored configuration, or an error (an argument
    // error carries the naming rule's message).
    QCoro::Task<MindMapNodeMarkerConfig> _createCustomMarker(QString name);
    QCoro::Task<void> _requestDeleteCustomMarker(MindMapNodeMarkerDefinition definition);
    QCoro::Task<void> _deleteCustomMarker(MindMapNodeMarkerDefinition definition);
    // Picks up a marker configuration a sync brought to the book.
    QCoro::Task<void> _refreshMarkerConfig();
    // The stored title, after a rename in the list.
    QCoro::Task<void> _followStoredTitle();
    QCoro::Task<void> _exportImage();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void render();
    void buildToolbar();
    void refreshToolbar();
    void refreshTitle();
    void fitToolbarTitle();
    // Hides the actions from the end of the row that do not fit in `room` (they go to 更多);
    // returns the width of those that show.
    int foldToolbarActions(int room);
    // Where a control's menu opens: the control, or 更多 while the control is folded into it.
    QWidget* toolbarAnchor(QWidget* control) const;
    void setSaveStatus(_MindMapSaveStatus status, std::optional<QString> message = std::nullopt);
    // A change of the document the controller holds (or of the style it is saved with).
    void noteDocumentChange();
    QColor toolbarBackground() const;
    void addNode(bool sibling);
    QList<CustomPopoverMenuItem>
    optionMenuItems(const QList<MindMapPresetOption>& options, const QString& current,
                    std::function<void(BookMindMapEditorWidget&, const QString&)> choose);
    void showMenu(QList<CustomPopoverMenuItem> items, QWidget* anchor);
    QColor toolbarForeground() const;
    // The controller of the map on screen: the new one, or during a reload the held one.
    const mindmap::MindMapController* shownController() const;
    void takeController();
    // A reload of the shown map keeps its view on screen (its changes no longer reach the
    // page); the new view is built hidden and replaces it once ready.
    void holdShownMap();
    void dropHeldMap();
    // The engine-change check's memory of the map the page showed.
    void forgetSeenMap();
    // With `hidden`, the new view is laid out and fitted where it will show, but shown only
    // once its first frame is ready.
    void installController(std::unique_ptr<mindmap::MindMapController> controller, bool hidden);
    // Where the editor page puts the map, below the toolbar, once the page shows.
    QRect mapViewArea() const;
    bool isCurrentLoad(int generation, const QString& mindMapId) const;
    // Markers restyled for the current theme and configuration; not undoable.
    void redecorateMarkers();
    QSet<QString> allMarkerFilterIds() const;
    // The open book in the editor keeps the same configuration text as its row.
    static void shareMarkerJson(const QString& bookId, const QString& markerJson);

    QString _mindMapId;
    std::shared_ptr<BookMindMapSaveCore> _core;
    std::unique_ptr<mindmap::MindMapController> _controller;
    std::unique_ptr<ClockTimer> _saveTimer;
    QString _template = QStringLiteral("blank");
    QString _style = QStringLiteral("minimal");
    bool _loading = true;
    bool _reverting = false;
    bool _darkMode = false;
    // The document last examined: its root and direction, by identity.
    mindmap::NodePtr _lastSeenRoot;
    int _lastSeenDirection = -1;
    // _currentDocument's last encoding and what it was made from (the root is held, so its
    // address cannot come back for another tree).
    struct EncodedDocument {
        mindmap::NodePtr root;
        int direction = -1;
        QString style;
        QString templateId;
        QString text;
    };
    std::optional<EncodedDocument> _encoded;
    int _encodeCount = 0;
    _MindMapSaveStatus _saveStatus = _MindMapSaveStatus::saved;
    std::optional<QString> _saveMessage;
    bool _exporting = false;
    bool _syncing = false;
    bool _syncTouchedMindMaps = false;
    bool _syncTouchedBook = false;
    int _loadGeneration = 0;
    MindMapNodeMarkerConfig _markerConfig;
    bool _openingBinding = false;
    // The filter ids whose nodes are shown at full strength.
    QSet<QString> _markerFilter;
    EventSubscription _syncSubscription;
    EventSubscription _dataSubscription;

    QStackedWidget* _body = nullptr;
    QWidget* _spinnerPage = nullptr;
    QWidget* _unavailablePage = nullptr;
    QWidget* _editorPage = nullptr;
    QWidget* _toolbar = nullptr;
    QLabel* _title = nullptr;
    QScrollArea* _toolbarStrip = nullptr;
    BookMindMapSaveStatusPill* _saveStatusWidget = nullptr;
    QLabel* _selectionCount = nullptr;
    struct ToolbarControl {
        BookMindMapToolbarButton* button = nullptr;
        std::function<bool()> enabled;
        std::function<QString()> text;
    };
    std::vector<ToolbarControl> _controls;
    QList<QWidget*> _dividers;
    // The actions' row in its order: buttons and dividers.
    QList<QWidget*> _stripItems;
    BookMindMapToolbarButton* _moreButton = nullptr;
    mindmap::MindMapWidget* _view = nullptr;
    std::unique_ptr<mindmap::MindMapController> _heldController;
    mindmap::MindMapWidget* _heldView = nullptr;
    class QObject* _inputBlocker = nullptr;
};
