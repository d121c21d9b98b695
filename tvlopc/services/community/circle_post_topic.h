#pragma once
// Topic names as the post editor keeps and sends them, and the test that tells a typed
// keyword from a listed topic.
#include <QString>

class CirclePostTopic {
public:
    static constexpr int maxLength = 50;

    // Trimmed, then leading and trailing "#" dropped with trimming after each, then at most
    // 50 UTF-16 units; a cut never splits a surrogate pair.
    static QString normalizeTopic(const QString& text);
    // Both normalised, white space removed, lower-cased, then equal.
    static bool isSameTopic(const QString& a, const QString& b);
};
