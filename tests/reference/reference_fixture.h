/*
 * Gives each test a signed-out writing environment with one book in the editor and lets it run the
 * reference logic against real tables. SetUp prepares the base fixture, the server and the
 * visibility backend, then adds the book row and starts the editor logic. Tests put in rows with
 * the add and hide helpers, call open to create the reference logic, and read results through
 * noteIds and bookIds, which need an open logic. The ServiceLocator owns both logics, so the
 * pointers here are plain references; TearDown removes the reference logic before the editor.
 */
#pragma once
// The reference panel over a real signed-out writing database and settings store: the open
// editor's book "open", the real visibility backend, a scripted learning server on the shared
// HTTP peer, and helpers that arrange memos, books and chapters row by row.
#include "characters/character_dialog_fixture.h"
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/editor_reference_logic.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "platform/router/service_locator.h"
#include "services/visibility/content_visibility_backend.h"
#include "services/visibility/content_visibility_service.h"
#include "support/http_test_peer.h"
#include "support/learning_server.h"


class ReferenceTest : public CharacterDialogTest {
protected:
    EditorReferenceLogic* logic = nullptr;
    BookEditorLogic* editor = nullptr;
    LearningServer server;
    int loginDialogs = 0;
    // Counts from the end of open on: the connection is made after onInit, so what onInit emits
    // before it returns isn't counted.
    int notifications = 0;

    void SetUp() override {
        CharacterDialogTest::SetUp();
        HttpTestPeer::shared();
        server.install();
        Account::instance().resetForTesting();
        // Static state from an earlier test must be gone before the new backend is installed;
        // TearDown resets it again for the next one.
        ContentVisibilityServiceBackend::_resetForTesting();
        ContentVisibilityBackend::install(std::make_unique<ContentVisibilityServiceBackend>());
        // Replaces the login dialog: it counts the request and returns at once without signing
        // anyone in. It captures the fixture, so TearDown has to clear it.
        LearningArticleActions::loginDialog() = [this]() -> QCoro::Task<void> {
            ++loginDialogs;
            co_return;
        };
        addBook("open", "正在写的书", 0);
        BookEntity seed;
        seed.id = QStringLiteral("open");
        seed.name = QStringLiteral("正在写的书");
        editor = ServiceLocator::instance().put(std::make_unique<BookEditorLogic>(QVariant::fromValue(seed)));
        editor->onInit();
    }
    void TearDown() override {
        closeLogic();
        ServiceLocator::instance().remove<BookEditorLogic>();
        LearningArticleActions::loginDialog() = {};
        ContentVisibilityBackend::install(nullptr);
        ContentVisibilityServiceBackend::_resetForTesting();
        HttpTestPeer::shared().reset();
        Account::instance().resetForTesting();
        CharacterDialogTest::TearDown();
    }

    EditorReferenceLogic* open() {
        logic = ServiceLocator::instance().put(std::make_unique<EditorReferenceLogic>());
        logic->onInit();
        QObject::connect(logic, &EditorReferenceLogic::changed, [this] { ++notifications; });
        return logic;
    }
    // A test may close the logic itself; the null check makes the later call from TearDown do
    // nothing. onClose must come before remove, which gives up the locator's hold on the object.
    void closeLogic() {
        if (logic) {
            logic->onClose();
            ServiceLocator::instance().remove<EditorReferenceLogic>();
            logic = nullptr;
        }
    }

    // Signed in as user 7 (its own database file); fires the sign-in when asked.
    void signIn(bool announce = false) {
        UserEntity u;
        u.userId = 7;
        u.nick = QStringLiteral("写手");
        Account::instance().setSignedIn(u, QStringLiteral("token-7"));
        // Without announce the account changes silently: no LoginSuccessEvent is fired here, so
        // its listeners aren't told.
        if (announce) {
            eventBus().fire(LoginSuccessEvent());
            settle();
        }
    }

    void addBook(const QString& id, const QString& name, qint64 sort, const QString& author = QString()) {
        BookEntity b;
        b.id = id;
        b.name = name;
        b.author = author;
        b.sort = sort;
        tvlo::test::runSync(TBBook().createBook(b));
    }
    void addVolume(const QString& id, const QString& bookId, const QString& title, qint64 sort) {
        VolumeEntity v;
        v.id = id;
        v.bookId = bookId;
        v.title = title;
        v.sort = sort;
        tvlo::test::runSync(TBVolume().createVolume(v));
    }
    void addChapter(const QString& id, const QString& bookId, const QString& volumeId, const QString& title,
                    const QString& content, qint64 sort) {
        ChapterEntity c;
        c.id = id;
        c.bookId = bookId;
        c.volumeId = volumeId;
        c.title = title;
        c.content = content;
        // size() counts UTF-16 units: three common Chinese characters give 3, while one emoji
        // outside the basic plane gives 2.
        c.wordCount = content.size();
        c.sort = sort;
        tvlo::test::runSync(TBChapter().createChapter(c));
    }
    void addGroup(const QString& id, const QString& name, qint64 sort) {
        MemoGroupEntity g;
        g.id = id;
        g.name = name;
        g.sort = sort;
        tvlo::test::runSync(TBMemoGroup().createMemoGroup(g));
    }
    void addNote(const QString& id, const QString& groupId, const QString& text, qint64 updatedAt,
                 qint64 pinnedAt = 0) {
        MemoNoteEntity n;
        n.id = id;
        n.groupId = groupId;
        n.title = id;
        n.plainText = text;
        tvlo::test::runSync(TBMemoNote().createMemoNote(n));
        // The times are written over the created row, so a test sets exact values whatever
        // createMemoNote stores there.
        exec("UPDATE memo_note SET updatedAt=?, pinnedAt=? WHERE id=?",
             tvlo::db::sqlArgs(updatedAt, pinnedAt, id.toStdString()));
    }
    void hide(const char* type, const QString& id) {
        // Written straight to the table. A conflicting row is replaced, so hiding the same target
        // twice doesn't fail.
        exec("INSERT OR REPLACE INTO content_visibility (targetType, targetId, hidden) VALUES (?, ?, 1)",
             tvlo::db::sqlArgs(std::string(type), id.toStdString()));
    }
    // Keeps the order of the logic's list, so tests can check sorting as well as content.
    QStringList noteIds() const {
        QStringList ids;
        for (const MemoNoteEntity& n : logic->memoNotes) ids << n.id.value();
        return ids;
    }
    QStringList bookIds() const {
        QStringList ids;
        for (const BookEntity& b : logic->ownBooks) ids << b.id.value();
        return ids;
    }
};
