// Comment text of any shape and length: shown whole (a grapheme cluster too long to shape
// shortened), laid out a bounded amount at a time, and copied as it was sent.
#include "circle_fixture.h"
#include "circle_text_shapes.h"

#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "utils/string_util.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

class CircleCommentShapesTest : public CircleTest {};

TEST_F(CircleCommentShapesTest, EveryShapeIsShownWholeInBoundedPiecesAndCopiesAsSent) {
    const QString prose = QStringLiteral("他推开窗，夜色像一层薄纱落在院子里，远处传来更夫的梆子声。<div><b>\n");
    QList<CircleTextShape> cases = circleTextShapes();
    cases.append({"a long line without breaks", circleRepeated(QStringLiteral("a"), 200000), false});
    cases.append({"300 KB of lines", circleRepeated(prose, 300 * 1024 / int(prose.size())), false});
    CircleCommentTextStyle style;
    style.fontSize = 13.5;
    for (const CircleTextShape& c : cases) {
        SCOPED_TRACE(c.name);
        CircleCommentEntity comment;
        comment.id = 1;
        comment.content = c.text;
        QPointer<CircleCommentContent> view = new CircleCommentContent(comment, style, {}, false, {}, window.get(), 500);
        view->resize(500, view->heightForWidth(500));
        view->show();
        // Built, it holds its first piece, not the whole text.
        EXPECT_LE(view->largestSlice(), CircleCommentContent::firstSliceChars + circleTextPieceChars);
        ASSERT_TRUE(waitUntil([&] { return view && view->isLaidOut(); }, 60000));
        // No block was laid out with more than a piece, no turn put in more than a few.
        EXPECT_LE(view->largestBlock(), circleTextPieceChars + 1);
        EXPECT_LE(view->largestSlice(), 5 * circleTextPieceChars);
        const QString expected = c.shortened ? StringUtil::shortenedClusters(c.text) : c.text;
        if (c.shortened) {
            // Shown cut, with an ellipsis after the cut.
            EXPECT_LE(expected.size(), StringUtil::maxClusterUnits + 1);
            EXPECT_TRUE(expected.endsWith(QChar(0x2026)));
            EXPECT_TRUE(c.text.startsWith(expected.chopped(1)));
        }
        EXPECT_EQ(view->plainText(), expected);
        view->textView()->selectAll();
        view->textView()->copy();
        // A shortened cluster copies whole.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text);
        EXPECT_GT(view->textView()->height(), 0);
        delete view;
    }
}

TEST_F(CircleCommentShapesTest, ASelectionTouchingAShortenedClusterCopiesItWhole) {
    const QString marks = QStringLiteral("a") + circleRepeated(QStringLiteral("\u0301"), 32767);
    const QString zwj = QStringLiteral("\U0001F469") + circleRepeated(QStringLiteral("\u200D\U0001F469"), 100);
    CircleCommentEntity comment;
    comment.id = 1;
    // Two equal clusters side by side stay two; a line feed between clusters is kept.
    comment.content = QStringLiteral("开头") + marks + marks + QStringLiteral("\n") + zwj + QStringLiteral("结尾");
    QPointer<CircleCommentContent> view = new CircleCommentContent(comment, {}, {}, false, {}, window.get(), 500);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view && view->isLaidOut(); }, 60000));
    const QString shown = view->plainText();
    const qsizetype shortMarks = StringUtil::shortenedClusters(marks).size();
    ASSERT_EQ(shown.size(), 2 + 2 * shortMarks + 1 + StringUtil::shortenedClusters(zwj).size() + 2);
    const struct {
        int from, to;
        QString copied;
    } cases[] = {
        {0, int(shown.size()), *comment.content},
        {1, 3, QStringLiteral("头") + marks},                      // the cluster's first unit
        {int(2 + shortMarks - 1), int(2 + shortMarks + 1), marks + marks}, // the ellipsis of one, the start of the next
        {int(2 + 2 * shortMarks), int(2 + 2 * shortMarks + 2), QStringLiteral("\n") + zwj},
        {int(shown.size()) - 2, int(shown.size()), QStringLiteral("结尾")},
    };
    for (const auto& c : cases) {
        QTextCursor selection(view->textView()->document());
        selection.setPosition(c.from);
        selection.setPosition(c.to, QTextCursor::KeepAnchor);
        view->textView()->setTextCursor(selection);
        view->textView()->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied) << c.from << "-" << c.to;
    }
    delete view;
}
