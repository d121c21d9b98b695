#pragma once
// The stored form of a mind map and what a new map starts from: the templates' node trees, the
// styles' themes and the layouts. The stored document is {"schemaVersion":1, "template",
// "style", "data"}, whose "data" is the engine's document without theme, arrows and summaries;
// the theme is always rebuilt from "style" for the current appearance.
#include "extension/json_util.h"
#include "mindmap_engine/src/models/mind_map_data.h"

#include <QList>
#include <QString>
#include <functional>

struct MindMapPresetOption {
    QString id;
    QString label;
    QString description;
};

class MindMapPresets {
public:
    static constexpr int schemaVersion = 1;
    static inline const QString defaultTemplate = QStringLiteral("blank");
    static inline const QString defaultStyle = QStringLiteral("minimal");
    static inline const QString defaultLayout = QStringLiteral("side");
    static inline const QString defaultRootTopic = QStringLiteral("中心主题");

    static const QList<MindMapPresetOption>& templateOptions();
    static const QList<MindMapPresetOption>& styleOptions();
    static const QList<MindMapPresetOption>& layoutOptions();

    // The document of a new map: the trimmed title (else "中心主题") as the root topic, the
    // template's tree under it; the template and style ids are written as given, also when no
    // option has them.
    static QString createDocument(const QString& title, const QString& templateId, const QString& styleId,
                                  const QString& layoutId);
    static QString encodeDocument(const mindmap::MindMapData& data, const QString& styleId,
                                  const QString& templateId);
    // The engine document of a parsed stored document (an empty map for text that did not
    // parse). A member of the wrong kind inside "data" throws the engine's format error.
    static mindmap::MindMapData decodeData(const Json& document);
    // decodeData without reading the appearance, so that it may run on the pool: the theme is
    // left as the engine's default and styleId receives the style it is to be resolved from.
    static mindmap::MindMapData decodeDataWithoutTheme(const Json& document, QString& styleId);
    static mindmap::MindMapTheme resolveTheme(const QString& styleId);
    // The option with the id, else minimal (styles) or side (layouts).
    static const MindMapPresetOption& style(const QString& id);
    static const MindMapPresetOption& layout(const QString& id);

    // Tree helpers over engine nodes, on explicit stacks.
    static int maxDepth(const mindmap::NodePtr& node);
    static int nodeCount(const mindmap::NodePtr& node);
    static mindmap::NodePtr findNode(const mindmap::NodePtr& node, const QString& id);
    // Bottom-up: each node is handed to transform holding its already rebuilt children.
    static mindmap::NodePtr mapNodes(const mindmap::NodePtr& node,
                                     const std::function<mindmap::NodePtr(const mindmap::NodePtr&)>& transform);

    static mindmap::NodePtr _templateRoot(const QString& templateId, const QString& rootTopic);
    static mindmap::MindMapTheme _theme(mindmap::Color background, const QString& name,
                                        const std::vector<mindmap::Color>& palette, mindmap::Color rootFill,
                                        mindmap::Color accent, mindmap::Color text);
    static bool _safeDarkMode();
};
