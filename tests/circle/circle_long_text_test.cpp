// Long outside text in the post detail and its comments: past a bound far above what the
// composers send, the start is shown with "…" and a note under it; up to the bound the text
// is shown whole and without a note. The views stay usable (looked at in PNGs).
#include "circle_post_detail_fixture.h"

#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/comments/circle_comment_panels.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Lines of prose with markup-looking text in them, about `size` characters.
QString circleLongText(qsizetype size, bool nestedMarkup = false) {
    const QString line = QStringLiteral("他推开窗，夜色像一层薄纱落在院子里，远处传来更夫的梆子声。\n");
    QString out;
    out.reserve(size + 64);
    int depth = 0;
    while (out.size() < size) {
        if (nestedMarkup && depth < 5000) {
            out += QStringLiteral("<div><b><i>");
            depth += 3;
        }
        out += line;
    }
    return out;
}

} // namespace

class CircleLongTextTest : public CirclePostDetailTest {};

TEST_F(CircleLongTextTest, AMegabytePostShowsItsStartCutWithANote) {
    signOut();
    const QString content = circleLongText(1 << 20);
    const Json p = postJson(190, "2", {{"content", content.toStdString()}});
    serveDetail(p);
    ASSERT_NE(open(190, p), nullptr);
    auto* text = shown<CircleSelectableText>("detailContent");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isCut());
    const QString shownText = text->plainText();
    EXPECT_EQ(shownText.size(), CircleSelectableText::maxChars + 1);
    EXPECT_TRUE(shownText.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(content.startsWith(shownText.chopped(1)));
    auto* note = shown<QLabel>("detailContentCutNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("内容过长，仅显示前 20000 字"));
    tvlo::test::capturePng(window.get(), QStringLiteral("circle_detail_long_post"));
    // The end of the cut text with its note, scrolled to.
    for (QScrollArea* area : detail()->findChildren<QScrollArea*>()) {
        if (area->widget() && area->widget()->isAncestorOf(note)) area->ensureWidgetVisible(note);
    }
    settle();
    tvlo::test::capturePng(window.get(), QStringLiteral("circle_detail_long_post_end"));
}

TEST_F(CircleLongTextTest, APostOfTheLongestLengthAWriterSendsIsShownWhole) {
    signOut();
    const QString content = circleLongText(15000).left(15000);
    const Json p = postJson(191, "2", {{"content", content.toStdString()}});
    serveDetail(p);
    ASSERT_NE(open(191, p), nullptr);
    auto* text = shown<CircleSelectableText>("detailContent");
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->isCut());
    EXPECT_EQ(text->plainText(), content.trimmed());
    EXPECT_EQ(shown<QLabel>("detailContentCutNote"), nullptr);
}

TEST_F(CircleLongTextTest, ALongRunWithoutSpacesWrapsInsideTheColumnAndCopiesAsTyped) {
    signOut();
    const QString run = QString(400, QLatin1Char('a')) + QStringLiteral("https://example.test/") + QString(200, QLatin1Char('9'));
    const QString content = QStringLiteral("开头 ") + run + QStringLiteral(" 结尾");
    const Json p = postJson(192, "2", {{"content", content.toStdString()}});
    serveDetail(p);
    ASSERT_NE(open(192, p), nullptr);
    auto* text = shown<CircleSelectableText>("detailContent");
    ASSERT_NE(text, nullptr);
    // It fits the column it stands in, taking several lines.
    ASSERT_NE(text->parentWidget(), nullptr);
    EXPECT_LE(text->geometry().right(), text->parentWidget()->width());
    EXPECT_LE(text->minimumSizeHint().width(), text->parentWidget()->width());
    EXPECT_GT(text->height(), 4 * text->fontMetrics().height());
    tvlo::test::capturePng(window.get(), QStringLiteral("circle_detail_long_run"));

    text->setSelection(0, int(CircleSelectableText::breakableText(text->plainText()).size()));
    EXPECT_EQ(text->copiedText(), content);
    QTest::keySequence(text, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), content);
    // Short runs and Chinese text are left as they are.
    EXPECT_EQ(CircleSelectableText::breakableText(QStringLiteral("他推开窗 hello")), QStringLiteral("他推开窗 hello"));
}

TEST_F(CircleLongTextTest, ACommentPageWithA300KbCommentShowsItCutAndTheOthersWhole) {
    // One plain comment of 300 KB with nested markup text, one of 2,000 rich parts, one short.
    const QString plain = circleLongText(300 * 1024, true);
    Json parts = Json::array();
    QString richText;
    for (int i = 0; i < 2000; ++i) {
        const QString piece = circleLongText(150).left(150);
        parts.push_back(Json{{"type", "text"}, {"text", piece.toStdString()}});
        richText += piece;
    }
    answer("/app/circle/comment/config", ok(Json{{"version", 1}, {"emojiPacks", Json::array()}}));
    answer("/app/circle/post/3/comments",
           page(1, 1,
                Json::array({Json{{"id", 41}, {"postId", 3}, {"content", plain.toStdString()},
                                  {"author", {{"id", 20}, {"nick", "青山"}}}},
                             Json{{"id", 42}, {"postId", 3}, {"content", richText.toStdString()},
                                  {"richContent", {{"version", 1}, {"parts", parts}}},
                                  {"author", {{"id", 21}, {"nick", "远山"}}}},
                             Json{{"id", 43}, {"postId", 3}, {"content", "写得好"}, {"author", {{"id", 22}}}}})));
    serveDetail(postJson(3, "2"));
    signIn(me);
    CirclePostDetailDialogContent* d = open(3);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitUntil([&] { return d->commentList()->comments().size() == 3; }));
    settle();
    const QList<CircleCommentContent*> views = allShown<CircleCommentContent>(QStringLiteral("commentContent"));
    ASSERT_EQ(views.size(), 3);
    struct Case {
        const QString& source;
        bool cut;
    };
    const QString shortText = QStringLiteral("写得好");
    const Case cases[] = {{plain, true}, {richText, true}, {shortText, false}};
    for (int i = 0; i < 3; ++i) {
        CircleCommentContent* view = views[i];
        const QString shownText = view->plainText();
        EXPECT_EQ(view->isCut(), cases[i].cut) << i;
        EXPECT_EQ(view->cutNote()->isVisibleTo(view), cases[i].cut) << i;
        if (!cases[i].cut) {
            EXPECT_EQ(shownText, cases[i].source);
            continue;
        }
        EXPECT_EQ(view->cutNote()->text(), QStringLiteral("评论过长，仅显示前 3000 字"));
        // Line breaks are block ends in the document: compare without them.
        QString expected = cases[i].source.left(CircleCommentContent::maxShownChars);
        EXPECT_EQ(QString(shownText).remove(u'\n'), expected.remove(u'\n') + QStringLiteral("…")) << i;
    }
    // The markup is text, never parsed.
    EXPECT_TRUE(views[0]->plainText().contains(QStringLiteral("<div><b><i>")));
    tvlo::test::capturePng(window.get(), QStringLiteral("circle_detail_long_comments"));
}

TEST_F(CircleLongTextTest, ALongPostIsLaidOutInSlicesAndSelectsAndCopiesWhole) {
    const QString content = circleLongText(CircleSelectableText::maxChars).left(CircleSelectableText::maxChars);
    auto* text = new CircleSelectableText(content, 15.5, QFont::Normal, 1.72, Qt::black);
    auto column = std::make_unique<QScrollArea>();
    column->setWidgetResizable(true);
    auto* inner = new QWidget;
    (new QVBoxLayout(inner))->addWidget(text);
    column->setWidget(inner);
    column->resize(780, 900);
    column->show();
    // Shown, it has laid out the lines of its first screen, not the whole text.
    EXPECT_FALSE(text->isCut());
    EXPECT_GE(text->laidOutHeight(), 600);
    EXPECT_FALSE(text->isLaidOut());
    ASSERT_TRUE(waitUntil([&] { return text->isLaidOut(); }));
    settle();
    EXPECT_EQ(text->heightForWidth(text->width()), int(std::ceil(text->laidOutHeight())));
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    // Built again (the detail does so on every change of the post), it is as tall at once.
    CircleSelectableText again(content, 15.5, QFont::Normal, 1.72, Qt::black);
    EXPECT_EQ(again.heightForWidth(text->width()), text->heightForWidth(text->width()));
    // A drag from the first character to past the last selects it all; nothing is lost.
    QTest::mousePress(text, Qt::LeftButton, Qt::NoModifier, QPoint(1, 5));
    const QPointF past(40, text->height() + 20);
    QMouseEvent move(QEvent::MouseMove, past, text->mapToGlobal(past), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text, &move);
    QTest::mouseRelease(text, Qt::LeftButton, Qt::NoModifier, past.toPoint());
    EXPECT_EQ(text->copiedText(), content);
    // A drag over the first line selects its start.
    QTest::mousePress(text, Qt::LeftButton, Qt::NoModifier, QPoint(1, 5));
    QMouseEvent short_(QEvent::MouseMove, QPointF(60, 5), text->mapToGlobal(QPointF(60, 5)), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(text, &short_);
    QTest::mouseRelease(text, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    EXPECT_FALSE(text->copiedText().isEmpty());
    EXPECT_TRUE(content.startsWith(text->copiedText()));
    QTest::keySequence(text, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), text->copiedText());
}
