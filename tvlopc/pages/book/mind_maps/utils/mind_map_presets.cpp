/*
 * Creates, writes and reads the stored mind-map document and turns a style id into an engine
 * theme. A new map goes from a template's static tree through encodeDocument, which stores the
 * style id in place of the colours; reading takes the node data and the style id back out and
 * resolves the theme for the current appearance. The option lists and colour rows are
 * function-local statics, so references into them stay valid while the program runs. The tree
 * helpers keep their pending nodes on the heap, so the walk itself does not recurse however deep
 * the map is.
 */
#include "pages/book/mind_maps/utils/mind_map_presets.h"

#include "generated/json/json_convert.h"
#include "utils/theme_util.h"

#include <QColor>
#include <algorithm>
#include <utility>
#include <vector>

using mindmap::Color;
using mindmap::LayoutDirection;
using mindmap::MindMapData;
using mindmap::MindMapTheme;
using mindmap::NodeData;
using mindmap::NodeList;
using mindmap::NodePtr;

namespace {

struct MindMapTemplateBranch {
    const char* topic;
    std::vector<const char*> children;
};

// Returns a pointer into the static table, or null for an id without a tree. "blank" has no entry
// on purpose of the caller: _templateRoot then makes a lone root.
const std::vector<MindMapTemplateBranch>* mindMapTemplateBranches(const QString& id) {
    static const std::vector<std::pair<QString, std::vector<MindMapTemplateBranch>>> trees{
        {QStringLiteral("storyLine"),
         {{"开端", {"人物登场", "触发事件"}},
          {"发展", {"目标与阻力", "关系变化"}},
          {"转折", {"重大反转", "最低谷"}},
          {"结局", {"最终行动", "余波"}}}},
        {QStringLiteral("threeAct"),
         {{"第一幕：建立", {"日常世界", "诱发事件", "跨过门槛"}},
          {"第二幕：对抗", {"逐步升级", "中点变化", "全面危机"}},
          {"第三幕：收束", {"最终对决", "人物改变", "新平衡"}}}},
        {QStringLiteral("characterArc"),
         {{"初始状态", {"外在欲望", "内在缺失"}},
          {"阻碍与代价", {"主要阻碍", "错误信念"}},
          {"关键抉择", {"失去什么", "选择什么"}},
          {"最终改变", {"新的认知", "行动证明"}}}},
        {QStringLiteral("clueChain"),
         {{"谜面", {"异常事件", "核心疑问"}},
          {"线索铺设", {"显性线索", "隐藏线索"}},
          {"误导与反转", {"错误方向", "新发现"}},
          {"真相揭晓", {"证据闭环", "后果"}}}},
        {QStringLiteral("branchChoice"),
         {{"关键选择", {"选择发生的条件", "不可逆代价"}},
          {"分支 A", {"短期结果", "长期影响"}},
          {"分支 B", {"短期结果", "长期影响"}},
          {"汇合或终局", {"共同事件", "不同结局"}}}},
    };
    for (const auto& [key, branches] : trees) {
        if (key == id) return &branches;
    }
    return nullptr;
}

// The five colour values of one appearance of a style.
struct MindMapStyleColors {
    // Values are 0xAARRGGBB, the layout QColor::fromRgba expects in _theme.
    Color background;
    Color text;
    Color rootFill;
    Color accent;
};

struct MindMapStyleRow {
    QString id;
    MindMapStyleColors light;
    MindMapStyleColors dark;
    std::vector<Color> palette;
};

// The first row doubles as the fallback of resolveTheme, so its place matters. A style offered by
// styleOptions needs a row with the same id here, or it would be drawn in the first row's colours.
const std::vector<MindMapStyleRow>& mindMapStyleRows() {
    static const std::vector<MindMapStyleRow> rows{
        {QStringLiteral("minimal"),
         {0xFFFAFBFC, 0xFF32363C, 0xFF3F5668, 0xFF1D6F91},
         {0xFF242830, 0xFFD8DDE3, 0xFF536E82, 0xFF55B8E8},
         {0xFF4187A6, 0xFF5D91C7, 0xFF648F77, 0xFF8A78A8, 0xFFC0855B, 0xFFB66B75}},
        {QStringLiteral("warm"),
         {0xFFFFFBF3, 0xFF4C3528, 0xFF8D5738, 0xFF98471F},
         {0xFF2B2723, 0xFFE7D5C7, 0xFF8D5738, 0xFFD89262},
         {0xFFB76835, 0xFFD08B55, 0xFF9D6A4C, 0xFFC39B5C, 0xFF7D8B64, 0xFFB85F57}},
        {QStringLiteral("night"),
         {0xFF20242B, 0xFFD8DEE9, 0xFF4C67A1, 0xFF7AA2F7},
         {0xFF20242B, 0xFFD8DEE9, 0xFF4C67A1, 0xFF7AA2F7},
         {0xFF7AA2F7, 0xFFBB9AF7, 0xFF7DCFFF, 0xFF9ECE6A, 0xFFE0AF68, 0xFFF7768E}},
        {QStringLiteral("ink"),
         {0xFFF7F7F5, 0xFF292C31, 0xFF292C31, 0xFF555A63},
         {0xFF252629, 0xFFDADDE1, 0xFF555A63, 0xFFB7BBC3},
         {0xFF31343A, 0xFF555A63, 0xFF777D87, 0xFF40464F, 0xFF686E77, 0xFF90959D}},
    };
    return rows;
}

// Tries the id, then the fallback, then the first entry. The result refers into the list, so the
// caller must pass one that outlives it, and the list must not be empty.
const MindMapPresetOption& mindMapOptionOr(const QList<MindMapPresetOption>& options, const QString& id,
                                           const QString& fallback) {
    for (const MindMapPresetOption& o : options) {
        if (o.id == id) return o;
    }
    for (const MindMapPresetOption& o : options) {
        if (o.id == fallback) return o;
    }
    return options.first();
}

} // namespace

const QList<MindMapPresetOption>& MindMapPresets::templateOptions() {
    static const QList<MindMapPresetOption> options{
        {QStringLiteral("blank"), QStringLiteral("空白脑图"), QStringLiteral("从一个中心主题开始")},
        {QStringLiteral("storyLine"), QStringLiteral("故事主线"), QStringLiteral("开端、发展、转折与结局")},
        {QStringLiteral("threeAct"), QStringLiteral("三幕结构"), QStringLiteral("建立、对抗与收束")},
        {QStringLiteral("characterArc"), QStringLiteral("人物弧光"), QStringLiteral("欲望、阻碍、抉择与改变")},
        {QStringLiteral("clueChain"), QStringLiteral("线索链"), QStringLiteral("铺设线索、误导、发现与揭晓")},
        {QStringLiteral("branchChoice"), QStringLiteral("剧情分支"), QStringLiteral("围绕关键选择展开不同走向")},
    };
    return options;
}

const QList<MindMapPresetOption>& MindMapPresets::styleOptions() {
    static const QList<MindMapPresetOption> options{
        {QStringLiteral("minimal"), QStringLiteral("极简"), QStringLiteral("清爽中性，适合日常梳理")},
        {QStringLiteral("warm"), QStringLiteral("暖纸"), QStringLiteral("温和纸张感，适合长篇构思")},
        {QStringLiteral("night"), QStringLiteral("深夜"), QStringLiteral("深色高对比，适合沉浸思考")},
        {QStringLiteral("ink"), QStringLiteral("墨色"), QStringLiteral("克制黑白，突出层级关系")},
    };
    return options;
}

const QList<MindMapPresetOption>& MindMapPresets::layoutOptions() {
    static const QList<MindMapPresetOption> options{
        {QStringLiteral("side"), QStringLiteral("双向"), QStringLiteral("分支分布在中心主题两侧")},
        {QStringLiteral("right"), QStringLiteral("向右"), QStringLiteral("分支从左向右展开")},
        {QStringLiteral("left"), QStringLiteral("向左"), QStringLiteral("分支从右向左展开")},
    };
    return options;
}

const MindMapPresetOption& MindMapPresets::style(const QString& id) {
    return mindMapOptionOr(styleOptions(), id, defaultStyle);
}

const MindMapPresetOption& MindMapPresets::layout(const QString& id) {
    return mindMapOptionOr(layoutOptions(), id, defaultLayout);
}

// A title of blanks alone counts as empty and gives the default root topic. An unknown template
// yields just the root, while an unknown layout yields the two-sided direction.
QString MindMapPresets::createDocument(const QString& title, const QString& templateId, const QString& styleId,
                                       const QString& layoutId) {
    const QString trimmed = title.trimmed();
    MindMapData data;
    data.nodeData = _templateRoot(templateId, trimmed.isEmpty() ? defaultRootTopic : trimmed);
    data.direction = layoutId == QLatin1String("left")    ? LayoutDirection::left
                     : layoutId == QLatin1String("right") ? LayoutDirection::right
                                                          : LayoutDirection::side;
    data.theme = resolveTheme(styleId);
    return encodeDocument(data, styleId, templateId);
}

// Writes the counterpart of what decodeDataWithoutTheme reads. The three members are erased from
// the engine's own JSON, so the node tree and the other engine members go under "data" unchanged.
QString MindMapPresets::encodeDocument(const MindMapData& data, const QString& styleId, const QString& templateId) {
    Json engine = data.toJson();
    for (const char* member : {"theme", "arrows", "summaries"}) engine.erase(member);
    Json doc = Json::object();
    doc["schemaVersion"] = schemaVersion;
    doc["template"] = JsonUtil::s(templateId);
    doc["style"] = JsonUtil::s(styleId);
    doc["data"] = std::move(engine);
    return JsonUtil::dumpQ(doc);
}

MindMapData MindMapPresets::decodeData(const Json& document) {
    QString styleId;
    MindMapData read = decodeDataWithoutTheme(document, styleId);
    read.theme = resolveTheme(styleId);
    return read;
}

// Tolerates a document that is not an object, or one without "data" or "style": {"style":"ink"}
// decodes an empty object as the map and sets styleId to "ink". A missing or null style leaves the
// default.
MindMapData MindMapPresets::decodeDataWithoutTheme(const Json& document, QString& styleId) {
    Json data = Json::object();
    styleId = defaultStyle;
    if (document.is_object()) {
        if (auto it = document.find("data"); it != document.end() && it->is_object()) data = *it;
        if (auto it = document.find("style"); it != document.end() && !it->is_null()) {
            styleId = JsonConvert::textForm(*it);
        }
    }
    // The theme never comes from the stored text, and arrows and summaries are not kept.
    for (const char* member : {"theme", "arrows", "summaries"}) data.erase(member);
    MindMapData read = MindMapData::fromJson(data);
    read.arrows.clear();
    read.summaries.clear();
    return read;
}

// A failed reading of the appearance counts as light, so resolving a theme does not fail for that
// reason.
bool MindMapPresets::_safeDarkMode() {
    try {
        return ThemeUtil::isDarkMode();
    } catch (...) {
        return false;
    }
}

// Starts from the first row and replaces it on a match, so an unknown id still gets a complete
// theme. The theme's name is then the row's id, not the id passed in.
MindMapTheme MindMapPresets::resolveTheme(const QString& styleId) {
    const bool dark = _safeDarkMode();
    const std::vector<MindMapStyleRow>& rows = mindMapStyleRows();
    const MindMapStyleRow* row = &rows.front();
    for (const MindMapStyleRow& r : rows) {
        if (r.id == styleId) row = &r;
    }
    const MindMapStyleColors& c = dark ? row->dark : row->light;
    return _theme(c.background, row->id, row->palette, c.rootFill, c.accent, c.text);
}

MindMapTheme MindMapPresets::_theme(Color background, const QString& name, const std::vector<Color>& palette,
                                    Color rootFill, Color accent, Color text) {
    MindMapTheme theme;
    theme.name = name;
    theme.palette = palette;
    mindmap::ThemeVariables& v = theme.variables;
    v.nodeGapX = 34;
    v.nodeGapY = 12;
    v.mainGapX = 70;
    v.mainGapY = 48;
    v.rootRadius = 10;
    v.mainRadius = 8;
    v.topicPadding = mindmap::Insets{5, 4, 5, 4};
    v.mapPadding = mindmap::Insets::all(64);
    v.mainColor = v.color = v.panelColor = text;
    v.mainBgColor = v.bgColor = v.panelBgColor = background;
    v.selectedColor = v.accentColor = accent;
    v.rootColor = 0xFFFFFFFF;
    v.rootBgColor = v.rootBorderColor = rootFill;
    // The panel border is the text colour at 18% opacity: text 0xFF32363C gives alpha 46, so
    // 0x2E32363C.
    QColor border = QColor::fromRgba(text);
    border.setAlphaF(0.18f);
    v.panelBorderColor = border.rgba();
    return theme;
}

// Builds from the leaves upwards, because a node receives its children when it is created.
// "storyLine" gives one root, four branches and eight leaves: 13 nodes on three levels.
NodePtr MindMapPresets::_templateRoot(const QString& templateId, const QString& rootTopic) {
    NodeData::CreateArgs root;
    if (const std::vector<MindMapTemplateBranch>* branches = mindMapTemplateBranches(templateId)) {
        for (const MindMapTemplateBranch& branch : *branches) {
            NodeData::CreateArgs args;
            for (const char* leaf : branch.children) args.children.push_back(NodeData::create(QString::fromUtf8(leaf)));
            root.children.push_back(NodeData::create(QString::fromUtf8(branch.topic), std::move(args)));
        }
    }
    return NodeData::create(rootTopic, std::move(root));
}

// Counts levels, not edges: null is 0, a lone root is 1 and a root with one child is 2.
int MindMapPresets::maxDepth(const NodePtr& node) {
    if (!node) return 0;
    int deepest = 0;
    std::vector<std::pair<const NodeData*, int>> pending{{node.get(), 1}};
    while (!pending.empty()) {
        // The pair is copied out, since pop_back destroys the element that back() refers to.
        const auto [n, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const NodePtr& child : n->children()) pending.emplace_back(child.get(), depth + 1);
    }
    return deepest;
}

// Counts the given node along with its descendants, so a leaf is 1. Callers that want the
// descendants alone subtract one.
int MindMapPresets::nodeCount(const NodePtr& node) {
    if (!node) return 0;
    int count = 0;
    std::vector<const NodeData*> pending{node.get()};
    while (!pending.empty()) {
        const NodeData* n = pending.back();
        pending.pop_back();
        ++count;
        for (const NodePtr& child : n->children()) pending.push_back(child.get());
    }
    return count;
}

// Walks in document order. The stack pops from its end, so children are pushed in reverse: for
// children A and B, B goes in first and A comes out first. Were an id to occur twice, the earlier
// node would be returned.
NodePtr MindMapPresets::findNode(const NodePtr& node, const QString& id) {
    if (!node) return nullptr;
    std::vector<NodePtr> pending{node};
    while (!pending.empty()) {
        NodePtr n = std::move(pending.back());
        pending.pop_back();
        if (n->id() == id) return n;
        const NodeList& children = n->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return nullptr;
}

// For a root with children A and B the order of transform calls is A, B, root. The input nodes are
// left as they are; each call receives a copy made by copyWith with the new child list, and what
// it returns takes the node's place.
NodePtr MindMapPresets::mapNodes(const NodePtr& node, const std::function<NodePtr(const NodePtr&)>& transform) {
    if (!node) return nullptr;
    // Post-order on an explicit stack: a frame's children are rebuilt before the frame itself.
    struct Frame {
        NodePtr node;
        NodeList rebuilt;
    };
    std::vector<Frame> stack;
    stack.push_back({node, {}});
    NodePtr result;
    while (!stack.empty()) {
        Frame& top = stack.back();
        const NodeList& children = top.node->children();
        // The number of rebuilt children is also the index of the next one to visit, so every
        // transform result must be stored, even when it equals its input.
        if (top.rebuilt.size() < children.size()) {
            NodePtr next = children[top.rebuilt.size()];
            // This push may move the stack's storage, after which top dangles; the loop restarts
            // at once and fetches it again.
            stack.push_back({std::move(next), {}});
            continue;
        }
        NodeData::Changes changes;
        changes.children = std::move(top.rebuilt);
        // The result is computed while the frame still exists, and only then is the frame popped.
        // The frame below it, if there is one, is the parent that collects the result; with none
        // left, this was the root.
        NodePtr done = transform(top.node->copyWith(changes));
        stack.pop_back();
        if (stack.empty()) result = std::move(done);
        else stack.back().rebuilt.push_back(std::move(done));
    }
    return result;
}
