#pragma once
// A chapter changed on two devices: its local and cloud versions as a diff, and the choice
// which one stays. The resolution is the sync engine's; the dialog shows its outcome.
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/chapter_entity.h"
#include "services/sync/chapter_conflict_resolution_util.h"
#include "widget/dialog_frame.h"

#include <functional>
#include <qcoro/qcorotask.h>

class ChapterDiffPanel;

// What both conflict dialogs share: the resolution they call (replaceable in tests), the
// bottom bar and the messages of an outcome.
class ConflictChapterResolution {
public:
    using Resolver = std::function<QCoro::Task<ChapterConflictResolutionResult>(bool keepLocal,
                                                                                std::optional<QString> chapterId)>;
    static Resolver& resolver();
    static QCoro::Task<ChapterConflictResolutionResult> resolve(bool keepLocal, std::optional<QString> chapterId);
    // The resolution under the delayed "处理冲突中" indicator; an error counts as failed.
    static QCoro::Task<ChapterConflictResolutionResult> runWithLoading(bool keepLocal, std::optional<QString> chapterId);
    // Whether a dialog's content still lies in the overlay, not closing or gone.
    static bool isShown(QWidget* content);
    static void remap(ChapterEntity& chapter, const SyncIdentityRepairResult& result);
    // "保留本地版本" (secondary) and "替换为云端版本" (destructive), right-aligned, 72 high. For a
    // chapter deleted here: "保留删除" (secondary) and "恢复云端版本" (primary).
    static QWidget* bottomBar(std::function<void()> keepLocal, std::function<void()> takeCloud,
                              bool deletedHere = false);
    // Asks, then runs the action on "确定".
    static void confirm(const QString& title, const QString& text, std::function<void()> onConfirm);
    static constexpr const char* cloudUnavailableText = "无法获取云端版本，请检查网络后重试";
    static constexpr const char* failedText = "处理冲突失败，请重试";
};

class ConflictChapterDialog : public DialogCard {
    Q_OBJECT
public:
    using Reload = std::function<QCoro::Task<void>()>;

    // Centred over a 25 % black mask that a click does not close. A local chapter deleted for
    // good (expunged) is a conflict of its own kind: the dialog names the book and chapter and
    // sets "本地已删除" against the cloud version's text.
    static ConflictChapterDialog* show(ChapterEntity local, ChapterEntity cloud, Reload onResolved,
                                       QString bookName = QString());
    ~ConflictChapterDialog() override;

    const ChapterEntity& local() const { return _local; }
    const ChapterEntity& cloud() const { return _cloud; }
    ChapterDiffPanel* diffPanel() const { return _diff; }
    bool isBusy() const { return _busy; }
    bool isDeletedHere() const { return _local.expunged == 1; }
    // "《书名》 · 章节名", the fallbacks for blank names included.
    QString headline() const;

    void showKeepLocalConfirm();
    void showTakeCloudConfirm();
    void showHelp();
    QCoro::Task<void> _handleConflict(bool keepLocal);
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);

private:
    ConflictChapterDialog(ChapterEntity local, ChapterEntity cloud, Reload onResolved, QString bookName);
    QWidget* deletionHeader(QWidget* frame);

    ChapterEntity _local;
    ChapterEntity _cloud;
    QString _bookName;
    Reload _onResolved;
    ChapterDiffPanel* _diff = nullptr;
    bool _busy = false;
};
