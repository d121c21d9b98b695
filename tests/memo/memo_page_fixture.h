/*
 * Gives memo page tests helpers for a whole run: seed rows, open the page, drive it with keys and
 * sync events, then compare the database with what the page shows. A test seeds with addNote and
 * addAsset, calls open(), then openNote(), type() and waitSaved(), and reads back with note() or
 * writes(). Helpers that look at the page go through the shared page pointer, so they need open()
 * first. Saves can be judged by their content, from the row, or by their number, from a table that
 * a trigger fills.
 */
#pragma once
// The memo page over a real signed-out writing database, settings store and application-support
// folder, in a window with the overlay layer; rows are arranged through the mappers and SQL.
#include "characters/character_dialog_fixture.h"
#include "memo_fixture.h"
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "pages/memo/memo_batch_actions.h"
#include "pages/memo/memo_group_actions.h"
#include "pages/memo/memo_note_list.h"
#include "pages/memo/memo_open_note_controller.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/memo_page_menus.h"
#include "pages/memo/memo_search_opener.h"
#include "pages/memo/memo_trash_mode.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "platform/rich_text/rich_text_editor.h"
#include "utils/file_util.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QVBoxLayout>

// Pixels of the stored test pictures' strong red, so a drawn picture tells from its placeholder.
inline int memoStrongRedPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // The comparison adds 1 or 0. Pure red (255, 0, 0) counts, while white (255, 255, 255)
            // fails on green and blue.
            n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    }
    return n;
}

class MemoPageTest : public CharacterDialogTest {
protected:
    // Null until open(). The window is its Qt parent, but TearDown deletes it first.
    MemoPage* page = nullptr;

    void SetUp() override {
        CharacterDialogTest::SetUp();
        // The cache is one instance for the whole process, so a picture loaded by an earlier test
        // would otherwise count as loaded here.
        MemoImagePictureCache::instance().clear();
        // Every write of a note row, in order, so that a test sees how many passes wrote.
        exec("CREATE TABLE test_note_writes(noteId TEXT, title TEXT)");
        // Inserts are not recorded, but a test's own UPDATE is, and so is the one addNote makes
        // for updatedAt. Tests therefore compare against a count taken beforehand.
        exec("CREATE TRIGGER test_note_write AFTER UPDATE ON memo_note BEGIN "
             "INSERT INTO test_note_writes VALUES(NEW.id, NEW.title); END");
    }
    void TearDown() override {
        // The page goes before the base class tears down what it stands on. Deleting null is
        // harmless when a test never opened one.
        delete page;
        page = nullptr;
        settle();
        CharacterDialogTest::TearDown();
    }

    // Returns once the first load has finished, so noteList() is already filled. The pointer is
    // overwritten without a delete, so a test that opens a second page deletes the first one
    // itself.
    MemoPage* open() {
        page = new MemoPage({}, true, window.get());
        // A widget holds one layout, so a second open() reuses the one already there.
        auto* l = window->layout() ? window->layout() : new QVBoxLayout(window.get());
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(page);
        page->show();
        tvlo::test::runSync(page->_loadData());
        return page;
    }

    MemoGroupEntity addGroup(const QString& id, const QString& name) {
        MemoGroupEntity g;
        g.id = id;
        g.name = name;
        TBMemoGroup groups;
        tvlo::test::runSync(groups.createMemoGroup(g));
        return g;
    }
    // The body is stored with its closing line break and plainText without it: "一" gives
    // [{"insert":"一\n"}] and "一". With updatedAt 0 the time stays as the mapper stored it.
    MemoNoteEntity addNote(const QString& id, const QString& title, const QString& text, const QString& groupId = {},
                           qint64 updatedAt = 0) {
        MemoNoteEntity n;
        n.id = id;
        n.title = title;
        n.groupId = groupId;
        n.plainText = text;
        Json ops = Json::array({{{"insert", JsonUtil::s(text + "\n")}}});
        n.contentDelta = JsonUtil::dumpQ(ops);
        TBMemoNote notes;
        tvlo::test::runSync(notes.createMemoNote(n));
        // Set by SQL after the insert, so the returned entity does not carry this time.
        if (updatedAt) exec("UPDATE memo_note SET updatedAt=? WHERE id=?", tvlo::db::sqlArgs(updatedAt, JsonUtil::s(id)));
        return n;
    }
    // A stored asset with a real file under memo/<noteId>/: a red picture of the size.
    MemoAssetEntity addAsset(const QString& id, const QString& noteId, qint64 usn = 0, const QString& key = {},
                             QSize size = QSize(4, 3)) {
        MemoAssetEntity a;
        a.id = id;
        a.noteId = noteId;
        a.mimeType = QStringLiteral("image/png");
        a.width = size.width();
        a.height = size.height();
        QImage img(size, QImage::Format_ARGB32);
        img.fill(Qt::red);
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        // The file is written before the row, because the row needs the path that the save
        // returns.
        a.localPath = tvlo::test::runSync(FileUtil::saveFileToSandBox(bytes, id + ".png", "memo/" + noteId));
        a.qiniuKey = key;
        TBMemoAsset assets;
        tvlo::test::runSync(assets.createMemoAsset(a));
        // As with updatedAt in addNote, only the row gets the usn, not the returned entity.
        if (usn) exec("UPDATE memo_asset SET usn=? WHERE id=?", tvlo::db::sqlArgs(usn, JsonUtil::s(id)));
        return a;
    }
    // Stored paths are relative, so they are resolved before the disk is asked.
    bool fileExists(const QString& localPath) { return QFile::exists(FileUtil::absolutePath(localPath)); }
    QByteArray readFile(const QString& localPath) {
        QFile f(FileUtil::absolutePath(localPath));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    Json note(const QString& id) { return row("SELECT * FROM memo_note WHERE id=?", tvlo::db::sqlArgs(JsonUtil::s(id))); }
    Json asset(const QString& id) { return row("SELECT * FROM memo_asset WHERE id=?", tvlo::db::sqlArgs(JsonUtil::s(id))); }
    qint64 writes(const QString& id) {
        return count("SELECT COUNT(*) FROM test_note_writes WHERE noteId=?", tvlo::db::sqlArgs(JsonUtil::s(id)));
    }
    // Looks in the page's current list, not in the database, and throws when the id is absent so
    // that the test fails at once.
    const MemoNoteEntity& listed(const QString& id) {
        for (const MemoNoteEntity& n : page->noteList()) {
            if (n.id.value() == id) return n;
        }
        throw std::runtime_error("not listed");
    }
    // A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
    void openNote(const QString& id) {
        tvlo::test::runSync(page->_selectNote(listed(id)));
        ASSERT_TRUE(page->currentNote());
        ASSERT_EQ(page->currentNote()->id.value(), id);
    }
    // Typed key by key, as the keyboard sends Chinese text.
    static void type(QWidget* w, const QString& text) {
        // A line edit gets the text appended at its end; another widget gets it at its present
        // caret.
        if (auto* line = qobject_cast<QLineEdit*>(w)) line->end(false);
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(w, &release);
        }
    }
    QString currentId() const { return page->currentNote() ? page->currentNote()->id.value() : QString(); }
    RichTextEditor* body() const { return page->bodyEditor()->editor(); }
    // Waits until every requested save has run.
    void waitSaved() {
        // Both conditions are needed: with revision 3 requested and 2 saved, no save may be
        // running yet although one is still due.
        ASSERT_TRUE(tvlo::test::waitUntil([this] {
            return !page->saveCoordinator().isSaving() &&
                   page->saveCoordinator().savedRevision() >= page->saveCoordinator().requestedRevision();
        }));
    }
    // The next toast, stepping the clock past the loading overlay's minimum time.
    QString nextToast() {
        // At most 40 steps of 100 ms, so 4 seconds of the test clock, then an empty string. A
        // toast found is also taken, so the next call reports a later one.
        for (int i = 0; i < 40; ++i) {
            settle();
            const QString text = tvlo::test::shownToastText();
            if (!text.isEmpty()) {
                takeToasts();
                return text;
            }
            clock.advance(100);
        }
        return {};
    }
    // Note "a" (甲 / 一二三) open with "A" typed after its first character and stored, then
    // another computer's text (云端 / 另一台电脑写的) pulled into its clean row.
    static constexpr const char* pulledMemoText = "另一台电脑写的";
    // Leaves the body at "一A二三" with the caret at 2. The UPDATE goes past the page, which still
    // holds its own text when this returns.
    void openTypedNoteThenPullOverIt(bool announceSyncStart = false) {
        addNote("a", "甲", "一二三");
        open();
        openNote("a");
        body()->setFocus();
        body()->setSelection(1, 0);
        type(body(), "A");
        waitSaved();
        if (announceSyncStart) fireSync(SyncStatus::started);
        exec("UPDATE memo_note SET title='云端', contentDelta=?, plainText=?, usn=9, dirty=0, updatedAt=1 "
             "WHERE id='a'",
             tvlo::db::sqlArgs(std::string(R"([{"insert":"另一台电脑写的\n"}])"), std::string(pulledMemoText)));
    }
    // Settles after firing; a test that needs keys to arrive before that fires the event itself.
    void fireSync(SyncStatus status, std::optional<SyncDataCategory> category = std::nullopt) {
        SyncStateUpdateEvent e(QString(), status);
        e.syncDataCategory = category;
        eventBus().fire(e);
        settle();
    }
};
