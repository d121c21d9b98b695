// The Delta document on QTextDocument: decoding, canonical encoding, offsets, attribute edits
// and the visible formats derived from the style slots.
#include "platform/rich_text/rich_text_document.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <functional>
#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {
// Parses with the insertion-ordered JSON type, so the key order written in a test's literal
// survives into the comparisons. Malformed text throws, which fails the test at that point.
Json parse(const char* text) { return Json::parse(text); }
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A compact writer that counts what it is asked to write.
int compactWrites = 0;
// Returns the same text as dump, so its output can be compared with a plain dump. The counter is
// shared by the whole file and nothing resets it here: a test must set it to zero just before the
// call it measures.
std::string countingCompact(const Json& j) {
    ++compactWrites;
    return dump(j);
}

// Types one character at a position the way the editor does: with the format before it.
void typeAt(RichTextDocument& doc, int position, const QString& text) {
    // The edit goes straight to the underlying QTextDocument, past the edit methods of
    // RichTextDocument. Tests using it therefore also check that the revision, modified flag and
    // cached text follow changes made from outside.
    QTextCursor c(doc.textDocument());
    c.setPosition(position);
    c.insertText(text);
}
}  // namespace

TEST(RichTextDocument, DecodingAcceptsOnlyDeltaOps) {
    const struct {
        const char* name;
        const char* text;
        bool valid;
    } rows[] = {
        {"text and embed", R"([{"insert":"a"},{"insert":{"image":"x"}},{"insert":"\n","attributes":{"header":1}}])", true},
        {"empty list", "[]", true},
        {"object", R"({"ops":[]})", false},
        {"number insert", R"([{"insert":5}])", false},
        {"no insert", R"([{"retain":3}])", false},
        {"attributes a list", R"([{"insert":"a","attributes":[1]}])", false},
        {"embed of two keys", R"([{"insert":{"image":"x","video":"y"}}])", false},
        {"element not an object", R"(["a"])", false},
    };
    // Each row gets a new document, so one row's content cannot hide what another row's load did.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RichTextDocument doc;
        EXPECT_EQ(doc.load(parse(r.text)), r.valid);
        // A refused load must leave a document that still encodes, and the smallest encoding is
        // one bare line end. Accepted rows are left out because their encoding depends on their
        // content.
        if (!r.valid) {
            EXPECT_EQ(dump(doc.toDelta()), R"([{"insert":"\n"}])");
        }
    }
}

TEST(RichTextDocument, EncodingIsCanonicalAndKeepsWhatItDoesNotKnow) {
    // Attribute keys in foreign order, an unknown attribute and embed, numbers as read,
    // an indented ordered list and both to-dos; equal neighbours merge.
    const char* text =
        R"([{"attributes":{"italic":true,"bold":true},"insert":"粗"},{"insert":"体"},)"
        R"({"insert":"标题"},{"insert":"\n","attributes":{"header":2}},)"
        R"({"insert":"一"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},)"
        R"({"insert":"做"},{"insert":"\n","attributes":{"list":"checked"}},)"
        R"({"insert":"未"},{"insert":"\n","attributes":{"list":"unchecked"}},)"
        R"({"insert":{"image":"memo-image://a1"}},{"insert":{"image":"https://e.com/p.png"}},)"
        R"({"insert":{"formula":"x^2"}},)"
        R"({"insert":"s","attributes":{"size":"20","mystery":{"k":[1,2.5]}}},)"
        R"({"insert":"t","attributes":{"size":20}},{"insert":"u","attributes":{"size":5.0}},)"
        R"({"insert":"\n"},{"insert":"\n"}])";
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(parse(text)));
    // "体" and "标题" both lack attributes and merge, while "粗" stays apart. Within attributes the
    // read order stays (italic before bold), though insert now comes before attributes. The sizes
    // "20", 20 and 5.0 must come back as a string, an integer and a decimal. The two bare line
    // ends at the end join into one "\n\n".
    EXPECT_EQ(dump(doc.toDelta()),
              R"([{"insert":"粗","attributes":{"italic":true,"bold":true}},{"insert":"体标题"},)"
              R"({"insert":"\n","attributes":{"header":2}},)"
              R"({"insert":"一"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},)"
              R"({"insert":"做"},{"insert":"\n","attributes":{"list":"checked"}},)"
              R"({"insert":"未"},{"insert":"\n","attributes":{"list":"unchecked"}},)"
              R"({"insert":{"image":"memo-image://a1"}},{"insert":{"image":"https://e.com/p.png"}},)"
              R"({"insert":{"formula":"x^2"}},)"
              R"({"insert":"s","attributes":{"size":"20","mystery":{"k":[1,2.5]}}},)"
              R"({"insert":"t","attributes":{"size":20}},{"insert":"u","attributes":{"size":5.0}},)"
              R"({"insert":"\n\n"}])");
    EXPECT_FALSE(doc.isModified());

    // One typed character changes its run only; the others keep key order and number text.
    typeAt(doc, 1, QStringLiteral("x"));
    EXPECT_TRUE(doc.isModified());
    const std::string after = dump(doc.toDelta());
    EXPECT_NE(after.find(R"({"insert":"粗x","attributes":{"italic":true,"bold":true}})"), std::string::npos) << after;
    EXPECT_NE(after.find(R"({"insert":"u","attributes":{"size":5.0}})"), std::string::npos) << after;
    EXPECT_NE(after.find(R"("attributes":{"list":"ordered","indent":1})"), std::string::npos) << after;
    // Undoing the only edit returns to the loaded state, so the modified flag must fall back to
    // false by itself, without a setModified call.
    doc.textDocument()->undo();
    EXPECT_FALSE(doc.isModified());
}

TEST(RichTextDocument, OffsetsCountAnEmbedAsOneAndLineEndsAsOne) {
    RichTextDocument doc;
    RichTextEmbedBuilder image;
    // Only the plain text of the embed is supplied. Its four characters make the plain text longer
    // than the document, which is what separates the two ways of counting below.
    image.plainText = [](const Json&) { return QStringLiteral("[图片]"); };
    doc.registerEmbed("image", image);
    ASSERT_TRUE(doc.load(parse(R"([{"insert":"ab"},{"insert":{"image":"memo-image://x"}},{"insert":"cd\n"}])")));
    QTextCursor c(doc.textDocument());
    // The offsets are a 0, b 1, image 2, c 3, d 4 and line end 5. Selecting from 3 to 4 gives "c"
    // only if the image took exactly one place.
    c.setPosition(3);
    c.setPosition(4, QTextCursor::KeepAnchor);
    EXPECT_EQ(c.selectedText(), "c");
    EXPECT_TRUE(doc.embedAt(2).has_value());
    EXPECT_FALSE(doc.embedAt(3).has_value());
    // Two letters, one embed, two letters and one line end make 6, although the plain text below
    // has 9 characters.
    EXPECT_EQ(doc.length(), 6);
    EXPECT_EQ(doc.plainText(), "ab[图片]cd\n");
}

TEST(RichTextDocument, LineEndsWithinAnOpSplitLinesAndATrailingOneMakesNoEmptyBlock) {
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(parse(R"([{"insert":"a\nb\n","attributes":{"bold":true}}])")));
    // The first line end separates a from b and the second closes b's line, so there are two
    // blocks and not a third, empty one.
    EXPECT_EQ(doc.textDocument()->blockCount(), 2);
    doc.setModified(true);
    // The bold attribute sits on the line ends as well as the letters. Both must keep it, or the
    // single op would fall apart into four.
    EXPECT_EQ(dump(doc.toDelta()), R"([{"insert":"a\nb\n","attributes":{"bold":true}}])");
    // Input without a closing line end is accepted, and encoding supplies the missing one, so the
    // output ends with a line end either way.
    RichTextDocument noEnd;
    ASSERT_TRUE(noEnd.load(parse(R"([{"insert":"x"}])")));
    EXPECT_EQ(dump(noEnd.toDelta()), R"([{"insert":"x\n"}])");
}

TEST(RichTextDocument, AttributeEditsOverRangesAndLines) {
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(parse(R"([{"insert":"abc\ndef\n"}])")));
    // The arguments are a start and a length, so only "b" at offset 1 becomes bold. A caret reads
    // the character before it: position 2 sees the bold "b", position 1 sees the plain "a".
    doc.formatText(1, 1, "bold", true);
    EXPECT_EQ(doc.attributesAt(2).value("bold", false), true);  // the caret after a bold "b"
    EXPECT_FALSE(doc.attributesAt(1).contains("bold"));
    // The range covers offsets 2 to 4, which are "c", the first line end and "d". Line attributes
    // are stored on line ends, so the second line's end at offset 7 gets the list even though the
    // range stops before it.
    doc.formatLine(2, 3, "list", "bullet");  // touches both lines
    EXPECT_EQ(dump(doc.toDelta()),
              R"([{"insert":"a"},{"insert":"b","attributes":{"bold":true}},{"insert":"c"},)"
              R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"def"},)"
              R"({"insert":"\n","attributes":{"list":"bullet"}}])");
    ASSERT_NE(doc.textDocument()->firstBlock().textList(), nullptr);
    // Neighbouring lines of the same kind must belong to one QTextList object; separate lists
    // would each start their own numbering.
    EXPECT_EQ(doc.textDocument()->firstBlock().textList(), doc.textDocument()->lastBlock().textList());
    // The form with a length asks about a range. The list is reported here because both lines
    // touched by the range carry it.
    EXPECT_EQ(doc.attributesAt(0, 7).value("list", ""), "bullet");
    // A length of zero still touches the line that holds the offset.
    doc.formatLine(0, 0, "header", 1);  // a heading replaces the list on its line
    EXPECT_EQ(doc.lineAttributesAt(0), parse(R"({"header":1})"));
    EXPECT_EQ(doc.textDocument()->firstBlock().textList(), nullptr);

    // The text is 8 long and the range stops before the last line end, yet that line's list must
    // go too, since a line counts as touched by any part of it. With bold, header and list all
    // gone, everything merges into one op.
    doc.clearFormat(0, 7);
    EXPECT_EQ(dump(doc.toDelta()), R"([{"insert":"abc\ndef\n"}])");
}

TEST(RichTextDocument, CopiedFragmentsInsertWithTheirLineAttributes) {
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(parse(R"([{"insert":"xy"},{"insert":"\n","attributes":{"align":"center"}}])")));
    // The inserted line end splits "xy" after the "x". The front part, now "xq", ends with the
    // inserted line end and takes header 3, while "y" keeps the original line end and its
    // centring.
    doc.insertDelta(1, parse(R"([{"insert":"q"},{"insert":"\n","attributes":{"header":3}}])"));
    EXPECT_EQ(dump(doc.toDelta()),
              R"([{"insert":"xq"},{"insert":"\n","attributes":{"header":3}},)"
              R"({"insert":"y"},{"insert":"\n","attributes":{"align":"center"}}])");
    // The slice covers offsets 1 to 3: "q", the line end and "y". Unlike a whole document, a slice
    // ending inside a line gets no closing line end, so that inserting it elsewhere adds no extra
    // line.
    EXPECT_EQ(dump(doc.sliceDelta(1, 3)), R"([{"insert":"q"},{"insert":"\n","attributes":{"header":3}},{"insert":"y"}])");
}

TEST(RichTextDocument, EncodingIsCachedByRevisionAndLayoutPassesDoNotRaiseIt) {
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(parse(R"([{"insert":"abc\n"}])")));
    // Taken after the load, so the comparisons below measure only the style change and the typing.
    const quint64 r = doc.revision();
    int changes = 0;
    QObject::connect(&doc, &RichTextDocument::changed, [&] { ++changes; });
    RichTextStyles s = RichTextStyles::defaults();
    s.paragraph->text.size = 30;
    // Styles affect only how the text is drawn. Applying them must not raise the revision,
    // announce a change or set the modified flag, or a mere change of appearance would look like
    // an edit that needs saving.
    doc.setStyles(s);
    EXPECT_EQ(doc.revision(), r);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(doc.isModified());
    EXPECT_EQ(doc.visibleCharFormat(0).property(QTextFormat::FontPixelSize).toInt(), 30);
    typeAt(doc, 0, QStringLiteral("z"));
    EXPECT_GT(doc.revision(), r);
    EXPECT_EQ(changes, 1);
    // Position 0 now holds the typed "z", so this checks that new text gets the current styles
    // too, not just the text present when they were set.
    EXPECT_EQ(doc.visibleCharFormat(0).property(QTextFormat::FontPixelSize).toInt(), 30);
}

TEST(RichTextDocument, VisibleFormatsFollowTheSlotsAndHooksNotTheAttributes) {
    RichTextDocument doc;
    // The offsets used below are "big" at 0 to 2, "x" at 3, the bulleted line end at 4 and "n" at
    // 5.
    ASSERT_TRUE(doc.load(parse(
        R"([{"insert":"big","attributes":{"size":20}},{"insert":"x","attributes":{"size":"huge"}},)"
        R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"n","attributes":{"size":-3}},{"insert":"\n"}])")));
    RichTextStyles s = RichTextStyles::defaults();
    s.paragraph->text.size = 14;
    s.lists->text.size = 14;
    s.sizeHuge = RichTextTextStyle::ofSize(33);
    doc.setStyles(s);
    // The hook turns a positive numeric size into 1.5 times its value, so 20 shows as 30. For
    // "huge" and -3 it returns an empty style, which leaves the slots to decide: "x" gets 33 from
    // the huge slot and "n" falls back to the paragraph's 14.
    doc.setAttributeStyleHook([](const std::string& key, const Json& v) {
        RichTextTextStyle t;
        if (key == "size" && v.is_number() && v.get<double>() > 0) t.size = v.get<double>() * 1.5;
        return t;
    });
    // The mark is sized from a text run's attributes: 20 times 1.5 gives 30, level with the "big"
    // text beside it. A run without a numeric size yields no answer.
    doc.setListMarkHook([](const Json&, const Json& run) -> std::optional<qreal> {
        if (run.contains("size") && run["size"].is_number()) return run["size"].get<double>() * 1.5;
        return std::nullopt;
    });
    const std::string before = dump(doc.toDelta());
    EXPECT_EQ(doc.visibleCharFormat(0).property(QTextFormat::FontPixelSize).toInt(), 30);
    EXPECT_EQ(doc.visibleCharFormat(3).property(QTextFormat::FontPixelSize).toInt(), 33);
    EXPECT_EQ(doc.listMarkSize(0), 30);
    EXPECT_EQ(doc.visibleCharFormat(5).property(QTextFormat::FontPixelSize).toInt(), 14);  // -3 ignored
    // Asking for visible formats must not write derived sizes such as 30 or 33 back into the
    // stored attributes.
    EXPECT_EQ(dump(doc.toDelta()), before);
}

TEST(RichTextDocument, StoredTextIsWrittenPerLineAndMatchesTheCanonicalOps) {
    // Neighbours merge across line ends, so most of a plain note is one op spanning many lines:
    // every edit below must give exactly the canonical ops, however the lines were cached.
    const char* text =
        R"([{"insert":"plain one\nplain two\n"},{"insert":"b","attributes":{"bold":true,"italic":true}},)"
        R"({"insert":"c","attributes":{"italic":true,"bold":true}},{"insert":"\n","attributes":{"header":1}},)"
        R"({"insert":{"image":"memo-image://a"}},{"insert":{"image":"memo-image://a"}},)"
        R"({"insert":"q\"uote\u0001","attributes":{"size":5.0}},{"insert":"\n","attributes":{"list":"bullet"}},)"
        R"({"insert":"tail\n"}])";
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(parse(text)));
    QTextDocument* td = doc.textDocument();
    // The steps run in order on one document, so each starts from what the previous one left, and
    // inserting or moving a step changes the offsets the later ones hit. The lambdas capture by
    // reference and run later, so doc.length() is the length at that moment. Passing nullptr gives
    // a JSON null, the Delta way to take an attribute off.
    const struct {
        const char* name;
        std::function<void()> edit;
    } steps[] = {
        {"unchanged", [] {}},
        {"type in the merged plain op", [&] { typeAt(doc, 3, QStringLiteral("字")); }},
        {"bold inside a plain line", [&] { doc.formatText(1, 2, "bold", true); }},
        {"unbold it again: the lines merge back", [&] { doc.formatText(1, 2, "bold", nullptr); }},
        {"split a line", [&] { typeAt(doc, 5, QStringLiteral("\n")); }},
        {"join lines across a heading", [&] { doc.remove(8, 12); }},
        {"heading to a list line", [&] { doc.formatLine(0, 0, "list", "ordered"); }},
        {"embed at a line start", [&] { doc.insertEmbed(0, "image", "memo-image://b"); }},
        {"copied fragment with line ends", [&] { doc.insertDelta(4, parse(R"([{"insert":"x\ny"},{"insert":"\n","attributes":{"align":"right"}}])")); }},
        {"lone surrogate typed", [&] { typeAt(doc, 2, QString(QChar(0xD800))); }},
        {"undo", [&] { td->undo(); }},
        {"undo again", [&] { td->undo(); }},
        {"redo", [&] { td->redo(); }},
        {"clear a range over lines", [&] { doc.clearFormat(0, doc.length() - 1); }},
        {"delete everything", [&] { doc.remove(0, doc.length() - 1); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        // Two routes to the same text are compared with each other instead of with fixed strings.
        // Encoding after each step also fills the per-line store, so the next edit meets stored
        // lines and any line wrongly kept would show up. Both sides use the same writer, so a
        // difference can only come from how the ops were put together.
        EXPECT_EQ(doc.deltaText(&dump).toStdString(), dump(doc.toDelta()));
    }
}

TEST(RichTextDocument, AKeystrokeWritesItsLineOnlyAndACaretMoveNothing) {
    Json ops = Json::array();
    // Each line comes in as its own op without attributes, so the canonical form is one op of 200
    // lines. That is the hardest case for writing a single line anew.
    for (int i = 0; i < 200; ++i) ops.push_back({{"insert", "line " + std::to_string(i) + "\n"}});
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(ops));
    compactWrites = 0;
    const QString first = doc.deltaText(&countingCompact);
    // The first encoding has nothing stored and must write each line at least once, which also
    // proves that the counter works.
    EXPECT_GE(compactWrites, 200);
    compactWrites = 0;
    // With no edit in between, the second call must give the same text without a single write.
    EXPECT_EQ(doc.deltaText(&countingCompact), first);
    EXPECT_EQ(compactWrites, 0);
    typeAt(doc, doc.textDocument()->findBlockByNumber(100).position() + 2, QStringLiteral("x"));
    compactWrites = 0;
    const QString typed = doc.deltaText(&countingCompact);
    EXPECT_LE(compactWrites, 4);  // the typed line's run and line end, nothing of the other 199
    EXPECT_EQ(typed.toStdString(), dump(doc.toDelta()));
    // The doubled backslashes stand for the escaped line ends of the JSON text. Finding the three
    // lines in one stretch shows that the rewritten line was joined back into the same op as its
    // stored neighbours.
    EXPECT_TRUE(typed.contains(QStringLiteral("line 99\\nlixne 100\\nline 101")));
}

TEST(RichTextDocument, PlainTextFollowsEditsAndEmbedBuilders) {
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(parse(R"([{"insert":"a"},{"insert":{"image":"x"}},{"insert":"\nb\n"}])")));
    // An embed without a registered builder adds nothing to the plain text, though it still takes
    // up one offset.
    EXPECT_EQ(doc.plainText(), "a\nb\n");
    RichTextEmbedBuilder image;
    image.plainText = [](const Json&) { return QStringLiteral("[图]"); };
    // Registering a builder changes the plain text without any edit to the document, so plain text
    // kept from the call above must not be returned again.
    doc.registerEmbed("image", image);
    EXPECT_EQ(doc.plainText(), "a[图]\nb\n");
    // The image takes offset 1 and the line end offset 2, so 3 is the start of the second line,
    // whatever the length of the embed's plain text.
    typeAt(doc, 3, QStringLiteral("c"));
    EXPECT_EQ(doc.plainText(), "a[图]\ncb\n");
    doc.textDocument()->undo();
    EXPECT_EQ(doc.plainText(), "a[图]\nb\n");
}

TEST(RichTextDocument, AChangeIsAnnouncedOnceCompleteWithTheModifiedFlagSettled) {
    RichTextDocument doc;
    ASSERT_TRUE(doc.load(parse(R"([{"insert":"ab\n"}])")));
    std::vector<bool> modifiedWhenHeard;
    // The listener reads the flag while the signal is being delivered, so the vector records both
    // how many signals came and whether the flag was already right at each one.
    QObject::connect(&doc, &RichTextDocument::changed, [&] { modifiedWhenHeard.push_back(doc.isModified()); });
    typeAt(doc, 1, QStringLiteral("x"));
    ASSERT_EQ(modifiedWhenHeard, (std::vector<bool>{true}));
    doc.textDocument()->undo();  // back to the loaded text
    ASSERT_EQ(modifiedWhenHeard, (std::vector<bool>{true, false}));
    // The text holds a line end and so touches two lines, but listeners must hear of it once,
    // after the last step. Otherwise they could read a half-inserted document.
    doc.insertDelta(0, parse(R"([{"insert":"q\nr"}])"));  // one edit block of several steps
    doc.formatLine(0, 0, "header", 1);
    doc.formatText(0, 1, "bold", true);
    doc.remove(0, 3);
    doc.textDocument()->undo();
    // The five calls since the last check add one entry each. The last undo only takes back the
    // removal; the insertion and the formatting remain, so the flag is still true.
    EXPECT_EQ(modifiedWhenHeard, (std::vector<bool>{true, false, true, true, true, true, true}));
}

TEST(RichTextDocument, ALongLoadIsLaidOutInStepsAfterwardsWithNothingLost) {
    // 400 lines of 300 characters at a width of 500, a header and a bold run among them (the
    // ops in their canonical form).
    const std::string line = QString(300, QChar(0x5B57)).toStdString() + "\n";
    auto lines = [&line](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += line;
        return out;
    };
    // Dropping the last line end of the first four lines lets the next op supply it with the
    // header, which makes block 3 the heading. The bold character begins block 7 and the first of
    // the 393 lines completes it, so the total is 4 + 3 + 393 = 400 blocks.
    const Json ops = {Json{{"insert", lines(4).substr(0, lines(4).size() - 1)}},
                      Json{{"insert", "\n"}, {"attributes", {{"header", 2}}}},
                      Json{{"insert", lines(3)}},
                      Json{{"insert", "粗"}, {"attributes", {{"bold", true}}}},
                      Json{{"insert", lines(393)}}};
    RichTextDocument doc;
    QTextDocument* text = doc.textDocument();
    // The width is set before the load so that the long lines have to wrap, and the load must
    // leave it at 500.
    text->setTextWidth(500);
    int passes = 0;
    // Connected before the load so that its passes are counted from the start.
    QObject::connect(text->documentLayout(), &QAbstractTextDocumentLayout::update, [&] { ++passes; });
    ASSERT_TRUE(doc.load(ops));
    // One layout pass for the whole load, not one per edit inside it.
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(text->blockCount(), 400);
    EXPECT_EQ(text->textWidth(), 500);
    // The load laid out its start only; the end waits for a later turn or a question.
    EXPECT_GT(text->firstBlock().layout()->lineCount(), 0);
    // This has to come before size() is asked for, since that question finishes the layout and
    // would hide that the end was still waiting.
    EXPECT_EQ(text->lastBlock().layout()->lineCount(), 0);
    // The full height cannot be known without laying out each line, so asking for it must complete
    // the waiting part at once instead of returning the height of the start alone.
    const qreal height = text->size().height();
    EXPECT_GT(text->lastBlock().layout()->lineCount(), 0);
    // Laid out whole, it stands as tall as when laid out again, and holds what it was given.
    text->setTextWidth(501);
    // Going to another width and back makes Qt lay the text out again. An equal height shows that
    // the layout done in steps left no gaps or overlaps.
    text->setTextWidth(500);
    EXPECT_EQ(text->size().height(), height);
    EXPECT_EQ(dump(doc.toDelta()), dump(ops));
    EXPECT_FALSE(doc.isModified());
    // Block 3 carries only the header on its line end and no bold of its own, so the weight must
    // come from the heading style. It also shows that a long load still gets its visible formats.
    EXPECT_EQ(doc.visibleCharFormat(text->findBlockByNumber(3).position()).property(QTextFormat::FontWeight).toInt(),
              QFont::Bold);
}

TEST(RichTextDocument, ALoadGoneOnWithPiecesOfLinesEqualsTheWholeLoad) {
    // A list and a quote run across the cuts; an embed and inline attributes on both sides.
    const Json whole = parse(R"([
        {"insert":"标题"},{"insert":"\n","attributes":{"header":1}},
        {"insert":"一"},{"insert":"\n","attributes":{"list":"ordered"}},
        {"insert":"二"},{"insert":"\n","attributes":{"list":"ordered"}},
        {"insert":"三","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"ordered"}},
        {"insert":"引"},{"insert":"\n","attributes":{"blockquote":true}},
        {"insert":"用"},{"insert":"\n","attributes":{"blockquote":true}},
        {"insert":{"image":"a.png"}},{"insert":"\nend\n"}])");
    // Each piece ends with a line end, so the cuts fall between lines. The first cut parts list
    // item "一" from "二", and the second parts the two quoted lines.
    const Json pieces[] = {
        parse(R"([{"insert":"标题"},{"insert":"\n","attributes":{"header":1}},
                  {"insert":"一"},{"insert":"\n","attributes":{"list":"ordered"}}])"),
        parse(R"([{"insert":"二"},{"insert":"\n","attributes":{"list":"ordered"}},
                  {"insert":"三","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"ordered"}},
                  {"insert":"引"},{"insert":"\n","attributes":{"blockquote":true}}])"),
        parse(R"([{"insert":"用"},{"insert":"\n","attributes":{"blockquote":true}},{"insert":{"image":"a.png"}},{"insert":"\n"}])"),
        parse(R"([{"insert":"end\n"}])"),
    };
    RichTextDocument once;
    ASSERT_TRUE(once.load(whole));
    RichTextDocument built;
    ASSERT_TRUE(built.load(pieces[0]));
    const quint64 revision = built.revision();
    // The second argument is true while more pieces follow and false for the last one, so of the
    // three calls here only the final one passes false.
    for (size_t i = 1; i < std::size(pieces); ++i) ASSERT_TRUE(built.continueLoad(pieces[i], i + 1 < std::size(pieces)));
    // An op without an insert is refused. The comparisons below come after this call, so they also
    // prove that the refused piece left nothing behind.
    EXPECT_FALSE(built.continueLoad(parse(R"([{"text":"x"}])")));
    // Continuing a load raises the revision, since the content did change and anything stored by
    // revision is out of date. It still counts as loading: the checks below expect no modified
    // flag and nothing to undo.
    EXPECT_GT(built.revision(), revision);
    EXPECT_EQ(dump(built.toDelta()), dump(once.toDelta()));
    EXPECT_EQ(built.plainText(), once.plainText());
    EXPECT_FALSE(built.isModified());
    EXPECT_FALSE(built.textDocument()->isUndoAvailable());
    // The same lines as drawn: spacing of the runs, list numbers, visible formats.
    QTextDocument* a = once.textDocument();
    QTextDocument* b = built.textDocument();
    // Stops the test here on a mismatch, because the loop looks up blocks of both documents by the
    // same number.
    ASSERT_EQ(a->blockCount(), b->blockCount());
    for (int n = 0; n < a->blockCount(); ++n) {
        const QTextBlock x = a->findBlockByNumber(n), y = b->findBlockByNumber(n);
        // Equal ops do not prove equal drawing: the spacing of a line can depend on its
        // neighbours, and a line at a cut had no following neighbour when it was first loaded.
        EXPECT_EQ(x.blockFormat(), y.blockFormat()) << n;
        EXPECT_EQ(x.charFormat(), y.charFormat()) << n;
        EXPECT_EQ(x.textList() != nullptr, y.textList() != nullptr) << n;
        // A list begun anew at the cut would number "二" as 0 instead of 1, even though both lines
        // would still be in some list.
        if (x.textList() && y.textList()) EXPECT_EQ(x.textList()->itemNumber(x), y.textList()->itemNumber(y)) << n;
        EXPECT_EQ(once.visibleCharFormat(x.position()), built.visibleCharFormat(y.position())) << n;
    }
    // Checked first because two null pointers would satisfy the comparison below. Blocks 1 and 3
    // came from different pieces, so sharing one list object shows that the list was carried on
    // across the cut.
    ASSERT_TRUE(b->findBlockByNumber(3).textList());
    EXPECT_EQ(b->findBlockByNumber(3).textList(), b->findBlockByNumber(1).textList());
}
