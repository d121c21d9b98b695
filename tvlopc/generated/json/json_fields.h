#pragma once
// The mapping every record shares. A record lists its JSON fields once, in declaration order:
//
//   template <class Self, class V> static void fields(Self& s, const V& v) {
//       v("id", s.id);
//       v("items", s.items, JsonFields::strictList);
//   }
//
// JsonFields::read<X> starts from a default-constructed X and assigns every field whose
// converted value is not null; JsonFields::write(x) writes every field, nulls included.
// Field kinds follow the member's type: a plain member is defaulted, Required<T, "key">
// is required, std::optional<T> is optional (assigned straight, null included), QList<T> is
// read with convertListNotNull unless marked strictList.
#include "extension/json_util.h"
#include "generated/json/json_convert.h"
#include "generated/json/required_field.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace JsonFields {

enum Form {
    normal,
    readOnly,   // read from JSON, never written (values kept on this device only)
    strictList, // must be a list whose every element converts; errors reach the caller
    writeOnly,  // written, never read (a custom factory fills it)
};

// ---- reading ------------------------------------------------------------------------

template <class T> void readField(T& field, const Json& value, Form) {
    if (std::optional<T> v = jsonConvert().convert<T>(value)) {
        field = std::move(*v);
    }
}

template <class T, FieldName N> void readField(Required<T, N>& field, const Json& value, Form) {
    if (std::optional<T> v = jsonConvert().convert<T>(value)) {
        field = std::move(*v);
    }
}

template <class T> void readField(std::optional<T>& field, const Json& value, Form) {
    field = jsonConvert().convert<T>(value);
}

template <class T> void readField(QList<T>& field, const Json& value, Form form) {
    if (form == strictList) {
        if (!value.is_null()) {
            field = jsonConvert().convertEachNotNull<T>(value);
        }
    } else if (std::optional<QList<T>> v = jsonConvert().convertListNotNull<T>(value)) {
        field = std::move(*v);
    }
}

// A list that may hold no value: null keeps it, strict or tolerant like a plain list otherwise.
template <class T> void readField(std::optional<QList<T>>& field, const Json& value, Form form) {
    if (form == strictList) {
        if (!value.is_null()) {
            field = jsonConvert().convertEachNotNull<T>(value);
        }
    } else if (std::optional<QList<T>> v = jsonConvert().convertListNotNull<T>(value)) {
        field = std::move(*v);
    }
}

class Reader {
public:
    explicit Reader(const Json& map) : _map(map) {}

    template <class F> void operator()(const char* key, F& field, Form form = normal) const {
        if (form == writeOnly) {
            return;
        }
        static const Json null;
        auto it = _map.find(key);
        readField(field, it == _map.end() ? null : *it, form);
    }

private:
    const Json& _map;
};

// ---- writing ------------------------------------------------------------------------

// Declared together so that each overload sees the others (optional lists, lists of lists).
template <class T> Json writeValue(const std::optional<T>& v);
template <class T, FieldName N> Json writeValue(const Required<T, N>& v);
template <class T> Json writeValue(const QList<T>& list);

inline Json writeValue(const QString& v) {
    return Json(JsonUtil::s(v));
}
inline Json writeValue(qint64 v) {
    return Json(v);
}
inline Json writeValue(double v) {
    return Json(v);
}
inline Json writeValue(bool v) {
    return Json(v);
}
inline Json writeValue(const Json& v) {
    return v;
}
inline Json writeValue(const JsonDateTime& v) {
    return writeValue(v.toText());
}
inline Json writeValue(const QDateTime& v) {
    return writeValue(JsonDateTime{v, 0});
}
template <JsonRecordType R> Json writeValue(const R& record) {
    return record.toJson();
}
template <class T> Json writeValue(const std::optional<T>& v) {
    return v ? writeValue(*v) : Json();
}
template <class T, FieldName N> Json writeValue(const Required<T, N>& v) {
    return writeValue(v.value());
}
template <class T> Json writeValue(const QList<T>& list) {
    Json out = Json::array();
    for (const T& e : list) {
        out.push_back(writeValue(e));
    }
    return out;
}

class Writer {
public:
    explicit Writer(Json& out) : _out(out) {}

    template <class F> void operator()(const char* key, const F& field, Form form = normal) const {
        if (form != readOnly) {
            _out[key] = writeValue(field);
        }
    }

private:
    Json& _out;
};

// A JSON object must be given; anything else is refused before any field is read.
void requireObject(const Json& map, const char* typeName);

template <class X> X read(const Json& map) {
    requireObject(map, X::typeName);
    X record;
    X::fields(record, Reader(map));
    return record;
}

template <class X> Json write(const X& record) {
    Json out = Json::object();
    X::fields(record, Writer(out));
    return out;
}

} // namespace JsonFields

// Base of every record: the registered fromJson (the generated reader unless the record
// declares its own), toJson, and toString as compact JSON. `Json j = record;` works too.
template <class X> class JsonRecord {
public:
    static X fromJson(const Json& map) { return JsonFields::read<X>(map); }
    Json toJson() const { return JsonFields::write(static_cast<const X&>(*this)); }
    // Through the record's own toJson, so custom keys (a decoration map) are printed too.
    QString toString() const { return JsonUtil::dumpQ(static_cast<const X&>(*this).toJson()); }

    friend void to_json(Json& j, const X& record) { j = record.toJson(); }
};
