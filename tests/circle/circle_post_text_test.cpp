// The post editor's text rules: topic names as kept and sent, the same-topic test, where a
// mention goes and when it is refused, and which recorded friends count as mentioned.
#include "services/community/circle_post_mentions.h"
#include "services/community/circle_post_topic.h"

#include <gtest/gtest.h>

namespace {

// Id and nickname are optional so that rows can leave either out and reach the refusals for
// incomplete friends.
CircleAuthorEntity mentionFriend(std::optional<qint64> id, std::optional<QString> nick) {
    CircleAuthorEntity f;
    f.id = id;
    f.nick = std::move(nick);
    return f;
}

} // namespace

TEST(CirclePostTopicTest, NormalisesTrimsHashesAndCutsAtACodePoint) {
    // One code point but two UTF-16 units, which is what lets the cut at 50 fall inside it.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // With 49 letters in front the pair takes units 50 and 51, so the cut would halve it and only
    // the 49 letters stay. With 48 in front it ends exactly at 50 and is kept.
    struct Row {
        const char* name;
        QString in;
        QString out;
    } rows[] = {
        {"hashes and spaces both sides", QStringLiteral("  ##名字# "), QStringLiteral("名字")},
        {"spaces between the hashes", QStringLiteral("# # 名字 # #"), QStringLiteral("名字")},
        {"only hashes and spaces", QStringLiteral("# #"), QString()},
        {"full-width spaces", QStringLiteral("\u3000#话题\u3000"), QStringLiteral("话题")},
        {"inner hash kept", QStringLiteral("#C#语言#"), QStringLiteral("C#语言")},
        {"60 units keep the first 50", QString(60, u'字'), QString(50, u'字')},
        {"a pair across the cut is dropped whole", QString(49, u'a') + emoji + QStringLiteral("bb"), QString(49, u'a')},
        {"a pair ending at 50 is kept", QString(48, u'a') + emoji + QStringLiteral("bb"), QString(48, u'a') + emoji},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString got = CirclePostTopic::normalizeTopic(row.in);
        EXPECT_EQ(got, row.out);
        // No result may end in the first half of a pair. The empty check comes first because
        // back() must not be called on an empty string.
        EXPECT_FALSE(!got.isEmpty() && got.back().isHighSurrogate());
    }
}

TEST(CirclePostTopicTest, SameTopicIgnoresCaseBlanksAndHashes) {
    // Both sides come down to the same text once case, blanks and hashes are ignored, including
    // the blank inside the name.
    EXPECT_TRUE(CirclePostTopic::isSameTopic(QStringLiteral("#Web 小说#"), QStringLiteral("web小 说")));
    EXPECT_TRUE(CirclePostTopic::isSameTopic(QStringLiteral("ABC"), QStringLiteral(" a b c ")));
    // The whole name has to match; a shared beginning is not enough.
    EXPECT_FALSE(CirclePostTopic::isSameTopic(QStringLiteral("网文"), QStringLiteral("网文圈")));
}

TEST(CirclePostMentionsTest, InsertionPlacesTheTokenAndRefusesWithTheWritersText) {
    // The blanks around the nickname are deliberate: the inserted token is the trimmed name with @
    // in front and one space behind.
    const CircleAuthorEntity ann = mentionFriend(5, QStringLiteral(" 安妮 "));
    struct Row {
        const char* name;
        QString text;
        int selStart;
        int selEnd;
        // When set, this range is replaced instead of the selection, as for an @ the user has just
        // typed. For "x@" with 1 to 2, the @ goes and "x" gets a space and "@安妮 ", which leaves
        // the caret at 1 + 1 + 4 = 6.
        std::optional<int> replaceStart;
        std::optional<int> replaceEnd;
        CircleAuthorEntity who;
        // Ids already mentioned in the text. 5 is the id of ann, so the row holding it is refused.
        QSet<qint64> active;
        QString wantText;
        int wantCaret;
        QString wantError;
    } rows[] = {
        {"typed @ at the very start", QStringLiteral("@"), 1, 1, 0, 1, ann, {}, QStringLiteral("@安妮 "), 4, {}},
        {"typed @ after a letter", QStringLiteral("x@"), 2, 2, 1, 2, ann, {}, QStringLiteral("x @安妮 "), 6, {}},
        {"after a space no extra space", QStringLiteral("好 "), 2, 2, {}, {}, ann, {}, QStringLiteral("好 @安妮 "), 6, {}},
        {"button over a selection", QStringLiteral("abcd"), 1, 3, {}, {}, ann, {}, QStringLiteral("a @安妮 d"), 6, {}},
        {"no selection means the end", QStringLiteral("ab"), -1, -1, {}, {}, ann, {}, QStringLiteral("ab @安妮 "), 7, {}},
        {"reversed range is swapped", QStringLiteral("abcd"), 3, 1, {}, {}, ann, {}, QStringLiteral("a @安妮 d"), 6, {}},
        {"already mentioned", QStringLiteral("@安妮 "), 4, 4, {}, {}, ann, {5}, QStringLiteral("@安妮 "), 4,
         QStringLiteral("已添加该好友")},
        {"blank nickname", QString(), 0, 0, {}, {}, mentionFriend(6, QStringLiteral("  ")), {}, QString(), 0,
         QStringLiteral("好友昵称为空")},
        {"no id", QString(), 0, 0, {}, {}, mentionFriend(std::nullopt, QStringLiteral("乙")), {}, QString(), 0,
         QStringLiteral("好友信息异常")},
        {"id below 1", QString(), 0, 0, {}, {}, mentionFriend(0, QStringLiteral("乙")), {}, QString(), 0,
         QStringLiteral("好友信息异常")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CircleMentionInsertion got = CirclePostMentions::insertMention(
            row.text, row.selStart, row.selEnd, row.who, row.active, row.replaceStart, row.replaceEnd);
        // A missing error reads as an empty string, so one comparison serves accepted and refused
        // rows alike.
        EXPECT_EQ(got.error.value_or(QString()), row.wantError);
        // A refused insertion returns the text as it was, which the refused rows check here.
        EXPECT_EQ(got.text, row.wantText);
        // The caret is compared only after a successful insertion; the number in the refused rows
        // is not used.
        if (!got.error) {
            EXPECT_EQ(got.caret, row.wantCaret);
        }
    }
}

TEST(CirclePostMentionsTest, TheLengthLimitCountsTheSpaceInFront) {
    // "@abc " is 5 units, "@abcd " is 6.
    const CircleAuthorEntity five = mentionFriend(1, QStringLiteral("abc"));
    const CircleAuthorEntity six = mentionFriend(2, QStringLiteral("abcd"));
    // 14994 letters and a blank make 14995, so the 5 units of "@abc " reach exactly 15000, which
    // is still allowed, while the 6 of "@abcd " give 15001.
    const QString endsInBlank = QString(14994, u'x') + u' ';
    // Also 14995 units but with no blank at the end, so a space is added in front: 14995 + 1 + 5 =
    // 15001, refused with the same friend that fitted above.
    const QString noBlank = QString(14995, u'x');
    EXPECT_FALSE(CirclePostMentions::insertMention(endsInBlank, -1, -1, five, {}).error);
    EXPECT_EQ(CirclePostMentions::insertMention(endsInBlank, -1, -1, five, {}).text.size(), 15000);
    EXPECT_EQ(CirclePostMentions::insertMention(endsInBlank, -1, -1, six, {}).error.value_or(QString()),
              QStringLiteral("正文最多15000字"));
    EXPECT_EQ(CirclePostMentions::insertMention(noBlank, -1, -1, five, {}).error.value_or(QString()),
              QStringLiteral("正文最多15000字"));
}

TEST(CirclePostMentionsTest, ActiveFriendsAreThoseWhoseTextStaysInRecordOrder) {
    CircleMentionFriends friends;
    friends.record(mentionFriend(1, QStringLiteral("安妮")));
    friends.record(mentionFriend(2, QStringLiteral("Bob")));
    friends.record(mentionFriend(3, QStringLiteral("  ")));
    friends.record(mentionFriend(4, QStringLiteral("安")));
    friends.record(mentionFriend(2, QStringLiteral("Bobby"))); // replaced in place
    // Five records leave four friends, because id 2 was recorded twice. The blank nickname is kept
    // in the record but is never active below.
    ASSERT_EQ(friends.values().size(), 4);
    EXPECT_EQ(friends.values().at(1).nick, QStringLiteral("Bobby"));

    const auto ids = [&](const QString& text, bool pointsUnlock = false) {
        QList<qint64> out;
        for (const CircleAuthorEntity& f : CirclePostMentions::activeMentionFriends(text, friends, pointsUnlock)) {
            out << *f.id;
        }
        return out;
    };
    // The result follows the record and not the text, so 1 comes before 2. Friend 4 counts too,
    // because "@安" is found at the start of "@安妮".
    EXPECT_EQ(ids(QStringLiteral("你好 @Bobby 和 @安妮啊")), (QList<qint64>{1, 2, 4}));
    // Only the latest nickname counts: id 2 is now Bobby, and "@Bob" does not contain "@Bobby".
    EXPECT_EQ(ids(QStringLiteral("@Bob 走了")), (QList<qint64>{}));
    EXPECT_EQ(ids(QStringLiteral("@安 ")), (QList<qint64>{4}));
    EXPECT_EQ(ids(QStringLiteral("@@安妮")), (QList<qint64>{1, 4}));
    // The names alone are not mentions; the @ must stand directly in front.
    EXPECT_EQ(ids(QStringLiteral("安妮 Bobby")), (QList<qint64>{}));
    // With pointsUnlock set no friend is active, even though the text mentions one.
    EXPECT_EQ(ids(QStringLiteral("@安妮"), true), (QList<qint64>{}));
}

TEST(CirclePostMentionsTest, TheCaretBehindAnAtOpensTheDialog) {
    // The value returned is the caret position just behind the @, not the index of the @ itself.
    EXPECT_EQ(CirclePostMentions::typedMentionAt(QStringLiteral("@"), 1, 1), 1);
    EXPECT_EQ(CirclePostMentions::typedMentionAt(QStringLiteral("a@b"), 2, 2), 2);
    EXPECT_FALSE(CirclePostMentions::typedMentionAt(QStringLiteral("a@b"), 3, 3));
    // A selection gives nothing, even when it ends right behind an @; start and end must be the
    // same.
    EXPECT_FALSE(CirclePostMentions::typedMentionAt(QStringLiteral("a@"), 1, 2));
    EXPECT_FALSE(CirclePostMentions::typedMentionAt(QString(), 0, 0));
}
