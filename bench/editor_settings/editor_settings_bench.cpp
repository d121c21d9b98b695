// The font views with 1,500 installed families: opening the font manager, filtering it by one
// more typed letter, and opening the option list of "字体设置". Rows are drawn in their own
// fonts, so only the rows in view may be laid out and painted.
#include "pages/book/dialogs/font_manage_dialog.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/widgets/editor_setting_items.h"
#include "pages/book/widgets/editor_setting_widget.h"
#include "platform/desktop_font_list/desktop_font_list.h"
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int families = 1500;

// The installed fonts: real families repeated under distinct names, as a large desktop lists.
class ManyFonts : public DesktopFontListPlatform {
public:
    QCoro::Task<QVariantList> getFontEntries() override {
        const QStringList real{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans"),
                               QStringLiteral("LXGW WenKai"), QStringLiteral("Noto Serif CJK SC")};
        QVariantList out;
        for (int i = 0; i < families; ++i) {
            // The index makes every name distinct while the base cycles through four, so i = 5
            // gives "DejaVu Sans 5" and i = 6 "LXGW WenKai 6".
            out << QVariantMap{{QStringLiteral("fontFamily"), QStringLiteral("%1 %2").arg(real[i % 4]).arg(i)},
                               {QStringLiteral("fontName"), QStringLiteral("字体 %1 Regular").arg(i)}};
        }
        co_return out;
    }
};

struct Setup {
    // Declared first, so it is destroyed last: the folder outlasts the window, the config and the
    // closing of Hive in the destructor.
    QTemporaryDir home;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<EditorConfigLogic> config;
    Setup() {
        // Has to come before HiveUtil::init(), so that paths resolved from XDG_DATA_HOME fall in
        // the temporary folder.
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        tvlo::test::runSync(HiveUtil::init());
        // The cache is cleared and the platform replaced before the refresh, which would otherwise
        // list the machine's own fonts.
        DesktopFontList::clearCacheForTesting();
        DesktopFontList::setPlatform(std::make_unique<ManyFonts>());
        tvlo::test::runSync(ThemeUtil::refreshAllFontList());
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        window->show();
        OverlayManager::instance().attach(window.get());
        config = std::make_unique<EditorConfigLogic>();
        config->onInit();
    }
    // The overlay manager is a singleton that outlives this object, so it is reset and detached
    // while the window still exists.
    ~Setup() {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        config.reset();
        HiveUtil::closeForTesting();
    }
};

// The second pass handles events that the first one left queued.
void settle() {
    for (int i = 0; i < 2; ++i) QCoreApplication::processEvents();
}

void BM_OpenFontManager(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        FontManageContent content({});
        content.resize(FontManageDialog::width, FontManageDialog::height);
        content.show();
        // repaint() paints at once, where update() would queue the paint past the timed part.
        content.list()->repaint();
        state.PauseTiming();
        // Only the hiding is off the clock; construction, layout and first paint are counted anew
        // in each iteration.
        content.hide();
        state.ResumeTiming();
    }
    state.counters["families"] = double(ThemeUtil::allFontList().size());
}
BENCHMARK(BM_OpenFontManager)->Unit(benchmark::kMillisecond);

void BM_FilterFontManagerPerKey(benchmark::State& state) {
    Setup s;
    // One dialog serves all iterations, and settle() finishes its opening before timing starts.
    FontManageContent content({});
    content.resize(FontManageDialog::width, FontManageDialog::height);
    content.show();
    settle();
    const QString query = QStringLiteral("noto 1");
    int i = 0;
    // The prefix length runs from 1 to 6 and wraps: i = 0 types "n", i = 5 the whole "noto 1", i =
    // 6 "n" again.
    for (auto _ : state) {
        // One more letter of the query, then the list as it is painted.
        content.searchField()->setText(query.left(1 + i % query.size()));
        content.list()->repaint();
        ++i;
    }
}
BENCHMARK(BM_FilterFontManagerPerKey)->Unit(benchmark::kMillisecond);

void BM_OpenFontDropdown(benchmark::State& state) {
    Setup s;
    RightSidebarLogic sidebar;
    // The panel is on the stack but has the window as parent; declared after s, it is destroyed
    // first and so leaves the window before the window deletes its children.
    EditorSettingWidget panel(FeaturePanelType::settingFont, s.config.get(), &sidebar, s.window.get());
    panel.setGeometry(950, 0, 250, 900);
    panel.show();
    settle();
    auto* fonts = dynamic_cast<DropdownSelectorItem*>(panel.row(QStringLiteral("字体设置")));
    for (auto _ : state) {
        fonts->openList();
        // Inside the timed part, so that layout and paint events queued by the opening count too.
        settle();
        state.PauseTiming();
        // Clears the overlay off the clock, so each iteration opens the list afresh.
        OverlayManager::instance().reset();
        state.ResumeTiming();
    }
    state.counters["options"] = double(fonts->options().size());
}
BENCHMARK(BM_OpenFontDropdown)->Unit(benchmark::kMillisecond);

} // namespace
