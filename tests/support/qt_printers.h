#pragma once
// GoogleTest prints the QStrings it compares (alone or in lists) as their text in UTF-8 rather
// than as the bytes of the object. Every test unit has this first (see cmake/TvloTest.cmake).
#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
