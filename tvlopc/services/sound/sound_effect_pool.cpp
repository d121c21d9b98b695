#include "services/sound/sound_effect_pool.h"

#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/log_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSaveFile>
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

struct SoundFileResult {
    QString path;
    QString error;
};

bool writeSoundFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

// Worker: the asset copied out of the assets after checking that it decodes.
SoundFileResult copySoundAsset(const QString& root, const QString& asset) {
    QFile in(root + asset);
    if (!in.open(QIODevice::ReadOnly)) {
        return {{}, QStringLiteral("音效文件不存在")};
    }
    const QByteArray bytes = in.readAll();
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

struct SoundPathFuture {
    std::shared_ptr<CompletionSignal> signal = std::make_shared<CompletionSignal>();
    QString path;
};

QCoro::Task<void> soundPoolLoad(std::function<SoundFileResult()> work, std::shared_ptr<SoundPathFuture> f) {
    QFuture<SoundFileResult> running = QtConcurrent::run(std::move(work));
    const SoundFileResult result = co_await running;
    if (result.error.isEmpty()) {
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
    bool inUse = false;
    QString asset;
    double rate = 1.0;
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
    QHash<QString, qint64> skipUntil;
    bool disposed = false;
    std::shared_ptr<CompletionSignal> disposal;
    QStringList loadedAssets;

    std::unique_ptr<SoundEffectPlayer> newPlayer() const {
        return options.playerFactory ? options.playerFactory() : std::make_unique<AudioSoundEffectPlayer>();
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
    if (d->skipUntil.value(asset, 0) <= now) {
        LogUtil::w(d->name + QStringLiteral("播放失败，暂时跳过该音效 asset=") + asset + QStringLiteral(", error=") +
                   ErrorZone::describe(error));
    }
    d->skipUntil.insert(asset, now + SoundEffectPool::skipWindowMs);
}

std::shared_ptr<SoundPathFuture> soundPoolPathOf(const PoolImpl& d, const QString& key,
                                                 std::function<SoundFileResult()> work) {
    auto it = d->assetPathCache.constFind(key);
    if (it != d->assetPathCache.constEnd()) {
        return *it;
    }
    auto f = std::make_shared<SoundPathFuture>();
    d->assetPathCache.insert(key, f);
    [[maybe_unused]] QCoro::Task<void> loading = soundPoolLoad(std::move(work), f);
    return f;
}

// The copy of the asset, loaded once.
std::shared_ptr<SoundPathFuture> soundPoolAssetFile(const PoolImpl& d, const QString& asset) {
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
    if (rate != 1.0) {
        std::shared_ptr<SoundPathFuture> faster = soundPoolRateFile(d, asset, path, rate);
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(faster->signal);
        co_await waiting;
        path = faster->path;
    }
    co_return path;
}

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
    slot->disposeSignal->complete();
}

QCoro::Task<bool> soundPoolDisposeSlot(PoolImpl d, std::shared_ptr<SoundSlot> slot) {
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

std::shared_ptr<SoundSlot> soundPoolChooseSlot(const PoolImpl& d, const QString& asset, double rate) {
    const auto free = [](const std::shared_ptr<SoundSlot>& s) { return !s->inUse && !s->disposeSignal; };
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

double SoundEffectPool::effectiveRate(double rate) {
    if (!std::isfinite(rate)) {
        return 1.0;
    }
    return std::round(std::clamp(rate, minRate, maxRate) * 100.0) / 100.0;
}

QCoro::Task<void> SoundEffectPool::play(QString asset, double volume, double playbackRate) {
    PoolImpl d = _d;
    if (d->disposed || !(volume > 0)) {
        co_return;
    }
    if (d->skipUntil.value(asset, 0) > Clock::instance().nowMs()) {
        co_return;
    }
    const double rate = effectiveRate(playbackRate);
    const double level = std::min(volume, 1.0);
    std::shared_ptr<SoundSlot> slot = soundPoolChooseSlot(d, asset, rate);
    if (!slot) {
        co_return;  // every player is busy: dropped, never queued
    }
    slot->inUse = true;
    slot->asset = asset;
    slot->rate = rate;
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> resolving = soundPoolResolve(d, asset, rate);
        const QString path = co_await resolving;
        if (d->disposed) {
            slot->inUse = false;
            co_return;
        }
        auto done = std::make_shared<CompletionSignal>();
        [[maybe_unused]] QCoro::Task<void> running = soundPoolRunPlayer(slot->player, path, rate, level, done);
        const std::unique_ptr<ClockTimer> timeout = Clock::instance().singleShot(playTimeoutMs, [done] {
            done->complete(soundPoolError(QStringLiteral("播放超时")));
        });
        {
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(done);
            co_await waiting;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!d->disposed) {
            soundPoolRecordFailure(d, asset, failure);
        }
        QCoro::Task<bool> disposing = soundPoolDisposeSlot(d, slot);
        const bool disposed = co_await disposing;
        if (disposed) {
            d->slots.removeOne(slot);
        }
    }
    slot->inUse = false;
}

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
            Q_UNUSED(path);
        } catch (...) {
            if (!d->disposed) {
                soundPoolRecordFailure(d, asset, std::current_exception());
            }
        }
    }
}

std::shared_ptr<CompletionSignal> SoundEffectPool::dispose() {
    if (!_d->disposal) {
        _d->disposed = true;
        _d->disposal = std::make_shared<CompletionSignal>();
        [[maybe_unused]] QCoro::Task<void> running = soundPoolDisposeAll(_d);
    }
    return _d->disposal;
}

// ---- WAV ----

namespace {
quint32 wavU32(const QByteArray& b, qsizetype at) {
    quint32 v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return qFromLittleEndian(v);
}
quint16 wavU16(const QByteArray& b, qsizetype at) {
    quint16 v = 0;
    std::memcpy(&v, b.constData() + at, 2);
    return qFromLittleEndian(v);
}
void wavPut32(QByteArray& b, quint32 v) {
    v = qToLittleEndian(v);
    b.append(reinterpret_cast<const char*>(&v), 4);
}
void wavPut16(QByteArray& b, quint16 v) {
    v = qToLittleEndian(v);
    b.append(reinterpret_cast<const char*>(&v), 2);
}
}  // namespace

std::optional<WavUtil::Pcm> WavUtil::decode(const QByteArray& bytes) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    Pcm pcm;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = wavU32(bytes, at + 4);
        const qsizetype body = at + 8;
        if (size > static_cast<quint64>(bytes.size() - body)) {
            return std::nullopt;
        }
        if (id == "fmt ") {
            if (size < 16 || wavU16(bytes, body) != 1) {
                return std::nullopt;  // PCM only
            }
            pcm.channels = wavU16(bytes, body + 2);
            pcm.sampleRate = static_cast<int>(wavU32(bytes, body + 4));
            pcm.bitsPerSample = wavU16(bytes, body + 14);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                return std::nullopt;
            }
            pcm.data = bytes.mid(body, size);
            const int bits = pcm.bitsPerSample;
            const int frame = pcm.channels * bits / 8;
            if (pcm.channels < 1 || pcm.sampleRate < 1 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
                pcm.data.size() < frame) {
                return std::nullopt;
            }
            pcm.data.truncate(pcm.data.size() - pcm.data.size() % frame);
            return pcm;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

QByteArray WavUtil::encode(const Pcm& pcm) {
    const int blockAlign = pcm.channels * pcm.bitsPerSample / 8;
    QByteArray out;
    out.reserve(44 + pcm.data.size());
    out.append("RIFF");
    wavPut32(out, static_cast<quint32>(36 + pcm.data.size()));
    out.append("WAVEfmt ");
    wavPut32(out, 16);
    wavPut16(out, 1);
    wavPut16(out, static_cast<quint16>(pcm.channels));
    wavPut32(out, static_cast<quint32>(pcm.sampleRate));
    wavPut32(out, static_cast<quint32>(pcm.sampleRate * blockAlign));
    wavPut16(out, static_cast<quint16>(blockAlign));
    wavPut16(out, static_cast<quint16>(pcm.bitsPerSample));
    out.append("data");
    wavPut32(out, static_cast<quint32>(pcm.data.size()));
    out.append(pcm.data);
    return out;
}

WavUtil::Pcm WavUtil::resample(const Pcm& pcm, double rate) {
    const int bytes = pcm.bitsPerSample / 8;
    const int frameSize = pcm.channels * bytes;
    const qsizetype frames = pcm.data.size() / frameSize;
    const auto* src = reinterpret_cast<const uchar*>(pcm.data.constData());
    const auto sampleAt = [&](qsizetype frame, int channel) -> double {
        const uchar* p = src + frame * frameSize + channel * bytes;
        switch (bytes) {
        case 1:
            return (p[0] - 128) / 128.0;
        case 2:
            return static_cast<qint16>(p[0] | (p[1] << 8)) / 32768.0;
        case 3:
            return static_cast<qint32>((p[0] << 8) | (p[1] << 16) | (p[2] << 24)) / 2147483648.0;
        default:
            return static_cast<qint32>(p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24)) / 2147483648.0;
        }
    };
    Pcm out = pcm;
    const qsizetype outFrames = std::max<qsizetype>(1, static_cast<qsizetype>(std::floor(frames / rate)));
    out.data = QByteArray(outFrames * frameSize, Qt::Uninitialized);
    auto* dst = reinterpret_cast<uchar*>(out.data.data());
    for (qsizetype i = 0; i < outFrames; ++i) {
        const double pos = i * rate;
        const qsizetype a = std::min<qsizetype>(static_cast<qsizetype>(pos), frames - 1);
        const qsizetype b = std::min<qsizetype>(a + 1, frames - 1);
        const double t = pos - a;
        for (int c = 0; c < pcm.channels; ++c) {
            const double v = std::clamp(sampleAt(a, c) * (1 - t) + sampleAt(b, c) * t, -1.0, 1.0);
            uchar* p = dst + i * frameSize + c * bytes;
            if (bytes == 1) {
                p[0] = static_cast<uchar>(std::lround(v * 127.0) + 128);
                continue;
            }
            const qint64 scaled = std::llround(v * (bytes == 2 ? 32767.0 : 2147483647.0));
            const auto u = static_cast<quint32>(scaled);
            if (bytes == 2) {
                p[0] = u & 0xFF;
                p[1] = (u >> 8) & 0xFF;
            } else if (bytes == 3) {
                p[0] = (u >> 8) & 0xFF;
                p[1] = (u >> 16) & 0xFF;
                p[2] = (u >> 24) & 0xFF;
            } else {
                p[0] = u & 0xFF;
                p[1] = (u >> 8) & 0xFF;
                p[2] = (u >> 16) & 0xFF;
                p[3] = (u >> 24) & 0xFF;
            }
        }
    }
    return out;
}
