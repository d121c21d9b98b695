/*
 * Builds, copies, compares and hashes the values of a mind-map document. Nodes go through one
 * path: create, copyWith and the child edits fill a Fields value and hand it to make, whose
 * constructor computes the hash from the children's stored hashes. Since a finished node never
 * changes, that hash stays valid and versions of a document can share subtrees. Equality relies on
 * both facts, skipping shared pointers and rejecting on differing hashes before it looks at
 * fields. The enum names, the record factories and the built-in theme are independent of that
 * path.
 */
#include "mindmap_engine/src/models/mind_map_data.h"

#include <QUuid>

namespace mindmap {

QString toString(LayoutDirection direction) {
    return QStringLiteral("LayoutDirection.") + QLatin1String(jsonName(direction));
}

// There is no default case, so a compiler can warn when a new enumerator is left out. side breaks
// out to the final return, which also serves values outside the enum.
const char* jsonName(LayoutDirection direction) {
    switch (direction) {
    case LayoutDirection::left:
        return "left";
    case LayoutDirection::right:
        return "right";
    case LayoutDirection::side:
        break;
    }
    return "side";
}

const char* name(ImageFit fit) {
    switch (fit) {
    case ImageFit::fill:
        return "fill";
    case ImageFit::contain:
        return "contain";
    case ImageFit::cover:
        return "cover";
    case ImageFit::fitWidth:
        return "fitWidth";
    case ImageFit::fitHeight:
        return "fitHeight";
    case ImageFit::none:
        return "none";
    case ImageFit::scaleDown:
        return "scaleDown";
    }
    // Reached only by a value outside the enum; contain is also the default of ImageData::fit.
    return "contain";
}

const char* name(TextDecorationLine line) {
    switch (line) {
    case TextDecorationLine::none:
        return "none";
    case TextDecorationLine::underline:
        return "underline";
    case TextDecorationLine::overline:
        return "overline";
    case TextDecorationLine::lineThrough:
        return "lineThrough";
    }
    return "none";
}

QString NodeBindingData::displayLabel() const {
    return unavailable ? label + QStringLiteral("（已失效）") : label;
}

// The braces fill ArrowData by position, so they depend on its field order. Leaving both deltas at
// zero makes the arrow renderer work out default control points.
ArrowData ArrowData::create(const QString& fromNodeId, const QString& toNodeId, Offset delta1,
                            Offset delta2) {
    return {NodeData::generateId(), fromNodeId, toNodeId, std::nullopt, delta1, delta2, false, std::nullopt};
}

ArrowData ArrowData::copyWith(const Changes& changes) const {
    ArrowData out = *this;
    // An unset label means keep, so a label cannot be removed here. Setting an empty string is
    // possible, and the renderer draws no label for it.
    if (changes.label) {
        out.label = changes.label;
    }
    if (changes.delta1) {
        out.delta1 = *changes.delta1;
    }
    if (changes.delta2) {
        out.delta2 = *changes.delta2;
    }
    return out;
}

SummaryData SummaryData::create(const QString& parentNodeId, std::int64_t startIndex, std::int64_t endIndex,
                                const std::optional<QString>& label) {
    return {NodeData::generateId(), parentNodeId, startIndex, endIndex, label, std::nullopt};
}

// Lists the fields by hand while operator== is defaulted. A new field has to be added here too, or
// themes that differ only in it will share a hash.
std::size_t ThemeVariables::hash() const {
    return hashFields(nodeGapX, nodeGapY, mainGapX, mainGapY, mainColor, mainBgColor, color, bgColor,
                      selectedColor, accentColor, rootColor, rootBgColor, rootBorderColor, rootRadius,
                      mainRadius, topicPadding, panelColor, panelBgColor, panelBorderColor, mapPadding);
}

const MindMapTheme& MindMapTheme::light() {
    // A function-local static is initialised once, even when several threads call first, so the
    // returned reference stays valid after the call.
    static const MindMapTheme theme = [] {
        MindMapTheme t;
        t.name = QStringLiteral("light");
        t.palette = {0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3, 0xFF00BCD4, 0xFF009688,
                     0xFF4CAF50, 0xFF8BC34A, 0xFFCDDC39, 0xFFFFEB3B, 0xFFFFC107, 0xFFFF9800, 0xFFFF5722};
        ThemeVariables& v = t.variables;
        // Every variable is assigned, including those equal to the member default, so changing a
        // default for stored themes leaves this theme alone. For example nodeGapX is 30 here and
        // 50 by default.
        v.nodeGapX = 30;
        v.nodeGapY = 10;
        v.mainGapX = 65;
        v.mainGapY = 45;
        v.mainColor = 0xFF333333;
        v.mainBgColor = 0xFFFFFFFF;
        v.color = 0xFF333333;
        v.bgColor = 0xFFFFFFFF;
        v.selectedColor = 0xFF2196F3;
        v.accentColor = 0xFFFF9800;
        v.rootColor = 0xFFFFFFFF;
        v.rootBgColor = 0xFF4C4F69;
        v.rootBorderColor = 0xFF4C4F69;
        v.rootRadius = 16;
        v.mainRadius = 16;
        v.topicPadding = Insets::all(3);
        v.panelColor = 0xFF333333;
        v.panelBgColor = 0xFFFFFFFF;
        v.panelBorderColor = 0xFFE0E0E0;
        v.mapPadding = Insets::all(50);
        return t;
    }();
    return theme;
}

// Fields not set in changes are taken from this document. The node tree is passed on by pointer,
// so the copy shares it.
MindMapData MindMapData::copyWith(const Changes& changes) const {
    return {changes.nodeData.value_or(nodeData), changes.arrows.value_or(arrows),
            changes.summaries.value_or(summaries), changes.direction.value_or(direction),
            changes.theme.value_or(theme)};
}

bool MindMapData::operator==(const MindMapData& other) const {
    // NodeData::equal compares content; a plain == on the two pointers would only tell whether
    // they are the same object. The cheap direction test runs first.
    return direction == other.direction && NodeData::equal(nodeData, other.nodeData) &&
           arrows == other.arrows && summaries == other.summaries && theme == other.theme;
}

std::size_t MindMapData::hash() const {
    // A document without a root contributes 0. Otherwise the root's stored hash stands for the
    // whole tree, so nothing is walked here.
    return hashFields(nodeData ? nodeData->hash() : std::size_t{0}, arrows, summaries, direction, theme);
}

// --- nodes ---

namespace {

// Takes the effective images rather than image and images, because sameOwnFields treats those two
// forms as equal and equal nodes must have equal hashes.
std::size_t nodeHash(const NodeData::Fields& f, const std::vector<ImageData>& effectiveImages) {
    // Seeding with the count and then folding in the children in order makes both number and order
    // matter. A null child counts as 0.
    std::size_t children = f.children.size();
    for (const NodePtr& child : f.children) {
        hashCombine(children, child ? child->hash() : 0);
    }
    return hashFields(f.id, f.topic, f.style, children, f.tags, f.icons, f.hyperLink, f.expanded, f.direction,
                      effectiveImages, f.branchColor, f.note, f.binding);
}

} // namespace

// The hash reads _f both directly and through effectiveImages, so _f must stay declared before
// _hash: members are initialised in declaration order, whatever this list says.
NodeData::NodeData(Key, Fields fields) : _f(std::move(fields)), _hash(nodeHash(_f, effectiveImages())) {}

// make_shared needs a public constructor; the private Key type is the tag that steers other code
// to this function.
NodePtr NodeData::make(Fields fields) {
    return std::make_shared<const NodeData>(Key{}, std::move(fields));
}

QString NodeData::generateId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

NodePtr NodeData::create(const QString& topic) {
    return create(topic, CreateArgs{});
}

// image and images are both stored as given; when images is not empty it wins in effectiveImages.
NodePtr NodeData::create(const QString& topic, CreateArgs args) {
    Fields f;
    f.id = generateId();
    f.topic = topic;
    f.style = std::move(args.style);
    f.children = std::move(args.children);
    f.tags = std::move(args.tags);
    f.icons = std::move(args.icons);
    f.hyperLink = std::move(args.hyperLink);
    f.expanded = args.expanded;
    f.direction = args.direction;
    f.image = std::move(args.image);
    f.images = std::move(args.images);
    f.branchColor = args.branchColor;
    f.note = std::move(args.note);
    return make(std::move(f));
}

// Starts from a copy of all fields, so whatever Changes has no entry for, such as the id and the
// images list, carries over. Copying the children copies pointers, not subtrees. The result is a
// separate node, so a parent that should show it must be rebuilt as well.
NodePtr NodeData::copyWith(const Changes& c) const {
    Fields f = _f;
    if (c.topic) {
        f.topic = *c.topic;
    }
    // Tested before the given style, which is how the clear flag wins when both are set; the
    // binding below works the same way.
    if (c.clearStyle) {
        f.style.reset();
    } else if (c.style) {
        f.style = c.style;
    }
    if (c.children) {
        f.children = *c.children;
    }
    if (c.tags) {
        f.tags = *c.tags;
    }
    if (c.icons) {
        f.icons = *c.icons;
    }
    if (c.hyperLink) {
        f.hyperLink = c.hyperLink;
    }
    if (c.expanded) {
        f.expanded = *c.expanded;
    }
    if (c.direction) {
        f.direction = c.direction;
    }
    if (c.image) {
        f.image = c.image;
    }
    if (c.branchColor) {
        f.branchColor = c.branchColor;
    }
    if (c.note) {
        f.note = c.note;
    }
    if (c.clearBinding) {
        f.binding.reset();
    } else if (c.binding) {
        f.binding = c.binding;
    }
    return make(std::move(f));
}

// Appends at the end and does not check for an id already present.
NodePtr NodeData::addChild(NodePtr child) const {
    Fields f = _f;
    f.children.push_back(std::move(child));
    return make(std::move(f));
}

// Looks at direct children only and drops each one with this id; they must be non-null. With no
// match the result is a new node equal to this one.
NodePtr NodeData::removeChild(const QString& childId) const {
    Fields f = _f;
    std::erase_if(f.children, [&childId](const NodePtr& child) { return child->id() == childId; });
    return make(std::move(f));
}

NodePtr NodeData::updateChild(const QString& childId, NodePtr replacement) const {
    Fields f = _f;
    for (NodePtr& child : f.children) {
        if (child->id() == childId) {
            // Copied rather than moved, because the loop goes on and a later child with the same
            // id must receive the replacement too.
            child = replacement;
        }
    }
    return make(std::move(f));
}

std::vector<ImageData> NodeData::effectiveImages() const {
    if (!_f.images.empty()) {
        return _f.images;
    }
    if (_f.image) {
        return {*_f.image};
    }
    return {};
}

// Compares everything except the contents of the children, which operator== handles. The child
// counts must match here, since operator== then indexes both lists with one counter.
bool NodeData::sameOwnFields(const NodeData& o) const {
    const Fields& a = _f;
    const Fields& b = o._f;
    if (a.id != b.id || a.topic != b.topic || a.expanded != b.expanded || a.style != b.style ||
        a.tags != b.tags || a.icons != b.icons || a.hyperLink != b.hyperLink || a.direction != b.direction ||
        a.branchColor != b.branchColor || a.note != b.note || a.binding != b.binding ||
        a.children.size() != b.children.size()) {
        return false;
    }
    // Identical storage settles it without building two vectors. Otherwise the effective lists
    // decide: a node with image X and no images equals one whose images list holds just X.
    if (a.images == b.images && a.image == b.image) {
        return true;
    }
    return effectiveImages() == o.effectiveImages();
}

// Null-safe form: two nulls are equal, and one null differs from any node.
bool NodeData::equal(const NodePtr& a, const NodePtr& b) {
    if (a == b) {
        return true;
    }
    if (!a || !b) {
        return false;
    }
    return *a == *b;
}

bool NodeData::operator==(const NodeData& other) const {
    // An explicit stack of pairs still to compare replaces recursion, so a deep tree cannot
    // exhaust the call stack. The visiting order has no effect on the result.
    std::vector<std::pair<const NodeData*, const NodeData*>> pending{{this, &other}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        // Matters for the starting pair only, as identical children are skipped before they are
        // pushed.
        if (a == b) {
            continue;
        }
        // Different hashes prove the subtrees differ, so most mismatches end here at the root.
        // Equal hashes prove nothing, so the fields are still compared.
        if (a->_hash != b->_hash || !a->sameOwnFields(*b)) {
            return false;
        }
        for (std::size_t i = 0; i < a->_f.children.size(); ++i) {
            const NodeData* left = a->_f.children[i].get();
            const NodeData* right = b->_f.children[i].get();
            if (left == right) {
                continue;
            }
            if (left == nullptr || right == nullptr) {
                return false;
            }
            pending.emplace_back(left, right);
        }
    }
    return true;
}

} // namespace mindmap
