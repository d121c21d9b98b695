#pragma once
// Keeps the one proofreading request in flight in the settings store, so that it is found
// again after a restart. Writes run one at a time in call order; a failed write fails only
// its own caller and neither blocks nor reorders the later ones.
#include "data/local/sqlite/async_primitives.h"
#include "entity/correction/correction_pending_entity.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class CorrectionCurrentTaskStore {
public:
    using Reader = std::function<QString()>;
    using Writer = std::function<QCoro::Task<void>(QString)>;

    static inline const QString settingsKey = QStringLiteral("correction_v2_current");

    // Over the settings store's key "correction_v2_current"; none removes the key.
    static CorrectionCurrentTaskStore settings();
    static CorrectionCurrentTaskStore _(Reader reader, Writer writer);

    // The stored record; none when the text is empty, not a JSON object or does not convert.
    std::optional<CorrectionPendingEntity> read() const;
    // Stores the record's JSON text, or the empty text for none; completes when this write
    // is done and fails when it failed.
    QCoro::Task<void> save(std::optional<CorrectionPendingEntity> record);

private:
    CorrectionCurrentTaskStore(Reader reader, Writer writer);
    static QCoro::Task<void> _write(Writer writer, tvlo::db::AsyncCompletion<void> previous,
                                    tvlo::db::AsyncCompletion<void> done, QString text);

    Reader _reader;
    Writer _writer;
    tvlo::db::AsyncCompletion<void> _writeChain;
};
