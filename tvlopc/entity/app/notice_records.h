#pragma once
// Activity notices, help-centre questions and the pop-up announcement the registry knows but
// no request produces. Every field may be absent and starts absent.
#include "generated/json/json_fields.h"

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
