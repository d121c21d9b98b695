#pragma once
// The rich-text editor's variant of the desktop text context menu.
#include "widget/desktop_text_context_menu.h"

class RichTextEditor;

// The context menu of the rich-text editor: the editor's own standard entries for its
// selection, a divider before select all, the standard style. Clicks on it count as inside
// the editor: its focus stays.
class DesktopQuillTextContextMenu {
public:
    static QList<ContextMenuButtonItem> standardItems(RichTextEditor* editor);
    static DesktopTextContextMenu* build(RichTextEditor* editor, QPoint windowAnchor);
    static DesktopTextContextMenu* openMenu(RichTextEditor* editor);
};
