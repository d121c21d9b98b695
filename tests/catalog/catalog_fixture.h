/*
 * Builds the whole catalogue on a database for each test and takes it down again. SetUp() creates
 * the book row, a test adds its volumes and chapters with the helpers, and start() then loads them
 * into the controllers. Rows written by SQL after start() are in the database but not in the
 * loaded book, which some tests use on purpose. The row helpers read the database and inMemory()
 * reads the editor's copy, so a test can compare the two.
 */
#pragma once
// A real signed-out writing database holding book b1, with the editor's controllers
// registered as the editor page registers them: BookEditorLogic (the book loaded with its
// catalogue), the pane manager with one pane and the catalogue controller. Toasts and
// loading texts are recorded.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"
#include "utils/hive/hive_util.h"
#include "utils/string_util.h"
#include "writer_mappers/writer_mapper_fixture.h"

#include <QCoreApplication>
#include <QRegularExpression>

class CatalogTest : public WriterMapperTest {
protected:
    // Owned here, while the controllers below are owned by the service locator and only pointed
    // to. The menu and the manager hold a plain pointer to the config, so it has to outlive both.
    std::unique_ptr<EditorConfigLogic> config;
    BookEditorLogic* editor = nullptr;
    EditorBodyTabManagerLogic* manager = nullptr;
    BookMenuLogic* menu = nullptr;
    QStringList toasts;
    QStringList loadings;

    void SetUp() override {
        WriterMapperTest::SetUp();
        tvlo::test::runSync(HiveUtil::init());
        EditorChapterServices::reset();
        // Alerts and toasts go to one list, so a test that compares toasts as a whole also notices
        // an unexpected alert.
        EditorChapterServices::instance().showAlert = [this](QString t) { toasts << t; };
        EditorChapterServices::instance().showToast = [this](QString t) { toasts << t; };
        config = std::make_unique<EditorConfigLogic>();
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("书");
        tvlo::test::runSync(TBBook().createBook(book));
    }
    void TearDown() override {
        // Goes in the reverse order of start(). Each pointer is checked because some tests never
        // call start() and others start without the pane manager.
        if (menu) {
            menu->onClose();
            ServiceLocator::instance().remove<BookMenuLogic>();
        }
        if (manager) {
            manager->onClose();
            ServiceLocator::instance().remove<EditorBodyTabManagerLogic>();
        }
        if (editor) {
            ServiceLocator::instance().remove<BookEditorLogic>();
        }
        // Objects released with deleteLater() are destroyed here, while the config and the
        // database are still there for their destructors.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        config.reset();
        EditorChapterServices::reset();
        HiveUtil::closeForTesting();
        WriterMapperTest::TearDown();
    }

    // Registers the controllers and loads the book; `withPanes` adds the pane manager.
    void start(bool withPanes = true) {
        BookEntity seed;
        seed.id = QStringLiteral("b1");
        seed.name = QStringLiteral("书");
        editor = ServiceLocator::instance().put(std::make_unique<BookEditorLogic>(QVariant::fromValue(seed)));
        editor->onInit();
        // Waits for the book, so the menu's onInit() below finds a complete catalogue.
        tvlo::test::runSync(editor->getBook());
        if (withPanes) {
            manager = ServiceLocator::instance().put(std::make_unique<EditorBodyTabManagerLogic>(config.get()));
            manager->initialize();
            manager->onInit();
        }
        menu = ServiceLocator::instance().put(std::make_unique<BookMenuLogic>(config.get()));
        // Set before onInit(), so that messages from the start-up are recorded too.
        menu->showToast = [this](QString t) { toasts << t; };
        menu->showLoading = [this](QString t) { loadings << t; };
        menu->onInit();
    }

    void addVolume(const char* id, qint64 sort, qint64 deletedAt = 0, qint64 usn = 0) {
        VolumeEntity v;
        v.id = QString::fromUtf8(id);
        v.bookId = QStringLiteral("b1");
        v.title = QString::fromUtf8(id);
        v.sort = sort;
        tvlo::test::runSync(TBVolume().createVolume(v));
        // Makes the row look settled, whatever createVolume() set. A dirty flag of 1 seen later
        // then comes from the operation under test. A usn other than 0 stands for a volume that
        // has been synced.
        exec("UPDATE book_volume SET dirty=0, deletedAt=?, usn=? WHERE id=?",
             tvlo::db::sqlArgs(deletedAt, usn, std::string(id)));
    }
    void addChapter(const char* id, const char* title, const char* content, qint64 sort,
                    const char* volumeId = "", qint64 type = 0, qint64 deletedAt = 0) {
        ChapterEntity c;
        c.id = QString::fromUtf8(id);
        c.bookId = QStringLiteral("b1");
        c.volumeId = QString::fromUtf8(volumeId);
        c.title = QString::fromUtf8(title);
        c.content = QString::fromUtf8(content);
        // Counted from the content as given, so the stored count agrees with the text from the
        // start.
        c.wordCount = StringUtil::getTextContentCount(c.content);
        c.sort = sort;
        c.type = type;
        tvlo::test::runSync(TBChapter().createChapter(c));
        exec("UPDATE book_chapter SET dirty=0, deletedAt=? WHERE id=?", tvlo::db::sqlArgs(deletedAt, std::string(id)));
    }
    Json chapterRow(const char* id) {
        return row("SELECT * FROM book_chapter WHERE id=?", tvlo::db::sqlArgs(std::string(id)));
    }
    Json volumeRow(const char* id) {
        return row("SELECT * FROM book_volume WHERE id=?", tvlo::db::sqlArgs(std::string(id)));
    }
    // A column that holds no number reads as -999, which no test expects, so it fails the check
    // and does not pass as 0.
    qint64 intOf(const Json& row, const char* column) { return TBBase::parseInt(row[column]).value_or(-999); }
    // A NULL and an empty string both read as empty, so a check against "" does not tell them
    // apart.
    QString textOf(const Json& row, const char* column) {
        return row[column].is_string() ? QString::fromStdString(row[column].get<std::string>()) : QString();
    }
    // Needs start() first, as the editor is null until then. The result is null for an id the
    // loaded book does not hold, and the pointer leads into the editor's own data.
    const ChapterEntity* inMemory(const char* id) { return editor->book().getChapterEntity(QString::fromUtf8(id)); }
    void settle(EditorBodyTabLogic& tab) {
        // A failed ASSERT leaves only this helper; the calling test goes on. The events are
        // handled after the save has ended, so that what it queued has arrived too.
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return !tab.isSaving(); }));
        QCoreApplication::processEvents();
    }
};
