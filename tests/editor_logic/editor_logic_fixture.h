/*
 * Builds the stage for tests of the writing panes: SetUp stores book b1 with chapters c1 and c2,
 * and a manager must then be made, by start() or by the test class, before open() or pane() is
 * used. Alerts and toasts both land in one list. Typing goes through the pane's own input
 * formatting, while chapterRow() reads what really reached the table.
 */
#pragma once
// A real signed-out writing database with one book and its chapters, a manual clock, and a
// pane manager with one pane. Saves run on the database thread: tests wait for them.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "writer_mappers/writer_mapper_fixture.h"

#include <memory>

class EditorLogicTest : public WriterMapperTest {
protected:
    std::unique_ptr<EditorBodyTabManagerLogic> manager;
    QStringList alerts;

    void SetUp() override {
        WriterMapperTest::SetUp();
        // The two hooks capture this fixture, so TearDown resets the services again before it
        // goes.
        EditorChapterServices::reset();
        EditorChapterServices::instance().showAlert = [this](QString t) { alerts << t; };
        EditorChapterServices::instance().showToast = [this](QString t) { alerts << t; };
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("书");
        tvlo::test::runSync(TBBook().createBook(book));
        addChapter("c1", "第一章", "　　正文一");
        addChapter("c2", "第二章", "　　正文二");
    }
    void TearDown() override {
        // A test may already have closed and dropped the manager itself.
        if (manager) {
            manager->onClose();
            manager.reset();
        }
        // Sends the pending deleteLater() calls by hand, while the database is still up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EditorChapterServices::reset();
        WriterMapperTest::TearDown();
    }

    void addChapter(const char* id, const char* title, const char* content, qint64 type = 0) {
        ChapterEntity c;
        c.id = QString::fromUtf8(id);
        c.bookId = QStringLiteral("b1");
        c.title = QString::fromUtf8(title);
        c.content = QString::fromUtf8(content);
        c.type = type;
        tvlo::test::runSync(TBChapter().createChapter(c));
        // The row starts with dirty at 0, so a later mark comes from the test's own edits.
        exec("UPDATE book_chapter SET dirty=0 WHERE id=?", tvlo::db::sqlArgs(std::string(id)));
    }
    Json chapterRow(const char* id) {
        return row("SELECT * FROM book_chapter WHERE id=?", tvlo::db::sqlArgs(std::string(id)));
    }
    EditorBodyTabManagerLogic& start() {
        manager = std::make_unique<EditorBodyTabManagerLogic>(nullptr);
        manager->initialize();
        manager->onInit();
        return *manager;
    }
    // Gives the pane active at this moment. Keep the reference to reach the same pane after a
    // switch.
    EditorBodyTabLogic& pane() { return *manager->getActiveTabLogic(); }
    void open(const QString& id) { tvlo::test::runSync(manager->openChapterInActivePane(id)); }
    // Waits until the pane's save loop ran.
    void settle(EditorBodyTabLogic& tab) {
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return !tab.isSaving(); }));
        QCoreApplication::processEvents();
    }
    // Inserts at the caret, or at the end when there is no valid selection; selected text is not
    // replaced. With the caret at 5, one typed character leaves it at 6.
    void type(EditorBodyTabLogic& tab, const QString& text) {
        TextEditingValue v = tab.contentController().value();
        int caret = v.selection.isValid() ? v.selection.extentOffset : int(v.text.size());
        v.text.insert(caret, text);
        v.selection = TextSelection::collapsed(caret + int(text.size()));
        tab.contentController().setValue(tab.formatContentInput(tab.contentController().value(), v));
    }
};
