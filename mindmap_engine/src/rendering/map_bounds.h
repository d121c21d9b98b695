#pragma once
// The rectangle holding everything the painter can draw for a document.
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/models/mind_map_data.h"

#include <QRectF>

namespace mindmap {

QRectF calculateMindMapBounds(const MindMapData& data, const LayoutMap& layouts, bool showExpandIndicators = true);

} // namespace mindmap
