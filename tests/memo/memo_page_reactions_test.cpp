// The memo page reacting to what happens around the open note: hidden memos being hidden, a
// list load outliving its session, a click on a picture, and a save while the list stays put.
#include "data/account/account.h"
#include "memo_page_fixture.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "services/visibility/content_visibility_backend.h"
#include "services/visibility/content_visibility_service.h"
#include "widget/image_preview_dialog.h"

#include <future>

using tvlo::test::runSync;

namespace {
// The real visibility rules for one test, the stand-in again afterwards.
struct RealMemoVisibility {
    RealMemoVisibility() {
        ContentVisibilityServiceBackend::_resetForTesting();
        ContentVisibilityBackend::install(std::make_unique<ContentVisibilityServiceBackend>());
    }
    ~RealMemoVisibility() {
        ContentVisibilityBackend::install(nullptr);
        ContentVisibilityServiceBackend::_resetForTesting();
    }
};

int memoRedPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2) {
        for (int x = 0; x < img.width(); x += 2) {
            const QColor c = img.pixelColor(x, y);
            n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    }
    return n;
}
} // namespace

TEST_F(MemoPageTest, HidingHiddenMemosEmptiesAnOpenHiddenNoteAndKeepsWhatWasTyped) {
    RealMemoVisibility visibility;
    runSync(ContentVisibilityPreferences::setShowHidden(true, true));
    addNote("a", "甲", "一");
    addNote("h", "隐", "藏");
    exec("INSERT INTO content_visibility (targetType, targetId, hidden) VALUES ('memo_note', 'h', 1)");
    open();
    ASSERT_EQ(page->noteList().size(), 2);
    EXPECT_TRUE(listed("h").visibilityHidden);
    openNote("h");
    body()->setFocus();
    body()->setSelection(1, 0);
    type(body(), QStringLiteral("新字"));

    runSync(ContentVisibilityPreferences::setShowHidden(false, true));
    ASSERT_TRUE(tvlo::test::waitUntil([this] {
        settle();
        return !page->currentNote() && page->noteList().size() == 1;
    }));
    EXPECT_EQ(page->noteList().first().id.value(), "a");
    EXPECT_EQ(page->titleField()->text(), "");
    EXPECT_FALSE(page->documentController());
    EXPECT_EQ(note("h")["plainText"], "藏新字");
    // Typing goes nowhere now.
    const qint64 before = writes("h");
    type(body(), QStringLiteral("再"));
    settle();
    EXPECT_EQ(writes("h"), before);
}

TEST_F(MemoPageTest, AListLoadFinishingAfterSignOutShowsAndWritesNothing) {
    UserEntity writer;
    writer.userId = 7;
    Account::instance().setSignedIn(writer, QStringLiteral("t7"));
    exec("CREATE TABLE IF NOT EXISTS test_note_writes(noteId TEXT, title TEXT)");
    exec("CREATE TRIGGER IF NOT EXISTS test_note_write AFTER UPDATE ON memo_note BEGIN "
         "INSERT INTO test_note_writes VALUES(NEW.id, NEW.title); END");
    addNote("a", "甲", "一");
    open();
    openNote("a");
    // Moved to the trash elsewhere, with an asset its body does not reference: a load that
    // applied would close the note and clean the asset up.
    exec("UPDATE memo_note SET deletedAt=5 WHERE id='a'");
    const MemoAssetEntity stray = addAsset("x", "a");
    addNote("late", "迟", "二");
    const qint64 written = writes("a");

    // The database is held busy, so the load is surely still waiting for its rows when the
    // session ends.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QCoro::Task<void> holding = TBBase().rawRun([released](tvlo::db::SqliteConnection&) { released.wait(); });
    QCoro::Task<void> loading = page->_loadData();
    Account::instance().resetForTesting(); // signed out
    release.set_value();
    runSync(std::move(holding));
    runSync(std::move(loading));
    settle();
    ASSERT_EQ(page->noteList().size(), 1);
    EXPECT_EQ(page->noteList().first().id.value(), "a");
    EXPECT_EQ(currentId(), "a");

    // Back in the account, with no page left to react to it, to read what the load left.
    delete page;
    page = nullptr;
    settle();
    Account::instance().setSignedIn(writer, QStringLiteral("t7"));
    EXPECT_EQ(writes("a"), written);
    EXPECT_FALSE(asset("x").is_null());
    EXPECT_TRUE(fileExists(stray.localPath));
    Account::instance().resetForTesting();
}

TEST_F(MemoPageTest, AClickedPictureOpensTheImageViewerAndClickedTextDoesNot) {
    addNote("a", "甲", "");
    const MemoAssetEntity pic = addAsset("x", "a");
    exec("UPDATE memo_note SET contentDelta=? WHERE id='a'",
         tvlo::db::sqlArgs(std::string(R"([{"insert":"前文"},{"insert":{"image":"memo-image://x"}},{"insert":"后文\n"}])")));
    open();
    openNote("a");
    const QString source = MemoImagePictureCache::fileSource(pic.localPath);
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return MemoImagePictureCache::instance().state(source) == MemoImagePictureCache::State::loaded;
    }));
    RichTextEditor* e = body();
    e->viewport()->update();
    settle();
    auto clickAt = [e](QPointF widgetPoint) {
        const QPoint at = e->viewport()->mapFrom(e, widgetPoint.toPoint());
        QTest::mouseClick(e->viewport(), Qt::LeftButton, {}, at);
    };
    // The picture spans the positions 2 to 3; the text after it starts at 3.
    const QRectF picture = e->caretRect(2).united(e->caretRect(3));
    clickAt(e->caretRect(4).center());
    settle();
    EXPECT_FALSE(dialog(DesktopImagePreviewDialog::tag));

    clickAt(picture.center());
    ASSERT_TRUE(tvlo::test::waitUntil([this] {
        settle();
        return dialog(DesktopImagePreviewDialog::tag) != nullptr;
    }));
    QWidget* box = window->findChild<QWidget*>(QStringLiteral("imagePreviewDialog"));
    ASSERT_TRUE(box);
    // The stored red picture, drawn large in the viewer.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        clock.advance(50);
        settle();
        return memoRedPixels(box->grab().toImage()) > 2000;
    }));
}

TEST_F(MemoPageTest, ASaveRepaintsTheNoteWhereItStandsAndMovesItOnlyWhenItsPlaceChanges) {
    const qint64 now = clock.nowMs();
    addNote("new", "新", "最新的一条", {}, now - 1000);
    addNote("old", "旧", "前天的一条", {}, now - 2 * 86'400'000LL);
    open();
    auto rowTitles = [this] {
        QStringList out;
        for (const MemoNoteListView::Item& it : page->noteListView()->items()) {
            out << (it.kind == MemoNoteListView::ItemKind::header ? "#" + it.label : it.note.id.value());
        }
        return out;
    };
    EXPECT_EQ(rowTitles(), (QStringList{"#今天", "new", "#过去7天", "old"}));

    // Typing into the newest note keeps it first in its section: only its entry changes.
    openNote("new");
    body()->setFocus();
    body()->setSelection(0, 0);
    type(body(), QStringLiteral("甲"));
    waitSaved();
    EXPECT_EQ(rowTitles(), (QStringList{"#今天", "new", "#过去7天", "old"}));
    EXPECT_EQ(page->noteListView()->items()[1].note.plainText, "甲最新的一条");
    // The first keystroke's pass stores the body with it, not the text as it was loaded.
    EXPECT_EQ(note("new")["contentDelta"], R"([{"insert":"甲最新的一条\n"}])");
    EXPECT_EQ(page->noteListView()->state().sections.first().notes.first().plainText, "甲最新的一条");

    // Typing into the older one, later, moves it up into today's section.
    clock.advance(1000);
    openNote("old");
    body()->setFocus();
    body()->setSelection(0, 0);
    type(body(), QStringLiteral("乙"));
    waitSaved();
    EXPECT_EQ(rowTitles(), (QStringList{"#今天", "old", "new"}));
    EXPECT_EQ(page->noteListView()->items()[1].note.plainText, "乙前天的一条");
    EXPECT_EQ(note("old")["contentDelta"], R"([{"insert":"乙前天的一条\n"}])");
}

TEST_F(MemoPageTest, ASaveThatKeepsTheOrderButChangesTheSectionRebuildsTheList) {
    addNote("solo", "独", "前天的一条", {}, clock.nowMs() - 2 * 86'400'000LL);
    open();
    openNote("solo");
    ASSERT_EQ(page->noteListView()->items().first().label, "过去7天");
    body()->setFocus();
    body()->setSelection(0, 0);
    type(body(), QStringLiteral("丙"));
    waitSaved();
    ASSERT_EQ(page->noteListView()->items().size(), 2);
    EXPECT_EQ(page->noteListView()->items().first().label, "今天");
    EXPECT_EQ(page->noteListView()->items()[1].note.plainText, "丙前天的一条");
}
