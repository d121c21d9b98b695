#pragma once
// One entry of the editor's font list: the default, built-in, system or imported font.
#include "generated/json/json_fields.h"

class DynamicFontEntity : public JsonRecord<DynamicFontEntity> {
public:
    static constexpr const char* typeName = "DynamicFontEntity";

    enum Type : qint64 { system = 0, bundled = 1, imported = 2 };

    DynamicFontEntity() = default;
    DynamicFontEntity(QString fontName_, QString fontFamily_, qint64 type_, QString path_)
        : fontName(std::move(fontName_)), fontFamily(std::move(fontFamily_)), type(type_),
          path(std::move(path_)) {}

    Required<QString, "fontName"> fontName;
    Required<QString, "fontFamily"> fontFamily; // empty = the default font
    Required<qint64, "type"> type;              // 0 nothing to load, 1 asset path, 2 imported file
    Required<QString, "path"> path;             // empty for type 0

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("fontName", s.fontName);
        v("fontFamily", s.fontFamily);
        v("type", s.type);
        v("path", s.path);
    }
};
