// The memo page's trash mode: trashed notes with their deletion time and retention, viewed
// read-only, restored, deleted for good one by one or all at once.
#include "data/local/mapper/writer/tb_memo_note.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/widgets/bookshelf_tool_button.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/utils/memo_date_group_util.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_group_bar.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>

namespace {
// Shared by the deletion of one note and the emptying of the trash.
const QString memoTrashDeleteFailed = QStringLiteral("删除失败，请稍后重试");

// A plain text button: the label in the accent colour, or red for a dangerous action.
class MemoTrashTextButton : public QLabel {
public:
    MemoTrashTextButton(const QString& label, bool danger, std::function<void()> onTap)
        : QLabel(label), _danger(danger), _onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("memoTrashTextButton"));
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setContentsMargins(12, 6, 12, 6);
        QFont f = font();
        f.setPixelSize(14);
        setFont(f);
        // The colour is looked up inside the callback and not captured once, so each run takes the
        // one of the current theme.
        ThemeUtil::follow(this, [this] {
            QPalette pal = palette();
            pal.setColor(QPalette::WindowText, _danger ? ThemeUtil::errorColor() : ThemeUtil::accentColor());
            setPalette(pal);
        });
    }

protected:
    // Acts on release, and only inside the label: pressing, dragging off and letting go does
    // nothing. _onTap is tested because calling an empty std::function throws.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap) _onTap();
    }

private:
    bool _danger;
    std::function<void()> _onTap;
};

class MemoTrashBar : public QWidget {
public:
    MemoTrashBar() { setFixedHeight(52); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::containerColor());
        // Drawn after the background, which would cover it otherwise. The bar's layout has a top
        // margin of 1 that keeps its buttons off this line.
        p.fillRect(QRect(0, 0, width(), 1), ThemeUtil::containerSeparatorColor());
    }
};
} // namespace

QWidget* MemoPage::_memoTrashTopBarWidget() {
    // The callbacks below hold the page through a QPointer, so a click handled after the page has
    // gone does nothing.
    QPointer<MemoPage> self(this);
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("memoTrashTopBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 8, 20, 8);
    row->addWidget(new WorkspaceBackTitle(QStringLiteral("条目回收"), [self] {
        if (self) ErrorZone::spawn(self->_exitTrashMode());
    }));
    row->addStretch(1);
    row->addWidget(_cleanTrashBtnWidget());
    return bar;
}

QWidget* MemoPage::_cleanTrashBtnWidget() {
    QPointer<MemoPage> self(this);
    MouseHover* clean = BookshelfToolButton::create(QStringLiteral("清空回收站"), QStringLiteral("assets/svgs/clear.svg"),
                                                    &ThemeUtil::titleColor, {}, [self] {
                                                        if (self) self->_showCleanTrashDialog();
                                                    });
    clean->setObjectName(QStringLiteral("memoCleanTrashButton"));
    return clean;
}

// Builds the bar hidden and keeps it in _trashPreviewBar. _refreshModeViews shows it once a
// trashed note is open.
QWidget* MemoPage::_trashPreviewWidget() {
    QPointer<MemoPage> self(this);
    _trashPreviewBar = new MemoTrashBar();
    _trashPreviewBar->setObjectName(QStringLiteral("memoTrashPreviewBar"));
    auto* row = new QHBoxLayout(_trashPreviewBar);
    row->setContentsMargins(16, 1, 16, 0);
    row->addStretch(1);
    row->addWidget(new MemoTrashTextButton(QStringLiteral("恢复"), false, [self] {
        // The open note is looked up at the click, since the bar outlasts the notes it is shown
        // for. It is passed by value, so clearing the editor during the restore leaves the task's
        // copy intact.
        if (self && self->_currentNote) ErrorZone::spawn(self->_restoreNote(*self->_currentNote));
    }));
    row->addWidget(new MemoTrashTextButton(QStringLiteral("彻底删除"), true, [self] {
        if (self && self->_currentNote) self->_showHardDeleteDialog(*self->_currentNote);
    }));
    _trashPreviewBar->hide();
    return _trashPreviewBar;
}

// Brings the widgets in line with _isTrashMode, the group list and the open note. Each widget is
// tested first, so the call also works while some of them do not exist yet.
void MemoPage::_refreshModeViews() {
    if (_topBarStack) _topBarStack->setCurrentIndex(_isTrashMode ? 1 : 0);
    if (_groupBar) {
        _groupBar->setVisible(!_isTrashMode);
        // The first chip carries no id and the second an empty one. _selectedGroupId uses the same
        // two values, so they must stay distinct.
        QList<MemoGroupBar::Chip> chips{{QStringLiteral("全部"), std::nullopt, _allNoteCount},
                                        {QStringLiteral("未分组"), QString(), _ungroupedNoteCount}};
        for (const MemoGroupEntity& g : _groupList) chips.append({g.name, g.id.value(), g.noteCount});
        _groupBar->setChips(chips, _selectedGroupId);
    }
    if (_titleRow) _titleRow->setVisible(!_isTrashMode);
    if (_toolbarRow) _toolbarRow->setVisible(!_isTrashMode);
    // The bar's actions need a note, so trash mode alone does not show it.
    if (_trashPreviewBar) _trashPreviewBar->setVisible(_isTrashMode && _currentNote.has_value());
}

QString MemoPage::_trashPreviewLine(const MemoNoteEntity& note) const {
    return QStringLiteral("删除于 ") + MemoDateGroupUtil::listTimeLabel(note.deletedAt) + QStringLiteral("  ") +
           MemoNoteListUtil::previewText(note.plainText);
}

QCoro::Task<void> MemoPage::_enterTrashMode() {
    if (_isTrashMode) co_return;
    QPointer<MemoPage> self(this);
    const int g = ++_transitionGeneration;
    // The open note is left first. If that is refused, the page stays in normal mode with the note
    // as it was.
    QCoro::Task<bool> leaving = _leaveCurrentNote(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    // Switched before the clean-up, so the page already stands empty in trash mode while that
    // runs.
    _setTrashModeShown(true);
    // Held through a failed clean-up too, and never touching a page that went meanwhile.
    struct Entering {
        QPointer<MemoPage> page;
        explicit Entering(MemoPage* p) : page(p) { page->_enteringTrash = true; }
        ~Entering() {
            if (page) page->_enteringTrash = false;
        }
    } entering(this);
    // Comes before the reload, so that the list is read after the clean-up has done its work.
    QCoro::Task<void> cleaning = TrashUtil::instance().checkTrashData();
    co_await cleaning;
    // The user may have left the trash during the clean-up. _exitTrashMode then does its own
    // reload, and a second one is not needed.
    if (!self || !_isTrashMode) co_return;
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

// The one place that switches modes. The mode is set first because the refreshes below read it.
// Selection, open note and list are dropped, so nothing from the old mode can be seen or acted on
// before the caller reloads the data.
void MemoPage::_setTrashModeShown(bool trash) {
    _isTrashMode = trash;
    _isBatchMode = false;
    _selectedNoteIds.clear();
    _clearCurrentNoteEditor();
    _noteList.clear();
    _refreshNoteList();
    _refreshEditorPanel();
}

QCoro::Task<void> MemoPage::_exitTrashMode() {
    _setTrashModeShown(false);
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

// Takes the note by value, because a coroutine's reference to the page's open note would dangle
// once the editor is cleared.
QCoro::Task<void> MemoPage::_restoreNote(MemoNoteEntity note) {
    QPointer<MemoPage> self(this);
    TBMemoNote notes;
    QCoro::Task<int> restoring = notes.restoreMemoNote(note.id.value());
    co_await restoring;
    if (!self) co_return;
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("恢复成功")));
    // Returns to normal mode, as the restored note no longer belongs in the list shown here.
    QCoro::Task<void> leaving = _exitTrashMode();
    co_await leaving;
}

void MemoPage::_showHardDeleteDialog(MemoNoteEntity note) {
    QPointer<MemoPage> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("彻底删除备忘录");
    alert.content = QStringLiteral("彻底删除后无法恢复，是否确认删除？");
    // The lambda holds its own copy of the note, so confirming deletes the note the dialog was
    // opened for, whatever is open by then.
    alert.onConfirm = [self, note] {
        if (self) ErrorZone::spawn(self->_hardDelete(note));
    };
    alert.show();
}

// Deletes without a toast or reload and only reports the result, leaving both to the caller.
QCoro::Task<bool> MemoPage::_hardDeleteSilently(MemoNoteEntity note) {
    QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteMemo(note);
    const bool ok = co_await deleting;
    co_return ok;
}

QCoro::Task<void> MemoPage::_hardDelete(MemoNoteEntity note) {
    QPointer<MemoPage> self(this);
    QCoro::Task<bool> deleting = _hardDeleteSilently(note);
    const bool ok = co_await deleting;
    if (!self) co_return;
    ErrorZone::spawn(HUDUtil::showToast(ok ? QStringLiteral("删除成功") : memoTrashDeleteFailed));
    // Done after a failure too, so the page again shows what the database holds.
    _clearCurrentNoteEditor();
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

void MemoPage::_showCleanTrashDialog() {
    // With nothing listed there is nothing to confirm, and the dialog is not shown.
    if (_noteList.isEmpty()) return;
    QPointer<MemoPage> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("清空回收站");
    alert.content = QStringLiteral("将彻底删除回收站内的所有备忘录，删除后无法恢复，是否确认清空？");
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_cleanTrash());
    };
    alert.show();
}

QCoro::Task<void> MemoPage::_cleanTrash() {
    QPointer<MemoPage> self(this);
    // A copy, because a reload during the awaits may replace _noteList while the loop is still
    // going through it.
    const QList<MemoNoteEntity> notes = _noteList;
    HUDLoadingArgs args;
    args.msg = QStringLiteral("清空中");
    ErrorZone::spawn(HUDUtil::showLoading(args));
    bool allDeleted = true;
    for (const MemoNoteEntity& note : notes) {
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteMemo(note);
        const bool ok = co_await deleting;
        // One failure does not stop the rest. With three notes of which the second fails, the
        // value goes true, false, false, yet the third is still deleted. The toast then reports
        // the failure.
        allDeleted = allDeleted && ok;
    }
    // Shown before the page is checked: the result matters to the user, and the loading display
    // has to give way, even if the page was closed meanwhile.
    ErrorZone::spawn(HUDUtil::showToast(allDeleted ? QStringLiteral("清空成功") : memoTrashDeleteFailed));
    if (!self) co_return;
    _clearCurrentNoteEditor();
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

QWidget* MemoPage::topBarStack() const { return _topBarStack; }
