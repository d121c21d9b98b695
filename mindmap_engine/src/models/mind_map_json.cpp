// The JSON form of the records: the writer leaves out unset optionals and empty lists and
// keeps the field order; the reader defaults every missing key and refuses wrong types.
#include "mindmap_engine/src/models/json_reader.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/models/mind_map_format_error.h"
#include "mindmap_engine/src/utils/json_text.h"

#include <algorithm>
#include <cmath>

namespace mindmap {

using json::Json;
using json::Reader;

namespace {

// An object with room for its members. It must never grow: its members are pairs with a const
// key, which a growing vector copies rather than moves, so every value, a whole subtree
// included, would be copied deeply.
Json objectFor(std::size_t count) {
    // ordered_json keeps an object's members in a vector of pairs, which is why room can be
    // reserved through get_ref. The count passed in must cover the members added later.
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(count);
    return out;
}

// Members appended in the writer's order without a search: every key is written once.
class Members {
public:
    // Takes the number of members that will be added. The pointer is taken from _json, so _json
    // has to be declared, and thereby initialised, before _members.
    explicit Members(std::size_t count)
        : _json(objectFor(count)), _members(&_json.get_ref<Json::object_t&>()) {}
    // Does not look for an existing key, so adding one twice would leave two members. The returned
    // reference lets the caller fill the value in place and stays valid as long as the reserved
    // room is not exceeded.
    Json& add(const char* key, Json value) { return _members->emplace_back(key, std::move(value)).second; }
    // Moves the finished object out, so it must be the last call on the instance.
    Json take() { return std::move(_json); }

private:
    Json _json;
    Json::object_t* _members;
};

// Colours are written as the unsigned 32-bit value.
Json colorJson(Color color) {
    // The widening cast selects the library's unsigned number type: opaque black, 0xFF000000, is
    // written as 4278190080 and not as a negative number.
    return Json(static_cast<std::uint64_t>(color));
}
Json stringJson(const QString& text) {
    return Json(utf8(text));
}
Json offsetJson(const Offset& offset) {
    Members out(2);
    out.add("dx", offset.dx);
    out.add("dy", offset.dy);
    return out.take();
}
Json insetsJson(const Insets& insets) {
    Members out(4);
    out.add("left", insets.left);
    out.add("top", insets.top);
    out.add("right", insets.right);
    out.add("bottom", insets.bottom);
    return out.take();
}

// --- readers sharing one path ---

// Never fails: a number is truncated; an index 0 to 8 or a weight 100 to 900 in hundreds.
std::optional<FontWeight> readFontWeight(const Json* value) {
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    const double number = value->get<double>();
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too. The bound also keeps the cast to an integer below within range.
    if (!(std::fabs(number) < 1e9)) {
        return std::nullopt;
    }
    const auto whole = static_cast<std::int64_t>(std::trunc(number));
    // Index 3 gives (3 + 1) * 100 = 400. Truncation comes first, so 3.9 is also index 3 and -0.5
    // is index 0.
    if (whole >= 0 && whole <= 8) {
        return static_cast<FontWeight>((whole + 1) * 100);
    }
    // 700 is taken as it stands; 450 leaves a remainder of 50 and, like 9 to 99, ends as no
    // weight.
    if (whole >= 100 && whole <= 900 && whole % 100 == 0) {
        return static_cast<FontWeight>(whole);
    }
    return std::nullopt;
}

// One decoration per node: underline wins over lineThrough, which wins over overline.
TextDecorationLine readTextDecoration(const QString& text) {
    // Searches within the text instead of comparing it, because the writer puts
    // "TextDecorationLine." in front of the name. The order of the three tests decides when a text
    // holds several names.
    if (text.contains(QLatin1String("underline"))) {
        return TextDecorationLine::underline;
    }
    if (text.contains(QLatin1String("lineThrough"))) {
        return TextDecorationLine::lineThrough;
    }
    if (text.contains(QLatin1String("overline"))) {
        return TextDecorationLine::overline;
    }
    // Text without a known name still sets a decoration, namely none; only a missing key leaves
    // the style's field unset.
    return TextDecorationLine::none;
}

// Finds the fit by substring, so the writer's "ImageFit." prefix does not matter. The first entry
// of the table found in the text wins, and text that holds none of the names means contain.
ImageFit readFit(const QString& text) {
    static const std::pair<const char*, ImageFit> order[] = {{"cover", ImageFit::cover},
                                                             {"fill", ImageFit::fill},
                                                             {"fitWidth", ImageFit::fitWidth},
                                                             {"fitHeight", ImageFit::fitHeight},
                                                             {"scaleDown", ImageFit::scaleDown}};
    for (const auto& [name, fit] : order) {
        if (text.contains(QLatin1String(name))) {
            return fit;
        }
    }
    return ImageFit::contain;
}

// A size from a synced or imported map, kept within what the engine draws: text is measured
// at one pixel at least, and 400 keeps a node's widest line (35 sizes) inside the largest
// exported picture. Below a pixel, shaping falls back through every font of the machine.
double drawableFontSize(double size) {
    constexpr double smallest = 1;
    constexpr double largest = 400;
    // NaN has to be caught first: std::clamp compares with less-than, which is false for NaN, and
    // would hand it back unchanged.
    if (std::isnan(size)) {
        return smallest;
    }
    // 0.2 becomes 1, 1000 and infinity become 400. At the upper limit a line of 35 sizes is 35 *
    // 400 = 14000 pixels wide.
    return std::clamp(size, smallest, largest);
}

// Fields that are missing stay unset, so the style records only what the document says and toJson
// leaves the rest out again.
NodeStyle readStyle(Reader& r, const Json& j) {
    r.requireObject(j);
    NodeStyle style;
    style.fontSize = r.number(j, "fontSize");
    // Clamps only a size that is present; an unset size must stay unset and not turn into the
    // smallest one.
    if (style.fontSize) {
        style.fontSize = drawableFontSize(*style.fontSize);
    }
    style.fontFamily = r.string(j, "fontFamily");
    style.color = r.color(j, "color");
    style.background = r.color(j, "background");
    // Uses find and not a typed getter, so a weight of the wrong type is dropped where the other
    // fields of the style would fail the read.
    style.fontWeight = readFontWeight(Reader::find(j, "fontWeight"));
    style.width = r.number(j, "width");
    if (const auto decoration = r.string(j, "textDecoration")) {
        style.textDecoration = readTextDecoration(*decoration);
    }
    return style;
}

// A missing text becomes the empty string, while a missing className stays unset, which lets the
// writer leave it out.
TagData readTag(Reader& r, const Json& j) {
    r.requireObject(j);
    TagData tag;
    tag.text = r.string(j, "text").value_or(QString());
    tag.className = r.string(j, "className");
    return tag;
}

ImageData readImage(Reader& r, const Json& j) {
    r.requireObject(j);
    ImageData image;
    image.url = r.string(j, "url").value_or(QString());
    // The 100 stands in for a missing or null size only; a stored 0 is kept.
    image.width = r.number(j, "width").value_or(100);
    image.height = r.number(j, "height").value_or(100);
    // Without a "fit" key the record keeps its member default, whereas an unknown fit name becomes
    // contain through readFit.
    if (const auto fit = r.string(j, "fit")) {
        image.fit = readFit(*fit);
    }
    return image;
}

// Whatever the values are, their text form; a missing key gives the empty text.
NodeBindingData readBinding(const Json& j) {
    // Works without a Reader because it has nothing to refuse: it goes through find and textForm
    // whatever the JSON type. The caller must have checked that j is an object.
    auto text = [&j](std::string_view key) {
        const Json* value = Reader::find(j, key);
        return value == nullptr ? QString() : textForm(*value);
    };
    // The last field is not read from the document and starts as false; NodeBindingData::toJson
    // does not write it either.
    return {text("type"), text("targetId"), text("label"), false};
}

// A missing object is the zero offset, and so is each missing part: {"dx": 5} gives 5, 0.
Offset readOffset(Reader& r, const Json& j, std::string_view key) {
    const Json* value = r.object(j, key);
    if (value == nullptr) {
        return {};
    }
    // Pushed only after r.object, which adds the key to its own error itself. From here a bad part
    // is reported as "delta1.dx" and not as "dx".
    r.push(key);
    Offset offset{r.number(*value, "dx").value_or(0), r.number(*value, "dy").value_or(0)};
    r.pop();
    return offset;
}

// The fallback applies side by side: {"left": 8} with fallback 3 gives left 8 and 3 for the other
// three sides.
Insets readInsets(Reader& r, const Json& j, std::string_view key, double fallback) {
    const Json* value = r.object(j, key);
    if (value == nullptr) {
        return Insets::all(fallback);
    }
    r.push(key);
    Insets insets{r.number(*value, "left").value_or(fallback), r.number(*value, "top").value_or(fallback),
                  r.number(*value, "right").value_or(fallback),
                  r.number(*value, "bottom").value_or(fallback)};
    r.pop();
    return insets;
}

ArrowStyle readArrowStyle(Reader& r, const Json& j) {
    r.requireObject(j);
    ArrowStyle style;
    style.strokeColor = r.color(j, "strokeColor");
    style.strokeWidth = r.number(j, "strokeWidth");
    // Tested apart from list, which returns an empty vector for a missing key as well. This way a
    // missing pattern stays unset and an empty array becomes a set but empty pattern.
    if (r.array(j, "dashPattern") != nullptr) {
        // Any number: a writer that prints 4.0 as 4 must not make the whole map unreadable.
        style.dashPattern = r.list<double>(j, "dashPattern", [&r](const Json& item) {
            if (!item.is_number()) {
                r.failHere("应为数字");
            }
            return item.get<double>();
        });
    }
    style.opacity = r.number(j, "opacity");
    return style;
}

// Reads an optional nested record with the given reader function, under the key's path. T cannot
// be deduced and is named by the caller. When read throws, the pop is skipped; that does no harm
// because the Reader belongs to the failed read and ends with it.
template <typename T, typename Read>
std::optional<T> readObject(Reader& r, const Json& j, std::string_view key, Read read) {
    const Json* value = r.object(j, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    r.push(key);
    T out = read(r, *value);
    r.pop();
    return out;
}

ArrowData readArrow(Reader& r, const Json& j) {
    r.requireObject(j);
    ArrowData arrow;
    const auto id = r.string(j, "id");
    // Generates an id only when the key is missing or null; value_or would call generateId for
    // every arrow. An empty string counts as an id and is kept.
    arrow.id = id ? *id : NodeData::generateId();
    arrow.fromNodeId = r.string(j, "fromNodeId").value_or(QString());
    arrow.toNodeId = r.string(j, "toNodeId").value_or(QString());
    arrow.label = r.string(j, "label");
    arrow.delta1 = readOffset(r, j, "delta1");
    arrow.delta2 = readOffset(r, j, "delta2");
    arrow.bidirectional = r.boolean(j, "bidirectional").value_or(false);
    // An absent style stays unset, which differs from an empty object: that gives a style whose
    // fields are all unset and is written back as {}.
    arrow.style = readObject<ArrowStyle>(r, j, "style", readArrowStyle);
    return arrow;
}

SummaryStyle readSummaryStyle(Reader& r, const Json& j) {
    r.requireObject(j);
    // Positional, so the two values must stay in the order in which SummaryStyle declares its
    // fields.
    return {r.color(j, "stroke"), r.color(j, "labelColor")};
}

SummaryData readSummary(Reader& r, const Json& j) {
    r.requireObject(j);
    SummaryData summary;
    const auto id = r.string(j, "id");
    summary.id = id ? *id : NodeData::generateId();
    // Only the id is stored. The summary is read on its own, without the node tree at hand, so the
    // id and the two indices below are not matched against the nodes here.
    summary.parentNodeId = r.string(j, "parentNodeId").value_or(QString());
    summary.startIndex = r.integer(j, "startIndex").value_or(0);
    summary.endIndex = r.integer(j, "endIndex").value_or(0);
    summary.label = r.string(j, "label");
    summary.style = readObject<SummaryStyle>(r, j, "style", readSummaryStyle);
    return summary;
}

ThemeVariables readVariables(Reader& r, const Json& j) {
    r.requireObject(j);
    ThemeVariables v; // member defaults are those of a missing key
    // The field is both default and target: value_or(field) puts the member's initial value back
    // when the key is missing.
    auto num = [&](std::string_view key, double& field) { field = r.number(j, key).value_or(field); };
    auto col = [&](std::string_view key, Color& field) { field = r.color(j, key).value_or(field); };
    num("nodeGapX", v.nodeGapX);
    num("nodeGapY", v.nodeGapY);
    num("mainGapX", v.mainGapX);
    num("mainGapY", v.mainGapY);
    col("mainColor", v.mainColor);
    col("mainBgColor", v.mainBgColor);
    col("color", v.color);
    col("bgColor", v.bgColor);
    col("selectedColor", v.selectedColor);
    col("accentColor", v.accentColor);
    col("rootColor", v.rootColor);
    col("rootBgColor", v.rootBgColor);
    col("rootBorderColor", v.rootBorderColor);
    num("rootRadius", v.rootRadius);
    num("mainRadius", v.mainRadius);
    // readInsets replaces the whole field, so the member's own default does not survive here. The
    // default that counts when reading is the number passed, for the entire object and for single
    // sides.
    v.topicPadding = readInsets(r, j, "topicPadding", 3);
    col("panelColor", v.panelColor);
    col("panelBgColor", v.panelBgColor);
    col("panelBorderColor", v.panelBorderColor);
    v.mapPadding = readInsets(r, j, "mapPadding", 50);
    return v;
}

MindMapTheme readTheme(Reader& r, const Json& j) {
    r.requireObject(j);
    MindMapTheme theme;
    theme.name = r.string(j, "name").value_or(QStringLiteral("custom"));
    // A missing palette takes the light theme's colours, but a palette that is present and empty
    // stays empty.
    if (r.array(j, "palette") != nullptr) {
        // The key is empty because list has already pushed the index; a bad entry is reported as
        // "theme.palette[1]" when a whole document is read.
        theme.palette =
            r.list<Color>(j, "palette", [&r](const Json& item) { return r.colorValue(item, {}); });
    } else {
        theme.palette = MindMapTheme::light().palette;
    }
    const auto variables = readObject<ThemeVariables>(r, j, "variables", readVariables);
    // Only a missing "variables" object takes the light theme's values. One that is present but
    // incomplete is filled up from the member defaults of ThemeVariables.
    theme.variables = variables ? *variables : MindMapTheme::light().variables;
    return theme;
}

// Everything of a node but its children.
NodeData::Fields readOwnFields(Reader& r, const Json& j) {
    // Expects j to be an object already; readNodeTree checks that before it opens a node. The
    // fields are read in a fixed order, so with several bad values the first in this order is the
    // one reported.
    NodeData::Fields f;
    const auto id = r.string(j, "id");
    f.id = id ? *id : NodeData::generateId();
    f.topic = r.string(j, "topic").value_or(QStringLiteral("New Node"));
    f.style = readObject<NodeStyle>(r, j, "style", readStyle);
    f.tags = r.list<TagData>(j, "tags", [&r](const Json& item) { return readTag(r, item); });
    f.icons = r.list<QString>(j, "icons", [&r](const Json& item) {
        if (!item.is_string()) {
            // The index is on the path at this point, so the error names the entry itself, such as
            // "icons[1]".
            r.failHere("应为字符串");
        }
        return QString::fromStdString(item.get_ref<const std::string&>());
    });
    f.hyperLink = r.string(j, "hyperLink");
    f.expanded = r.boolean(j, "expanded").value_or(true);
    f.direction = r.direction(j, "direction");
    f.images = r.list<ImageData>(j, "images", [&r](const Json& item) { return readImage(r, item); });
    f.image = readObject<ImageData>(r, j, "image", readImage);
    // A node that has only the list gets its first entry as the single image, so code that looks
    // at image alone finds one. An explicit "image" is never overridden.
    if (!f.image && !f.images.empty()) {
        f.image = f.images.front();
    }
    f.branchColor = r.color(j, "branchColor");
    f.note = r.string(j, "note");
    // Lenient: only an object is a binding, anything else is no binding.
    if (const Json* binding = Reader::find(j, "binding"); binding != nullptr && binding->is_object()) {
        f.binding = readBinding(*binding);
    }
    return f;
}

// Post-order on an explicit stack: a child is made before its parent, and the depth is
// counted before anything below the limit is looked at.
NodePtr readNodeTree(Reader& r, const Json& rootJson) {
    r.requireObject(rootJson);
    // One open node: its fields so far, its JSON children and the index of the next one to read.
    // The children pointer refers into the caller's JSON, which must outlive the read.
    struct Frame {
        NodeData::Fields fields;
        const Json* children;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto open = [&](const Json& node) {
        // Reads the node's own fields before its children are looked at, so an error in a parent
        // is reported ahead of one further down.
        Frame frame{readOwnFields(r, node), r.array(node, "children"), 0};
        if (frame.children != nullptr) {
            frame.fields.children.reserve(frame.children->size());
        }
        stack.push_back(std::move(frame));
    };
    open(rootJson);
    while (true) {
        // This reference dies as soon as open pushes a frame and the vector grows. That is why
        // next is advanced before open and the loop starts over afterwards.
        Frame& top = stack.back();
        if (top.children != nullptr && top.next < top.children->size()) {
            const Json& child = (*top.children)[top.next];
            // Two segments per child, matched by the two pops after the child is finished. The
            // root has none here; its place is set by the caller, as MindMapData::fromJson does
            // with "nodeData".
            r.push("children");
            r.pushIndex(static_cast<std::int64_t>(top.next));
            ++top.next;
            // The stack holds the path from the root to the current node, so its size is the
            // current depth with the root as 1. A child is refused once maxDepth nodes are open,
            // which makes maxDepth the deepest level that can be read.
            if (stack.size() >= static_cast<std::size_t>(NodeData::maxDepth)) {
                r.failHere("节点层级超过 1000 层");
            }
            r.requireObject(child);
            open(child);
            continue;
        }
        // Reached when no children are left, so the fields hold the finished child nodes in
        // document order. The fields are moved out and the frame is dropped right after.
        NodePtr node = NodeData::make(std::move(top.fields));
        stack.pop_back();
        if (stack.empty()) {
            return node;
        }
        stack.back().fields.children.push_back(std::move(node));
        r.pop();
        r.pop();
    }
}

// Writes one node without descending. NodeData::toJson calls it for each node and fills the
// children itself, which keeps deep trees off the call stack.
Json ownFieldsJson(const NodeData& node) {
    const NodeData::Fields& f = node.fields();
    // The 3 are id, topic and expanded, which are written unconditionally; each condition adds 0
    // or 1. A node with children and a note has 3 + 1 + 1 = 5. A field added below must be counted
    // here under the same condition, or the object outgrows its room.
    const std::size_t count = 3 + f.style.has_value() + !f.children.empty() + !f.tags.empty() +
                              !f.icons.empty() + f.hyperLink.has_value() + f.direction.has_value() +
                              f.image.has_value() + !f.images.empty() + f.branchColor.has_value() +
                              f.note.has_value() + f.binding.has_value();
    Members out(count);
    out.add("id", stringJson(f.id));
    out.add("topic", stringJson(f.topic));
    if (f.style) {
        out.add("style", f.style->toJson());
    }
    if (!f.children.empty()) {
        // Added now although still empty, because it fixes the place of "children" between "style"
        // and "tags" and uses the room counted for it.
        out.add("children", Json::array()); // filled by the caller, in place
    }
    if (!f.tags.empty()) {
        Json& tags = out.add("tags", Json::array());
        for (const TagData& tag : f.tags) {
            tags.push_back(tag.toJson());
        }
    }
    if (!f.icons.empty()) {
        Json& icons = out.add("icons", Json::array());
        for (const QString& icon : f.icons) {
            icons.push_back(stringJson(icon));
        }
    }
    if (f.hyperLink) {
        out.add("hyperLink", stringJson(*f.hyperLink));
    }
    // Written even when true, the value a missing key would give.
    out.add("expanded", f.expanded);
    if (f.direction) {
        out.add("direction", jsonName(*f.direction));
    }
    if (f.image) {
        out.add("image", f.image->toJson());
    }
    if (!f.images.empty()) {
        Json& images = out.add("images", Json::array());
        for (const ImageData& image : f.images) {
            images.push_back(image.toJson());
        }
    }
    if (f.branchColor) {
        out.add("branchColor", colorJson(*f.branchColor));
    }
    if (f.note) {
        out.add("note", stringJson(*f.note));
    }
    if (f.binding) {
        out.add("binding", f.binding->toJson());
    }
    return out.take();
}

template <typename T> Json listJson(const std::vector<T>& items) {
    Json out = Json::array();
    // No room is reserved: when an array grows its elements are moved, which is cheap, unlike the
    // members of an object.
    for (const T& item : items) {
        out.push_back(item.toJson());
    }
    return out;
}

// Runs a reader function with a fresh Reader, so error paths start at the record itself: a bad
// colour in a lone style is reported as "color".
template <typename T, typename Read> T readTopLevel(const Json& j, Read read) {
    Reader r;
    return read(r, j);
}

} // namespace

// The base class is initialised before the members, so _message can be taken from what() and both
// hold the same text. With a path it reads "脑图格式错误: nodeData.children[2].topic 应为字符串"; with an
// empty path the problem follows the prefix directly.
FormatException::FormatException(const QString& path, const QString& problem)
    : std::runtime_error(utf8(path.isEmpty()
                                  ? QStringLiteral("脑图格式错误: ") + problem
                                  : QStringLiteral("脑图格式错误: ") + path + QLatin1Char(' ') + problem)),
      _path(path), _message(QString::fromUtf8(what())) {}

QString FormatException::toString() const {
    return QStringLiteral("FormatException: ") + _message;
}

// --- records ---

Json NodeStyle::toJson() const {
    // Room for all seven optional fields, even if few are set. Assigning through [] searches for
    // the key first and appends it when new, so the order of the statements is the order in the
    // file.
    Json out = objectFor(7);
    if (fontSize) {
        out["fontSize"] = *fontSize;
    }
    if (fontFamily) {
        out["fontFamily"] = stringJson(*fontFamily);
    }
    if (color) {
        out["color"] = colorJson(*color);
    }
    if (background) {
        out["background"] = colorJson(*background);
    }
    if (fontWeight) {
        // The inverse of the index form in readFontWeight: 400 / 100 - 1 = 3, which reads back as
        // (3 + 1) * 100 = 400.
        out["fontWeight"] = static_cast<int>(*fontWeight) / 100 - 1;
    }
    if (width) {
        out["width"] = *width;
    }
    if (textDecoration) {
        // The reader looks for the name inside the text, so the prefix does not get in its way.
        out["textDecoration"] = std::string("TextDecorationLine.") + name(*textDecoration);
    }
    return out;
}
NodeStyle NodeStyle::fromJson(const Json& json) {
    return readTopLevel<NodeStyle>(json, readStyle);
}

Json TagData::toJson() const {
    Members out(1 + className.has_value());
    out.add("text", stringJson(text));
    if (className) {
        out.add("className", stringJson(*className));
    }
    return out.take();
}
TagData TagData::fromJson(const Json& json) {
    return readTopLevel<TagData>(json, readTag);
}

Json ImageData::toJson() const {
    Members out(4);
    out.add("url", stringJson(url));
    out.add("width", width);
    out.add("height", height);
    // readFit skips the prefix by searching for the bare name.
    out.add("fit", std::string("ImageFit.") + name(fit));
    return out.take();
}
ImageData ImageData::fromJson(const Json& json) {
    return readTopLevel<ImageData>(json, readImage);
}

Json NodeBindingData::toJson() const {
    Members out(3);
    out.add("type", stringJson(type));
    out.add("targetId", stringJson(targetId));
    out.add("label", stringJson(label));
    return out.take();
}
NodeBindingData NodeBindingData::fromJson(const Json& json) {
    // The object check is made here because readBinding has no Reader to fail with. A lone binding
    // of the wrong type therefore throws, while inside a node it is simply ignored.
    return readTopLevel<NodeBindingData>(json, [](Reader& r, const Json& j) {
        r.requireObject(j);
        return readBinding(j);
    });
}

Json ArrowStyle::toJson() const {
    Json out = objectFor(4);
    if (strokeColor) {
        out["strokeColor"] = colorJson(*strokeColor);
    }
    if (strokeWidth) {
        out["strokeWidth"] = *strokeWidth;
    }
    // Tests whether the pattern is set, not whether it has entries: an empty pattern is written as
    // [] and so reads back as set.
    if (dashPattern) {
        Json& dashes = out["dashPattern"] = Json::array();
        for (double dash : *dashPattern) {
            dashes.push_back(dash);
        }
    }
    if (opacity) {
        out["opacity"] = *opacity;
    }
    return out;
}
ArrowStyle ArrowStyle::fromJson(const Json& json) {
    return readTopLevel<ArrowStyle>(json, readArrowStyle);
}

Json ArrowData::toJson() const {
    // Six members are written unconditionally: id, both node ids, both deltas and bidirectional.
    // With a label but no style the count is 7.
    Members out(6 + label.has_value() + style.has_value());
    out.add("id", stringJson(id));
    out.add("fromNodeId", stringJson(fromNodeId));
    out.add("toNodeId", stringJson(toNodeId));
    if (label) {
        out.add("label", stringJson(*label));
    }
    out.add("delta1", offsetJson(delta1));
    out.add("delta2", offsetJson(delta2));
    out.add("bidirectional", bidirectional);
    if (style) {
        out.add("style", style->toJson());
    }
    return out.take();
}
ArrowData ArrowData::fromJson(const Json& json) {
    return readTopLevel<ArrowData>(json, readArrow);
}

Json SummaryStyle::toJson() const {
    Json out = objectFor(2);
    if (stroke) {
        out["stroke"] = colorJson(*stroke);
    }
    if (labelColor) {
        out["labelColor"] = colorJson(*labelColor);
    }
    return out;
}
SummaryStyle SummaryStyle::fromJson(const Json& json) {
    return readTopLevel<SummaryStyle>(json, readSummaryStyle);
}

Json SummaryData::toJson() const {
    // Four members are written unconditionally: id, parentNodeId and the two indices.
    Members out(4 + label.has_value() + style.has_value());
    out.add("id", stringJson(id));
    out.add("parentNodeId", stringJson(parentNodeId));
    out.add("startIndex", startIndex);
    out.add("endIndex", endIndex);
    if (label) {
        out.add("label", stringJson(*label));
    }
    if (style) {
        out.add("style", style->toJson());
    }
    return out.take();
}
SummaryData SummaryData::fromJson(const Json& json) {
    return readTopLevel<SummaryData>(json, readSummary);
}

Json ThemeVariables::toJson() const {
    // Matches the twenty assignments below; a new variable needs the number raised too. All are
    // written even at their default, so a stored theme does not depend on the defaults of the
    // program that reads it.
    Json out = objectFor(20);
    out["nodeGapX"] = nodeGapX;
    out["nodeGapY"] = nodeGapY;
    out["mainGapX"] = mainGapX;
    out["mainGapY"] = mainGapY;
    out["mainColor"] = colorJson(mainColor);
    out["mainBgColor"] = colorJson(mainBgColor);
    out["color"] = colorJson(color);
    out["bgColor"] = colorJson(bgColor);
    out["selectedColor"] = colorJson(selectedColor);
    out["accentColor"] = colorJson(accentColor);
    out["rootColor"] = colorJson(rootColor);
    out["rootBgColor"] = colorJson(rootBgColor);
    out["rootBorderColor"] = colorJson(rootBorderColor);
    out["rootRadius"] = rootRadius;
    out["mainRadius"] = mainRadius;
    out["topicPadding"] = insetsJson(topicPadding);
    out["panelColor"] = colorJson(panelColor);
    out["panelBgColor"] = colorJson(panelBgColor);
    out["panelBorderColor"] = colorJson(panelBorderColor);
    out["mapPadding"] = insetsJson(mapPadding);
    return out;
}
ThemeVariables ThemeVariables::fromJson(const Json& json) {
    return readTopLevel<ThemeVariables>(json, readVariables);
}

Json MindMapTheme::toJson() const {
    Json out = objectFor(3);
    out["name"] = stringJson(name);
    // Written even when empty, since readTheme would replace a missing palette with the light one.
    // The reference stays valid while it is filled because nothing is added to out in the
    // meantime.
    Json& colors = out["palette"] = Json::array();
    for (Color color : palette) {
        colors.push_back(colorJson(color));
    }
    out["variables"] = variables.toJson();
    return out;
}
MindMapTheme MindMapTheme::fromJson(const Json& json) {
    return readTopLevel<MindMapTheme>(json, readTheme);
}

// Pre-order on an explicit stack. Each node's "children" array is sized first and never
// resized afterwards, so the slots the stack points into stay where they are.
Json NodeData::toJson() const {
    Json root = ownFieldsJson(*this);
    // One node whose children are being written: the node, its JSON array and the index of the
    // next slot.
    struct Frame {
        const NodeData* node;
        Json* children;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto open = [&stack](const NodeData& node, Json& out) {
        // A leaf has no "children" member, and the lookup below would add one beyond the reserved
        // room.
        if (node.children().empty()) {
            return;
        }
        // Finds the placeholder that ownFieldsJson has added.
        Json& children = out["children"];
        // Creates one null slot per child in a single step; the loop then overwrites the slots one
        // after another.
        children.get_ref<Json::array_t&>().resize(node.children().size());
        stack.push_back({&node, &children, 0});
    };
    open(*this, root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->children().size()) {
            stack.pop_back();
            continue;
        }
        // child and slot refer to the tree and to the JSON, not to the stack, so they stay valid
        // when open pushes a frame. top does not, hence the increment before that call.
        const NodeData& child = *top.node->children()[top.next];
        Json& slot = (*top.children)[top.next];
        ++top.next;
        // The value has to be in its final slot before open runs, because open stores a pointer to
        // the array inside it.
        slot = ownFieldsJson(child);
        open(child, slot);
    }
    return root;
}

NodePtr NodeData::fromJson(const Json& json) {
    // The path starts empty, so an error in the third child of this node is reported as
    // "children[2].topic".
    Reader r;
    return readNodeTree(r, json);
}

Json MindMapData::toJson() const {
    Json out = objectFor(5);
    // A null root is written as an empty object. That reads back as a node with a generated id and
    // the topic "New Node", not as the default root, which is made only when the key is missing or
    // null.
    out["nodeData"] = nodeData ? nodeData->toJson() : Json::object();
    if (!arrows.empty()) {
        out["arrows"] = listJson(arrows);
    }
    if (!summaries.empty()) {
        out["summaries"] = listJson(summaries);
    }
    out["direction"] = jsonName(direction);
    out["theme"] = theme.toJson();
    return out;
}

MindMapData MindMapData::fromJson(const Json& json) {
    Reader r;
    r.requireObject(json);
    MindMapData data;
    // object refuses a value of another type and returns nullptr for a missing one, so the else
    // branch covers only missing and null.
    if (const Json* root = r.object(json, "nodeData")) {
        r.push("nodeData");
        data.nodeData = readNodeTree(r, *root);
        r.pop();
    } else {
        data.nodeData = NodeData::create(QStringLiteral("中心主题"));
    }
    data.arrows = r.list<ArrowData>(json, "arrows", [&r](const Json& item) { return readArrow(r, item); });
    data.summaries =
        r.list<SummaryData>(json, "summaries", [&r](const Json& item) { return readSummary(r, item); });
    data.direction = r.direction(json, "direction").value_or(LayoutDirection::side);
    // Without a "theme" key the member's default, the light theme, remains.
    if (const auto theme = readObject<MindMapTheme>(r, json, "theme", readTheme)) {
        data.theme = *theme;
    }
    return data;
}

} // namespace mindmap
