#pragma once
// Outside text of the shapes that cost most to lay out: marks without width, emoji sequences
// and right-to-left runs, each far longer than a writer would send.
#include <QList>
#include <QString>

inline QString circleRepeated(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct CircleTextShape {
    const char* name;
    QString text;
    bool shortened; // holds a cluster too long to show whole
};

inline QList<CircleTextShape> circleTextShapes() {
    const QString woman = QStringLiteral("\U0001F469");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    return {
        {"combining marks", QStringLiteral("a") + circleRepeated(QStringLiteral("\u0301"), 19999), true},
        {"ZWJ chain", woman + circleRepeated(QStringLiteral("\u200D") + woman, 10000), true},
        {"family emoji", circleRepeated(family, 9000), false},
        {"RTL marks", circleRepeated(QStringLiteral("\u200F\u05D0\u200F"), 20000), false},
    };
}
