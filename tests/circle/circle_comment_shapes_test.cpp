// Comment text of any shape and length: shown whole (a grapheme cluster too long to shape
// shortened), laid out a bounded amount at a time, and copied as it was sent.
#include "circle_fixture.h"

#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "utils/string_util.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace {

QString repeated(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

} // namespace

class CircleCommentShapesTest : public CircleTest {};

TEST_F(CircleCommentShapesTest, EveryShapeIsShownWholeInBoundedPiecesAndCopiesAsSent) {
    const QString woman = QStringLiteral("\U0001F469");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString prose = QStringLiteral("他推开窗，夜色像一层薄纱落在院子里，远处传来更夫的梆子声。<div><b>\n");
    struct Case {
        const char* name;
        QString text;
        bool shortened; // holds a cluster too long to show whole
    };
    const Case cases[] = {
        {"combining marks", QStringLiteral("a") + repeated(QStringLiteral("\u0301"), 19999), true},
        {"ZWJ chain", woman + repeated(QStringLiteral("\u200D") + woman, 10000), true},
        {"family emoji", repeated(family, 9000), false},
        {"RTL marks", repeated(QStringLiteral("\u200F\u05D0\u200F"), 20000), false},
        {"a long line without breaks", repeated(QStringLiteral("a"), 200000), false},
        {"300 KB of lines", repeated(prose, 300 * 1024 / int(prose.size())), false},
    };
    CircleCommentTextStyle style;
    style.fontSize = 13.5;
    for (const Case& c : cases) {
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
            EXPECT_LE(expected.size(), StringUtil::maxClusterUnits);
            EXPECT_TRUE(c.text.startsWith(expected));
        }
        EXPECT_EQ(view->plainText(), expected);
        view->textView()->selectAll();
        view->textView()->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
        EXPECT_GT(view->textView()->height(), 0);
        delete view;
    }
}
