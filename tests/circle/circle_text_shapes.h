#pragma once
// Outside text of the shapes that cost most to lay out: marks without width, emoji sequences
// and right-to-left runs, each far longer than a writer would send (the cluster and direction
// shapes of the shared table).
#include "support/hostile_shapes.h"

inline QString circleRepeated(const QString& piece, int times) { return tvlo::test::hostileRepeat(piece, times); }

using CircleTextShape = HostileTextShape;

inline QList<CircleTextShape> circleTextShapes() {
    QList<CircleTextShape> shapes;
    for (const HostileTextShape& shape : hostileTextShapes()) {
        const QByteArray name(shape.name);
        if (name != "whitespace prefix" && name != "long text") shapes.append(shape);
    }
    return shapes;
}
