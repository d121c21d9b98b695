// Whether one book, bookshelf group or memo note is visible now, and the ids of targets
// through identity repairs.
#include "data/local/tb_base.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_backend.h"

#include <stdexcept>

namespace {
const char* const kVisibilityUnsupportedType = "不支持的显隐类型";
} // namespace

// The comparison is exact and case-sensitive, and an unknown type throws instead of passing
// through, so resolveId never looks up an id under an unsupported kind.
QString ContentVisibilityPolicy::identityKind(const QString& targetType) {
    if (targetType == QLatin1String(ContentVisibilityKind::book)) {
        return QStringLiteral("book");
    }
    if (targetType == QLatin1String(ContentVisibilityKind::bookGroup)) {
        return QStringLiteral("group");
    }
    if (targetType == QLatin1String(ContentVisibilityKind::memoNote)) {
        return QStringLiteral("memoNote");
    }
    throw std::invalid_argument(kVisibilityUnsupportedType);
}

QString ContentVisibilityPolicy::resolveId(const QString& targetType, const QString& id) {
    return SyncUtil::resolveIdentity(identityKind(targetType), id);
}

QCoro::Task<bool> ContentVisibilityServiceBackend::isVisible(QString targetType, QString id) {
    // Comes first because it throws for an unsupported type, which keeps such a string from being
    // joined into the SQL below as a table name.
    const QString resolved = ContentVisibilityPolicy::resolveId(targetType, id);
    const bool memo = targetType == QLatin1String(ContentVisibilityKind::memoNote);
    // Groups share the books switch; only memo notes follow the memo one.
    const ContentVisibilityScope scope = memo ? ContentVisibilityPreferences::memos() : ContentVisibilityPreferences::books();
    const std::string type = targetType.toStdString();
    // A trashed item still counts: only hiding and removal for good make it invisible.
    const std::string condition =
        type == ContentVisibilityKind::book ? scope.bookCondition("main") : scope.itemCondition(type, "main.id");
    // The conditions were built with "main" and "main.id", so the alias here has to keep that
    // name. The id is bound as a value, and a row that is missing or expunged yields false.
    const std::string sql =
        "SELECT 1 FROM " + type + " main WHERE main.id=? AND main.expunged=0 AND " + condition + " LIMIT 1";
    const TBBase base;
    const TBBase::SqlRows rows = co_await base.rawQuery(sql, tvlo::db::sqlArgs(JsonUtil::s(resolved)));
    co_return !rows.empty();
}
