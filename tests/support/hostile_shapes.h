#pragma once
// The shared table of hostile shapes: what a server or another writer may send that costs most
// to lay out or decode. Every view that shows outside text or pictures runs these in its tests
// and benches; hostileShapeViews() lists each view with the shapes it was run against, and a
// new view that shows outside text joins it.
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tvlo::test {

inline QString hostileRepeat(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace tvlo::test

struct HostileTextShape {
    const char* name;
    QString text;
    bool shortened; // holds a grapheme cluster too long to shape whole
};

// Text shapes of a name, a title or one paragraph: a 64 KB cluster of marks and of ZWJ, emoji
// sequences, right-to-left marks, a whitespace prefix, and long prose.
inline QList<HostileTextShape> hostileTextShapes() {
    using tvlo::test::hostileRepeat;
    const QString woman = QStringLiteral("\U0001F469");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    return {
        {"64 KB cluster of marks", QStringLiteral("a") + hostileRepeat(QStringLiteral("\u0301"), 32767), true},
        {"64 KB ZWJ chain", woman + hostileRepeat(QStringLiteral("\u200D") + woman, 10922), true},
        {"family emoji", hostileRepeat(family, 9000), false},
        {"RTL marks", hostileRepeat(QStringLiteral("\u200F\u05D0\u200F"), 20000), false},
        {"whitespace prefix", hostileRepeat(QStringLiteral(" \u3000\t"), 20000) + QStringLiteral("青山"), false},
        {"long text", hostileRepeat(QStringLiteral("他推开窗，夜色像一层薄纱落在院子里。"), 3000), false},
    };
}

// HTML of an article or post: one paragraph of `count` inline elements (<b>粗</b><span>细</span>
// alternating), `depth` nested tables followed by a paragraph, a paragraph of about `size`
// characters, and `count` paragraphs.
inline QString hostileInlineElements(int count) {
    return QStringLiteral("<p>") +
           tvlo::test::hostileRepeat(QStringLiteral("<b>粗</b><span>细</span>"), count / 2) + QStringLiteral("</p>");
}
inline QString hostileNestedTables(int depth, const QString& after) {
    QString html;
    for (int d = 0; d < depth; ++d) html += QStringLiteral("<table><tr><td>外%1</td><td>").arg(d);
    html += QStringLiteral("核心");
    for (int d = 0; d < depth; ++d) html += QLatin1String("</td></tr></table>");
    return html + QStringLiteral("<p>") + after + QStringLiteral("</p>");
}
inline QString hostileParagraphText(qsizetype size) {
    const QString sentence = QStringLiteral("他推开窗，夜色像一层薄纱落在院子里，远处传来更夫的梆子声，三更了。");
    QString text;
    text.reserve(size + sentence.size());
    while (text.size() < size) text += sentence;
    return text;
}
inline QString hostileParagraphs(int count) {
    QString html;
    for (int i = 0; i < count; ++i) html += QStringLiteral("<p>第%1段，夜色如水。</p>").arg(i);
    return html;
}

// Picture shapes: one of 48 MP, and 50 of 6000×4000 (a view's test shows a few of the many).
struct HostilePictureShape {
    const char* name;
    QSize size;
    int count;
};
inline QList<HostilePictureShape> hostilePictureShapes() {
    return {{"48 MP picture", QSize(8000, 6000), 1}, {"50 pictures of 6000×4000", QSize(6000, 4000), 50}};
}

// Each view that shows outside text or pictures, with the shapes its tests run (the test that
// runs them named after the view).
struct HostileShapeView {
    const char* view;
    const char* test;
    QStringList shapes;
};
inline QList<HostileShapeView> hostileShapeViews() {
    const QStringList text{"64 KB cluster of marks", "64 KB ZWJ chain", "family emoji", "RTL marks",
                           "whitespace prefix", "long text"};
    return {
        {"nicknames and profiles (UserNickname)", "view_kit ComponentTest.OutsideNamesOfEveryShape*, bench HostileShapes", text},
        {"topics, room and section names (StringUtil::boundedName)", "utils StringUtil.BoundedNames*", text},
        {"chat lines, notices and their names (SpellingChatMessageTile)", "rooms RoomChatListTest.ChatLinesAndNames*", text},
        {"articles (LearningArticleRichText)",
         "learning LearningLongArticle*, LearningArticleRichTextTest.LargePictures*, bench HostileShapes",
         text + QStringList{"200,000 inline elements", "one paragraph of 1 MB", "50,000 paragraphs", "nested tables",
                            "48 MP picture", "50 pictures of 6000×4000"}},
        {"post detail text (CircleSelectableText)", "circle CircleLongTextTest.*, bench HostileShapes",
         text + QStringList{"one paragraph of 1 MB", "10 MB"}},
        {"comments and replies (CircleCommentContent)",
         "circle CircleCommentShapesTest.*, CircleCommentContentTest.LargePictures*",
         QStringList{"64 KB cluster of marks", "64 KB ZWJ chain", "family emoji", "RTL marks", "48 MP picture",
                     "50 pictures of 6000×4000"}},
        {"flying comments and entry notices (_DanmakuBubble)",
         "rooms RoomFlyingTest.FlyingCommentsOfEveryHostileShape*", text},
        {"circle notices: message rows and detail (CircleMessageDialog)",
         "circle CircleMessageDialogTest.MessagesOfEveryHostileShape*", text},
        {"youth detail texts (YouthRichText)", "youth YouthRichTextTest.DetailTextOfEveryHostileShape*", text},
        {"circle profiles: name, city and bio (CircleUserProfileDialog)",
         "circle CircleProfileDialogTest.ProfilesOfEveryHostileShape*", text},
        {"the own record's popup (UserInfoDialog)", "account UserPopupTest.ANicknameOfEveryHostileShape*", text},
    };
}
