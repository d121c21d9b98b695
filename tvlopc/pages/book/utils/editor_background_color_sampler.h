#pragma once
// The average colour of a background picture, taken in linear light over at most 24 x 24
// area-averaged pixels on a one-shot worker.
#include <QByteArray>
#include <QColor>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class EditorBackgroundColorSampler {
public:
    // Decodes and samples a copy of the bytes on a worker; none when nothing decodes or no
    // pixel is visible.
    static QCoro::Task<std::optional<QColor>> sample(QByteArray bytes);

    // Runs on the worker. An opaque ARGB colour, or none.
    static std::optional<quint32> _sampleBackgroundArgb(const QByteArray& bytes);
    static double _toSrgb(double linear);

    // Tests hold a sample in flight with this: it runs on the worker before decoding.
    static void setWorkerHookForTesting(std::function<void()> hook);
};
