/*
 * Turns the dialog's input into a stored book and throws EditBookInputError when the name is
 * refused or the write fails. Both paths settle the cover first, so a picked image is in its file
 * before the database is touched. Choosing an image clears the preset and choosing a preset clears
 * the image path. Creation inserts a whole row, while an update collects the fields that differ
 * into one statement and returns the caller's book with those edits applied.
 */
#include "pages/bookshelf/logics/edit_book_logic.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/writer_mapper_util.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"
#include "utils/book_cover_util.h"
#include "platform/clock/clock.h"
#include "utils/file_util.h"

#include <memory>

namespace {
const char* kEmptyName = "书籍名称不能为空";
const char* kGone = "书籍已不存在，保存失败";
const char* kSaveFailed = "书籍保存失败，请重试";
}

QCoro::Task<QString> EditBookLogic::storeCoverImage(QByteArray jpeg) {
    // The clock value gives a new picture its own path: 1700000000000 becomes
    // cover_1700000000000.jpg. An update can then see the cover as changed by comparing paths.
    const QString fileName = QStringLiteral("cover_%1.jpg").arg(Clock::instance().nowMs());
    const QString folder = QString::fromLatin1(BookCoverUtil::imageFolder);
    QCoro::Task<QString> saving = FileUtil::saveFileToSandBox(jpeg, fileName, folder);
    const QString path = co_await saving;
    co_return path;
}

QCoro::Task<BookEntity> EditBookLogic::create(EditBookInput input, QString groupId) {
    if (input.name.isEmpty()) {
        throw EditBookInputError(kEmptyName);
    }
    BookEntity book;
    book.id = BookshelfLogic::newId();
    book.groupId = groupId;
    // A picked image wins over the selected preset, and presetMode is not consulted here.
    if (input.pickedImage) {
        const QByteArray jpeg = *input.pickedImage;
        QCoro::Task<QString> storing = storeCoverImage(jpeg);
        book.cover = co_await storing;
        book.coverPreset = QString();
    } else {
        book.cover = QString();
        book.coverPreset = BookCoverUtil::resolvePreset(input.selectedPreset);
    }
    book.name = input.name;
    book.author = input.author;
    book.tag = input.tag;
    // The highest sort is read inside the insert's transaction, as for a new group.
    auto stored = std::make_shared<BookEntity>(book);
    auto body = [stored](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBGroup groups(&txn);
        const qint64 maxSort = co_await groups.getZeroGroupBookAndGroupSort();
        stored->sort = maxSort + 1;
        TBBook books(&txn);
        co_await books.createBook(*stored);
    };
    const bool ok = co_await TBBase::runTransaction(body);
    if (!ok) {
        throw EditBookInputError(kSaveFailed);
    }
    BookEntity created = *stored;
    co_return created;
}

QCoro::Task<BookEntity> EditBookLogic::update(BookEntity book, EditBookInput input) {
    const QString name = input.name.trimmed();
    if (name.isEmpty()) {
        throw EditBookInputError(kEmptyName);
    }
    // Without a picked image and with presetMode off, these values stay and the cover columns are
    // not written.
    QString cover = book.cover;
    QString coverPreset = book.coverPreset;
    if (input.pickedImage) {
        const QByteArray jpeg = *input.pickedImage;
        QCoro::Task<QString> storing = storeCoverImage(jpeg);
        cover = co_await storing;
        coverPreset = QString();
    } else if (input.presetMode) {
        cover = QString();
        coverPreset = BookCoverUtil::resolvePreset(input.selectedPreset);
    }
    // Only the columns this dialog changed: sync may have touched others since it opened.
    std::vector<std::string> columns;
    std::vector<Json> values;
    // Adds a column name and its value together, which keeps the two lists matched by position,
    // and updates the book's field as well. Changing just the author from A to B leaves one
    // column, author, and one value, B.
    auto change = [&](const char* column, QString& field, const QString& value) {
        if (field != value) {
            columns.emplace_back(column);
            values.emplace_back(value.toStdString());
            field = value;
        }
    };
    // The helper needs a plain QString reference, so the name goes through a local copy and is
    // then put back.
    QString bookName = book.name.value();
    change("name", bookName, name);
    book.name = bookName;
    change("author", book.author, input.author.trimmed());
    change("tag", book.tag, input.tag.trimmed());
    change("cover", book.cover, cover);
    change("coverPreset", book.coverPreset, coverPreset);
    // Saving without edits must not change dirty or updatedAt.
    if (columns.empty()) {
        co_return book;
    }
    // One timestamp serves both the statement and the returned book.
    const qint64 now = TBBase::now();
    TBBase base;
    const std::string sql = WriterMapperUtil::changeColumnsSql("book", columns);
    const tvlo::db::SqlArgs args = WriterMapperUtil::changeColumnsArgs(values, now, Json(book.id.value().toStdString()));
    const int changed = co_await base.rawUpdate(sql, args);
    if (changed == 0) {
        // The row went meanwhile (a sync, another window): nothing was saved.
        throw EditBookInputError(kGone);
    }
    book.dirty = 1;
    book.updatedAt = now;
    co_return book;
}
