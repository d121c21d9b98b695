/*
 * Sets up a test window and database in which the book editor's controllers can run, and offers
 * helpers to fill tables, read them back and press through dialogs. SetUp stores only the book; a
 * test adds its rows and calls start() when it needs the controllers, which load that book from
 * the database. The controllers live in the service locator and share one configuration object
 * owned by the fixture, so TearDown removes them in reverse order before it frees the
 * configuration. The dialog helpers act on what the overlay currently holds and settle after each
 * press.
 */
#pragma once
// The character dialogs' window and database, plus the book editor's controllers as the editor
// page registers them (the book with its catalogue, the pane manager, the catalogue
// controller) and a few rows of book b1: characters, groups, outlines, mentions.
#include "character_dialog_fixture.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"
#include "widget/custom_alert_dialog.h"
#include "widget/elided_text_view.h"

#include <QMouseEvent>

class CharacterPanelTest : public CharacterDialogTest {
protected:
    // The fixture owns the configuration. The three pointers below only refer to objects held by
    // the service locator; they stay null until start() runs, and TearDown uses that to tell what
    // has to be removed.
    std::unique_ptr<EditorConfigLogic> config;
    BookEditorLogic* editor = nullptr;
    EditorBodyTabManagerLogic* manager = nullptr;
    BookMenuLogic* menu = nullptr;
    QStringList changedBooks;
    EventSubscription changes;

    void SetUp() override {
        CharacterDialogTest::SetUp();
        // Clears what an earlier test in the same process may have left in this shared state;
        // TearDown does it again.
        EditorChapterServices::reset();
        config = std::make_unique<EditorConfigLogic>();
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("书");
        tvlo::test::runSync(TBBook().createBook(book));
        changes = eventBus().on<CharacterDataChangedEvent>(
            [this](const CharacterDataChangedEvent& e) { changedBooks.append(e.bookId); });
    }
    void TearDown() override {
        changes.cancel();
        OverlayManager::instance().reset();
        // The menu and the manager were built with a pointer to config, so both are closed and
        // removed before config is freed.
        if (menu) {
            menu->onClose();
            ServiceLocator::instance().remove<BookMenuLogic>();
        }
        if (manager) {
            manager->onClose();
            ServiceLocator::instance().remove<EditorBodyTabManagerLogic>();
        }
        if (editor) ServiceLocator::instance().remove<BookEditorLogic>();
        // Objects released with deleteLater are destroyed here, while config still exists, rather
        // than at some later turn of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        config.reset();
        EditorChapterServices::reset();
        CharacterDialogTest::TearDown();
    }

    // Registers the editor's controllers and loads the book.
    void start() {
        // The seed has just an id and a name; getBook() is run to its end so that the book is
        // loaded before the manager and the menu are created. SetUp must have stored b1 by then.
        BookEntity seed;
        seed.id = QStringLiteral("b1");
        seed.name = QStringLiteral("书");
        editor = ServiceLocator::instance().put(std::make_unique<BookEditorLogic>(QVariant::fromValue(seed)));
        editor->onInit();
        tvlo::test::runSync(editor->getBook());
        manager = ServiceLocator::instance().put(std::make_unique<EditorBodyTabManagerLogic>(config.get()));
        manager->initialize();
        manager->onInit();
        menu = ServiceLocator::instance().put(std::make_unique<BookMenuLogic>(config.get()));
        menu->onInit();
    }

    // Defaults describe a live, ungrouped character of b1 that was never synced, so a test names
    // only the fields it cares about. The two JSON fields default to an empty list, not to empty
    // text.
    struct CharacterSeed {
        QString id;
        QString name;
        QString groupId = {};
        qint64 sort = 0;
        QString aliasesJson = QStringLiteral("[]");
        QString tagsJson = QStringLiteral("[]");
        QString summary = {};
        QString outlineChapterId = {};
        qint64 deletedAt = 0;
        qint64 usn = 0;
        QString bookId = QStringLiteral("b1");
    };
    BookCharacterEntity addCharacter(const CharacterSeed& s) {
        BookCharacterEntity c;
        c.id = s.id;
        c.bookId = s.bookId;
        c.name = s.name;
        c.groupId = s.groupId;
        c.sort = s.sort;
        c.aliasesJson = s.aliasesJson;
        c.tagsJson = s.tagsJson;
        c.summary = s.summary;
        c.outlineChapterId = s.outlineChapterId;
        c.highlightColor = QStringLiteral("#5B8FF9");
        tvlo::test::runSync(TBBookCharacter().createCharacter(c));
        // Set by SQL after the insert, so the row ends up clean and with exactly the given
        // deletedAt and usn. The returned entity gets the same two values by hand to match the
        // row.
        exec("UPDATE book_character SET dirty=0, deletedAt=?, usn=? WHERE id=?",
             tvlo::db::sqlArgs(s.deletedAt, s.usn, s.id.toStdString()));
        c.deletedAt = s.deletedAt;
        c.usn = s.usn;
        return c;
    }
    void addGroup(const QString& id, const QString& name, qint64 sort) {
        BookCharacterGroupEntity g;
        g.id = id;
        g.bookId = QStringLiteral("b1");
        g.name = name;
        g.sort = sort;
        tvlo::test::runSync(TBBookCharacterGroup().createGroup(g));
    }
    // Outlines are stored in the chapter table and told apart by type. A deletedAt other than 0
    // puts the outline in the trash.
    void addOutline(const QString& id, const QString& title, qint64 type, qint64 deletedAt = 0) {
        ChapterEntity o;
        o.id = id;
        o.bookId = QStringLiteral("b1");
        o.title = title;
        o.type = type;
        tvlo::test::runSync(TBChapter().createChapter(o));
        exec("UPDATE book_chapter SET deletedAt=? WHERE id=?", tvlo::db::sqlArgs(deletedAt, id.toStdString()));
    }
    Json characterRow(const QString& id) {
        return row("SELECT * FROM book_character WHERE id=?", tvlo::db::sqlArgs(id.toStdString()));
    }
    // A value that is missing or not a number becomes -999, so it cannot pass for a real 0.
    qint64 intOf(const Json& r, const char* column) { return TBBase::parseInt(r[column]).value_or(-999); }
    // Gives -1 when the book has no scan row at all, which differs from a row with status 0.
    qint64 scanStatus(const QString& bookId = QStringLiteral("b1")) {
        const Json r = row("SELECT scanStatus FROM character_scan_meta WHERE bookId=?", tvlo::db::sqlArgs(bookId.toStdString()));
        return r.is_null() ? -1 : intOf(r, "scanStatus");
    }

    // The alert on top of the overlay and a press of its button.
    OverlayEntry* topDialog() {
        const auto all = OverlayManager::instance().dialogs();
        // Walks from the newest entry down and skips those that are closing, which may still be
        // listed while their animation runs.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)->state() == OverlayEntry::State::open || (*it)->state() == OverlayEntry::State::opening) return *it;
        }
        return nullptr;
    }
    // The top dialog's title and message.
    QStringList topDialogTexts() {
        QStringList out;
        if (OverlayEntry* e = topDialog()) {
            if (auto* title = e->content()->findChild<QLabel*>(QStringLiteral("dialogTitle"))) out << title->text();
            if (auto* message = e->content()->findChild<ElidedTextView*>(QStringLiteral("alertMessage")))
                out << message->visibleLines().join(QString());
        }
        return out;
    }
    // Lets awaited work and overlay animations run until the toast has shown.
    QStringList seenToasts;
    // Toasts are collected across calls, so one that appeared during an earlier wait still counts.
    // The clock moves 50 ms per round to let timed work go on, and a toast that stays up is
    // recorded once.
    bool waitForToast(const QString& text) {
        return tvlo::test::waitUntil([&] {
            settle();
            clock.advance(50);
            const QString t = tvlo::test::shownToastText();
            if (!t.isEmpty() && (seenToasts.isEmpty() || seenToasts.last() != t)) seenToasts << t;
            return seenToasts.contains(text);
        });
    }
    // Picks an option of an open selection dialog through its drop-down and confirms.
    void choose(const QString& tag, int index) {
        OverlayEntry* d = dialog(tag);
        ASSERT_TRUE(d);
        QTest::mouseClick(d->findChild<QWidget*>("selectionSelector"), Qt::LeftButton);
        settle();
        // The list of options is an overlay entry of its own under the tag with "-dropdown".
        // Picking a row there only selects it; the button in the first dialog confirms.
        OverlayEntry* dropdown = dialog(tag + "-dropdown");
        ASSERT_TRUE(dropdown);
        QTest::mouseClick(dropdown->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(index)), Qt::LeftButton);
        settle();
        QTest::mouseClick(d->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
        settle();
    }
    bool pressInTopDialog(const QString& objectName) {
        OverlayEntry* e = topDialog();
        if (!e) return false;
        for (QWidget* w : e->findChildren<QWidget*>()) {
            // Accepts either an object name or a button's label and presses the first match. False
            // means that no dialog is open or nothing in it matches, so callers should check the
            // result.
            if (w->objectName() == objectName || w->property("buttonLabel").toString() == objectName) {
                QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
                settle();
                return true;
            }
        }
        return false;
    }
};
