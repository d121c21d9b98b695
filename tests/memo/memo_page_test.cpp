// The memo page on a real database: loading, transitions, saving, images, sync and account
// reactions, and the list panel.
#include "images/image_fixtures.h"
#include "memo_page_fixture.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "pages/memo/utils/memo_image_reference_util.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "support/file_picker_driver.h"
#include "platform/overlay/overlay_manager.h"
#include "support/log_catcher.h"
#include "support/png_capture.h"
#include "widget/small_views.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using tvlo::test::runSync;

namespace {
// A stored body without text still holds its closing line break, unlike the empty string of a note
// that was never flushed.
const char* emptyDelta = R"([{"insert":"\n"}])";

// A 30 × 20 PNG in the folder, for the picker to answer with.
QString pictureIn(const QTemporaryDir& dir) {
    // The name is fixed, so a second call with the same folder overwrites the first picture.
    const QString pic = dir.filePath("p.png");
    imgtest::writeFile(pic, imgtest::encode(imgtest::pattern(30, 20), "png"));
    return pic;
}
} // namespace

// The selected group has three forms: nullopt for all notes, an empty string for the ungrouped
// ones, and an id for one group. Only an id can go stale.
TEST_F(MemoPageTest, LoadFallsBackFromADeletedGroupButNeverFromUngrouped) {
    addGroup("g1", "灵感");
    addNote("a", "甲", "一", "g1");
    addNote("b", "乙", "二");
    open();
    EXPECT_EQ(page->allNoteCount(), 2);
    EXPECT_EQ(page->ungroupedNoteCount(), 1);
    EXPECT_EQ(page->groupList().first().noteCount, 1);
    runSync(page->_switchContext(QStringLiteral("g1"), false));
    EXPECT_EQ(page->noteList().size(), 1);
    // Only the group's row goes; note "a" still names g1. That is why the ungrouped list below
    // holds just "b", while the fallback to all notes shows both.
    exec("DELETE FROM memo_group WHERE id='g1'");
    runSync(page->_loadData());
    EXPECT_EQ(page->selectedGroupId(), std::nullopt);
    EXPECT_EQ(page->noteList().size(), 2);
    runSync(page->_switchContext(QString(), false));
    // No group row has an empty id, so a load that looked the selection up without treating this
    // case apart would jump back to all notes.
    runSync(page->_loadData());
    EXPECT_EQ(page->selectedGroupId(), QString());
    EXPECT_EQ(page->noteList().size(), 1);
}

TEST_F(MemoPageTest, ANoteCreatedUnderAllIsUngroupedAndWrittenOnceAtItsFirstFlush) {
    addGroup("g1", "灵感");
    open();
    runSync(page->_createNote());
    ASSERT_TRUE(page->currentNote());
    const QString id = currentId();
    EXPECT_EQ(note(id)["groupId"], "");
    EXPECT_EQ(note(id)["contentDelta"], "");
    // Puts the row in a known clean state, so that the dirty mark and the newer time below can
    // only come from the flush.
    exec("UPDATE memo_note SET dirty=0, updatedAt=1 WHERE id=?", tvlo::db::sqlArgs(JsonUtil::s(id)));
    ASSERT_TRUE(runSync(page->openNote().flushBeforeTransition()));
    EXPECT_EQ(note(id)["contentDelta"], emptyDelta);
    EXPECT_EQ(note(id)["dirty"], 1);
    EXPECT_GT(note(id)["updatedAt"].get<qint64>(), 1);
    const qint64 afterFirst = writes(id);
    // The body now equals what is stored, so the second flush succeeds without touching the row.
    ASSERT_TRUE(runSync(page->openNote().flushBeforeTransition()));
    EXPECT_EQ(writes(id), afterFirst);

    // Creating inside a selected group gives the note that group, in contrast to the empty one
    // above.
    runSync(page->_switchContext(QStringLiteral("g1"), false));
    runSync(page->_createNote());
    EXPECT_EQ(note(currentId())["groupId"], "g1");
}

TEST_F(MemoPageTest, TransitionsOpenOnlyTheLastClickedNoteAndStopOnAFailedFlush) {
    addNote("a", "甲", "一", {}, 3000);
    addNote("b", "乙", "二", {}, 2000);
    addNote("c", "丙", "三", {}, 1000);
    open();
    openNote("a");
    // Counts the writes of all notes, taken after opening "a", so that clicking it again has to
    // leave the total unchanged.
    const qint64 before = count("SELECT COUNT(*) FROM test_note_writes");
    runSync(page->_selectNote(listed("a")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM test_note_writes"), before);
    EXPECT_EQ(page->saveCoordinator().requestedRevision(), 0) << "clicking the open note requests no save";

    // Both selections are started before either is waited for, so the second begins while the
    // first may still be under way. The first must then give way instead of opening "b" late.
    QCoro::Task<void> first = page->_selectNote(listed("b"));
    QCoro::Task<void> second = page->_selectNote(listed("c"));
    runSync(std::move(first));
    runSync(std::move(second));
    EXPECT_EQ(currentId(), "c");

    type(page->titleField(), QStringLiteral("改"));
    waitSaved();
    // Aborts each update of a note row. "改" is already stored by now, so "动" is the only text at
    // stake.
    exec("CREATE TRIGGER test_fail BEFORE UPDATE ON memo_note BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    type(page->titleField(), QStringLiteral("动"));
    // The flush of "c" fails, so the page must stay there: opening "a" would drop the typed "动".
    runSync(page->_selectNote(listed("a")));
    EXPECT_EQ(currentId(), "c");
    EXPECT_EQ(page->titleField()->text(), "丙改动");
}

TEST_F(MemoPageTest, SavingWritesOnlyRealChangesAndStoresWhatWasTyped) {
    addNote("a", "甲", "一");
    open();
    openNote("a");
    // The baseline for the checks below, which compare the number of row updates and not just the
    // final text.
    const qint64 start = writes("a");
    page->titleField()->setCursorPosition(0);
    page->titleField()->setCursorPosition(1);
    waitSaved();
    EXPECT_EQ(writes("a"), start) << "a caret move writes nothing";
    // The title is compared without its outer spaces, so "  甲 " equals the stored "甲" and there is
    // nothing to write.
    page->titleField()->setText(QStringLiteral("  甲 "));
    waitSaved();
    EXPECT_EQ(writes("a"), start) << "outer spaces alone write nothing";

    body()->setFocus();
    body()->setSelection(1, 0);
    // Ten keys may share saves, so ten writes is the upper limit and fewer are fine. What counts
    // is that the last save holds the whole text, in the row and in the list entry.
    QTest::keyClicks(body(), "abcdefghij");
    waitSaved();
    EXPECT_EQ(note("a")["plainText"], "一abcdefghij");
    EXPECT_EQ(listed("a").plainText, "一abcdefghij");
    EXPECT_LE(writes("a") - start, 10);
}

TEST_F(MemoPageTest, ThreeFailuresToastOnceAndASuccessOrANoteSwitchRearmsIt) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    open();
    openNote("a");
    // Clears toasts from opening, so that the next take holds only those of the failing saves.
    takeToasts();
    exec("CREATE TRIGGER test_fail BEFORE UPDATE ON memo_note BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // Each round adds a character and fails to store it, so the unsaved title grows to "甲123"
    // while just one toast appears.
    for (const char* key : {"1", "2", "3"}) {
        type(page->titleField(), QString::fromLatin1(key));
        EXPECT_FALSE(runSync(page->openNote().flushBeforeTransition()));
    }
    EXPECT_EQ(takeToasts(), QStringList{"备忘录保存失败，请重试"});
    exec("DROP TRIGGER test_fail");
    // No key is typed after the trigger is dropped: the flush itself must still know that the
    // title is unsaved. Its success also ends the run of failures.
    EXPECT_TRUE(runSync(page->openNote().flushBeforeTransition()));
    EXPECT_EQ(note("a")["title"], "甲123");
    exec("CREATE TRIGGER test_fail BEFORE UPDATE ON memo_note BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    type(page->titleField(), QStringLiteral("4"));
    // A single failure is enough for a toast again, which shows that the success in between
    // rearmed it.
    EXPECT_FALSE(runSync(page->openNote().flushBeforeTransition()));
    EXPECT_EQ(takeToasts(), QStringList{"备忘录保存失败，请重试"});
}

TEST_F(MemoPageTest, TrashModeSavesNothing) {
    addNote("a", "甲", "一");
    // A set deletedAt is what puts a note in the trash; the trash list is then chosen by the
    // second argument of _switchContext.
    exec("UPDATE memo_note SET deletedAt=5 WHERE id='a'");
    open();
    runSync(page->_switchContext(std::nullopt, true));
    openNote("a");
    const qint64 start = writes("a");
    // Changes the document directly, past the editor that refuses keys here. There is a real
    // difference to save, yet the flush reports success and writes nothing.
    page->documentController()->insertText(0, "x");
    EXPECT_TRUE(runSync(page->openNote().flushBeforeTransition()));
    EXPECT_EQ(writes("a"), start);
    EXPECT_FALSE(body()->isEditable());
}

TEST_F(MemoPageTest, ASaveAfterASyncKeepsTheSyncedUsnGroupAndPin) {
    addGroup("g2", "新组");
    addNote("a", "甲", "一");
    open();
    openNote("a");
    // The sync acknowledged and moved the note while it was open.
    exec("UPDATE memo_note SET usn=42, dirty=0, groupId='g2', pinnedAt=9 WHERE id='a'");
    type(page->titleField(), QStringLiteral("乙"));
    waitSaved();
    const Json r = note("a");
    EXPECT_EQ(r["title"], "甲乙");
    EXPECT_EQ(r["usn"], 42);
    EXPECT_EQ(r["groupId"], "g2");
    EXPECT_EQ(r["pinnedAt"], 9);
    // The sync had cleared the mark; the new title has to set it again.
    EXPECT_EQ(r["dirty"], 1);
}

TEST_F(MemoPageTest, KeysTypedDuringASyncReachTitleAndBodyAndAreStored) {
    addNote("a", "甲", "一");
    open();
    openNote("a");
    // Typed before the sync starts and possibly not yet stored, so the flush during the sync must
    // take it along.
    type(page->titleField(), QStringLiteral("早"));
    fireSync(SyncStatus::started);
    ASSERT_TRUE(page->isSyncing());
    EXPECT_FALSE(page->titleField()->isReadOnly());
    EXPECT_TRUE(body()->isEditable());
    ASSERT_TRUE(runSync(page->openNote().flushBeforeTransition()));
    EXPECT_EQ(note("a")["title"], "甲早");
    type(page->titleField(), QStringLiteral("晚"));
    // No caret was placed in the body, so the key lands at its start and the text becomes "晚一".
    body()->setFocus();
    type(body(), QStringLiteral("晚"));
    ASSERT_TRUE(runSync(page->openNote().flushBeforeTransition()));
    EXPECT_EQ(page->titleField()->text(), "甲早晚");
    EXPECT_EQ(note("a")["title"], "甲早晚");
    EXPECT_EQ(note("a")["plainText"], "晚一");
    fireSync(SyncStatus::finished);
    EXPECT_FALSE(page->isSyncing());
}

TEST_F(MemoPageTest, AnUnreadableBodyOpensReadOnlyAndIsNeverOverwrittenNorCleaned) {
    addNote("a", "坏", "一");
    addNote("b", "好", "二");
    const MemoAssetEntity kept = addAsset("a1", "a");
    // Three ways to be unreadable: valid JSON that is not an array, JSON cut off in the middle,
    // and an array whose insert is a number.
    for (const char* stored : {R"({"ops":[]})", "[{\"insert\":", R"([{"insert":5}])"}) {
        SCOPED_TRACE(stored);
        exec("UPDATE memo_note SET contentDelta=? WHERE id='a'", tvlo::db::sqlArgs(std::string(stored)));
        // On the first round this is still null. Later rounds need a new page, so that the note is
        // loaded afresh from the changed row.
        delete page;
        open();
        openNote("a");
        EXPECT_TRUE(page->isCurrentNoteReadOnly());
        EXPECT_EQ(page->titleField()->text(), "坏");
        EXPECT_TRUE(page->titleField()->isReadOnly());
        EXPECT_FALSE(body()->isEditable());
        auto* notice = page->findChild<QLabel*>("memoUnreadableNotice");
        ASSERT_TRUE(notice && notice->isVisible());
        EXPECT_EQ(notice->text(), "备忘录内容无法读取，已以只读方式打开");
        // Taken after the test's own UPDATE, which the trigger has recorded as well.
        const qint64 start = writes("a");
        // Leaving the note is the moment when a save and a cleanup of unreferenced pictures could
        // happen. None of the three bodies names a1, so a cleanup that trusted them would delete
        // its row and file.
        openNote("b");
        EXPECT_EQ(writes("a"), start);
        EXPECT_EQ(note("a")["contentDelta"], stored);
        EXPECT_FALSE(asset("a1").is_null());
        EXPECT_TRUE(fileExists(kept.localPath));
    }
}

TEST_F(MemoPageTest, AnImageIsStoredReferencedAndRemovedOnceDeletedFromTheText) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    QTemporaryDir dir;
    const QString pic = pictureIn(dir);
    FilePickerDriver picker;
    open();
    openNote("a");
    // The picker answers from this queue, so the path must be in it before the pick starts.
    picker.answers.push_back(pic);
    runSync(page->_pickImage());
    ASSERT_EQ(picker.asked.size(), 1);
    EXPECT_EQ(picker.asked.first().label, "images");
    EXPECT_EQ(picker.asked.first().extensions, (QStringList{"jpg", "jpeg", "png", "gif", "webp"}));
    ASSERT_EQ(page->currentAssets().size(), 1);
    const MemoAssetEntity a = page->currentAssets().first();
    // No caret placed: before the final line break.
    const Json ops = JsonUtil::parse(note("a")["contentDelta"].get<std::string>());
    // The picture splits the body into "一", the image and the closing line break. In plain text it
    // is written as the marker "[图片]".
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1]["insert"]["image"], JsonUtil::s("memo-image://" + a.id.value()));
    EXPECT_EQ(ops[2]["insert"], "\n");
    EXPECT_EQ(note("a")["plainText"], "一[图片]");
    EXPECT_TRUE(fileExists(a.localPath));

    // A picture takes one position in the document: "一" is at 0 and the picture at 1.
    page->documentController()->remove(1, 1);
    // Leaving the note stores the body without the picture, after which both the asset row and its
    // file must be gone.
    openNote("b");
    EXPECT_TRUE(asset(a.id.value()).is_null());
    EXPECT_FALSE(fileExists(a.localPath));
}

TEST_F(MemoPageTest, KeysTypedAfterThePictureButtonLandInTheTextAfterThePicture) {
    addNote("a", "甲", "");
    QTemporaryDir dir;
    const QString pic = pictureIn(dir);
    FilePickerDriver picker;
    open();
    openNote("a");
    body()->setFocus();
    // Keys go to whatever has the focus instead of straight to the body, so a focus left on the
    // button or elsewhere would show up in the text.
    QTest::keyClicks(window->focusWidget(), "before");
    auto* button = page->findChild<QToolButton*>("memoTool_image");
    ASSERT_TRUE(button && button->isVisible());
    picker.answers.push_back(pic);
    QTest::mouseClick(button, Qt::LeftButton);
    // The picture is stored and the loading overlay gone before the focus is checked; either one
    // alone could be true too early.
    ASSERT_TRUE(tvlo::test::waitUntil([this] {
        return page->currentAssets().size() == 1 && !OverlayManager::instance().isLoadingShown();
    }));
    ASSERT_EQ(window->focusWidget(), body());
    QTest::keyClicks(window->focusWidget(), "after");
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    QTest::keyClicks(window->focusWidget(), "more");
    ASSERT_TRUE(runSync(page->openNote().flushBeforeTransition()));
    // The picture went in at the caret behind "before", and the caret ended up behind the picture.
    // The document's closing line break is not part of the plain text.
    EXPECT_EQ(note("a")["plainText"], "before[图片]after\nmore");
}

// Signed out, with no sync to make one: the receiving note's first save gives it a picture of
// its own, so either note can go for good and the other keeps its picture.
TEST_F(MemoPageTest, APictureCutOrCopiedIntoAnotherNoteGetsItsOwnCopyAtTheFirstSave) {
    QTemporaryDir dir;
    const QString pic = pictureIn(dir);
    FilePickerDriver picker;
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut" : "copied");
        // Both rounds share one database, so each uses its own note ids.
        const QString a = cut ? "cutFrom" : "copyFrom";
        const QString b = cut ? "cutTo" : "copyTo";
        addNote(a, "甲", "一");
        addNote(b, "乙", "二");
        delete page;
        open();
        openNote(a);
        picker.answers.push_back(pic);
        runSync(page->_pickImage());
        ASSERT_EQ(page->currentAssets().size(), 1);
        const MemoAssetEntity x = page->currentAssets().first();
        // "一", the picture, "\n": the picture is at 1.
        body()->setSelection(1, 1);
        if (cut) body()->cut();
        else body()->copy();
        openNote(b);
        // Places the caret behind "二", the only character of the receiving note.
        body()->setSelection(1, 0);
        body()->paste();
        // Drawn at once: from the first note's file until its own copy is stored.
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            return std::any_of(page->currentAssets().begin(), page->currentAssets().end(),
                               [&](const MemoAssetEntity& e) { return e.id != x.id && e.noteId == b; });
        }));
        // Pasted twice: both show the one copy.
        body()->paste();
        // Stores the second paste as well, so that the row read below holds both pictures.
        ASSERT_TRUE(runSync(page->openNote().flushBeforeTransition()));
        const MemoImageReferenceParseResult stored =
            MemoImageReferenceUtil::parse(JsonUtil::q(note(b)["contentDelta"].get<std::string>()));
        // Two places in the text but one distinct id: the second paste was given the copy already
        // made and not another one.
        ASSERT_EQ(stored.imageValues.size(), 2);
        ASSERT_EQ(stored.assetIds().size(), 1);
        const QString y = stored.assetIds().first();
        ASSERT_NE(y, x.id.value());
        const Json own = asset(y);
        ASSERT_FALSE(own.is_null());
        EXPECT_EQ(own["noteId"], JsonUtil::s(b));
        EXPECT_EQ(own["dirty"], 1);
        const QString ownFile = JsonUtil::q(own["localPath"].get<std::string>());
        ASSERT_NE(ownFile, x.localPath);
        // Different paths with equal bytes: the file itself was copied, and the row does not just
        // point at the first note's file.
        EXPECT_EQ(readFile(ownFile), readFile(x.localPath));
        EXPECT_TRUE(std::any_of(page->currentAssets().begin(), page->currentAssets().end(),
                                [&](const MemoAssetEntity& e) { return e.id.value() == y && e.localPath == ownFile; }));
        // A later save makes no further copy.
        QTest::keyClicks(body(), "z");
        ASSERT_TRUE(runSync(page->openNote().flushBeforeTransition()));
        EXPECT_EQ(count("SELECT COUNT(*) FROM memo_asset WHERE noteId=?", tvlo::db::sqlArgs(JsonUtil::s(b))), 1);
        // Takes the cut or copied content away, so that it no longer names the first picture when
        // that note is deleted.
        QGuiApplication::clipboard()->clear();
        // Leaving and opening either note, then the first one deleted for good (as the trash's
        // expiry deletes it): the second keeps its own row and file.
        openNote(a);
        openNote(b);
        const std::optional<MemoNoteEntity> first = runSync(TBMemoNote().findMemoNote(a));
        ASSERT_TRUE(first);
        // Removes the first note together with its picture file. The second must not depend on
        // either, so its row stays unexpunged and its file in place.
        ASSERT_TRUE(runSync(TrashUtil::instance().hardDeleteMemo(*first)));
        EXPECT_FALSE(fileExists(x.localPath));
        EXPECT_EQ(asset(y)["expunged"], 0);
        EXPECT_TRUE(fileExists(ownFile));
    }
}

// A file where the receiving note's picture folder goes: the copy cannot be made, so the save
// fails with its reason and the note is stored naming the picture it came from, which outlives
// the first note's delete for good; once the folder can be made the next save makes the copy.
TEST_F(MemoPageTest, APastedPictureWhoseCopyFailsFailsTheSaveAndKeepsItsSourceUntilTheCopyIsMade) {
    QTemporaryDir dir;
    const QString pic = pictureIn(dir);
    FilePickerDriver picker;
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    open();
    openNote("a");
    picker.answers.push_back(pic);
    runSync(page->_pickImage());
    ASSERT_EQ(page->currentAssets().size(), 1);
    const MemoAssetEntity x = page->currentAssets().first();
    body()->setSelection(1, 1);
    body()->copy();
    openNote("b");
    // A plain file at this path keeps a folder of the same name from being made. Note "b" has no
    // picture yet, so the path is still free.
    QFile blocker(FileUtil::absolutePath("memo/b"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Drops toasts from inserting the picture, so that the next one belongs to the failed save.
    takeToasts();
    body()->setSelection(1, 0);
    body()->paste();
    // False although the text is stored: the result covers the picture's copy too, so a caller
    // cannot take the note as fully saved.
    EXPECT_FALSE(runSync(page->openNote().flushBeforeTransition()));
    EXPECT_EQ(nextToast(), "粘贴的图片无法复制到本条备忘录（磁盘已满或没有写入权限），文字已保存，下次保存时将重试");
    const auto storedIds = [this] {
        return MemoImageReferenceUtil::parse(JsonUtil::q(note("b")["contentDelta"].get<std::string>())).assetIds();
    };
    // The body keeps the id of the source picture, since there is no asset of note "b" to name
    // instead.
    EXPECT_EQ(storedIds(), QStringList{x.id.value()});
    EXPECT_EQ(count("SELECT COUNT(*) FROM memo_asset WHERE noteId='b'"), 0);

    QGuiApplication::clipboard()->clear();
    const std::optional<MemoNoteEntity> first = runSync(TBMemoNote().findMemoNote("a"));
    ASSERT_TRUE(first);
    // Unlike in the test above, the source picture must survive here, because the stored body of
    // "b" still refers to it.
    ASSERT_TRUE(runSync(TrashUtil::instance().hardDeleteMemo(*first)));
    EXPECT_EQ(asset(x.id.value())["expunged"], 0);
    EXPECT_TRUE(fileExists(x.localPath));

    // From here on the folder can be made, so the next attempt can succeed.
    ASSERT_TRUE(QFile::remove(FileUtil::absolutePath("memo/b")));
    // A typed key requests a new save, which has to try the copy again along with the text.
    QTest::keyClicks(body(), "z");
    waitSaved();
    ASSERT_TRUE(runSync(page->openNote().flushBeforeTransition()));
    // The one stored id now leads to a row of note "b" with a file in its own folder, so the body
    // no longer names the source.
    const QStringList ids = storedIds();
    ASSERT_EQ(ids.size(), 1);
    const Json own = asset(ids.first());
    ASSERT_FALSE(own.is_null());
    EXPECT_EQ(own["noteId"], "b");
    const QString ownFile = JsonUtil::q(own["localPath"].get<std::string>());
    EXPECT_TRUE(ownFile.startsWith("memo/b/"));
    EXPECT_EQ(readFile(ownFile), readFile(x.localPath));
}

TEST_F(MemoPageTest, OneImageWithoutTextStoresTheImageMarkerAsPlainText) {
    addNote("a", "", "");
    // An empty string as the stored body must open as an empty, editable note, not as an
    // unreadable one.
    exec("UPDATE memo_note SET contentDelta='', plainText='' WHERE id='a'");
    QTemporaryDir dir;
    const QString pic = dir.filePath("p.gif");
    // The file is named .gif but holds PNG data. The mime type checked at the end is image/png, so
    // it comes from the content and not from the extension.
    imgtest::writeFile(pic, imgtest::encode(imgtest::pattern(8, 8), "png"));
    FilePickerDriver picker;
    open();
    openNote("a");
    picker.answers.push_back(pic);
    runSync(page->_pickImage());
    EXPECT_EQ(note("a")["plainText"], "[图片]");
    EXPECT_EQ(page->currentAssets().first().mimeType, "image/png");
}

TEST_F(MemoPageTest, ImageFailuresToastAndLeaveNothingBehind) {
    addNote("a", "甲", "一");
    QTemporaryDir dir;
    const QString broken = dir.filePath("b.jpg");
    // The extension is one the picker accepts, so the failure can only come from reading the
    // content.
    imgtest::writeFile(broken, QByteArray("not an image at all"));
    FilePickerDriver picker;
    open();
    openNote("a");
    takeToasts();
    picker.answers.push_back(broken);
    runSync(page->_pickImage());
    EXPECT_EQ(nextToast(), "图片文件不完整或已损坏，请重新选择");
    EXPECT_EQ(count("SELECT COUNT(*) FROM memo_asset"), 0);
    // A path that does not exist takes the other way out: a general toast plus a log entry,
    // instead of the message about a damaged file.
    picker.answers.push_back(dir.filePath("missing.png"));
    LogCatcher log;
    runSync(page->_pickImage());
    EXPECT_EQ(nextToast(), "图片插入失败，请重新选择");
    EXPECT_TRUE(log.contains("插入备忘录图片失败："));
    // A cancelled panel ends silently.
    runSync(page->_pickImage());
    // nextToast() steps through its full 4 seconds before it returns empty, so a late toast would
    // be noticed too.
    EXPECT_EQ(nextToast(), "");
}

TEST_F(MemoPageTest, ASyncOfBooksOnlyBlocksThePointerAndReloadsNothing) {
    addNote("a", "甲", "一");
    open();
    // Kept to compare at the end: the number would differ if the sync had started another load.
    const int loads = page->loadGeneration();
    fireSync(SyncStatus::started);
    // The category tells the page what the sync touched. Books do not concern it, so finishing
    // needs no reload.
    fireSync(SyncStatus::syncing, SyncDataCategory::book);
    auto* blocker = page->findChild<QWidget*>("memoSyncBlocker");
    ASSERT_TRUE(blocker);
    EXPECT_TRUE(blocker->isVisible());
    // The blocker must cover the whole page, or clicks could still reach the uncovered part during
    // the sync.
    EXPECT_EQ(blocker->geometry(), page->rect());
    fireSync(SyncStatus::finished);
    settle();
    EXPECT_FALSE(blocker->isVisible());
    EXPECT_EQ(page->loadGeneration(), loads);
}

TEST_F(MemoPageTest, AMemoSyncShowsThePulledTitleAndKeepsAPulledGroupMove) {
    addGroup("g2", "新组");
    addNote("a", "甲", "一");
    open();
    openNote("a");
    fireSync(SyncStatus::started);
    // Plays the pulled row while the sync is running; the page has not been told about it yet.
    exec("UPDATE memo_note SET title='云端标题', groupId='g2', usn=8, dirty=0 WHERE id='a'");
    // Names memo notes as touched, in contrast to the books above, so the page has to show the new
    // title after the finish.
    fireSync(SyncStatus::syncing, SyncDataCategory::memoNote);
    fireSync(SyncStatus::finished);
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->titleField()->text() == "云端标题"; }));
    // The save after the sync must build on the pulled row: title with the added character, group
    // still g2.
    type(page->titleField(), QStringLiteral("！"));
    waitSaved();
    EXPECT_EQ(note("a")["groupId"], "g2");
    EXPECT_EQ(note("a")["title"], "云端标题！");
}

// Keys sent while a sync of the open note runs and right after it: each lands once, in order,
// at the caret, and a sync that changed nothing of the note's text leaves editor and caret.
TEST_F(MemoPageTest, TypingThroughASyncThatPushedTheOpenNoteKeepsEveryKeyAtTheCaret) {
    addNote("a", "甲", "一二");
    open();
    openNote("a");
    // Kept to check at the end that the editor still has the same document object. A replaced one
    // would have cost the caret.
    RichTextDocument* document = page->documentController();
    body()->setFocus();
    body()->setSelection(1, 0);
    type(body(), "A");
    fireSync(SyncStatus::started);
    type(body(), "B");
    waitSaved();
    // The push took the note up: same text, clean, a usn from the cloud.
    exec("UPDATE memo_note SET usn=6, dirty=0 WHERE id='a'");
    fireSync(SyncStatus::syncing, SyncDataCategory::memoNote);
    type(body(), "C");
    // Fired directly because fireSync() settles afterwards. "D" has to arrive before the page has
    // worked through the finish.
    SyncStateUpdateEvent finished(QString(), SyncStatus::finished);
    eventBus().fire(finished);
    type(body(), "D");
    // The new usn in the open note shows that the page has taken over the synced row; "E" is typed
    // only after that.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->currentNote() && page->currentNote()->usn == 6; }));
    waitSaved();
    type(body(), "E");
    waitSaved();
    EXPECT_EQ(page->documentController(), document);
    // The caret started at 1 and five keys were typed, so it stands at 6.
    EXPECT_EQ(body()->selectionStart(), 6);
    EXPECT_EQ(note("a")["plainText"], "一ABCDE二");
    EXPECT_EQ(page->currentNote()->usn, 6);
    // The text in the cloud's row was the same, so no second note may be split off.
    EXPECT_EQ(count("SELECT COUNT(*) FROM memo_note"), 1);
}

// Another computer's text pulled into the open note: keys typed over it stay and the pulled
// text becomes a note of its own; with no keys typed the editor shows it, the caret in place.
TEST_F(MemoPageTest, AnotherComputersTextPulledIntoTheOpenNoteKeepsTheKeysAndTheCaret) {
    for (const bool typedOver : {true, false}) {
        SCOPED_TRACE(typedOver ? "keys typed over the pull" : "no keys");
        // Both rounds use the id "a", and the first one leaves a split-off note behind, so the
        // table is emptied before each.
        exec("DELETE FROM memo_note");
        delete page;
        // The sync is announced before the row changes, so the pull falls within a running sync.
        openTypedNoteThenPullOverIt(true);
        // This key makes the body differ from the stored one just when another text has arrived,
        // which is the conflict. Without it the pulled text can simply be shown.
        if (typedOver) type(body(), "B");
        fireSync(SyncStatus::syncing, SyncDataCategory::memoNote);
        fireSync(SyncStatus::finished);
        ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->currentNote() && page->currentNote()->usn == 9; }));
        waitSaved();
        type(body(), "C");
        waitSaved();
        if (typedOver) {
            EXPECT_EQ(note("a")["plainText"], "一ABC二三");
            EXPECT_EQ(note("a")["title"], "甲");
            // The only other row must be the pulled version, its title marked as the cloud's.
            const Json copy = row("SELECT * FROM memo_note WHERE id<>'a'");
            ASSERT_FALSE(copy.is_null());
            EXPECT_EQ(copy["plainText"], "另一台电脑写的");
            EXPECT_TRUE(JsonUtil::q(copy["title"].get<std::string>()).startsWith("云端（云端版本 "));
        } else {
            // The caret stood at 2 behind "一A" and stays at 2 in the pulled text, so "C" lands
            // behind "另一".
            EXPECT_EQ(note("a")["plainText"], "另一C台电脑写的");
            EXPECT_EQ(page->titleField()->text(), "云端");
            EXPECT_EQ(count("SELECT COUNT(*) FROM memo_note"), 1);
        }
        // Typed over: from 1 three keys on, so 4. Otherwise: from 2 one key on, so 3.
        EXPECT_EQ(body()->selectionStart(), typedOver ? 4 : 3);
    }
}

// A key typed while the pulled row is being put into the editor is saved over that row before
// the editor takes it: the editor stays on the typing it stored, the pulled text is the copy,
// and the next key still goes over the typing.
TEST_F(MemoPageTest, AKeySavedWhileAPulledTextIsBeingShownStaysShownAndStored) {
    openTypedNoteThenPullOverIt();
    // Read before "B" is typed, so this is still the pulled text and not a row the save has
    // already replaced.
    const std::optional<MemoNoteEntity> pulled = runSync(TBMemoNote().findMemoNote("a"));
    ASSERT_TRUE(pulled);
    MemoOpenNoteController& open = page->openNote();
    type(body(), "B"); // its save is on its way
    QCoro::Task<bool> showing = open.showSyncedText(*pulled, open.beginTransition());
    // False means that the pulled text was not put in the editor, since the save of "B" got to the
    // row first.
    EXPECT_FALSE(runSync(std::move(showing)));
    waitSaved();
    type(body(), "C");
    waitSaved();
    EXPECT_EQ(note("a")["plainText"], "一ABC二三");
    // Compares the editor itself as well as the row, because the two could differ if the pulled
    // text had been shown after all.
    EXPECT_EQ(body()->document()->toPlainText(), "一ABC二三");
    EXPECT_EQ(count("SELECT COUNT(*) FROM memo_note WHERE id<>'a' AND plainText='另一台电脑写的'"), 1);
}

TEST_F(MemoPageTest, AnIdRepairOfAnAssetOfTheOpenNoteReloadsItUnderTheNewId) {
    addNote("a", "甲", "一");
    addAsset("old", "a");
    exec("UPDATE memo_note SET contentDelta=? WHERE id='a'",
         tvlo::db::sqlArgs(std::string(R"([{"insert":{"image":"memo-image://old"}},{"insert":"\n"}])")));
    open();
    openNote("a");
    // The repair changes the asset's id and the reference in the body together, behind the page.
    // Until the listeners are told, the open note still uses the old id.
    exec("UPDATE memo_asset SET id='new' WHERE id='old'");
    exec("UPDATE memo_note SET contentDelta=? WHERE id='a'",
         tvlo::db::sqlArgs(std::string(R"([{"insert":{"image":"memo-image://new"}},{"insert":"\n"}])")));
    SyncIdentityRepairResult r;
    r.replacements["memoAsset"] = IdReplacements{{"old", "new"}};
    runSync(SyncUtil::_notifyIdentityRepairListeners(r));
    ASSERT_EQ(page->currentAssets().size(), 1);
    EXPECT_EQ(page->currentAssets().first().id.value(), "new");
    // Other notes' ids only change the list.
    addNote("b", "乙", "二");
    runSync(page->_loadData());
    // The same document object afterwards means that the open note was not loaded again.
    RichTextDocument* doc = page->documentController();
    SyncIdentityRepairResult other;
    // The row itself still has the id "b", so finding "b2" shows that the list takes the new id
    // from the replacements and does not read the rows again.
    other.replacements["memoNote"] = IdReplacements{{"b", "b2"}};
    runSync(SyncUtil::_notifyIdentityRepairListeners(other));
    EXPECT_EQ(page->documentController(), doc);
    EXPECT_NO_THROW(listed("b2"));
}

TEST_F(MemoPageTest, SignOutEmptiesTheEditorAndReloadsTheList) {
    addNote("a", "甲", "一");
    open();
    openNote("a");
    // Only the event is fired and the database stays as it is. The list therefore comes back with
    // its one note, while the editor stays empty.
    eventBus().fire(LogoutSuccessEvent());
    settle();
    EXPECT_FALSE(page->currentNote());
    EXPECT_EQ(page->titleField()->text(), "");
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->noteList().size() == 1; }));
}

TEST_F(MemoPageTest, ThePanelWidthIsDraggedWithinItsBoundsAndStoredAtTheEnd) {
    open();
    EXPECT_EQ(page->leftPanelWidth(), 300);
    QWidget* handle = page->resizeHandle();
    const QPoint at(2, 50);
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    // Built by hand to give a global position far from the local one. From 300 the drag would
    // reach -100, so the width stops at 200.
    QMouseEvent far(QEvent::MouseMove, QPointF(at), handle->mapToGlobal(QPointF(at)) - QPointF(400, 0), Qt::NoButton,
                    Qt::LeftButton, {});
    QCoreApplication::sendEvent(handle, &far);
    EXPECT_EQ(page->leftPanelWidth(), 200);
    // Nothing is stored during the drag, so a long one does not write at each move.
    EXPECT_FALSE(HiveUtil().containsKey("memoLeftPanelWidth"));
    QMouseEvent back(QEvent::MouseMove, QPointF(at), handle->mapToGlobal(QPointF(at)) + QPointF(900, 0), Qt::NoButton,
                     Qt::LeftButton, {});
    // Far beyond the upper bound, even though the handle has moved with the narrower panel; the
    // width stops at 500.
    QCoreApplication::sendEvent(handle, &back);
    EXPECT_EQ(page->leftPanelWidth(), 500);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
    // The width is stored only after the release and not necessarily at once, hence the wait.
    ASSERT_TRUE(tvlo::test::waitUntil([] { return HiveUtil().containsKey("memoLeftPanelWidth"); }));
    EXPECT_EQ(HiveUtil().getDouble("memoLeftPanelWidth"), 500);
}

TEST_F(MemoPageTest, TheListShowsItsEmptyTextsAndRowsInTheTrashEvenInGalleryMode) {
    // Set before the page opens. 1 is the gallery and 0 the list, as the names of the captures in
    // the last test show.
    runSync(HiveUtil().setInt("memoViewMode", 1));
    open();
    auto shownEmptyText = [this] {
        // Hidden placeholders can exist besides the shown one, so only a visible one counts; an
        // empty string means that none is shown.
        for (QWidget* w : page->findChildren<QWidget*>()) {
            auto* e = dynamic_cast<EmptyDataPlaceholder*>(w);
            if (e && e->isVisible()) return e->text();
        }
        return QString();
    };
    EXPECT_EQ(shownEmptyText(), "暂无备忘录");
    runSync(page->_switchContext(std::nullopt, true));
    EXPECT_EQ(shownEmptyText(), "回收站为空");
    addNote("a", "甲", "一");
    exec("UPDATE memo_note SET deletedAt=5 WHERE id='a'");
    runSync(page->_loadData());
    ASSERT_EQ(page->noteListView()->items().size(), 1);
    // The item is a plain row although the gallery is still the stored mode, so the trash ignores
    // that setting.
    EXPECT_EQ(page->noteListView()->items().first().kind, MemoNoteListView::ItemKind::row);
}

TEST_F(MemoPageTest, ScreensOfListAndGalleryWithAnOpenNoteInBothThemes) {
    QTemporaryDir dir;
    const QString pic = dir.filePath("red.png");
    QImage red(240, 160, QImage::Format_RGB32);
    // Not pure red, so that this exact colour can be searched for in the captures.
    red.fill(QColor(200, 40, 40));
    imgtest::writeFile(pic, imgtest::encode(red, "png"));
    const qint64 now = clock.nowMs();
    // The times spread the notes from now to 40 days back, and one is pinned and one has no title,
    // so the captures show several kinds of entries.
    addNote("pin", "置顶的灵感", "第一章的伏笔要在第十章回收", {}, now);
    exec("UPDATE memo_note SET pinnedAt=5 WHERE id='pin'");
    addNote("a", "人物小传", "主角：林远，二十七岁，落魄的剑客", {}, now - 1000);
    addNote("b", "", "没有标题的一条随手记", {}, now - 3 * 86'400'000LL);
    addNote("c", "世界观", "九州分为三域", {}, now - 40 * 86'400'000LL);
    FilePickerDriver picker;
    open();
    openNote("a");
    picker.answers.push_back(pic);
    runSync(page->_pickImage());
    // Two seconds of the test clock, enough for timed things such as the loading overlay to end
    // before the first capture.
    for (int i = 0; i < 20; ++i) {
        clock.advance(100);
        settle();
    }
    const QString source = MemoImagePictureCache::fileSource(page->currentAssets().first().localPath);
    auto redPixels = [](const QImage& img, QRect area) {
        int n = 0;
        // Looks at one pixel in four, so 100 hits stand for about 400 pixels of the picture.
        for (int y = area.top(); y <= area.bottom(); y += 2) {
            for (int x = area.left(); x <= area.right(); x += 2) n += img.pixelColor(x, y) == QColor(200, 40, 40);
        }
        return n;
    };
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        // The page redraws its colours on this signal, so it is sent after the theme is switched.
        Q_EMIT ThemeUtil::notifier().themeChanged();
        for (int mode : {0, 1}) {
            runSync(HiveUtil().setInt("memoViewMode", mode));
            // The mode is read from the settings, so the reload comes after it is stored and
            // before the capture.
            runSync(page->_loadData());
            ASSERT_TRUE(tvlo::test::waitUntil([&] {
                settle();
                return MemoImagePictureCache::instance().state(source) == MemoImagePictureCache::State::loaded;
            }));
            const QString name = QStringLiteral("memo_page_%1_%2").arg(mode ? "gallery" : "list", dark ? "dark" : "light");
            QImage shot;
            // Captures again until the card's picture is drawn. The list mode is content with the
            // first capture, and the checks below judge the last one taken.
            tvlo::test::waitUntil([&] {
                settle();
                shot = tvlo::test::capturePng(window.get(), name);
                return mode == 0 || redPixels(shot, QRect(0, 60, 300, 700)) > 100;
            });
            // Starts at x 360, right of the 300 wide panel, so a card's picture cannot be counted
            // as the one in the open note.
            EXPECT_GT(redPixels(shot, QRect(360, 80, 700, 400)), 200) << "the open note's picture";
            if (mode == 1) {
                EXPECT_GT(redPixels(shot, QRect(0, 60, 300, 700)), 100) << "a card's picture";
            }
        }
    }
    runSync(HiveUtil().setInt("memoViewMode", 0));
}
