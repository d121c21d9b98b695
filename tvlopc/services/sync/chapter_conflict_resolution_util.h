#pragma once
// Ends chapter conflicts: for one chapter or all of them the writer keeps the local text or
// takes the cloud copy. The chapters are protected from editor saves while the decision is
// written and the open editor reloads them; a sync then sends the decision to the server.
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

enum class ChapterConflictResolutionStatus { resolved, noConflict, cloudUnavailable, failed };

struct ChapterConflictResolutionResult {
    ChapterConflictResolutionStatus status = ChapterConflictResolutionStatus::failed;
};

// The fixed order of one resolution: mark the chapters, write the decision, reload the views
// while they are still marked, unmark, then sync. False when apply reported failure; the marks
// are lowered again on every path, also when a step throws.
class ChapterConflictResolutionSequence {
public:
    using Mark = std::function<void(const QSet<QString>&)>;
    static QCoro::Task<bool> run(Mark begin, QSet<QString> ids, Mark end,
                                 std::function<QCoro::Task<bool>()> apply,
                                 std::function<QCoro::Task<void>(QSet<QString>)> reload,
                                 std::function<QCoro::Task<void>()> afterSync);
};

class ChapterConflictResolutionUtil {
public:
    // Keep local true keeps the local text, false takes the cloud copy; no chapterId resolves
    // every chapter in conflict.
    static QCoro::Task<ChapterConflictResolutionResult>
    _resolve(bool keepLocal, std::optional<QString> chapterId = std::nullopt);
};
