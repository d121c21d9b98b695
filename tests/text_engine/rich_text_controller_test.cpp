/*
 * Exercises a controller that holds a text together with layers of annotations and turns both into
 * styled segments. The tests set a value, replace whole layers or the focus and speech ranges,
 * then read styles back through buildTextSpan or watch the controller's signals. They pin down
 * which layer wins, what focus dims, and that sending equal state again stays silent. The last
 * test feeds the controller's edits to a running count and compares it with a full recount.
 */
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include "utils/string_util.h"
#include "widget/text_editor_controller/content_count_follower.h"

#include <QRandomGenerator>
#include <algorithm>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TextStyle colored(quint32 argb) { return {.color = QColor::fromRgba(argb)}; }
TextStyle background(quint32 argb, double alpha) { return {.backgroundColor = colorWithOpacity(argb, alpha)}; }

RichTextAnnotation ann(AnnotationType type, int s, int e, TextStyle style, int index = -1) {
    return {type, {s, e}, style, index, std::nullopt};
}

// Builds the whole span anew and picks the segment that holds t, so it shows the controller's
// state at the moment of the call. A gap between segments is recorded as a failure and an empty
// style returned, which lets the test go on.
TextStyle styleAt(const RichTextEditingController& c, int t, const TextStyle& base) {
    for (const StyledSegment& s : c.buildTextSpan(base, true).children) {
        if (t >= s.start && t < s.end) return s.style;
    }
    ADD_FAILURE() << "no segment at " << t;
    return {};
}

const TextStyle kBase = colored(0xFF202020);

TEST(MatchWordList, ContinuesAfterHitsAndDropsOverlaps) {
    // The search goes on behind a hit, so "aa" is found once in "aaa", at 0 to 2, and not again at
    // 1.
    const auto aa = RichTextAnnotation::matchWordList("aaa", {}, AnnotationType::searchResult, {"aa"});
    ASSERT_EQ(aa.size(), 1);
    EXPECT_EQ(aa[0].range, (TextRange{0, 2}));

    const auto ab = RichTextAnnotation::matchWordList("ab", {}, AnnotationType::sensitive, {"ab", "b"});
    ASSERT_EQ(ab.size(), 1);
    EXPECT_EQ(ab[0].range, (TextRange{0, 2}));
    EXPECT_EQ(ab[0].index, 0);

    // Hits come in text order, not word order, and the index numbers the hits: 甲 at 0 gets 0
    // though it is the third word. The empty word matches nothing.
    const auto many = RichTextAnnotation::matchWordList("甲乙甲乙丙", {}, AnnotationType::searchResult, {"", "乙", "甲"});
    ASSERT_EQ(many.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(many[i].range.start, i);
        EXPECT_EQ(many[i].index, i);
    }
    EXPECT_TRUE(RichTextAnnotation::matchWordList("abc", {}, AnnotationType::searchResult, {"x"}).isEmpty());
}

TEST(RichTextController, LayersMergeInOrderAndSpeechWinsOverCurrentMatch) {
    RichTextEditingController c;
    c.setText(QStringLiteral("0123456789abcdef"));
    c.changeDialogueAnnotations({ann(AnnotationType::dialogue, 0, 8, colored(0xFFC56A18))}, true);
    c.changeCharacterAnnotations({ann(AnnotationType::character, 2, 4, {.color = QColor(0xE8, 0x5D, 0x75), .fontWeight = 600})},
                                 true);
    const auto hits = RichTextAnnotation::matchWordList(c.text(), background(0xFF0099FF, 0.2),
                                                        AnnotationType::searchResult, {"3", "6", "b"});
    // The hits lie at 3, 6 and 11. Index 1 makes the one at 6 current, which raises its background
    // alpha from 0.2 to 0.6.
    c.changeSearchAnnotations(true, hits, 1);
    c.changeSensitiveAnnotations(true, -1, QList{ann(AnnotationType::sensitive, 10, 12, background(0xFFFF9800, 0.35), 0)});

    EXPECT_EQ(styleAt(c, 0, kBase).color, QColor::fromRgba(0xFFC56A18));
    const TextStyle name = styleAt(c, 2, kBase);
    EXPECT_EQ(name.color, QColor(0xE8, 0x5D, 0x75));  // the character colour lies over the dialogue colour
    EXPECT_EQ(name.fontWeight, 600);
    EXPECT_EQ(styleAt(c, 3, kBase).backgroundColor, colorWithOpacity(0xFF0099FF, 0.2));
    EXPECT_EQ(styleAt(c, 6, kBase).backgroundColor, colorWithOpacity(0xFF0099FF, 0.6));  // the current match
    // Layers merge property by property: the search hit sets only a background, so the dialogue
    // colour stays.
    EXPECT_EQ(styleAt(c, 6, kBase).color, QColor::fromRgba(0xFFC56A18));
    EXPECT_EQ(styleAt(c, 10, kBase).backgroundColor, colorWithOpacity(0xFFFF9800, 0.35));

    // Speech covers 5 to 8 with the current match inside it, so the background at 6 drops from
    // alpha 0.6 to the speech value 0.16.
    c.changeSpeechRange({5, 9});
    EXPECT_EQ(styleAt(c, 6, kBase).backgroundColor, colorWithOpacity(0xFF0099FF, 0.16));
    EXPECT_EQ(styleAt(c, 5, kBase).backgroundColor, colorWithOpacity(0xFF0099FF, 0.16));
}

TEST(RichTextController, FocusDimsLowerLayersButNotHighlights) {
    RichTextEditingController c;
    c.setText(QStringLiteral("第一段话。\n第二段有敏感词和搜索。"));
    const QColor dialogueColor = QColor::fromRgba(0xFFC56A18);
    c.changeDialogueAnnotations({ann(AnnotationType::dialogue, 6, 9, colored(0xFFC56A18))}, true);
    c.changeForeshadowAnnotations({ann(AnnotationType::foreshadow, 0, 2,
                                       {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.1),
                                        .decorationColor = colorWithOpacity(0xFF0099FF, 0.78)})},
                                  true);
    c.changeSensitiveAnnotations(true, std::nullopt, QList{ann(AnnotationType::sensitive, 9, 12, background(0xFFFF9800, 0.35), 0)});
    c.changeSearchAnnotations(true, {ann(AnnotationType::searchResult, 13, 15, background(0xFF0099FF, 0.2), 0)});
    c.changeCorrectionAnnotations(-1, {ann(AnnotationType::correction, 3, 4, background(0xFFFF5252, 0.35), 0)}, true);
    // The focus takes in the first paragraph without its line break at 5. Outside it base text,
    // dialogue and foreshadow are dimmed, while sensitive words, search hits and corrections keep
    // full strength.
    c.changeFocusRange({0, 5}, true);

    // Colours are compared for equality, so the expected alpha is computed from the colour itself:
    // opaque text goes to 0.32, the foreshadow background from 0.1 to about 0.032.
    auto dimmed = [](QColor col) {
        col.setAlphaF(col.alphaF() * 0.32f);
        return col;
    };
    EXPECT_EQ(styleAt(c, 4, kBase).color, kBase.color);  // inside the focus range
    EXPECT_EQ(styleAt(c, 3, kBase).backgroundColor, colorWithOpacity(0xFFFF5252, 0.35));
    EXPECT_EQ(styleAt(c, 5, kBase).color, dimmed(*kBase.color));
    EXPECT_EQ(styleAt(c, 6, kBase).color, dimmed(dialogueColor));
    EXPECT_EQ(styleAt(c, 9, kBase).backgroundColor, colorWithOpacity(0xFFFF9800, 0.35));  // full strength outside
    EXPECT_EQ(styleAt(c, 13, kBase).backgroundColor, colorWithOpacity(0xFF0099FF, 0.2));

    c.changeFocusRange({0, 2}, true);
    const TextStyle fore = styleAt(c, 0, kBase);
    EXPECT_EQ(fore.backgroundColor, colorWithOpacity(0xFF0099FF, 0.1));
    c.changeFocusRange({5, 5}, true);  // an empty focus range dims everything
    EXPECT_EQ(styleAt(c, 0, kBase).backgroundColor, dimmed(colorWithOpacity(0xFF0099FF, 0.1)));
    EXPECT_EQ(styleAt(c, 0, kBase).decorationColor, dimmed(colorWithOpacity(0xFF0099FF, 0.78)));
    EXPECT_EQ(styleAt(c, 4, kBase).color, dimmed(*kBase.color));
}

TEST(RichTextController, SegmentsJoinAndStaleAnnotationsAreSkipped) {
    RichTextEditingController c;
    c.setText(QStringLiteral("abcdefghij"));
    // Two equal styles side by side become one segment; [0,10) wins over the nested [2,4).
    c.changeCharacterAnnotations({ann(AnnotationType::character, 0, 10, colored(0xFF112233)),
                                  ann(AnnotationType::character, 2, 4, colored(0xFF445566))},
                                 true);
    auto span = c.buildTextSpan(kBase, true);
    ASSERT_EQ(span.children.size(), 1);
    EXPECT_EQ(span.children[0], (StyledSegment{0, 10, colored(0xFF112233)}));

    // Emptied because the character layer would otherwise colour over the dialogue layer.
    c.changeCharacterAnnotations({}, false);
    // The two equal neighbours join to 0 to 6. The third ends at 30 in a text of 10 units, so it
    // is skipped whole rather than cut to 8 to 10, and the base style runs from 6 on.
    c.changeDialogueAnnotations({ann(AnnotationType::dialogue, 0, 3, colored(0xFF112233)),
                                 ann(AnnotationType::dialogue, 3, 6, colored(0xFF112233)),
                                 ann(AnnotationType::dialogue, 8, 30, colored(0xFF445566))},
                                true);
    span = c.buildTextSpan(kBase, true);
    ASSERT_EQ(span.children.size(), 2);
    EXPECT_EQ(span.children[0], (StyledSegment{0, 6, colored(0xFF112233)}));
    EXPECT_EQ(span.children[1], (StyledSegment{6, 10, kBase}));

    // Only stale annotations: the ordinary text with its composing underline.
    c.changeDialogueAnnotations({ann(AnnotationType::dialogue, 8, 30, colored(0xFF445566))}, true);
    TextEditingValue v = c.value();
    v.composing = {2, 4};
    c.setValue(v);
    span = c.buildTextSpan(kBase, true);
    // The composing range splits the text into 0 to 2, 2 to 4 and 4 to 10. With the second
    // argument false it is not drawn, which leaves one segment.
    ASSERT_EQ(span.children.size(), 3);
    EXPECT_EQ(span.children[1].start, 2);
    EXPECT_TRUE(span.children[1].style.underline.value_or(false));
    EXPECT_EQ(c.buildTextSpan(kBase, false).children.size(), 1);
}

TEST(RichTextController, NotifiesOnlyRealChanges) {
    RichTextEditingController c;
    QSignalSpy changed(&c, &RichTextEditingController::changed);
    QSignalSpy textChanges(&c, &RichTextEditingController::lastTextChangeChanged);
    EXPECT_FALSE(c.lastTextChange().has_value());

    c.setValue(TextEditingValue::of("你好", 2));
    ASSERT_TRUE(c.lastTextChange().has_value());
    EXPECT_FALSE(c.lastTextChange()->oldText.has_value());
    EXPECT_EQ(c.lastTextChange()->newText, "你好");
    c.setSelection(TextSelection::collapsed(0));
    EXPECT_EQ(textChanges.count(), 1);
    c.setValue(TextEditingValue::of("你好呀", 3));
    EXPECT_EQ(textChanges.count(), 2);
    EXPECT_EQ(c.lastTextChange()->oldText, QString("你好"));

    const auto hits = RichTextAnnotation::matchWordList(c.text(), {}, AnnotationType::searchResult, {"好"});
    changed.clear();
    c.changeSearchAnnotations(true, hits, 0);
    QList<RichTextAnnotation> copy = hits;  // an equal list, not the same one
    // Detaching gives the list its own storage, so only a comparison of the elements can find the
    // two equal.
    copy.detach();
    c.changeSearchAnnotations(true, copy, 0);
    EXPECT_EQ(changed.count(), 1);

    c.changeSensitiveAnnotations(true, std::nullopt, hits);
    // An argument passed as nullopt or left out keeps its old value: this call changes the index,
    // while the switch and the list remain.
    c.changeSensitiveAnnotations(std::nullopt, 0);
    EXPECT_EQ(c.sensitiveAnnotationIndex(), 0);
    EXPECT_TRUE(c.isEnableSensitive());
    EXPECT_EQ(c.sensitiveAnnotations().size(), 1);
    c.changeSensitiveAnnotations(true, 0);
    c.changeFocusRange({-1, -1}, false);
    c.changeSpeechRange({-1, -1});
    // One for the search layer and two for the sensitive layer; repeating index 0 and sending the
    // unset ranges add none.
    EXPECT_EQ(changed.count(), 3);
}

// A focus range that follows the caret goes out with the value's own notification: listeners
// run once per key, and the restyled ranges cover the old and the new focus.
TEST(RichTextController, FocusSetByTheValueFollowerComesWithTheValue) {
    RichTextEditingController c;
    c.setText(QStringLiteral("第一句。第二句。第三句"));
    c.changeFocusRange({0, 4}, true);
    // Runs as part of the controller's value change, with the new selection already in place. For
    // the caret at 6 it replaces the focus {0, 4} with {4, 11}.
    c.setValueFollower([&c] {
        const int caret = c.selection().extentOffset;
        c.changeFocusRange(caret <= 4 ? TextRange{0, 4} : TextRange{4, int(c.text().size())}, true);
    });
    QSignalSpy changed(&c, &RichTextEditingController::changed);
    QSignalSpy styles(&c, &RichTextEditingController::stylesInvalidated);
    c.setSelection(TextSelection::collapsed(6));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(styles.count(), 1);
    EXPECT_EQ(c.focusRange(), (TextRange{4, int(c.text().size())}));
    QList<TextRange> dirty = styles.first().first().value<QList<TextRange>>();
    auto covers = [&](int t) {
        return std::any_of(dirty.begin(), dirty.end(), [t](const TextRange& r) { return r.start <= t && t < r.end; });
    };
    EXPECT_TRUE(covers(0) && covers(3) && covers(4) && covers(9));
    QColor dimmed = *kBase.color;
    dimmed.setAlphaF(dimmed.alphaF() * 0.32f);
    EXPECT_EQ(styleAt(c, 0, kBase).color, dimmed);

    // An edit too, and direct changes outside a value notify on their own as before.
    TextEditingValue v = c.value();
    // The text grows to 12 units, and the follower stretches the focus to {4, 12} within the same
    // single notification.
    v.text.insert(6, QStringLiteral("啊"));
    v.selection = TextSelection::collapsed(7);
    c.setValue(v);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(c.focusRange(), (TextRange{4, int(c.text().size())}));
    // Without the follower, a direct focus change has no value change to join and is the third
    // notification.
    c.setValueFollower({});
    c.changeFocusRange({0, 4}, true);
    EXPECT_EQ(changed.count(), 3);
}

// The focus range moves with the text; typing on in the focused sentence restyles the typed
// text, not the sentence, and a range that grows or shrinks restyles what enters or leaves it.
TEST(RichTextController, FocusRestylesOnlyWhatChangesItsDimming) {
    RichTextEditingController c;
    c.setValue(TextEditingValue::of(QStringLiteral("第一句。第二句写到这里"), 11));
    c.changeFocusRange({4, 11}, true);
    c.setValueFollower([&c] {
        const int caret = c.selection().extentOffset;
        // The full stop is at 3 at first; a caret up to it focuses the first sentence, a later one
        // the rest of the text.
        const int stop = int(c.text().indexOf(u'。'));
        c.changeFocusRange(caret <= stop ? TextRange{0, stop + 1} : TextRange{stop + 1, int(c.text().size())}, true);
    });
    QList<TextRange> dirty;
    QObject::connect(&c, &RichTextEditingController::stylesInvalidated, [&](const QList<TextRange>& r) { dirty += r; });
    auto coversAny = [&](int from, int to) {
        return std::any_of(dirty.begin(), dirty.end(), [&](const TextRange& r) { return r.start < to && from < r.end; });
    };
    QColor dimmed = *kBase.color;
    dimmed.setAlphaF(dimmed.alphaF() * 0.32f);
    struct Step {
        const char* what;
        int at;            // where the text goes in
        const char* text;
        TextRange focus;   // the focus after it
        TextRange spared;  // restyled by nothing; none: all is restyled
    };
    // The steps build on one another, the text growing from 11 to 12, 13 and 14 units. Offsets in
    // focus and spared refer to the text after the step's insertion. In the third step the full
    // stop has moved to 4 and the caret is at 3, so the focus jumps to {0, 5}.
    const Step steps[] = {
        {"typing at the sentence's end", 11, "了", {4, 12}, {0, 11}},
        {"typing inside it", 6, "又", {4, 13}, {0, 6}},
        // A range that does not overlap the old one restyles both.
        {"typing in the sentence before", 2, "啊", {0, 5}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        dirty.clear();
        TextEditingValue v = c.value();
        v.text.insert(s.at, QString::fromUtf8(s.text));
        v.selection = TextSelection::collapsed(s.at + 1);
        c.setValue(v);
        EXPECT_EQ(c.focusRange(), s.focus);
        if (s.spared.start < s.spared.end) EXPECT_FALSE(coversAny(s.spared.start, s.spared.end));
        // A spared range left at its default means both sentences are restyled; the first and the
        // last unit stand for them.
        if (!s.spared.isValid()) EXPECT_TRUE(coversAny(0, 1) && coversAny(13, 14));
        // What the view then restyles shows every character as the focus says.
        for (int t = 0; t < c.text().size(); ++t) {
            EXPECT_EQ(styleAt(c, t, kBase).color, s.focus.contains(t) ? *kBase.color : dimmed) << t;
        }
    }
}

TEST(RichTextController, QueriesSeeOnlyVisibleLayers) {
    RichTextEditingController c;
    c.setText(QStringLiteral("李白来了"));
    RichTextAnnotation li = ann(AnnotationType::character, 0, 2, {});
    li.dataId = "c1";
    // The same annotation is sent hidden, then shown, and the query at 1 finds it only when shown.
    // Its end is exclusive, so 2 finds nothing.
    c.changeCharacterAnnotations({li}, false);
    EXPECT_FALSE(c.characterAnnotationAt(1).has_value());
    c.changeCharacterAnnotations({li}, true);
    ASSERT_TRUE(c.characterAnnotationAt(1).has_value());
    EXPECT_EQ(c.characterAnnotationAt(1)->dataId, QString("c1"));
    EXPECT_FALSE(c.characterAnnotationAt(2).has_value());

    // An insertion offset needs a visible layer, a current index and an empty range. The three
    // calls after this one break one condition each: the range {2, 3}, the index -1, the hidden
    // layer.
    c.changeCorrectionAnnotations(0, {ann(AnnotationType::correction, 2, 2, {}, 0)}, true);
    EXPECT_EQ(c.correctionInsertionOffset(), 2);
    c.changeCorrectionAnnotations(0, {ann(AnnotationType::correction, 2, 3, {}, 0)}, true);
    EXPECT_FALSE(c.correctionInsertionOffset().has_value());
    c.changeCorrectionAnnotations(-1, {ann(AnnotationType::correction, 2, 2, {}, 0)}, true);
    EXPECT_FALSE(c.correctionInsertionOffset().has_value());
    c.changeCorrectionAnnotations(0, {ann(AnnotationType::correction, 2, 2, {}, 0)}, false);
    EXPECT_FALSE(c.correctionInsertionOffset().has_value());
    EXPECT_TRUE(c.isSelectionWithinTextBounds(TextSelection::collapsed(4)));
    EXPECT_FALSE(c.isSelectionWithinTextBounds(TextSelection::collapsed(5)));
}

// A producer that re-sends its layer shifted after an edit invalidates only the edited part.
TEST(RichTextController, RefreshedLayerInvalidatesOnlyWhatDiffers) {
    RichTextEditingController c;
    QString text;
    // Each paragraph is 15 units long with its hit at 10 to 13, so hits repeat every 15 units.
    for (int i = 0; i < 200; ++i) text += QStringLiteral("　　这是一个段落，有关键词。\n");
    c.setValue(TextEditingValue::of(text, 0));
    const TextStyle hit = background(0xFF0099FF, 0.2);
    c.changeSearchAnnotations(true, RichTextAnnotation::matchWordList(c.text(), hit, AnnotationType::searchResult, {"关键词"}), 3);

    QList<TextRange> invalidated;
    QObject::connect(&c, &RichTextEditingController::stylesInvalidated,
                     [&](const QList<TextRange>& r) { invalidated += r; });
    TextEditingValue v = c.value();
    // Offset 100 is the start of the seventh hit, which moves to 101 and pushes the later ones
    // along.
    v.text.insert(100, QStringLiteral("新"));
    v.selection = TextSelection::collapsed(101);
    c.setValue(v);
    // Drops what the edit itself invalidated, leaving only the answer to the layer sent again.
    invalidated.clear();
    c.changeSearchAnnotations(true, RichTextAnnotation::matchWordList(c.text(), hit, AnnotationType::searchResult, {"关键词"}), 3);
    ASSERT_FALSE(invalidated.isEmpty());
    // Each range must touch the insertion. The 193 hits after the seventh have moved by one as
    // well, but must cause no range of their own.
    for (const TextRange& r : invalidated) {
        EXPECT_LE(r.start, 101);
        EXPECT_GE(r.end, 100);
    }
    // Moving the current match touches the old and the new current one only.
    invalidated.clear();
    // Hit 3 loses the current style and hit 150 gains it, hence two ranges in a layer of 200.
    c.changeSearchAnnotations(true, c.searchAnnotations(), 150);
    EXPECT_EQ(invalidated.size(), 2);
}

}  // namespace

// The followed count must equal a whole recount after every edit, whichever units the edits
// add or remove (spaces, line breaks, U+3000 and surrogate pairs do not all count alike).
TEST(ContentCountFollower, FollowsEditsAndRecountsWhenAnEditWasMissed) {
    RichTextEditingController c;
    ContentCountFollower follower;
    auto followed = [&] { return follower.follow(c.text(), c.textRevision(), c.lastEdit()); };
    c.setText(QStringLiteral("\u3000\u3000天色渐暗 山风\n吹过😀"));
    EXPECT_EQ(followed(), StringUtil::getTextContentCount(c.text()));
    // The empty piece turns a step into a plain deletion, or into no text change when nothing is
    // removed either.
    const QString pieces[] = {QStringLiteral("他"), QStringLiteral(" "), QStringLiteral("\n\n\u3000\u3000"),
                              QStringLiteral("😀"),  QString(),           QStringLiteral("\t")};
    QRandomGenerator rng(5);
    for (int i = 0; i < 400; ++i) {
        QString t = c.text();
        // Offsets count UTF-16 units, so an edit can split a surrogate pair; both counts must
        // agree on such halves too.
        const int at = int(rng.bounded(int(t.size()) + 1));
        const int removed = std::min(int(rng.bounded(4)), int(t.size()) - at);
        t.replace(at, removed, pieces[rng.bounded(6)]);
        c.setValue({t, TextSelection::collapsed(at), {}});
        // Happens eight times, at i = 7, 57 and so on. No count is asked for between the two
        // changes, so the last edit describes just the second of them.
        if (i % 50 == 7) {
            // A change the follower did not see: the next one is counted whole.
            c.setText(c.text() + QStringLiteral("漏"));
        }
        ASSERT_EQ(followed(), StringUtil::getTextContentCount(c.text())) << "after edit " << i;
    }
}
