#pragma once
// feature_sync_state: per feature added to sync later, whether its first full pull is done
// (and, for content visibility, its own cursor lastUsn).
#include "data/local/tb_base.h"

class TBFeatureSyncState : public TBBase {
public:
    using TBBase::TBBase;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    QCoro::Task<bool> isInitialized(std::string feature);
    // Replaces the feature's row as a whole: lastUsn returns to 0.
    QCoro::Task<qint64> markInitialized(std::string feature);
};
