/*
 * Draws one row of the chapter or outline list in two stages. The content functions first reduce a
 * row to plain values such as texts, insets, fill and flags, with of() choosing the function by
 * row type; paint() then draws those values into a rectangle without looking at the entities
 * again. Colours are gathered separately by from(), so one set can serve many rows.
 */
#include "pages/book/menu/book_menu_row_painter.h"

#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/book_menu_time_util.h"
#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {
constexpr double kDetailGap = 15;
constexpr double kLineGap = 3;
constexpr double kLabelGap = 5;
const QString kNotSynced = QStringLiteral("尚未同步");

QFont sized(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// Draws the parts left to right, gap apart, the last visible one cut with an ellipsis.
void drawDetails(QPainter& p, const QFont& font, const QStringList& parts, double x, double right, double top) {
    const QFontMetricsF fm(font);
    p.setFont(font);
    for (const QString& part : parts) {
        // Once a part has reached the right edge, the parts after it are dropped whole. Otherwise
        // the next part starts 15 after the end of the previous one.
        if (x >= right) break;
        const double w = fm.horizontalAdvance(part);
        const QString text = x + w <= right ? part : fm.elidedText(part, Qt::ElideRight, right - x);
        p.drawText(QPointF(x, top + fm.ascent()), text);
        x += w + kDetailGap;
    }
}

// Renders at the paint device's pixel ratio so that the icon stays sharp on scaled screens;
// without a device the ratio is 1.
QImage icon(const QString& path, double size, const QColor& color, const QPainter& p) {
    return SvgAssetWidget::render(path, QSizeF(size, size), color, p.device() ? p.device()->devicePixelRatioF() : 1);
}
}  // namespace

BookMenuRowColors BookMenuRowColors::from(EditorConfigLogic* config) {
    BookMenuRowColors c;
    c.title = ThemeUtil::titleColor();
    if (config) {
        c.selected = config->chromeSelectedColor();
        c.hover = config->chromeHoverColor();
        c.brandText = config->chromeBrandTextColor();
        c.brandSecondaryText = config->chromeBrandSecondaryTextColor();
        c.secondaryText = config->chromeSecondaryTextColor();
    } else {
        c.selected = ThemeUtil::withAlpha(ThemeUtil::accentColor().rgb(), 0.12);
        c.hover = ThemeUtil::withAlpha(ThemeUtil::titleColor().rgb(), 0.06);
        c.brandText = ThemeUtil::accentColor();
        c.brandSecondaryText = ThemeUtil::accentColor();
        c.secondaryText = ThemeUtil::subtitleColor();
    }
    return c;
}

QString BookMenuRowContent::outlineKindLabel(qint64 type) {
    static const QStringList labels = {QStringLiteral("作品大纲"), QStringLiteral("分卷大纲"), QStringLiteral("章节大纲"),
                                       QStringLiteral("灵感记录"), QStringLiteral("角色设定"), QStringLiteral("其他大纲")};
    // Types count from 1 while the list counts from 0, so type 3 gives 章节大纲. Type 0 and unknown
    // types give an empty label, which paint() leaves out along with its gap.
    return type >= 1 && type <= labels.size() ? labels.at(type - 1) : QString();
}

BookMenuRowContent BookMenuRowContent::chapter(const ChapterEntity& chapter, const QString& timeText, bool active,
                                               bool hovering) {
    BookMenuRowContent c;
    c.type = BookMenuRowType::chapter;
    c.active = active;
    // The open chapter keeps its selected fill even while the pointer is over it.
    c.fill = active ? Fill::selected : (hovering ? Fill::hover : Fill::none);
    const bool outline = chapter.type > 0;
    // Belonging to a volume wins over being an outline: a chapter with a volume id is indented by
    // 45 whatever its type. Without one, an outline gets 15 and an ordinary chapter 30.
    c.leftInset = !chapter.volumeId.isEmpty() ? 45 : (outline ? 15 : 30);
    c.title = chapter.title.slot().value_or(QString()).trimmed();
    if (outline) c.label = outlineKindLabel(chapter.type);
    c.details << QStringLiteral("%1字").arg(chapter.wordCount) << timeText;
    if (chapter.dirty == 1) c.details << kNotSynced;
    return c;
}

BookMenuRowContent BookMenuRowContent::volume(const VolumeEntity& volume, bool hovering) {
    BookMenuRowContent c;
    c.type = BookMenuRowType::volume;
    c.fill = hovering ? Fill::hover : Fill::none;
    c.title = volume.title.slot().value_or(QString());
    c.expanded = volume.isExpanded;
    c.details << QStringLiteral("%1章").arg(volume.chapterCount()) << QStringLiteral("%1字").arg(volume.wordCount());
    if (volume.isDirty()) c.details << kNotSynced;
    return c;
}

BookMenuRowContent BookMenuRowContent::createChapter(bool inVolume) {
    BookMenuRowContent c;
    c.type = BookMenuRowType::createChapter;
    c.leftInset = inVolume ? 46 : 30;
    c.title = QStringLiteral("新建章节");
    return c;
}

BookMenuRowContent BookMenuRowContent::ungroupedHeader(qsizetype looseChapterCount) {
    BookMenuRowContent c;
    c.type = BookMenuRowType::ungroupedHeader;
    c.height = BookMenuLayout::headerHeight;
    c.leftInset = 0;
    c.rightInset = 0;
    c.title = QStringLiteral("未分卷（以下%1章）").arg(looseChapterCount);
    return c;
}

// A volume or chapter row whose entity is null falls through to the end and yields content that
// carries only the row's type, so callers always get something paintable.
BookMenuRowContent BookMenuRowContent::of(const BookMenuRow& row, const std::optional<QString>& activeChapterId,
                                          bool hovering, qsizetype looseChapterCount) {
    switch (row.type()) {
        case BookMenuRowType::volume:
            if (row.volume()) return volume(*row.volume(), hovering);
            break;
        case BookMenuRowType::chapter:
            if (const ChapterEntity* ch = row.chapter()) {
                // Both ids must be present before they are compared, so a chapter without an id is
                // never marked active, not even when no chapter is open.
                const bool active = activeChapterId && ch->id.slot() && *activeChapterId == *ch->id.slot();
                return chapter(*ch, BookMenuTimeUtil::format(*ch), active, hovering);
            }
            break;
        case BookMenuRowType::createChapter:
            // The row's volume pointer tells the two create rows apart: when set, the row sits
            // inside that volume and is indented by 46 instead of 30.
            return createChapter(row.volume() != nullptr);
        case BookMenuRowType::ungroupedHeader:
            return ungroupedHeader(looseChapterCount);
    }
    BookMenuRowContent empty;
    empty.type = row.type();
    return empty;
}

void BookMenuRowPainter::paint(QPainter& p, const QRectF& rect, const BookMenuRowContent& c,
                               const BookMenuRowColors& colors, const QFont& baseFont) {
    p.save();
    if (c.fill == BookMenuRowContent::Fill::selected) p.fillRect(rect, colors.selected);
    else if (c.fill == BookMenuRowContent::Fill::hover) p.fillRect(rect, colors.hover);

    const double left = rect.left() + c.leftInset;
    const double right = rect.right() + 1 - c.rightInset;
    switch (c.type) {
        case BookMenuRowType::ungroupedHeader: {
            p.setFont(sized(baseFont, 10, QFont::Medium));
            p.setPen(colors.secondaryText);
            p.drawText(rect, Qt::AlignCenter, c.title);
            break;
        }
        case BookMenuRowType::createChapter: {
            const QFont f = sized(baseFont, 12);
            const QFontMetricsF fm(f);
            const double iconSize = 14;
            p.drawImage(QPointF(left, rect.top() + (rect.height() - iconSize) / 2),
                        icon(QStringLiteral("assets/svgs/add_circle_stroke.svg"), iconSize, colors.secondaryText, p));
            p.setFont(f);
            p.setPen(colors.secondaryText);
            // The text starts 6 after the 14 wide icon, so an inset of 30 puts it 50 from the
            // row's left edge.
            const double x = left + iconSize + 6;
            p.drawText(QPointF(x, rect.top() + (rect.height() - fm.height()) / 2 + fm.ascent()),
                       fm.elidedText(c.title, Qt::ElideRight, std::max(0.0, right - x)));
            break;
        }
        case BookMenuRowType::chapter:
        case BookMenuRowType::volume: {
            const QFont titleFont = sized(baseFont, 13);
            const QFont smallFont = sized(baseFont, 10);
            const QFontMetricsF tm(titleFont);
            const QFontMetricsF sm(smallFont);
            // Centres the title line, the gap of 3 and the detail line as one block. With line
            // heights of 17 and 13 in a row 50 high, the block takes 33 and starts 8.5 below the
            // top.
            const double top = rect.top() + (rect.height() - (tm.height() + kLineGap + sm.height())) / 2;
            double x = left;
            double detailsX = left;
            QColor titleColor = colors.title;
            QColor detailColor = colors.secondaryText;
            if (c.type == BookMenuRowType::volume) {
                const double arrow = 10;
                const QString path = c.expanded ? QStringLiteral("assets/svgs/arrow_bottom.svg")
                                                : QStringLiteral("assets/svgs/arrow_right.svg");
                const QColor arrowColor = c.expanded ? ThemeUtil::accentColor() : colors.title;
                p.drawImage(QPointF(x, top + (tm.height() - arrow) / 2), icon(path, arrow, arrowColor, p));
                x += arrow + 5;
                // The same 15 as arrow plus gap, which lines the details up under the title and
                // not under the arrow.
                detailsX = left + 15;
            } else if (c.active) {
                titleColor = colors.brandText;
                detailColor = colors.brandSecondaryText;
            }
            // The label's width is set aside before the title is cut, so a long title gives way to
            // its label. With 200 available and a label 40 wide, the title gets 155. The label is
            // then placed after the title as actually drawn, so it follows a short title closely.
            const double labelWidth = c.label.isEmpty() ? 0 : kLabelGap + sm.horizontalAdvance(c.label);
            const double titleRoom = std::max(0.0, right - x - labelWidth);
            const QString title = tm.elidedText(c.title, Qt::ElideRight, titleRoom);
            p.setFont(titleFont);
            p.setPen(titleColor);
            p.drawText(QPointF(x, top + tm.ascent()), title);
            if (!c.label.isEmpty()) {
                p.setFont(smallFont);
                const double lx = x + tm.horizontalAdvance(title) + kLabelGap;
                // The label shares the title's baseline.
                p.drawText(QPointF(lx, top + tm.ascent()), sm.elidedText(c.label, Qt::ElideRight, std::max(0.0, right - lx)));
            }
            // The pen changes only after the label is drawn, so the label has the title's colour
            // while the details use their own.
            p.setPen(detailColor);
            drawDetails(p, smallFont, c.details, detailsX, right, top + tm.height() + kLineGap);
            break;
        }
    }
    p.restore();
}
