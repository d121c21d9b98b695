/*
 * Fills the random-name table from a CSV resource and lets callers that arrive meanwhile share one
 * load. ensureInitialized puts a completion into rnuHeld and starts rnuDrive, which runs
 * _initialize and then completes or fails it for its waiters. _initialize counts the rows, parses
 * the asset and replaces the table inside a transaction. The held load and the asset override are
 * plain statics without a lock, so calls belong on one thread.
 */
#include "services/name/random_name_util.h"

#include "data/local/mapper/name/db_random_name.h"
#include "data/local/mapper/name/name_db.h"
#include "data/local/sqlite/async_primitives.h"
#include "platform/clock/clock.h"
#include "utils/log_util.h"

#include <QFile>
#include <algorithm>
#include <vector>
#include <memory>
#include <stdexcept>

namespace {

const QString& rnuShippedAsset() {
    static const QString path = QStringLiteral(":/assets/other/random_name.csv");
    return path;
}

QString& rnuAssetOverride() {
    static QString path;
    return path;
}

using RnuLoad = tvlo::db::AsyncCompletion<void>;

// The held load; shared so that a reset during a load leaves its waiters intact.
std::shared_ptr<RnuLoad>& rnuHeld() {
    static std::shared_ptr<RnuLoad> held;
    return held;
}

QString rnuErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

QCoro::Task<void> rnuInsertAll(tvlo::db::SqlTransaction* txn, QList<RandomNameEntity> rows) {
    // The old rows go first, or a partly filled table would keep them beside the new ones. Inserts
    // then run in slices: 450 rows go in as 200, 200 and 50.
    co_await txn->change("DELETE FROM random_name", {});
    for (qsizetype start = 0; start < rows.size(); start += RandomNameUtil::insertSliceSize) {
        const qsizetype end = std::min<qsizetype>(rows.size(), start + RandomNameUtil::insertSliceSize);
        QCoro::Task<void> inserting = DBRandomName::createRandomSlice(rows.mid(start, end - start), txn);
        co_await std::move(inserting);
    }
}

} // namespace

namespace {

// Runs one load into the held completion; a failed load is dropped before its waiters resume.
QCoro::Task<void> rnuDrive(std::shared_ptr<RnuLoad> load) {
    std::exception_ptr error;
    try {
        co_await RandomNameUtil::_initialize();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // After resetForTesting a newer load may be held; an older one that fails late must not
        // drop it.
        if (rnuHeld() == load) {
            // Has to precede fail: a waiter resumed there may call ensureInitialized at once and
            // must get a new load, not this failed one.
            rnuHeld().reset();
        }
        load->fail(error);
    } else {
        load->complete();
    }
}

} // namespace

void RandomNameUtil::initData() {
    // Nobody awaits this task, so the error has to be caught inside it. The lambda captures
    // nothing because its closure object is gone after this statement, while the coroutine may
    // still be running.
    [[maybe_unused]] auto started = []() -> QCoro::Task<void> {
        try {
            co_await RandomNameUtil::ensureInitialized();
        } catch (...) {
            LogUtil::e(QStringLiteral("初始化随机取名失败：") + rnuErrorText(std::current_exception()),
                       std::nullopt, false);
        }
    }();
}

QCoro::Task<void> RandomNameUtil::ensureInitialized() {
    std::shared_ptr<RnuLoad> load = rnuHeld();
    if (!load) {
        load = std::make_shared<RnuLoad>();
        // Stored before rnuDrive starts, since a QCoro task runs at once up to its first
        // suspension. A load failing before that would otherwise be stored after its own clean-up
        // and stay held.
        rnuHeld() = load;
        [[maybe_unused]] auto driving = rnuDrive(load);
    }
    co_await *load;
}

QList<RandomNameEntity> RandomNameUtil::parseRows(const QString& text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    QList<RandomNameEntity> out;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char(','));
        // The split knows no quoting: a content that itself contains a comma makes six fields, and
        // its line is skipped.
        if (fields.size() != 5) {
            continue;
        }
        const QString content = fields.at(4).trimmed();
        if (content.isEmpty()) {
            continue;
        }
        RandomNameEntity row;
        row.type = fields.at(0).trimmed();
        row.location = fields.at(1).trimmed();
        row.category = fields.at(2).trimmed();
        row.condition = fields.at(3).trimmed();
        row.content = content;
        out.append(row);
    }
    return out;
}

QString RandomNameUtil::elapsedMessage(qint64 ms) {
    return QStringLiteral("插入原始数据完成，耗时:%1秒").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 4);
}

void RandomNameUtil::setAssetPathForTesting(const QString& path) {
    rnuAssetOverride() = path;
}

void RandomNameUtil::resetForTesting() {
    rnuHeld().reset();
}

QCoro::Task<void> RandomNameUtil::_initialize() {
    const qint64 totalRow = co_await DBRandomName::getTotalRow();
    // Exactly 30,000 rows still reloads; 30,001 does not.
    if (totalRow > reloadThreshold) {
        co_return;
    }
    LogUtil::d(QStringLiteral("totalRow=%1").arg(totalRow));
    const QString path = rnuAssetOverride().isEmpty() ? rnuShippedAsset() : rnuAssetOverride();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("无法读取随机取名词库");
    }
    const QList<RandomNameEntity> rows = parseRows(QString::fromUtf8(file.readAll()));
    // Checked before the transaction, so an asset without usable rows leaves the present table as
    // it is.
    if (rows.isEmpty()) {
        throw std::runtime_error("随机取名词库为空");
    }
    LogUtil::d(QStringLiteral("随机名字原始数据条数: %1").arg(rows.size()));
    const qint64 startedMs = Clock::instance().nowMs();
    std::shared_ptr<tvlo::db::SqliteDatabase> db = co_await NameDB::instance().db();
    std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action = [rows](tvlo::db::SqlTransaction& txn) {
        return rnuInsertAll(&txn, rows);
    };
    co_await db->transaction(std::move(action));
    LogUtil::d(elapsedMessage(Clock::instance().nowMs() - startedMs));
}
