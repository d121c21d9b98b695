#pragma once
// Activity notices, help-centre questions and the pop-up announcement the registry knows but
// no request produces. Every field may be absent and starts absent.
#include "generated/json/json_fields.h"

#include <QStringList>
#include <cmath>

class NoticeEntity : public JsonRecord<NoticeEntity> {
public:
    static constexpr const char* typeName = "NoticeEntity";

    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QString> url;
    std::optional<QString> imgUrl;
    std::optional<QString> endAt; // empty: the activity has no end
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    // The seen-notice ids of a listed page, as the dialog stores them and the main page's red dot
    // compares them: each id a decimal number (a whole number sent as a float or as text counts
    // as that number; anything else as 0), in list order, at most the first `limit` items.
    static QStringList seenIds(const Json& list, int limit = 100);
    static QString idText(const Json& id);

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("title", s.title);
        v("url", s.url);
        v("imgUrl", s.imgUrl);
        v("endAt", s.endAt);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }
};

inline QString NoticeEntity::idText(const Json& id) {
    if (id.is_number_integer()) {
        return id.is_number_unsigned() ? QString::number(id.get<quint64>()) : QString::number(id.get<qint64>());
    }
    if (id.is_number_float()) {
        const double value = id.get<double>();
        // Whole values within the exact range of a double only.
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) <= 9007199254740992.0) {
            return QString::number(qint64(value));
        }
        return QStringLiteral("0");
    }
    if (id.is_string()) {
        const QString text = QString::fromStdString(id.get<std::string>()).trimmed();
        bool whole = false;
        const qint64 number = text.toLongLong(&whole);
        if (whole) {
            return QString::number(number);
        }
        bool numeric = false;
        const double value = text.toDouble(&numeric);
        if (numeric) {
            return idText(Json(value));
        }
    }
    return QStringLiteral("0");
}

inline QStringList NoticeEntity::seenIds(const Json& list, int limit) {
    QStringList ids;
    if (!list.is_array()) {
        return ids;
    }
    for (const Json& notice : list) {
        if (ids.size() >= limit) {
            break;
        }
        ids << idText(notice.is_object() && notice.contains("id") ? notice["id"] : Json());
    }
    return ids;
}

class FaqEntity : public JsonRecord<FaqEntity> {
public:
    static constexpr const char* typeName = "FaqEntity";

    std::optional<qint64> id;
    std::optional<QString> title;   // the question
    std::optional<QString> content; // the answer
    std::optional<QString> faqType; // the topic's number as text, "1" to "4"
    std::optional<qint64> sort;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("title", s.title);
        v("content", s.content);
        v("faqType", s.faqType);
        v("sort", s.sort);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }
};

// Keys in alphabetical order, both ways.
class PopupEntity : public JsonRecord<PopupEntity> {
public:
    static constexpr const char* typeName = "PopupEntity";

    std::optional<QString> content;
    std::optional<QString> createdAt;
    std::optional<QString> endAt;
    std::optional<qint64> id;
    std::optional<QString> startAt;
    std::optional<QString> status;
    std::optional<QString> title;
    std::optional<QString> updatedAt;
    std::optional<QString> url;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("content", s.content);
        v("createdAt", s.createdAt);
        v("endAt", s.endAt);
        v("id", s.id);
        v("startAt", s.startAt);
        v("status", s.status);
        v("title", s.title);
        v("updatedAt", s.updatedAt);
        v("url", s.url);
    }
};
