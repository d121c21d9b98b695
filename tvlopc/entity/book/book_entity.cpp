/*
 * Builds a book from a query row and works on its in-memory catalogue. Lookups, item lists and
 * removal use the same three places: loose chapters, outline items and the chapters inside each
 * volume. The lists are implicitly shared Qt containers, so code that hands out writable pointers
 * must reach them through this book's own lists.
 */
#include "entity/book/book_entity.h"

#include "entity/visibility/visibility_columns.h"

#include <functional>
#include <optional>

BookEntity BookEntity::fromJson(const Json& map) {
    BookEntity book = JsonFields::read<BookEntity>(map);
    // The generated reader skips these three fields because fields() does not name them, so they
    // are filled from the same map afterwards.
    book.visibilityHidden = VisibilityColumns::hidden(map, "visibilityHidden");
    book.visibilitySyncError = VisibilityColumns::syncError(map);
    book.groupVisibilityHidden = VisibilityColumns::hidden(map, "groupVisibilityHidden");
    return book;
}

QString BookEntity::visibilityLabel() const {
    // The book's own flag wins: with both flags set the label is 已隐藏.
    if (visibilityHidden) {
        return QStringLiteral("已隐藏");
    }
    if (groupVisibilityHidden) {
        return QStringLiteral("随组隐藏");
    }
    return QString();
}

QList<BookEntity::Item> BookEntity::itemList() {
    QList<Item> items;
    items.reserve(volumeList.size() + chapterList.size());
    // Iterating the non-const list detaches it first, so the pointers belong to this book alone.
    // They hold only until a list is changed or detached again.
    for (VolumeEntity& v : volumeList) {
        items.append(&v);
    }
    for (ChapterEntity& c : chapterList) {
        items.append(&c);
    }
    return items;
}

QList<BookEntity::ConstItem> BookEntity::itemList() const {
    QList<ConstItem> items;
    items.reserve(volumeList.size() + chapterList.size());
    for (const VolumeEntity& v : volumeList) {
        items.append(&v);
    }
    for (const ChapterEntity& c : chapterList) {
        items.append(&c);
    }
    return items;
}

const ChapterEntity* BookEntity::getChapterEntity(const QString& chapterId) const {
    // Volumes first, then loose chapters; an outline item with the id wins over both.
    const ChapterEntity* found = nullptr;
    for (const VolumeEntity& volume : volumeList) {
        for (const ChapterEntity& c : volume.chapterList) {
            if (c.id.value() == chapterId) {
                found = &c;
                // Leaves only the inner loop, so with duplicate ids a later volume replaces the
                // match, and a loose chapter replaces that.
                break;
            }
        }
    }
    for (const ChapterEntity& c : chapterList) {
        if (c.id.value() == chapterId) {
            found = &c;
            break;
        }
    }
    for (const ChapterEntity& c : outlineList) {
        if (c.id.value() == chapterId) {
            return &c;
        }
    }
    return found;
}

ChapterEntity* BookEntity::getChapterEntity(const QString& chapterId) {
    // Found without detaching, then reached through its list's own writable access: a change
    // stays in this book instead of reaching every copy that shares its lists.
    const ChapterEntity* found = std::as_const(*this).getChapterEntity(chapterId);
    if (!found) {
        return nullptr;
    }
    const auto indexIn = [found](const QList<ChapterEntity>& list) -> std::optional<qsizetype> {
        // std::less orders pointers even from unrelated arrays, where a plain < is unspecified. In
        // a list of three, an address two past the start gives index 2, and three past gives none.
        const std::less<const ChapterEntity*> before;
        if (list.isEmpty() || before(found, list.constData()) || !before(found, list.constData() + list.size())) {
            return std::nullopt;
        }
        return found - list.constData();
    };
    if (const std::optional<qsizetype> i = indexIn(outlineList)) {
        return &outlineList[*i];
    }
    if (const std::optional<qsizetype> i = indexIn(chapterList)) {
        return &chapterList[*i];
    }
    for (qsizetype v = 0; v < volumeList.size(); ++v) {
        if (const std::optional<qsizetype> i = indexIn(std::as_const(volumeList)[v].chapterList)) {
            return &volumeList[v].chapterList[*i];
        }
    }
    return nullptr;
}

void BookEntity::removeChapter(const QString& chapterId) {
    auto sameId = [&](const ChapterEntity& c) { return c.id.value() == chapterId; };
    // Pointers obtained earlier may dangle after this, and chapterCount and outlineCount keep
    // their values.
    chapterList.removeIf(sameId);
    outlineList.removeIf(sameId);
    for (VolumeEntity& volume : volumeList) {
        volume.chapterList.removeIf(sameId);
    }
}
