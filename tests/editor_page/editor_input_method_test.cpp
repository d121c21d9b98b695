// The chapter body under an input method: the events an input context sends (preedit with its
// attributes, commit) reach the real field of the page; a composition is shown and never
// stored, and a click, a caret moved by code or an edit by code ends it first.
#include "editor_page_fixture.h"

#include "pages/book/widgets/chapter_body_text_edit.h"
#include "support/coro.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextLayout>

namespace {

class EditorInputMethodTest : public EditorPageTest {
protected:
    // Opens c1 with the caret at the end of its text, the body focused.
    ChapterBodyTextEdit* openBody(const QString& content = {}) {
        if (!content.isEmpty()) {
            tvlo::test::runSync(base.rawUpdate("UPDATE book_chapter SET content=? WHERE id='c1'",
                                               tvlo::db::sqlArgs(content.toStdString())));
        }
        setRecentChapter("c1");
        openEditor();
        EXPECT_TRUE(waitForChapter("c1"));
        auto* body = page->findChild<ChapterBodyTextEdit*>();
        EXPECT_NE(body, nullptr);
        focusBody(true);
        window->activateWindow();
        body->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(tvlo::test::waitUntil([&] {
            pump();
            return body->hasFocus() && body->isLaidOut();
        }));
        return body;
    }
    void preedit(QWidget* field, const QString& text, QList<QInputMethodEvent::Attribute> attributes = {}) {
        attributes.append({QInputMethodEvent::Cursor, int(text.size()), 1, QVariant()});
        QInputMethodEvent e(text, attributes);
        QApplication::sendEvent(field, &e);
    }
    void commit(QWidget* field, const QString& text) {
        QInputMethodEvent e;
        e.setCommitString(text);
        QApplication::sendEvent(field, &e);
    }
    QString shown() const { return pane()->contentController().text(); }
    QString storedContent() {
        return QString::fromStdString(chapterRow("c1")["content"].get<std::string>());
    }
    qint64 count(const char* sql) {
        const auto rows = tvlo::test::runSync(base.rawQuery(sql, {}));
        return rows.empty() ? -1 : rows.front().begin()->get<qint64>();
    }
};

TEST_F(EditorInputMethodTest, ACompositionIsShownButNeverStoredCountedOrSnapshotted) {
    ChapterBodyTextEdit* body = openBody();
    // A chapter's first snapshot is taken on its first edits, here preedit letters.
    preedit(body, "n");
    preedit(body, "ni hao");
    EXPECT_EQ(shown(), "　　正文一ni hao");
    commit(body, "你好");
    preedit(body, "shi jie");
    EXPECT_EQ(shown(), "　　正文一你好shi jie");
    EXPECT_EQ(pane()->currentChapter()->content, "　　正文一你好");
    EXPECT_EQ(pane()->currentChapter()->wordCount, 5);  // the bottom bar's count
    EXPECT_EQ(pane()->currentChapter()->lastInputPosition, 7);

    // A save while composing stores the committed text.
    tvlo::test::runSync(pane()->flushPendingSave());
    EXPECT_EQ(storedContent(), "　　正文一你好");
    EXPECT_EQ(chapterRow("c1")["wordCount"].get<qint64>(), 5);
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return count("SELECT COUNT(*) FROM book_chapter_history WHERE chapterId='c1'") >= 1;
    }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history WHERE content GLOB '*[a-z]*'"), 0);

    // The composition's own edits (letters added and taken off) leave the stored text alone.
    preedit(body, "shi ji");
    preedit(body, "shi jie");
    EXPECT_FALSE(pane()->isSaveArmed());
    EXPECT_FALSE(pane()->isSaving());

    commit(body, "世界");
    EXPECT_EQ(pane()->currentChapter()->wordCount, 7);
    tvlo::test::runSync(pane()->flushPendingSave());
    EXPECT_EQ(storedContent(), "　　正文一你好世界");
    EXPECT_EQ(chapterRow("c1")["wordCount"].get<qint64>(), 7);

    // A composition that began over a selection: the selected text is gone, the preedit is
    // not stored.
    TextEditingValue v = pane()->contentController().value();
    v.selection = {5, 7};
    pane()->contentController().setValue(v);
    preedit(body, "ce");
    EXPECT_EQ(shown(), "　　正文一ce世界");
    tvlo::test::runSync(pane()->flushPendingSave());
    EXPECT_EQ(storedContent(), "　　正文一世界");
    EXPECT_EQ(chapterRow("c1")["wordCount"].get<qint64>(), 5);
}

TEST_F(EditorInputMethodTest, APressDuringACompositionStoresNoPreeditAndTheCompositionEndsAtThePress) {
    struct Case {
        const char* name;
        int composeAt;  // where the composition opens
        int pressAt;    // the place pressed, in the text as shown with the composition
        int caret;      // where the caret lands in the text without it
        QString expected;
    };
    // The text after the composition moves back when it goes: the press stays on the character
    // it was made on.
    const Case cases[] = {
        {"the end of paragraph 2, pressed at the end of paragraph 1", 11, 5, 5, "　　第一段点击你好\n　　第二段"},
        {"inside paragraph 2, pressed after it on the same line", 8, 8 + 7 + 1, 9, "　　第一段\n　　第点击你好二段"},
    };
    ChapterBodyTextEdit* body = openBody("　　第一段\n　　第二段");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane()->contentController().setValue({"　　第一段\n　　第二段", TextSelection::collapsed(c.composeAt), {}});
        preedit(body, "dian ji");
        // A press on the composition itself is the input method's: nothing moves.
        const QRectF on = body->caretRectAt(c.composeAt + 3);
        ASSERT_FALSE(on.isNull());
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, on.center().toPoint());
        EXPECT_TRUE(pane()->contentController().value().isComposing());
        EXPECT_EQ(shown(), QString("　　第一段\n　　第二段").insert(c.composeAt, "dian ji"));

        const QRectF target = body->caretRectAt(c.pressAt);
        ASSERT_FALSE(target.isNull());
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, target.center().toPoint());
        // The preedit left the text: no letters, no separator space; nothing was committed.
        EXPECT_FALSE(pane()->contentController().value().isComposing());
        EXPECT_EQ(shown(), "　　第一段\n　　第二段");
        EXPECT_EQ(pane()->contentController().selection(), TextSelection::collapsed(c.caret));
        // The input method carries its composition to the press and commits it there.
        preedit(body, "dian ji ni hao");
        commit(body, "点击你好");
        EXPECT_EQ(shown(), c.expected);
        tvlo::test::runSync(pane()->flushPendingSave());
        EXPECT_EQ(storedContent(), c.expected);
    }
}

TEST_F(EditorInputMethodTest, ACaretMovedByCodeCommitsTheCompositionWhereItStands) {
    ChapterBodyTextEdit* body = openBody("　　第一段\n　　第二段");
    // A caret moved by code (a catalogue or search jump) while composing.
    preedit(body, "ce shi");
    pane()->contentController().setSelection(TextSelection::collapsed(2));
    EXPECT_FALSE(pane()->contentController().value().isComposing());
    preedit(body, "kai");
    commit(body, "开");
    EXPECT_EQ(shown(), "　　开第一段\n　　第二段ce shi");
    tvlo::test::runSync(pane()->flushPendingSave());
    EXPECT_EQ(storedContent(), shown());
}

TEST_F(EditorInputMethodTest, TheInputMethodIsGivenTheCaretsPlaceInTheWindow) {
    ChapterBodyTextEdit* body = openBody("　　第一段\n　　第二段");
    ASSERT_EQ(QGuiApplication::focusObject(), body);
    auto caretInWindow = [&] {
        const QRect r = body->caretRect().toAlignedRect();
        return QRect(body->viewport()->mapTo(window.get(), r.topLeft()), r.size());
    };
    auto told = [] { return QGuiApplication::inputMethod()->cursorRectangle().toAlignedRect(); };
    EXPECT_EQ(told(), caretInWindow());
    // The page moves in the window after the body took the focus, as a page sliding in does:
    // the body itself does not move within its parent.
    const QPoint home = page->pos();
    page->move(home + QPoint(0, 800));
    EXPECT_EQ(told(), caretInWindow());
    page->move(home);
    EXPECT_EQ(told(), caretInWindow());
    // Another chapter goes in: the input method is told its caret.
    ASSERT_TRUE(tvlo::test::runSync(manager()->openChapterInActivePane(QStringLiteral("c2"))));
    ASSERT_TRUE(waitForChapter("c2"));
    pump();
    EXPECT_EQ(told(), caretInWindow());
}

TEST_F(EditorInputMethodTest, AnEditByCodeDropsTheCompositionFirst) {
    struct Case {
        const char* name;
        std::function<void()> act;
        QString expected;
    };
    const Case cases[] = {
        {"undo, then redo",
         [this] {
             pane()->undo();
             pane()->redo();
         },
         "　　正文一开头"},
        {"undo", [this] { pane()->undo(); }, "　　正文一"},
        {"one-key formatting", [this] { pane()->formatChapter(); }, "　　正文一开头"},
        {"replace all", [this] { pane()->replaceAllSearchResult("开头", "起首"); }, "　　正文一起首"},
        // A match found in the shown text, after the composition.
        {"replace one", [this] { pane()->replaceText({13, 15}, "起首"); }, "　　正文一起首"},
        {"a phrase inserted", [this] { pane()->insertTextAtCurrentCursor("！"); }, "　　正文一！开头"},
    };
    ChapterBodyTextEdit* body = openBody();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane()->contentController().setValue({"　　正文一", TextSelection::collapsed(5), {}});
        preedit(body, "kai tou");
        commit(body, "开头");
        // The composition sits before the end, so the ranges found in the shown text move with it.
        TextEditingValue v = pane()->contentController().value();
        v.selection = TextSelection::collapsed(5);
        pane()->contentController().setValue(v);
        preedit(body, "che xiao");
        ASSERT_TRUE(pane()->contentController().value().isComposing());
        c.act();
        EXPECT_FALSE(pane()->contentController().value().isComposing());
        EXPECT_EQ(shown(), c.expected);
        // The input method starts afresh at the caret: no stray preedit comes back.
        pane()->contentController().setSelection(TextSelection::collapsed(int(shown().size())));
        preedit(body, "a");
        commit(body, "");
        EXPECT_EQ(shown(), c.expected);
    }
}

TEST_F(EditorInputMethodTest, TheCompositionIsDrawnWithTheInputMethodsFormats) {
    ChapterBodyTextEdit* body = openBody();
    QTextCharFormat active;
    active.setBackground(QColor(0x30, 0x60, 0xC0));
    active.setForeground(QColor(Qt::white));
    QTextCharFormat rest;
    rest.setUnderlineStyle(QTextCharFormat::DashUnderline);
    // "ni hao": the active syllable highlighted, the rest with a dashed underline.
    preedit(body, "ni hao",
            {{QInputMethodEvent::TextFormat, 0, 2, active}, {QInputMethodEvent::TextFormat, 2, 4, rest}});
    pump();
    const QTextBlock block = body->document()->findBlock(5);
    const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
    auto formatAt = [&](int at) {
        QTextCharFormat f;
        for (const QTextLayout::FormatRange& r : formats) {
            if (at - block.position() >= r.start && at - block.position() < r.start + r.length) f.merge(r.format);
        }
        return f;
    };
    EXPECT_EQ(formatAt(5).background().color(), QColor(0x30, 0x60, 0xC0));
    EXPECT_EQ(formatAt(6).foreground().color(), QColor(Qt::white));
    EXPECT_NE(formatAt(5).underlineStyle(), QTextCharFormat::NoUnderline);
    EXPECT_EQ(formatAt(8).underlineStyle(), QTextCharFormat::DashUnderline);
    EXPECT_EQ(formatAt(8).background().style(), Qt::NoBrush);
    EXPECT_EQ(formatAt(4).underlineStyle(), QTextCharFormat::NoUnderline);

    // The highlight moves on with the same preedit text.
    preedit(body, "ni hao",
            {{QInputMethodEvent::TextFormat, 0, 2, rest}, {QInputMethodEvent::TextFormat, 3, 3, active}});
    pump();
    const QList<QTextLayout::FormatRange> moved = block.layout()->formats();
    bool highlightOnHao = false;
    bool highlightOnNi = false;
    for (const QTextLayout::FormatRange& r : moved) {
        if (r.format.background().style() == Qt::NoBrush || r.format.background().color() != QColor(0x30, 0x60, 0xC0)) {
            continue;
        }
        const int from = block.position() + r.start;
        highlightOnHao |= from <= 8 && from + r.length > 8;
        highlightOnNi |= from <= 5 && from + r.length > 5;
    }
    EXPECT_TRUE(highlightOnHao);
    EXPECT_FALSE(highlightOnNi);

    // Committed, the text has no trace of them.
    commit(body, "你好");
    pump();
    for (const QTextLayout::FormatRange& r : body->document()->findBlock(5).layout()->formats()) {
        EXPECT_NE(r.format.background().color(), QColor(0x30, 0x60, 0xC0));
        EXPECT_EQ(r.format.underlineStyle(), QTextCharFormat::NoUnderline);
    }
}

}  // namespace
