#pragma once
// Typed access to the JSON form for the readers: a JSON null reads like a missing key, a
// present value of the wrong type fails with the key's path.
#include "mindmap_engine/src/models/mind_map_types.h"

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mindmap::json {

using Json = nlohmann::ordered_json;

class Reader {
public:
    // The place being read; kept as a stack that mirrors the descent.
    void push(std::string_view key) { _path.push_back({std::string(key), -1}); }
    void pushIndex(std::int64_t index) { _path.push_back({{}, index}); }
    void pop() { _path.pop_back(); }

    [[noreturn]] void fail(std::string_view key, const char* problem) const;
    [[noreturn]] void failHere(const char* problem) const;

    // The value of a key, or nullptr when missing or null.
    static const Json* find(const Json& object, std::string_view key);

    std::optional<QString> string(const Json& object, std::string_view key) const;
    std::optional<bool> boolean(const Json& object, std::string_view key) const;
    std::optional<double> number(const Json& object, std::string_view key) const;
    std::optional<std::int64_t> integer(const Json& object, std::string_view key) const;
    std::optional<Color> color(const Json& object, std::string_view key) const;
    const Json* object(const Json& object, std::string_view key) const;
    const Json* array(const Json& object, std::string_view key) const;
    // The document's and a node's side: "left", "right", any other string side.
    std::optional<LayoutDirection> direction(const Json& object, std::string_view key) const;

    // Colour of an array element, already known to be present.
    Color colorValue(const Json& value, std::string_view key) const;
    void requireObject(const Json& value) const;

    template <typename T, typename Read>
    std::vector<T> list(const Json& object, std::string_view key, Read read) {
        std::vector<T> out;
        const Json* items = array(object, key);
        if (items == nullptr) {
            return out;
        }
        out.reserve(items->size());
        push(key);
        std::int64_t index = 0;
        for (const Json& item : *items) {
            pushIndex(index++);
            out.push_back(read(item));
            pop();
        }
        pop();
        return out;
    }

    QString pathText(std::string_view key = {}) const;

private:
    struct Segment {
        std::string key;
        std::int64_t index;
    };
    std::vector<Segment> _path;
};

} // namespace mindmap::json
