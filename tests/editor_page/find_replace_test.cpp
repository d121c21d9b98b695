// The chapter's find and replace box on the real editor page: matching, stepping, replacing
// through the pane's undo history, the box's placement and drags, and the pane's scrolling to a
// range of its body.
#include "editor_page_fixture.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_search_box_widget.h"
#include "support/log_catcher.h"
#include "support/accessibility_walk.h"
#include "support/png_capture.h"
#include "widget/press_control.h"
#include "widget/text_fields.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <cmath>

namespace {
using Control = EditorSearchBoxWidget::Control;

class FindReplaceTest : public EditorPageTest {
protected:
    EditorSearchBoxLogic* box() const { return ServiceLocator::instance().find<EditorSearchBoxLogic>(); }
    EditorSearchBoxWidget* boxView() const { return page->findChild<EditorSearchBoxWidget*>(); }
    EditorBodyWidget* body() const { return page->findChild<EditorBodyWidget*>(); }

    // Opens the editor on a chapter holding the text.
    void openOn(const QString& text) {
        addChapter("cf", "查找章", "");
        tvlo::test::runSync(base.rawUpdate("UPDATE book_chapter SET content=? WHERE id='cf'",
                                           tvlo::db::sqlArgs(text.toStdString())));
        setRecentChapter("cf");
        openEditor();
        ASSERT_TRUE(waitForChapter("cf"));
        // The page is on screen and laid out (a long chapter lazily, in steps).
        ASSERT_TRUE(tvlo::test::waitUntil(
            [this] {
                return body()->pageScroll()->isVisible() && body()->pageScroll()->viewport()->height() > 200 &&
                       body()->bodyField()->isLaidOut();
            },
            20'000));
        pump();
    }
    void search(const QString& word) {
        if (!box()->isShown()) {
            box()->openSearchBox();
        }
        boxView()->searchField()->edit()->setText(word);
        pump();
    }
    // No scroll animation of the page runs (they run in real time).
    bool scrollSettled() const {
        for (const QVariantAnimation* a : body()->findChildren<QVariantAnimation*>()) {
            if (a->state() == QAbstractAnimation::Running) {
                return false;
            }
        }
        return true;
    }
    QList<TextRange> ranges() const {
        QList<TextRange> out;
        for (const RichTextAnnotation& a : box()->searchAnnotations()) {
            out << a.range;
        }
        return out;
    }
    void setBody(const QString& text, int caret) {
        pane()->contentController().setValue(TextEditingValue::of(text, caret));
        pump();
    }
};
} // namespace

TEST_F(FindReplaceTest, MatchesAreExactCaseSensitiveAndDoNotOverlap) {
    openOn(QStringLiteral("aaaa Aa"));
    ASSERT_TRUE(boxView()->isHidden());
    page->topBar()->item("findReplace")->click();
    pump();
    ASSERT_TRUE(box()->isShown());
    EXPECT_TRUE(boxView()->isVisible());
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return boxView()->searchField()->edit()->hasFocus(); }));

    // An empty field: nothing found, every button inactive.
    EXPECT_EQ(box()->counterText(), "0/0");
    EXPECT_FALSE(box()->hasMatches());
    EXPECT_FALSE(box()->hasCurrentMatch());

    const struct {
        const char* word;
        QList<TextRange> found;
    } rows[] = {{"aa", {{0, 2}, {2, 4}}},
                {"a", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {6, 7}}},
                {"Aa", {{5, 7}}},
                {" ", {{4, 5}}},
                {"b", {}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.word);
        search(QString::fromUtf8(r.word));
        EXPECT_EQ(ranges(), r.found);
        // The pane shows the same matches while the box is open.
        EXPECT_TRUE(pane()->contentController().isEnableSearch());
        EXPECT_EQ(pane()->contentController().searchAnnotations().size(), r.found.size());
    }
    // "a" in "Aa" alone.
    setBody(QStringLiteral("Aa"), 0);
    search(QStringLiteral("a"));
    EXPECT_EQ(ranges(), (QList<TextRange>{{1, 2}}));
}

TEST_F(FindReplaceTest, ANewTextMakesItsFirstMatchCurrentAndSteppingWrapsAround) {
    openOn(QStringLiteral("甲乙 甲丙 甲丁"));
    setBody(pane()->contentController().text(), 7);
    search(QStringLiteral("甲"));
    // Wherever the caret was, the first match is current and the caret goes to its end.
    EXPECT_EQ(box()->counterText(), "1/3");
    EXPECT_EQ(pane()->contentController().selection(), TextSelection::collapsed(1));
    EXPECT_EQ(pane()->contentController().searchAnnotationIndex(), 0);

    box()->selectPrev();
    EXPECT_EQ(box()->counterText(), "3/3");
    EXPECT_EQ(pane()->contentController().selection(), TextSelection::collapsed(7));
    box()->selectNext();
    EXPECT_EQ(box()->counterText(), "1/3");

    // The caret picks the match it stands in; outside every match the index stays.
    pane()->contentController().setSelection(TextSelection::collapsed(4));
    EXPECT_EQ(box()->counterText(), "2/3");
    pane()->contentController().setSelection(TextSelection::collapsed(5));
    EXPECT_EQ(box()->counterText(), "2/3");
}

TEST_F(FindReplaceTest, AdjacentMatchesStepBothWaysAndTheCaretOnTheirBoundaryPicksTheSecond) {
    openOn(QStringLiteral("aaaa"));
    search(QStringLiteral("aa"));
    // The caret lands on 2, the end of the first match and the start of the second: the box's
    // own move keeps the first current, and stepping back is not undone by it.
    EXPECT_EQ(box()->counterText(), "1/2");
    box()->selectNext();
    EXPECT_EQ(box()->counterText(), "2/2");
    box()->selectPrev();
    EXPECT_EQ(box()->counterText(), "1/2");
    EXPECT_EQ(pane()->contentController().selection(), TextSelection::collapsed(2));
    // The writer's caret on the boundary makes the later match current.
    pane()->contentController().setSelection(TextSelection::collapsed(1));
    pane()->contentController().setSelection(TextSelection::collapsed(2));
    EXPECT_EQ(box()->counterText(), "2/2");
}

TEST_F(FindReplaceTest, EditsKeepTheIndexInsideTheMatches) {
    openOn(QStringLiteral("猫 猫 猫"));
    search(QStringLiteral("猫"));
    box()->selectPrev();
    ASSERT_EQ(box()->counterText(), "3/3");
    // The last match goes: the index moves to the new last one.
    setBody(QStringLiteral("猫 猫 狗"), 5);
    EXPECT_EQ(box()->counterText(), "2/2");
    setBody(QStringLiteral("狗"), 1);
    EXPECT_EQ(box()->counterText(), "0/0");
    EXPECT_EQ(box()->currentAnnotationIndex(), 0);
    EXPECT_FALSE(box()->hasMatches());
}

TEST_F(FindReplaceTest, ReplacingIsOneUndoStepAndFindsWhatTheReplacementHolds) {
    openOn(QStringLiteral("猫和猫和猫"));
    search(QStringLiteral("猫"));
    box()->selectNext();
    boxView()->replaceField()->edit()->setText(QStringLiteral("大猫"));
    const int undos = pane()->undoCount();
    QTest::mouseClick(boxView(), Qt::LeftButton, {}, boxView()->controlRect(Control::replace).center());
    pump();
    EXPECT_EQ(pane()->contentController().text(), "猫和大猫和猫");
    EXPECT_EQ(pane()->undoCount(), undos + 1);
    // The replacement is selected, and its own occurrence is found; the index keeps its number.
    EXPECT_EQ(pane()->contentController().selection(), (TextSelection{2, 4}));
    EXPECT_EQ(ranges(), (QList<TextRange>{{0, 1}, {3, 4}, {5, 6}}));
    EXPECT_EQ(box()->counterText(), "2/3");
    pane()->undo();
    pump();
    EXPECT_EQ(pane()->contentController().text(), "猫和猫和猫");

    // An empty replacement deletes every occurrence in one step; one undo brings them back.
    boxView()->replaceField()->edit()->clear();
    QTest::mouseClick(boxView(), Qt::LeftButton, {}, boxView()->controlRect(Control::replaceAll).center());
    pump();
    EXPECT_EQ(pane()->contentController().text(), "和和");
    EXPECT_EQ(box()->counterText(), "0/0");
    pane()->undo();
    pump();
    EXPECT_EQ(pane()->contentController().text(), "猫和猫和猫");
    EXPECT_EQ(ranges().size(), 3);

    // Replacing all with a text holding the word finds the new occurrences.
    boxView()->replaceField()->edit()->setText(QStringLiteral("小猫"));
    box()->replaceAll();
    pump();
    EXPECT_EQ(pane()->contentController().text(), "小猫和小猫和小猫");
    EXPECT_EQ(ranges(), (QList<TextRange>{{1, 2}, {4, 5}, {7, 8}}));
    EXPECT_EQ(pane()->contentController().searchAnnotations().size(), 3);
}

TEST_F(FindReplaceTest, ClosingEmptiesTheFieldsAndHighlightsAndReopeningSearchesAgain) {
    openOn(QStringLiteral("云与云"));
    search(QStringLiteral("云"));
    boxView()->replaceField()->edit()->setText(QStringLiteral("雨"));
    ASSERT_EQ(box()->counterText(), "1/2");
    // Pointer activity on the box counts as work on the search surface.
    auto* reminder = ServiceLocator::instance().find<EditorFishingReminderLogic>();
    EXPECT_EQ(reminder->activeSurface(), EditorWorkSurface::search);
    reminder->activateSurface(EditorWorkSurface::mainDocument);
    QTest::mouseClick(boxView()->searchField()->edit(), Qt::LeftButton);
    EXPECT_EQ(reminder->activeSurface(), EditorWorkSurface::search);

    QTest::mouseClick(boxView(), Qt::LeftButton, {}, boxView()->controlRect(Control::close).center());
    pump();
    EXPECT_EQ(reminder->activeSurface(), EditorWorkSurface::mainDocument);
    EXPECT_FALSE(box()->isShown());
    EXPECT_TRUE(boxView()->isHidden());
    EXPECT_TRUE(boxView()->searchField()->edit()->text().isEmpty());
    EXPECT_TRUE(boxView()->replaceField()->edit()->text().isEmpty());
    EXPECT_FALSE(pane()->contentController().isEnableSearch());
    // Closed, the box ignores the field and the body.
    setBody(QStringLiteral("云云云"), 0);
    EXPECT_FALSE(box()->hasMatches());

    page->topBar()->item("findReplace")->click();
    search(QStringLiteral("云"));
    EXPECT_EQ(box()->counterText(), "1/3");
    EXPECT_TRUE(pane()->contentController().isEnableSearch());
}

TEST_F(FindReplaceTest, TheBoxIsCentredKeepsItsFractionsAndDragsStayInsideTheArea) {
    openOn(QStringLiteral("第一段有字。\n第二段有字。"));
    search(QStringLiteral("有字"));
    EditorSearchBoxWidget* view = boxView();
    QWidget* area = view->parentWidget();
    EXPECT_EQ(view->size(), QSize(300, 180));
    const QPoint centred(int(std::lround((area->width() - 300) / 2.0)),
                         int(std::lround((area->height() - 180) / 2.0)));
    EXPECT_EQ(view->pos(), centred);
    tvlo::test::capturePng(window.get(), QStringLiteral("find_replace_box"));

    // A drag moves the box with the pointer and stops at the area's edges.
    const QPoint grip = view->rect().topLeft() + QPoint(150, 40);
    const QPoint start = view->mapTo(window.get(), grip);
    QTest::mousePress(view, Qt::LeftButton, {}, grip);
    auto moveTo = [&](QPoint windowPos) { QTest::mouseMove(view, view->mapFrom(window.get(), windowPos)); };
    moveTo(start + QPoint(5, 5));
    moveTo(start + QPoint(-40, 30));
    EXPECT_EQ(view->pos(), centred + QPoint(-40, 30));
    moveTo(start + QPoint(-5000, -5000));
    EXPECT_EQ(view->pos(), QPoint(0, 0));
    moveTo(start + QPoint(5000, 5000));
    EXPECT_EQ(view->pos(), QPoint(area->width() - 300, area->height() - 180));
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->mapFrom(window.get(), start + QPoint(5000, 5000)));
    EXPECT_TRUE(box()->isShown()); // a drag taps nothing

    // A narrower area (a sidebar opening) keeps the box inside, its counter and buttons shown;
    // the text and the caret are as they were.
    const TextEditingValue before = pane()->contentController().value();
    window->resize(1000, 700);
    pump();
    EXPECT_EQ(view->pos(), QPoint(area->width() - 300, area->height() - 180));
    for (Control c : {Control::close, Control::next, Control::previous}) {
        EXPECT_TRUE(area->rect().contains(QRect(view->mapTo(area, view->controlRect(c).topLeft()),
                                                view->controlRect(c).size())));
    }
    EXPECT_EQ(pane()->contentController().value(), before);

    // Inside the area, a resize keeps the fractions, and a later drag starts where the box is.
    const QPoint middle = view->mapTo(window.get(), grip);
    QTest::mousePress(view, Qt::LeftButton, {}, grip);
    moveTo(middle + QPoint(5, 5));
    moveTo(middle + QPoint(-300, -200));
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->mapFrom(window.get(), middle + QPoint(-300, -200)));
    const QPointF ratio = box()->boxOffsetRatio();
    window->resize(1280, 800);
    pump();
    EXPECT_NEAR(view->x(), ratio.x() * area->width(), 1);
    EXPECT_NEAR(view->y(), ratio.y() * area->height(), 1);
    window->resize(900, 700);
    pump();
    EXPECT_LE(view->x() + 300, area->width());
    const QPoint at = view->pos();
    const QPoint from = view->mapTo(window.get(), grip);
    QTest::mousePress(view, Qt::LeftButton, {}, grip);
    moveTo(from + QPoint(5, 0));
    moveTo(from + QPoint(-10, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->mapFrom(window.get(), from + QPoint(-10, 0)));
    EXPECT_EQ(view->pos(), at + QPoint(-10, 0));
    EXPECT_EQ(pane()->contentController().value(), before);
}

TEST_F(FindReplaceTest, TheCardsShadowLiesUnderItFollowsItAndGoesWithIt) {
    openOn(QStringLiteral("第一段有字。\n第二段有字。"));
    search(QStringLiteral("有字"));
    EditorSearchBoxWidget* view = boxView();
    QWidget* area = view->parentWidget();
    auto* shadow = area->findChild<EditorSearchBoxShadow*>();
    ASSERT_NE(shadow, nullptr);
    auto around = [](QRect card) {
        return card.adjusted(-EditorSearchBoxShadow::blur, -EditorSearchBoxShadow::blur + EditorSearchBoxShadow::offsetY,
                             EditorSearchBoxShadow::blur, EditorSearchBoxShadow::blur + EditorSearchBoxShadow::offsetY);
    };
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_EQ(shadow->geometry(), around(view->geometry()));
    // Just under the card the page is darker than far from it, at the screen's scale and twice it.
    const QImage shot = tvlo::test::capturePng(window.get(), QStringLiteral("find_replace_shadow"));
    const QPoint below = view->mapTo(window.get(), QPoint(150, 180 + 3));
    const QPoint far = view->mapTo(window.get(), QPoint(150, 180 + 40));
    EXPECT_LT(qGray(shot.pixel(below)) + 3, qGray(shot.pixel(far)));
    for (double dpr : {1.0, 2.0}) {
        const QImage picture = EditorSearchBoxShadow::picture(view->size(), dpr);
        EXPECT_EQ(picture.size(), (around(view->rect()).size() * dpr));
        const int mid = picture.height() / 2;
        EXPECT_EQ(qAlpha(picture.pixel(0, mid)), 0);
        EXPECT_NEAR(qAlpha(picture.pixel(picture.width() / 2, mid)), EditorSearchBoxShadow::alpha, 1);
    }

    const QPoint grip(150, 40);
    const QPoint start = view->mapTo(window.get(), grip);
    QTest::mousePress(view, Qt::LeftButton, {}, grip);
    QTest::mouseMove(view, view->mapFrom(window.get(), start + QPoint(5, 5)));
    QTest::mouseMove(view, view->mapFrom(window.get(), start + QPoint(-60, 20)));
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->mapFrom(window.get(), start + QPoint(-60, 20)));
    EXPECT_EQ(shadow->geometry(), around(view->geometry()));

    box()->closeSearchBox();
    pump();
    EXPECT_TRUE(view->isHidden());
    EXPECT_FALSE(shadow->isVisible());
}

TEST_F(FindReplaceTest, TheCurrentHitIsNeverLeftUnderTheCentredBox) {
    QString text;
    for (int i = 0; i < 120; ++i) {
        text += QStringLiteral("　　第%1段，风吹过山岗。\n").arg(i, 3, 10, QLatin1Char('0'));
    }
    // Far enough along its line to lie under the box when it comes to the middle.
    text += QStringLiteral("　　山岗上的风吹过很多很多年以后终于长出了一棵树。\n");
    for (int i = 0; i < 120; ++i) {
        text += QStringLiteral("　　后%1段，雨落在河面。\n").arg(i, 3, 10, QLatin1Char('0'));
    }
    openOn(text);
    EditorBodyWidget* view = body();
    QScrollBar* bar = view->pageScroll()->verticalScrollBar();
    // Stepping to each of two hits: the first far below the view (it would come to the middle,
    // under the box), the second in view but under the box.
    search(QStringLiteral("一棵树"));
    QWidget* viewport = view->pageScroll()->viewport();
    const QRect cover = view->findBoxCover();
    ASSERT_FALSE(cover.isEmpty());
    ASSERT_GE(box()->currentAnnotationIndex(), 0);
    // The hit's box in the viewport; empty while its lines are not laid out.
    auto hitRect = [&] {
        const TextRange r = box()->searchAnnotations()[box()->currentAnnotationIndex()].range;
        const auto boxes = view->bodyField()->selectionBoxes(r.start, r.end);
        QRectF all;
        for (const QRectF& b : boxes.value_or(QList<QRectF>{})) {
            all |= b;
        }
        return QRectF(view->bodyField()->viewport()->mapTo(viewport, all.topLeft().toPoint()), all.size());
    };
    // The view scrolls there in an animation of real time: wait until the hit is clear of the box.
    auto clearOfTheBox = [&] {
        pump();
        const QRectF hit = hitRect();
        return scrollSettled() && !hit.isEmpty() && viewport->rect().contains(hit.toRect()) &&
               !hit.intersects(QRectF(cover));
    };
    EXPECT_TRUE(tvlo::test::waitUntil(clearOfTheBox, 20'000));
    EXPECT_TRUE(viewport->rect().contains(hitRect().toRect()));
    EXPECT_FALSE(hitRect().intersects(QRectF(cover)));

    // A hit already on screen but under the box moves out from under it too.
    bar->setValue(bar->value() + int(hitRect().center().y() - cover.center().y()));
    pump();
    ASSERT_TRUE(hitRect().intersects(QRectF(cover)));
    box()->scrollToCurrentAnnotationIndex();
    EXPECT_TRUE(tvlo::test::waitUntil(clearOfTheBox, 20'000));
    EXPECT_TRUE(viewport->rect().contains(hitRect().toRect()));
    EXPECT_FALSE(hitRect().intersects(QRectF(cover)));
}

TEST(SearchBoxPlacement, AnAreaWithoutSizePlacesNothingAndANarrowOneLetsTheBoxOverhang) {
    EditorSearchBoxLogic logic;
    logic.layoutArea(0, 0);
    logic.dragStart({10, 10});
    logic.dragUpdate({40, 40});
    EXPECT_EQ(logic.boxOffsetRatio(), QPointF(0, 0));
    EXPECT_FALSE(std::isnan(logic.boxOffset().x()));
    logic.layoutArea(800, 0);
    EXPECT_EQ(logic.areaWidth(), 0);

    logic.layoutArea(200, 400);
    EXPECT_EQ(logic.boxOffset(), QPointF(-50, 110));
    logic.dragStart({100, 100});
    logic.dragUpdate({180, 100});
    // At least 0, then at most width − 300: the box may start left of the area.
    EXPECT_EQ(logic.boxOffset().x(), -100);
    logic.dragEnd();
    // A later zero-size layout keeps the place.
    logic.layoutArea(0, 0);
    EXPECT_EQ(logic.boxOffset().x(), -100);
}

TEST_F(FindReplaceTest, ScrollToTextRangeMovesOnlyWhatItMustAndLogsASelectionBeyondTheText) {
    QString text;
    for (int i = 0; i < 120; ++i) {
        text += QStringLiteral("　　第%1段，风吹过山岗。\n").arg(i, 3, 10, QLatin1Char('0'));
    }
    openOn(text);
    EditorBodyWidget* view = body();
    QScrollBar* bar = view->pageScroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    LogCatcher log;

    // Visible: the view stays, only the caret moves.
    pane()->scrollToTextRange({2, 4});
    pump();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(pane()->contentController().selection(), TextSelection::collapsed(4));

    // Out of view: the range's middle comes to the viewport's middle, the range is selected.
    const int target = int(text.indexOf(QStringLiteral("第060段")));
    pane()->scrollToTextRange({target, target + 5}, true, 5);
    EXPECT_EQ(pane()->contentController().selection(), (TextSelection{target, target + 5}));
    // The scroll is an animation of real time: wait until the range stands in the middle.
    auto middle = [&]() -> std::optional<double> {
        const auto boxes = view->bodyField()->selectionBoxes(target, target + 5);
        if (!boxes || boxes->isEmpty()) {
            return std::nullopt;
        }
        return view->bodyField()->y() + boxes->first().center().y() - bar->value();
    };
    const double half = view->pageScroll()->viewport()->height() / 2.0;
    EXPECT_TRUE(tvlo::test::waitUntil(
        [&] {
            pump();
            return scrollSettled() && middle() && std::abs(*middle() - half) <= 2;
        },
        20'000));
    ASSERT_TRUE(middle());
    EXPECT_NEAR(*middle(), half, 2);

    // A range beyond the text does nothing and says nothing; a selection running past it is logged.
    const TextSelection before = pane()->contentController().selection();
    const int n = int(text.size());
    pane()->scrollToTextRange({n - 1, n + 3});
    EXPECT_EQ(pane()->contentController().selection(), before);
    EXPECT_FALSE(log.contains(QStringLiteral("光标操作失败")));
    pane()->scrollToTextRange({n - 2, n}, true, 10);
    EXPECT_EQ(pane()->contentController().selection(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("光标操作失败，无效范围 selection:")));
}

TEST_F(FindReplaceTest, TheBoxsButtonsAreNamedControlsTakenByKeysAndItsCounterIsReadable) {
    openOn(QStringLiteral("甲乙 甲丙 甲丁"));
    search(QStringLiteral("甲"));
    EditorSearchBoxWidget* view = boxView();
    QAccessibleInterface* counter = QAccessible::queryAccessibleInterface(view->counterLabel());
    ASSERT_TRUE(counter);
    // A notification: a reader is told the count as it changes.
    EXPECT_EQ(counter->role(), QAccessible::Notification);
    EXPECT_EQ(counter->text(QAccessible::Name), "1/3");
    const std::pair<Control, const char*> named[] = {{Control::close, "关闭"},
                                                     {Control::replace, "替换"},
                                                     {Control::replaceAll, "替换全部"},
                                                     {Control::previous, "上一个"},
                                                     {Control::next, "下一个"}};
    for (const auto& [control, name] : named) {
        SCOPED_TRACE(name);
        QWidget* button = view->controlButton(control);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->geometry(), view->controlRect(control));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        EXPECT_EQ(iface->role(), QAccessible::PushButton);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(name));
        EXPECT_FALSE(iface->state().disabled);
    }
    EXPECT_EQ(tvlo::test::accessibilityProblems(view).join("\n").toStdString(), "");

    // Tab goes in reading order from the fields over the bottom row.
    view->searchField()->edit()->setFocus(Qt::TabFocusReason);
    QStringList order;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << PressControl::nameOf(QApplication::focusWidget());
    }
    EXPECT_EQ(order.mid(1).join(" "), "替换 替换全部 上一个 下一个");
    EXPECT_EQ(QApplication::focusWidget(), view->controlButton(Control::next));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(view->counterLabel()->text(), "2/3");
    view->controlButton(Control::previous)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(counter->text(QAccessible::Name), "3/3");

    // Without matches the buttons that would do nothing read as such.
    search(QStringLiteral("戊"));
    EXPECT_EQ(counter->text(QAccessible::Name), "0/0");
    for (Control c : {Control::replace, Control::replaceAll, Control::previous, Control::next}) {
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(view->controlButton(c))->state().disabled);
    }
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(view->controlButton(Control::close))->state().disabled);
}

// Escape in the box closes it, and the keyboard is back in the text it left.
TEST_F(FindReplaceTest, EscapeClosesTheBoxAndGivesTheFocusBackToTheText) {
    openOn(QStringLiteral("甲乙 甲丙"));
    QApplication::setActiveWindow(page->window());
    QWidget* text = body()->bodyField();
    text->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return text->hasFocus(); }));
    box()->openSearchBox();
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return QApplication::focusWidget() == boxView()->searchField()->edit();
    }));
    boxView()->searchField()->edit()->setText(QStringLiteral("甲"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    pump();
    EXPECT_FALSE(box()->isShown());
    EXPECT_FALSE(boxView()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), text);
}
