/*
 * Types keys one by one through Field and compares the text, caret included, with the expected
 * outcome. A table covers completing paired marks, stepping over closing ones, removing a pair
 * with Backspace and choosing between an opening and a closing quote. A second test turns the
 * option off and expects the bare key.
 */
#include "editing_helpers.h"

#include <gtest/gtest.h>

using namespace te;

namespace {

struct Case {
    const char* name;
    QString before;
    QStringList keys;  // each a typed string; "\b" is Backspace, "@n" moves the caret to n
    QString expected;
};

TEST(PunctuationCompletion, TypingTable) {
    // A typed ” depends on where the open quote stands. In the same paragraph it closes; after one
    // in an earlier paragraph it opens a new quotation behind a colon and closes otherwise.
    const Case cases[] = {
        {"book title completes", "他读|完", {"《"}, "他读《|》完"},
        {"closing steps over", "他读|完", {"《", "三", "》"}, "他读《三》|完"},
        {"backspace removes both", "说|", {"（", "\b"}, "说|"},
        {"backspace after moving away and back", "说|。", {"（", "@0", "@2", "\b"}, "说|。"},
        {"right quote opens a paragraph", "甲\n|", {"”"}, "甲\n“|”"},
        {"right quote with nothing open", "他说|", {"”"}, "他说“|”"},
        {"right quote closes in the same paragraph", "“你好|", {"”"}, "“你好”|"},
        {"same paragraph even after a colon", "“他说：|", {"”"}, "“他说：”|"},
        {"earlier paragraph, after a colon: opens", "“甲\n他说：|", {"”"}, "“甲\n他说：“|”"},
        {"earlier paragraph, other text: closes", "“甲\n他走了|", {"”"}, "“甲\n他走了”|"},
        {"left quote steps over a closing one", "“你好|”", {"“"}, "“你好”|"},
        {"left quote before a stray closing one", "你好|”", {"“"}, "你好“|”"},
        {"ASCII parenthesis", "a|", {"("}, "a(|"},
        {"ASCII quote", "a|", {"\""}, "a\"|"},
        {"square bracket completes", "a|", {"["}, "a[|]"},
        {"paste ending in an opener", "a|", {"引用《"}, "a引用《|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field f;
        // Of the three options only punctuation keeps Field's default.
        f.gap = -1;
        f.indent = false;
        f.value = at(c.before);
        for (const QString& k : c.keys) {
            if (k == "\b") {
                f.backspace();
            } else if (k.startsWith('@')) {
                // The offset counts units without the caret sign: in 说（）。 the key @2 returns the
                // caret between the brackets, and Backspace then still removes both.
                f.moveTo(k.mid(1).toInt());
            } else {
                f.type(k);
            }
        }
        EXPECT_EQ(shown(f.value), c.expected);
    }
}

TEST(PunctuationCompletion, OffWhenTheSwitchIsOff) {
    Field f;
    f.punctuation = false;
    f.value = at("|");
    f.type("《");
    EXPECT_EQ(shown(f.value), QStringLiteral("《|"));
}

}  // namespace
