// The font manager over a real settings store and application-support folder: importing a
// real TTF and a text file named .ttf, the filters and search, applying and deleting.
#include "editor_view_fixture.h"
#include "pages/book/dialogs/font_manage_dialog.h"
#include "support/file_picker_driver.h"
#include "support/shown_toast.h"
#include "utils/file_util.h"
#include "utils/theme_font_util.h"
#include "widget/mouse_hover.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>

using tvlo::test::runSync;
using tvlo::test::shownToastText;

namespace {

constexpr const char* sourceFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// These tests never call the base show; the dialog lives in host instead. An import starts with a
// path queued in picker, which answers in place of a file panel, and ends when the dialog's
// callback raises changes. Tests wait on that count because the work finishes in the background.
class FontManageTest : public EditorViewTest {
protected:
    std::unique_ptr<QWidget> host;
    FilePickerDriver picker;
    int changes = 0;
    // Holds the files offered for import. It is separate from tvlo_fonts, so a staged file never
    // appears in storedFonts.
    QString staging;

    void SetUp() override {
        EditorViewTest::SetUp();
        runSync(ThemeUtil::refreshAllFontList());
        host = std::make_unique<QWidget>();
        host->resize(1000, 800);
        host->show();
        OverlayManager::instance().attach(host.get());
        HUDUtil::init();
        // The tests compare the whole folder listing, so files left from an earlier run would
        // break them.
        QDir(FileUtil::absolutePath(QStringLiteral("tvlo_fonts"))).removeRecursively();
        staging = FileUtil::absolutePath(QStringLiteral("staging"));
        QDir().mkpath(staging);
        // 09:30:15 on 1 May 2024, local time.
        clock.setNowMs(QDateTime(QDate(2024, 5, 1), QTime(9, 30, 15), QTimeZone("Asia/Shanghai")).toMSecsSinceEpoch());
    }
    void TearDown() override {
        // The dialog is a descendant of host, so it is gone before the font settings under it are
        // cleared.
        host.reset();
        // Despite its name, setBool is given a list here and a string below. Both writes must come
        // before the base TearDown, which closes the store.
        runSync(HiveUtil().setBool(QStringLiteral("importFontList"), QStringList()));
        runSync(HiveUtil().setBool(QStringLiteral("customFontFamily"), QString()));
        runSync(ThemeUtil::refreshAllFontList());
        EditorViewTest::TearDown();
    }
    void settle(qint64 ms = 0) {
        // Time moves first, so that whatever falls due at the new time is handled in the rounds
        // below.
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // Rebuilt rows go with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Background reads and writes finish on their own threads.
    bool waitUntil(const std::function<bool()>& done) {
        // The five-second limit runs on real time, while the test clock moves 10 ms per round. A
        // wait of 100 rounds therefore puts the test clock 1000 ms ahead, plus the 300 ms of the
        // final settle.
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000) {
            clock.advance(10);
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        settle(300);
        // Asked again after settling, so a condition that held only for a moment counts as a
        // failure.
        return done();
    }
    // Gives null when no dialog came up, so the caller has to check before using it.
    FontManageContent* open() {
        FontManageDialog::show([this] { ++changes; });
        settle(250);
        return host->findChild<FontManageContent*>();
    }
    // Staging the same name again replaces the earlier content. The file is closed on return, so
    // the bytes are written out before the dialog reads them.
    QString stage(const QString& name, const QByteArray& bytes) {
        const QString path = staging + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    static QByteArray realFont() {
        QFile f(QString::fromLatin1(sourceFont));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << sourceFont;
        return f.readAll();
    }
    // Sorted by name, and empty when the folder does not exist.
    static QStringList storedFonts() {
        return QDir(FileUtil::absolutePath(QStringLiteral("tvlo_fonts"))).entryList(QDir::Files, QDir::Name);
    }
    // Each entry must have a fontName, as it is dereferenced unchecked.
    static QStringList names(const QList<DynamicFontEntity>& list) {
        QStringList out;
        for (const auto& e : list) out << *e.fontName;
        return out;
    }
    // Queue the picker's answer before calling this; a click with no answer queued acts as a
    // cancelled panel.
    void clickImport(FontManageContent* c) {
        auto* button = c->findChild<MouseHover*>(QStringLiteral("fontImportButton"));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
};

} // namespace

TEST_F(FontManageTest, ImportsARealFontUnderATimedNameWithoutApplyingIt) {
    FontManageContent* c = open();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size(), QSize(620, 560));
    // Only the end is compared, because the leading total depends on the fonts installed on the
    // machine.
    EXPECT_TRUE(c->summaryText().endsWith(QStringLiteral("款字体，导入字体 0")));
    // The mask leaves it open.
    QTest::mouseClick(OverlayManager::instance().dialogs().last(), Qt::LeftButton, {}, QPoint(3, 3));
    // Gives a close time to take effect, so that the count below would notice it.
    settle(300);
    ASSERT_EQ(OverlayManager::instance().dialogs().size(), 1);

    const QByteArray bytes = realFont();
    picker.answers.push_back(stage(QStringLiteral("Demo.ttf"), bytes));
    clickImport(c);
    ASSERT_TRUE(waitUntil([this] { return changes == 1; }));
    ASSERT_EQ(picker.asked.size(), 1);
    EXPECT_EQ(picker.asked[0].label, "font");
    EXPECT_EQ(picker.asked[0].extensions, (QStringList{"ttf", "otf"}));

    const DynamicFontEntity e = ThemeUtil::importFontList().first();
    EXPECT_EQ(*e.fontName, "Demo.ttf");
    EXPECT_EQ(*e.type, 2);
    // The path is relative to the application-support folder. Opening and settling moved the clock
    // 550 ms past 09:30:15.000, so the name still carries second 15.
    EXPECT_EQ(*e.path, "tvlo_fonts/2024-05-01 09-30-15-Demo.ttf");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(*e.fontFamily).hasMatch());
    QFile stored(FileUtil::absolutePath(*e.path));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), bytes);
    // The family id renders in the file's own font.
    EXPECT_EQ(QFontInfo(QFont(ThemeUtil::qtFontFamily(*e.fontFamily))).family(), "DejaVu Sans Mono");
    // The import itself switched the filter, which is why the list holds just the new font.
    EXPECT_EQ(c->filter(), FontManageFilter::imported);
    EXPECT_EQ(names(c->list()->entries()), QStringList{"Demo.ttf"});
    EXPECT_EQ(ThemeUtil::customFontFamily(), "");
    EXPECT_EQ(changes, 1);

    // A second Demo.ttf in the same second keeps the first file. The waits above moved the
    // clock by however long the machine took: put it back inside that second.
    clock.setNowMs(QDateTime(QDate(2024, 5, 1), QTime(9, 30, 15, 500), QTimeZone("Asia/Shanghai")).toMSecsSinceEpoch());
    picker.answers.push_back(stage(QStringLiteral("Demo.ttf"), bytes));
    clickImport(c);
    ASSERT_TRUE(waitUntil([this] { return changes == 2; }));
    // The space in "Demo (2)" sorts before the dot in "Demo.ttf", so the second import is listed
    // first.
    EXPECT_EQ(storedFonts(),
              (QStringList{"2024-05-01 09-30-15-Demo (2).ttf", "2024-05-01 09-30-15-Demo.ttf"}));
    EXPECT_TRUE(c->summaryText().endsWith(QStringLiteral("，导入字体 2")));
}

TEST_F(FontManageTest, FilesThatAreNoFontOrCannotBeReadAddNothing) {
    FontManageContent* c = open();
    struct Case {
        QString path;
        const char* toast;
    };
    // The first two files can be read but hold no font; the third was never staged, so reading it
    // fails and gives the other message.
    const QList<Case> cases{
        {stage(QStringLiteral("notes.ttf"), "这不是字体，只是一段文字。"), "该文件不是可用的字体"},
        {stage(QStringLiteral("empty.otf"), QByteArray()), "该文件不是可用的字体"},
        {staging + QStringLiteral("/missing.ttf"), "读取字体文件失败"},
    };
    for (const Case& k : cases) {
        picker.answers.push_back(k.path);
        clickImport(c);
        ASSERT_TRUE(waitUntil([] { return !shownToastText().isEmpty(); })) << k.path.toStdString();
        EXPECT_EQ(shownToastText(), QString::fromUtf8(k.toast)) << k.path.toStdString();
        EXPECT_TRUE(ThemeUtil::importFontList().isEmpty());
        EXPECT_TRUE(storedFonts().isEmpty());
        EXPECT_EQ(changes, 0);
        // Lets this toast disappear; otherwise the next case's wait would end at once on the old
        // text.
        settle(3000);
    }
    // A cancelled panel changes nothing.
    clickImport(c);
    settle(100);
    // A successful import would have switched the filter to imported.
    EXPECT_EQ(c->filter(), FontManageFilter::all);
}

TEST_F(FontManageTest, FiltersSearchAndRowButtons) {
    FontManageContent* c = open();
    const QList<DynamicFontEntity> all = ThemeUtil::allFontList();
    // Name or family, in any case: the built-in 霞鹜文楷 first (the system may list its cuts too).
    const QList<DynamicFontEntity> wenkai =
        FontManageDialog::visibleEntries(all, FontManageFilter::all, QStringLiteral("WENKAI"));
    ASSERT_FALSE(wenkai.isEmpty());
    EXPECT_EQ(*wenkai.first().fontName, "霞鹜文楷");
    for (const auto& e : wenkai) EXPECT_TRUE(e.fontFamily->contains("wenkai", Qt::CaseInsensitive));
    // A search of nothing but spaces counts as no search.
    EXPECT_EQ(FontManageDialog::visibleEntries(all, FontManageFilter::all, QStringLiteral("   ")).size(), all.size());
    EXPECT_EQ(names(FontManageDialog::visibleEntries(all, FontManageFilter::builtIn, QString())),
              (QStringList{"默认字体", "霞鹜文楷"}));

    QTest::keyClicks(c->searchField(), QStringLiteral("WENKAI"));
    settle();
    EXPECT_EQ(names(c->list()->entries()), names(wenkai));
    // The search text is still set, but with no imported fonts this filter is empty anyway, and
    // the label takes the list's place.
    c->setFilter(FontManageFilter::imported);
    EXPECT_TRUE(c->emptyLabel()->isVisible());
    EXPECT_FALSE(c->list()->isVisible());
    c->searchField()->clear();
    c->setFilter(FontManageFilter::all);

    // "默认字体" is current with nothing stored; built-in and system rows have no rename or delete.
    ASSERT_GE(c->list()->entries().size(), 3);
    EXPECT_EQ(*c->list()->entries()[0].fontName, "默认字体");
    for (int row : {0, 1, 2}) {
        // An empty rectangle means that the row has no such button.
        EXPECT_TRUE(c->list()->buttonRect(row, FontManageList::Button::rename).isEmpty());
        EXPECT_TRUE(c->list()->buttonRect(row, FontManageList::Button::remove).isEmpty());
        EXPECT_FALSE(c->list()->buttonRect(row, FontManageList::Button::use).isEmpty());
    }
    // Only the rows in view are drawn.
    c->list()->repaint();
    // The 2 allows for rows cut off at both edges: a 100 px view of 30 px rows gives 3 + 2 = 5,
    // reached when 5 px of a row show at the top and at the bottom.
    EXPECT_LE(c->list()->paintedRows(), c->list()->height() / FontManageList::rowHeight + 2);
    tvlo::test::capturePng(host.get(), QStringLiteral("font_manage_dialog"));
}

TEST_F(FontManageTest, DeletingTheFontInUseFallsBackToTheDefaultFirst) {
    FontManageContent* c = open();
    picker.answers.push_back(stage(QStringLiteral("Demo.ttf"), realFont()));
    clickImport(c);
    ASSERT_TRUE(waitUntil([this] { return changes == 1; }));
    const DynamicFontEntity e = ThemeUtil::importFontList().first();

    // A click on the row applies it.
    FontManageList* list = c->list();
    // Row 0 is the imported font, because the import left the list filtered to imported fonts.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(0).topLeft() + QPoint(30, 20));
    // The first change was the import, the second is the applying.
    ASSERT_TRUE(waitUntil([this] { return changes == 2; }));
    EXPECT_EQ(ThemeUtil::customFontFamily(), *e.fontFamily);

    // When the list is rebuilt after the removal, the setting is already the default.
    QStringList familyAtRemoval;
    // Connected only after the font was applied, so that what it records belongs to the removal.
    auto watch = QObject::connect(&ThemeUtil::fontListNotifier(), &FontListNotifier::revisionChanged,
                                  [&] { familyAtRemoval << ThemeUtil::customFontFamily(); });
    const QRect remove = list->buttonRect(0, FontManageList::Button::remove);
    ASSERT_FALSE(remove.isEmpty());
    QTest::mouseClick(list, Qt::LeftButton, {}, remove.center());
    settle(250);
    // The confirmation opens on top of the font dialog, so it is the last one.
    QWidget* alert = OverlayManager::instance().dialogs().last()->content();
    ASSERT_TRUE(alert->findChild<QWidget*>(QStringLiteral("confirmButton")));
    QWidget* confirm = alert->findChild<QWidget*>(QStringLiteral("confirmButton"));
    QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !familyAtRemoval.isEmpty(); }));
    // The lambda writes to a local of this test, and TearDown refreshes the font list again, so
    // the connection must not outlive the test body.
    QObject::disconnect(watch);
    EXPECT_TRUE(ThemeUtil::importFontList().isEmpty());
    // Checked separately, since joining an empty list also gives an empty text.
    ASSERT_FALSE(familyAtRemoval.isEmpty());
    // Joining puts a bar between entries, so a second notification would show in the compared text
    // even if both families were equal.
    EXPECT_EQ(familyAtRemoval.join(QLatin1Char('|')), "") << familyAtRemoval.size();
    EXPECT_EQ(ThemeUtil::customFontFamily(), "");
    // The stored copy must go together with the list entry.
    EXPECT_TRUE(storedFonts().isEmpty());
}
