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

    // A cursor kept under its own feature name: 0 without a row. raiseLastUsn never moves it
    // back; deleteByPrefix drops every row whose name starts with the prefix.
    QCoro::Task<qint64> findLastUsn(std::string feature);
    QCoro::Task<void> raiseLastUsn(std::string feature, qint64 usn);
    QCoro::Task<void> deleteByPrefix(std::string prefix);
};
