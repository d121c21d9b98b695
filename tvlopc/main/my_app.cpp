/*
 * Assembles the root widget tree and the window that shows it. The MyApp constructor registers
 * both routes and the hooks that pages reach their dialogs through, attaches the overlay host to
 * the shared OverlayManager, and pushes "/" last, once the route it names is registered. AppWindow
 * holds one root at a time and swaps it through setRoot.
 */
#include "main/my_app.h"

#include "pages/book/book_editor_page.h"
#include "pages/book/dialogs/export_book_dialog.h"
#include "pages/book/utils/book_search_navigation.h"
#include "pages/bookshelf/logics/bookshelf_actions.h"
#include "pages/main/main_page.h"
#include "pages/settings/settings_dialog.h"
#include "pages/settings/settings_tab_hot_key_page.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/app_router.h"
#include "utils/theme_util.h"
#include "widget/app_life_cycle_widget.h"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace {
// The layout installs itself on parent, so parent must not have one yet; addWidget then makes
// child a child of parent, which deletes it.
void fill(QWidget* parent, QWidget* child) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
}
} // namespace

MyApp::MyApp(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MyApp"));
    _overlayHost = new QWidget();
    _overlayHost->setObjectName(QStringLiteral("overlayHost"));
    _router = new AppRouter();
    _router->registerRoute(QStringLiteral("/"),
                           RouteSpec{[] { return new MainPage(); }, RouteTransition::none, 0});
    // The editor takes the book the shelf opened; at most one editor route exists.
    _router->registerRoute(QStringLiteral("/bookEditor"),
                           RouteSpec{[] {
                                         // Arguments left by a book search win over the shelf's
                                         // open book; with neither, the editor receives an invalid
                                         // QVariant.
                                         QVariant book;
                                         if (auto search = BookSearchNavigation::takeRouteArguments()) {
                                             book = *search;
                                         } else if (const auto& b = BookshelfActions::editorBook()) {
                                             book = QVariant::fromValue(*b);
                                         }
                                         return new BookEditorPage(book);
                                     },
                                     RouteTransition::slideUp, bookEditorSlideMs, true});
    BookshelfActions::exportBookHandler() = [](const BookEntity& book) { ExportBookDialog::showBook(book); };
    fill(_overlayHost, _router);
    SettingsDialog::setTabBuilder(SettingsDialog::hotKeyTab, [] { return new SettingsTabHotKeyPage(); });
    fill(this, new AppLifeCycleWidget(new MaxScaleTextWidget(_overlayHost)));
    OverlayManager::instance().attach(_overlayHost);
    ThemeUtil::applyTheme();
    connect(&ThemeUtil::notifier(), &ThemeNotifier::themeChanged, this, [this] { update(); });
    _router->pushNamed(QStringLiteral("/"));
}

MyApp::~MyApp() {
    // A replacement MyApp is built, and attaches its own host, before setRoot deletes the old one.
    // The comparison then fails, and the new root's overlays are left alone.
    if (OverlayManager::instance().host() == _overlayHost) {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
    }
}

AppWindow::AppWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AppWindow"));
    setWindowTitle(QCoreApplication::applicationName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void AppWindow::setRoot(MyApp* root) {
    // Deleting the old root at once also takes it out of the layout, so the new one is not stacked
    // below it.
    if (_root) {
        delete _root.data();
    }
    _root = root;
    layout()->addWidget(root);
}
