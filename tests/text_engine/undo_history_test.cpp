/*
 * Walks an undo history back to its first value and forward again, handing the current value to
 * each call so that it can go onto the opposite stack, then checks that a new push drops what
 * could be redone.
 */
#include "widget/text_editor_controller/editor_undo_history.h"

#include <gtest/gtest.h>

namespace {

TEST(UndoHistory, RestoresEveryStepBothWays) {
    EditorUndoHistory h;
    QList<TextEditingValue> values = {TextEditingValue::of("", 0), TextEditingValue::of("甲", 1),
                                      TextEditingValue::of("甲乙", 2), TextEditingValue::of("丙甲乙", 1),
                                      TextEditingValue::of("丙乙", 1)};
    // The last value is never pushed. It is the current one, and redo can return it only because
    // the first undo receives it.
    for (int i = 0; i + 1 < values.size(); ++i) h.push(values[i]);
    TextEditingValue current = values.last();
    for (int i = int(values.size()) - 2; i >= 0; --i) {
        auto v = h.undo(current);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, values[i]);
        current = *v;
    }
    EXPECT_FALSE(h.undo(current).has_value());
    for (int i = 1; i < values.size(); ++i) {
        auto v = h.redo(current);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, values[i]);
        current = *v;
    }
    EXPECT_FALSE(h.canRedo());
    h.undo(current);
    h.push(TextEditingValue::of("新", 1));
    EXPECT_FALSE(h.canRedo());  // a new edit empties the redo stack
    // Four steps are back after the redo loop; one undo leaves 3 and the push makes 4.
    EXPECT_EQ(h.undoCount(), 4);
}

}  // namespace
