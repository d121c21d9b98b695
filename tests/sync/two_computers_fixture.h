#pragma once
// Two computers of one writer against the one scripted server: each keeps its own writing file
// for user 7, put in place when the test turns to that computer, and gets a fresh engine as a
// started program would. Both begin with the server's book b1 (volume v1, chapters c1 and c2)
// pulled in full.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/writer_db.h"
#include "services/trash/trash_util.h"
#include "sync/sync_push_fixture.h"

#include <QDir>
#include <QFile>

class TwoComputersTest : public SyncPushTest {
protected:
    void SetUp() override {
        SyncPushTest::SetUp();
        QDir().mkpath(stashFolder());
    }

    // Seeds the server and lets both computers pull it.
    void bothHaveTheBook(bool serverKeepsTrash = true) {
        server->setRecordsTrash(serverKeepsTrash);
        server->commit("book", book("b1", ""));
        Json v1 = volume("v1", "第一卷");
        server->commit("volume", v1);
        Json c1 = chapter("c1", "第一章", "　　旧的文字。");
        c1["volumeId"] = "v1";
        server->commit("chapter", c1);
        Json c2 = chapter("c2", "第二章", "　　第二章的文字。");
        c2["volumeId"] = "v1";
        c2["sort"] = 2;
        server->commit("chapter", c2);
        on('A');
        syncOk();
        on('B');
        syncOk();
    }

    // Turns to computer 'A' or 'B'.
    void on(char computer) {
        if (computer == _current) {
            return;
        }
        SyncUtil::install(nullptr);
        engine = nullptr;
        tvlo::test::runSync(WriterDB::instance().closeOnlineDB());
        const QString live = WriterDB::databasePath(7);
        moveFile(live, stashOf(_current));
        const bool known = QFile::exists(stashOf(computer));
        moveFile(stashOf(computer), live);
        _current = computer;
        DeviceUtil::instance().deviceName = QStringLiteral("写作机 ") + QLatin1Char(computer);
        auto owned = std::make_unique<SyncUtil>();
        engine = owned.get();
        SyncUtil::install(std::move(owned));
        if (!known) {
            markFeaturesInitialized();
        }
        events.clear();
    }
    char current() const { return _current; }

    // One cycle that must end finished.
    void syncOk() {
        events.clear();
        cycle();
        ASSERT_FALSE(statuses().isEmpty());
        ASSERT_EQ(statuses().last(), SyncStatus::finished) << errorText(lastError()).toStdString();
    }

    // The writer's edit of a chapter in the editor: its text, and the book's recent chapter.
    void edit(const QString& chapterId, const QString& content) {
        ChapterTextSave save;
        save.id = chapterId;
        save.title = QString::fromStdString(
            column("book_chapter", chapterId.toStdString(), "title").get<std::string>());
        save.content = content;
        save.wordCount = content.size();
        save.updatedAt = TBBase::now();
        ASSERT_EQ(drive(TBChapter().saveChapterText(save, true)).result, ChapterTextSaveResult::written);
        drive(TBBook().updateBookRecentChapterId(QStringLiteral("b1"), chapterId));
    }

    // The bookshelf's "删除" and then the trash's "彻底删除".
    void deleteBookForGood(const QString& bookId) {
        ASSERT_EQ(drive(TBBook().softDeleteBook(bookId)), 1);
        const std::optional<BookEntity> trashed = drive(TBBook().findBook(bookId));
        ASSERT_TRUE(trashed);
        TrashUtil trash;
        ASSERT_TRUE(drive(trash.hardDeleteBook(*trashed)));
    }

    static QString str(const Json& value) {
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    }

private:
    QString stashFolder() const { return appSupport.dataHome() + QStringLiteral("/computers"); }
    QString stashOf(char computer) const {
        return stashFolder() + QLatin1Char('/') + QLatin1Char(computer) + ".db";
    }
    static void moveFile(const QString& from, const QString& to) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(to + suffix);
            if (QFile::exists(from + suffix)) {
                ASSERT_TRUE(QFile::rename(from + suffix, to + suffix)) << (from + suffix).toStdString();
            }
        }
    }
    char _current = 'A';
};
