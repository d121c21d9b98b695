#pragma once
// Animation files (the Lottie JSON format) drawn with rlottie. Each file is read and parsed
// once per process on a worker; everyone asking for it shares the result. Frames are drawn on
// first use at the size asked for and kept as images.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace rlottie {
class Animation;
}

class LottieAnimation {
public:
    ~LottieAnimation();
    LottieAnimation(const LottieAnimation&) = delete;
    LottieAnimation& operator=(const LottieAnimation&) = delete;

    // Calls onLoaded with the parsed file, or with null for a missing or damaged one: at once
    // when it has been parsed, else once the worker is done, and only while context exists.
    static void request(const QString& path, QObject* context,
                        std::function<void(std::shared_ptr<LottieAnimation>)> onLoaded);
    // Forgets every parsed file (tests start from a fresh process state).
    static void forgetAll();
    // While held, finished parses wait to be handed out; releasing hands them out (tests
    // order events before a load with it).
    static void setHeldForTesting(bool held);
    // Finished parses that wait for the hold's release.
    static int heldCountForTesting();

    int frameCount() const { return _frameCount; }
    // One pass of the animation, from the file's frame count and rate.
    int durationMs() const { return _durationMs; }
    // The frame at a share of the pass (0..1), drawn at size in device pixels.
    QImage frameAt(double progress, QSize size);

private:
    explicit LottieAnimation(std::unique_ptr<rlottie::Animation> animation);
    static std::shared_ptr<LottieAnimation> parse(const QString& path);

    std::unique_ptr<rlottie::Animation> _animation;
    int _frameCount = 0;
    int _durationMs = 0;
    QHash<quint64, std::vector<QImage>> _frames; // by size
};
