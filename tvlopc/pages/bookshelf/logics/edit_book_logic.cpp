#include "pages/bookshelf/logics/edit_book_logic.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/writer_mapper_util.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"
#include "pages/bookshelf/utils/book_cover_util.h"
#include "platform/clock/clock.h"
#include "utils/file_util.h"


namespace {
const char* kEmptyName = "书籍名称不能为空";
}

QCoro::Task<QString> EditBookLogic::storeCoverImage(QByteArray jpeg) {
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
    TBGroup groups;
    const qint64 maxSort = co_await groups.getZeroGroupBookAndGroupSort();
    book.sort = maxSort + 1;
    TBBook books;
    co_await books.createBook(book);
    co_return book;
}

QCoro::Task<BookEntity> EditBookLogic::update(BookEntity book, EditBookInput input) {
    const QString name = input.name.trimmed();
    if (name.isEmpty()) {
        throw EditBookInputError(kEmptyName);
    }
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
    auto change = [&](const char* column, QString& field, const QString& value) {
        if (field != value) {
            columns.emplace_back(column);
            values.emplace_back(value.toStdString());
            field = value;
        }
    };
    QString bookName = book.name.value();
    change("name", bookName, name);
    book.name = bookName;
    change("author", book.author, input.author.trimmed());
    change("tag", book.tag, input.tag.trimmed());
    change("cover", book.cover, cover);
    change("coverPreset", book.coverPreset, coverPreset);
    if (columns.empty()) {
        co_return book;
    }
    const qint64 now = TBBase::now();
    TBBase base;
    const std::string sql = WriterMapperUtil::changeColumnsSql("book", columns);
    const tvlo::db::SqlArgs args = WriterMapperUtil::changeColumnsArgs(values, now, Json(book.id.value().toStdString()));
    co_await base.rawUpdate(sql, args);
    book.dirty = 1;
    book.updatedAt = now;
    co_return book;
}
