#pragma once
// book_sync: the one server update sequence number up to which the account's writing data
// has been synchronised.
#include "data/local/tb_base.h"

class TBSync : public TBBase {
public:
    using TBBase::TBBase;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    QCoro::Task<qint64> getTotalRow();
    // Creates the row (lastSyncUsn 0) when the table is empty.
    QCoro::Task<void> tryCreateSyncUsn();
    QCoro::Task<qint64> findLastSyncUsn();
    // Stores the value as given on every row; callers never move it backwards.
    QCoro::Task<int> updateSyncUsn(qint64 usn);
};
