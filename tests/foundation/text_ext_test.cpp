#include "extension/text_ext.h"

#include <gtest/gtest.h>

TEST(TextExt, LoneSurrogatesBecomeReplacementCharacters) {
    QString s = QStringLiteral("a");
    s.append(QChar(0xD800));
    s.append(QStringLiteral("b"));
    EXPECT_EQ(TextExt::toUtf8(s), QByteArray("a\xEF\xBF\xBD" "b"));
    EXPECT_EQ(TextExt::toUtf8(QStringLiteral("中😀")), QStringLiteral("中😀").toUtf8());
}

TEST(TextExt, LengthsCountCodePointsAndGraphemes) {
    EXPECT_EQ(TextExt::codePointLength(QStringLiteral("a😀中")), 3);
    EXPECT_EQ(TextExt::graphemeLength(QStringLiteral("e\u0301😀")), 2);
    EXPECT_EQ(TextExt::graphemeLength(QString()), 0);
}
