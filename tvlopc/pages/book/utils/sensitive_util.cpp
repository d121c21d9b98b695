/*
 * Turns word lists into a matcher and runs it over a text to give highlighted annotations. A
 * detection first obtains the matcher for its exact set of sources, either the cached one, one
 * being built, or a new one, and then scans with it. Files are read on the calling thread, while
 * index building, matcher building and scanning go to worker threads. The singleton holds the
 * caches, and an epoch counter keeps work begun before a reset from changing the state after it.
 */
#include "pages/book/utils/sensitive_util.h"

#include "services/sensitive/sensitive_word_input_util.h"
#include "utils/log_util.h"

#include <QFile>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

#include <stdexcept>

namespace {
const char* const suBuiltinAsset = ":/assets/other/sensitive";
const char* const suPlatformAsset = ":/assets/other/novel_platform_sensitive.txt";

QString suReadAsset(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The exception travels through the awaiting coroutines, so a detection that needs this
        // file fails instead of running with fewer words.
        throw std::runtime_error(QStringLiteral("敏感词库读取失败: %1").arg(path).toStdString());
    }
    return QString::fromUtf8(file.readAll());
}
}  // namespace

SensitiveUtil& SensitiveUtil::instance() {
    static SensitiveUtil util;
    return util;
}

SensitiveUtil::SensitiveUtil() : _builtinPath(QString::fromUtf8(suBuiltinAsset)), _platformPath(QString::fromUtf8(suPlatformAsset)) {}

TextStyle SensitiveUtil::highlightStyle() {
    TextStyle style;
    style.backgroundColor = colorWithOpacity(0xFFFF9800, 0.35);
    return style;
}

// Changes the paths only; lists already loaded stay cached. Call it after resetForTesting, which
// puts the default paths back.
void SensitiveUtil::setAssetPathsForTesting(const QString& builtin, const QString& platform) {
    _builtinPath = builtin;
    _platformPath = platform;
}

void SensitiveUtil::resetForTesting() {
    _builtinPath = QString::fromUtf8(suBuiltinAsset);
    _platformPath = QString::fromUtf8(suPlatformAsset);
    _builtinList.clear();
    _platformLoad.reset();
    _matcher.reset();
    _matcherSources = {};
    _pendingMatcher.reset();
    _platformReads = _platformBuilds = _builtinReads = 0;
    // Work still running compares this number with the one it started with and then leaves the
    // fresh state alone.
    ++_epoch;
}

QStringList SensitiveUtil::_getSensitiveList() {
    // An empty list stands for "not loaded yet", so only a list with entries is served from the
    // cache.
    if (!_builtinList.isEmpty()) {
        return _builtinList;
    }
    ++_builtinReads;
    QString text = suReadAsset(_builtinPath);
    QStringList lines;
    // Splitting blank text would yield empty entries, so the list is left without any. Line ends
    // are unified first, or words from a CRLF file would keep a trailing carriage return.
    if (!SensitiveWordInputUtil::trimWord(text).isEmpty()) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        lines = text.split(QLatin1Char('\n'));
    }
    _builtinList = lines;
    return lines;
}

QCoro::Task<std::shared_ptr<const SensitiveWordIndex>> SensitiveUtil::_getNovelPlatformIndex() {
    using Load = tvlo::db::AsyncCompletion<std::shared_ptr<const SensitiveWordIndex>>;
    std::shared_ptr<Load> load = _platformLoad;
    if (!load) {
        load = std::make_shared<Load>();
        // Stored before the load starts, because a read error can surface before the first
        // suspension and must find this entry to clear it. The local copy still carries the error
        // to this caller.
        _platformLoad = load;
        [[maybe_unused]] QCoro::Task<void> driving = _loadNovelPlatformIndex(load);
    }
    std::shared_ptr<const SensitiveWordIndex> index = co_await *load;
    co_return index;
}

QCoro::Task<void> SensitiveUtil::_loadNovelPlatformIndex(
    std::shared_ptr<tvlo::db::AsyncCompletion<std::shared_ptr<const SensitiveWordIndex>>> load) {
    std::exception_ptr error;
    std::shared_ptr<const SensitiveWordIndex> index;
    const int epoch = _epoch;
    try {
        ++_platformReads;
        const QString content = suReadAsset(_platformPath);
        ++_platformBuilds;
        QFuture<std::shared_ptr<const SensitiveWordIndex>> building =
            QtConcurrent::run([content] { return SensitiveWordIndex::fromContent(content); });
        index = co_await building;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Forgotten before the waiters hear of it: the next detection loads again.
        if (_epoch == epoch && _platformLoad == load) {
            _platformLoad.reset();
        }
        load->fail(error);
    } else {
        load->complete(index);
    }
}

std::shared_ptr<const SensitiveWordMatcher> SensitiveUtil::readyMatcher(const SensitiveWordSources& sources) const {
    // The comparison covers both switches and the order of the words in each list, so a reordered
    // list counts as a different source.
    return _matcher && _matcherSources == sources ? _matcher : nullptr;
}

QCoro::Task<std::shared_ptr<const SensitiveWordMatcher>> SensitiveUtil::matcher(SensitiveWordSources sources) {
    if (std::shared_ptr<const SensitiveWordMatcher> ready = readyMatcher(sources)) {
        co_return ready;
    }
    using Build = tvlo::db::AsyncCompletion<std::shared_ptr<const SensitiveWordMatcher>>;
    if (_pendingMatcher && _pendingSources == sources) {
        // The local copy keeps the completion alive while waiting, since the member may be cleared
        // or replaced by a build for other sources.
        std::shared_ptr<Build> pending = _pendingMatcher;
        std::shared_ptr<const SensitiveWordMatcher> shared = co_await *pending;
        co_return shared;
    }
    auto build = std::make_shared<Build>();
    _pendingMatcher = build;
    _pendingSources = sources;
    const int epoch = _epoch;
    std::exception_ptr error;
    std::shared_ptr<const SensitiveWordMatcher> built;
    try {
        QStringList words = sources.own + sources.cloud;
        if (sources.builtin) {
            words += _getSensitiveList();
        }
        std::shared_ptr<const SensitiveWordIndex> platform;
        // The platform words stay in an index of their own instead of joining the list, so a
        // change to the other sources rebuilds the matcher without reading or indexing them again.
        if (sources.platform) {
            QCoro::Task<std::shared_ptr<const SensitiveWordIndex>> loading = _getNovelPlatformIndex();
            platform = co_await std::move(loading);
        }
        QFuture<std::shared_ptr<const SensitiveWordMatcher>> building = QtConcurrent::run([words, platform] {
            return SensitiveWordMatcher::build(SensitiveWordInputUtil::normalizeWordList(words), platform);
        });
        built = co_await building;
    } catch (...) {
        error = std::current_exception();
    }
    SensitiveUtil& self = instance();
    // If other sources were requested during the build, _pendingMatcher now belongs to that newer
    // build. This result then still goes to its own callers but does not replace the cache.
    if (self._epoch == epoch && self._pendingMatcher == build) {
        self._pendingMatcher.reset();
        if (!error) {
            self._matcher = built;
            self._matcherSources = sources;
        }
    }
    // The waiters hear of the result only after the members are settled, so one that asks again at
    // once meets the new state. On failure they get the error through the completion, and this
    // caller gets it by the rethrow.
    if (error) {
        build->fail(error);
        std::rethrow_exception(error);
    }
    build->complete(built);
    co_return built;
}

QCoro::Task<SensitiveWordScan> SensitiveUtil::scan(std::shared_ptr<const SensitiveWordMatcher> matcher, QString text) {
    // The worker holds its own reference to the matcher, so replacing the cached one during a scan
    // does not affect it.
    QFuture<SensitiveWordScan> scanning =
        QtConcurrent::run([matcher, text] { return SensitiveWordScan::full(*matcher, text); });
    SensitiveWordScan result = co_await scanning;
    co_return result;
}

QCoro::Task<QList<RichTextAnnotation>> SensitiveUtil::detectSensitive(QString text, QStringList cloud,
                                                                      QStringList own, bool useBuiltin,
                                                                      bool usePlatform) {
    // Returns before any source is touched, so an empty text cannot fail on an unreadable list.
    if (text.isEmpty()) {
        co_return QList<RichTextAnnotation>{};
    }
    // Filled by position: cloud comes before own, and as both are string lists, swapping them
    // would still compile.
    SensitiveWordSources sources{cloud, own, useBuiltin, usePlatform};
    QCoro::Task<std::shared_ptr<const SensitiveWordMatcher>> building = matcher(sources);
    std::shared_ptr<const SensitiveWordMatcher> m = co_await std::move(building);
    QCoro::Task<SensitiveWordScan> scanning = scan(m, text);
    const SensitiveWordScan result = co_await std::move(scanning);
    co_return result.annotations(highlightStyle());
}
