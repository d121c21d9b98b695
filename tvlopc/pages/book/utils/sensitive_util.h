#pragma once
// The process-wide source of sensitive-word detection: the built-in list and the large
// novel-platform index (both read from the shipped assets on first need and kept for the
// process), and the matcher of the sources in use, rebuilt on a worker only when a source or
// switch changes. Detection of a whole text runs on a worker too.
#include "data/local/sqlite/async_primitives.h"
#include "pages/book/utils/sensitive_word_scan.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <qcoro/qcorotask.h>

struct SensitiveWordSources {
    QStringList cloud;
    QStringList own;
    bool builtin = false;
    bool platform = false;
    bool operator==(const SensitiveWordSources&) const = default;
};

class SensitiveUtil {
public:
    static SensitiveUtil& instance();
    // Opaque orange (0xFF9800) at opacity 0.35 as the background.
    static TextStyle highlightStyle();

    // The sensitive-word annotations of the text, numbered in text order. Fails when a word
    // list cannot be read or the index cannot be built; nothing is kept then.
    QCoro::Task<QList<RichTextAnnotation>> detectSensitive(QString text, QStringList cloud, QStringList own,
                                                           bool useBuiltin, bool usePlatform);
    // The matcher of the sources; concurrent callers for the same sources share one build.
    QCoro::Task<std::shared_ptr<const SensitiveWordMatcher>> matcher(SensitiveWordSources sources);
    // The matcher of exactly these sources when it is built, else null (never waits).
    std::shared_ptr<const SensitiveWordMatcher> readyMatcher(const SensitiveWordSources& sources) const;
    // A whole text scanned on a worker.
    static QCoro::Task<SensitiveWordScan> scan(std::shared_ptr<const SensitiveWordMatcher> matcher, QString text);

    // Tests: other asset files, and a fresh instance state (caches and counters).
    void setAssetPathsForTesting(const QString& builtin, const QString& platform);
    void resetForTesting();
    int platformReads() const { return _platformReads; }
    int platformBuilds() const { return _platformBuilds; }
    int builtinReads() const { return _builtinReads; }

private:
    SensitiveUtil();
    QStringList _getSensitiveList();
    QCoro::Task<std::shared_ptr<const SensitiveWordIndex>> _getNovelPlatformIndex();
    QCoro::Task<void> _loadNovelPlatformIndex(
        std::shared_ptr<tvlo::db::AsyncCompletion<std::shared_ptr<const SensitiveWordIndex>>> load);

    QString _builtinPath;
    QString _platformPath;
    QStringList _builtinList;
    std::shared_ptr<tvlo::db::AsyncCompletion<std::shared_ptr<const SensitiveWordIndex>>> _platformLoad;
    SensitiveWordSources _matcherSources;
    std::shared_ptr<const SensitiveWordMatcher> _matcher;
    SensitiveWordSources _pendingSources;
    std::shared_ptr<tvlo::db::AsyncCompletion<std::shared_ptr<const SensitiveWordMatcher>>> _pendingMatcher;
    int _platformReads = 0;
    int _platformBuilds = 0;
    int _builtinReads = 0;
    int _epoch = 0;
};
