#include "catalog_view/catalog_mode_fixture.h"
#include "pages/book/widgets/book_chapter_sort_widget.h"
#include "widget/drag_reorder_list.h"

#include <QSignalSpy>

namespace {

class BookSortWidgetTest : public CatalogModeTest {
protected:
    void SetUp() override {
        CatalogModeTest::SetUp();
        addVolume("v1", 3);
        addVolume("v2", 7);
        addVolume("v3", 9);
        const char* v1[] = {"c1", "c2", "c3", "c4", "c5"};
        for (int i = 0; i < 5; ++i) addChapter(v1[i], v1[i], "正文", i + 1, "v1");
        addChapter("d1", "d1", "正文", 1, "v2");
        addChapter("d2", "d2", "正文", 2, "v2");
        addChapter("l1", "l1", "正文", 5);
        addChapter("l2", "l2", "正文", 9);
        addChapter("o1", "全书大纲", "", 1, "", 1);
        addChapter("o2", "灵感", "", 2, "", 4);
        addChapter("o3", "卷纲", "", 3, "", 2);
        addChapter("gone", "回收站里", "", 4, "v1", 0, 1'600'000'000'000);
    }

    template <class W> W* open() {
        auto* w = new W(QStringLiteral("b1"), [this] { ++doneCalls; }, config.get(), window.get());
        w->resize(300, 700);
        w->show();
        EXPECT_TRUE(waitFor([w] { return w->book().has_value(); }));
        return w;
    }
    // "v1[c1 c2] v2[] | l1 l2", volumes expanded shown with "+".
    static QString layout(const BookChapterSortWidget& w) {
        QStringList parts;
        for (const VolumeEntity& v : w.volumes()) {
            QStringList ids;
            for (const ChapterEntity& c : v.chapterList) ids << c.id.value();
            parts << v.id.value() + (v.isExpanded ? "+" : "") + "[" + ids.join(' ') + "]";
        }
        QStringList loose;
        for (const ChapterEntity& c : w.looseChapters()) loose << c.id.value();
        return parts.join(' ') + " | " + loose.join(' ');
    }
    bool drop(BookSortWidgetBase* w, quint64 key) {
        w->_onReorderDone(key);
        return waitFor([w] { return !w->isWriting(); });
    }
    QString sortsOf(const char* volumeId) {
        QStringList out;
        for (const Json& r : rows("SELECT id, sort FROM book_chapter WHERE volumeId=? AND type=0 AND deletedAt=0 ORDER BY sort",
                                  tvlo::db::sqlArgs(std::string(volumeId)))) {
            out << QString::fromStdString(r["id"].get<std::string>()) + "=" + QString::number(intOf(r, "sort"));
        }
        return out.join(' ');
    }
    int doneCalls = 0;
};

TEST_F(BookSortWidgetTest, MovesInMemoryFollowTheDropRules) {
    struct Case {
        const char* dragged;
        const char* target;
        bool accepted;
        const char* layout;
        const char* expandFirst = nullptr;
    };
    const Case cases[] = {
        // Down onto a later chapter of its volume: after it; up: before it.
        {"c3", "c5", true, "v1[c1 c2 c4 c5 c3] v2[d1 d2] v3[] | l1 l2"},
        {"c3", "c1", true, "v1[c3 c1 c2 c4 c5] v2[d1 d2] v3[] | l1 l2"},
        // Into another volume: before the target, going down or up.
        {"c3", "d2", true, "v1[c1 c2 c4 c5] v2[d1 c3 d2] v3[] | l1 l2"},
        {"d2", "c1", true, "v1[d2 c1 c2 c3 c4 c5] v2[d1] v3[] | l1 l2"},
        // The row of an empty volume takes the chapter and opens; a volume with chapters does not.
        {"c2", "v3", true, "v1[c1 c3 c4 c5] v2[d1 d2] v3+[c2] | l1 l2"},
        {"c2", "v2", false, "v1[c1 c2 c3 c4 c5] v2[d1 d2] v3[] | l1 l2"},
        // Out of a volume onto a loose chapter: a loose chapter right after it.
        {"c5", "l1", true, "v1[c1 c2 c3 c4] v2[d1 d2] v3[] | l1 c5 l2"},
        {"l1", "l2", true, "v1[c1 c2 c3 c4 c5] v2[d1 d2] v3[] | l2 l1"},
        {"l1", "c2", true, "v1[c1 l1 c2 c3 c4 c5] v2[d1 d2] v3[] | l2"},
        // Collapsed volumes trade places; an expanded one does not move; volumes never land on chapters.
        {"v1", "v3", true, "v2[d1 d2] v3[] v1[c1 c2 c3 c4 c5] | l1 l2"},
        {"v3", "v1", true, "v3[] v1[c1 c2 c3 c4 c5] v2[d1 d2] | l1 l2"},
        {"v1", "v2", false, "v1+[c1 c2 c3 c4 c5] v2[d1 d2] v3[] | l1 l2", "v1"},
        {"v2", "c1", false, "v1[c1 c2 c3 c4 c5] v2[d1 d2] v3[] | l1 l2"},
    };
    for (const Case& c : cases) {
        auto* w = open<BookChapterSortWidget>();
        if (c.expandFirst) w->toggleVolume(*w->keyOf(QString::fromUtf8(c.expandFirst)));
        const bool accepted = w->_onReorder(*w->keyOf(QString::fromUtf8(c.dragged)), *w->keyOf(QString::fromUtf8(c.target)));
        EXPECT_EQ(accepted, c.accepted) << c.dragged << " onto " << c.target;
        EXPECT_EQ(layout(*w), QString::fromUtf8(c.layout)) << c.dragged << " onto " << c.target;
        delete w;
    }
}

TEST_F(BookSortWidgetTest, ADropWritesOnlyTheRowsWhoseNumbersChanged) {
    auto* w = open<BookChapterSortWidget>();
    // Meanwhile a sync renames c4 and flags it in conflict, and removes d1 altogether.
    exec("UPDATE book_chapter SET title='云端标题', conflict=1, usn=8 WHERE id='c4'");
    exec("DELETE FROM book_chapter WHERE id='d1'");
    const qint64 before = intOf(chapterRow("c1"), "updatedAt");
    clock.advance(60'000);
    ASSERT_TRUE(w->_onReorder(*w->keyOf("c3"), *w->keyOf("c5")));
    ASSERT_TRUE(drop(w, *w->keyOf("c3")));

    EXPECT_EQ(sortsOf("v1"), "c1=1 c2=2 c4=3 c5=4 c3=5");
    EXPECT_EQ(sortsOf("v2"), "d2=2") << "an untouched volume keeps its numbers";
    // Volumes and loose chapters are numbered 1.. on their own.
    EXPECT_EQ(intOf(volumeRow("v1"), "sort"), 1);
    EXPECT_EQ(intOf(volumeRow("v2"), "sort"), 2);
    EXPECT_EQ(intOf(volumeRow("v3"), "sort"), 3);
    EXPECT_EQ(sortsOf(""), "l1=1 l2=2");
    // Rows whose numbers stayed are not touched.
    EXPECT_EQ(intOf(chapterRow("c1"), "dirty"), 0);
    EXPECT_EQ(intOf(chapterRow("c1"), "updatedAt"), before);
    EXPECT_EQ(intOf(chapterRow("c3"), "dirty"), 1);
    // Only sort and volume are written: the sync's title, usn and conflict stay.
    const Json c4 = chapterRow("c4");
    EXPECT_EQ(textOf(c4, "title"), QStringLiteral("云端标题"));
    EXPECT_EQ(intOf(c4, "conflict"), 1);
    EXPECT_EQ(intOf(c4, "usn"), 8);
    // The trash keeps its numbers; the deleted row is not revived.
    EXPECT_EQ(intOf(chapterRow("gone"), "sort"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter WHERE id='d1'"), 0);
    // c3, c4, c5, the three volumes, l1 and l2 changed numbers; the gone d1 wrote nothing.
    EXPECT_EQ(w->lastPassWrites(), 8);
}

TEST_F(BookSortWidgetTest, TwoQuickDropsEndWithTheNumbersOfTheSecond) {
    auto* w = open<BookChapterSortWidget>();
    ASSERT_TRUE(w->_onReorder(*w->keyOf("c3"), *w->keyOf("d2")));
    w->_onReorderDone(*w->keyOf("c3"));
    ASSERT_TRUE(w->isWriting());
    ASSERT_TRUE(w->_onReorder(*w->keyOf("c3"), *w->keyOf("c1")));
    ASSERT_TRUE(drop(w, *w->keyOf("c3")));
    EXPECT_EQ(sortsOf("v1"), "c3=1 c1=2 c2=3 c4=4 c5=5");
    EXPECT_EQ(sortsOf("v2"), "d1=1 d2=2");
    EXPECT_EQ(textOf(chapterRow("c3"), "volumeId"), "v1");
}

TEST_F(BookSortWidgetTest, OutlineItemsAreRenumberedAcrossKinds) {
    auto* w = open<BookOutlineSortWidget>();
    QStringList ids;
    for (const ChapterEntity& c : w->outlines()) ids << c.id.value();
    EXPECT_EQ(ids, (QStringList{"o1", "o2", "o3"}));
    ASSERT_TRUE(w->_onReorder(*w->keyOf("o3"), *w->keyOf("o1")));
    ASSERT_TRUE(drop(w, *w->keyOf("o3")));
    EXPECT_EQ(intOf(chapterRow("o3"), "sort"), 1);
    EXPECT_EQ(intOf(chapterRow("o1"), "sort"), 2);
    EXPECT_EQ(intOf(chapterRow("o2"), "sort"), 3);
    EXPECT_EQ(textOf(chapterRow("o3"), "volumeId"), "");
}

TEST_F(BookSortWidgetTest, AfterAnIdentityRepairThePassWritesTheNewIds) {
    auto* w = open<BookChapterSortWidget>();
    exec("UPDATE book_chapter SET id='c2-server' WHERE id='c2'");
    SyncIdentityRepairResult repair;
    repair.replacements[QStringLiteral("chapter")][QStringLiteral("c2")] = QStringLiteral("c2-server");
    tvlo::test::runSync(w->_handleIdentityRepair(repair));
    EXPECT_TRUE(w->keyOf("c2-server").has_value());
    ASSERT_TRUE(w->_onReorder(*w->keyOf("c2-server"), *w->keyOf("c1")));
    ASSERT_TRUE(drop(w, *w->keyOf("c2-server")));
    EXPECT_EQ(sortsOf("v1"), "c2-server=1 c1=2 c3=3 c4=4 c5=5");
}

TEST_F(BookSortWidgetTest, RowsShowHandlesOnlyWhereADragMayStart) {
    auto* w = open<BookChapterSortWidget>();
    w->toggleVolume(*w->keyOf("v1"));
    DragReorderList* list = w->list();
    // An expanded volume has no handle; its chapters and the collapsed volumes have one.
    EXPECT_EQ(list->rowWidget(*w->keyOf("v1"))->findChild<QWidget*>("sortHandle"), nullptr);
    EXPECT_NE(list->rowWidget(*w->keyOf("v2"))->findChild<QWidget*>("sortHandle"), nullptr);
    EXPECT_NE(list->rowWidget(*w->keyOf("c1"))->findChild<QWidget*>("sortHandle"), nullptr);
    EXPECT_EQ(list->keys().size(), 3 + 5 + 2);
    w->resize(280, 620);
    pump();
    tvlo::test::capturePng(w, QStringLiteral("catalog_chapter_sort"));
    delete w;
    EXPECT_EQ(doneCalls, 0);
}

}  // namespace
