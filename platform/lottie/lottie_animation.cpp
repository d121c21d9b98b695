/*
 * Parses an animation file on a worker thread, shares the result between everyone who asks for
 * that path, and draws frames into a per-size image cache when they are first needed. A request is
 * answered from a finished record, joins the waiters of a running parse, or starts one. The
 * watcher's finished handler stores the result and hands it out, or queues the handing out while
 * the hold is on. The load table and the hold are function statics without a lock, so requests
 * belong on one thread; parse alone runs elsewhere.
 */
#include "platform/lottie/lottie_animation.h"

#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>
#include <rlottie.h>

namespace {
struct LottieLoad {
    // Kept apart from animation because a failed parse is finished too, with a null pointer. Such
    // a path is not read again until forgetAll.
    bool done = false;
    std::shared_ptr<LottieAnimation> animation;
    std::vector<std::pair<QPointer<QObject>, std::function<void(std::shared_ptr<LottieAnimation>)>>> waiters;
};

QHash<QString, std::shared_ptr<LottieLoad>>& lottieLoads() {
    static QHash<QString, std::shared_ptr<LottieLoad>> loads;
    return loads;
}

struct LottieHold {
    bool held = false;
    std::vector<std::function<void()>> finished;
};

LottieHold& lottieHold() {
    static LottieHold hold;
    return hold;
}

// The flag is set and the list moved out before the first callback runs, so a callback that
// requests the same path again is answered at once and does not grow the list being walked.
void lottieHandOut(const std::shared_ptr<LottieLoad>& load) {
    load->done = true;
    auto waiters = std::move(load->waiters);
    load->waiters.clear();
    for (auto& [owner, callback] : waiters) {
        if (owner) {
            callback(load->animation);
        }
    }
}

// Width goes in the upper 32 bits, height in the lower: 2 x 3 gives 0x200000003.
quint64 lottieSizeKey(QSize size) {
    return (quint64(quint32(size.width())) << 32) | quint32(size.height());
}
} // namespace

LottieAnimation::LottieAnimation(std::unique_ptr<rlottie::Animation> animation) : _animation(std::move(animation)) {
    _frameCount = int(_animation->totalFrame());
    const double rate = _animation->frameRate();
    _durationMs = rate > 0 ? int(std::lround(_frameCount * 1000.0 / rate)) : 0;
}

LottieAnimation::~LottieAnimation() = default;

std::shared_ptr<LottieAnimation> LottieAnimation::parse(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        return nullptr;
    }
    // rlottie's own cache is keyed by the key alone; ours keeps one parse per path.
    auto animation = rlottie::Animation::loadFromData(bytes.toStdString(), path.toStdString(), "", false);
    if (!animation || animation->totalFrame() == 0 || animation->frameRate() <= 0) {
        return nullptr;
    }
    size_t w = 0;
    size_t h = 0;
    animation->size(w, h);
    if (w == 0 || h == 0) {
        return nullptr;
    }
    return std::shared_ptr<LottieAnimation>(new LottieAnimation(std::move(animation)));
}

void LottieAnimation::request(const QString& path, QObject* context,
                              std::function<void(std::shared_ptr<LottieAnimation>)> onLoaded) {
    auto& loads = lottieLoads();
    auto it = loads.find(path);
    if (it != loads.end() && (*it)->done) {
        // Runs inside request, so the caller must be ready for the callback before request
        // returns.
        onLoaded((*it)->animation);
        return;
    }
    if (it != loads.end()) {
        (*it)->waiters.emplace_back(context, std::move(onLoaded));
        return;
    }
    auto load = std::make_shared<LottieLoad>();
    load->waiters.emplace_back(context, std::move(onLoaded));
    loads.insert(path, load);
    auto* watcher = new QFutureWatcher<std::shared_ptr<LottieAnimation>>();
    // The handler shares ownership of the record, so after forgetAll the waiters of a running
    // parse still get their answer.
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, load] {
        load->animation = watcher->result();
        watcher->deleteLater();
        if (lottieHold().held) {
            lottieHold().finished.push_back([load] { lottieHandOut(load); });
            return;
        }
        lottieHandOut(load);
    });
    const QString copy = path;
    // Set after connect, so the finished signal cannot be missed.
    watcher->setFuture(QtConcurrent::run([copy] { return parse(copy); }));
}

void LottieAnimation::forgetAll() {
    lottieLoads().clear();
}

void LottieAnimation::setHeldForTesting(bool held) {
    lottieHold().held = held;
    if (!held) {
        auto finished = std::move(lottieHold().finished);
        lottieHold().finished.clear();
        for (auto& handOut : finished) {
            handOut();
        }
    }
}

int LottieAnimation::heldCountForTesting() {
    return int(lottieHold().finished.size());
}

QImage LottieAnimation::frameAt(double progress, QSize size) {
    if (size.isEmpty() || _frameCount <= 0) {
        return {};
    }
    std::vector<QImage>& frames = _frames[lottieSizeKey(size)];
    if (frames.empty()) {
        frames.resize(size_t(_frameCount));
    }
    // With 60 frames, 0.5 gives index 30; 1.0 gives 60, which the outer clamp brings back to 59.
    const int index = std::clamp(int(std::floor(std::clamp(progress, 0.0, 1.0) * _frameCount)), 0, _frameCount - 1);
    QImage& frame = frames[size_t(index)];
    if (frame.isNull()) {
        frame = QImage(size, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        // rlottie draws straight into the cached image's pixels, so bytesPerLine has to come from
        // that image.
        rlottie::Surface surface(reinterpret_cast<uint32_t*>(frame.bits()), size_t(size.width()),
                                 size_t(size.height()), size_t(frame.bytesPerLine()));
        _animation->renderSync(size_t(index), surface);
    }
    return frame;
}
