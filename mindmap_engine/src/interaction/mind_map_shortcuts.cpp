/*
 * Holds the key tests that KeyboardHandler calls and a separate table of labels for the help page.
 * The tests look at the key alone, so the caller checks modifiers itself. Because the two are not
 * linked, changing a key in the handler also means editing its row here.
 */
#include "mindmap_engine/src/interaction/mind_map_shortcuts.h"

#include <Qt>

namespace mindmap {

// The choice is made when compiling, so a build carries both labels but can return only one.
const QString& MindMapShortcutDefinition::label() const {
#ifdef Q_OS_MACOS
    return macLabel;
#else
    return otherLabel;
#endif
}

// Keypad keys arrive as the plain key with the keypad modifier, so one test covers both.
bool MindMapShortcuts::isZoomInKey(int key) {
    // On many keyboards plus is Shift with the equals key; accepting equals lets the user zoom in
    // without Shift.
    return key == Qt::Key_Equal || key == Qt::Key_Plus;
}

bool MindMapShortcuts::isZoomOutKey(int key) {
    return key == Qt::Key_Minus;
}

bool MindMapShortcuts::isDeleteKey(int key) {
    return key == Qt::Key_Delete || key == Qt::Key_Backspace;
}

const std::array<MindMapShortcutDefinition, 15>& MindMapShortcuts::definitions() {
    using A = MindMapShortcutAction;
    using S = MindMapShortcutSection;
    // Built on the first call. The size is part of the type: an extra row without a larger count
    // fails to compile, and a missing one leaves a default entry at the end.
    static const std::array<MindMapShortcutDefinition, 15> table{{
        {A::addChild, S::node, QStringLiteral("Tab"), QStringLiteral("Tab"), true},
        {A::addSibling, S::node, QStringLiteral("Enter"), QStringLiteral("Enter"), true},
        {A::editNode, S::node, QStringLiteral("F2"), QStringLiteral("F2"), true},
        {A::deleteSelection, S::node, QStringLiteral("Delete / Backspace"),
         QStringLiteral("Delete / Backspace"), true},
        {A::copyNode, S::node, QStringLiteral("⌘ C"), QStringLiteral("Ctrl + C"), true},
        {A::pasteNode, S::node, QStringLiteral("⌘ V"), QStringLiteral("Ctrl + V"), true},
        {A::undo, S::historyAndView, QStringLiteral("⌘ Z"), QStringLiteral("Ctrl + Z"), true},
        {A::redo, S::historyAndView, QStringLiteral("⌘ ⇧ Z / ⌘ Y"),
         QStringLiteral("Ctrl + Shift + Z / Ctrl + Y"), true},
        {A::centerRoot, S::historyAndView, QStringLiteral("F1"), QStringLiteral("F1"), true},
        {A::zoomIn, S::historyAndView, QStringLiteral("⌘ +"), QStringLiteral("Ctrl + +"), true},
        {A::zoomOut, S::historyAndView, QStringLiteral("⌘ \u2212"), QStringLiteral("Ctrl + \u2212"), true},
        {A::zoomWithWheel, S::historyAndView, QStringLiteral("⌘ + 滚轮"), QStringLiteral("Ctrl + 滚轮"),
         true},
        {A::multiSelect, S::canvas, QStringLiteral("⌘ + 点击"), QStringLiteral("Ctrl + 点击"), true},
        {A::panCanvas, S::canvas, QStringLiteral("Space + 拖动"), QStringLiteral("Space + 拖动"), true},
        // Leaving focus mode is part of the canvas's handling and worth telling the writer.
        {A::exitFocusMode, S::canvas, QStringLiteral("Esc"), QStringLiteral("Esc"), true},
    }};
    return table;
}

} // namespace mindmap
