/*
 * Chooses which chapter time a catalog row shows and stores that choice. format() reads the
 * preference on each call, so a redraw after the change signal is enough to show the new one.
 */
#include "pages/book/utils/book_menu_time_util.h"

#include "data/account/account_session_state.h"
#include "utils/hive/hive_util.h"
#include "utils/time_util.h"

BookMenuTimeChanges& BookMenuTimeUtil::changes() {
    // Never deleted, so it stays valid for listeners during static destruction.
    static BookMenuTimeChanges* notifier = new BookMenuTimeChanges();
    return *notifier;
}

bool BookMenuTimeUtil::showCreatedAt() {
    if (!HiveUtil::isInitialized()) return false;
    return HiveUtil().getBool(QString::fromLatin1(showCreatedAtKey), false);
}

QString BookMenuTimeUtil::format(const ChapterEntity& chapter) {
    const bool created = showCreatedAt();
    const qint64 ms = created ? chapter.createdAt : chapter.updatedAt;
    // A missing time does not fall back to the other one: with createdAt 0 and a valid updatedAt,
    // the creation view still says unknown.
    if (ms > 0) return TimeUtil::dateTimeStr(ms);
    return created ? QStringLiteral("创建时间未知") : QStringLiteral("修改时间未知");
}

QCoro::Task<bool> BookMenuTimeUtil::setShowCreatedAt(bool value, int generation) {
    if (generation != AccountSessionState::instance().generation()) co_return false;
    co_await HiveUtil().setBool(QString::fromLatin1(showCreatedAtKey), HiveValue(value));
    // Raised after the write, so redrawn rows read the new value; a write that throws skips it.
    changes().raise();
    co_return true;
}
