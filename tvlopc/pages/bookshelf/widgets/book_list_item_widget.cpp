/*
 * Draws a shelf card, which is either a book cover or a group with up to four small covers, and
 * passes clicks on to callbacks. Vertical text is first laid out as cells by verticalTextCells and
 * then drawn from them, so the preview can test for overlap with the same layout that painting
 * uses. The paint event builds the card from the bottom up: shadow, rounded clip, cover or group,
 * statistics while hovered, visibility label, and finally the overlay. Hovering just sets a flag
 * and asks for a repaint.
 */
#include "pages/bookshelf/widgets/book_list_item_widget.h"

#include "extension/text_ext.h"
#include "utils/book_cover_util.h"
#include "utils/theme_util.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
const QColor groupBackground = QColor::fromRgba(0xFF22252B);

void paintFilled(QPainter& p, const QRectF& rect, const QImage& image) {
    // Also keeps the scale below from dividing by a zero width or height.
    if (image.isNull()) {
        return;
    }
    // Fill the rect and crop the overflow, centred.
    const double scale = std::max(rect.width() / image.width(), rect.height() / image.height());
    // A 100 by 200 image in a 90 by 120 rect takes the larger scale, 0.9, and becomes 90 by 180,
    // with 30 cut off at the top and at the bottom.
    const QSizeF size(image.width() * scale, image.height() * scale);
    const QRectF target(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2, size.width(),
                        size.height());
    p.save();
    // Intersecting keeps the caller's rounded clip in force; replacing it would let the image
    // paint over the corners.
    p.setClipRect(rect, Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
    p.restore();
}

QImage presetImage(const QString& preset) {
    return QImage(BookCoverUtil::resourcePath(preset));
}
} // namespace

// Lays the text out top to bottom, one cell per grapheme, with new columns going right or, with
// rightToLeft, left. With rows of 20 and a column height of 50, the third character would end at
// 60, so it opens the second column.
QList<BookCoverPainter::VerticalCell> BookCoverPainter::verticalTextCells(const QString& text, QPointF start,
                                                                         double columnHeight, const QFont& font,
                                                                         bool rightToLeft) {
    QFont plain = font;
    // Letter spacing is applied vertically through the row height, so the width is measured
    // without it.
    plain.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const QFontMetricsF fm(plain);
    // The letter spacing of the style spreads the rows of a vertical line.
    const double rowHeight = fm.height() + font.letterSpacing() * 0.2;
    // A space between words is a short gap: a whole empty row would read as a missing character.
    const double gapHeight = rowHeight * 0.35;
    // Measured on a full-width character, so narrow letters get columns of the same width.
    const double columnWidth = fm.horizontalAdvance(QStringLiteral("中")) + 2;
    // Keeps a rounding error from pushing out a row that fills the column exactly.
    constexpr double slack = 1e-6;
    QList<VerticalCell> cells;
    int column = 0;
    double y = 0;
    qsizetype from = 0;
    // The offsets are ends, so ends of 1 and 3 give pieces of length 1 and 2.
    for (const qsizetype to : TextExt::graphemeEnds(text)) {
        const QString g = text.mid(from, to - from);
        from = to;
        if (g.trimmed().isEmpty()) {
            // Gaps never open a column nor spill into the next one.
            if (y > 0 && y + gapHeight <= columnHeight + slack) {
                y += gapHeight;
            }
            continue;
        }
        // The test on y lets a row taller than the whole column stay at its top; without it the
        // first column would be left empty.
        if (y > 0 && y + rowHeight > columnHeight + slack) {
            ++column;
            y = 0;
        }
        // From a start of 100 with columns 16 wide, the first two begin at 100 and 116, or at 84
        // and 68 from right to left.
        const double x = rightToLeft ? start.x() - (column + 1) * columnWidth : start.x() + column * columnWidth;
        cells.append({g, QRectF(x, start.y() + y, columnWidth, rowHeight)});
        y += rowHeight;
    }
    return cells;
}

void BookCoverPainter::paintVerticalText(QPainter& p, const QString& text, QPointF start, double columnHeight,
                                         const QFont& font, const QString& preset, bool rightToLeft) {
    const BookCoverTextPalette palette = BookCoverUtil::textPalette(preset);
    QFont plain = font;
    plain.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    p.save();
    p.setFont(plain);
    // The layout gets the original font, because its letter spacing sets the row height; the plain
    // font is for drawing.
    for (const VerticalCell& cell : verticalTextCells(text, start, columnHeight, font, rightToLeft)) {
        // The shadows are drawn first so that the character lies on top of them.
        for (const auto& shadow : palette.shadows) {
            p.setPen(shadow.color);
            p.drawText(cell.rect.translated(shadow.offset), Qt::AlignCenter, cell.text);
        }
        p.setPen(palette.color);
        p.drawText(cell.rect, Qt::AlignCenter, cell.text);
    }
    p.restore();
}

void BookCoverPainter::paintCover(QPainter& p, const QRectF& rect, const BookEntity& book, bool withTitles) {
    // A book with a cover path returns from this branch without titles, even when its picture
    // can't be loaded and the preset is drawn instead.
    if (!book.cover.isEmpty()) {
        // Network covers need the cached image loader; until then they show the default cover.
        const auto file = BookCoverUtil::imageFile(book.cover);
        QImage image = file ? QImage(*file) : QImage();
        if (image.isNull()) {
            // A path outside tvlo_images/ or a missing file: the book's preset (else the default).
            image = presetImage(book.coverPreset);
        }
        paintFilled(p, rect, image);
        return;
    }
    paintFilled(p, rect, presetImage(book.coverPreset));
    if (!withTitles) {
        return;
    }
    // The text starts 10 below the top edge, which leaves 5 free at the bottom.
    const double columnHeight = rect.height() - 15;
    paintVerticalText(p, BookCoverUtil::cardTitle(book.name.value()), rect.topLeft() + QPointF(12, 10), columnHeight,
                      BookCoverUtil::textFont(600, 11), book.coverPreset, false);
    // Starts 12 inside the right edge and adds columns leftwards, towards the title.
    paintVerticalText(p, book.author + QStringLiteral(" 著"), rect.topRight() + QPointF(-12, 10), columnHeight,
                      BookCoverUtil::textFont(400, 8), book.coverPreset, true);
}

// Tries the layouts in order and keeps the first that leaves at least 4 between the title's right
// edge and the author's left edge. When none does, the last one stays: title size 8, author size
// 7, both with tall columns.
BookCoverPainter::PreviewTexts BookCoverPainter::previewTexts(const QString& title, const QString& author,
                                                              QSizeF size) {
    constexpr double side = 12, top = 15, columnHeight = 120, gap = 4;
    // A preview 280 high gives 280 - 15 - 12 = 253. A low preview still gets 120, so the later
    // tries never have shorter columns than the first.
    const double tall = std::max(columnHeight, size.height() - top - side);
    struct Try {
        double titleSize, titleHeight, authorSize, authorHeight;
    };
    // The preview's own style first; then longer columns, then a smaller title, and only for a
    // long author as well a smaller author.
    QList<Try> tries{{15, columnHeight, 10, columnHeight}, {15, tall, 10, columnHeight}, {15, tall, 10, tall}};
    // Sizes step down by one, the title from 14 to 8 and then, with the title held at 8, the
    // author from 9 to 7.
    for (double pt = 14; pt >= 8; --pt) tries.append({pt, tall, 10, tall});
    for (double pt = 9; pt >= 7; --pt) tries.append({8, tall, pt, tall});
    PreviewTexts out;
    for (const Try& t : tries) {
        out.authorFont = BookCoverUtil::textFont(400, t.authorSize);
        out.authorColumnHeight = t.authorHeight;
        out.author = verticalTextCells(author, QPointF(size.width() - side, top), t.authorHeight, out.authorFont, true);
        out.titleFont = BookCoverUtil::textFont(600, t.titleSize);
        out.titleColumnHeight = t.titleHeight;
        out.title = verticalTextCells(title, QPointF(side, top), t.titleHeight, out.titleFont, false);
        // Starting at the outer text edges makes an empty title or author count as taking no
        // width.
        double authorLeft = size.width() - side, titleRight = side;
        for (const VerticalCell& c : out.author) authorLeft = std::min(authorLeft, c.rect.left());
        for (const VerticalCell& c : out.title) titleRight = std::max(titleRight, c.rect.right());
        if (titleRight <= authorLeft - gap) break;
    }
    return out;
}

// The total is the sum of the two word counts: 3000 in chapters and 500 in outlines show as 3500.
void BookCoverPainter::paintStatistics(QPainter& p, const QRectF& rect, const BookEntity& book, QColor veil) {
    QPainterPath path;
    path.addRoundedRect(rect, 9, 9);
    p.fillPath(path, veil);
    struct Row {
        QString label;
        qint64 value;
        QString unit;
    };
    const Row rows[] = {{QStringLiteral("分卷: "), book.volumeCount, QStringLiteral("卷")},
                        {QStringLiteral("章节: "), book.chapterCount, QStringLiteral("章")},
                        {QStringLiteral("大纲: "), book.outlineCount, QStringLiteral("章")},
                        {QStringLiteral("总字数: "), book.chapterWordCount + book.outlineWordCount, QString()},
                        {QStringLiteral("正文字数: "), book.chapterWordCount, QString()},
                        {QStringLiteral("大纲字数: "), book.outlineWordCount, QString()}};
    QFont font;
    font.setPointSizeF(11);
    p.save();
    p.setFont(font);
    const QFontMetricsF fm(font);
    double y = rect.top() + 15;
    for (const auto& r : rows) {
        double x = rect.left() + 5;
        // Drawing at a point places the baseline there, so the ascent is added to the top of the
        // line.
        const double baseline = y + fm.ascent();
        p.setPen(Qt::white);
        p.drawText(QPointF(x, baseline), r.label);
        // The parts of a row differ in colour and are drawn separately, each starting where the
        // measured width of the one before ends.
        x += fm.horizontalAdvance(r.label);
        const QString value = QString::number(r.value);
        p.setPen(Qt::yellow);
        p.drawText(QPointF(x, baseline), value);
        x += fm.horizontalAdvance(value);
        p.setPen(Qt::white);
        p.drawText(QPointF(x, baseline), r.unit);
        y += fm.height() + 2;
    }
    p.restore();
}

BookListItemWidget::BookListItemWidget(BookshelfItem item, QWidget* parent) : PressableWidget(parent), _item(std::move(item)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The item has been moved from by now, so everything here has to read _item.
    setObjectName(isBook() ? QStringLiteral("bookCard") : QStringLiteral("groupCard"));
    // A reader hears the card by its title.
    setAccessibleName(std::visit([](const auto& v) { return v.name.value(); }, _item));
    PressControl::updateFocusPolicy(this, true);
}

void BookListItemWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ThemeUtil::isDarkMode();
    p.setOpacity(dark ? 0.85 : 1.0);
    // Leaves room for the offset shadow: in a widget 120 wide the card spans 1 to 118 and its
    // shadow ends at 119.5.
    const QRectF rect = QRectF(this->rect()).adjusted(1, 1, -2, -2);
    // Has to come before the clip is set, which would cut off the part of the shadow outside the
    // card.
    if (!dark) {
        QPainterPath shadow;
        shadow.addRoundedRect(rect.translated(1.5, 1.5), 9, 9);
        p.fillPath(shadow, ThemeUtil::containerShadowColor());
    }
    QPainterPath clip;
    clip.addRoundedRect(rect, 9, 9);
    p.setClipPath(clip);
    QString label;
    if (const auto* book = std::get_if<BookEntity>(&_item)) {
        BookCoverPainter::paintCover(p, rect, *book, true);
        label = book->visibilityLabel();
        if (_hovering) {
            BookCoverPainter::paintStatistics(p, rect, *book, QColor(0, 0, 0, qRound(255 * _veilOpacity)));
        }
    } else {
        const auto& group = std::get<GroupEntity>(_item);
        p.fillRect(rect, groupBackground);
        // The 15 is three gaps of 5: left, middle and right. A card 115 wide gets cells of 50,
        // starting 5 and 60 from its left edge.
        const double cellW = (rect.width() - 15) / 2;
        const double cellH = (rect.height() - 15) / 2;
        for (int i = 0; i < std::min<qsizetype>(4, group.bookList.size()); ++i) {
            // The remainder picks the column and the quotient the row, so index 3 is at the bottom
            // right.
            const QRectF cell(rect.left() + 5 + (i % 2) * (cellW + 5), rect.top() + 5 + (i / 2) * (cellH + 5), cellW,
                              cellH);
            // Saved for each cell, because clips intersect: without the restore the next cell
            // would lie outside the previous one's clip and stay blank.
            p.save();
            QPainterPath corner;
            corner.addRoundedRect(cell, 3, 3);
            p.setClipPath(corner, Qt::IntersectClip);
            BookCoverPainter::paintCover(p, cell, group.bookList[i], false);
            p.restore();
        }
        label = group.visibilityLabel();
    }
    if (!label.isEmpty()) {
        QFont font;
        font.setPointSizeF(8);
        p.setFont(font);
        const QFontMetricsF fm(font);
        // Sits in the top right corner, where the card's clip rounds it, and is 10 wider than its
        // text.
        const QRectF badge(rect.right() - fm.horizontalAdvance(label) - 10, rect.top(), fm.horizontalAdvance(label) + 10,
                           fm.height() + 4);
        p.fillRect(badge, QColor(0, 0, 0, 150));
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, label);
    }
    if (overlayPainter) {
        // Undoes the dark mode dimming for the overlay; the rounded clip still applies to it.
        p.setOpacity(1.0);
        overlayPainter(p, rect);
    }
}

void BookListItemWidget::enterEvent(QEnterEvent*) {
    _hovering = true;
    update();
}

void BookListItemWidget::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

void BookListItemWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the card cancels the click, so a press can be taken back by dragging away.
    if (!rect().contains(event->position().toPoint())) {
        return;
    }
    if (event->button() == Qt::LeftButton && onClick) {
        onClick();
    } else if (event->button() == Qt::RightButton && onContextMenu) {
        onContextMenu(event->globalPosition().toPoint());
    }
}

void BookListItemWidget::press() {
    if (onClick) onClick();
}

void BookListItemWidget::showMenu() {
    // No mouse position is given here, so the menu opens at the card's centre, in the global
    // coordinates that the right click also passes.
    if (onContextMenu) onContextMenu(mapToGlobal(rect().center()));
}

