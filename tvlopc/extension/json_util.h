#pragma once
// JSON everywhere is nlohmann's ordered_json: stored and wire formats fix the key order and
// tell 5 from 5.0. This module converts at the QString edges and writes numbers the way the
// reference formats do (a double always has a fraction or an exponent: 1.0, 0.5, 1e+21).
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Json = nlohmann::ordered_json;

namespace JsonUtil {

// Compact JSON text; throws std::invalid_argument for NaN or infinities, which JSON cannot hold.
std::string dump(const Json& value);
QString dumpQ(const Json& value);
// Indented form for humans (two spaces), same number rules.
std::string dumpPretty(const Json& value, int indent = 2);

// Arrays and objects nested deeper than this are refused as bad input: text from outside
// (a server reply, a synced document) must not be able to exhaust the stack of whatever
// walks the value later.
inline constexpr int maxNesting = 512;
// Objects of more members are refused as bad input: no document of ours comes near it, and
// every member lookup in an ordered object is a scan.
inline constexpr std::size_t maxMembers = 10'000;

// The elements of every array held by a member of this name, summed over the document.
struct ListCap {
    std::string_view key;
    std::size_t max;
};

// What one document may hold; past any bound the text is refused like a syntax error.
struct ParseLimits {
    int nesting = maxNesting;
    std::size_t members = maxMembers;                             // per object
    std::size_t values = std::numeric_limits<std::size_t>::max(); // every value, containers too
    std::vector<ListCap> lists;
};

// Parses JSON text in time linear in its length, keeping the order of keys; a repeated key
// keeps its first place and takes the last value. Throws nlohmann::json::parse_error (or
// out_of_range for a number past double) on bad input.
Json parse(const std::string& text);
Json parse(const QString& text);
Json parse(std::string_view text, const ParseLimits& limits);
// Parses JSON text; nullopt on bad input.
std::optional<Json> tryParse(const QString& text);
std::optional<Json> tryParse(QByteArrayView utf8);

// A double written as the reference formats write it: shortest round trip, "1.0" for whole
// values, exponent form below 1e-6 and from 1e21 on ("1e+21", "1.5e-7").
std::string formatDouble(double value);

inline QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text);  // UTF-8, lone surrogates as U+FFFD

}  // namespace JsonUtil
