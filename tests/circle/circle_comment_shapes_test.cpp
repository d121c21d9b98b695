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
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
        EXPECT_GT(view->textView()->height(), 0);
        delete view;
    }
}
