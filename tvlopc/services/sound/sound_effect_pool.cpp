/*
 * Plays short sounds on a bounded set of player slots. A request passes the skip windows, claims a
 * slot, has its asset turned into a local file, and then waits for the player or a timeout. All
 * state sits in one Impl, which each coroutine holds by shared pointer. Worker threads get copied
 * strings and numbers and never touch that state, which has no lock. Files are cached as futures,
 * so requests for the same key share one load. Disposal sets its flag first, and a play resuming
 * with its file checks that flag before it starts a player.
 */
#include "services/sound/sound_effect_pool.h"

#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/log_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {

std::exception_ptr soundPoolError(const QString& message) {
    return std::make_exception_ptr(std::runtime_error(message.toStdString()));
}

QString soundCacheFolder() {
    return FileUtil::absolutePath(QStringLiteral("tvlo_sounds"), DirectoryType::temporary);
}

QString rateKeyOf(const QString& asset, double rate) {
    return asset + QLatin1Char('@') + QString::number(rate, 'f', 2);
}

// An empty error means success, and only then is path set. Failures travel as text and become
// exceptions in soundPoolLoad().
struct SoundFileResult {
    QString path;
    QString error;
};

bool writeSoundFile(const QString& path, const QByteArray& bytes) {
    return FileUtil::writeStagedFileBlocking(path, bytes).isEmpty();
}

// Worker: the asset copied out of the assets after checking that it decodes.
SoundFileResult copySoundAsset(const QString& root, const QString& asset) {
    QFile in(root + asset);
    if (!in.open(QIODevice::ReadOnly)) {
        return {{}, QStringLiteral("音效文件不存在")};
    }
    const QByteArray bytes = in.readAll();
    // Decoded only as a check before writing, so an asset that does not decode leaves no file in
    // the cache folder. The original bytes are what gets written.
    if (!WavUtil::decode(bytes)) {
        return {{}, QStringLiteral("音效文件无法解码")};
    }
    const QString path = soundCacheFolder() + QLatin1Char('/') + asset;
    if (!writeSoundFile(path, bytes)) {
        return {{}, QStringLiteral("音效文件无法写入临时目录")};
    }
    return {path, {}};
}

// Worker: a copy of the local file played `rate` times faster.
SoundFileResult resampleSoundFile(const QString& source, const QString& rateKey, double rate) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return {{}, QStringLiteral("音效文件不存在")};
    }
    const std::optional<WavUtil::Pcm> pcm = WavUtil::decode(in.readAll());
    if (!pcm) {
        return {{}, QStringLiteral("音效文件无法解码")};
    }
    const QString path = soundCacheFolder() + QLatin1Char('/') + rateKey + QStringLiteral(".wav");
    if (!writeSoundFile(path, WavUtil::encode(WavUtil::resample(*pcm, rate)))) {
        return {{}, QStringLiteral("音效文件无法写入临时目录")};
    }
    return {path, {}};
}

// One load shared by everyone who asks for the same key. The path may be read only after the
// signal completed without an error.
struct SoundPathFuture {
    std::shared_ptr<CompletionSignal> signal = std::make_shared<CompletionSignal>();
    QString path;
};

QCoro::Task<void> soundPoolLoad(std::function<SoundFileResult()> work, std::shared_ptr<SoundPathFuture> f) {
    QFuture<SoundFileResult> running = QtConcurrent::run(std::move(work));
    const SoundFileResult result = co_await running;
    if (result.error.isEmpty()) {
        // Set before the signal completes, because waiters read the path as soon as they wake.
        f->path = result.path;
        f->signal->complete();
    } else {
        f->signal->complete(soundPoolError(result.error));
    }
}

}  // namespace

// ---- the pool ----

namespace {
struct SoundSlot {
    std::shared_ptr<SoundEffectPlayer> player;
    // Can stay true after a quiet sound has ended, so soundPoolChooseSlot() also asks the player
    // itself.
    bool inUse = false;
    // Tells the play holding the slot from one whose sound ended before it resumed.
    quint64 serial = 0;
    // Kept after the play ends, together with the rate, so that a later play can prefer the slot
    // that last had the same file.
    QString asset;
    double rate = 1.0;
    // Null until disposal begins. Once set, the slot is never chosen again.
    std::shared_ptr<CompletionSignal> disposeSignal;
    bool disposeOk = false;
};
}  // namespace

struct SoundEffectPool::Impl {
    QString name;
    SoundEffectPoolOptions options;
    QList<std::shared_ptr<SoundSlot>> slots;
    // By asset key, and by asset and rate for resampled copies.
    QHash<QString, std::shared_ptr<SoundPathFuture>> assetPathCache;
    // Clock time in milliseconds up to which an asset is skipped. Passed entries stay in the
    // table, so readers compare them with the current time.
    QHash<QString, qint64> skipUntil;
    // A failed audio output silences every asset for a skip window and is logged once until a
    // sound plays again.
    qint64 outputSkipUntil = 0;
    bool outputFailureLogged = false;
    bool disposed = false;
    std::shared_ptr<CompletionSignal> disposal;
    QStringList loadedAssets;
    int playsUnderway = 0;

    std::unique_ptr<SoundEffectPlayer> newPlayer() const {
        return options.playerFactory ? options.playerFactory()
                                     : std::make_unique<AudioSoundEffectPlayer>(options.quietEnds);
    }
};

namespace {
using PoolImpl = std::shared_ptr<SoundEffectPool::Impl>;

void soundPoolRecordFailure(const PoolImpl& d, const QString& asset, const std::exception_ptr& error) {
    for (auto it = d->assetPathCache.begin(); it != d->assetPathCache.end();) {
        if (it.key() == asset || it.key().startsWith(asset + QLatin1Char('@'))) {
            it = d->assetPathCache.erase(it);
        } else {
            ++it;
        }
    }
    const qint64 now = Clock::instance().nowMs();
    // Logs only when no window is open, yet every failure moves the window. A failure at 1000 ms
    // logs and skips until 31000; another at 5000, from a play already running, is silent and
    // moves the end to 35000.
    if (d->skipUntil.value(asset, 0) <= now) {
        LogUtil::w(d->name + QStringLiteral("播放失败，暂时跳过该音效 asset=") + asset + QStringLiteral(", error=") +
                   ErrorZone::describe(error));
    }
    d->skipUntil.insert(asset, now + SoundEffectPool::skipWindowMs);
}

// An exception_ptr does not reveal its type, so the error is rethrown and sorted by the handler
// that catches it.
bool soundPoolIsOutputFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SoundOutputError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The output, not the asset, failed: no asset is blamed, and the output is tried again after
// the window.
void soundPoolRecordOutputFailure(const PoolImpl& d, const std::exception_ptr& error) {
    if (!d->outputFailureLogged) {
        d->outputFailureLogged = true;
        LogUtil::w(d->name + QStringLiteral("音频输出不可用，暂停播放音效: ") + ErrorZone::describe(error));
    }
    d->outputSkipUntil = Clock::instance().nowMs() + SoundEffectPool::skipWindowMs;
}

std::shared_ptr<SoundPathFuture> soundPoolPathOf(const PoolImpl& d, const QString& key,
                                                 std::function<SoundFileResult()> work) {
    auto it = d->assetPathCache.constFind(key);
    if (it != d->assetPathCache.constEnd()) {
        return *it;
    }
    auto f = std::make_shared<SoundPathFuture>();
    // Inserted before the work starts, so a second request arriving during the load finds this
    // future instead of starting another load.
    d->assetPathCache.insert(key, f);
    [[maybe_unused]] QCoro::Task<void> loading = soundPoolLoad(std::move(work), f);
    return f;
}

// The copy of the asset, loaded once.
std::shared_ptr<SoundPathFuture> soundPoolAssetFile(const PoolImpl& d, const QString& asset) {
    // Must be asked before soundPoolPathOf() inserts the key. The list then gains one entry for
    // each load started, not for each request.
    if (!d->assetPathCache.contains(asset)) {
        d->loadedAssets.append(asset);
    }
    const QString root = d->options.assetRoot;
    return soundPoolPathOf(d, asset, [root, asset] { return copySoundAsset(root, asset); });
}

// The copy of the asset's file played at the rate, made once.
std::shared_ptr<SoundPathFuture> soundPoolRateFile(const PoolImpl& d, const QString& asset, const QString& source,
                                                   double rate) {
    const QString rateKey = rateKeyOf(asset, rate);
    return soundPoolPathOf(d, rateKey, [source, rateKey, rate] { return resampleSoundFile(source, rateKey, rate); });
}

// The asset's local file at the rate: the copy of the asset, resampled when the rate is not 1.
// Plain values only cross the suspension points (g++ 12 mishandles lambdas built there).
QCoro::Task<QString> soundPoolResolve(PoolImpl d, QString asset, double rate) {
    std::shared_ptr<SoundPathFuture> plain = soundPoolAssetFile(d, asset);
    {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(plain->signal);
        co_await waiting;
    }
    QString path = plain->path;
    // An exact comparison is enough because play() rounds the rate first: 1.004 arrives here as
    // 1.0 and uses the plain copy.
    if (rate != 1.0) {
        std::shared_ptr<SoundPathFuture> faster = soundPoolRateFile(d, asset, path, rate);
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(faster->signal);
        co_await waiting;
        path = faster->path;
    }
    co_return path;
}

// Runs apart from play(), which waits on done, so a timeout can end that wait while the player is
// still running. Holding the player by shared pointer keeps it alive even if its slot is removed
// meanwhile.
QCoro::Task<void> soundPoolRunPlayer(std::shared_ptr<SoundEffectPlayer> player, QString path, double rate,
                                     double volume, std::shared_ptr<CompletionSignal> done) {
    try {
        QCoro::Task<void> playing = player->play(path, rate, volume);
        co_await playing;
        done->complete();
    } catch (...) {
        done->complete(std::current_exception());
    }
}

QCoro::Task<void> soundPoolDisposeSlotRun(PoolImpl d, std::shared_ptr<SoundSlot> slot) {
    try {
        QCoro::Task<void> disposing = slot->player->dispose();
        co_await disposing;
        slot->disposeOk = true;
    } catch (...) {
        LogUtil::w(d->name + QStringLiteral("播放器释放失败: ") + ErrorZone::describe(std::current_exception()));
        slot->disposeOk = false;
    }
    // Completed after a failed disposal too, since everyone waiting for this slot depends on it.
    slot->disposeSignal->complete();
}

QCoro::Task<bool> soundPoolDisposeSlot(PoolImpl d, std::shared_ptr<SoundSlot> slot) {
    // A failed play and the disposal of the whole pool can both reach the same slot. The first
    // starts the work; the other waits for the same signal and gets the same answer.
    if (!slot->disposeSignal) {
        slot->disposeSignal = std::make_shared<CompletionSignal>();
        [[maybe_unused]] QCoro::Task<void> running = soundPoolDisposeSlotRun(d, slot);
    }
    {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(slot->disposeSignal);
        co_await waiting;
    }
    co_return slot->disposeOk;
}

QCoro::Task<void> soundPoolDisposeAll(PoolImpl d) {
    // All disposals are started before the first is awaited, so a slow player does not hold back
    // the start of the others.
    std::vector<QCoro::Task<bool>> running;
    for (const auto& slot : d->slots) {
        running.push_back(soundPoolDisposeSlot(d, slot));
    }
    for (auto& t : running) {
        co_await t;
    }
    d->slots.clear();
    d->assetPathCache.clear();
    d->skipUntil.clear();
    d->disposal->complete();
}

// Prefers a free slot that last had this asset at this rate, then one with the same asset, then
// any free one, and creates a player only when none is free. Null tells play() to drop the sound.
std::shared_ptr<SoundSlot> soundPoolChooseSlot(const PoolImpl& d, const QString& asset, double rate) {
    const auto free = [](const std::shared_ptr<SoundSlot>& s) {
        return (!s->inUse || s->player->hasEnded()) && !s->disposeSignal;
    };
    for (const auto& s : d->slots) {
        if (free(s) && s->asset == asset && s->rate == rate) {
            return s;
        }
    }
    for (const auto& s : d->slots) {
        if (free(s) && s->asset == asset) {
            return s;
        }
    }
    for (const auto& s : d->slots) {
        if (free(s)) {
            return s;
        }
    }
    // Slots still being disposed count here, so replacing failed players cannot push the pool past
    // its limit.
    if (d->slots.size() < d->options.maxPlayers) {
        auto s = std::make_shared<SoundSlot>();
        s->player = d->newPlayer();
        d->slots.append(s);
        return s;
    }
    return nullptr;
}

}  // namespace

SoundEffectPool::SoundEffectPool(QString name, SoundEffectPoolOptions options) : _d(std::make_shared<Impl>()) {
    _d->name = std::move(name);
    _d->options = std::move(options);
    // With a limit below one no slot could ever be created and every sound would be dropped.
    if (_d->options.maxPlayers < 1) {
        _d->options.maxPlayers = 1;
    }
}

SoundEffectPool::~SoundEffectPool() = default;

const QString& SoundEffectPool::name() const { return _d->name; }
int SoundEffectPool::maxPlayers() const { return _d->options.maxPlayers; }
bool SoundEffectPool::isDisposed() const { return _d->disposed; }
int SoundEffectPool::slotCount() const { return static_cast<int>(_d->slots.size()); }
int SoundEffectPool::busyCount() const {
    return static_cast<int>(std::count_if(_d->slots.begin(), _d->slots.end(), [](const auto& s) { return s->inUse; }));
}

QStringList SoundEffectPool::loadedAssets() const { return _d->loadedAssets; }

int SoundEffectPool::playsUnderway() const { return _d->playsUnderway; }

double SoundEffectPool::effectiveRate(double rate) {
    // Tested first because clamping would let NaN through. Finite values are clamped, then
    // rounded: 3.0 gives 2.0, 0.2 gives 0.5 and 1.256 gives 1.26.
    if (!std::isfinite(rate)) {
        return 1.0;
    }
    return std::round(std::clamp(rate, minRate, maxRate) * 100.0) / 100.0;
}

namespace {
// Counts a play from its request until it reaches a player or ends without one.
class SoundPoolPlayUnderway {
public:
    explicit SoundPoolPlayUnderway(PoolImpl d) : _d(std::move(d)) { ++_d->playsUnderway; }
    ~SoundPoolPlayUnderway() { arrived(); }
    SoundPoolPlayUnderway(const SoundPoolPlayUnderway&) = delete;
    SoundPoolPlayUnderway& operator=(const SoundPoolPlayUnderway&) = delete;
    // Letting go of the state makes a second call do nothing, so the destructor can call it on
    // every way out of play() without counting twice.
    void arrived() {
        if (_d) {
            --_d->playsUnderway;
            _d.reset();
        }
    }

private:
    PoolImpl _d;
};
}  // namespace

QCoro::Task<void> SoundEffectPool::play(QString asset, double volume, double playbackRate) {
    // The pool object may be gone after a suspension, so the rest of the play works on this copy
    // only.
    PoolImpl d = _d;
    SoundPoolPlayUnderway underway(d);
    // Written as a negation so that NaN is turned away along with zero and negative volumes.
    if (d->disposed || !(volume > 0)) {
        co_return;
    }
    const qint64 now = Clock::instance().nowMs();
    if (d->skipUntil.value(asset, 0) > now || d->outputSkipUntil > now) {
        co_return;
    }
    // Players from a factory are treated as not quiet even when the option is set, since
    // collectEnded() belongs to AudioSoundEffectPlayer.
    const bool quiet = d->options.quietEnds && !d->options.playerFactory;
    if (quiet) {
        // Done before choosing a slot, so that sounds which ended quietly no longer hold theirs.
        AudioSoundEffectPlayer::collectEnded();
    }
    const double rate = effectiveRate(playbackRate);
    const double level = std::min(volume, 1.0);
    std::shared_ptr<SoundSlot> slot = soundPoolChooseSlot(d, asset, rate);
    if (!slot) {
        co_return;  // every player is busy: dropped, never queued
    }
    // Claimed before the first suspension; otherwise another play could choose the same slot while
    // the file is loading.
    slot->inUse = true;
    slot->asset = asset;
    slot->rate = rate;
    // Suppose this play holds serial 4 and its sound ends before it resumes. Another play may then
    // take the slot as serial 5, and when this one wakes, 4 no longer matches, so it leaves the
    // new holder's inUse mark alone.
    const quint64 serial = ++slot->serial;
    // Carried out of the handler because co_await is not allowed inside a catch block, and
    // disposing the slot has to be awaited.
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> resolving = soundPoolResolve(d, asset, rate);
        const QString path = co_await resolving;
        // The pool may have been disposed while the file was resolving, and its player must not be
        // started then.
        if (d->disposed) {
            if (slot->serial == serial) {
                slot->inUse = false;
            }
            co_return;
        }
        auto done = std::make_shared<CompletionSignal>();
        [[maybe_unused]] QCoro::Task<void> running = soundPoolRunPlayer(slot->player, path, rate, level, done);
        // The count ends once the player has been started, not when the sound is over.
        underway.arrived();
        const std::unique_ptr<ClockTimer> timeout = Clock::instance().singleShot(playTimeoutMs, [done, quiet] {
            if (!quiet) {
                done->complete(soundPoolError(QStringLiteral("播放超时")));
                return;
            }
            // A quiet end may be waiting to be collected: its completion, posted by collecting,
            // comes before the timeout's.
            AudioSoundEffectPlayer::collectEnded();
            QMetaObject::invokeMethod(
                qApp, [done] { done->complete(soundPoolError(QStringLiteral("播放超时"))); }, Qt::QueuedConnection);
        });
        {
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(done);
            co_await waiting;
        }
        d->outputFailureLogged = false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!d->disposed && soundPoolIsOutputFailure(failure)) {
            soundPoolRecordOutputFailure(d, failure);
        } else if (!d->disposed) {
            soundPoolRecordFailure(d, asset, failure);
        }
        // A slot whose play failed is not used again; a later play gets a fresh player. If the
        // disposal fails too, the slot stays in the list and still counts towards maxPlayers.
        QCoro::Task<bool> disposing = soundPoolDisposeSlot(d, slot);
        const bool disposed = co_await disposing;
        if (disposed) {
            d->slots.removeOne(slot);
        }
    }
    if (slot->serial == serial) {
        slot->inUse = false;
    }
}

// Works at rate 1 and takes no slot, so it never competes with plays for players. A failing asset
// opens its skip window and the loop goes on with the next one.
QCoro::Task<void> SoundEffectPool::preload(QStringList assets) {
    PoolImpl d = _d;
    QSet<QString> seen;
    for (const QString& asset : assets) {
        if (seen.contains(asset)) {
            continue;
        }
        seen.insert(asset);
        if (d->disposed) {
            co_return;
        }
        try {
            QCoro::Task<QString> resolving = soundPoolResolve(d, asset, 1.0);
            const QString path = co_await resolving;
            if (!d->options.playerFactory && !d->disposed) {
                AudioSoundEffectPlayer::prepare(path);
            }
        } catch (...) {
            if (!d->disposed) {
                soundPoolRecordFailure(d, asset, std::current_exception());
            }
        }
    }
}

std::shared_ptr<CompletionSignal> SoundEffectPool::dispose() {
    if (!_d->disposal) {
        // Flag and signal are set before the coroutine starts, because with no slots it runs to
        // its end within this call and completes the signal.
        _d->disposed = true;
        _d->disposal = std::make_shared<CompletionSignal>();
        [[maybe_unused]] QCoro::Task<void> running = soundPoolDisposeAll(_d);
    }
    return _d->disposal;
}
