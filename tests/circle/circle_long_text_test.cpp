// Long outside text in the post detail and its comments. A post is shown whole, laid out in
// pieces of bounded size whatever the shape of its text, and so is a comment. The views stay
// usable (looked at in PNGs).
#include "circle_post_detail_fixture.h"
#include "circle_text_shapes.h"
#include "support/hostile_shapes.h"

#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/comments/circle_comment_panels.h"
#include "utils/string_util.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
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

// The text alone in a scrolling column of the detail's width, shown.
std::unique_ptr<QScrollArea> circleShownInColumn(CircleSelectableText* text) {
    auto column = std::make_unique<QScrollArea>();
    column->setWidgetResizable(true);
    auto* inner = new QWidget;
    (new QVBoxLayout(inner))->addWidget(text);
    column->setWidget(inner);
    column->resize(780, 900);
    column->show();
    return column;
}

} // namespace

class CircleLongTextTest : public CirclePostDetailTest {};

TEST_F(CircleLongTextTest, AMegabytePostIsShownWholeAndItsLastParagraphScrolledToAndCopied) {
    signOut();
    const QString last = QStringLiteral("尾声：灯灭了，故事到这里就讲完了。");
    const QString content = circleLongText(1 << 20) + last;
    const Json p = postJson(190, "2", {{"content", content.toStdString()}});
    serveDetail(p);
    ASSERT_NE(open(190, p), nullptr);
    tvlo::test::capturePng(window.get(), QStringLiteral("circle_detail_long_post"));
    // The detail builds its views again as its state settles: the text shown in the end.
    settle();
    QPointer<CircleSelectableText> text = shown<CircleSelectableText>("detailContent");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->plainText(), content);
    ASSERT_TRUE(waitUntil([&] { return text && text->isLaidOut(); }));
    // Scrolled to the bottom, the last line stands in the view and copies.
    QScrollArea* column = nullptr;
    for (QScrollArea* area : detail()->findChildren<QScrollArea*>()) {
        if (area->widget() && area->widget()->isAncestorOf(text)) column = area;
    }
    ASSERT_NE(column, nullptr);
    const QPoint lastLine(4, text->height() - 12);
    column->ensureVisible(0, text->mapTo(column->widget(), lastLine).y(), 0, 40);
    settle();
    const int bottomInView = text->mapTo(column->viewport(), lastLine).y();
    EXPECT_GE(bottomInView, 0);
    EXPECT_LT(bottomInView, column->viewport()->height());
    QTest::mousePress(text, Qt::LeftButton, Qt::NoModifier, lastLine);
    const QPointF past(40, text->height() + 20);
    QMouseEvent move(QEvent::MouseMove, past, text->mapToGlobal(past), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text, &move);
    QTest::mouseRelease(text, Qt::LeftButton, Qt::NoModifier, past.toPoint());
    EXPECT_TRUE(last.endsWith(text->copiedText())) << text->copiedText().toStdString();
    EXPECT_FALSE(text->copiedText().isEmpty());
    tvlo::test::capturePng(window.get(), QStringLiteral("circle_detail_long_post_end"));
}

TEST_F(CircleLongTextTest, TextOfEveryShapeIsLaidOutInBoundedPiecesAndShownWhole) {
    QList<HostileTextShape> cases = hostileTextShapes();
    cases.append({"one megabyte line", circleRepeated(QStringLiteral("夜色如水"), 1 << 18), false});
    cases.append({"letters without a space", circleRepeated(QStringLiteral("a"), 200000), false});
    for (const HostileTextShape& c : cases) {
        auto* text = new CircleSelectableText(c.text, 15.5, QFont::Normal, 1.72, Qt::black);
        const auto column = circleShownInColumn(text);
        ASSERT_TRUE(waitUntil([&] { return text->isLaidOut(); }, 60000)) << c.name;
        // No layout was given more than a few hundred characters.
        EXPECT_LE(text->largestPiece(), 640) << c.name;
        text->setSelection(0, int(CircleSelectableText::breakableText(
                                      StringUtil::shortenedClusters(c.text)).size()));
        // A cluster too long to shape shows shortened, marked by an ellipsis, and copies whole.
        EXPECT_EQ(text->copiedText(), c.text) << c.name;
        EXPECT_EQ(text->selectedText().contains(QChar(0x2026)), c.shortened) << c.name;
        // A part of the cut cluster copies it whole as well.
        if (c.shortened) {
            text->setSelection(1, 2);
            EXPECT_EQ(text->copiedText(), c.text) << c.name;
        }
    }
}

TEST_F(CircleLongTextTest, ATenMegabytePostPutsItsFirstScreenInFirstAndTheRestInPieces) {
    const QString last = QStringLiteral("尾声：灯灭了。");
    const QString content = circleLongText(10 << 20) + last;
    auto* text = new CircleSelectableText(content, 15.5, QFont::Normal, 1.72, Qt::black);
    // Made, it has made ready no more than its first screen needs.
    EXPECT_LT(text->preparedLength(), 256 * 1024);
    const auto column = circleShownInColumn(text);
    EXPECT_GE(text->laidOutHeight(), 600);
    EXPECT_LT(text->preparedLength(), 256 * 1024);
    // The rest comes as the layout reaches it, to the last line, and copies whole. The slices go
    // on by themselves; the test then takes the rest at once, as select-all does, rather than wait
    // out some twenty seconds of slices on a loaded machine.
    const qsizetype first = text->preparedLength();
    ASSERT_TRUE(waitUntil([&] { return text->preparedLength() > first; }));
    text->finishLayout();
    ASSERT_TRUE(text->isLaidOut());
    EXPECT_EQ(text->preparedLength(), content.size());
    EXPECT_LE(text->largestPiece(), 640);
    QTest::keySequence(text, QKeySequence::SelectAll);
    EXPECT_TRUE(text->copiedText() == content);
}

TEST_F(CircleLongTextTest, AScreenOfEmojiIsDrawnAFewLinesAPaintAndShownWhole) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QString content;
    for (int i = 0; i < 9000; ++i) content += family;
    auto* text = new CircleSelectableText(content, 15.5, QFont::Normal, 1.72, Qt::black);
    const auto column = circleShownInColumn(text);
    ASSERT_TRUE(waitUntil([&] { return text->isLaidOut(); }, 60000));
    column->repaint();
    ASSERT_TRUE(waitUntil([&] { return !text->isDrawPending(); }));
    // A screen holds about 1,300 of them; one paint drew at most a few lines' worth.
    EXPECT_GT(text->largestColourPaint(), 0);
    EXPECT_LE(text->largestColourPaint(), 180);
    // Every line in view is drawn, down to the bottom of the window.
    const QImage shot = column->viewport()->grab().toImage();
    int inked = 0;
    for (int y = shot.height() - 160; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); x += 2) inked += qGray(shot.pixel(x, y)) < 128;
    }
    EXPECT_GT(inked, 2000);
    tvlo::test::capturePng(column.get(), QStringLiteral("circle_detail_family_emoji"));
}

TEST_F(CircleLongTextTest, APostOfTheLongestLengthAWriterSendsIsShownWhole) {
    signOut();
    const QString content = circleLongText(15000).left(15000);
    const Json p = postJson(191, "2", {{"content", content.toStdString()}});
    serveDetail(p);
    ASSERT_NE(open(191, p), nullptr);
    auto* text = shown<CircleSelectableText>("detailContent");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->plainText(), content.trimmed());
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

TEST_F(CircleLongTextTest, ACommentPageWithA300KbCommentShowsEveryCommentWhole) {
    // One plain comment of 300 KB with nested markup text (text, never parsed), one of 2,000
    // rich parts, one short.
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
    QList<QPointer<CircleCommentContent>> views;
    for (CircleCommentContent* view : allShown<CircleCommentContent>(QStringLiteral("commentContent"))) views << view;
    ASSERT_EQ(views.size(), 3);
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(views.begin(), views.end(), [](const auto& v) { return v && v->isLaidOut(); });
    }, 60000));
    const QHash<qint64, QString> sources{{41, plain}, {42, richText}, {43, QStringLiteral("写得好")}};
    for (const auto& view : views) {
        const qint64 id = view->comment().id.value_or(0);
        EXPECT_EQ(view->plainText(), sources.value(id)) << id;
        EXPECT_LE(view->largestBlock(), circleTextPieceChars) << id;
    }
    tvlo::test::capturePng(window.get(), QStringLiteral("circle_detail_long_comments"));
}

TEST_F(CircleLongTextTest, ALongPostIsLaidOutInSlicesAndSelectsAndCopiesWhole) {
    const QString content = circleLongText(20000).left(20000);
    auto* text = new CircleSelectableText(content, 15.5, QFont::Normal, 1.72, Qt::black);
    const auto column = circleShownInColumn(text);
    // Shown, it has laid out the lines of its first screen, not the whole text.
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
