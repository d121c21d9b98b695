// A kept pane: its page went while its save kept failing, and it waits off screen for a later
// flush. It writes only over the row its texts were based on; over a row that moved on since,
// its texts go into a history snapshot instead. A pane that opens the same chapter over that
// very row takes the unsaved texts over.
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_chapter_history.h"
#include "pages/book/logics/editor_body_tab_logic.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

std::optional<ChapterTextBase> EditorBodyTabLogic::_keptSaveBase() const {
    if (!_savesOverBaseOnly || !_currentChapter) {
        return std::nullopt;
    }
    return ChapterTextBase{_storedTitle, _storedContent};
}

QCoro::Task<void> EditorBodyTabLogic::_storeKeptTextsAsHistory(tvlo::db::SqlTransaction& txn, QString chapterId,
                                                               QString title, QString content, qint64 wordCount) {
    TBChapterHistory histories(&txn);
    HistoryEntity snapshot;
    snapshot.chapterId = chapterId;
    snapshot.title = title;
    snapshot.content = content;
    snapshot.wordCount = wordCount;
    QCoro::Task<qint64> creating = histories.createHistory(snapshot);
    co_await std::move(creating);
    QCoro::Task<int> trimming = histories.clearExcessHistory(chapterId, TBChapterHistory::maxHistoryCount);
    co_await std::move(trimming);
}

void EditorBodyTabLogic::_afterKeptTextsStoredAsHistory(const QString& chapterId) {
    LogUtil::w(QStringLiteral("章节已有更新的内容，未保存的修改已存为历史备份: chapterId=") + chapterId);
    HUDUtil::showToast(QString::fromUtf8(EditorBodyTabText::keptAsHistory));
    if (currentChapterId() == chapterId) {
        // Nothing is left to write from here: the texts are in the snapshot.
        _storedTitle = _currentChapter->title.value();
        _storedContent = _currentChapter->content;
        _storedPosition = _currentChapter->lastInputPosition;
    }
}

bool EditorBodyTabLogic::holdsKeptTextsOver(const EditorBodyTabLogic& opened) const {
    return _savesOverBaseOnly && !_closed && _currentChapter && opened._currentChapter &&
           currentChapterId() == opened.currentChapterId() && _hasLocalEdit() && !_saveRunning &&
           _storedTitle == opened._storedTitle && _storedContent == opened._storedContent;
}

void EditorBodyTabLogic::takeKeptTextsOf(EditorBodyTabLogic& kept) {
    if (&kept == this || _savesOverBaseOnly || !kept.holdsKeptTextsOver(*this)) {
        return;
    }
    const QString title = kept._currentChapter->title.value();
    const QString content = kept._currentChapter->content;
    // The kept pane has nothing left to write; this one writes the texts as typed here.
    kept._storedTitle = title;
    kept._storedContent = content;
    kept._storedPosition = kept._currentChapter->lastInputPosition;
    kept._saveTimer.reset();
    if (_titleController.text() != title) {
        _titleController.setText(title);
    }
    if (_contentController.text() != content) {
        _contentController.setText(content);
    }
}
