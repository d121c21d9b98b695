// The memo editor's views: toolbar buttons and strip on a real editor, the title limit, the
// read-only viewer, the rich-text context menu and the reading position across a preference
// change.
#include "memo_fixture.h"
#include "pages/memo/memo_editor_settings.h"
#include "pages/memo/models/memo_toolbar_config.h"
#include "pages/memo/utils/memo_delta_codec.h"
#include "pages/memo/utils/memo_title_input_formatter.h"
#include "pages/memo/widgets/memo_readonly_viewer.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "pages/memo/widgets/memo_toolbar.h"
#include "platform/clock/completion_signal.h"
#include "utils/theme_font_util.h"
#include "widget/desktop_quill_text_context_menu.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

namespace {
// Drives the memo editor's widgets in a shown window with clicks, keys and scroll positions, then
// reads the result back from the document's Delta, the scroll bars or the clipboard. Small
// builders supply the content: a note long enough to scroll and settings that have nothing stored
// and no fonts. Layout and style changes may land after the call that causes them, so tests wait
// for a visible condition before they measure. The title limit is tested without any widget.
std::string delta(const RichTextDocument& d) { return JsonUtil::dump(d.toDelta()); }

// Settings with no stored record, no fonts and writes that finish at once. The notifier is passed
// as a bare pointer, so tests declare it before the settings and it is destroyed after them.
MemoEditorSettings::Collaborators quietCollaborators(FontListNotifier* notifier) {
    MemoEditorSettings::Collaborators c;
    c.readStoredJson = [] { return QString(); };
    c.writeStoredJson = [](QString) -> QCoro::Task<void> { co_return; };
    c.fontListProvider = [] { return QList<DynamicFontEntity>{}; };
    c.fontLoader = [](DynamicFontEntity) -> QCoro::Task<void> { co_return; };
    c.fontListRevision = notifier;
    return c;
}

// One insert per line, each ending in its own line end, so the count given is also the number of
// paragraphs. Zero would give an empty array, which has no closing line end.
QString longNote(int lines) {
    Json ops = Json::array();
    for (int i = 0; i < lines; ++i) {
        ops.push_back({{"insert", JsonUtil::s(QStringLiteral("第%1行 写一些内容，让它折行也没关系。\n").arg(i))}});
    }
    return JsonUtil::dumpQ(ops);
}
}  // namespace

// Widgets made with new take the window as parent and are deleted with it. The base set-up runs
// first so that the settings store is open before any widget exists.
class MemoEditorViewTest : public MemoTest {
protected:
    void SetUp() override {
        MemoTest::SetUp();
        window.resize(600, 400);
    }
    QWidget window;
};

TEST_F(MemoEditorViewTest, ToolbarButtonsDriveTheDeltaAttributes) {
    RichTextDocument doc;
    ASSERT_TRUE(MemoDeltaCodec::load(doc, QStringLiteral(R"([{"insert":"a"},{"insert":"b","attributes":{"bold":true}},{"insert":"c\n"}])")));
    auto* editor = new RichTextEditor(&window);
    editor->setRichDocument(&doc);
    editor->setGeometry(0, 40, 600, 300);
    auto* toolbar = new MemoToolbar(&window);
    toolbar->setGeometry(0, 0, 600, 36);
    int picks = 0;
    toolbar->setEditor(editor, [&picks] { ++picks; });
    window.show();
    auto* bold = qobject_cast<QToolButton*>(toolbar->button(QStringLiteral("bold")));
    ASSERT_TRUE(bold);
    // A caret without a selection shows the format of the character before it: position 2 follows
    // the bold "b", position 1 the plain "a".
    editor->setSelection(2, 0);
    EXPECT_TRUE(bold->isChecked());
    editor->setSelection(1, 0);
    EXPECT_FALSE(bold->isChecked());

    // The caret still stands in the first line, so the list attribute lands there without any
    // selection.
    qobject_cast<QToolButton*>(toolbar->button(QStringLiteral("listCheck")))->click();
    EXPECT_EQ(doc.lineAttributesAt(0), Json::parse(R"({"list":"unchecked"})"));
    // A click on the box checks the line.
    QApplication::processEvents();
    const QRectF line = editor->document()->documentLayout()->blockBoundingRect(editor->document()->firstBlock());
    // The check box is drawn in the margin left of the text, so the click goes 8 pixels before the
    // line's edge and halfway down its first row. Layout coordinates serve as viewport coordinates
    // here because the editor is not scrolled. The events are processed first so that the indent
    // of the new list is already laid out.
    const QPoint box(qRound(line.left() - 8),
                     qRound(line.top() + editor->document()->firstBlock().layout()->lineAt(0).height() / 2));
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(doc.lineAttributesAt(0), Json::parse(R"({"list":"checked"})"));

    editor->selectAll();
    qobject_cast<QToolButton*>(toolbar->button(QStringLiteral("clearFormat")))->click();
    // Both the bold run and the list attribute are gone, and the three inserts have merged into
    // one because their attributes no longer differ.
    EXPECT_EQ(delta(doc), R"([{"insert":"abc\n"}])");

    qobject_cast<QToolButton*>(toolbar->button(QStringLiteral("image")))->click();
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(toolbar->button(QStringLiteral("image"))->accessibleName(), "插入图片");
    // An unknown tool name throws instead of returning null, so a misspelt name in a toolbar
    // set-up shows at once.
    const MemoToolbarButtons builder(editor, {});
    try {
        builder.build(QStringLiteral("x"), &window);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "未知备忘录工具");
    }
}

TEST_F(MemoEditorViewTest, StripSpreadsNarrowButtonsAndShowsArrowsWhereButtonsHide) {
    auto* strip = new MemoToolbarStrip(&window);
    auto buttons = [](int n) {
        QList<QWidget*> out;
        for (int i = 0; i < n; ++i) {
            auto* b = new QToolButton;
            b->setFixedSize(30, 30);
            out.append(b);
        }
        return out;
    };
    strip->setGeometry(0, 0, 400, 36);
    strip->setChildren(buttons(4));
    window.show();
    // The strip has to stretch its inner widget to the visible width before button positions mean
    // anything. Four buttons of 30 need only 120 of the 400 pixels.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return strip->scrollArea()->widget()->width() >= 380; }));
    QApplication::processEvents();
    EXPECT_FALSE(strip->showsLeftArrow());
    EXPECT_FALSE(strip->showsRightArrow());
    const QList<QToolButton*> four = strip->findChildren<QToolButton*>();
    ASSERT_EQ(four.size(), 4);
    // Packed buttons would stand about 30 apart, so a step above 60 can only come from spreading.
    EXPECT_GT(four[1]->x() - four[0]->x(), 60);  // spread, not packed

    // Thirty buttons need at least 900 pixels and overflow the strip. An arrow then shows on each
    // side where buttons are hidden: right at the start, left at the end, both in the middle.
    strip->setChildren(buttons(30));
    QScrollBar* bar = strip->scrollArea()->horizontalScrollBar();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return bar->maximum() > 0 && strip->showsRightArrow(); }));
    EXPECT_FALSE(strip->showsLeftArrow());
    bar->setValue(bar->maximum());
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return strip->showsLeftArrow(); }));
    EXPECT_FALSE(strip->showsRightArrow());
    bar->setValue(bar->maximum() / 2);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return strip->showsRightArrow(); }));
    EXPECT_TRUE(strip->showsLeftArrow());
}

// The limit is 40 characters, but a stored title may already be longer. Such a title may shrink
// step by step, as from 45 to 44 although 44 is still too long. Once it reaches 40 the allowance
// ends and the normal limit holds.
TEST(MemoTitleInputFormatter, LegacyTitlesShrinkButNeverGrow) {
    const QString title = QString(45, QChar(u'字'));
    MemoTitleInputFormatter f(title);
    EXPECT_EQ(f.formatEditUpdate(title, title + "x", 46).text, title);  // growth refused
    QString t = title.left(44);
    EXPECT_EQ(f.formatEditUpdate(title, t, 44).text, t);  // a deletion accepted
    const QString at40 = title.left(40);
    EXPECT_EQ(f.formatEditUpdate(t, at40, 40).text, at40);
    EXPECT_FALSE(f.legacyOverLimit());
    EXPECT_EQ(f.formatEditUpdate(at40, at40 + "x", 41).text, at40);

    MemoTitleInputFormatter fresh;
    // Three emoji with joiners form one visible character but take 8 UTF-16 units. After 39
    // letters it is the 40th character and fits, although the string is then 47 units long. A
    // limit on QString::size() would refuse it or cut it apart.
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString thirtyNine = QString(39, QChar(u'a'));
    EXPECT_EQ(fresh.formatEditUpdate(thirtyNine, thirtyNine + family, 39 + family.size()).text, thirtyNine + family);
    EXPECT_EQ(fresh.formatEditUpdate(thirtyNine + family, thirtyNine + family + "b", 50).text, thirtyNine + family);
}

TEST_F(MemoEditorViewTest, ViewerShowsRichTextReadOnlyAndKeepsTheScrollForTheSameNote) {
    MemoNoteEntity note;
    note.id = QStringLiteral("n1");
    note.contentDelta = longNote(200);
    auto* viewer = new MemoReadonlyViewer(note, {}, QMargins(16, 14, 16, 24), &window);
    viewer->setGeometry(0, 0, 600, 400);
    window.show();
    RichTextEditor* view = viewer->textView();
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTest::keyClicks(view, "zz");
    EXPECT_EQ(MemoDeltaCodec::encode(*viewer->document()), note.contentDelta);
    // Until the text is laid out the scroll bar has no range, and setting 300 would be clamped to
    // 0.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return view->verticalScrollBar()->maximum() > 0; }));
    view->verticalScrollBar()->setValue(300);
    viewer->setNote(note, {});
    EXPECT_EQ(view->verticalScrollBar()->value(), 300);
    MemoNoteEntity other = note;
    // The text is the same and the id differs, which shows that the id alone decides whether the
    // reading position is kept.
    other.id = QStringLiteral("n2");
    viewer->setNote(other, {});
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(viewer->noteId(), "n2");

    MemoNoteEntity rich;
    rich.id = QStringLiteral("n3");
    rich.contentDelta = QStringLiteral(R"([{"insert":"标题"},{"insert":"\n","attributes":{"header":1}},{"insert":"项"},{"insert":"\n","attributes":{"list":"bullet"}}])");
    viewer->setNote(rich, {});
    EXPECT_TRUE(viewer->document()->textDocument()->lastBlock().textList());
    // Position 0 is in the heading and position 3 in the list item, so the viewer has applied
    // heading styles and not just loaded the text.
    EXPECT_GT(viewer->document()->visibleCharFormat(0).property(QTextFormat::FontPixelSize).toInt(),
              viewer->document()->visibleCharFormat(3).property(QTextFormat::FontPixelSize).toInt());
    MemoNoteEntity broken = rich;
    broken.contentDelta = QStringLiteral("{oops");
    // An unreadable note leaves an empty document. Keeping the previous content would show one
    // note's text under another's id.
    viewer->setNote(broken, {});
    EXPECT_EQ(viewer->document()->length(), 1);
}

TEST_F(MemoEditorViewTest, ContextMenuOffersTheEditorsEntriesAndKeepsItsFocus) {
    RichTextDocument doc;
    ASSERT_TRUE(MemoDeltaCodec::load(doc, QStringLiteral(R"([{"insert":"hello world\n"}])")));
    FontListNotifier notifier;
    MemoEditorSettings settings(quietCollaborators(&notifier));
    MemoRichEditorConfig config;
    config.padding = QMarginsF(28, 0, 28, 20);
    config.contextMenuBuilder = [](RichTextEditor* e, QPoint at) { DesktopQuillTextContextMenu::build(e, at); };
    auto* memo = new MemoRichEditor(&doc, config, true, &window, &settings);
    memo->setGeometry(0, 0, 600, 400);
    window.show();
    // A widget gets keyboard focus only in the active window, and the focus checks below depend on
    // it.
    QApplication::setActiveWindow(&window);
    RichTextEditor* editor = memo->editor();
    editor->setFocus();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return editor->hasFocus(); }));
    QApplication::clipboard()->setText(QStringLiteral("clip"));
    editor->setSelection(0, 5);
    // The caret rectangle is in editor coordinates while the event goes to the viewport, so the
    // point is mapped. Position 2 lies inside the selected "hello", so the right click has no
    // cause to move the selection.
    const QPoint at = editor->viewport()->mapFrom(editor, editor->caretRect(2).center().toPoint());
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, editor->viewport()->mapToGlobal(at));
    QApplication::sendEvent(editor->viewport(), &right);
    DesktopTextContextMenu* menu = DesktopQuillTextContextMenu::openMenu(editor);
    ASSERT_TRUE(menu);
    using K = ContextMenuButtonItem::Kind;
    QList<K> kinds;
    for (const auto& i : menu->items()) kinds.append(i.kind);
    EXPECT_EQ(kinds, (QList<K>{K::cut, K::copy, K::paste, K::selectAll}));
    EXPECT_EQ(menu->dividers(), QSet<int>{3});
    // Row 1 is copy, as rows count from 0 in the order checked above. Afterwards the editor must
    // still have its focus and its five selected characters, so that the user can go on typing.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->rowRect(1).center());
    EXPECT_EQ(QApplication::clipboard()->text(), "hello");
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->selectionLength(), 5);
}

TEST_F(MemoEditorViewTest, ASizeChangeKeepsTheTopLineInPlace) {
    RichTextDocument doc;
    ASSERT_TRUE(MemoDeltaCodec::load(doc, longNote(400)));
    FontListNotifier notifier;
    MemoEditorSettings settings(quietCollaborators(&notifier));
    tvlo::test::runSync(settings.initialize());
    MemoRichEditorConfig config;
    config.padding = QMarginsF(28, 0, 28, 20);
    auto* memo = new MemoRichEditor(&doc, config, true, &window, &settings);
    memo->setGeometry(0, 0, 600, 400);
    window.show();
    RichTextEditor* editor = memo->editor();
    QScrollBar* bar = editor->verticalScrollBar();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return bar->maximum() > 2000; }));
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    // The probe sits just inside the text area, 2 pixels past the left padding and 1 below the
    // viewport's top edge, so it finds the character that opens the topmost visible line.
    const QPointF probe(config.padding.left() + 2, editor->viewport()->geometry().top() + 1);
    const int top = editor->positionAt(probe);
    const double before = editor->caretRect(top).top();
    EXPECT_DOUBLE_EQ(memo->effectivePadding().bottom(), 20);

    // Everything above the view grows with the larger scale, so an unchanged scroll value would
    // show an earlier part of the note. The editor has to move the scroll bar until the remembered
    // character is back at its old height, within one pixel.
    tvlo::test::runSync(settings.update(MemoEditorPreferences{.displayScaleIndex = 4, .bottomPaddingIndex = 2}));
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        QApplication::processEvents();
        return std::abs(editor->caretRect(top).top() - before) <= 1;
    }, 2000)) << editor->caretRect(top).top() << " vs " << before;
    EXPECT_DOUBLE_EQ(memo->effectivePadding().bottom(), 40);
    EXPECT_FALSE(doc.isModified());
}
