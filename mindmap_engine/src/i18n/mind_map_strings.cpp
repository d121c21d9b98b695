/*
 * Supplies the engine's interface and error texts from two fixed sets and picks one of them by
 * locale. An explicit locale leads straight to its set, while the system locale first goes through
 * a test of the language code that ends in Chinese or English. Both sets are static and shared by
 * all callers, so what is handed out is a const reference to the whole set. The error methods then
 * copy a pattern out of the set they are called on and put a value in place of its marker, so the
 * language of a message follows from the chosen set.
 */
#include "mindmap_engine/src/i18n/mind_map_strings.h"

#include <QLocale>

namespace mindmap {

// The result is the enumerator's qualified name, the same in both languages, and not a label for
// display.
QString toString(MindMapLocale locale) {
    switch (locale) {
    case MindMapLocale::system:
        return QStringLiteral("MindMapLocale.system");
    case MindMapLocale::zh:
        return QStringLiteral("MindMapLocale.zh");
    case MindMapLocale::en:
        // Leaves the switch for the return below it, so every path through the function ends in a
        // return. A value outside the three enumerators would also give the English name.
        break;
    }
    return QStringLiteral("MindMapLocale.en");
}

// Built on the first call and kept until the program ends, so the reference can be held; C++ makes
// that first construction thread-safe. The designated initialisers have to follow the order in
// which the struct declares its fields. A field left out here would still compile and hold an
// empty text, so a new field needs a line in this set and in the English one.
const MindMapStrings& MindMapStrings::zh() {
    static const MindMapStrings strings{
        .menuAddChild = QStringLiteral("添加子节点"),
        .menuAddSibling = QStringLiteral("添加兄弟节点"),
        .menuAddParent = QStringLiteral("添加父节点"),
        .menuDeleteNode = QStringLiteral("删除节点"),
        .menuEditProperties = QStringLiteral("编辑属性"),
        .menuCreateArrow = QStringLiteral("创建箭头"),
        .menuCreateSummary = QStringLiteral("创建摘要"),
        .menuFocusMode = QStringLiteral("聚焦模式"),
        .menuInsertImage = QStringLiteral("插入图片"),
        .menuRemoveImage = QStringLiteral("移除图片"),
        .menuSetHyperlink = QStringLiteral("设置链接"),
        .menuRemoveHyperlink = QStringLiteral("移除链接"),
        .menuAddTag = QStringLiteral("添加标签"),
        .menuAddIcon = QStringLiteral("添加图标"),
        .menuExpandNode = QStringLiteral("展开节点"),
        .menuCollapseNode = QStringLiteral("折叠节点"),
        .cancel = QStringLiteral("取消"),
        .confirm = QStringLiteral("确定"),
        .dialogSetImage = QStringLiteral("设置图片"),
        .dialogSetHyperlink = QStringLiteral("设置链接"),
        .dialogAddTag = QStringLiteral("添加标签"),
        .dialogAddIcon = QStringLiteral("添加图标"),
        .fieldImageUrl = QStringLiteral("图片地址"),
        .fieldWidth = QStringLiteral("宽度"),
        .fieldHeight = QStringLiteral("高度"),
        .fieldFit = QStringLiteral("适应模式"),
        .fieldHyperlink = QStringLiteral("链接地址"),
        .fieldTag = QStringLiteral("标签"),
        .fieldIcon = QStringLiteral("图标"),
        .focusModeLabel = QStringLiteral("聚焦模式"),
        .unknownNode = QStringLiteral("未知节点"),
        .escExit = QStringLiteral("ESC 退出"),
        .centralTopic = QStringLiteral("中心主题"),
        .newNode = QStringLiteral("新节点"),
        .summaryLabel = QStringLiteral("摘要"),
        .cannotDeleteRootNode = QStringLiteral("不能删除根节点"),
        .invalidNodeIdPattern = QStringLiteral("未找到节点 ID: {id}"),
        .cannotMoveIntoMovedNodes = QStringLiteral("不能把节点移动到待移动节点自身或其后代中"),
        .cannotMoveToDescendant = QStringLiteral("不能把节点移动到它自己的后代节点下"),
        .parentNotFoundPattern = QStringLiteral("找不到节点 {id} 的父节点"),
        .cannotMoveRootNode = QStringLiteral("不能移动根节点"),
        .cannotMoveToItself = QStringLiteral("不能把节点移动到它自己"),
        .cannotInsertParentForRoot = QStringLiteral("不能为根节点插入父节点"),
        .noArrowSource = QStringLiteral("未选择箭头起点节点"),
        .notInArrowCreationMode = QStringLiteral("当前不在箭头创建模式"),
        .notInSummaryCreationMode = QStringLiteral("当前不在摘要创建模式"),
        .noNodesForSummary = QStringLiteral("未选择用于创建摘要的节点"),
        .summaryFailedPattern = QStringLiteral("创建摘要失败: {error}"),
        .invalidChildRangePattern = QStringLiteral("无效的子节点范围: {start} 到 {end}"),
        .arrowNotFoundPattern = QStringLiteral("未找到箭头 ID: {id}"),
        .summaryNotFoundPattern = QStringLiteral("未找到摘要 ID: {id}"),
        .clipboardEmpty = QStringLiteral("剪贴板中没有节点"),
        .captureKeyMissing = QStringLiteral("截图画面的键未设置，请确认视图已初始化"),
        .captureSurfaceMissing = QStringLiteral("获取截图画面失败，请确认视图已绘制"),
        .pngConversionFailed = QStringLiteral("将图像转换为 PNG 失败"),
        .noNodesSelected = QStringLiteral("未选择任何节点"),
        .nodeNotFoundPattern = QStringLiteral("未找到节点: {id}"),
        .cannotSelectRootNode = QStringLiteral("不能选择根节点"),
    };
    return strings;
}

// Has to carry the same markers as the Chinese set, spelled alike, because the fill methods search
// for one fixed marker whichever set they run on. The place of the marker is free: "Node with ID
// {id} not found" has it in the middle, the Chinese counterpart at the end.
const MindMapStrings& MindMapStrings::en() {
    static const MindMapStrings strings{
        .menuAddChild = QStringLiteral("Add Child Node"),
        .menuAddSibling = QStringLiteral("Add Sibling Node"),
        .menuAddParent = QStringLiteral("Add Parent Node"),
        .menuDeleteNode = QStringLiteral("Delete Node"),
        .menuEditProperties = QStringLiteral("Edit Properties"),
        .menuCreateArrow = QStringLiteral("Create Arrow"),
        .menuCreateSummary = QStringLiteral("Create Summary"),
        .menuFocusMode = QStringLiteral("Focus Mode"),
        .menuInsertImage = QStringLiteral("Insert Image"),
        .menuRemoveImage = QStringLiteral("Remove Image"),
        .menuSetHyperlink = QStringLiteral("Set Hyperlink"),
        .menuRemoveHyperlink = QStringLiteral("Remove Hyperlink"),
        .menuAddTag = QStringLiteral("Add Tag"),
        .menuAddIcon = QStringLiteral("Add Icon"),
        .menuExpandNode = QStringLiteral("Expand Node"),
        .menuCollapseNode = QStringLiteral("Collapse Node"),
        .cancel = QStringLiteral("Cancel"),
        .confirm = QStringLiteral("Confirm"),
        .dialogSetImage = QStringLiteral("Set Image"),
        .dialogSetHyperlink = QStringLiteral("Set Hyperlink"),
        .dialogAddTag = QStringLiteral("Add Tag"),
        .dialogAddIcon = QStringLiteral("Add Icon"),
        .fieldImageUrl = QStringLiteral("Image URL"),
        .fieldWidth = QStringLiteral("Width"),
        .fieldHeight = QStringLiteral("Height"),
        .fieldFit = QStringLiteral("Fit"),
        .fieldHyperlink = QStringLiteral("Hyperlink"),
        .fieldTag = QStringLiteral("Tag"),
        .fieldIcon = QStringLiteral("Icon"),
        .focusModeLabel = QStringLiteral("Focus Mode"),
        .unknownNode = QStringLiteral("Unknown Node"),
        .escExit = QStringLiteral("ESC Exit"),
        .centralTopic = QStringLiteral("Central Topic"),
        .newNode = QStringLiteral("New Node"),
        .summaryLabel = QStringLiteral("Summary"),
        .cannotDeleteRootNode = QStringLiteral("Cannot delete root node"),
        .invalidNodeIdPattern = QStringLiteral("Node with ID {id} not found"),
        .cannotMoveIntoMovedNodes = QStringLiteral("Cannot move nodes to one of the nodes being moved"),
        .cannotMoveToDescendant = QStringLiteral("Cannot move node to its own descendant"),
        .parentNotFoundPattern = QStringLiteral("Cannot find parent of node {id}"),
        .cannotMoveRootNode = QStringLiteral("Cannot move root node"),
        .cannotMoveToItself = QStringLiteral("Cannot move node to itself"),
        .cannotInsertParentForRoot = QStringLiteral("Cannot insert parent for root node"),
        .noArrowSource = QStringLiteral("No source node selected"),
        .notInArrowCreationMode = QStringLiteral("Not in arrow creation mode"),
        .notInSummaryCreationMode = QStringLiteral("Not in summary creation mode"),
        .noNodesForSummary = QStringLiteral("No nodes selected for summary"),
        .summaryFailedPattern = QStringLiteral("Failed to create summary: {error}"),
        .invalidChildRangePattern = QStringLiteral("Invalid child range: {start} to {end}"),
        .arrowNotFoundPattern = QStringLiteral("Arrow with ID {id} not found"),
        .summaryNotFoundPattern = QStringLiteral("Summary with ID {id} not found"),
        .clipboardEmpty = QStringLiteral("No node in clipboard"),
        .captureKeyMissing =
            QStringLiteral("The capture surface key is not set. Make sure the view has been initialised."),
        .captureSurfaceMissing =
            QStringLiteral("Failed to obtain the capture surface. Make sure the view has been drawn."),
        .pngConversionFailed = QStringLiteral("Failed to convert image to PNG format."),
        .noNodesSelected = QStringLiteral("No nodes selected"),
        .nodeNotFoundPattern = QStringLiteral("Node not found: {id}"),
        .cannotSelectRootNode = QStringLiteral("Cannot select root node"),
    };
    return strings;
}

// Lowering the case first makes the test ignore case: "ZH" becomes "zh" and matches whole, "zh-CN"
// becomes "zh-cn" and matches by prefix. The hyphen belongs to the prefix, so a longer code such
// as "zho" is not taken for Chinese, and neither is the underscore form "zh_CN".
bool MindMapStrings::_isChinese(const QString& languageCode) {
    const QString code = languageCode.toLower();
    return code == QLatin1String("zh") || code.startsWith(QLatin1String("zh-"));
}

// Uses the language code for the system locale alone; with zh or en it is not looked at, whatever
// it holds. The system is not queried here, so the same arguments give the same set.
const MindMapStrings& MindMapStrings::resolve(MindMapLocale locale, const QString& systemLanguageCode) {
    switch (locale) {
    case MindMapLocale::zh:
        return zh();
    case MindMapLocale::en:
        return en();
    // The system locale has no set of its own and goes on to the language test after the switch.
    case MindMapLocale::system:
        break;
    }
    // English is the fallback for every language but Chinese: "zh-TW" gives the Chinese set, "fr"
    // and "de" give the English one.
    return _isChinese(systemLanguageCode) ? zh() : en();
}

const MindMapStrings& MindMapStrings::resolve(MindMapLocale locale) {
    // An explicit choice needs no language code, so the system locale is queried only when the
    // answer depends on it.
    if (locale != MindMapLocale::system) {
        return resolve(locale, QString());
    }
    // Taken anew at each use: the system language may change while the map is open.
    return resolve(locale, QLocale::languageToCode(QLocale::system().language()));
}

namespace {
// The pattern is taken by value because QString::replace changes the string it is called on, and
// the sets are shared and const. Every occurrence of the marker is replaced, and a pattern without
// it comes back unchanged. The inserted value is not searched again, so a value that itself
// contains "{id}" stays as it is.
QString fill(QString pattern, QLatin1String placeholder, const QString& value) {
    return pattern.replace(placeholder, value);
}
} // namespace

// With id "n7" the English set gives "Node with ID n7 not found" and the Chinese one "未找到节点 ID:
// n7".
QString MindMapStrings::errorInvalidNodeId(const QString& id) const {
    return fill(invalidNodeIdPattern, QLatin1String("{id}"), id);
}
// The id goes in as given; no lookup is made, so the caller has to know already that the arrow is
// missing.
QString MindMapStrings::errorArrowNotFound(const QString& id) const {
    return fill(arrowNotFoundPattern, QLatin1String("{id}"), id);
}
// Same marker as the arrow message but a pattern of its own, so "s1" gives "Summary with ID s1 not
// found" in English.
QString MindMapStrings::errorSummaryNotFound(const QString& id) const {
    return fill(summaryNotFoundPattern, QLatin1String("{id}"), id);
}
// The id is that of the child whose parent was sought, not of the parent: "n7" gives "Cannot find
// parent of node n7".
QString MindMapStrings::errorCannotFindParentOfNode(const QString& id) const {
    return fill(parentNotFoundPattern, QLatin1String("{id}"), id);
}
// Worded apart from errorInvalidNodeId: for "n7" this one reads "Node not found: n7". A caller
// that compares message texts has to know which of the two was used.
QString MindMapStrings::errorNodeNotFound(const QString& id) const {
    return fill(nodeNotFoundPattern, QLatin1String("{id}"), id);
}
// The one fill method here with the marker {error}. The error text is inserted as it comes,
// without translation, so its language can differ from that of the sentence around it.
QString MindMapStrings::errorFailedToCreateSummary(const QString& error) const {
    return fill(summaryFailedPattern, QLatin1String("{error}"), error);
}
// Joined directly instead of filled from a pattern, so the separator is the same in both
// languages: the topic "Budget" gives "Focus Mode: Budget" or "聚焦模式: Budget". An empty topic
// leaves the label with the separator behind it.
QString MindMapStrings::focusModeTitle(const QString& topic) const {
    return focusModeLabel + QStringLiteral(": ") + topic;
}

} // namespace mindmap
