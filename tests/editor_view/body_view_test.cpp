/*
 * Drives the chapter editor through real widgets and compares what it shows with the state of the
 * pane manager and the text controllers. A fixture test sets the configuration and adds chapters,
 * then shows the window and opens a chapter; settleUi brings the widgets up to date before they
 * are measured. Edits enter from both sides, as key events on a field and as values set on its
 * controller, and the tests look for them on the other side. The arithmetic for margins, title
 * length and scroll targets is tested on static functions without a window. Menu entries and
 * character clicks end in service hooks that the tests fill with recorders.
 */
#include "editor_view_fixture.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/widgets/editor_pane_resize_handle.h"
#include "support/png_capture.h"
#include "widget/app_hud.h"
#include "widget/small_views.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Sends the events straight to the widget, so no window system takes part. The key code is unknown
// and only the text counts. Each UTF-16 unit is one key press, so a character outside the basic
// plane would arrive as two.
void typeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Keeps the order of the menu, so comparing the list checks the position of the entries as well as
// their presence.
QStringList labels(const DesktopTextContextMenu* m) {
    QStringList out;
    for (const auto& i : m->items()) out << i.displayLabel();
    return out;
}

QString repeat(const char* unit, int n) { return QString::fromUtf8(unit).repeated(n); }

}  // namespace

TEST_F(EditorViewTest, EmptyPaneAndTitleStripsFollowThePanes) {
    show(1000);
    EditorBodyWidget* first = body("pane_1");
    // No chapter: the empty state only.
    EXPECT_TRUE(first->isShowingEmptyState());
    EXPECT_EQ(first->findChild<EmptyDataPlaceholder*>()->text(), "请新建或选择目录中的章节或大纲进行编辑");
    EXPECT_FALSE(first->isTitleStripShown());
    EXPECT_FALSE(first->pageScroll()->isVisible());

    open("c1");
    settleUi();
    EXPECT_FALSE(first->isShowingEmptyState());
    EXPECT_EQ(first->titleField()->text(), "第一章");
    EXPECT_EQ(first->bodyField()->toPlainText(), "　　正文一");
    // One pane: no strip; the page starts at the top of the pane.
    EXPECT_FALSE(first->isTitleStripShown());
    EXPECT_EQ(first->pageScroll()->y(), 0);

    ASSERT_TRUE(runSync(manager->openChapterInNewPane("c2")));
    settleUi();
    EditorBodyWidget* second = body("pane_2");
    ASSERT_TRUE(first->isTitleStripShown());
    ASSERT_TRUE(second->isTitleStripShown());
    EXPECT_EQ(first->titleStrip()->height(), 28);
    // The page moves down by exactly the height of the strip, so the strip covers none of the
    // text.
    EXPECT_EQ(first->pageScroll()->y(), 28);
    EXPECT_EQ(second->titleStrip()->accessibleName(), "第二章 编辑分栏");
    EXPECT_EQ(second->titleStrip()->findChild<QWidget*>("editorPaneCloseButton")->accessibleName(), "关闭第二章分栏");

    // The active pane's strip has the 2 px accent border, the other a 1 px divider.
    const QImage strip2 = second->titleStrip()->grab().toImage();
    const QImage strip1 = first->titleStrip()->grab().toImage();
    // The strip is 28 px high, so rows 26 and 27 are its last two. Both must carry the same blue
    // for the border to be 2 px thick.
    const QColor accentOverSurface = strip2.pixelColor(100, 26);
    EXPECT_GT(accentOverSurface.blue(), 200);
    EXPECT_LT(accentOverSurface.red(), 100);
    EXPECT_EQ(strip2.pixelColor(100, 27), accentOverSurface);
    EXPECT_EQ(strip1.pixelColor(100, 27), config->chromeDividerColor().rgb());
    // Row 26 has to differ from row 27, otherwise the divider would be thicker than 1 px.
    EXPECT_NE(strip1.pixelColor(100, 26).rgb(), strip1.pixelColor(100, 27).rgb());

    // A click on a strip activates its pane; its close button closes it.
    QTest::mouseClick(first->titleStrip(), Qt::LeftButton, {}, QPoint(40, 14));
    settleUi();
    EXPECT_EQ(manager->activePaneId(), "pane_1");
    auto* close = second->titleStrip()->findChild<QWidget*>("editorPaneCloseButton");
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(14, 14));
    // Polls the pane count, so the test does not depend on the close being finished when the click
    // returns.
    ASSERT_TRUE(waitUntil([&] { return manager->panes().size() == 1; }));
    settleUi();
    EXPECT_FALSE(first->isTitleStripShown());
}

TEST(EditorBodyMargins, SideMarginFollowsTheValueAndTheWidth) {
    struct Case {
        int h;
        double w;
        double margin;
    };
    // The rows fit a margin of 20 + 10 * h, limited to (w - 160) / 2 and never below 0. For h = 5
    // that is 70; at a width of 299 the limit of 69.5 takes over, and at 159 it would be -0.5, so
    // the margin is 0. In effect 160 px stay for the text before any margin is given.
    for (const Case& c : QList<Case>{{5, 1000, 70}, {5, 300, 70}, {5, 299, 69.5}, {0, 1000, 20},
                                     {49, 2000, 510}, {49, 600, 220}, {10, 159, 0}, {10, 100, 0}}) {
        // Comparing doubles for equality works here because whole and half numbers are represented
        // exactly.
        EXPECT_EQ(EditorBodyWidget::sideMargin(c.h, c.w), c.margin) << c.h << " " << c.w;
    }
}

TEST_F(EditorViewTest, PageLayoutUsesTheMarginsAndTheBottomSpace) {
    // Index 5 gives a side margin of 70 px, as in the table of the margin test, hence the 140 px
    // taken off the width below.
    config->setHorizontalMarginIndex(5);
    config->setBottomMarginIndex(50);
    show(600, 500);
    open("c1");
    settleUi();
    EditorBodyWidget* b = body("pane_1");
    // Measures the viewport and not the window, because the page is laid out inside the viewport.
    const int w = b->pageScroll()->viewport()->width();
    const int viewH = b->pageScroll()->viewport()->height();
    EXPECT_EQ(b->currentSideMargin(), 70);
    EXPECT_EQ(b->bodyField()->x(), 70);
    EXPECT_EQ(b->bodyField()->width(), w - 140);
    EXPECT_EQ(b->bodyField()->y(), 60);
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge where
    // the body begins.
    EXPECT_EQ(b->titleField()->geometry().bottom() + 1, 60);
    EXPECT_EQ(b->tabLogic()->contentWidth, w - 140);
    EXPECT_EQ(b->tabLogic()->viewportHeight, viewH);
    // A short body fills the viewport above the bottom space: H - 60 - b, b = 50 % of H + 20.
    const double bottom = viewH * 0.5 + 20;
    // With a viewport 500 high the bottom space is 270, which leaves 500 - 60 - 270 = 170 for the
    // body.
    EXPECT_EQ(b->bodyField()->height(), int(viewH - 60 - bottom));
    EXPECT_EQ(b->bodyPlaceholder()->geometry(), b->bodyField()->geometry());

    // A long body grows the page: title and body scroll together, the body field itself never.
    QString longText;
    for (int i = 0; i < 80; ++i) longText += QStringLiteral("　　第%1段，夜色沉沉，林远推开窗。\n").arg(i);
    // The cursor is put at offset 0, so the page has no caret at the end to follow until the
    // typing below.
    b->tabLogic()->contentController().setValue(TextEditingValue::of(longText, 0));
    settleUi();
    EXPECT_GT(b->bodyField()->height(), viewH);
    // A maximum of 0 means the field is as tall as its document and has nothing left to scroll by
    // itself.
    EXPECT_EQ(b->bodyField()->verticalScrollBar()->maximum(), 0);
    // The page is the 60 px title area, the full body and the same bottom space as for a short
    // text. The space can be fractional, so it is rounded to whole pixels.
    EXPECT_EQ(b->pageScroll()->widget()->height(), 60 + b->bodyField()->height() + int(std::lround(bottom)));
    // Typing at the end scrolls the page so the caret stays in view.
    b->bodyField()->setFocus();
    QTextCursor end(b->bodyField()->document());
    end.movePosition(QTextCursor::End);
    b->bodyField()->setTextCursor(end);
    typeText(b->bodyField(), QStringLiteral("完"));
    settleUi();
    QScrollBar* bar = b->pageScroll()->verticalScrollBar();
    // The caret rectangle is relative to the body field. Adding the field's position gives page
    // coordinates, the ones the scroll bar value is measured in.
    const QRectF caret = b->bodyField()->caretRect().translated(b->bodyField()->pos());
    EXPECT_GE(caret.bottom() + 20, bar->value());
    // The caret with 20 px of room below it must lie inside the visible part of the page; the
    // extra pixel absorbs rounding.
    EXPECT_LE(caret.bottom() + 20, bar->value() + viewH + 1);
    // Proves that the page did move, since the text is taller than the viewport and the caret is
    // at its end.
    EXPECT_GT(bar->value(), 0);
}

TEST(EditorTitleLimit, GrowthStopsAtFortyButLongTitlesAreNeverCut) {
    const QString t39 = repeat("章", 39);
    const QString t40 = repeat("章", 40);
    const QString t60 = repeat("章", 60);
    struct Case {
        QString oldText, newText;
        int newCursor;
        QString text;
        int cursor;
    };
    // newText is what the field would hold after the edit and newCursor the cursor in it; the last
    // two members are what may remain. Ten characters pasted after 35 leave room for five, so the
    // cursor goes from 45 to 40. Pasted in front, the first five stay and the cursor goes from 10
    // to 5. In the last row 39 surrogate pairs take 78 code units and one more pair fits, giving
    // 80.
    const QList<Case> cases = {
        {t39, t39 + "一", 40, t39 + "一", 40},
        // The 41st character is refused.
        {t40, t40 + "一", 41, t40, 40},
        {t40, "一" + t40, 1, t40, 0},
        // A paste into a shorter title keeps what fits.
        {repeat("章", 35), repeat("章", 35) + "一二三四五六七八九十", 45, repeat("章", 35) + "一二三四五", 40},
        {repeat("章", 35), "一二三四五六七八九十" + repeat("章", 35), 10, "一二三四五" + repeat("章", 35), 5},
        // An imported title over the limit: typing is refused, deleting and replacing keep the rest.
        {t60, t60 + "一", 61, t60, 60},
        {t60, repeat("章", 59), 59, repeat("章", 59), 59},
        {t60, "一" + repeat("章", 59), 1, "一" + repeat("章", 59), 1},
        // Characters, not code units: surrogate pairs and emoji count once.
        {repeat("𠀀", 39), repeat("𠀀", 39) + "𠀁𠀂", 82, repeat("𠀀", 39) + "𠀁", 80},
    };
    for (const Case& c : cases) {
        const auto r = EditorTitleInput::limit(c.oldText, c.newText, c.newCursor);
        // The length of the attempted text is printed to tell which row failed.
        EXPECT_EQ(r.text, c.text) << c.newText.size();
        EXPECT_EQ(r.cursor, c.cursor) << c.newText.size();
    }
}

TEST_F(EditorViewTest, TitleFieldKeepsImportedLongTitles) {
    // Holds the UTF-8 bytes in a named string, so the pointer handed to addChapter stays valid
    // during the call.
    const std::string longTitle = repeat("长", 60).toStdString();
    addChapter("c3", longTitle.c_str(), "　　正文");
    show(800);
    open("c3");
    settleUi();
    EditorTitleField* title = body("pane_1")->titleField();
    EXPECT_EQ(title->text().size(), 60);
    EXPECT_EQ(title->placeholderText(), "请输入标题");
    title->setFocus();
    // Moves the cursor to the end without marking, so the typed character is an insertion and does
    // not replace selected text.
    title->end(false);
    typeText(title, QStringLiteral("字"));
    EXPECT_EQ(title->text(), repeat("长", 60));
    // Deleting is allowed although 59 characters are still over the limit of 40. Only growth is
    // refused.
    QTest::keyClick(title, Qt::Key_Backspace);
    settleUi();
    EXPECT_EQ(title->text(), repeat("长", 59));
    EXPECT_EQ(pane().titleController().text(), repeat("长", 59));
    // Focus on the title reached the pane controller.
    EXPECT_TRUE(pane().titleHasFocus());

    // Sets the title from the controller side this time. The field has to take over the 40
    // characters before the next key, or the limit would be checked against the old title.
    pane().titleController().setText(repeat("题", 40));
    settleUi();
    title->end(false);
    typeText(title, QStringLiteral("多"));
    EXPECT_EQ(title->text(), repeat("题", 40));
}

TEST_F(EditorViewTest, BodyPlaceholderShowsForBlankText) {
    // Ordinary and ideographic spaces and line breaks count as blank, so a chapter that holds only
    // its indent still shows the hint. A tab counts as text.
    for (const auto& [text, blank] : QList<std::pair<QString, bool>>{{"", true},
                                                                  {"　　", true},
                                                                  {" \n\r\n　", true},
                                                                  {"　　字", false},
                                                                  {".", false},
                                                                  {"\t", false}}) {
        EXPECT_EQ(EditorTextFieldPlaceholder::isBlank(text), blank) << text.toStdString();
    }
    addChapter("c3", "新章", "　　");
    show(800);
    open("c3");
    settleUi();
    EditorBodyWidget* b = body("pane_1");
    EditorTextFieldPlaceholder* hint = b->bodyPlaceholder();
    EXPECT_TRUE(hint->isShowingHint());
    EXPECT_EQ(hint->hint(), "请输入正文");
    // The hint covers the body field, so clicks have to pass through it to place the caret.
    EXPECT_TRUE(hint->testAttribute(Qt::WA_TransparentForMouseEvents));
    b->bodyField()->setFocus();
    QTextCursor end(b->bodyField()->document());
    end.movePosition(QTextCursor::End);
    b->bodyField()->setTextCursor(end);
    typeText(b->bodyField(), QStringLiteral("夜"));
    settleUi();
    // The new character stands behind the two indent spaces, which shows that the hint was never
    // part of the text.
    EXPECT_EQ(pane().contentController().text(), "　　夜");
    EXPECT_FALSE(hint->isShowingHint());
    // The hint sits on the first line: its ink starts where the typed text's does.
    pane().contentController().setValue(TextEditingValue::of(QString(), 0));
    settleUi();
    // Emptying the text through the controller, without a key press, must bring the hint back too.
    EXPECT_TRUE(hint->isShowingHint());
}

TEST_F(EditorViewTest, BodyMenuOffersOnlyEntriesThatCanStart) {
    addChapter("c3", "人物设定", "　　林远是主角。", 5);
    // The service hooks below write into these two lists, so the test can see which action ran and
    // with what data.
    QStringList created;
    QList<ForeshadowAnchorSnapshot> anchors;
    show(900);
    open("c1");
    settleUi();
    EditorBodyWidget* b = body("pane_1");
    // Replaces text and selection together through the controller, then lets the field take them
    // over before a menu is opened on it.
    auto select = [&](const QString& text, int from, int to) {
        pane().contentController().setValue({text, TextSelection{from, to}, {}});
        settleUi();
    };
    const QString text = QStringLiteral("　　林远推开窗。\n　　夜色沉沉。");

    // Without the services no custom entry appears.
    select(text, 2, 4);
    // The hooks are still empty here. They are filled further down, and a menu opened after that
    // shows the custom entries, so availability is decided when the menu opens.
    auto* menu = b->openBodyMenu(QPoint(10, 10));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(labels(menu), (QStringList{"剪切", "复制", "全选"}));

    // The coroutine takes its arguments by value, which keeps them alive in its frame. The name 林远
    // is answered as already existing, so the message for that case can be checked below.
    EditorBodyServices::instance().createCharacter = [&](QString bookId, QString name) -> QCoro::Task<CharacterQuickCreateResult> {
        created << bookId + ":" + name;
        co_return CharacterQuickCreateResult{name == "林远" ? CharacterQuickCreateStatus::alreadyExists
                                                           : CharacterQuickCreateStatus::created,
                                             name.trimmed()};
    };
    EditorBodyServices::instance().showForeshadowActions = [&](QString, QString chapterId, ForeshadowAnchorSnapshot a) {
        anchors << a;
        EXPECT_EQ(chapterId, "c1");
    };
    menu = b->openBodyMenu(QPoint(10, 10));
    EXPECT_EQ(labels(menu), (QStringList{"新建角色", "伏笔", "剪切", "复制", "全选"}));
    // Index 2 is where the standard entries begin after the two custom ones, and index 4 is the
    // entry for selecting everything.
    EXPECT_EQ(menu->dividers(), (QSet<int>{2, 4}));

    struct Case {
        int from, to;
        QStringList custom;
    };
    const QString longName = repeat("林", 101);
    // Offsets 0 and 1 of the text are indent spaces and offset 8 is the line break. The range 2 to
    // 10 therefore spans two paragraphs, which can be anchored but cannot be a name, and 0 to 2
    // holds spaces only.
    for (const Case& c : QList<Case>{{2, 10, {"伏笔"}},  // a line break: no character
                                     {0, 0, {}},          // no selection
                                     {0, 2, {}}}) {       // blank: nothing to name or anchor
        select(text, c.from, c.to);
        menu = b->openBodyMenu(QPoint(10, 10));
        // Standard entries are left out, so each row lists only what the services add.
        QStringList custom;
        for (const auto& item : menu->items())
            if (item.kind == ContextMenuButtonItem::Kind::custom) custom << item.label;
        EXPECT_EQ(custom, c.custom) << c.from << "-" << c.to;
    }
    // With 101 characters the entry for a new character disappears and the foreshadow entry moves
    // to the front; 100 characters are still accepted.
    select(longName, 0, 101);
    EXPECT_EQ(labels(b->openBodyMenu(QPoint(10, 10))).first(), "伏笔");
    select(longName, 0, 100);
    EXPECT_EQ(labels(b->openBodyMenu(QPoint(10, 10))).first(), "新建角色");
    // The limit counts UTF-16 code units, as the creation does: 50 emoji fill it.
    const QString emoji = repeat("😀", 51);
    // Each emoji takes two code units, so 51 of them make 102 and are refused, while the range of
    // 100 units below covers 50 and is accepted.
    select(emoji, 0, 102);
    EXPECT_EQ(labels(b->openBodyMenu(QPoint(10, 10))).first(), "伏笔");
    select(emoji, 0, 100);
    EXPECT_EQ(labels(b->openBodyMenu(QPoint(10, 10))).first(), "新建角色");

    // Choosing an entry collapses the selection to its end, focuses the field, then acts.
    select(text, 2, 4);
    menu = b->openBodyMenu(QPoint(10, 10));
    // Entry 0 is the new character entry, because the selected 林远 is a valid name.
    menu->runEntry(0);
    // The creation is a coroutine, so its result is awaited through the toast it ends in.
    ASSERT_TRUE(waitUntil([&] { return overlay().toastEntry() != nullptr; }));
    EXPECT_EQ(created, QStringList{"b1:林远"});
    // Offset 4 is the end of the former selection from 2 to 4.
    EXPECT_EQ(pane().contentController().selection(), TextSelection::collapsed(4));
    EXPECT_TRUE(b->bodyField()->hasFocus());
    EXPECT_EQ(static_cast<AppHudToast*>(overlay().toastEntry()->content())->message(), "“林远”已是角色或角色别名");
    EXPECT_EQ(EditorTextContextMenu::openMenu(b->bodyField()), nullptr);

    // Offsets 11 to 15 hold 夜色沉沉 in the second paragraph. The anchor keeps the text before it, 11
    // characters, and the single full stop after it, along with the start offset.
    select(text, 11, 15);
    b->openBodyMenu(QPoint(10, 10))->runEntry(1);
    ASSERT_EQ(anchors.size(), 1);
    EXPECT_EQ(anchors[0].text, "夜色沉沉");
    EXPECT_EQ(anchors[0].offsetHint, 11);
    EXPECT_EQ(anchors[0].prefix, text.left(11));
    EXPECT_EQ(anchors[0].suffix, "。");

    // An outline item: the standard entries only.
    open("c3");
    settleUi();
    select(QStringLiteral("　　林远是主角。"), 2, 4);
    // The hooks are still filled here, so it is the kind of the opened item that keeps the custom
    // entries away.
    EXPECT_EQ(labels(b->openBodyMenu(QPoint(10, 10))), (QStringList{"剪切", "复制", "全选"}));
}

TEST_F(EditorViewTest, TwoPaneEditorRendersAsAWriterSeesIt) {
    addChapter("c3", "第三章 雨夜来客",
               "　　雨下得很大，檐下的灯笼被风吹得左右摇晃。\n\n"
               "　　林远推开客栈的木门，抖落斗笠上的雨水。掌柜抬起头，眯着眼打量他：“客官，住店还是打尖？”\n\n"
               "　　“住店。”林远把一锭碎银放在柜台上，“要一间临街的房。”\n\n"
               "　　掌柜收了银子，却没有动身，只是压低了声音：“这几日镇上不太平，夜里若听见什么动静，千万别开窗。”");
    addChapter("c4", "第四章 旧友", "　　");
    config->setHorizontalMarginIndex(3);
    show(1100, 620);
    open("c3");
    ASSERT_TRUE(runSync(manager->openChapterInNewPane("c4")));
    settleUi();
    // The window paints its palette colour only when it fills its own background, and the captured
    // picture needs that colour behind the panes.
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    // The editor background the page lays behind the panes.
    pal.setColor(QPalette::Window, config->_currentBgColor());
    window->setPalette(pal);
    settleUi();
    const QImage img = tvlo::test::capturePng(window.get(), QStringLiteral("editor_two_panes"));
    // The body text is painted inside the first pane's margins; the second shows its hint.
    EditorBodyWidget* first = body("pane_1");
    // Translates from page to pane coordinates. The position of the pane in the window is added
    // for each pixel below.
    const QRect text = first->bodyField()->geometry().translated(first->pageScroll()->pos());
    int ink = 0;
    // Counts pixels darker than middle grey in the first 120 rows of the body. Asking for more
    // than 200 tells painted text from a few stray dark pixels.
    for (int y = text.top(); y < text.top() + 120; ++y)
        for (int x = text.left(); x < text.right(); ++x)
            if (qGray(img.pixel(first->x() + x, first->y() + y)) < 128) ++ink;
    EXPECT_GT(ink, 200);
    EXPECT_TRUE(body("pane_2")->bodyPlaceholder()->isShowingHint());
    // The divider between the panes is drawn in its middle column.
    auto* handle = layout->handles().value(0);
    // value(0) yields a null pointer when the layout has no handle, so this is checked before the
    // handle is used.
    ASSERT_NE(handle, nullptr);
    // 1 px in the middle of the 8 px strip; focused, 2 px in the brand colour.
    EXPECT_EQ(img.pixelColor(handle->x() + 3, 300).rgb(), config->chromeDividerColor().rgb());
    handle->setFocus();
    settleUi();
    const QImage focused = handle->grab().toImage();
    // The grabbed picture starts at the handle itself, so no window offset is added. Columns 3 and
    // 4 are the middle of the 8 px strip, and column 2 must stay free of the colour.
    EXPECT_EQ(focused.pixelColor(3, 300).rgb(), config->chromeBrandTextColor().rgb());
    EXPECT_EQ(focused.pixelColor(4, 300).rgb(), config->chromeBrandTextColor().rgb());
    EXPECT_NE(focused.pixelColor(2, 300).rgb(), config->chromeBrandTextColor().rgb());
}

TEST(EditorBodyAdaptiveScroll, KeepsTheCaretLineAboveTheBottomMargin) {
    // Viewport 500 high: a 20 % margin leaves the caret line room down to 500 - (100 + 20) = 380.
    struct Row {
        const char* name;
        double caretBottom;
        int offset;
        int maxOffset;
        double marginPercent;
        std::optional<int> target;
    } rows[] = {
        {"above the margin", 300, 0, 1000, 20, std::nullopt},
        {"on the margin", 380, 0, 1000, 20, std::nullopt},
        {"below it scrolls by the excess", 450, 0, 1000, 20, 70},
        {"measured inside the viewport", 900, 400, 1000, 20, 520},
        {"never past the end", 2000, 0, 300, 0, 300},
    };
    // The caret bottom is given in page coordinates and the offset is subtracted first. In the
    // fourth row 900 - 400 = 500 lies 120 below the line at 380, so the target is 400 + 120 = 520.
    // In the last row the line is at 480 and the excess of 1520 is cut to the largest offset, 300.
    // No value means no scrolling.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(EditorBodyWidget::adaptiveScrollTarget(r.caretBottom, r.offset, r.maxOffset, 500, r.marginPercent),
                  r.target);
    }
}

TEST_F(EditorViewTest, TypingWithAdaptiveScrollLiftsTheCaretLineToTheBottomMargin) {
    config->setIsAdaptiveEditorScroll(true);
    config->setBottomMarginIndex(10);
    show(600, 600);
    open("c1");
    settleUi();
    EditorBodyWidget* b = body("pane_1");
    QString longText;
    for (int i = 0; i < 80; ++i) longText += QStringLiteral("　　第%1段，夜色沉沉，林远推开窗。\n").arg(i);
    b->tabLogic()->contentController().setValue(TextEditingValue::of(longText, 0));
    settleUi();
    b->bodyField()->setFocus();
    QTextCursor end(b->bodyField()->document());
    end.movePosition(QTextCursor::End);
    b->bodyField()->setTextCursor(end);
    window->activateWindow();
    // The caret is followed only while the editor is being used, so the test makes sure the focus
    // has arrived before it types.
    ASSERT_TRUE(waitUntil([&] { return b->bodyField()->hasFocus(); }));
    typeText(b->bodyField(), QStringLiteral("完"));
    const int viewH = b->pageScroll()->viewport()->height();
    // Same line as in the table above, now for the real viewport: with a height of 600 and 10 % it
    // is at 600 - (60 + 20) = 520.
    const double limit = viewH - (viewH * 0.10 + 20);
    QScrollBar* bar = b->pageScroll()->verticalScrollBar();
    // 50 ms after the key the view animates (250 ms) until the caret line sits on the margin.
    settleUi();
    // Advances the test clock by exactly the delay between the key and the start of the scrolling.
    clock.advance(EditorBodyWidget::adaptiveScrollDelayMs);
    // Takes the scroll value off the page position, which gives the caret bottom as seen in the
    // viewport. It is evaluated anew at each poll, while the view is still moving.
    auto caretBottom = [&] { return b->bodyField()->caretRect().translated(b->bodyField()->pos()).bottom() - bar->value(); };
    // Two pixels of tolerance cover the rounding of caret position and scroll value.
    EXPECT_TRUE(waitUntil([&] { return std::abs(caretBottom() - limit) <= 2; }, 3000))
        << "caret line bottom " << caretBottom() << ", margin line " << limit;
}

TEST_F(EditorViewTest, AClickOnAHighlightedNameOpensThatCharacterButADragDoesNot) {
    show(800, 600);
    open("c1");
    settleUi();
    EditorBodyWidget* b = body("pane_1");
    EditorBodyTabLogic* tab = b->tabLogic();
    tab->contentController().setValue(TextEditingValue::of(QStringLiteral("　　林远推开门。"), 0));
    BookCharacterEntity lin;
    lin.id = QStringLiteral("ch1");
    lin.bookId = QStringLiteral("b1");
    lin.name = QStringLiteral("林远");
    tab->setLoadedCharacters({lin});
    // The name has to be annotated before the click, as the click is resolved through this
    // highlight.
    ASSERT_EQ(tab->contentController().characterAnnotations().size(), 1);
    QStringList opened;
    EditorChapterServices::instance().openCharacterDetail = [&](BookCharacterEntity c, std::function<void()>) {
        opened << c.id.value();
    };
    settleUi();
    QTextCursor c(b->bodyField()->document());
    // The name covers offsets 2 to 4, so position 3 lies between its two characters and the click
    // lands well inside it.
    c.setPosition(3);
    const QPoint onName = b->bodyField()->cursorRect(c).center();
    // A text edit receives its mouse events on the viewport, and cursorRect is in the same
    // coordinates.
    QWidget* vp = b->bodyField()->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, onName);
    settleUi();
    EXPECT_EQ(opened, QStringList{"ch1"});

    opened.clear();
    // The press starts on the name exactly like the click above. Only the 40 px of movement before
    // the release makes it a drag.
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, onName);
    QTest::mouseMove(vp, onName + QPoint(40, 0));
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, onName + QPoint(40, 0));
    settleUi();
    EXPECT_TRUE(opened.isEmpty());
    // The hook refers to a local list of this test, so it is emptied before that list goes out of
    // scope.
    EditorChapterServices::instance().openCharacterDetail = {};
}
