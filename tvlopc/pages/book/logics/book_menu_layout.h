#pragma once
// The catalogue's row model: the rows of the chapter tree and of the outline list, their
// geometry (every row 50 high, the "ungrouped-header" row 22), and the remembered scroll
// state of one list with the reveal request that its view performs after the next frame.
//
// A layout holds its own copies of the records it shows, shared between the rows, so a row
// stays valid after the book reloads; actions look the live record up by id.
#include "entity/book/book_entity.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

enum class BookMenuRowType { volume, chapter, createChapter, ungroupedHeader };

class BookMenuRow {
public:
    static inline const QString ungroupedHeaderId = QStringLiteral("ungrouped-header");

    static QString chapterRowId(const QString& chapterId) { return QStringLiteral("chapter:") + chapterId; }
    static QString volumeRowId(const QString& volumeId) { return QStringLiteral("volume:") + volumeId; }
    // Nothing after the colon for the loose chapters.
    static QString createChapterRowId(const QString& volumeId) { return QStringLiteral("create-chapter:") + volumeId; }

    static BookMenuRow chapter(std::shared_ptr<const ChapterEntity> chapter);
    static BookMenuRow chapter(const ChapterEntity& chapter);
    static BookMenuRow volume(std::shared_ptr<const VolumeEntity> volume);
    static BookMenuRow volume(const VolumeEntity& volume);
    // Null for the loose chapters.
    static BookMenuRow createChapter(std::shared_ptr<const VolumeEntity> volume);
    static BookMenuRow ungroupedHeader();

    const QString& id() const { return _id; }
    BookMenuRowType type() const { return _type; }
    // Set for volume rows and for a volume's create-chapter row.
    const VolumeEntity* volume() const { return _volume.get(); }
    // Set for chapter rows (outline items too).
    const ChapterEntity* chapter() const { return _chapter.get(); }
    double height() const;

private:
    QString _id;
    BookMenuRowType _type = BookMenuRowType::chapter;
    std::shared_ptr<const VolumeEntity> _volume;
    std::shared_ptr<const ChapterEntity> _chapter;
};

class BookMenuLayout {
public:
    static constexpr double rowHeight = 50;
    static constexpr double headerHeight = 22;

    BookMenuLayout() = default;
    explicit BookMenuLayout(QList<BookMenuRow> rows);

    // The chapter tree: volumes (expanded ones with their chapters and create row), the
    // header when the book has volumes, the loose chapters and their create row.
    static BookMenuLayout chapters(const BookEntity& book, bool descending);
    // One chapter row per outline item, in the given order.
    static BookMenuLayout outlines(const QList<ChapterEntity>& items);

    const QList<BookMenuRow>& rows() const { return _rows; }
    int size() const { return _rows.size(); }
    const BookMenuRow& row(int index) const { return _rows.at(index); }
    const QList<double>& offsets() const { return _offsets; }
    double offsetOf(int index) const { return _offsets.at(index); }
    double contentExtent() const { return _contentExtent; }
    std::optional<int> indexOf(const QString& rowId) const;
    // This layout with the rows that show a chapter (its own and its volume's) copied anew from
    // the book's live records, every other row shared; nullopt when no row shows it. A save
    // changes one chapter's count and time: the rest of the catalogue stays as it was built.
    std::optional<BookMenuLayout> withChapterFrom(const BookEntity& book, const QString& chapterId) const;

    // 0 for a viewport height or offset that is not finite or not positive; otherwise the
    // offset kept within [0, max(0, contentExtent - height)].
    double clampOffset(double offset, double viewportHeight) const;
    // Where to scroll to bring a row into view: 0 for a null id (the top); the current
    // (clamped) offset for an unknown row or a bad viewport, or when the row is already
    // wholly visible without alignTop; else the row centred, or at the top with alignTop.
    double revealOffset(bool alignTop, const std::optional<QString>& rowId, double currentOffset,
                        double viewportHeight) const;

private:
    QList<BookMenuRow> _rows;
    QHash<QString, int> _indexById;
    QList<double> _offsets;
    double _contentExtent = 0;
};

struct BookMenuScrollRequest {
    std::optional<QString> rowId; // null: the top of the list
    bool animated = false;
    bool alignTop = false;
    // Asked before the request is used; false drops it.
    std::function<bool()> isCurrent;
};

class BookMenuScrollState {
public:
    using Request = std::shared_ptr<const BookMenuScrollRequest>;

    // The list's last scroll offset; the view writes it on every scroll and when it detaches.
    double offset = 0;

    // Replaces the pending request.
    void reveal(std::optional<QString> rowId, bool alignTop = false, bool animated = false,
                std::function<bool()> isCurrent = {});
    // The pending request, after dropping it when its isCurrent says it is stale.
    Request pending();
    // Clears the pending request when it is this very request; false otherwise.
    bool consume(const Request& request);
    void cancel() { _pending.reset(); }
    // The offset a list view starts at: the clamped remembered offset, or where the pending
    // request (consumed here) points.
    double initialOffset(const BookMenuLayout& layout, double viewportHeight);
    // After an id repair: the pending request follows its row's new id, options unchanged.
    void replaceRowIds(const QHash<QString, QString>& rowIds);

private:
    Request _pending;
};
