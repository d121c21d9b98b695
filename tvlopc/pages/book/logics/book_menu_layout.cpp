/*
 * Flattens a book's volumes and chapters, or its outline items, into rows with precomputed tops,
 * so that a scroll target takes an id lookup and some arithmetic. The builders copy the records
 * and pass the rows to the constructor, which fills offsets and id index together; a row replaced
 * later must keep its id and height for both to stay right. The scroll state holds at most one
 * pending request, and initialOffset() consumes it and has the layout resolve it.
 */
#include "pages/book/logics/book_menu_layout.h"

#include <algorithm>
#include <cmath>

BookMenuRow BookMenuRow::chapter(std::shared_ptr<const ChapterEntity> chapter) {
    BookMenuRow row;
    // The id is read before the pointer is moved from; the pointer must not be null.
    row._id = chapterRowId(chapter->id);
    row._type = BookMenuRowType::chapter;
    row._chapter = std::move(chapter);
    return row;
}

BookMenuRow BookMenuRow::chapter(const ChapterEntity& chapter) {
    return BookMenuRow::chapter(std::make_shared<const ChapterEntity>(chapter));
}

BookMenuRow BookMenuRow::volume(std::shared_ptr<const VolumeEntity> volume) {
    BookMenuRow row;
    row._id = volumeRowId(volume->id);
    row._type = BookMenuRowType::volume;
    row._volume = std::move(volume);
    return row;
}

BookMenuRow BookMenuRow::volume(const VolumeEntity& volume) {
    return BookMenuRow::volume(std::make_shared<const VolumeEntity>(volume));
}

BookMenuRow BookMenuRow::createChapter(std::shared_ptr<const VolumeEntity> volume) {
    BookMenuRow row;
    // A null volume gives the id "create-chapter:", and the test has to come before the move
    // below.
    row._id = createChapterRowId(volume ? QString(volume->id) : QString());
    row._type = BookMenuRowType::createChapter;
    row._volume = std::move(volume);
    return row;
}

BookMenuRow BookMenuRow::ungroupedHeader() {
    BookMenuRow row;
    row._id = ungroupedHeaderId;
    row._type = BookMenuRowType::ungroupedHeader;
    return row;
}

double BookMenuRow::height() const {
    return _type == BookMenuRowType::ungroupedHeader ? BookMenuLayout::headerHeight : BookMenuLayout::rowHeight;
}

// Heights 50, 50, 22, 50 give tops 0, 50, 100, 122 and an extent of 172. If two rows had the same
// id, the index would keep the later one.
BookMenuLayout::BookMenuLayout(QList<BookMenuRow> rows) : _rows(std::move(rows)) {
    _offsets.reserve(_rows.size());
    _indexById.reserve(_rows.size());
    double top = 0;
    for (int i = 0; i < _rows.size(); ++i) {
        _indexById.insert(_rows[i].id(), i);
        _offsets.append(top);
        top += _rows[i].height();
    }
    _contentExtent = top;
}

namespace {

// Chapter rows that share one copy of their list (aliasing pointers keep it alive).
void appendChapterRows(QList<BookMenuRow>& rows, const std::shared_ptr<const QList<ChapterEntity>>& list,
                       bool descending) {
    const int n = list->size();
    for (int k = 0; k < n; ++k) {
        // With n = 3 and descending, k = 0, 1, 2 reads items 2, 1, 0.
        const ChapterEntity& c = (*list)[descending ? n - 1 - k : k];
        rows.append(BookMenuRow::chapter(std::shared_ptr<const ChapterEntity>(list, &c)));
    }
}

void appendChapterRows(QList<BookMenuRow>& rows, const std::shared_ptr<const VolumeEntity>& volume,
                       bool descending) {
    const int n = volume->chapterList.size();
    for (int k = 0; k < n; ++k) {
        const ChapterEntity& c = volume->chapterList[descending ? n - 1 - k : k];
        rows.append(BookMenuRow::chapter(std::shared_ptr<const ChapterEntity>(volume, &c)));
    }
}

} // namespace

BookMenuLayout BookMenuLayout::chapters(const BookEntity& book, bool descending) {
    QList<BookMenuRow> rows;
    const int volumeCount = book.volumeList.size();
    for (int k = 0; k < volumeCount; ++k) {
        // One copy of the volume serves its own row, its create row and its chapter rows.
        auto volume = std::make_shared<const VolumeEntity>(book.volumeList[descending ? volumeCount - 1 - k : k]);
        rows.append(BookMenuRow::volume(volume));
        // The chapters of a collapsed volume get no rows, so indexOf() cannot find them; a caller
        // that wants to reveal one must expand the volume first.
        if (!volume->isExpanded) {
            continue;
        }
        // The create row stays beside the chapter that is last in book order: above the chapters
        // when descending, below them when ascending.
        if (descending) {
            rows.append(BookMenuRow::createChapter(volume));
            appendChapterRows(rows, volume, true);
        } else {
            appendChapterRows(rows, volume, false);
            rows.append(BookMenuRow::createChapter(volume));
        }
    }
    if (volumeCount > 0) {
        rows.append(BookMenuRow::ungroupedHeader());
    }
    auto loose = std::make_shared<const QList<ChapterEntity>>(book.chapterList);
    if (descending) {
        rows.append(BookMenuRow::createChapter(nullptr));
        appendChapterRows(rows, loose, true);
    } else {
        appendChapterRows(rows, loose, false);
        rows.append(BookMenuRow::createChapter(nullptr));
    }
    return BookMenuLayout(std::move(rows));
}

BookMenuLayout BookMenuLayout::outlines(const QList<ChapterEntity>& items) {
    QList<BookMenuRow> rows;
    rows.reserve(items.size());
    appendChapterRows(rows, std::make_shared<const QList<ChapterEntity>>(items), false);
    return BookMenuLayout(std::move(rows));
}

std::optional<BookMenuLayout> BookMenuLayout::withChapterFrom(const BookEntity& book, const QString& chapterId) const {
    const ChapterEntity* live = book.getChapterEntity(chapterId);
    if (!live) {
        return std::nullopt;
    }
    std::optional<BookMenuLayout> out;
    if (const std::optional<int> at = indexOf(BookMenuRow::chapterRowId(chapterId))) {
        // Offsets and index carry over unchanged, because the new row has the same id and height.
        // Writing to the copied list detaches it, so holders of this layout still see the old row.
        out = *this;
        out->_rows[*at] = BookMenuRow::chapter(*live);
    }
    // A volume row sums its chapters: it shows the change even while collapsed.
    for (const VolumeEntity& volume : book.volumeList) {
        const bool holds = std::any_of(volume.chapterList.cbegin(), volume.chapterList.cend(),
                                       [&](const ChapterEntity& c) { return c.id.value() == chapterId; });
        if (!holds) {
            continue;
        }
        // An outline layout has no volume rows, so nothing is replaced there. For a chapter in a
        // collapsed volume out is still empty, and the copy is made here.
        if (const std::optional<int> at = indexOf(BookMenuRow::volumeRowId(volume.id))) {
            if (!out) {
                out = *this;
            }
            out->_rows[*at] = BookMenuRow::volume(volume);
        }
        break;
    }
    return out;
}

std::optional<int> BookMenuLayout::indexOf(const QString& rowId) const {
    const auto it = _indexById.constFind(rowId);
    if (it == _indexById.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

double BookMenuLayout::clampOffset(double offset, double viewportHeight) const {
    // The finite tests come first because std::clamp would let a NaN offset through.
    if (!std::isfinite(viewportHeight) || viewportHeight <= 0 || !std::isfinite(offset)) {
        return 0;
    }
    // With an extent of 172, a viewport of 100 allows at most 72, so an offset of 500 becomes 72;
    // a viewport of 300 allows only 0.
    const double maxOffset = std::max(0.0, _contentExtent - viewportHeight);
    return std::clamp(offset, 0.0, maxOffset);
}

double BookMenuLayout::revealOffset(bool alignTop, const std::optional<QString>& rowId, double currentOffset,
                                    double viewportHeight) const {
    const double current = clampOffset(currentOffset, viewportHeight);
    if (!rowId) {
        return 0;
    }
    const std::optional<int> index = indexOf(*rowId);
    if (!index || !std::isfinite(viewportHeight) || viewportHeight <= 0) {
        return current;
    }
    const double top = _offsets[*index];
    const double h = _rows[*index].height();
    double target = top;
    if (!alignTop) {
        if (current <= top && top + h <= current + viewportHeight) {
            return current;
        }
        // A row 50 high at 1000 in a viewport of 400 gives 1000 - 350 / 2 = 825. A row taller than
        // the viewport goes to its top, since the spare space is taken as 0. Near the ends the
        // clamp below decides: a top of 100 gives -75, hence 0.
        target = top - std::max(0.0, viewportHeight - h) / 2;
    }
    return clampOffset(target, viewportHeight);
}

void BookMenuScrollState::reveal(std::optional<QString> rowId, bool alignTop, bool animated,
                                 std::function<bool()> isCurrent) {
    auto request = std::make_shared<BookMenuScrollRequest>();
    request->rowId = std::move(rowId);
    request->alignTop = alignTop;
    request->animated = animated;
    request->isCurrent = std::move(isCurrent);
    _pending = std::move(request);
}

BookMenuScrollState::Request BookMenuScrollState::pending() {
    // A request without isCurrent never goes stale.
    if (_pending && _pending->isCurrent && !_pending->isCurrent()) {
        _pending.reset();
    }
    return _pending;
}

bool BookMenuScrollState::consume(const Request& request) {
    // Compared by pointer, not by content: a view that still holds an older request cannot clear a
    // newer one, even with equal options.
    if (!request || request != _pending) {
        return false;
    }
    _pending.reset();
    return true;
}

double BookMenuScrollState::initialOffset(const BookMenuLayout& layout, double viewportHeight) {
    // Returns before the request is touched, so it survives until the view has a real height.
    if (!std::isfinite(viewportHeight) || viewportHeight <= 0) {
        return 0;
    }
    const double start = layout.clampOffset(offset, viewportHeight);
    const Request request = pending();
    if (!request) {
        return start;
    }
    consume(request);
    return layout.revealOffset(request->alignTop, request->rowId, start, viewportHeight);
}

void BookMenuScrollState::replaceRowIds(const QHash<QString, QString>& rowIds) {
    const Request request = pending();
    if (!request || !request->rowId) {
        return;
    }
    const auto it = rowIds.constFind(*request->rowId);
    if (it == rowIds.constEnd()) {
        return;
    }
    // This makes a new request object, so consume() refuses a handle taken before the repair.
    reveal(*it, request->alignTop, request->animated, request->isCurrent);
}
