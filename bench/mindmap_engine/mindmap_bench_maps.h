#pragma once
// The maps of the view benchmarks (a root with main topics of 49 children each) and the
// full-HD view they are shown in.
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QCoreApplication>

namespace mindmap {

inline MindMapData viewBenchMap(int nodes) {
    NodeList mains;
    int n = 1;
    const int perMain = 49;
    while (n < nodes) {
        NodeList children;
        for (int i = 0; i < perMain && n + 1 + i < nodes; ++i) {
            NodeData::Fields f;
            f.id = QStringLiteral("n%1").arg(n + 1 + i);
            f.topic = QStringLiteral("第%1节 伏笔").arg(n + 1 + i);
            children.push_back(NodeData::make(std::move(f)));
        }
        NodeData::Fields f;
        f.id = QStringLiteral("n%1").arg(n);
        f.topic = QStringLiteral("第%1章").arg(n);
        n += 1 + static_cast<int>(children.size());
        f.children = std::move(children);
        mains.push_back(NodeData::make(std::move(f)));
    }
    NodeData::Fields root;
    root.id = QStringLiteral("root");
    root.topic = QStringLiteral("长篇大纲");
    root.children = std::move(mains);
    MindMapData data;
    data.nodeData = NodeData::make(std::move(root));
    return data;
}

// Shown at 1920 × 1080 and fitted, as the first frame leaves it.
inline void showBenchView(MindMapWidget& view) {
    view.resize(1920, 1080);
    view.show();
    while (!view.initialViewReady())
        QCoreApplication::processEvents();
}

} // namespace mindmap
