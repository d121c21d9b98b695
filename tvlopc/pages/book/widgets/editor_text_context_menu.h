#pragma once
// The right-click menu of the editor's text fields: "新建角色" and "伏笔" for the selected text
// when their actions can start, then the field's standard editing entries.
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/text_editor_controller/text_editing_value.h"

#include <QString>
#include <functional>
#include <optional>

class EditorConfigLogic;
class QLineEdit;
class QTextEdit;

struct EditorTextMenuRequest {
    QString text;
    TextSelection selection;
    bool allowCharacter = false;
    std::function<void(QString)> onCharacter;
    bool allowForeshadow = false;
    std::function<void(ForeshadowAnchorSnapshot)> onForeshadow;
};

class EditorTextContextMenu {
public:
    // The text inside a valid, non-collapsed selection within the text; else empty.
    static QString selectedText(const QString& text, const TextSelection& selection);

    struct Entries {
        QList<ContextMenuButtonItem> items;
        QSet<int> dividerBeforeIndexes;
        QSet<int> accentIndexes;
    };
    // The custom entries that can start (accented, with a divider before the standard ones),
    // then the standard entries. beforeCustom runs first when a custom entry is chosen.
    static Entries entries(const EditorTextMenuRequest& request, QList<ContextMenuButtonItem> standardItems,
                           std::function<void()> beforeCustom = {});

    // The standard entries of the body field: cut, copy, paste and select all as it allows.
    static QList<ContextMenuButtonItem> standardItems(QTextEdit* edit);
    // The menu colours taken from the editor chrome.
    static DesktopTextContextMenuStyle style(EditorConfigLogic* config);

    // Opens the menu for a field at a point of its window; a custom entry hides the menu,
    // collapses the field's selection to its end and focuses the field before its action.
    static DesktopTextContextMenu* build(QTextEdit* field, QPoint windowAnchor, const EditorTextMenuRequest& request,
                                         const DesktopTextContextMenuStyle& style);
    static DesktopTextContextMenu* build(QLineEdit* field, QPoint windowAnchor, const DesktopTextContextMenuStyle& style);
    // The menu open for a field, if any.
    static DesktopTextContextMenu* openMenu(QWidget* field);
};
