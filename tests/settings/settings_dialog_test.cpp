/*
 * Drives the settings dialog with mouse and keyboard in a real window, and checks its size,
 * scrolling, closing, tab lifetime and the rows of the general and about tabs. The helpers find
 * rows by the accessible name a screen reader gets, and the fixture class reaches the dialog
 * through the topmost overlay entry. A test usually opens the dialog, picks a tab by index, and
 * then reads widgets, stored values or the links and folders the base fixture recorded. Resetting
 * the overlay drops the dialog, so the next opening picks up a changed window size, deployment or
 * sign-in state. Storing a choice and rebuilding the rows take a few rounds of events, so those
 * results are polled.
 */
#include "event/events.h"
#include "utils/book_cover_util.h"
#include "pages/settings/settings_dialog.h"
#include "pages/settings/settings_general_me_page.h"
#include "pages/settings/settings_tab_about_me_page.h"
#include "settings_fixture.h"
#include "support/png_capture.h"
#include "utils/log_util.h"
#include "utils/package_util.h"
#include "widget/elided_text_view.h"
#include "widget/settings_list_item_widget.h"

#include <QAccessible>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

namespace {
UserEntity writer() {
    UserEntity u;
    u.userId = 42;
    u.nick = QStringLiteral("青山");
    return u;
}

// Asks for visibility relative to the tab, so it also works for a page that is not the current one
// in the stack. The titles keep the order of the child widgets, and the tests compare that order
// too.
QStringList rowTitles(QWidget* tab) {
    QStringList titles;
    for (auto* row : tab->findChildren<SettingsListItemWidget*>()) {
        if (row->isVisibleTo(tab)) {
            titles << row->accessibleName();
        }
    }
    return titles;
}

// Skips hidden rows, as rowTitles does, and returns null when no row matches.
SettingsListItemWidget* rowOf(QWidget* tab, const QString& title) {
    for (auto* row : tab->findChildren<SettingsListItemWidget*>()) {
        if (row->accessibleName() == title && row->isVisibleTo(tab)) {
            return row;
        }
    }
    return nullptr;
}

// What a reader hears as a combo box's value.
QString shownValue(QWidget* box) { return QAccessible::queryAccessibleInterface(box)->text(QAccessible::Value); }

// Counts the pixels close to the accent colour 0099FF, with each channel less than 30 away. For
// example (10, 160, 250) differs by 10, 7 and 5 and counts; a red of 30 is already out. The margin
// takes in slightly blended edges.
int accentPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - 0x00) < 30 && std::abs(c.green() - 0x99) < 30 &&
                 std::abs(c.blue() - 0xFF) < 30;
        }
    }
    return n;
}

// These shortcuts search the topmost dialog only. While a dropdown list lies over the settings,
// dialog() and stack() find nothing, and find() looks in the list.
class SettingsDialogTest : public SettingsTest {
protected:
    void open() {
        SettingsDialog::show();
        settle();
    }
    QWidget* dialog() { return find("settingsDialog"); }
    QStackedWidget* stack() { return find<QStackedWidget>("settingsTabStack"); }
    int selectedTab() { return dialog()->property("selectedTab").toInt(); }
    void selectTab(int i) {
        click(find(QStringLiteral("settingsTabEntry%1").arg(i)));
        pump();
    }
    // The stack's index is the same as the number in the left bar, and the page is returned
    // whether or not it is showing.
    QWidget* tab(int i) { return stack()->widget(i); }
};
} // namespace

TEST_F(SettingsDialogTest, SizeFollowsTheWindowAndTheLeftBarListsTheFourTabs) {
    // The width is 700 unless the window is too narrow: 600 leaves 576. A window height of 600
    // gives 450, three quarters of it, but 1000 gives 620 and not 750.
    struct Case {
        QSize window;
        QSize dialog;
    } cases[] = {{{1000, 600}, {700, 450}}, {{1150, 1000}, {700, 620}}, {{600, 600}, {576, 450}}};
    for (const Case& c : cases) {
        resizeWindow(c.window.width(), c.window.height());
        open();
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(dialog()->size(), c.dialog) << c.window.width() << "x" << c.window.height();
        EXPECT_EQ(find("settingsLeftBar")->width(), 120);
        // Drops the dialog so that the next case is laid out for its own window size.
        overlay().reset();
    }
    open();
    QStringList labels;
    for (int i = 0; i < SettingsDialog::tabCount; ++i) {
        labels << find(QStringLiteral("settingsTabEntry%1").arg(i))->accessibleName();
    }
    EXPECT_EQ(labels, QStringList({"通用设置", "数据备份", "设置热键", "关于我们"}));
}

// In a short window (2.0 on a 1920×1080 screen) the rows keep their heights and scroll
// instead of squeezing over one another.
TEST_F(SettingsDialogTest, InAShortWindowTheRowsScrollInsteadOfOverlapping) {
    resizeWindow(958, 440);
    open();
    selectTab(3);
    QWidget* about = stack()->currentWidget();
    ASSERT_NE(about, nullptr);
    const QList<SettingsListItemWidget*> rows = about->findChildren<SettingsListItemWidget*>();
    ASSERT_EQ(rows.size(), 9);
    QList<QRect> placed;
    for (SettingsListItemWidget* r : rows) {
        // A layout short of room would press a row below its minimum hint.
        EXPECT_GE(r->height(), r->minimumSizeHint().height());
        // Positions are mapped to the page, so that rows with different parents can be compared.
        placed << QRect(r->mapTo(about, QPoint(0, 0)), r->size());
    }
    // Checks each pair once, 36 for nine rows. Rows that only touch do not intersect: one from 0
    // to 49 and the next from 50 are fine.
    for (int i = 0; i < placed.size(); ++i)
        for (int j = i + 1; j < placed.size(); ++j) EXPECT_FALSE(placed[i].intersects(placed[j])) << i << " " << j;
    auto* scroll = about->findChild<QScrollArea*>(QStringLiteral("settingsTabScroll"));
    ASSERT_NE(scroll, nullptr);
    // A range above 0 means the content is taller than the view, so the rows really scroll.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(SettingsDialogTest, OpensOnTheGeneralTabAndOnlyItsCloseButtonOrEscapeClosesIt) {
    open();
    EXPECT_EQ(selectedTab(), 0);
    selectTab(3);
    EXPECT_EQ(selectedTab(), 3);
    EXPECT_EQ(stack()->currentWidget()->objectName(), "SettingsTabAboutMePage");
    OverlayEntry* entry = overlay().dialogs().last();
    // A click near the corner of the entry, away from the close button, must leave the dialog
    // open.
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    ASSERT_EQ(overlay().dialogs().size(), 1);
    click(find("closeButton"));
    settle();
    EXPECT_TRUE(overlay().dialogs().isEmpty());
    // Escape does what the close button does.
    open();
    QTest::keyClick(overlay().dialogs().last(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(overlay().dialogs().isEmpty());
    open();
    // Tab 3 was chosen in the first showing, yet a new dialog starts at 0: the choice is not
    // carried over.
    EXPECT_EQ(selectedTab(), 0);
    EXPECT_EQ(stack()->currentWidget()->objectName(), "SettingsGeneralMePage");
}

TEST_F(SettingsDialogTest, TabsAreBuiltOnceAndSlotsShowTheirPlaceholderUntilInstalled) {
    open();
    EXPECT_EQ(tab(1)->objectName(), "SettingsTabBakPage");
    // Index 2 is the tab that shows its placeholder here; its line reads 设置热键暂不可用, the entry's
    // label plus the suffix.
    for (int i : {2}) {
        auto* line = tab(i)->findChild<QLabel*>("unavailableLine");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), SettingsDialog::tabEntries()[i].label + "暂不可用");
        EXPECT_EQ(tab(i)->findChild<QLabel*>("tabHeading")->text(), SettingsDialog::tabEntries()[i].label);
    }
    overlay().reset();

    int built = 0;
    // The builder holds a reference to the local counter, so it must be removed again before the
    // test returns.
    SettingsDialog::setTabBuilder(SettingsDialog::backupTab, [&] {
        ++built;
        auto* page = new SettingsTabFrame(QStringLiteral("数据备份"));
        page->setObjectName(QStringLiteral("installedBackupTab"));
        return page;
    });
    open();
    // The page is built when the dialog opens, before its tab has been selected.
    EXPECT_EQ(built, 1);
    QWidget* backup = tab(1);
    // A mark on the page itself: if a tab change replaced the page, the mark would be lost.
    backup->setProperty("loadedPath", QStringLiteral("/备份"));
    QWidget* about = tab(3);
    // Leaves the backup tab and comes back twice, and ends on it for the check of the current
    // page.
    for (int i : {1, 3, 1, 0, 1}) {
        selectTab(i);
    }
    EXPECT_EQ(built, 1);
    EXPECT_EQ(tab(1), backup);
    EXPECT_EQ(tab(3), about);
    EXPECT_EQ(stack()->currentWidget()->objectName(), "installedBackupTab");
    EXPECT_EQ(backup->property("loadedPath").toString(), "/备份");
    // An empty builder uninstalls the one above, which would otherwise reach into this test's
    // finished stack frame from a later dialog.
    SettingsDialog::setTabBuilder(SettingsDialog::backupTab, {});
}

TEST_F(SettingsDialogTest, GeneralTabRowsFollowTheSignInState) {
    open();
    // Signed out, the general tab has a single row.
    EXPECT_EQ(rowTitles(tab(0)), QStringList({"码字台加号"}));
    overlay().reset();

    Account::instance().setSignedIn(writer(), "token-1");
    pump();
    open();
    EXPECT_EQ(rowTitles(tab(0)), QStringList({"应用加锁", "码字台加号", "自动云端同步"}));
    for (const QString& title : rowTitles(tab(0))) {
        EXPECT_EQ(rowOf(tab(0), title)->height(), 54);
        EXPECT_EQ(rowOf(tab(0), title)->findChild<QLabel*>("rowTitle")->width(), 100);
    }
    // The app lock comes later: its row says it is off and that it is unavailable.
    auto* lock = rowOf(tab(0), "应用加锁")->findChild<QWidget*>("appLockControl");
    EXPECT_EQ(lock->accessibleName(), "未开启");
    click(lock);
    pump();
    EXPECT_EQ(toastText(), "应用加锁暂不可用");

    // Signing out while open changes the rows at the next rebuild.
    Account::instance().resetForTesting();
    // Toggling this box is what triggers the rebuild; the three signed-in rows then shrink to one.
    click(tab(0)->findChild<SettingsCheckBox*>());
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return rowTitles(tab(0)) == QStringList({"码字台加号"}); }));
}

TEST_F(SettingsDialogTest, CreateEntryBoxStoresTheOppositeAndAnnouncesIt) {
    int announced = 0;
    auto sub = eventBus().on<BookshelfCreateEntryChangedEvent>(
        [&](const BookshelfCreateEntryChangedEvent&) { ++announced; });
    open();
    // A toggle rebuilds the row, so the box is fetched on every use. It can be missing for a
    // moment, which is why the wait below checks it for null first.
    auto box = [&] { return tab(0)->findChild<SettingsCheckBox*>(); };
    // Nothing stored counts as shown, so the box starts out checked.
    ASSERT_TRUE(HiveUtil().get(BookshelfSettingUtil::createEntryKey).isNone());
    EXPECT_TRUE(box()->isChecked());
    EXPECT_EQ(box()->text(), "显示新建书籍卡片");
    // From the checked start the first click must store false and the second true, which covers
    // both directions.
    for (bool expected : {false, true}) {
        click(box());
        EXPECT_TRUE(tvlo::test::waitUntil([&] { return box() && box()->isChecked() == expected; }));
        // The value has to be stored as a real boolean, not as text or a number.
        EXPECT_EQ(HiveUtil().get(BookshelfSettingUtil::createEntryKey).type(), HiveValue::Type::boolean);
        EXPECT_EQ(BookshelfSettingUtil::showCreateBookEntry(), expected);
    }
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return announced == 2; }));
}

TEST_F(SettingsDialogTest, SyncIntervalListStoresTheChoiceAndRestartsTheTimerOnce) {
    auto engine = std::make_unique<CountingSyncUtil>();
    // The engine moves into SyncUtil on the next line, so this plain pointer is the way to its
    // counter. It stays valid until TearDown installs another engine.
    CountingSyncUtil* sync = engine.get();
    SyncUtil::install(std::move(engine));
    Account::instance().setSignedIn(writer(), "token-1");
    pump();
    // The unstored case must come first, because the later ones leave a value behind. 7 is not
    // among the offered intervals: the box still shows it, but no row of the list is marked.
    struct Case {
        qint64 stored; // -1: never stored
        QString shown;
        bool marked; // the shown choice is marked in the list
    } cases[] = {{-1, "不自动同步", true}, {30, "30分钟", true}, {7, "7分钟", false}};
    for (const Case& c : cases) {
        if (c.stored >= 0) {
            SyncUtil::instance().setAutoSyncDuration(int(c.stored));
        }
        open();
        auto* box = tab(0)->findChild<QWidget*>("syncIntervalBox");
        EXPECT_EQ(shownValue(box), c.shown);
        EXPECT_EQ(box->width(), 150);
        click(box);
        settle();
        // The list is now the topmost dialog, so find searches it and not the settings.
        QWidget* list = find("dropdownDialog");
        ASSERT_NE(list, nullptr);
        QStringList labels;
        for (int i = 0; i < 7; ++i) {
            auto* row = list->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(i));
            labels << row->accessibleName();
            EXPECT_EQ(row->width(), 150);
        }
        EXPECT_EQ(labels,
                  QStringList({"不自动同步", "1分钟", "3分钟", "5分钟", "10分钟", "30分钟", "1小时"}));
        // The accent colour appears in the list only through the marked row, so the stored 7 must
        // give no such pixel at all.
        EXPECT_EQ(accentPixels(list->grab().toImage()) > 0, c.marked) << c.shown.toStdString();
        if (c.stored == 30) {
            tvlo::test::capturePng(window.get(), QStringLiteral("settings_interval_list"));
        }
        // Removes the list together with the settings below it, so the next case opens with its
        // own value.
        overlay().reset();
    }

    open();
    click(tab(0)->findChild<QWidget*>("syncIntervalBox"));
    settle();
    // Row 6 is the last of the seven, 1小时, and is stored as 60 minutes.
    click(find("dropdownRow6"));
    settle();
    // The counter runs from the start of the test, so this also shows that setting durations
    // directly and opening the lists restarted nothing.
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return sync->timerChecks == 1; }));
    EXPECT_TRUE(tvlo::test::waitUntil([] { return HiveUtil().getInt(SyncUtil::autoSyncDurationKey) == 60; }));
    EXPECT_EQ(SyncUtil::instance().autoSyncDuration(), 60);
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the rows before the rebuild
        return shownValue(tab(0)->findChild<QWidget*>("syncIntervalBox")) == "1小时";
    }));
    // Further rounds of events give a late second restart the chance to show up.
    pump(8);
    EXPECT_EQ(sync->timerChecks, 1);
    EXPECT_EQ(overlay().dialogs().size(), 1); // the list closed, the settings stay
}

TEST_F(SettingsDialogTest, AboutTabListsItsRowsAndOpensThePages) {
    open();
    selectTab(3);
    QWidget* about = tab(3);
    const QStringList titles = {"用户协议",   "隐私政策", "反馈与咨询", "官方网站", "官方微博",
                                "微信订阅号", "当前版本", "日志信息",   "版权所有"};
    ASSERT_EQ(rowTitles(about), titles);
    // An empty subtitle or button stands for a row that has none. The table leaves out the version
    // row, checked after the loop, and the log row, which has its own test.
    struct Row {
        const char* title;
        const char* subtitle;
        const char* button;
        const char* opens;
    } rows[] = {
        {"用户协议", "", "打开网页", "https://www.tavlio.test/legal/useragreement.html"},
        {"隐私政策", "", "打开网页", "https://www.tavlio.test/legal/privacypolicy.html"},
        {"反馈与咨询", "", "打开网页", "https://www.tavlio.test/support/"},
        {"官方网站", "www.tavlio.test", "打开网页", "https://www.tavlio.test/"},
        {"官方微博", "Tavlio官方", "打开网页", "https://weibo.test/tavlio"},
        {"微信订阅号", "Tavlio码字", "打开网页", "https://www.tavlio.test/official-account.html"},
        {"版权所有", "Tavlio工作室", "", ""},
    };
    for (const Row& r : rows) {
        SettingsListItemWidget* row = rowOf(about, r.title);
        auto* subtitle = row->findChild<ElidedTextView*>("rowSubtitle");
        EXPECT_EQ(subtitle ? subtitle->accessibleName() : QString(), QString::fromUtf8(r.subtitle))
            << r.title;
        auto* button = row->findChild<QWidget*>("rowButton");
        EXPECT_EQ(button ? button->accessibleName() : QString(), QString::fromUtf8(r.button)) << r.title;
        // The one row without a button is lower, 44 against 50. QByteArray compares the text; two
        // plain char pointers would compare addresses.
        EXPECT_EQ(row->height(), QByteArray(r.title) == "版权所有" ? 44 : 50);
        if (button) {
            EXPECT_EQ(button->size(), QSize(76, 30));
            // Cleared for each row, so the comparison sees just the link of this click.
            openedUrls.clear();
            click(button);
            EXPECT_EQ(openedUrls, QStringList({QString::fromUtf8(r.opens)})) << r.title;
        }
    }
    EXPECT_EQ(rowOf(about, "当前版本")->findChild<ElidedTextView*>("rowSubtitle")->accessibleName(),
              "v" + PackageUtil::runningVersion());
    EXPECT_EQ(rowOf(about, "当前版本")->findChild<QWidget*>("rowButton")->accessibleName(), "检查更新");

    // A page the browser cannot take, or one that is not a web page, shows nothing.
    browserWorks = false;
    click(rowOf(about, "用户协议")->findChild<QWidget*>("rowButton"));
    overlay().reset();
    // The about tab takes its links from the deployment settings, so the dialog is opened again
    // after they change.
    writeDeployment({{"weiboUrl", "sinaweibo://user/tavlio"}});
    open();
    selectTab(3);
    // The opener records a link even when it reports failure, so the one from the failed click has
    // to go first.
    openedUrls.clear();
    click(rowOf(tab(3), "官方微博")->findChild<QWidget*>("rowButton"));
    pump();
    // The link was refused before it reached the opener, since every call there leaves an entry.
    EXPECT_TRUE(openedUrls.isEmpty());
    EXPECT_EQ(toastText(), QString());
}

TEST_F(SettingsDialogTest, LogFolderOpensOnceTheLastLineIsOnDisk) {
    LogUtil::setEnabled(true);
    LogUtil::setWriteToFile(true);
    LogUtil::i(QStringLiteral("打开日志目录之前的最后一行"));
    bool lineOnDisk = false;
    // Runs inside the folder opener, so it sees the disk at the very moment the folder opens. A
    // line flushed later would not be found.
    onFolderOpened = [&](const QString& folder) {
        QDirIterator files(folder, {QStringLiteral("*.tlg")}, QDir::Files);
        while (files.hasNext()) {
            QFile f(files.next());
            if (f.open(QIODevice::ReadOnly) &&
                QString::fromUtf8(f.readAll()).contains("打开日志目录之前的最后一行")) {
                lineOnDisk = true;
            }
        }
    };
    open();
    selectTab(3);
    click(rowOf(tab(3), "日志信息")->findChild<QWidget*>("rowButton"));
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return !openedFolders.isEmpty(); }));
    // Logging is switched off before the assertions, so a failing one cannot leave it on for other
    // tests.
    LogUtil::setWriteToFile(false);
    LogUtil::setEnabled(false);
    ASSERT_EQ(openedFolders.size(), 1);
    // Both sides go through QDir, so a different spelling such as a trailing slash does not
    // matter.
    EXPECT_EQ(QDir(openedFolders[0]).absolutePath(), QDir(LogUtil::resolveLogsDirectory()).absolutePath());
    EXPECT_TRUE(lineOnDisk);
}

TEST_F(SettingsDialogTest, RendersEveryTabInBothThemes) {
    // Signed in, the general tab shows all three of its rows in the pictures.
    Account::instance().setSignedIn(writer(), "token-1");
    pump();
    resizeWindow(1150, 800);
    for (bool dark : {false, true}) {
        useTheme(dark);
        open();
        for (int i = 0; i < SettingsDialog::tabCount; ++i) {
            selectTab(i);
            advance(16);
            const QImage png = tvlo::test::capturePng(
                window.get(), QStringLiteral("settings_tab%1_%2").arg(i).arg(dark ? "dark" : "light"));
            // The left bar in the page colour, the tab on the card's.
            QWidget* bar = find("settingsLeftBar");
            // The bar is 120 wide, so 60 is its middle; 20 above the bottom edge the background is
            // expected to be bare.
            const QPoint inBar = bar->mapTo(window.get(), QPoint(60, bar->height() - 20));
            EXPECT_EQ(QColor(png.pixel(inBar)).rgb(), ThemeUtil::pageBgColor().rgb());
            const QPoint inTab =
                stack()->mapTo(window.get(), QPoint(stack()->width() - 8, stack()->height() - 8));
            EXPECT_EQ(QColor(png.pixel(inTab)).rgb(), ThemeUtil::containerColor().rgb());
        }
        // The dialog is dropped so that the next theme is applied before a new one is built.
        overlay().reset();
    }
}
