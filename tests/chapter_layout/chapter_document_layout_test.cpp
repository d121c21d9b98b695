// The chapter field's own document layout against Qt's: the same lines at the same places for
// short and segmented paragraphs, before and after edits, the same pixels, and lazy work.
#include "support/png_capture.h"
#include "support/sample_prose.h"
#include "widget/text_editor_controller/chapter_document_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Wrap width in pixels. The widget is made 40 wider, but lines break by this number alone.
constexpr int ChapterTestWidth = 520;

// The common form to which both layouts are reduced: start is a position in the document, not in
// the block, and x and y are document coordinates. Equality is exact, so a difference of a
// fraction of a pixel counts as a mismatch.
struct Line {
    int start;
    int length;
    qreal x;
    qreal y;
    bool operator==(const Line&) const = default;
};

// GoogleTest finds this by the argument's type and prints a line in a failure as, say, {12+30 at
// 38,10}.
void PrintTo(const Line& l, std::ostream* os) {
    *os << "{" << l.start << "+" << l.length << " at " << l.x << "," << l.y << "}";
}

QString chineseProse(int chars) { return tvlo::test::sampleProse(chars); }

QString latinWords() {
    return QStringLiteral("The quick brown fox jumps over the lazy dog, while an extraordinarily "
                          "incomprehensible characterisation of internationalisation keeps wrapping "
                          "around the edge of the page; supercalifragilisticexpialidocious words too. ")
        .repeated(4);
}

QString mixedPunctuation() {
    return QStringLiteral("第一章（2024年）：Hello，世界！“Qt 6.4.2”与《长夜》……——再见？OK. 价格：¥1,299.00；"
                          "email: a.b@c.de 【注】「引号」『双引号』——破折号……省略号!!! ??? ")
        .repeated(6);
}

// A long paragraph dense with surrogate pairs, emoji sequences and combining marks, so that
// segment edges fall among them.
QString clusterParagraph(int chars) {
    const QString base = QStringLiteral("风起𠀀云涌😀，e\u0301a\u0300👨\u200D👩\u200D👧山𠀁河🇨🇳远。");
    QString s;
    // The base is 31 UTF-16 units long and is added whole, so no cluster is cut at the end and the
    // text may run over: 20000 asked for gives 646 copies, 20026 units.
    while (s.size() < chars)
        s += base;
    return s;
}

QString combiningMarks() {
    return QStringLiteral("Cafe\u0301 nai\u0308ve re\u0301sume\u0301 a\u0323\u0302 o\u031B\u0301 ")
        .repeated(12);
}

enum class Format { Proportional, Fixed, Plain };

// Plain returns an untouched format, so that case runs on Qt's defaults for line height, margins
// and indent.
QTextBlockFormat blockFormat(Format f) {
    QTextBlockFormat bf;
    switch (f) {
    case Format::Proportional:
        bf.setLineHeight(165, QTextBlockFormat::ProportionalHeight);
        bf.setTextIndent(32);
        bf.setTopMargin(4);
        bf.setBottomMargin(9);
        bf.setAlignment(Qt::AlignJustify);
        break;
    case Format::Fixed:
        bf.setLineHeight(31, QTextBlockFormat::FixedHeight);
        // With half a pixel in the indent, a layout that rounded x to whole pixels would disagree
        // with Qt's.
        bf.setTextIndent(21.5);
        bf.setTopMargin(3);
        bf.setAlignment(Qt::AlignLeft);
        break;
    case Format::Plain:
        break;
    }
    return bf;
}

QFont chapterFont() {
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(17);
    return f;
}

void applyBlockFormat(QTextDocument* doc, const QTextBlockFormat& bf) {
    QTextCursor c(doc);
    c.select(QTextCursor::Document);
    // This replaces the format of each selected block instead of merging into it, so nothing of an
    // earlier format stays behind.
    c.setBlockFormat(bf);
}

// A bold run and an additional underline over part of each block.
void applyCharFormats(QTextDocument* doc) {
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // A block's length includes its paragraph separator, hence the 1 taken off. For 900
        // characters the bold run covers 300 to 600 and the underline 180 to 630, so the two
        // overlap. In long paragraphs they are capped at 5000 and 6000 characters.
        const int len = b.length() - 1;
        if (len < 40)
            continue;
        QTextCursor c(doc);
        c.setPosition(b.position() + len / 3);
        c.setPosition(b.position() + len / 3 + qMin(len / 3, 5000), QTextCursor::KeepAnchor);
        c.mergeCharFormat(bold);
        QTextCharFormat under;
        under.setFontUnderline(true);
        under.setUnderlineColor(Qt::red);
        b.layout()->setFormats({{len / 5, qMin(len / 2, 6000), under}});
        // Additional formats live on the block's text layout and not in the document, so setting
        // them announces nothing. Marking the block dirty is what makes the document's layout take
        // them in.
        doc->markContentsDirty(b.position(), b.length());
    }
}

std::vector<Line> qtLines(QTextDocument* doc) {
    // Qt lays a document out lazily. Asking for its size makes it finish, so that the loop finds
    // the lines of every block.
    doc->documentLayout()->documentSize();
    std::vector<Line> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (!b.isVisible())
            continue;
        const QTextLayout* tl = b.layout();
        for (int i = 0; i < tl->lineCount(); ++i) {
            const QTextLine l = tl->lineAt(i);
            // Qt gives a line's start relative to its block and its place relative to the block's
            // layout; both are shifted here so that they can be compared across the document.
            out.push_back({b.position() + l.textStart(), l.textLength(), tl->position().x() + l.x(),
                           tl->position().y() + l.y()});
        }
    }
    return out;
}

std::vector<Line> ourLines(ChapterDocumentLayout* layout, QTextDocument* doc) {
    std::vector<Line> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (!b.isVisible())
            continue;
        // These lines already carry document positions and coordinates, so nothing is added to
        // them.
        for (const auto& l : layout->blockLines(b))
            out.push_back({l.start, l.length, l.rect.x(), l.rect.y()});
    }
    return out;
}

// A text edit on our layout and a reference document on Qt's, set up alike.
class ChapterLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        edit = std::make_unique<QTextEdit>();
        edit->setFont(chapterFont());
        // A fixed pixel width keeps the page width independent of the widget's size and of a
        // scroll bar that comes or goes.
        edit->setLineWrapMode(QTextEdit::FixedPixelWidth);
        edit->setLineWrapColumnOrWidth(ChapterTestWidth);
        edit->resize(ChapterTestWidth + 40, 360);
        doc()->setDocumentMargin(6);
        layout = new ChapterDocumentLayout(doc());
        // The document owns the layout from here on, so the layout member is valid only as long as
        // edit is.
        doc()->setDocumentLayout(layout);
    }
    QTextDocument* doc() { return edit->document(); }

    // Replaces the whole text, then gives every block the same format. The character formats come
    // last because their ranges are worked out from the loaded blocks.
    void load(const QString& text, Format f, bool charFormats = false) {
        edit->setPlainText(text);
        applyBlockFormat(doc(), blockFormat(f));
        if (charFormats)
            applyCharFormats(doc());
    }

    // A fresh document on Qt's layout holding the edit's text, its character and block formats
    // and the additional formats of its blocks.
    std::unique_ptr<QTextDocument> reference() {
        // The clone brings the text with its character and block formats. Whatever else bears on
        // line breaking is copied by hand below; a setting left out would show up as a false
        // difference between the layouts.
        std::unique_ptr<QTextDocument> ref(doc()->clone());
        ref->setDefaultFont(doc()->defaultFont());
        ref->rootFrame()->setFrameFormat(doc()->rootFrame()->frameFormat());
        ref->setDefaultTextOption(doc()->defaultTextOption());
        // Both documents hold the same text, so their blocks pair up in order.
        for (QTextBlock b = doc()->begin(), r = ref->begin(); b.isValid() && r.isValid();
             b = b.next(), r = r.next()) {
            r.setVisible(b.isVisible());
            r.layout()->setFormats(b.layout()->formats());
        }
        // A height of -1 means that the text is not divided into pages.
        ref->setPageSize(QSizeF(doc()->pageSize().width(), -1));
        // Visibility and additional formats were set without the document noticing, so all of it
        // is marked dirty for Qt's layout to start over.
        ref->markContentsDirty(0, ref->characterCount());
        return ref;
    }

    std::unique_ptr<QTextEdit> edit;
    ChapterDocumentLayout* layout = nullptr;
};

struct TextCase {
    const char* name;
    QString text;
    Format format;
    bool charFormats;
};

TEST_F(ChapterLayoutTest, LinesMatchQtsLayoutForEveryKindOfText) {
    // The reference copies its page width from the edit, so a wrong width would make both layouts
    // wrap alike and still agree. It is therefore checked on its own.
    ASSERT_EQ(doc()->pageSize().width(), ChapterTestWidth);
    const std::vector<TextCase> cases = {
        {"chinese", chineseProse(900), Format::Proportional, false},
        {"chinese fixed", chineseProse(700), Format::Fixed, true},
        {"latin", latinWords(), Format::Proportional, true},
        {"latin plain", latinWords(), Format::Plain, false},
        {"mixed", mixedPunctuation(), Format::Fixed, false},
        {"paragraphs", chineseProse(300) + "\n\n" + latinWords() + "\n" + mixedPunctuation(),
         Format::Proportional, true},
        {"long", chineseProse(20000), Format::Proportional, false},
        {"long latin formats", (latinWords() + chineseProse(500)).repeated(12), Format::Fixed, true},
        {"clusters at segment edges", clusterParagraph(20000), Format::Proportional, false},
        {"combining", combiningMarks(), Format::Plain, false},
        // Segments start among quotation marks and digits after Latin words.
        {"long, quotes after latin",
         QStringLiteral("Chapter 12 of the saga “第十二章”，(1999) “长夜”…… ").repeated(500), Format::Plain,
         false},
        {"long among short", chineseProse(200) + "\n" + chineseProse(18000) + "\n" + latinWords(),
         Format::Proportional, true},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every other case on a root frame with margins of its own, as the chapter field has.
        QTextFrameFormat root = doc()->rootFrame()->frameFormat();
        // The index is the distance of c from the first element: case 0 keeps 6 on every side,
        // case 1 gets top 3, left 11 and padding 2, and so on in turn.
        const bool own = (&c - cases.data()) % 2 == 1;
        // Sets all four sides, so it has to come before the top and left margins or it would
        // overwrite them.
        root.setMargin(6);
        root.setTopMargin(own ? 3 : 6);
        root.setLeftMargin(own ? 11 : 6);
        root.setPadding(own ? 2 : 0);
        doc()->rootFrame()->setFrameFormat(root);
        load(c.text, c.format, c.charFormats);
        const auto ref = reference();
        // The lines are compared before the height. Reading them has laid out every visible block
        // by then, so the height no longer rests on an estimate.
        EXPECT_EQ(ourLines(layout, doc()), qtLines(ref.get()));
        EXPECT_EQ(layout->documentSize().height(), ref->documentLayout()->documentSize().height());
    }
}

TEST_F(ChapterLayoutTest, InvisibleBlocksTakeNoSpace) {
    load(chineseProse(200) + "\n" + chineseProse(300) + "\n" + chineseProse(100), Format::Proportional);
    QTextBlock hidden = doc()->begin().next();
    hidden.setVisible(false);
    // Hiding a block is not reported to the layout by itself; marking its range dirty is what
    // makes the blocks after it move up.
    doc()->markContentsDirty(hidden.position(), hidden.length());
    const auto ref = reference();
    const auto lines = ourLines(layout, doc());
    EXPECT_EQ(lines, qtLines(ref.get()));
    const QTextBlock third = doc()->lastBlock();
    EXPECT_EQ(layout->blockBoundingRect(third).top(),
              ref->documentLayout()->blockBoundingRect(ref->lastBlock()).top());
    EXPECT_EQ(layout->documentSize().height(), ref->documentLayout()->documentSize().height());
}

// Lines from the one at `position` down through `count` lines, walked line by line as a view
// would see them; both layouts must agree on each.
void expectLinesFrom(ChapterDocumentLayout* layout, QTextDocument* ref, int position, int count) {
    ref->documentLayout()->documentSize();
    for (int i = 0; i < count; ++i) {
        const auto ours = layout->lineAt(position);
        // A failed ASSERT leaves only this function, not the test, which is why the caller looks
        // at HasFailure afterwards.
        ASSERT_TRUE(ours.isValid()) << position;
        const QTextBlock rb = ref->findBlock(position);
        const QTextLine rl = rb.layout()->lineForTextPosition(position - rb.position());
        ASSERT_TRUE(rl.isValid());
        EXPECT_EQ((Line{ours.start, ours.length, ours.rect.x(), ours.rect.y()}),
                  (Line{rb.position() + rl.textStart(), rl.textLength(), rb.layout()->position().x() + rl.x(),
                        rb.layout()->position().y() + rl.y()}))
            << "line " << i << " from " << position;
        position = ours.start + ours.length;
        // The character count includes the last paragraph separator, so the final text position is
        // one less, and the walk ends there.
        if (position >= ref->characterCount() - 1)
            break;
        if (ref->findBlock(position).position() == position && rb.position() + rb.length() - 1 == position)
            ++position; // past the paragraph separator
    }
}

TEST_F(ChapterLayoutTest, EditsInALongParagraphKeepTheLinesOfAFreshLayout) {
    load(chineseProse(200) + "\n" + chineseProse(20000) + latinWords() + "\n" + chineseProse(300),
         Format::Proportional);
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    // No edit touches the first paragraph, so this start holds throughout. The length is a lambda
    // because nearly every edit changes it.
    const int longStart = doc()->begin().next().position();
    auto longLen = [&] { return doc()->begin().next().length() - 1; };
    // Lay the long paragraph out once, then edit it.
    layout->blockLines(doc()->begin().next());

    struct Edit {
        const char* name;
        std::function<int()> apply; // returns where to look
        quint64 maxPasses;          // blocks and segments it may lay out at once
    };
    // Returns the place of the edit, which the loop uses to scroll there and to compare the lines
    // around it.
    auto insertAt = [&](int pos, const QString& s) {
        QTextCursor c(doc());
        c.setPosition(pos);
        c.insertText(s);
        return pos;
    };
    auto removeAt = [&](int pos, int n) {
        QTextCursor c(doc());
        c.setPosition(pos);
        c.setPosition(pos + n, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        return pos;
    };
    const std::vector<Edit> edits = {
        {"insert at start", [&] { return insertAt(longStart, QStringLiteral("开头加字")); }, 2},
        {"insert in the middle", [&] { return insertAt(longStart + longLen() / 2, QStringLiteral("中间")); },
         2},
        {"insert a word", [&] { return insertAt(longStart + 8001, QStringLiteral(" interpolation ")); }, 2},
        {"insert at end", [&] { return insertAt(longStart + longLen(), QStringLiteral("结尾。")); }, 2},
        {"delete at start", [&] { return removeAt(longStart, 3); }, 2},
        {"delete in the middle", [&] { return removeAt(longStart + longLen() / 2 - 20, 41); }, 2},
        {"delete across segments", [&] { return removeAt(longStart + 3000, 6000); }, 3},
        {"delete at end", [&] { return removeAt(longStart + longLen() - 5, 5); }, 2},
        {"type into a segment's first line",
         [&] {
             // Picks a line a little past one segment's worth of text and inserts behind its first
             // character. Where a line breaks depends on the text after it, so a change on a
             // segment's first line can reach back into the segment before, and one more pass is
             // allowed.
             const auto line = layout->lineAt(longStart + ChapterDocumentLayout::SegmentChars + 40);
             return insertAt(line.start + 1, QStringLiteral("，"));
         },
         3},
        {"split the paragraph",
         [&] {
             QTextCursor c(doc());
             c.setPosition(longStart + longLen() / 2);
             c.insertBlock();
             // The cursor ends up in the new block, so one position back is the end of the first
             // half, where the split can be seen.
             return c.position() - 1;
         },
         3},
        {"join it again",
         [&] {
             QTextBlock first = doc()->begin().next();
             QTextCursor c(doc());
             // The position of the paragraph separator; deleting it joins the two halves again.
             c.setPosition(first.position() + first.length() - 1);
             c.deleteChar();
             return c.position();
         },
         3},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        const quint64 passes = layout->layoutPasses();
        const int at = e.apply();
        // Checked before anything is read or painted, since those steps may lay out more and would
        // be charged to the edit.
        EXPECT_LE(layout->layoutPasses() - passes, e.maxPasses);
        // What the view shows around the edit, painted through our layout.
        const QRectF caret = layout->caretRect(at);
        edit->verticalScrollBar()->setValue(int(caret.top()) - 100);
        edit->viewport()->repaint();
        const auto ref = reference();
        // The topmost line in view is found by hitting the scroll offset; qMax keeps a miss of -1
        // from becoming a position.
        const auto top = layout->lineAt(
            qMax(0, layout->hitTest(QPointF(10, edit->verticalScrollBar()->value()), Qt::FuzzyHit)));
        // At 165 percent a line of 17 pixel text takes at least about 28 pixels, so 24 lines reach
        // beyond the 360 pixel view.
        expectLinesFrom(layout, ref.get(), top.start, 24);
        // Each edit builds on the text left by the one before, so going on after a mismatch would
        // only repeat it.
        if (HasFailure())
            break;
    }
    const auto ref = reference();
    // The checks in the loop cover the surroundings of each edit; this one covers the whole
    // document after all of them.
    EXPECT_EQ(ourLines(layout, doc()), qtLines(ref.get()));
    EXPECT_EQ(layout->documentSize().height(), ref->documentLayout()->documentSize().height());
}

// Typing in a paragraph shorter than a long one lays it out in segments of a few lines: a key at
// its end re-lays the lines near it, not the paragraph, and every key leaves the lines of a fresh
// layout; splitting it makes it a whole paragraph again.
TEST_F(ChapterLayoutTest, TypingInAShortParagraphKeepsTheLinesOfAFreshLayout) {
    load(chineseProse(200) + "\n" + chineseProse(900) + "\n" + latinWords().left(400), Format::Proportional,
         true);
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    // The argument is a height in the document. One far beyond its end lays out everything, so
    // later passes are due to the edits alone.
    layout->ensureLaidOutTo(1e9);
    // Looked up anew at every use, because the block's length and contents change with each key.
    auto typed = [&] { return doc()->begin().next(); };
    auto insertAt = [&](int pos, const QString& s) {
        QTextCursor c(doc());
        c.setPosition(pos);
        c.insertText(s);
    };
    auto expectFreshLines = [&](const QString& step) {
        const auto ref = reference();
        EXPECT_EQ(ourLines(layout, doc()), qtLines(ref.get())) << step.toStdString();
        EXPECT_EQ(layout->documentSize().height(), ref->documentLayout()->documentSize().height())
            << step.toStdString();
    };
    EXPECT_FALSE(layout->isSegmented(typed()));
    // Keys at the paragraph's end, one at a time: Chinese, its punctuation (which may not start a
    // line), and a Latin word.
    const QString keys = QStringLiteral("他抬头望向远处的城墙，心中忽然生出一种说不清的感觉。“走吧！”") +
                         QStringLiteral("Moonlight sonata ") + chineseProse(40);
    quint64 passes = 0;
    for (int i = 0; i < keys.size(); ++i) {
        const quint64 before = layout->layoutPasses();
        insertAt(typed().position() + typed().length() - 1, keys.mid(i, 1));
        // The first key turns the whole paragraph into segments, so its passes are left out. What
        // is counted is the cost of going on typing.
        if (i > 0)
            passes += layout->layoutPasses() - before;
        edit->viewport()->repaint();
        // Every line of the document is compared after every key, so a stale line is caught at the
        // key that left it.
        expectFreshLines(QStringLiteral("key %1 at the end").arg(i));
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(layout->isSegmented(typed()));
    // The limit is on the sum, so a single key may cost more if others make up for it: 88 keys
    // would be allowed 132 passes.
    EXPECT_LE(passes, quint64(keys.size() * 3 / 2)) << "a key lays out its segment, now and then one more";
    // Lines of the segments read as one paragraph's.
    const QTextBlock block = typed();
    const std::vector<ChapterDocumentLayout::LineInfo> lines = layout->blockLines(block);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().start, block.position());
    // The last line ends before the paragraph separator, which belongs to the block but to no
    // line.
    EXPECT_EQ(lines.back().start + lines.back().length, block.position() + block.length() - 1);
    // Each line begins where the one before ends, so no character is lost or counted twice at a
    // segment edge.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].start, lines[i - 1].start + lines[i - 1].length);

    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"in the middle", [&] { insertAt(typed().position() + 450, QStringLiteral("中间加字")); }},
        {"a comma at a line's start",
         [&] { insertAt(layout->lineAt(typed().position() + 600).start, QStringLiteral("，")); }},
        {"deleting back over lines",
         [&] {
             // Seventy separate edits, each with its position worked out again, as holding down
             // the backspace key would make them.
             for (int i = 0; i < 70; ++i) {
                 QTextCursor c(doc());
                 c.setPosition(typed().position() + typed().length() - 1);
                 c.deletePreviousChar();
             }
         }},
        {"formats set again", [&] {
             QTextBlock b = typed();
             QTextCharFormat red;
             red.setForeground(Qt::red);
             // Replaces the block's additional formats as a whole, and the dirty range then covers
             // the entire block. The paragraph must stay segmented even so.
             b.layout()->setFormats({{10, 300, red}});
             doc()->markContentsDirty(b.position(), b.length());
         }},
    };
    for (const auto& [name, apply] : edits) {
        apply();
        edit->viewport()->repaint();
        expectFreshLines(QString::fromLatin1(name));
        EXPECT_TRUE(layout->isSegmented(typed())) << name;
    }
    // Split, it is a paragraph as any other.
    QTextCursor c(doc());
    c.setPosition(typed().position() + 300);
    c.insertBlock();
    // typed() finds the second block of the document, which after the split holds just the first
    // 300 characters.
    EXPECT_FALSE(layout->isSegmented(typed()));
    expectFreshLines(QStringLiteral("split"));
}

TEST_F(ChapterLayoutTest, EditsAcrossParagraphsKeepTheLinesOfAFreshLayout) {
    QStringList paragraphs;
    // Lengths vary from block to block: number 0 has 60 characters of Chinese and number 1 has
    // 101, up to 299, while numbers 3, 10, 17 and so on are Latin, from 165 characters upward.
    for (int i = 0; i < 40; ++i)
        paragraphs << (i % 7 == 3 ? latinWords().left(150 + i * 5) : chineseProse(60 + (i * 41) % 240));
    load(paragraphs.join('\n'), Format::Proportional, true);
    // Only the first 600 pixels are laid out, so that the edits meet both finished blocks and
    // blocks not yet reached.
    layout->ensureLaidOutTo(600);
    // Counts blocks as they stand at the moment of the call. The edits are applied one after
    // another to the same text, so a number means a different paragraph after a split or a
    // removal.
    auto block = [&](int n) { return doc()->findBlockByNumber(n); };
    const std::vector<std::pair<const char*, std::function<void(QTextCursor&)>>> edits = {
        {"split a paragraph",
         [&](QTextCursor& c) {
             c.setPosition(block(2).position() + 30);
             c.insertBlock();
         }},
        {"join it again",
         [&](QTextCursor& c) {
             c.setPosition(block(3).position());
             // From the start of block 3 this removes the separator in front of it, which joins it
             // to block 2.
             c.deletePreviousChar();
         }},
        {"paste paragraphs",
         [&](QTextCursor& c) {
             c.setPosition(block(5).position() + 10);
             // Each newline starts a new block, so this spreads over four paragraphs, the third of
             // them empty.
             c.insertText(QStringLiteral("粘贴一行\n第二行，more words\n\n第四行"));
         }},
        {"delete over three paragraphs",
         [&](QTextCursor& c) {
             // Runs from the middle of block 8 to the middle of block 11: blocks 9 and 10 vanish,
             // and the remains of the other two become one paragraph.
             c.setPosition(block(8).position() + 5);
             c.setPosition(block(11).position() + 7, QTextCursor::KeepAnchor);
             c.removeSelectedText();
         }},
        {"remove the first paragraph",
         [&](QTextCursor& c) {
             c.setPosition(0);
             c.setPosition(block(1).position(), QTextCursor::KeepAnchor);
             c.removeSelectedText();
         }},
        {"type far below what was laid out",
         [&](QTextCursor& c) {
             c.setPosition(block(30).position() + 3);
             c.insertText(QStringLiteral("字"));
         }},
        {"empty the last paragraph",
         [&](QTextCursor& c) {
             // Leaves the last block in place but without text; it still has to take up a line as
             // in Qt's layout.
             c.setPosition(doc()->lastBlock().position());
             c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
             c.removeSelectedText();
         }},
    };
    for (const auto& [name, apply] : edits) {
        SCOPED_TRACE(name);
        QTextCursor c(doc());
        apply(c);
        edit->viewport()->repaint();
        const auto ref = reference();
        EXPECT_EQ(ourLines(layout, doc()), qtLines(ref.get()));
        EXPECT_EQ(layout->documentSize().height(), ref->documentLayout()->documentSize().height());
        // Back to a partly laid-out state for the next edit.
        load(doc()->toPlainText(), Format::Proportional, true);
        layout->ensureLaidOutTo(600);
    }
}

TEST_F(ChapterLayoutTest, HitTestAndCaretRectRoundTrip) {
    load(chineseProse(400) + "\n" + chineseProse(17000) + "\n" + latinWords(), Format::Fixed);
    const int longStart = doc()->begin().next().position();
    const int lastStart = doc()->lastBlock().position();
    // Covers the starts of paragraphs, places deep inside the long one, and the positions of
    // separators, such as 400, where the caret stands behind the last character.
    for (int pos : {0, 1, 57, 399, 400, longStart, longStart + 1, longStart + 4100, longStart + 8003,
                    longStart + 16999, longStart + 17000, lastStart + 3, lastStart + 200}) {
        SCOPED_TRACE(pos);
        const QRectF r = layout->caretRect(pos);
        ASSERT_TRUE(r.isValid());
        // A point 0.4 pixels right of the caret is still nearest to it, because the characters are
        // far wider than twice that.
        EXPECT_EQ(layout->hitTest(QPointF(r.left() + 0.4, r.center().y()), Qt::FuzzyHit), pos);
        EXPECT_EQ(layout->lineAt(pos).rect.top(), r.top());
        const auto line = layout->lineAt(pos);
        EXPECT_LE(line.start, pos);
        // The end counts as inside, since at the end of a paragraph the caret stands behind the
        // line's last character.
        EXPECT_GE(line.start + line.length, pos);
    }
    // Past a line's text: nothing exactly, the line's end fuzzily.
    const auto shortLast = layout->lineAt(lastStart + doc()->lastBlock().length() - 1);
    // On the line's own height but 30 pixels to the right of its text.
    const QPointF beyond(shortLast.rect.right() + 30, shortLast.rect.center().y());
    EXPECT_EQ(layout->hitTest(beyond, Qt::ExactHit), -1);
    EXPECT_EQ(layout->hitTest(beyond, Qt::FuzzyHit), shortLast.start + shortLast.length);
    const auto inLong = layout->lineAt(longStart + 9000);
    EXPECT_EQ(layout->hitTest(inLong.rect.topLeft() + QPointF(1, 2), Qt::ExactHit), inLong.start);
    // Below the document: its end.
    EXPECT_EQ(layout->hitTest(QPointF(5, layout->documentSize().height() + 50), Qt::FuzzyHit),
              doc()->characterCount() - 1);
    // A selection over a segment edge gives one box per line, in line order.
    const auto boxes = layout->selectionRects(longStart + 3900, longStart + 4300);
    // 400 characters at about 30 to a line make some 14 lines, so 5 boxes is a loose lower bound.
    // The strictly growing tops below then rule out two boxes on one line.
    ASSERT_GE(boxes.size(), 5u);
    for (size_t i = 1; i < boxes.size(); ++i)
        EXPECT_GT(boxes[i].top(), boxes[i - 1].top());
}

TEST_F(ChapterLayoutTest, AFormatOnlyChangeRelaysOnlyItsBlock) {
    load(chineseProse(300) + "\n" + chineseProse(300) + "\n" + chineseProse(12000) + "\n" + chineseProse(300),
         Format::Proportional);
    layout->ensureLaidOutTo(1e9);
    const QTextBlock second = doc()->begin().next();
    const QRectF secondRect = layout->blockBoundingRect(second);
    QSignalSpy updates(layout, &QAbstractTextDocumentLayout::update);
    // Taken when all is laid out already, so any further pass comes from the format change.
    const quint64 passes = layout->layoutPasses();
    QTextCharFormat under;
    under.setFontUnderline(true);
    second.layout()->setFormats({{10, 30, under}});
    doc()->markContentsDirty(second.position(), second.length());
    EXPECT_EQ(layout->layoutPasses(), passes + 1);
    // One signal for one change. More would mean that a view is told to repaint in pieces, or
    // parts of it twice.
    ASSERT_EQ(updates.size(), 1);
    const QRectF r = updates.at(0).at(0).toRectF();
    EXPECT_EQ(r.top(), secondRect.top());
    EXPECT_LE(r.bottom(), secondRect.bottom() + 30);
    // The block above must stay out of the repainted area.
    EXPECT_FALSE(r.intersects(layout->blockBoundingRect(doc()->begin())));

    // In a segmented block: the segment holding the range (and the one before when the range
    // is on a segment's first line), not the whole paragraph.
    const QTextBlock longBlock = second.next();
    const quint64 before = layout->layoutPasses();
    longBlock.layout()->setFormats({{6000, 20, under}});
    // Only the 20 characters of the range are marked here, while the short block above was marked
    // whole. Marking all of this one would ask every segment to be laid out again.
    doc()->markContentsDirty(longBlock.position() + 6000, 20);
    EXPECT_LE(layout->layoutPasses(), before + 2);
    EXPECT_GT(layout->layoutPasses(), before);
}

// A key repaints from the line before the one it changed, in a short and in a segmented block.
TEST_F(ChapterLayoutTest, AKeyRepaintsFromTheLineBeforeItsOwn) {
    load(chineseProse(300) + "\n" + chineseProse(20000) + "\n" + chineseProse(300), Format::Proportional);
    layout->ensureLaidOutTo(1e9);
    // Both positions are worked out before the first key. That key lengthens the text in front of
    // the second one, which then falls at 9999 in its paragraph, still deep inside it.
    for (const int pos : {doc()->begin().length() - 1, doc()->begin().next().position() + 10000}) {
        SCOPED_TRACE(pos);
        // Made anew in each round, so that it holds the signals of one key only.
        QSignalSpy updates(layout, &QAbstractTextDocumentLayout::update);
        QTextCursor c(doc());
        c.setPosition(pos);
        c.insertText(QStringLiteral("字"));
        ASSERT_EQ(updates.size(), 1);
        const QRectF r = updates.at(0).at(0).toRectF();
        const auto line = layout->lineAt(pos);
        // The position just before a line's start belongs to the line above it.
        const auto previous = layout->lineAt(line.start - 1);
        EXPECT_EQ(r.top(), previous.rect.top());
        // The area must begin below the top of the block, which shows that the key does not
        // repaint its paragraph from the start.
        EXPECT_GT(r.top(), layout->blockBoundingRect(doc()->findBlock(pos)).top());
    }
}

// What the screen shows after keys painted only what they changed equals a fresh render.
TEST_F(ChapterLayoutTest, PartialRepaintsLeaveTheSameScreenAsAFullOne) {
    load(chineseProse(300) + "\n" + chineseProse(20000), Format::Proportional);
    edit->setFrameShape(QFrame::NoFrame);
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    const int longStart = doc()->lastBlock().position();
    for (const int pos : {doc()->begin().length() - 1, 40, longStart + 9000}) {
        SCOPED_TRACE(pos);
        edit->verticalScrollBar()->setValue(int(layout->caretRect(pos).top()) - 120);
        // Lets the full repaint caused by scrolling finish first, so that only the keys' own
        // partial repaints follow.
        QCoreApplication::processEvents();
        for (int i = 0; i < 12; ++i) {
            QTextCursor c(doc());
            c.setPosition(pos + i);
            // Every fifth key is a comma. It may not start a line, so now and then it takes the
            // character before it along to the next line and changes the line above.
            c.insertText(i % 5 == 4 ? QStringLiteral("，") : QStringLiteral("字"));
            QCoreApplication::processEvents();
        }
        const QImage shown = tvlo::test::captureScreen(edit.get());
        // grab() renders the widget from scratch. Images of different formats never compare equal,
        // so the format is matched before the comparison.
        const QImage fresh = edit->grab().toImage().convertToFormat(shown.format());
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh);
    }
}

// The caret and a selection are painted where caretRect and selectionRects put them, across a
// segment edge too.
TEST_F(ChapterLayoutTest, PaintsTheCaretAndSelectionsWhereItSaysTheyAre) {
    load(chineseProse(20000), Format::Proportional);
    const int edge = layout->lineAt(ChapterDocumentLayout::SegmentChars).start;
    // 45 characters past the edge lies outside the selection, which ends at 20, so its colour
    // cannot hide the caret.
    const int caret = edge + 45;
    const QRectF caretBox = layout->caretRect(caret, 2);
    const qreal top = layout->lineAt(edge - 100).rect.top();
    QImage img(ChapterTestWidth + 20, 400, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Moves the line at the height top to the first row of the image. The clip stays in document
    // coordinates, as the layout draws in those.
    p.translate(0, -top);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = QRectF(0, top, img.width(), img.height());
    ctx.cursorPosition = caret;
    ctx.palette.setColor(QPalette::Text, Qt::black);
    // The same width of 2 for which caretRect was asked above; otherwise the centre of the box
    // might miss the painted caret.
    layout->setProperty("cursorWidth", 2);
    QTextCursor sel(doc());
    sel.setPosition(edge - 70);
    sel.setPosition(edge + 20, QTextCursor::KeepAnchor);
    QTextCharFormat selected;
    selected.setBackground(QColor(255, 0, 0));
    // The text gets the colour of its background, so that a glyph lying at the centre of a box
    // cannot spoil the pixel check.
    selected.setForeground(QColor(255, 0, 0));
    ctx.selections.append({sel, selected});
    layout->draw(&p, ctx);
    p.end();
    // Takes a point of the document and undoes the shift of the painter to find its pixel.
    auto at = [&](QPointF docPoint) { return QColor(img.pixel((docPoint - QPointF(0, top)).toPoint())); };
    EXPECT_EQ(at(caretBox.center()), QColor(Qt::black));
    const auto boxes = layout->selectionRects(edge - 70, edge + 20);
    // 90 selected characters at about 30 to a line cover at least three lines.
    ASSERT_GE(boxes.size(), 3u);
    for (const QRectF& box : boxes)
        EXPECT_EQ(at(box.center()), QColor(255, 0, 0)) << box.top();
    // Nothing selected past the selection's end on its last line.
    const auto last = layout->lineAt(edge + 20);
    // Close to the right end of a line of about 30 characters, of which only the first 20 are
    // selected.
    EXPECT_NE(at(QPointF(last.rect.right() - 3, last.rect.bottom() - 2)), QColor(255, 0, 0));
}

TEST_F(ChapterLayoutTest, OpeningALongChapterLaysOutOnlyWhatIsAsked) {
    QStringList paragraphs;
    for (int i = 0; i < 500; ++i)
        paragraphs << chineseProse(80 + (i * 37) % 200);
    load(paragraphs.join('\n'), Format::Proportional);
    // Loading and formatting may lay out text themselves, so passes are counted from here.
    const quint64 start = layout->layoutPasses();
    layout->ensureLaidOutTo(400);
    const quint64 afterView = layout->layoutPasses() - start;
    EXPECT_GT(afterView, 0u);
    // With at least 28 pixels to a line, 400 pixels hold some 14 lines at most. Even with one line
    // to a paragraph, fewer than 20 passes are enough.
    EXPECT_LT(afterView, 20u);
    EXPECT_FALSE(layout->isLaidOut(doc()->findBlockByNumber(100)));
    // The estimated height is of the right order once a screen is laid out.
    const auto ref = reference();
    const qreal real = ref->documentLayout()->documentSize().height();
    EXPECT_GT(layout->documentSize().height(), real * 0.7);
    EXPECT_LT(layout->documentSize().height(), real * 1.3);
    // A block far down is laid out with the text above it, at Qt's place, so that laying out
    // more never moves it; nothing below it is.
    const QTextBlock far = doc()->findBlockByNumber(400);
    // Asking for the place of a block is what causes the text above it to be laid out, since its
    // top depends on every height before it.
    const qreal top = layout->blockBoundingRect(far).top();
    EXPECT_EQ(top, ref->documentLayout()->blockBoundingRect(ref->findBlockByNumber(400)).top());
    EXPECT_TRUE(layout->isLaidOut(far.previous()));
    EXPECT_FALSE(layout->isLaidOut(far.next()));
    // Blocks 0 to 400 make 401 passes: each was laid out once, and those of the first view were
    // not done again.
    EXPECT_EQ(layout->layoutPasses() - start, 401u);
    layout->ensureLaidOutTo(1e9);
    EXPECT_EQ(layout->blockBoundingRect(far).top(), top);
    // With everything laid out, the estimate has given way to the exact height.
    EXPECT_EQ(layout->documentSize().height(), real);
}

// The document asks for a new layout after any setting: set to what it was, the lines stand; a
// new width lays out the text's start at once.
TEST_F(ChapterLayoutTest, ANewLayoutOnlyWhenASettingChanged) {
    QStringList paragraphs;
    for (int i = 0; i < 400; ++i)
        paragraphs << chineseProse(60 + (i * 53) % 240);
    load(paragraphs.join('\n'), Format::Proportional);
    layout->ensureLaidOutTo(1e9);
    const qreal width = doc()->pageSize().width();
    quint64 passes = layout->layoutPasses();
    doc()->setPageSize(QSizeF(width, -1));
    // The request with an unchanged size costs no pass at all, and the finished layout is kept to
    // its last block.
    EXPECT_EQ(layout->layoutPasses(), passes);
    EXPECT_TRUE(layout->isLaidOut(doc()->lastBlock()));

    doc()->setPageSize(QSizeF(width - 40, -1));
    // No layout was asked for after the new width, yet the first RelayoutChars positions have
    // their places already. The last block shows that the rest was put off.
    EXPECT_TRUE(layout->isPlaced(ChapterDocumentLayout::RelayoutChars - 1));
    EXPECT_FALSE(layout->isLaidOut(doc()->lastBlock()));
    // The rest follows on request. The reference takes the new width from the page size, so both
    // heights are for the narrower text.
    layout->ensureLaidOutTo(1e9);
    auto ref = reference();
    EXPECT_EQ(layout->documentSize().height(), ref->documentLayout()->documentSize().height());

}

// Renders the same text on our layout and on Qt's, scrolled to the same place.
TEST_F(ChapterLayoutTest, PaintsTheSamePixelsAsQtsLayout) {
    struct Case {
        const char* name;
        QString text;
        int around; // a position shown in the middle of the view
    };
    const std::vector<Case> cases = {
        {"short", chineseProse(120) + "\n" + latinWords().left(300), 0},
        {"segment edge", chineseProse(20000), ChapterDocumentLayout::SegmentChars},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.text, Format::Proportional, true);
        // Set up step by step like the fixture's edit but left on Qt's own layout. Any setting
        // that differed would show up as differing pixels.
        QTextEdit qt;
        qt.setFont(chapterFont());
        qt.setLineWrapMode(QTextEdit::FixedPixelWidth);
        qt.setLineWrapColumnOrWidth(ChapterTestWidth);
        qt.resize(edit->size());
        qt.document()->setDocumentMargin(doc()->documentMargin());
        qt.setPlainText(c.text);
        applyBlockFormat(qt.document(), blockFormat(Format::Proportional));
        applyCharFormats(qt.document());
        // Qt's layout grows the scroll range as it lays out: let it finish first.
        qt.document()->documentLayout()->documentSize();
        // 150 pixels above the line puts it near the middle of the 360 pixel view. Near the top of
        // the text the offset stays at 0.
        const qreal y = qMax<qreal>(0, layout->lineAt(c.around).rect.top() - 150);
        edit->verticalScrollBar()->setValue(int(y));
        qt.verticalScrollBar()->setValue(int(y));
        // Also fails if one of the scroll ranges is too short for the offset, since the bar would
        // then stop early and every row would be shifted.
        ASSERT_EQ(qt.verticalScrollBar()->value(), edit->verticalScrollBar()->value());
        const QImage ours =
            tvlo::test::capturePng(edit->viewport(), QStringLiteral("chapter_layout_%1_ours").arg(c.name));
        const QImage theirs =
            tvlo::test::capturePng(qt.viewport(), QStringLiteral("chapter_layout_%1_qt").arg(c.name));
        ASSERT_EQ(ours.size(), theirs.size());
        int differing = 0;
        int ink = 0;
        for (int yy = 0; yy < ours.height(); ++yy) {
            for (int xx = 0; xx < ours.width(); ++xx) {
                // The comparison adds 1 for each pixel whose colour is not exactly the same; there
                // is no tolerance for antialiasing.
                differing += ours.pixel(xx, yy) != theirs.pixel(xx, yy);
                ink += qGray(theirs.pixel(xx, yy)) < 128;
            }
        }
        EXPECT_EQ(differing, 0);
        // Two blank pictures would also differ nowhere. At least 2000 dark pixels, with a grey
        // value under 128, show that there was text to compare.
        EXPECT_GT(ink, 2000);
    }
}

} // namespace
