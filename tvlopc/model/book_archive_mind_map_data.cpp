#include "model/book_archive_mind_map_data.h"

#include "model/book_archive_read_rules.h"
#include "model/book_format_exception.h"

BookArchiveMindMapItemData BookArchiveMindMapItemData::fromJson(const Json& json) {
    BookArchiveMindMapItemData out;
    out.title = BookArchiveRead::strictText(json, "title", BookArchiveRead::mindMap);
    out.documentJson = BookArchiveRead::strictText(json, "documentJson", BookArchiveRead::mindMap);
    out.sort = BookArchiveRead::strictInt(json, "sort", 0, BookArchiveRead::mindMap);
    return out;
}

Json BookArchiveMindMapItemData::toJson() const {
    Json out = Json::object();
    out["title"] = JsonUtil::s(title);
    out["documentJson"] = JsonUtil::s(documentJson);
    out["sort"] = sort;
    return out;
}

BookArchiveMindMapData BookArchiveMindMapData::fromJson(const Json* json) {
    if (json == nullptr || json->is_null()) {
        return {};
    }
    if (!json->is_object()) {
        throw BookFormatException(QStringLiteral("脑图归档数据结构无效"));
    }
    const qint64 version = BookArchiveRead::strictInt(*json, "schemaVersion", 0, BookArchiveRead::mindMap);
    if (version != 1) {
        throw BookFormatException(QStringLiteral("不支持的脑图归档版本: ") + QString::number(version));
    }
    BookArchiveMindMapData out;
    for (const Json& item : BookArchiveRead::strictList(*json, "items", true, BookArchiveRead::mindMap)) {
        out.items.append(BookArchiveMindMapItemData::fromJson(item));
    }
    return out;
}

Json BookArchiveMindMapData::toJson() const {
    Json list = Json::array();
    for (const auto& item : items) {
        list.push_back(item.toJson());
    }
    Json out = Json::object();
    out["schemaVersion"] = schemaVersion;
    out["items"] = std::move(list);
    return out;
}
