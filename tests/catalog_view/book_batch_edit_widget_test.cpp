/*
 * Checks batch editing of one book's chapters: ticking chapters and volumes, then merging, moving,
 * exporting or deleting what is ticked. Selections are made through the widget's own methods,
 * actions are run to their end or waited for, and results are read back from the database rows as
 * well as from the widget's book and selection. The tests share one small catalogue, whose trashed
 * chapter, empty volume and outline item are there to catch wrong sorts and wrong selections.
 * Three tests draw the widget or its header and count pixels, because the text colour and the
 * place of the hint show only in the picture.
 */
#include "catalog_view/catalog_mode_fixture.h"
#include "pages/book/widgets/book_batch_edit_widget.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "utils/theme_util.h"

#include <QPainter>

namespace {

class BookBatchEditTest : public CatalogModeTest {
protected:
    // The catalogue: v1 holds a1 and a2, v2 holds b1 and b2, v3 is empty, and l1 and l2 belong to
    // no volume. The sorts expected in the merge and move tests are worked out from these numbers,
    // so a changed sort here changes them there.
    void SetUp() override {
        CatalogModeTest::SetUp();
        addVolume("v1", 1);
        addVolume("v2", 2);
        addVolume("v3", 3);
        addChapter("a1", "甲一", "　　甲一正文", 1, "v1");
        addChapter("a2", "甲二", "　　甲二正文", 2, "v1");
        addChapter("b1", "乙一", "　　乙一正文", 1, "v2");
        addChapter("b2", "乙二", "　　乙二正文", 2, "v2");
        // In the trash but still in v2 with sort 5, above the live maximum of 2. A new sort in v2
        // must therefore be 6; a result of 3 would mean the trashed row was overlooked.
        addChapter("bt", "乙回收", "", 5, "v2", 0, 1'600'000'000'000);
        addChapter("l1", "散一", "　　散一正文", 1);
        addChapter("l2", "散二", "散二", 2);
        // Has no volume, like l1 and l2, but is an outline item, so selecting everything must
        // leave it out.
        addChapter("o1", "大纲", "设定", 1, "", 1);
    }
    // The window is the widget's parent and deletes it if the test does not. The book arrives some
    // time after construction, and the tests read book() straight away, so this waits for it.
    BookBatchEditWidget* open() {
        auto* w = new BookBatchEditWidget(QStringLiteral("b1"), [] {}, config.get(), window.get());
        w->resize(300, 700);
        w->show();
        EXPECT_TRUE(waitFor([w] { return w->book().has_value(); }));
        // Replaces the export step with a recorder. The counter tells "not called" apart from
        // "called with an empty list".
        w->openExport = [this](const QList<ChapterEntity>& chapters) { exported = chapters; ++exports; };
        return w;
    }
    // The order of the ids does not matter to the results: the tests pass them shuffled and expect
    // display order.
    void select(BookBatchEditWidget* w, std::initializer_list<const char*> ids) {
        for (const char* id : ids) w->_switchSelectedChapterStatus(QString::fromUtf8(id));
    }
    QList<ChapterEntity> exported;
    int exports = 0;
};

TEST_F(BookBatchEditTest, SelectionStatesFollowTheChapters) {
    auto* w = open();
    const auto vol = [w](int i) { return w->book()->volumeList.at(i); };
    EXPECT_FALSE(w->isAnySelected());
    EXPECT_EQ(w->volumeState(vol(2)), BookBatchEditWidget::CheckState::empty) << "a volume without chapters";
    // Switching a volume without chapters has nothing to tick, so the selection stays empty.
    w->_switchSelectedVolumeStatus("v3");
    EXPECT_FALSE(w->isAnySelected());
    select(w, {"a1"});
    EXPECT_EQ(w->volumeState(vol(0)), BookBatchEditWidget::CheckState::partial);
    // From a partly ticked volume the switch first fills it; a second switch, now from full,
    // clears it.
    w->_switchSelectedVolumeStatus("v1");
    EXPECT_EQ(w->volumeState(vol(0)), BookBatchEditWidget::CheckState::full);
    w->_switchSelectedVolumeStatus("v1");
    EXPECT_EQ(w->volumeState(vol(0)), BookBatchEditWidget::CheckState::empty);
    w->_switchSelectedAllStatus();
    EXPECT_TRUE(w->isAllSelected());
    QStringList order;
    for (const ChapterEntity& c : w->selectedChapters()) order << c.id.value();
    EXPECT_EQ(order, (QStringList{"a1", "a2", "b1", "b2", "l1", "l2"})) << "display order, no outline items";
    w->_switchSelectedAllStatus();
    EXPECT_FALSE(w->isAnySelected());
}

TEST_F(BookBatchEditTest, WithNothingSelectedTheActionsOpenNothing) {
    auto* w = open();
    w->_showSelectVolumeDialog();
    w->_showMergeNewChapterDialog();
    w->_showDeleteOfSelectedDialog();
    // Run to its end, so an export that started late could not slip past the counter below.
    tvlo::test::runSync(w->_exportOfSelected());
    pump();
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_EQ(exports, 0);
    w->resize(280, 620);
    pump();
    // The actions are drawn in the disabled text colour until something is selected.
    QWidget* move = w->findChild<QWidget*>(QStringLiteral("batchAction0"));
    ASSERT_NE(move, nullptr);
    const QImage png = tvlo::test::capturePng(w, QStringLiteral("catalog_batch_none_selected"));
    const QRect label = tvlo::test::regionOf(png, w, move);
    // The two counts belong together: enough pixels near the disabled colour show that the label
    // is drawn, and none near the title colour show that it is not drawn as active.
    EXPECT_GT(tvlo::test::pixelsCloseTo(png, label, ThemeUtil::disabledTextColor()), 10);
    EXPECT_EQ(tvlo::test::pixelsCloseTo(png, label, ThemeUtil::titleColor()), 0);
    w->_switchSelectedAllStatus();
    pump();
    const QImage selected = w->grab().toImage();
    // The area measured on the first picture is used again, which holds because the widget keeps
    // its size between the two.
    EXPECT_GT(tvlo::test::pixelsCloseTo(selected, label, ThemeUtil::titleColor()), 10);
}

TEST_F(BookBatchEditTest, TheHeaderHintStopsBeforeItsButtons) {
    auto* w = open();
    auto* header = w->findChild<QWidget*>("bookMenuModeHeader");
    auto* all = w->findChild<QWidget*>("batchSelectAll");
    ASSERT_TRUE(header && all);
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        // Narrow enough that the whole hint cannot fit beside "全选" and "完成".
        w->resize(240, 600);
        pump();
        ASSERT_LT(all->x(), 200);
        // The bar alone, without its buttons: no hint ink may lie under "全选" or its gap.
        QImage bare(header->size(), QImage::Format_ARGB32);
        bare.fill(Qt::transparent);
        // Empty render flags leave out both the child widgets and the window background, so a
        // pixel with alpha above 0 was painted by the header itself.
        header->render(&bare, QPoint(), QRegion(), {});
        // Reaches from 4 px left of the button to the right edge: with the button at 180 in a
        // header 240 wide it starts at 176 and is 64 wide. The header's bottom pixel row is left
        // out here and in the count below.
        const QRect under(all->x() - 4, 0, header->width() - all->x() + 4, header->height() - 1);
        int ink = 0;
        for (int y = under.top(); y <= under.bottom(); ++y) {
            for (int x = under.left(); x <= under.right(); ++x) ink += qAlpha(bare.pixel(x, y)) > 0;
        }
        EXPECT_EQ(ink, 0) << (dark ? "dark" : "light");
        // Without this second count a header that painted no hint at all would pass the check
        // above.
        int hint = 0;
        for (int y = 0; y < header->height() - 1; ++y) {
            for (int x = 0; x < under.left(); ++x) hint += qAlpha(bare.pixel(x, y)) > 0;
        }
        EXPECT_GT(hint, 0) << "the hint is shown left of the buttons";
        tvlo::test::capturePng(header, dark ? "catalog_batch_header_dark" : "catalog_batch_header_light");
    }
    // The loop ends on the dark theme, so the light one is put back.
    tvlo::test::useTheme(window.get(), false);
}

TEST_F(BookBatchEditTest, AHintTooLongForOneLineIsShownWholeOnTwo) {
    auto* w = open();
    auto* header = w->findChild<QWidget*>("bookMenuModeHeader");
    auto* all = w->findChild<QWidget*>("batchSelectAll");
    ASSERT_TRUE(header && all);
    w->resize(240, 600);
    pump();
    QFont f = header->font();
    f.setPixelSize(10);
    const QFontMetrics fm(f);
    // Makes sure the case is real: if the hint fitted on one line at this width, the two-line
    // checks below would prove nothing.
    ASSERT_GT(fm.horizontalAdvance(QStringLiteral("*点击分卷可选中分卷内所有章节")), all->x() - 20)
        << "one line cannot hold it";
    QImage bare(header->size(), QImage::Format_ARGB32);
    bare.fill(Qt::transparent);
    header->render(&bare, QPoint(), QRegion(), {});
    // Start values that the first inked pixel replaces. With no ink at all, bottom minus top stays
    // negative and the height check fails.
    int top = header->height();
    int bottom = -1;
    int ink = 0;
    for (int y = 0; y < header->height() - 1; ++y) {
        for (int x = 0; x < all->x() - 4; ++x) {
            if (qAlpha(bare.pixel(x, y)) > 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                ++ink;
            }
        }
    }
    // One line's ink cannot be taller than about one font height, so one and a half heights
    // separates the cases: at a height of 14 the span must exceed 21.
    EXPECT_GT(bottom - top, fm.height() + fm.height() / 2) << "two lines of hint, not one cut";
    // The whole text's ink: about what a one-line rendering of it without a cut leaves.
    QImage line(fm.horizontalAdvance(QStringLiteral("*点击分卷可选中分卷内所有章节")) + 4, fm.height() + 4,
                QImage::Format_ARGB32);
    line.fill(Qt::transparent);
    {
        // The block ends the painter before the image's pixels are read. The black pen is only for
        // opacity, since the counts look at alpha and not at colour.
        QPainter p(&line);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(line.rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("*点击分卷可选中分卷内所有章节"));
    }
    int whole = 0;
    for (int y = 0; y < line.height(); ++y) {
        for (int x = 0; x < line.width(); ++x) whole += qAlpha(line.pixel(x, y)) > 0;
    }
    // The two renderings place their glyphs differently, so the ink need not match exactly: if the
    // single line has 1000 inked pixels, the header needs more than 850. A hint cut short would
    // fall below that.
    EXPECT_GT(ink, whole * 85 / 100);
    tvlo::test::capturePng(header, "catalog_batch_header_two_lines");
}

TEST_F(BookBatchEditTest, MergingJoinsTitlesAndTextsIntoTheLastVolume) {
    start();
    // The pane on a1 holds typing its throttle has not saved yet: the merge takes it.
    tvlo::test::runSync(manager->openChapterInActivePane(QStringLiteral("a1")));
    EditorBodyTabLogic& pane = *manager->getActiveTabLogic();
    settle(pane);
    // The stored row still says 甲一正文, so finding the new words in the merged text shows that the
    // open pane was taken into account.
    pane.contentController().setText(QStringLiteral("　　甲一新写的"));
    auto* w = open();
    select(w, {"b1", "a1", "l1"});
    tvlo::test::runSync(w->_mergeOfSelected(QStringLiteral(" 合并章 ")));
    // The title was passed with a space on each side; finding the row without them shows that it
    // was trimmed.
    const Json merged = row("SELECT * FROM book_chapter WHERE title='合并章'");
    ASSERT_FALSE(merged.is_null());
    // Each chapter gives its title on one line and its text on the next, in display order a1, b1,
    // l1, although b1 was ticked first.
    const QString text = QStringLiteral("甲一\n　　甲一新写的\n乙一\n　　乙一正文\n散一\n　　散一正文\n");
    EXPECT_EQ(textOf(merged, "content"), text);
    EXPECT_EQ(intOf(merged, "wordCount"), StringUtil::getTextContentCount(text)) << "titles count";
    // l1 comes last but has no volume, so b1 decides and the result goes to v2.
    EXPECT_EQ(textOf(merged, "volumeId"), "v2") << "the last selected chapter that has a volume";
    EXPECT_EQ(intOf(merged, "sort"), 6) << "after every chapter of v2, trashed ones too";
    EXPECT_EQ(intOf(merged, "dirty"), 1);
    EXPECT_EQ(intOf(chapterRow("b1"), "deletedAt"), 0) << "sources stay";
    EXPECT_FALSE(w->isAnySelected()) << "the reload clears the selection";

    select(w, {"l1", "l2"});
    tvlo::test::runSync(w->_mergeOfSelected(QStringLiteral("散合")));
    const Json loose = row("SELECT * FROM book_chapter WHERE title='散合'");
    // Neither source has a volume here, so the merged chapter has none and follows l2: sort 2 + 1
    // = 3.
    EXPECT_EQ(textOf(loose, "volumeId"), "");
    EXPECT_EQ(intOf(loose, "sort"), 3);
    delete w;
}

TEST_F(BookBatchEditTest, MovingWritesConsecutiveSortsAndLeavesChaptersAlreadyThere) {
    auto* w = open();
    // Changes the title behind the widget's back, after it loaded the book. A move that wrote
    // whole chapters from the widget's copy would bring the old title back.
    exec("UPDATE book_chapter SET title='同步改名' WHERE id='a2'");
    const qint64 before = intOf(chapterRow("b1"), "updatedAt");
    // With the clock moved on, any write to b1 would show as a new updatedAt.
    clock.advance(1000);
    select(w, {"l1", "b1", "a2", "a1"});
    tvlo::test::runSync(w->_moveToVolumeOfSelected(QStringLiteral("v2")));
    // Numbering starts after the trashed bt, at 5 + 1 = 6, and follows display order: a1 6, a2 7,
    // l1 8. b1 is already in v2, keeps sort 1 and uses up no number.
    EXPECT_EQ(intOf(chapterRow("a1"), "sort"), 6);
    EXPECT_EQ(intOf(chapterRow("a2"), "sort"), 7);
    EXPECT_EQ(intOf(chapterRow("l1"), "sort"), 8);
    EXPECT_EQ(textOf(chapterRow("l1"), "volumeId"), "v2");
    EXPECT_EQ(intOf(chapterRow("b1"), "sort"), 1) << "already in v2";
    EXPECT_EQ(intOf(chapterRow("b1"), "updatedAt"), before);
    EXPECT_EQ(textOf(chapterRow("a2"), "title"), QStringLiteral("同步改名")) << "only volume and sort are written";
    EXPECT_TRUE(w->book()->volumeList.at(0).chapterList.isEmpty());
    EXPECT_FALSE(w->isAnySelected());
}

TEST_F(BookBatchEditTest, ExportReadsTheStoredTextsAndKeepsTheSelection) {
    auto* w = open();
    select(w, {"b2", "a1"});
    tvlo::test::runSync(w->_exportOfSelected());
    ASSERT_EQ(exported.size(), 2);
    EXPECT_EQ(exported[0].id.value(), "a1");
    EXPECT_EQ(exported[0].content, QStringLiteral("　　甲一正文"));
    EXPECT_EQ(exported[1].content, QStringLiteral("　　乙二正文"));
    // Exporting changes no chapter, so unlike a merge or a move it leaves the ticks in place.
    EXPECT_EQ(w->selectedChapters().size(), 2);
}

TEST_F(BookBatchEditTest, DeletingIsOneTransactionThatClearsTheRecentChapter) {
    exec("UPDATE book SET recentChapterId='a2', dirty=0 WHERE id='b1'");
    // Gives a2 the links that its deletion must undo: a character's outline chapter and a mention
    // count, besides the book's recent chapter set above.
    exec("INSERT INTO book_character(id, bookId, name, outlineChapterId, dirty, updatedAt) VALUES('p1','b1','甲','a2',0,0)");
    exec("INSERT INTO book_character_mention(bookId, chapterId, characterId, mentionCount, generation) "
         "VALUES('b1','a2','p1',3,1)");
    start();
    auto* w = open();
    select(w, {"a2", "l2"});
    w->_showDeleteOfSelectedDialog();
    pump();
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitFor([this] { return intOf(chapterRow("l2"), "deletedAt") > 0; }));
    // The rows change before the widget has reloaded. The cleared selection marks the end of the
    // reload, and the chapter count below needs that.
    ASSERT_TRUE(waitFor([w] { return !w->isAnySelected(); }));
    EXPECT_GT(intOf(chapterRow("a2"), "deletedAt"), 0);
    EXPECT_EQ(textOf(row("SELECT outlineChapterId FROM book_character WHERE id='p1'"), "outlineChapterId"), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_mention WHERE chapterId='a2'"), 0);
    EXPECT_EQ(textOf(row("SELECT recentChapterId FROM book WHERE id='b1'"), "recentChapterId"), "");
    // The editor keeps its own copy of the book, which must be cleared along with the row.
    EXPECT_EQ(editor->book().recentChapterId, "");
    EXPECT_EQ(w->book()->volumeList.at(0).chapterList.size(), 1);

    // A failing step rolls everything back and says so.
    exec("CREATE TRIGGER refuse_trash BEFORE UPDATE OF deletedAt ON book_chapter WHEN NEW.id='b2' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    select(w, {"b1", "b2"});
    // Called directly, without the confirm dialog, so the failure and its toast can be checked as
    // soon as it returns.
    tvlo::test::runSync(w->_deleteOfSelected());
    EXPECT_TRUE(waitForToast(QStringLiteral("删除失败，请稍后重试")));
    EXPECT_EQ(intOf(chapterRow("b1"), "deletedAt"), 0);
    delete w;
}

}  // namespace
