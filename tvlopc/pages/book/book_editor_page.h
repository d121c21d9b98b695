#pragma once
// The page of the route "/bookEditor": one book with the catalogue on the left, the panes
// above the bottom bar in the centre, the right sidebar and the top bar. The page owns every
// controller of the editor: it registers them when it is built and removes them when it goes,
// storing every pane before the pane manager leaves.
#include "platform/router/app_router.h"

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

class BookEditorLogic;
class BookMenuLogic;
class EditorBodyTabManagerLogic;
class EditorConfigLogic;
class EditorTopBarWidget;
class EditorWindowActivityObserver;
class QStackedWidget;
struct EditorChapterServices;

class BookEditorPage : public QWidget, public RouteAware {
    Q_OBJECT
public:
    // The route argument: a BookEntity, or the map the cross-book search passes.
    explicit BookEditorPage(QVariant routeArguments = {}, QWidget* parent = nullptr);
    ~BookEditorPage() override;

    EditorTopBarWidget* topBar() const { return _topBar; }
    QWidget* catalogSlot() const { return _catalogSlot; }
    QStackedWidget* centre() const { return _centre; }
    QWidget* rightSidebarSlot() const { return _rightSlot; }
    QWidget* bottomBarSlot() const { return _bottomBarSlot; }
    // Whether the centre shows the mind-map placeholder instead of the panes.
    bool showsMindMapCentre() const;
    EditorWindowActivityObserver* windowActivityObserver() const { return _windowActivityObserver.get(); }

    // Disposals still storing their panes (tests wait for 0).
    static int pendingDisposals();
    // Editors kept after their page went because their panes could not be stored.
    static int retainedUnsavedEditors();

    void didPushNext() override;
    void didPopNext() override;

    // The controllers the page registered (removed in this order's counterpart at dispose).
    struct Controllers;

protected:
    void showEvent(QShowEvent*) override;

private:
    void registerControllers(const QVariant& routeArguments);
    void installChapterServices();
    void relayout();

    QPointer<BookEditorLogic> _editor;
    QPointer<BookMenuLogic> _menu;
    QPointer<EditorBodyTabManagerLogic> _manager;
    QPointer<EditorConfigLogic> _config;
    EditorTopBarWidget* _topBar = nullptr;
    QWidget* _catalogSlot = nullptr;
    QWidget* _catalog = nullptr;
    QStackedWidget* _centre = nullptr;
    QWidget* _mindMapSlot = nullptr;
    std::unique_ptr<EditorWindowActivityObserver> _windowActivityObserver;
    QWidget* _bottomBarSlot = nullptr;
    QWidget* _rightSlot = nullptr;
    QString _pendingSaveKey;
    QColor _dialogueColor;
    QString _subscribedRouteId;
    struct SavedServices;
    std::unique_ptr<SavedServices> _savedServices;
    std::unique_ptr<Controllers> _controllers;
};
