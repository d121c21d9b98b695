/*
 * SetUp prepares the theme, the settings store and the preferences, but creates no view. A test
 * gets its views from show, which builds the pane manager first and then the strip that reads it,
 * so layout, body and paneWidgetWidths can be used only after that call. Later changes to panes or
 * sizes need settleUi before widths are read.
 */
#pragma once
// The editor pane views over a real writing database: a pane manager with its panes, the
// process preferences on a fresh settings store, and a window that hosts the pane strip.
#include "editor_logic/editor_logic_fixture.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_pane_layout_widget.h"
#include "pages/book/widgets/editor_text_field_placeholder.h"
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QTest>

class EditorViewTest : public EditorLogicTest {
protected:
    std::unique_ptr<EditorConfigLogic> config;
    std::unique_ptr<QWidget> window;
    // Owned by window as its Qt parent, so it is gone once TearDown resets the window.
    EditorPaneLayoutWidget* layout = nullptr;

    void SetUp() override {
        EditorLogicTest::SetUp();
        ThemeUtil::setDarkModeForTesting(false);
        ThemeUtil::applyTheme();
        tvlo::test::runSync(HiveUtil::init());
        config = std::make_unique<EditorConfigLogic>();
        config->onInit();
        EditorBodyServices::reset();
    }
    void TearDown() override {
        // The strip holds raw pointers to the manager and config, so the window goes before either
        // of them.
        window.reset();
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        EditorBodyServices::reset();
        EditorLogicTest::TearDown();
        // Freed after the base TearDown, because the manager was built on this raw pointer.
        config.reset();
        HiveUtil::closeForTesting();
    }
    // The pane manager with its strip in a window of the given size.
    EditorPaneLayoutWidget& show(int width, int height = 600) {
        manager = std::make_unique<EditorBodyTabManagerLogic>(config.get());
        manager->initialize();
        manager->onInit();
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        layout = new EditorPaneLayoutWidget(manager.get(), config.get(), window.get());
        layout->setGeometry(0, 0, width, height);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        settleUi();
        return *layout;
    }
    void settleUi() {
        // Handling one event can post another, such as a layout request, so one round would not be
        // enough.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QList<int> paneWidgetWidths() {
        QList<int> out;
        for (const auto& p : manager->panes()) out << layout->bodyWidget(p.id)->width();
        return out;
    }
    OverlayManager& overlay() { return OverlayManager::instance(); }
    EditorBodyWidget* body(const char* paneId) { return layout->bodyWidget(QString::fromUtf8(paneId)); }
};
