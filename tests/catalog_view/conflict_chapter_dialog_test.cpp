/*
 * Drives the conflict list and the dialog for a single chapter through a scripted resolver, so
 * that a test decides what a resolution reports and reads back what was asked of it. SetUp seeds
 * two conflicted chapters in two books; a test then opens the list, opens a chapter from it,
 * confirms, and checks the recorded calls, the toasts and which dialogs are left. The resolver
 * sits in a shared slot and captures the fixture, so it is set after the base set-up and emptied
 * before the base tear-down. A test that starts over resets the overlays first and clears the
 * toasts it is about to check.
 */
#include "catalog_view/catalog_mode_fixture.h"
#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "pages/book/dialogs/chapter_diff_panel.h"
#include "pages/book/dialogs/conflict_chapter_dialog.h"
#include "pages/book/dialogs/conflict_chapter_list_dialog.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "widget/elided_text_view.h"
#include "widget/text_diff_view.h"

#include <QLabel>
#include <QPointer>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

namespace {

using Status = ChapterConflictResolutionStatus;

class ConflictDialogTest : public CatalogModeTest {
protected:
    void SetUp() override {
        CatalogModeTest::SetUp();
        // An engine without timers; the resolution is scripted.
        SyncUtil::install(std::make_unique<SyncUtil>());
        // The lambda reads next and holdMs when it runs, so a test scripts an outcome by setting
        // them before it confirms. The call is recorded before any wait and can be seen while the
        // resolution is still held. An absent id is written as all: keepLocal true without an id
        // gives "local:all", false with k1 gives "cloud:k1".
        ConflictChapterResolution::resolver() = [this](bool keepLocal, std::optional<QString> id)
            -> QCoro::Task<ChapterConflictResolutionResult> {
            calls << QStringLiteral("%1:%2").arg(keepLocal ? "local" : "cloud", id.value_or(QStringLiteral("all")));
            // At 0 the coroutine ends without suspending. A positive value suspends it on a
            // one-shot timer, which lets a test act while a resolution is under way.
            if (holdMs > 0) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(holdMs);
                co_await timer;
            }
            co_return ChapterConflictResolutionResult{next};
        };
        // Only b2 is created here; k1 is attached to b1, which this method does not create.
        BookEntity other;
        other.id = QStringLiteral("b2");
        other.name = QStringLiteral("另一本");
        tvlo::test::runSync(TBBook().createBook(other));
        addConflict("k1", "b1", "雨夜", "　　他走进雨里。", "　　他走进了大雨里，没有回头。");
        addConflict("k2", "b2", "别处", "　　另一本的冲突。", "　　另一本的云端。");
    }
    void TearDown() override {
        // Emptied first, because the stored lambda points at this fixture and the slot outlives
        // it.
        ConflictChapterResolution::resolver() = {};
        CatalogModeTest::TearDown();
        // Taken out last, so that an engine is still installed while the base tears down.
        SyncUtil::install(nullptr);
    }
    // Writes both halves of a conflict under one id: the local text goes to the chapter table with
    // conflict 1, a copy with the cloud's text and conflict 0 to the conflict table. The cloud
    // text comes before the local one in the parameters, and a swap would still compile.
    void addConflict(const char* id, const char* book, const char* title, const char* cloudText, const char* localText) {
        ChapterEntity c;
        c.id = QString::fromUtf8(id);
        c.bookId = QString::fromUtf8(book);
        c.title = QString::fromUtf8(title);
        c.content = QString::fromUtf8(localText);
        c.wordCount = StringUtil::getTextContentCount(c.content);
        c.conflict = 1;
        c.usn = 3;
        tvlo::test::runSync(TBChapter().createChapter(c));
        ChapterEntity cloud = c;
        cloud.content = QString::fromUtf8(cloudText);
        cloud.conflict = 0;
        tvlo::test::runSync(TBChapterConflict().createChapter(cloud, true));
    }
    // Runs the list's read to its end before returning, so that a caller can look at chapters()
    // straight away.
    ConflictChapterListDialog* openList() {
        ConflictChapterListDialog* list = ConflictChapterListDialog::show();
        // A helper that returns a value cannot ASSERT: stop the test before the null is used.
        if (list == nullptr) throw std::runtime_error("the conflict list did not open");
        tvlo::test::runSync(list->_getChapterList());
        pump();
        return list;
    }
    // Gives the chapter dialog if it is on top afterwards. The cast yields null when another
    // dialog, such as the list, is there instead, so null means that the chapter did not open.
    ConflictChapterDialog* openChapter(ConflictChapterListDialog* list, const char* id) {
        tvlo::test::runSync(list->_showChapterConflictDialog(QString::fromUtf8(id)));
        pump();
        OverlayEntry* top = topDialog();
        return top ? qobject_cast<ConflictChapterDialog*>(top->content()) : nullptr;
    }
    // One entry for each call of the resolver, in order, as side and id.
    QStringList calls;
    Status next = Status::resolved;
    // Milliseconds a scripted resolution stays suspended.
    int holdMs = 0;
};

// k1 belongs to b1 and k2 to b2, so finding both ids shows that the read is not limited to one
// book.
TEST_F(ConflictDialogTest, TheListShowsConflictsOfEveryBookAndRaisesTheFlag) {
    ConflictChapterListDialog* list = openList();
    QStringList ids;
    for (const ChapterEntity& c : list->chapters()) ids << c.id.value();
    EXPECT_EQ(ids, (QStringList{"k1", "k2"}));
    EXPECT_TRUE(list->chapters()[0].content.isEmpty()) << "listed without texts";
    EXPECT_TRUE(SyncUtil::existing()->isExistsConflict());
    list->resize(list->sizeHint());
    tvlo::test::capturePng(list, QStringLiteral("conflict_chapter_list"));
}

// The scripted resolver writes nothing to the database, so k1 can be opened again in each round.
// The overlays are reset every time because the unsettled outcomes leave the chapter dialog open.
TEST_F(ConflictDialogTest, EachOutcomeOfASingleResolutionShowsItsMessage) {
    struct Case {
        Status status;
        // Whether the chapter dialog should go. If it does, the list is also expected to reload
        // exactly once.
        bool closes;
        // Empty demands that no toast appears at all, not that the toast goes unchecked.
        QString toast;
    };
    const Case cases[] = {
        {Status::resolved, true, QString()},
        {Status::noConflict, true, QStringLiteral("冲突已处理")},
        {Status::cloudUnavailable, false, QStringLiteral("无法获取云端版本，请检查网络后重试")},
        {Status::failed, false, QStringLiteral("处理冲突失败，请重试")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        OverlayManager::instance().reset();
        seenToasts.clear();
        calls.clear();
        ConflictChapterListDialog* list = openList();
        ConflictChapterDialog* dialog = openChapter(list, "k1");
        ASSERT_NE(dialog, nullptr);
        int reloads = 0;
        // Connected once openList has read the rows, so that the first load is not counted.
        QObject::connect(list, &ConflictChapterListDialog::loaded, list, [&reloads] { ++reloads; });
        next = c.status;
        dialog->showTakeCloudConfirm();
        pump();
        ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
        ASSERT_TRUE(waitFor([this] { return !calls.isEmpty(); }));
        EXPECT_EQ(calls, QStringList{"cloud:k1"});
        pump(10);
        // Only the address is compared, so nothing is read through dialog after it may have
        // closed.
        const bool stillShown = topDialog() && topDialog()->content() == dialog;
        EXPECT_EQ(stillShown, !c.closes);
        EXPECT_EQ(reloads, c.closes ? 1 : 0);
        if (c.toast.isEmpty()) {
            EXPECT_TRUE(seenToasts.isEmpty()) << seenToasts.join(',').toStdString();
        } else {
            EXPECT_TRUE(waitForToast(c.toast));
        }
    }
}

TEST_F(ConflictDialogTest, TheDiffShowsTheLocalVersionOverTheCloudOne) {
    for (bool dark : {false, true}) {
        OverlayManager::instance().reset();
        tvlo::test::useTheme(window.get(), dark);
        ConflictChapterListDialog* list = openList();
        ConflictChapterDialog* dialog = openChapter(list, "k1");
        ASSERT_NE(dialog, nullptr);
        TextDiffView* content = dialog->diffPanel()->contentView();
        // The diff is not ready when the dialog opens, so the runs are read only after computing
        // has ended.
        ASSERT_TRUE(waitFor([content] { return !content->isComputing(); }));
        // The cloud's text is the old side and the local text the new one: the diff reads as what
        // this device changed.
        EXPECT_EQ(TextDiffUtil::oldTextOf(content->runs()), QStringLiteral("　　他走进雨里。"));
        EXPECT_EQ(TextDiffUtil::newTextOf(content->runs()), QStringLiteral("　　他走进了大雨里，没有回头。"));
        dialog->resize(dialog->sizeHint());
        pump();
        tvlo::test::capturePng(dialog, dark ? QStringLiteral("conflict_diff_dark") : QStringLiteral("conflict_diff_light"));
    }
}

TEST_F(ConflictDialogTest, AChapterDeletedHereIsSetAgainstTheCloudVersionWithItsBook) {
    BookEntity deleted;
    deleted.id = QStringLiteral("b3");
    deleted.name = QStringLiteral("山海旧事");
    tvlo::test::runSync(TBBook().createBook(deleted));
    // The book is already marked as deleted when the dialog opens, yet the headline checked below
    // still needs its name.
    exec("UPDATE book SET expunged=1, dirty=1, deletedAt=5 WHERE id='b3'");
    addConflict("k3", "b3", "雨后", "　　云端写下的新段落，另一台电脑上的修改。", "　　本机删除前的旧文字。");
    // The conflict column keeps the 1 that addConflict wrote, which is what leaves k3 in the list
    // although it is deleted.
    exec("UPDATE book_chapter SET expunged=1, deletedAt=5 WHERE id='k3'");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        OverlayManager::instance().reset();
        tvlo::test::useTheme(window.get(), dark);
        ConflictChapterListDialog* list = openList();
        ConflictChapterDialog* dialog = openChapter(list, "k3");
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isDeletedHere());
        auto* headline = dialog->findChild<QLabel*>(QStringLiteral("conflictHeadline"));
        ASSERT_NE(headline, nullptr);
        EXPECT_EQ(headline->text(), QStringLiteral("《山海旧事》 · 雨后"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("conflictLocalSide"))->text(),
                  QStringLiteral("本地已删除"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("conflictCloudSide"))->text(),
                  QStringLiteral("云端版本"));
        // Only the cloud's text is shown: the deletion has none to compare.
        EXPECT_FALSE(dialog->diffPanel()->isCompare());
        TextDiffView* content = dialog->diffPanel()->contentView();
        ASSERT_TRUE(waitFor([content] { return !content->isComputing(); }));
        // When nothing is compared, the single text sits on the new side of the runs. Here that is
        // the cloud's text, while in a compared diff the same side holds the local one.
        EXPECT_EQ(TextDiffUtil::newTextOf(content->runs()),
                  QStringLiteral("　　云端写下的新段落，另一台电脑上的修改。"));
        dialog->resize(dialog->sizeHint());
        pump();
        tvlo::test::capturePng(dialog, dark ? QStringLiteral("conflict_deleted_here_dark")
                                            : QStringLiteral("conflict_deleted_here_light"));
    }
    ConflictChapterListDialog* list = openList();
    ConflictChapterDialog* dialog = openChapter(list, "k3");
    ASSERT_NE(dialog, nullptr);
    dialog->showKeepLocalConfirm();
    pump();
    ASSERT_NE(topDialog(), nullptr);
    auto* message =
        dynamic_cast<ElidedTextView*>(topDialog()->findChild<QWidget*>(QStringLiteral("alertMessage")));
    ASSERT_NE(message, nullptr);
    // The message may wrap, so its lines are joined with nothing between them. Text elided for
    // want of room would make the comparison fail.
    EXPECT_EQ(message->visibleLines().join(QString()),
              QStringLiteral("保留删除后，云端版本会移入回收站，可在回收站中恢复，是否确认操作？"));
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitFor([this] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList{"local:k3"});

    // Without the cloud's text a deletion is not settled: the writer is asked to try again.
    OverlayManager::instance().reset();
    seenToasts.clear();
    list = openList();
    // Deleted after the list was read: k3 can still be opened from it, and only its cloud row is
    // gone.
    exec("DELETE FROM book_chapter_conflict WHERE id='k3'");
    EXPECT_EQ(openChapter(list, "k3"), nullptr);
    EXPECT_TRUE(waitForToast(QStringLiteral("无法获取云端版本，请检查网络后重试")));
    // A deleted chapter keeps its conflict mark here, whereas a chapter that still has its local
    // text loses it in the repair test below.
    EXPECT_EQ(intOf(chapterRow("k3"), "conflict"), 1);
}

TEST_F(ConflictDialogTest, AnEmptyListHasNothingToResolve) {
    exec("UPDATE book_chapter SET conflict=0");
    ConflictChapterListDialog* list = openList();
    EXPECT_TRUE(list->chapters().isEmpty());
    EXPECT_FALSE(SyncUtil::existing()->isExistsConflict());
    // Each button is tried on a list of its own. The toasts are cleared in between, since both
    // give the same message and the first would otherwise satisfy the second check.
    list->chooseKeepLocal();
    EXPECT_TRUE(waitForToast(QStringLiteral("没有需要解决的冲突")));
    OverlayManager::instance().reset();
    seenToasts.clear();
    list = openList();
    list->chooseTakeCloud();
    EXPECT_TRUE(waitForToast(QStringLiteral("没有需要解决的冲突")));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ConflictDialogTest, MissingCopiesAreRepairedInsteadOfShownEmpty) {
    ConflictChapterListDialog* list = openList();
    // The cloud copy vanished after the list was read; fetching it again fails (signed out).
    exec("DELETE FROM book_chapter_conflict WHERE id='k1'");
    EXPECT_EQ(openChapter(list, "k1"), nullptr);
    EXPECT_TRUE(waitForToast(QStringLiteral("已修复异常冲突数据，请重新同步")));
    // The local text stays and is no longer in conflict.
    EXPECT_EQ(intOf(chapterRow("k1"), "conflict"), 0);
    EXPECT_EQ(textOf(chapterRow("k1"), "content"), QStringLiteral("　　他走进了大雨里，没有回头。"));
    // k1 leaves the list through another read, which may end after the toast, so the size is
    // waited for. Only k2 remains.
    ASSERT_TRUE(waitFor([list] { return list->chapters().size() == 1; }));
}

TEST_F(ConflictDialogTest, ASecondConfirmWhileOneRunsStartsNothing) {
    holdMs = 150;
    ConflictChapterListDialog* list = openList();
    ConflictChapterDialog* dialog = openChapter(list, "k1");
    ASSERT_NE(dialog, nullptr);
    // A failed outcome leaves the dialog open, so it can still be asked whether it is busy once
    // the first resolution has ended.
    next = Status::failed;
    // Both are spawned rather than run to their end, so the second comes while the first is held
    // for 150 ms. They ask for opposite sides, so the recorded call tells which of the two went
    // through.
    ErrorZone::spawn(dialog->_handleConflict(true));
    ErrorZone::spawn(dialog->_handleConflict(false));
    EXPECT_TRUE(dialog->isBusy());
    ASSERT_TRUE(waitFor([dialog] { return !dialog->isBusy(); }));
    EXPECT_EQ(calls, QStringList{"local:k1"});
    // The list resolves all at once, with its own busy flag.
    calls.clear();
    ErrorZone::spawn(list->_handleConflict(true));
    ErrorZone::spawn(list->_handleConflict(true));
    ASSERT_TRUE(waitFor([list] { return !list->isBusy(); }));
    EXPECT_EQ(calls, QStringList{"local:all"});
}

// A list of deletions made here names the choice as the detail does, and once the last one
// is settled from its detail the list closes instead of staying open, empty, with live buttons.
TEST_F(ConflictDialogTest, AListOfDeletionsHereNamesTheirChoiceAndClosesWhenSettled) {
    // Both listed chapters become deletions, so no row with a local text is left to call for the
    // ordinary wording.
    exec("UPDATE book_chapter SET expunged=1, deletedAt=5 WHERE id IN ('k1','k2')");
    ConflictChapterListDialog* list = openList();
    auto* keep = list->findChild<QWidget*>(QStringLiteral("conflictKeepLocal"));
    auto* cloud = list->findChild<QWidget*>(QStringLiteral("conflictTakeCloud"));
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(keep->accessibleName(), QStringLiteral("保留删除"));
    EXPECT_EQ(cloud->accessibleName(), QStringLiteral("恢复云端版本"));
    // A single match shows that the deletion wording does not come from a second set of buttons.
    EXPECT_EQ(list->findChildren<QWidget*>(QStringLiteral("conflictKeepLocal")).size(), 1);
    list->resize(list->sizeHint());
    tvlo::test::capturePng(list, QStringLiteral("conflict_chapter_list_deleted_here"));

    // The resolution settles every chapter it is asked for.
    ConflictChapterResolution::resolver() = [this](bool keepLocal, std::optional<QString> id)
        -> QCoro::Task<ChapterConflictResolutionResult> {
        calls << QStringLiteral("%1:%2").arg(keepLocal ? "local" : "cloud", id.value_or(QStringLiteral("all")));
        const std::string sql = id ? "UPDATE book_chapter SET conflict=0 WHERE id='" + id->toStdString() + "'"
                                   : std::string("UPDATE book_chapter SET conflict=0");
        const TBBase db;
        co_await db.rawUpdate(sql, {});
        co_return ChapterConflictResolutionResult{Status::resolved};
    };
    // The list is expected to close by itself and may be destroyed then, so it is followed through
    // a pointer that turns null.
    QPointer<ConflictChapterListDialog> watched(list);
    for (const char* id : {"k1", "k2"}) {
        SCOPED_TRACE(id);
        ConflictChapterDialog* dialog = openChapter(list, id);
        ASSERT_NE(dialog, nullptr);
        dialog->showKeepLocalConfirm();
        pump();
        ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
        ASSERT_TRUE(waitFor([dialog] { return !ConflictChapterResolution::isShown(dialog); }));
        // After k1 the list still holds k2 and has to stay. After k2 nothing is left, and its
        // closing is checked below the loop.
        if (std::string(id) == "k1") {
            ASSERT_TRUE(waitFor([list] { return list->chapters().size() == 1; }));
            EXPECT_TRUE(ConflictChapterResolution::isShown(list));
        }
    }
    EXPECT_EQ(calls, (QStringList{"local:k1", "local:k2"}));
    ASSERT_TRUE(waitFor([watched] { return !watched || !ConflictChapterResolution::isShown(watched); }));
    EXPECT_EQ(topDialog(), nullptr);
}

}  // namespace
