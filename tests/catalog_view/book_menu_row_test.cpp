// What a catalogue row shows and how it is drawn.
#include "catalog_view_fixture.h"
#include "pages/book/menu/book_menu_row_painter.h"
#include "data/account/account_session_state.h"
#include "pages/book/utils/book_menu_time_util.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace catalog_view;
using Fill = BookMenuRowContent::Fill;

namespace {

// Adds nothing of its own to the shared fixture. The subclass gives these tests their own suite
// name while they use the set-up they inherit, such as the config that supplies the row colours.
class BookMenuRowTest : public CatalogViewTest {};

// Builds the content straight from a chapter, without a list or a painter. In these cases the left
// inset depends on volume and type together: a chapter in a volume gets 45 whatever its type, a
// loose one gets 30 for type 0 and 15 for types 3 and 6. The label follows the type alone, so type
// 3 has the same label inside a volume and outside.
TEST_F(BookMenuRowTest, ChapterRowInsetsTitlesAndLabels) {
    struct Case {
        const char* name;
        QString volumeId;
        qint64 type;
        QString title;
        double inset;
        QString shownTitle;
        QString label;
    };
    const Case cases[] = {
        {"loose body chapter", {}, 0, QStringLiteral("  第1章 开端 "), 30, QStringLiteral("第1章 开端"), {}},
        {"chapter in a volume", QStringLiteral("v1"), 0, QStringLiteral("第2章"), 45, QStringLiteral("第2章"), {}},
        {"loose outline item", {}, 3, QStringLiteral("\t细纲 "), 15, QStringLiteral("细纲"), QStringLiteral("章节大纲")},
        {"outline item in a volume", QStringLiteral("v1"), 3, QStringLiteral("细纲"), 45, QStringLiteral("细纲"),
         QStringLiteral("章节大纲")},
        {"other outline", {}, 6, QStringLiteral("杂记"), 15, QStringLiteral("杂记"), QStringLiteral("其他大纲")},
    };
    for (const Case& c : cases) {
        // The checks in the loop share their line numbers, so the case name is what tells a
        // failing case from the others.
        SCOPED_TRACE(c.name);
        const ChapterEntity ch = makeChapter(QStringLiteral("c1"), c.volumeId, c.title, c.type);
        const BookMenuRowContent content = BookMenuRowContent::chapter(ch, QStringLiteral("t"), false, false);
        EXPECT_EQ(content.leftInset, c.inset);
        EXPECT_EQ(content.rightInset, 15);
        EXPECT_EQ(content.title, c.shownTitle);
        EXPECT_EQ(content.label, c.label);
        EXPECT_EQ(content.height, 50);
    }
}

TEST_F(BookMenuRowTest, SecondLinesAndFills) {
    // Follows one chapter and then one volume through the states that change their second line and
    // fill. The details come in a fixed order: word count, time, then the unsynced mark when dirty
    // is set.
    ChapterEntity ch = makeChapter(QStringLiteral("c1"), {}, QStringLiteral("第1章"));
    ch.wordCount = 3021;
    ch.dirty = 1;
    BookMenuRow row = BookMenuRow::chapter(ch);
    // The time text follows the preference: 2024-03-03 09:05 local modification time.
    BookMenuRowContent content = BookMenuRowContent::of(row, std::nullopt, false, 0);
    EXPECT_EQ(content.details,
              (QStringList{QStringLiteral("3021字"), QStringLiteral("2024-03-03 09:05"), QStringLiteral("尚未同步")}));
    EXPECT_EQ(content.fill, Fill::none);

    // A modification time of 0 counts as unknown and is not shown as a date in 1970. The time
    // entry stays in the list with a text of its own, while clearing dirty drops the third entry,
    // so two remain.
    ch.updatedAt = 0;
    ch.dirty = 0;
    // The row is built again from the changed chapter, so the check does not depend on whether the
    // earlier row follows later edits to ch.
    content = BookMenuRowContent::of(BookMenuRow::chapter(ch), std::nullopt, true, 0);
    EXPECT_EQ(content.details, (QStringList{QStringLiteral("3021字"), QStringLiteral("修改时间未知")}));
    EXPECT_EQ(content.fill, Fill::hover);

    // Active wins over hovering.
    content = BookMenuRowContent::of(BookMenuRow::chapter(ch), QStringLiteral("c1"), true, 0);
    EXPECT_EQ(content.fill, Fill::selected);
    EXPECT_TRUE(content.active);
    // The chapter id is compared with the active id, so c1 stays inactive while c2 is the open
    // chapter.
    EXPECT_FALSE(BookMenuRowContent::of(BookMenuRow::chapter(ch), QStringLiteral("c2"), false, 0).active);

    // A volume keeps its title as stored; only its own dirty flag counts.
    QList<ChapterEntity> chapters{makeChapter("a", "v1", "a"), makeChapter("b", "v1", "b")};
    chapters[0].wordCount = 100;
    chapters[1].wordCount = 250;
    // One chapter is dirty while its volume is not. The volume's details must still end after the
    // chapter count and the sum, 100 + 250 = 350, with no unsynced mark.
    chapters[1].dirty = 1;
    const VolumeEntity vol = makeVolume(QStringLiteral("v1"), QStringLiteral(" 第一卷 "), false, chapters);
    // The active id names a chapter inside this volume and the pointer is over the volume row. The
    // volume gets the hover fill and is not active: being the parent of the open chapter does not
    // select it.
    content = BookMenuRowContent::of(BookMenuRow::volume(vol), QStringLiteral("a"), true, 0);
    EXPECT_EQ(content.title, QStringLiteral(" 第一卷 "));
    EXPECT_EQ(content.details, (QStringList{QStringLiteral("2章"), QStringLiteral("350字")}));
    EXPECT_EQ(content.fill, Fill::hover);
    EXPECT_FALSE(content.active);
    // An empty volume still shows both counts as zero, and it can be expanded with nothing inside.
    const VolumeEntity empty = makeVolume(QStringLiteral("v2"), QStringLiteral("空卷"), true, {});
    content = BookMenuRowContent::of(BookMenuRow::volume(empty), std::nullopt, false, 0);
    EXPECT_EQ(content.details, (QStringList{QStringLiteral("0章"), QStringLiteral("0字")}));
    EXPECT_TRUE(content.expanded);

    // Create-chapter rows: no hover fill, indented by their group.
    content = BookMenuRowContent::of(BookMenuRow::createChapter(std::make_shared<const VolumeEntity>(vol)), {}, true, 0);
    EXPECT_EQ(content.leftInset, 46);
    EXPECT_EQ(content.fill, Fill::none);
    EXPECT_EQ(content.title, QStringLiteral("新建章节"));
    EXPECT_EQ(BookMenuRowContent::of(BookMenuRow::createChapter(nullptr), {}, false, 0).leftInset, 30);

    // The last argument is the number of loose chapters, which ends up in the header's title: 0
    // first, 7 below. Hovering changes neither the title nor the height of 22.
    content = BookMenuRowContent::of(BookMenuRow::ungroupedHeader(), {}, true, 0);
    EXPECT_EQ(content.title, QStringLiteral("未分卷（以下0章）"));
    EXPECT_EQ(content.height, 22);
    EXPECT_EQ(BookMenuRowContent::of(BookMenuRow::ungroupedHeader(), {}, false, 7).title,
              QStringLiteral("未分卷（以下7章）"));
}

TEST_F(BookMenuRowTest, CreationTimesAfterTheSwitch) {
    ChapterEntity ch = makeChapter(QStringLiteral("c1"), {}, QStringLiteral("第1章"));
    // The preference is stored under the current session's generation. It has to succeed before
    // the rows are built, or the texts below would still be modification times.
    ASSERT_TRUE(tvlo::test::runSync(BookMenuTimeUtil::setShowCreatedAt(true, AccountSessionState::instance().generation())));
    // Index 1 is the time entry, after the word count. value() gives an empty string when the
    // entry is absent, so a short list fails the comparison instead of the whole run.
    EXPECT_EQ(BookMenuRowContent::of(BookMenuRow::chapter(ch), {}, false, 0).details.value(1),
              QStringLiteral("2024-01-02 18:30"));
    ch.createdAt = 0;
    EXPECT_EQ(BookMenuRowContent::of(BookMenuRow::chapter(ch), {}, false, 0).details.value(1),
              QStringLiteral("创建时间未知"));
}

TEST_F(BookMenuRowTest, PaintsFillsAndTheExpandedArrow) {
    const BookMenuRowColors colors = BookMenuRowColors::from(config.get());
    // Draws one row into an image of its own exact height, so pixel positions can be given
    // relative to the row's top left corner.
    auto render = [&](const BookMenuRowContent& c) {
        QImage img(250, int(c.height), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. The check for alpha 0 on a row without a fill
        // depends on this clearing.
        img.fill(Qt::transparent);
        QPainter p(&img);
        BookMenuRowPainter::paint(p, QRectF(0, 0, 250, c.height), c, colors, QFont());
        return img;
    };
    const ChapterEntity ch = makeChapter(QStringLiteral("c1"), QStringLiteral("v1"), QStringLiteral("第1章 开端"));
    // The two flags are active, then hovering. With both set the selected fill must win. Pixel (2,
    // 2) lies left of the 45 inset of a chapter in a volume, so it shows the fill and not the
    // title.
    EXPECT_EQ(render(BookMenuRowContent::chapter(ch, "t", true, true)).pixelColor(2, 2), colors.selected);
    EXPECT_EQ(render(BookMenuRowContent::chapter(ch, "t", false, true)).pixelColor(2, 2), colors.hover);
    EXPECT_EQ(render(BookMenuRowContent::chapter(ch, "t", false, false)).pixelColor(2, 2).alpha(), 0);

    // The expanded arrow is accent blue; the collapsed one is drawn in the title colour.
    auto hasArrowIn = [&](bool expanded, const QColor& colour) {
        VolumeEntity v = makeVolume(QStringLiteral("v1"), QStringLiteral("卷"), expanded, {});
        const QImage img = render(BookMenuRowContent::volume(v, false));
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 15; x < 25; ++x) {
                const QColor c = img.pixelColor(x, y);
                // Smoothed edges blend the arrow's colour, so exact equality would be too strict.
                // Faint pixels are skipped, and each channel may differ by up to 39: a channel of
                // 100 accepts 61 to 139.
                if (c.alpha() > 100 && std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                    std::abs(c.blue() - colour.blue()) < 40) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(hasArrowIn(true, ThemeUtil::accentColor()));
    // Shows that the tolerance still tells the two colours apart: the collapsed arrow must not
    // pass as accent blue.
    EXPECT_FALSE(hasArrowIn(false, ThemeUtil::accentColor()));
    EXPECT_TRUE(hasArrowIn(false, ThemeUtil::titleColor()));
}

}  // namespace
