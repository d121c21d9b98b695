#pragma once
// The jump from a foreshadow to one of its anchors: the anchor is found again in the chapter
// text, the chapter opened in the active pane and the anchor selected there.
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"

#include <qcoro/qcorotask.h>

class ForeshadowChapterNavigation {
public:
    static constexpr const char* lostText = "原文位置已失效，请在正文中重新关联";

    // True when the anchor's chapter is shown in the active pane with the anchor selected. A
    // missing, trashed or expunged chapter, an anchor lost or ambiguous, or a pane that did not
    // open the chapter gives false. A pane already showing the chapter is searched in its live
    // text, unsaved edits included, so the selection lands on the anchor itself.
    static QCoro::Task<bool> open(BookForeshadowEntity foreshadow, ForeshadowAnchorType type);
};
