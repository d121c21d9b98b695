#pragma once
// The text form of a JSON value, as the application's JSON conversion writes it, so that a
// binding target the pages compare as text reads the same here (12 gives "12", 5.0 "5.0").
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace mindmap {

// Shortest round trip, "1.0" for whole values, exponent form below 1e-6 and from 1e21 on
// ("1e+21", "1.5e-7"). Finite values only.
std::string formatDouble(double value);
// Integers in decimal, doubles as above (NaN, Infinity), true/false, "null", strings as they
// are, lists and maps as compact JSON.
QString textForm(const nlohmann::ordered_json& value);
// UTF-8 with every lone surrogate as U+FFFD (QString::toUtf8 writes "?").
std::string utf8(const QString& text);

} // namespace mindmap
