/*
 * Opens the stores a bookshelf test needs and offers shortcuts to fill them and to look at what is
 * on screen. The add helpers go through the real mappers and wait for the write, so a row exists
 * when they return, while hide writes its row by plain SQL. Time is the test clock: views move on
 * only when advance steps it and runs the event loop.
 */
#pragma once
// A real signed-out writing database and settings store per test, with row helpers.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_group.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/hive/hive_util.h"

#include <QCoreApplication>
#include "writer_mappers/writer_mapper_fixture.h"

class BookshelfTest : public WriterMapperTest {
protected:
    TBBook bookMapper;
    TBGroup groupMapper;

    void SetUp() override {
        WriterMapperTest::SetUp();
        // Settings open after the base set-up and close before its tear-down.
        tvlo::test::runSync(HiveUtil::init());
    }
    void TearDown() override {
        HiveUtil::closeForTesting();
        WriterMapperTest::TearDown();
    }

    // Steps the clock and lets the views follow.
    void advance(qint64 ms) {
        clock.advance(ms);
        QCoreApplication::processEvents();
        // A second pass picks up what handlers in the first one posted.
        QCoreApplication::processEvents();
    }
    // The content of the top-most overlay dialog, null when none is open.
    QWidget* top() {
        const auto d = OverlayManager::instance().dialogs();
        return d.isEmpty() ? nullptr : d.last()->content();
    }

    BookEntity addBook(const QString& id, const QString& groupId, qint64 sort, const QString& name = {}) {
        BookEntity b;
        b.id = id;
        // Without a name the book is called 书 plus its id, which keeps names distinct.
        b.name = name.isEmpty() ? QStringLiteral("书") + id : name;
        b.groupId = groupId;
        b.sort = sort;
        b.author = QStringLiteral("作者");
        tvlo::test::runSync(bookMapper.createBook(b));
        return b;
    }
    GroupEntity addGroup(const QString& id, qint64 sort, qint64 usn = 0) {
        GroupEntity g;
        g.id = id;
        g.name = QStringLiteral("组") + id;
        g.sort = sort;
        g.usn = usn;
        tvlo::test::runSync(groupMapper.createGroup(g));
        return g;
    }
    void hide(const std::string& kind, const QString& id) {
        exec("INSERT INTO content_visibility(targetType,targetId,hidden,updatedAt) VALUES(?,?,1,1)",
             tvlo::db::sqlArgs(kind, id.toStdString()));
    }
};
