// The backup tab in the settings dialog: its rows, the shared immediate backup and its
// toasts, the folder change and the folders it opens, on real files.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/writer_db.h"
#include "pages/settings/settings_dialog.h"
#include "pages/settings/settings_tab_bak_page.h"
#include "services/backup/bak_util.h"
#include "settings_fixture.h"
#include "support/file_picker_driver.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/theme_util.h"
#include "support/temp_documents.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QRegularExpression>
#include <algorithm>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Each test starts signed out with one stored book, b1. The tab under test loads and stores
// through the real database, so the tests poll with waitUntil for a result instead of reading it
// straight after a click.
class BackupTabTest : public SettingsTest {
protected:
    // The default backup folder lies under this directory, so backups, removals and recreated
    // folders stay inside it.
    tvlo::test::TempDocuments documents;
    // Each folder chooser takes its reply from answers; with none queued it behaves as cancelled.
    // directoryRequests counts how often it was asked.
    FilePickerDriver picker;
    QStringList toasts;

    void SetUp() override {
        SettingsTest::SetUp();
        runSync(Account::instance().clear());
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海");
        runSync(TBBook().createBook(book));
    }
    // The base goes first because it takes down the overlay and destroys the window; the database
    // is closed only after that.
    void TearDown() override {
        SettingsTest::TearDown();
        runSync(WriterDB::instance().closeOfflineDB());
    }
    QString defaultFolder() const { return documents.documents() + QStringLiteral("/Tavlio备份"); }
    // The path arrives after the tab is shown, so this waits until bakPath is filled and then
    // clears replaced rows. Callers can read the path and look up rows at once.
    SettingsTabBakPage* openTab() {
        SettingsDialog::show();
        settle();
        click(find(QStringLiteral("settingsTabEntry1")));
        auto* tab = find<SettingsTabBakPage>(QStringLiteral("SettingsTabBakPage"));
        EXPECT_TRUE(waitUntil([&] { return !tab->bakPath().isEmpty(); }));
        dropOldRows();
        return tab;
    }
    // Rebuilt rows replace the old ones, which go at the next deferred delete.
    void dropOldRows() {
        pump();
        // Qt holds deferred deletes back while events are processed by hand outside a running
        // loop, so they are sent explicitly. Without this, findChild could return a replaced
        // widget that still shows the old state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Each call first deletes replaced rows, so a row kept from an earlier call may be gone
    // afterwards; look it up again after anything that rebuilds the tab. Returns null when no row
    // has the title.
    SettingsListItemWidget* rowOf(QWidget* tab, const QString& title) {
        dropOldRows();
        for (auto* row : tab->findChildren<SettingsListItemWidget*>()) {
            if (row->accessibleName() == title)
                return row;
        }
        return nullptr;
    }
    // A row without a subtitle widget gives the same empty string as one whose subtitle is empty.
    QString subtitleOf(QWidget* row) {
        auto* s = row->findChild<QWidget*>(QStringLiteral("rowSubtitle"));
        return s ? s->accessibleName() : QString();
    }
    // Records every toast as it appears, stepping the clock through the queue.
    void collectToasts(int steps) {
        for (int i = 0; i < steps; ++i) {
            const QString t = toastText();
            // A toast that stays up for several steps is recorded once. The same text twice
            // running also counts once, so a repeat is only seen when another toast came between.
            if (!t.isEmpty() && (toasts.isEmpty() || toasts.last() != t))
                toasts << t;
            advance(100);
            // Stepping the clock takes hardly any real time, but the backup's work does; 60 steps
            // give it at least 120 ms.
            QThread::msleep(2);
        }
    }
};

TEST_F(BackupTabTest, ShowsTheSettingsAndChangesThem) {
    auto* tab = openTab();
    EXPECT_EQ(tab->bakPath(), defaultFolder());
    // No backup has run yet: opening the tab is enough for the folder to exist.
    EXPECT_TRUE(QDir(defaultFolder()).exists());
    auto* path = tab->findChild<QLabel*>(QStringLiteral("bakPathLabel"));
    EXPECT_EQ(path->text(), defaultFolder());
    EXPECT_TRUE(tab->findChild<SettingsCheckBox*>(QStringLiteral("autoBakCheckBox"))->isChecked());
    EXPECT_TRUE(tab->findChild<SettingsCheckBox*>(QStringLiteral("dedicatedFormatCheckBox"))->isChecked());
    EXPECT_FALSE(tab->findChild<SettingsCheckBox*>(QStringLiteral("generalFormatCheckBox"))->isChecked());
    tvlo::test::capturePng(window.get(), QStringLiteral("settings_backup_tab"));

    // The store changes at once; the tab shows it once the write is through and it rebuilt.
    auto box = [&](const char* name) {
        // Every change rebuilds the rows, so a box is looked up anew each time, even inside the
        // polling conditions; a kept pointer would outlive its widget.
        dropOldRows();
        return tab->findChild<SettingsCheckBox*>(QString::fromUtf8(name));
    };
    click(box("autoBakCheckBox"));
    EXPECT_TRUE(waitUntil([&] { return !box("autoBakCheckBox")->isChecked(); }));
    EXPECT_FALSE(BakUtil::isAutoBak());
    click(box("generalFormatCheckBox"));
    EXPECT_TRUE(waitUntil([&] { return box("generalFormatCheckBox")->isChecked(); }));
    // The formats exclude each other: picking the general one clears the dedicated one without a
    // click on it.
    EXPECT_FALSE(box("dedicatedFormatCheckBox")->isChecked());
    EXPECT_FALSE(BakUtil::isDedicatedFormat());

    // A cancelled chooser changes nothing; a chosen folder is stored and shown.
    click(tab->findChild<QWidget*>(QStringLiteral("changeBakFolderButton")));
    pump();
    EXPECT_EQ(tab->bakPath(), defaultFolder());
    QTemporaryDir chosen;
    picker.answers.push_back(chosen.path());
    click(tab->findChild<QWidget*>(QStringLiteral("changeBakFolderButton")));
    EXPECT_TRUE(waitUntil([&] { return tab->bakPath() == chosen.path(); }));
    // Two requests show that the first click did reach the chooser and was cancelled there.
    EXPECT_EQ(picker.directoryRequests, 2);
    EXPECT_EQ(HiveUtil().getString(BakUtil::customBakPathKey), chosen.path());
}

// Space on a check box that makes the tab rebuild leaves the keyboard on its new box; the two
// formats read as one choice of two.
TEST_F(BackupTabTest, SpaceOnACheckBoxKeepsTheFocusOnItAndTheFormatsAreRadioButtons) {
    // Without an active window QApplication::focusWidget returns null, and the focus check below
    // could not succeed.
    QApplication::setActiveWindow(window.get());
    auto* tab = openTab();
    auto box = [&](const char* name) {
        dropOldRows();
        return tab->findChild<SettingsCheckBox*>(QString::fromUtf8(name));
    };
    for (const char* format : {"dedicatedFormatCheckBox", "generalFormatCheckBox"})
        EXPECT_EQ(QAccessible::queryAccessibleInterface(box(format))->role(), QAccessible::RadioButton) << format;
    box("autoBakCheckBox")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box("autoBakCheckBox"), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !box("autoBakCheckBox")->isChecked(); }));
    // The focus may come back later than the new state, so it is polled too, against the box that
    // exists at that moment.
    EXPECT_TRUE(waitUntil([&] {
        dropOldRows();
        return QApplication::focusWidget() == box("autoBakCheckBox");
    }));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(box("autoBakCheckBox"))->state().checked);
}

TEST_F(BackupTabTest, ShowFolderRecreatesADeletedDefaultFolder) {
    auto* tab = openTab();
    // Opening the tab created the folder, so it can only be removed after that.
    ASSERT_TRUE(QDir(defaultFolder()).removeRecursively());
    click(tab->findChild<QWidget*>(QStringLiteral("showBakFolderButton")));
    EXPECT_TRUE(waitUntil([&] { return openedFolders.size() == 1; }));
    EXPECT_EQ(openedFolders, QStringList{defaultFolder()});
    EXPECT_TRUE(QDir(defaultFolder()).exists());

    // Buttons in different rows share the object name rowButton, so the search starts from the
    // row.
    click(rowOf(tab, QStringLiteral("本地数据"))->findChild<QWidget*>(QStringLiteral("rowButton")));
    EXPECT_TRUE(waitUntil([&] { return openedFolders.size() == 2; }));
    EXPECT_EQ(openedFolders.last(), appSupport.appSupportPath());
}

TEST_F(BackupTabTest, BackUpNowRunsOnceForTwoClicksAndShowsTheNewTime) {
    auto* tab = openTab();
    // Before the first backup the row has no time to show.
    EXPECT_EQ(subtitleOf(rowOf(tab, QStringLiteral("最近备份"))), QString());
    QWidget* now = rowOf(tab, QStringLiteral("最近备份"))->findChild<QWidget*>(QStringLiteral("rowButton"));
    // The second click follows directly, with no pump between them, so it lands while the first
    // backup is still under way.
    click(now);
    click(now);
    collectToasts(60);
    // One start and one end. A second run after the first would add another pair; the folder count
    // below also allows only one backup.
    EXPECT_EQ(toasts,
              (QStringList{QStringLiteral("后台已开始备份，请稍后"), QStringLiteral("备份完成，共1本")}));
    EXPECT_EQ(QDir(defaultFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_FALSE(BakUtil::lastBakTime().isEmpty());
    EXPECT_EQ(subtitleOf(rowOf(tab, QStringLiteral("最近备份"))), BakUtil::lastBakTime());
}

TEST_F(BackupTabTest, ABackupShowsItsRisingPercentageBesideItsButtonUntilItEnds) {
    // With b1 from SetUp this makes three books, which gives the run steps between 0 and 100 to
    // sample.
    for (int b = 2; b <= 3; ++b) {
        BookEntity book;
        book.id = QStringLiteral("b%1").arg(b);
        book.name = QStringLiteral("第%1本").arg(b);
        runSync(TBBook().createBook(book));
    }
    auto* tab = openTab();
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("bakProgressLabel")), nullptr);
    // Sampled between every two rounds of events: the backup's steps wait on the database.
    QList<int> seen;
    QStringList shown;
    // Serves as both recorder and loop condition: it notes the percentage and the visible label,
    // then returns whether the backup still runs.
    const auto sample = [&] {
        const std::optional<int> percent = BakUtil::runningPercent();
        if (percent)
            seen << *percent;
        for (auto* label : tab->findChildren<QLabel*>(QStringLiteral("bakProgressLabel")))
            if (label->isVisible() && (shown.isEmpty() || shown.last() != label->text())) {
                // An empty list marks the first visible figure, so the pictures are taken once;
                // the text is appended only afterwards.
                if (shown.isEmpty()) {
                    // Both themes: the figure follows the theme like the row's other texts.
                    QWidget* window = tab->window();
                    for (const bool dark : {false, true}) {
                        tvlo::test::useTheme(window, dark);
                        Q_EMIT ThemeUtil::notifier().themeChanged();
                        tvlo::test::capturePng(window, dark ? QStringLiteral("settings_backup_progress_dark")
                                                            : QStringLiteral("settings_backup_progress_light"));
                    }
                    tvlo::test::useTheme(window, false);
                    Q_EMIT ThemeUtil::notifier().themeChanged();
                }
                shown << label->text();
            }
        return percent.has_value();
    };
    click(rowOf(tab, QStringLiteral("最近备份"))->findChild<QWidget*>(QStringLiteral("rowButton")));
    // The run has to be under way when the click returns. Otherwise the first sample ends the wait
    // and the list checked below is empty.
    EXPECT_TRUE(waitUntil([&] { return !sample(); }, 30'000));

    ASSERT_FALSE(seen.isEmpty());
    QStringList figures;
    for (int p : seen)
        figures << QString::number(p);
    // Repeats are allowed: 33, 33, 66 passes, while 66, 33 fails.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << figures.join(',').toStdString();
    // 100 has to stay readable for at least one sample before the percentage disappears.
    EXPECT_EQ(seen.last(), 100);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }))
        << figures.join(',').toStdString();
    ASSERT_FALSE(shown.isEmpty());
    for (const QString& text : shown)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^备份中 \\d{1,3}%$")).match(text).hasMatch()) << text.toStdString();
    // Ended: the row is built again with the new time and without the figure.
    dropOldRows();
    // The end of the percentage does not promise that the time is stored or the row rebuilt, so
    // both are waited for.
    EXPECT_TRUE(waitUntil([&] { return !BakUtil::lastBakTime().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return subtitleOf(rowOf(tab, QStringLiteral("最近备份"))) == BakUtil::lastBakTime(); }));
    for (auto* label : tab->findChildren<QLabel*>(QStringLiteral("bakProgressLabel")))
        EXPECT_FALSE(label->isVisible());
    // Three books still make a single backup folder.
    EXPECT_EQ(QDir(defaultFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

} // namespace
