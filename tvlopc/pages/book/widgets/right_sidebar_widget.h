#pragma once
// The right sidebar of the editor page: the open tool panel at its width on the chrome's
// surface, with a divider on its left edge and, for resizable panels, a 3 px resize strip over
// it. The panels' views come from factories that their subsystems register per panel type.
#include "pages/book/logics/right_sidebar_logic.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class EditorConfigLogic;

// What a panel view is built with.
struct RightSidebarPanelContext {
    FeaturePanelType type = FeaturePanelType::none;
    RightSidebarLogic* sidebar = nullptr;
    EditorConfigLogic* config = nullptr;
    QWidget* parent = nullptr;
};

class RightSidebarWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int resizeStripWidth = 3;
    using PanelFactory = std::function<QWidget*(const RightSidebarPanelContext&)>;
    // One view factory per panel type (the panel's own subsystem registers it); an empty
    // factory removes the registration.
    static void registerPanel(FeaturePanelType type, PanelFactory factory);
    static bool hasPanel(FeaturePanelType type);

    RightSidebarWidget(RightSidebarLogic* sidebar, EditorConfigLogic* config, QWidget* parent = nullptr);

    QWidget* panelView() const { return _panel; }
    QWidget* resizeStrip() const { return _strip; }
    FeaturePanelType shownPanel() const { return _shownType; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void refresh();

    QPointer<RightSidebarLogic> _sidebar;
    QPointer<EditorConfigLogic> _config;
    QPointer<QWidget> _panel;
    // What had the keyboard when the panel opened: it has it again when the panel goes.
    QPointer<QWidget> _opener;
    QWidget* _strip = nullptr;
    FeaturePanelType _shownType = FeaturePanelType::none;
    // The session the read-aloud panel was built for: another session gets a fresh panel.
    const void* _shownSession = nullptr;
};
