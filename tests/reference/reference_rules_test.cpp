// The pure rules under the reference panel: learning display texts and page jumps, unlocked
// state, memo excerpts and time labels, chapter preview text and the book row texts.
#include "pages/book/utils/editor_reference_chapter_text_util.h"
#include "pages/book/widgets/editor_reference_bookshelf_widget.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/memo/utils/memo_date_group_util.h"
#include "support/manual_clock.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {
// The text has no offset, so Qt reads it as local time. The labels are built in local time as
// well, which keeps the expected values independent of the machine's time zone.
qint64 at(const char* local) {
    return QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate).toMSecsSinceEpoch();
}
} // namespace

TEST(ReferenceRules, PagerJumpTargetClampsIntegersOnly) {
    // With 12 pages, 0 and -3 become 1 and 99 becomes 12, and spaces around a number are ignored.
    // Text that is not a whole number gives no target. Nor does a valid number when there are no
    // pages, since there is no range to clamp it to.
    const struct {
        const char* text;
        qint64 pages;
        std::optional<int> target;
    } rows[] = {{"0", 12, 1},        {"99", 12, 12},        {" 7 ", 12, 7}, {"-3", 12, 1},
                {"abc", 12, std::nullopt}, {"", 12, std::nullopt}, {"2.5", 12, std::nullopt},
                {"3", 0, std::nullopt}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(learningPagerJumpTarget(QString::fromUtf8(r.text), r.pages), r.target);
    }
}

TEST(ReferenceRules, LearningDisplayTexts) {
    EXPECT_EQ(learningBookSummaryText(std::nullopt), "暂无简介~");
    EXPECT_EQ(learningBookSummaryText(QStringLiteral("  \n")), "暂无简介~");
    EXPECT_EQ(learningBookSummaryText(QStringLiteral(" 写作技巧 ")), "写作技巧");

    // Blank parts are dropped before joining, so the separator appears only between two real
    // parts, and 独立文章 stands in when neither is left.
    EXPECT_EQ(learningArticleMetaText(std::nullopt, QStringLiteral("  ")), "独立文章");
    EXPECT_EQ(learningArticleMetaText(QStringLiteral(" 技法 "), std::nullopt), "技法");
    EXPECT_EQ(learningArticleMetaText(QString(), QStringLiteral("2024-05-01")), "2024-05-01");
    EXPECT_EQ(learningArticleMetaText(QStringLiteral("技法"), QStringLiteral("2024-05-01")), "技法 · 2024-05-01");

    LearningFavoriteEntity f;
    f.targetType = QStringLiteral("book");
    f.coverUrl = QStringLiteral("  https://cdn.example/c.png ");
    EXPECT_EQ(learningFavoriteCoverUrl(f), QStringLiteral("https://cdn.example/c.png"));
    f.coverUrl = QStringLiteral("   ");
    EXPECT_EQ(learningFavoriteCoverUrl(f), std::nullopt);
    f.coverUrl = QStringLiteral("https://cdn.example/c.png");
    // The same address that would be valid for a book gives no cover for an article: only books
    // have one.
    f.targetType = QStringLiteral("article");
    EXPECT_EQ(learningFavoriteCoverUrl(f), std::nullopt);

    EXPECT_EQ(JsonUtil::dump(learningFavoriteTogglePayload(42, QStringLiteral("book"))),
              R"({"targetType":"book","targetId":42})");
}

TEST(ReferenceRules, UnlockedStateMarksOnlyTheArticle) {
    QList<LearningFavoriteEntity> favorites(3);
    favorites[0].targetType = QStringLiteral("article");
    favorites[0].targetId = 5;
    favorites[0].locked = true;
    favorites[1].targetType = QStringLiteral("book"); // a book with the same id stays
    favorites[1].targetId = 5;
    favorites[1].locked = true;
    favorites[2].targetType = QStringLiteral("article");
    favorites[2].targetId = 6;
    favorites[2].locked = true;
    // The result tells whether an entry changed. The first call unlocks the article, so the same
    // call at the end finds nothing left to do and returns false.
    EXPECT_TRUE(learningApplyArticleUnlockedStateInFavorites(favorites, 5));
    EXPECT_EQ(favorites[0].locked, false);
    EXPECT_EQ(favorites[1].locked, true);
    EXPECT_EQ(favorites[2].locked, true);
    EXPECT_FALSE(learningApplyArticleUnlockedStateInFavorites(favorites, 5));

    QList<LearningArticleSummaryEntity> summaries(2);
    summaries[0].id = 5;
    summaries[0].locked = true;
    summaries[1].id = 9;
    EXPECT_TRUE(learningApplyArticleUnlockedStateInSummaries(summaries, 5));
    EXPECT_EQ(summaries[0].locked, false);
    EXPECT_EQ(summaries[0].unlocked, true);
    // The field stays unset for other articles; it is not filled with false.
    EXPECT_EQ(summaries[1].unlocked, std::nullopt);
}

TEST(ReferenceRules, MemoExcerptAndChapterPreviewText) {
    // U+FFFC is the object replacement character that holds the place of a picture in plain text,
    // so it becomes [图片]. Every run of spaces, full-width spaces, tabs or line breaks shrinks to
    // one space and the ends are trimmed, so 看图, a picture, a line break and 说明 give "看图[图片] 说明".
    const struct {
        QString plain;
        const char* excerpt;
    } rows[] = {
        {QString(QChar(0xFFFC)), "[图片]"},
        {QString(), "暂无正文"},
        {QStringLiteral(" \n\t　 "), "暂无正文"},
        {QStringLiteral("　　第一段\n\n　　第二段　末尾"), "第一段 第二段 末尾"},
        {QStringLiteral("看图") + QChar(0xFFFC) + QStringLiteral("\n说明"), "看图[图片] 说明"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.excerpt);
        EXPECT_EQ(editorReferenceMemoExcerpt(r.plain), QString::fromUtf8(r.excerpt));
    }
    // Unlike the excerpt, the preview loses blanks only at the end; the full-width indent of the
    // first paragraph is part of the text.
    EXPECT_EQ(prepareEditorReferenceChapterPreviewText(QStringLiteral("　　正文\n\n \n　")), "　　正文");
    EXPECT_EQ(prepareEditorReferenceChapterPreviewText(QStringLiteral(" \n ")), "");
}

TEST(ReferenceRules, MemoListTimeLabels) {
    ManualClock clock(at("2024-03-20T00:01:00")); // a Wednesday
    Clock::setInstance(&clock);
    // Labels go by calendar days, not elapsed hours: 23:59 is only two minutes before this clock
    // yet already 昨天. Seven days back, 13 March, still gets its weekday; eight days back, 12
    // March, gets month and day; another year adds the year. A later time on the same day shows as
    // a plain time.
    const struct {
        const char* time;
        const char* label;
    } rows[] = {{"2024-03-19T23:59:00", "昨天"},  {"2024-03-20T00:00:30", "00:00"},
                {"2024-03-20T09:05:00", "09:05"}, {"2024-03-13T08:00:00", "周三"},
                {"2024-03-12T08:00:00", "3月12日"}, {"2023-12-25T08:00:00", "2023年12月25日"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(MemoDateGroupUtil::listTimeLabel(at(r.time)), QString::fromUtf8(r.label));
    }
    EXPECT_EQ(MemoDateGroupUtil::listTimeLabel(0), "未知时间");
    EXPECT_EQ(MemoDateGroupUtil::listTimeLabel(-5), "未知时间");
    // The clock lives on this test's stack, so it must be unhooked before the test returns or
    // later callers would use a destroyed object.
    Clock::setInstance(nullptr);
}

TEST(ReferenceRules, BookRowTextsLeaveTheAuthorOutOfTheLabel) {
    BookEntity book;
    book.name = QStringLiteral("长夜");
    // The spaces around the author are trimmed in the row's text.
    book.author = QStringLiteral(" 某人 ");
    book.chapterCount = 12;
    book.chapterWordCount = 35000;
    EXPECT_EQ(EditorReferenceBookshelfWidget::bookMetaText(book), "某人 · 12章 · 35000字");
    EXPECT_EQ(EditorReferenceBookshelfWidget::bookAccessibleLabel(book), "查看书籍长夜，12章 · 35000字");
    // Without an author its separator goes too, so the line starts with the chapter count.
    book.author = QString();
    EXPECT_EQ(EditorReferenceBookshelfWidget::bookMetaText(book), "12章 · 35000字");
    book.name = QStringLiteral("   ");
    EXPECT_EQ(EditorReferenceBookshelfWidget::bookName(book), "未命名书籍");
}
