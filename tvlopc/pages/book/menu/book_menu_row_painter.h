#pragma once
// One row of the catalogue lists: what it shows (BookMenuRowContent, worked out from the row,
// the active chapter and the pointer) and how it is drawn. The list paints only the rows in
// view, so a row is a value painted into the list's viewport, not a widget of its own.
#include "pages/book/logics/book_menu_layout.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

class EditorConfigLogic;
class QPainter;

// The chrome colours a row reads, taken from the editor palette at each paint.
struct BookMenuRowColors {
    QColor selected;
    QColor hover;
    QColor brandText;
    QColor brandSecondaryText;
    QColor secondaryText;
    QColor title;

    static BookMenuRowColors from(EditorConfigLogic* config);
};

struct BookMenuRowContent {
    enum class Fill { none, hover, selected };

    BookMenuRowType type = BookMenuRowType::chapter;
    Fill fill = Fill::none;
    double height = BookMenuLayout::rowHeight;
    double leftInset = 15;
    double rightInset = 15;
    QString title;
    // The outline kind after an outline item's title.
    QString label;
    // The second line's parts, 15 apart.
    QStringList details;
    // The active chapter: title and details in the brand colours.
    bool active = false;
    // A volume's arrow points down in the accent colour while expanded.
    bool expanded = false;

    // The label of an outline kind (type 1 to 6), else empty.
    static QString outlineKindLabel(qint64 type);

    // looseChapterCount feeds the "ungrouped-header" text; timeText is the chapter's time.
    static BookMenuRowContent chapter(const ChapterEntity& chapter, const QString& timeText, bool active, bool hovering);
    static BookMenuRowContent volume(const VolumeEntity& volume, bool hovering);
    static BookMenuRowContent createChapter(bool inVolume);
    static BookMenuRowContent ungroupedHeader(qsizetype looseChapterCount);
    // The row's time text comes from BookMenuTimeUtil.
    static BookMenuRowContent of(const BookMenuRow& row, const std::optional<QString>& activeChapterId,
                                 bool hovering, qsizetype looseChapterCount);

    bool operator==(const BookMenuRowContent&) const = default;
};

class BookMenuRowPainter {
public:
    static void paint(QPainter& painter, const QRectF& rect, const BookMenuRowContent& content,
                      const BookMenuRowColors& colors, const QFont& baseFont);
};
