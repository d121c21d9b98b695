// The comment text controller: mention ranges across edits, inserts at the selection, the
// rich document with its emoji tokens, and the count the writer sees.
#include "services/community/circle_comment_text_controller.h"

#include <gtest/gtest.h>

namespace {

// The nick is an optional, so a caller can pass std::nullopt for a missing nick as well as a blank
// or padded one. Nothing is trimmed or checked here, which leaves both to the controller under
// test.
CircleAuthorEntity author(qint64 id, std::optional<QString> nick) {
    CircleAuthorEntity a;
    a.id = id;
    a.nick = std::move(nick);
    return a;
}

// The lookup result is dereferenced without a check, so code has to be one that the catalog holds.
QString token(const char* code) {
    return CircleCommentEmojiCatalog::_byCode(QString::fromLatin1(code))->token();
}

// A controller holding "hi @Ann x" with the mention over "@Ann".
void holdAnn(CircleCommentTextController& c) {
    c.setText(QStringLiteral("hi "));
    // ASSERT macros return from the enclosing function, so this helper has to be void. A failure
    // here ends the helper only, and the calling test goes on with whatever the controller holds
    // by then.
    ASSERT_TRUE(c.insertMention(author(5, QStringLiteral(" Ann "))));
    c.insertText(QStringLiteral("x"));
    ASSERT_EQ(c.text(), QStringLiteral("hi @Ann x"));
    // Ranges are half open: "hi " fills 0 to 2 and "@Ann" 3 to 6, so the end is 7. The padded nick
    // was trimmed, and the space at 7 was added by insertMention and stays outside the range.
    ASSERT_EQ(c.mentions(), (QList<CircleCommentMentionRange>{{3, 7, 5, QStringLiteral("@Ann")}}));
}

} // namespace

TEST(CircleCommentTextTest, EditsKeepOrDropTheMentionTheyTouch) {
    struct Case {
        const char* name;
        QString after;
        std::optional<int> start; // where the mention stands afterwards; none: it is gone
    };
    // The expected results match a comparison that takes the longest common start first. "hi @Annn
    // x" shares "hi @Ann" with the old text, so the new letter sits at 7, behind the mention,
    // which stays. "hi @@Ann x" shares only "hi @", so the new character sits at 4, inside 3 to 7,
    // and the mention goes. "oh " adds three units in front and moves the start from 3 to 6.
    const QList<Case> cases = {
        {"a repeated letter inside goes after the mention", QStringLiteral("hi @Annn x"), 3},
        {"an @ typed right in front", QStringLiteral("hi @@Ann x"), std::nullopt},
        {"its last character deleted", QStringLiteral("hi @An x"), std::nullopt},
        {"text typed before it moves it", QStringLiteral("oh hi @Ann x"), 6},
        {"text typed right after it", QStringLiteral("hi @Ann! x"), 3},
        {"a character inside it", QStringLiteral("hi @Axnn x"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CircleCommentTextController controller;
        holdAnn(controller);
        // The caret is 1 in every case, wherever the edit happened, so the outcome has to come
        // from the old and new text and not from the selection.
        controller.setValue({c.after, 1, 1});
        if (c.start) {
            ASSERT_EQ(controller.mentions().size(), 1);
            EXPECT_EQ(controller.mentions()[0].start, *c.start);
            EXPECT_EQ(controller.mentions()[0].end, *c.start + 4);
        } else {
            EXPECT_TRUE(controller.mentions().isEmpty());
        }
    }
}

TEST(CircleCommentTextTest, SelectionChangesAndRetypingNeverTouchTheRanges) {
    CircleCommentTextController c;
    holdAnn(c);
    const auto before = c.mentions();
    // The text is 9 units long, so the pairs are (0, 9), (4, 5), (7, 2) and (9, 0): two run
    // forwards and two backwards, and each has an end inside the mention or runs across it.
    for (int at : {0, 4, 7, 9}) {
        c.setValue({c.text(), at, 9 - at});
    }
    EXPECT_EQ(c.mentions(), before);
    // Deleted and typed again, the text is back, the mention is not.
    c.setValue({QStringLiteral("hi @An x"), 6, 6});
    // This text equals the one that carried the mention, so a controller that looked for "@Ann" in
    // the text again would fail here.
    c.setValue({QStringLiteral("hi @Ann x"), 7, 7});
    EXPECT_TRUE(c.mentions().isEmpty());
}

TEST(CircleCommentTextTest, APasteOverPartOfAMentionDropsItAndShiftsTheLaterOnes) {
    CircleCommentTextController c;
    ASSERT_TRUE(c.insertMention(author(1, QStringLiteral("Ann"))));
    c.insertText(QStringLiteral("and "));
    ASSERT_TRUE(c.insertMention(author(2, QStringLiteral("Bob"))));
    ASSERT_EQ(c.text(), QStringLiteral("@Ann and @Bob "));
    // The selection starts inside "@Ann" and ends behind the space that follows it, so the insert
    // below replaces the mention's tail.
    c.setValue({c.text(), 2, 5}); // "nn "
    c.insertText(QStringLiteral("ZZZZ"));
    EXPECT_EQ(c.text(), QStringLiteral("@AZZZZand @Bob "));
    // Four units replace three, so everything behind the paste moves by one and Bob's range goes
    // from 9-13 to 10-14. Ann's range was cut into and is gone, although "@A" is still in the
    // text.
    EXPECT_EQ(c.mentions(), (QList<CircleCommentMentionRange>{{10, 14, 2, QStringLiteral("@Bob")}}));
}

TEST(CircleCommentTextTest, MentionsAreRefusedForBadFriendsAndPastTwentyUsers) {
    CircleCommentTextController c;
    // An id has to be present and positive, and a nick has to hold more than blanks. A refused
    // insert returns false and leaves the text alone, which the check for empty text after the
    // five refusals confirms.
    EXPECT_FALSE(c.insertMention(author(0, QStringLiteral("零"))));
    EXPECT_FALSE(c.insertMention(author(-3, QStringLiteral("负"))));
    EXPECT_FALSE(c.insertMention(author(4, QStringLiteral("   "))));
    EXPECT_FALSE(c.insertMention(author(4, std::nullopt)));
    CircleAuthorEntity noId;
    noId.nick = QStringLiteral("无号");
    EXPECT_FALSE(c.insertMention(noId));
    EXPECT_TRUE(c.text().isEmpty());

    // Twenty different users fill the limit exactly; one fewer and the refusal of user 21 below
    // would prove nothing.
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(c.insertMention(author(i, QStringLiteral("u%1").arg(i))));
    }
    const QString full = c.text();
    EXPECT_FALSE(c.insertMention(author(21, QStringLiteral("u21"))));
    EXPECT_EQ(c.text(), full);
    EXPECT_TRUE(c.insertMention(author(3, QStringLiteral("u3")))) << "a repeat is no new user";
    // There are now 21 ranges for 20 users: the limit counts different user ids, not mentions.
    EXPECT_EQ(c.mentions().size(), 21);
    EXPECT_EQ(c.mentions().last().userId, 3);

    // The mention the selection replaces does not count against the limit.
    const CircleCommentMentionRange first = c.mentions().first();
    // A bare caret inside user 1's mention is enough: inserting there breaks that mention. Users 2
    // to 20 remain, which makes 19, so user 21 fits as the twentieth.
    c.setValue({c.text(), first.start + 1, first.start + 1});
    EXPECT_TRUE(c.insertMention(author(21, QStringLiteral("u21"))));
    EXPECT_EQ(c.mentions().first().userId, 21);
}

TEST(CircleCommentTextTest, WithoutASelectionInsertsGoToTheEnd) {
    CircleCommentTextController c;
    c.setValue({QStringLiteral("开头"), -1, -1});
    // The returned 2 is where the inserted text begins, the length of the text before the insert.
    // The length afterwards would be 3.
    EXPECT_EQ(c.insertText(QStringLiteral("，")), 2);
    // An insert leaves a real selection behind, so -1 has to be set again before each one to test
    // the case without a selection.
    c.setValue({c.text(), -1, -1});
    c.insertEmoji(*CircleCommentEmojiCatalog::_byCode(QStringLiteral("basic/smile")));
    c.setValue({c.text(), -1, -1});
    ASSERT_TRUE(c.insertMention(author(8, QStringLiteral("阿青"))));
    EXPECT_EQ(c.text(), QStringLiteral("开头，") + token("basic/smile") + QStringLiteral("@阿青 "));
    EXPECT_EQ(c.value().selectionStart, c.text().size());
}

TEST(CircleCommentTextTest, TheDocumentSplitsTokensAndCountsWhatTheWriterSees) {
    const QString smile = token("basic/smile");
    const QString laugh = token("basic/laugh");
    struct Case {
        const char* name;
        QString text;
        QSet<QString> supported;
        QStringList parts; // type:text
        int length;
    };
    // A supported token counts as one: "hi" and a smile make 3. An unsupported one counts all its
    // units and becomes a text part of its own, not joined to the "hi" before it. A character
    // outside the BMP takes two UTF-16 units but counts as one, so "a😀b" is 3 and not 4.
    const QList<Case> cases = {
        {"a supported token", QStringLiteral("hi") + smile, {QStringLiteral("basic/smile")},
         {QStringLiteral("text:hi"), QStringLiteral("emoji:") + smile}, 3},
        {"nothing supported", QStringLiteral("hi") + smile, {},
         {QStringLiteral("text:hi"), QStringLiteral("text:") + smile}, 2 + int(smile.size())},
        {"adjacent tokens", smile + laugh, {QStringLiteral("basic/smile"), QStringLiteral("basic/laugh")},
         {QStringLiteral("emoji:") + smile, QStringLiteral("emoji:") + laugh}, 2},
        {"a character outside the BMP", QStringLiteral("a😀b"), {}, {QStringLiteral("text:a😀b")}, 3},
        {"empty", QString(), {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CircleCommentTextController controller;
        controller.setSupportedEmojiCodes(c.supported);
        controller.setText(c.text);
        QStringList parts;
        for (const CircleCommentPartEntity& p : controller.document().parts) {
            parts << p.type.value_or(QString()) + QLatin1Char(':') + p.text.value_or(QString());
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(controller.contentLength(), c.length);
    }
}

TEST(CircleCommentTextTest, MentionsBlanksAndEmojiCountAsTheWriterSeesThem) {
    CircleCommentTextController c;
    c.setSupportedEmojiCodes({QStringLiteral("basic/smile")});
    ASSERT_TRUE(c.insertMention(author(5, QStringLiteral("小鱼"))));
    c.insertText(QStringLiteral("你好"));
    c.insertEmoji(*CircleCommentEmojiCatalog::_byCode(QStringLiteral("basic/smile")));
    // "@小鱼" gives 3, the space behind it 1, "你好" 2 and the emoji 1.
    EXPECT_EQ(c.contentLength(), 7);
    const Json content = c.requestContent();
    // The space that insertMention adds opens the text part after the mention and is not part of
    // the mention's own text. The expected JSON is parsed and dumped again, so its line breaks do
    // not matter.
    EXPECT_EQ(content.dump(), Json::parse(R"({"version":1,"parts":[
        {"type":"mention","text":"@小鱼","userId":5},{"type":"text","text":" 你好"},
        {"type":"emoji","text":")" + token("basic/smile").toStdString() + R"(","code":"basic/smile"}]})").dump());

    // A range that no longer fits the text is left to the tail as text.
    c.setValue({QStringLiteral("@小"), 2, 2});
    EXPECT_TRUE(c.mentions().isEmpty());
    c.reset();
    EXPECT_EQ(c.value(), CircleCommentTextValue{});
    // An empty comment still carries its version and an empty list of parts.
    EXPECT_EQ(c.requestContent().dump(), R"({"version":1,"parts":[]})");
}
