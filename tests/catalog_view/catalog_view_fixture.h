/*
 * Supplies catalogue views with entities that need no database, and with the global services they
 * reach for. makeBook() assembles its sample from makeChapter() and makeVolume(), with ids, titles
 * and flags that follow from running numbers, so tests can work out what to expect.
 * CatalogViewTest points the clock, overlay and settings singletons at its own members in SetUp
 * and detaches them in TearDown, where the order matters. Time moves for the views when a test
 * calls advance().
 */
#pragma once
// Shared set-up of the catalogue view tests: a fresh settings store, a manual clock, the
// editor preferences and books built in memory.
#include "entity/book/book_entity.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/clock/clock.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "support/coro.h"
#include "support/manual_clock.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QWidget>

#include <QCoreApplication>
#include <QPaintEvent>
#include <QRegion>
#include <QDateTime>
#include <QThreadPool>
#include <memory>

namespace catalog_view {

// Type 0 is a body chapter; makeBook() gives its outline items other types. The two dates are
// built in local time, so text formatted in local time is the same in every time zone.
inline ChapterEntity makeChapter(const QString& id, const QString& volumeId, const QString& title, qint64 type = 0) {
    ChapterEntity c;
    c.id = id;
    c.bookId = QStringLiteral("b1");
    c.volumeId = volumeId;
    c.title = title;
    c.type = type;
    c.wordCount = 1000;
    c.updatedAt = QDateTime(QDate(2024, 3, 3), QTime(9, 5)).toMSecsSinceEpoch();
    c.createdAt = QDateTime(QDate(2024, 1, 2), QTime(18, 30)).toMSecsSinceEpoch();
    return c;
}

inline VolumeEntity makeVolume(const QString& id, const QString& title, bool expanded, QList<ChapterEntity> chapters) {
    VolumeEntity v;
    v.id = id;
    v.bookId = QStringLiteral("b1");
    v.title = title;
    v.isExpanded = expanded;
    v.chapterList = std::move(chapters);
    return v;
}

// Three volumes of 12, 14 and 10 chapters (the first two expanded), four loose chapters and
// three outline items: 40 body chapters in all.
inline BookEntity makeBook() {
    BookEntity b;
    b.id = QStringLiteral("b1");
    b.name = QStringLiteral("长夜将尽");
    const int sizes[] = {12, 14, 10};
    // Runs on through the volumes and the loose chapters, so ids never repeat: v1 holds c1 to c12,
    // v2 c13 to c26, v3 c27 to c36, and c37 to c40 are loose.
    int n = 1;
    for (int v = 0; v < 3; ++v) {
        QList<ChapterEntity> chapters;
        for (int i = 0; i < sizes[v]; ++i, ++n) {
            ChapterEntity c = makeChapter(QStringLiteral("c%1").arg(n), QStringLiteral("v%1").arg(v + 1),
                                          QStringLiteral("第%1章 风起于青萍之末").arg(n));
            // Gives every volume chapter its own count, from 2037 for c1 to 3332 for c36; loose
            // chapters keep the default 1000.
            c.wordCount = 2000 + n * 37;
            // Every fifth chapter is dirty: c5, c10 and so on up to c35.
            c.dirty = n % 5 == 0 ? 1 : 0;
            chapters << c;
        }
        VolumeEntity vol = makeVolume(QStringLiteral("v%1").arg(v + 1), QStringLiteral("第%1卷 ").arg(v + 1) +
                                          QStringList{QStringLiteral("少年游"), QStringLiteral("江湖远"), QStringLiteral("归去来")}[v],
                                      v < 2, chapters);
        // Only the second volume is dirty itself, apart from its chapters.
        vol.dirty = v == 1 ? 1 : 0;
        b.volumeList << vol;
    }
    for (int i = 0; i < 4; ++i, ++n) {
        b.chapterList << makeChapter(QStringLiteral("c%1").arg(n), {}, QStringLiteral("番外%1 雪夜").arg(i + 1));
    }
    b.outlineList << makeChapter(QStringLiteral("o1"), {}, QStringLiteral("全书大纲"), 1)
                  << makeChapter(QStringLiteral("o2"), {}, QStringLiteral("第一卷细纲"), 2)
                  << makeChapter(QStringLiteral("o3"), {}, QStringLiteral("主角小传"), 5);
    return b;
}

// Gathers what a widget painted, as an event filter.
struct PaintedRegion : QObject {
    // Grows with every paint event and is never reset here, so clear it before the step to be
    // measured.
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
        // Lets the event through, so the watched widget still paints.
        return false;
    }
};

class CatalogViewTest : public AppSupportTest {
protected:
    void SetUp() override {
        ThemeUtil::setDarkModeForTesting(false);
        // Installed before the settings and the editor preferences start, so whatever they read
        // from Clock is already the manual time.
        Clock::setInstance(&clock);
        tvlo::test::runSync(HiveUtil::init());
        config = std::make_unique<EditorConfigLogic>();
        config->onInit();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
    }
    void TearDown() override {
        // Overlays close and the manager lets go of the window before it is destroyed, or the
        // manager would keep a dangling pointer. Pool threads are then waited for and their posted
        // events delivered while the preferences and the store still exist.
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        ServiceLocator::instance().resetForTesting();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        config.reset();
        HiveUtil::closeForTesting();
        // The instance is a member of this fixture and must not be reachable after it is gone.
        Clock::setInstance(nullptr);
        ThemeUtil::setDarkModeForTesting(false);
    }

    void advance(qint64 ms) {
        clock.advance(ms);
        QCoreApplication::processEvents();
        // A second round handles what the first one queued.
        QCoreApplication::processEvents();
    }
    // The open overlay entry with that tag, or nullptr.
    static OverlayEntry* overlayEntry(const QString& tag) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            // Closed entries can still be in the list, so the tag alone is not enough.
            if (e->tag() == tag && e->state() != OverlayEntry::State::closed) return e;
        }
        return nullptr;
    }

    ManualClock clock;
    std::unique_ptr<EditorConfigLogic> config;
    std::unique_ptr<QWidget> window;
};

}  // namespace catalog_view
