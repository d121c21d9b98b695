#pragma once
// An undoable edit of a document. Recording does not apply it: the controller makes the
// edit itself, and execute runs only on redo, reproducing that edit.
#include "mindmap_engine/src/models/mind_map_data.h"

namespace mindmap {

class Operation {
public:
    virtual ~Operation() = default;
    virtual MindMapData execute(const MindMapData& document) const = 0;
    virtual MindMapData undo(const MindMapData& document) const = 0;
};

} // namespace mindmap
