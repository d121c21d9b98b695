/*
 * Compares the pictures stored for a note with the ones its Delta names. The clean-up builds a
 * keep set from the parsed body and the clipboard, deletes the remaining rows in one transaction,
 * and hands the deleted entities to the file removal once the commit has succeeded. The drawing
 * side uses the same parser the other way round, adding rows that the body names but the note does
 * not own.
 */
#include "pages/memo/logics/memo_asset_reference_logic.h"

#include "data/local/mapper/writer/tb_memo_asset.h"
#include "pages/memo/utils/memo_image_reference_util.h"
#include "services/trash/trash_util.h"
#include "utils/log_util.h"
#include "platform/rich_text/rich_text_editor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

// Gives an empty list when the clipboard has no data object or no Delta format, so plain text or a
// bare image adds nothing to the keep set. A Delta found there goes through the same parser as a
// note body.
QStringList MemoAssetReferenceLogic::clipboardAssetIds() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const QString type = QString::fromLatin1(RichTextEditor::deltaMimeType);
    if (!data || !data->hasFormat(type)) return {};
    return MemoImageReferenceUtil::parse(QString::fromUtf8(data->data(type))).assetIds();
}

QCoro::Task<bool> MemoAssetReferenceLogic::reconcileRemovedAssets(QString contentDelta, QString noteId) {
    const MemoImageReferenceParseResult parsed = MemoImageReferenceUtil::parse(contentDelta);
    if (!parsed.isValid) {
        LogUtil::w(QStringLiteral("备忘录正文 Delta 解析失败，已跳过图片资源清理: noteId=") + noteId);
        co_return false;
    }
    const QStringList ids = parsed.assetIds();
    QSet<QString> referenced(ids.begin(), ids.end());
    // A picture cut from this note waits on the clipboard to be pasted into another one.
    for (const QString& id : clipboardAssetIds()) referenced.insert(id);
    // Shared with the transaction lambda, whose by-value captures are const, so the rows it
    // collects can be read here after the commit.
    auto removed = std::make_shared<QList<MemoAssetEntity>>();
    auto action = [noteId, referenced, removed](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBMemoAsset assets(&txn);
        MemoAssetListFilter filter;
        filter.noteId = noteId;
        filter.isExpunged = false;
        QCoro::Task<QList<MemoAssetEntity>> listing = assets.findMemoAssetList(filter);
        const QList<MemoAssetEntity> live = co_await listing;
        for (const MemoAssetEntity& a : live) {
            if (referenced.contains(a.id.value())) continue;
            QCoro::Task<bool> asking = assets.isShownByOtherNote(a.id.value(), noteId);
            const bool shown = co_await asking;
            if (shown) continue; // pasted into another note, which shows it now
            // Both marks must be unset: a row with usn 0 but a non-empty qiniuKey passes false
            // here.
            const bool neverSynced = a.usn == 0 && a.qiniuKey.isEmpty();
            QCoro::Task<int> deleting = assets.hardDeleteMemoAsset(a.id.value(), neverSynced);
            co_await deleting;
            removed->append(a);
        }
    };
    QCoro::Task<bool> committing = TBBase::runTransaction(action);
    const bool ok = co_await committing;
    // The files wait for this check because a rollback restores rows but could not bring deleted
    // files back.
    if (!ok) co_return false;
    const QList<MemoAssetEntity> gone = *removed;
    QCoro::Task<void> deleting = TrashUtil::deleteMemoAssetFiles(gone);
    co_await deleting;
    if (!removed->isEmpty()) {
        LogUtil::i(QStringLiteral("已清理%1个正文不再引用的备忘录图片资源: noteId=%2").arg(removed->size()).arg(noteId));
    }
    co_return true;
}

QCoro::Task<QList<MemoAssetEntity>> MemoAssetReferenceLogic::shownAssets(QString contentDelta, QString noteId) {
    TBMemoAsset mapper;
    MemoAssetListFilter filter;
    filter.noteId = noteId;
    filter.isExpunged = false;
    QCoro::Task<QList<MemoAssetEntity>> listing = mapper.findMemoAssetList(filter);
    QList<MemoAssetEntity> out = co_await listing;
    QSet<QString> known;
    for (const MemoAssetEntity& a : std::as_const(out)) known.insert(a.id.value());
    const MemoImageReferenceParseResult parsed = MemoImageReferenceUtil::parse(contentDelta);
    for (const QString& id : parsed.assetIds()) {
        if (known.contains(id)) continue;
        // Recorded before the lookup, so an id the body names twice is queried and appended once.
        known.insert(id);
        QCoro::Task<std::optional<MemoAssetEntity>> finding = mapper.findMemoAsset(id);
        const std::optional<MemoAssetEntity> other = co_await finding;
        if (other && other->expunged == 0) out.append(*other);
    }
    co_return out;
}
