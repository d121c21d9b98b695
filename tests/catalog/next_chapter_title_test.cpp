/*
 * Checks how the title of the next chapter is derived from existing ones. The first test covers
 * which chapter of a list supplies the number, the second how a single title yields its successor.
 * Where no usable number is found, the expected result is 未命名章节.
 */
#include "pages/book/utils/next_chapter_title_util.h"

#include <gtest/gtest.h>

namespace {

// The id is built from sort, so two chapters with the same sort share an id.
ChapterEntity chapter(const char* title, qint64 sort) {
    ChapterEntity c;
    c.id = QStringLiteral("c%1").arg(sort);
    c.bookId = QStringLiteral("b");
    c.title = QString::fromUtf8(title);
    c.sort = sort;
    return c;
}

TEST(NextChapterTitleTest, ListRules) {
    // Only an empty list starts at 第1章. A list whose sorts are all 0 gives the unnamed title, even
    // though its titles hold numbers.
    EXPECT_EQ(NextChapterTitleUtil::parseNextChapterTitle({}), QStringLiteral("第1章"));
    EXPECT_EQ(NextChapterTitleUtil::parseNextChapterTitle(
                  {chapter("第1章", 0), chapter("第2章", 0)}),
              QStringLiteral("未命名章节"));
    // The last chapter in stored order with a sort above 0, not the highest number.
    EXPECT_EQ(NextChapterTitleUtil::parseNextChapterTitle(
                  {chapter("第9章", 3), chapter("第4章 雨夜", 1), chapter("第100章", 0)}),
              QStringLiteral("第5章"));
}

TEST(NextChapterTitleTest, TitleRules) {
    // A single 第…章 wins over a leading number, so "3 第五章" gives 第六章. Whole numbers keep their
    // digit style, but 3.5 comes back in Chinese numerals, and leading zeros are lost.
    const std::pair<const char*, const char*> rows[] = {
        {"第12章 重逢", "第13章"},
        {"第二十章", "第二十一章"},
        {"第一百二十三章", "第一百二十四章"},
        {"第1卷第3章", "未命名章节"},
        {"第章", "未命名章节"},
        {"12 开端", "13"},
        {"3 第五章", "第六章"},
        {"第 7 章", "第8章"},
        {"第九十九章", "第一百章"},
        {"第十九章", "第二十章"},
        {"第3.5章", "第四点五章"},
        {"第9999999999章", "第10000000000章"},
        {"第99999999999章", "未命名章节"},  // 11 characters: no 第…章 match
        {"第99999999999999999999章 第3章", "第100000000000000000000章"},
        {"99999999999999999999 开端", "100000000000000000000"},
        {"99 归来", "100"},
        {"007", "8"},
        {"第\n一章", "未命名章节"},
        {"序章", "未命名章节"},
        {"", "未命名章节"},
    };
    for (const auto& [title, expected] : rows) {
        SCOPED_TRACE(title);
        EXPECT_EQ(NextChapterTitleUtil::fromTitle(QString::fromUtf8(title)),
                  QString::fromUtf8(expected));
    }
}

}  // namespace
