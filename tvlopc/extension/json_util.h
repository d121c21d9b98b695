#pragma once
// JSON everywhere is nlohmann's ordered_json: stored and wire formats fix the key order and
// tell 5 from 5.0. This module converts at the QString edges and writes numbers the way the
// reference formats do (a double always has a fraction or an exponent: 1.0, 0.5, 1e+21).
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// Parses JSON text; throws nlohmann::json::parse_error on bad input.
Json parse(const std::string& text);
Json parse(const QString& text);
// Parses JSON text; nullopt on bad input.
std::optional<Json> tryParse(const QString& text);
std::optional<Json> tryParse(QByteArrayView utf8);

// A double written as the reference formats write it: shortest round trip, "1.0" for whole
// values, exponent form below 1e-6 and from 1e21 on ("1e+21", "1.5e-7").
std::string formatDouble(double value);

inline QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text);  // UTF-8, lone surrogates as U+FFFD

}  // namespace JsonUtil
