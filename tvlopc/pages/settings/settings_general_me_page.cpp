/*
 * Shows settings that are stored elsewhere and keeps no copy of them. rebuild() clears the rows
 * and makes them again from Account, BookshelfSettingUtil and SyncUtil; a click runs a small
 * coroutine that writes the setting and then calls rebuild(), which is how the new value reaches
 * the screen. Callbacks hold the page through a QPointer, because a dropdown or a pending write
 * can outlast the page. The app-lock row takes its control from a builder shared by all pages, or
 * a placeholder when none is set.
 */
#include "pages/settings/settings_general_me_page.h"

#include "data/account/account.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/sync/sync_util.h"
#include "utils/book_cover_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/dropdown_dialog.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {
constexpr int intervalBoxWidth = 150;

// Holds the one builder for all pages. Being a static inside a function it is ready whenever the
// first installer calls, and the reference serves both setting and reading.
SettingsGeneralMePage::AppLockControlBuilder& appLockControl() {
    static SettingsGeneralMePage::AppLockControlBuilder builder;
    return builder;
}

// Until the app lock lands: the lock is off and a click says so.
QWidget* unavailableAppLockControl() {
    auto* control = new MouseHover();
    control->setObjectName(QStringLiteral("appLockControl"));
    control->setAccessibleName(QStringLiteral("未开启"));
    control->setCursor(Qt::PointingHandCursor);
    control->setFixedSize(120, 30);
    control->setPainter([control](QPainter& p, const QRect& r, bool) {
        QFont f = control->font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(ThemeUtil::subtitleColor());
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("未开启"));
    });
    control->setOnTap(
        [](QWidget*, QPoint) { ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("应用加锁暂不可用"))); });
    return control;
}
} // namespace

SettingsGeneralMePage::SettingsGeneralMePage(QWidget* parent)
    : SettingsTabFrame(QStringLiteral("通用设置"), parent) {
    setObjectName(QStringLiteral("SettingsGeneralMePage"));
    rebuild();
}

// The order is that of the dropdown, and the index it reports is looked up here again, so labels
// and minutes must stay paired. 0 stands for no automatic sync.
const QList<QPair<QString, int>>& SettingsGeneralMePage::syncIntervalChoices() {
    static const QList<QPair<QString, int>> choices = {
        {QStringLiteral("不自动同步"), 0}, {QStringLiteral("1分钟"), 1},   {QStringLiteral("3分钟"), 3},
        {QStringLiteral("5分钟"), 5},      {QStringLiteral("10分钟"), 10}, {QStringLiteral("30分钟"), 30},
        {QStringLiteral("1小时"), 60},
    };
    return choices;
}

// Looks the minutes up among the choices, so 60 reads "1小时" and 0 reads "不自动同步". A value outside
// them, such as 45, is spelled out as "45分钟".
QString SettingsGeneralMePage::syncIntervalLabel(int minutes) {
    for (const auto& [label, value] : syncIntervalChoices()) {
        if (value == minutes) {
            return label;
        }
    }
    return QStringLiteral("%1分钟").arg(minutes);
}

// Pages already built keep their control until their next rebuild().
void SettingsGeneralMePage::setAppLockControl(AppLockControlBuilder builder) {
    appLockControl() = std::move(builder);
}

// Clears first, or the new rows would be added below the old ones. The sign-in state is read once,
// so both rows that depend on it agree; signed out, only the create-book row remains.
void SettingsGeneralMePage::rebuild() {
    clearRows();
    const bool signedIn = Account::instance().isLogin();
    if (signedIn) {
        rows()->addWidget(appLockRow());
    }
    rows()->addWidget(createEntryRow());
    if (signedIn) {
        rows()->addWidget(syncIntervalRow());
    }
}

// The control gets a rebuild callback that it may keep as long as it likes: once the page is
// destroyed, the QPointer is null and the call does nothing.
QWidget* SettingsGeneralMePage::appLockRow() {
    QPointer<SettingsGeneralMePage> self = this;
    auto rebuildTab = [self] {
        if (self) {
            self->rebuild();
        }
    };
    SettingsListItemArgs args;
    args.title = QStringLiteral("应用加锁");
    // The builder is asked anew at each rebuild and so has to hand out a fresh control each time.
    args.trailing = appLockControl() ? appLockControl()(rebuildTab) : unavailableAppLockControl();
    args.titleWidth = 100;
    args.height = 54;
    return new SettingsListItemWidget(std::move(args));
}

// The check box gets the stored value as it is now. A click does not pass a new state on;
// toggleCreateEntry() works it out from the setting itself.
QWidget* SettingsGeneralMePage::createEntryRow() {
    QPointer<SettingsGeneralMePage> self = this;
    SettingsListItemArgs args;
    args.title = QStringLiteral("码字台加号");
    args.trailing = new SettingsCheckBox(QStringLiteral("显示新建书籍卡片"),
                                         BookshelfSettingUtil::showCreateBookEntry(), [self] {
                                             if (self) {
                                                 ErrorZone::spawn(self->toggleCreateEntry());
                                             }
                                         });
    args.titleWidth = 100;
    args.height = 54;
    return new SettingsListItemWidget(std::move(args));
}

// Puts the selector box and its hint side by side in one trailing widget. The box's text is fixed
// when the row is built, so a new interval shows after rebuild().
QWidget* SettingsGeneralMePage::syncIntervalRow() {
    auto* trailing = new QWidget();
    auto* line = new QHBoxLayout(trailing);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    const QString current = syncIntervalLabel(SyncUtil::instance().autoSyncDuration());
    QPointer<SettingsGeneralMePage> self = this;
    auto* box = SettingsListItemWidget::selectorBox(current, intervalBoxWidth, [self](QWidget* anchor) {
        if (self) {
            self->openIntervalList(anchor);
        }
    });
    box->setParent(trailing);
    box->setObjectName(QStringLiteral("syncIntervalBox"));
    box->setAccessibleName(QStringLiteral("自动云端同步"));
    line->addWidget(box);
    auto* hint = DialogFrame::themedLabel(QStringLiteral("自动同步云端数据的间隔"), 12, trailing,
                                          &ThemeUtil::subtitleColor);
    hint->setObjectName(QStringLiteral("syncIntervalHint"));
    line->addWidget(hint);

    SettingsListItemArgs args;
    args.title = QStringLiteral("自动云端同步");
    args.trailing = trailing;
    args.titleWidth = 100;
    args.height = 54;
    return new SettingsListItemWidget(std::move(args));
}

// Opens the choices below the box, as wide as the box itself and tall enough for all of them.
void SettingsGeneralMePage::openIntervalList(QWidget* anchor) {
    const int current = SyncUtil::instance().autoSyncDuration();
    DropdownDialog d;
    d.anchor = anchor;
    d.width = intervalBoxWidth;
    d.maxVisibleItems = static_cast<int>(syncIntervalChoices().size());
    // Stays -1 when the stored interval is none of the choices, for example 45, so no item is
    // marked.
    d.selectedIndex = -1;
    for (int i = 0; i < syncIntervalChoices().size(); ++i) {
        d.items << syncIntervalChoices()[i].first;
        if (syncIntervalChoices()[i].second == current) {
            d.selectedIndex = i;
        }
    }
    QPointer<SettingsGeneralMePage> self = this;
    d.onSelected = [self](int index) {
        // The list may answer after the page has gone, and an index outside the choices, such as
        // -1 or 7, must not reach the lookup.
        if (self && index >= 0 && index < syncIntervalChoices().size()) {
            ErrorZone::spawn(self->chooseSyncInterval(syncIntervalChoices()[index].second));
        }
    };
    d.show();
}

// Flips the stored value and waits until it is written before telling the bookshelf, so listeners
// that read the setting find the new one. The event is fired even if the page was closed
// meanwhile; only the redraw needs the page. If storing throws, neither happens.
QCoro::Task<void> SettingsGeneralMePage::toggleCreateEntry() {
    QPointer<SettingsGeneralMePage> self = this;
    const bool show = !BookshelfSettingUtil::showCreateBookEntry();
    QCoro::Task<void> stored = BookshelfSettingUtil::setShowCreateBookEntry(show);
    co_await stored;
    eventBus().fire(BookshelfCreateEntryChangedEvent());
    if (self) {
        self->rebuild();
    }
}

// The interval is set before the timer is checked, so that the check sees the new value.
QCoro::Task<void> SettingsGeneralMePage::chooseSyncInterval(int minutes) {
    QPointer<SettingsGeneralMePage> self = this;
    SyncUtil::instance().setAutoSyncDuration(minutes);
    SyncUtil::instance().checkAutoSyncTimer();
    if (self) {
        self->rebuild();
    }
    // Nothing is awaited here; the co_return is what makes the function a coroutine, whose task
    // the caller can hand to ErrorZone::spawn.
    co_return;
}
