/*
 * Connects the shared trash list's flows to the memo page. buildTopBar creates the list view with
 * its model and keeps it in _view; restoring, deleting and cleaning are forwarded to that view and
 * do nothing while there is none. The model reads its rows from the page's own note list, so the
 * flows and the page work on the same rows. Entering leaves the open note, switches the mode,
 * cleans up and then loads, in that order. Leaving switches the mode back and loads the normal
 * notes.
 */
#include "pages/memo/memo_trash_mode.h"

#include "data/local/mapper/writer/tb_memo_note.h"
#include "event/events.h"
#include "pages/memo/memo_open_note_controller.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/utils/memo_date_group_util.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_bottom_bar.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/trash_list_view.h"
#include "widget/trash_model.h"
#include "widget/workspace_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

namespace {
// The trashed notes as the page's list holds them, read by the page's own load.
class MemoTrashModel final : public TrashModel {
public:
    // The model lives as long as its shared_ptr holders, not as long as the page or the mode, so
    // both are held as QPointer.
    MemoTrashModel(MemoPage& page, MemoTrashMode& mode) : _page(&page), _mode(&mode) {
        texts = Texts::asking(QStringLiteral("恢复条目"), QStringLiteral("彻底删除备忘录"),
                              QStringLiteral("彻底删除后无法恢复，是否确认删除？"), QStringLiteral("清空回收站"),
                              QStringLiteral("将彻底删除回收站内的所有备忘录，删除后无法恢复，是否确认清空？"));
        texts.dismissible = true;
        texts.cleanOnlyWithRows = true;
        texts.restored = QStringLiteral("恢复成功");
        texts.deleted = QStringLiteral("删除成功");
        texts.deleteFailed = QStringLiteral("删除失败，请稍后重试");
        texts.cleaningMessage = QStringLiteral("清空中");
    }

    QCoro::Task<Taking> load() override {
        // Once the trash was left (after a restore) there is nothing of it to read.
        QPointer<MemoPage> page = _page;
        if (!page || !page->isTrashMode()) co_return Taking();
        QCoro::Task<void> reading = page->_loadData();
        co_await std::move(reading);
        // The rows already sit in the page's list, so the Taking has an empty body. A
        // default-built one is returned when there is no trash to show or the page went away
        // during the read.
        co_return page ? Taking([] {}) : Taking();
    }
    // The row accessors below use the page unchecked, so a row must be below this count, which is
    // 0 once the page is gone.
    qsizetype count() const override { return _page ? _page->noteList().size() : 0; }
    std::any item(qsizetype row) const override { return _page->noteList().at(row); }
    QString id(qsizetype row) const override { return _page->noteList().at(row).id.value(); }
    qint64 deletedAt(qsizetype row) const override { return _page->noteList().at(row).deletedAt; }

    QCoro::Task<bool> restore(std::any item) override {
        TBMemoNote notes;
        // The std::any must hold the MemoNoteEntity that item() put there; any other type makes
        // the cast throw std::bad_any_cast.
        QCoro::Task<int> restoring = notes.restoreMemoNote(std::any_cast<MemoNoteEntity>(item).id.value());
        co_await std::move(restoring);
        co_return true;
    }
    QCoro::Task<bool> deleteForGood(std::any item) override {
        // Not a coroutine itself: it passes on the task from TrashUtil, whose bool becomes the
        // result.
        return TrashUtil::instance().hardDeleteMemo(std::any_cast<MemoNoteEntity>(std::move(item)));
    }
    QCoro::Task<void> changed() override {
        // The previewed note may be one of those just removed, so the preview is closed.
        if (_page) _page->openNote().clear();
        co_return;
    }
    QCoro::Task<void> restoredChanged() override {
        QPointer<MemoTrashMode> mode = _mode;
        if (!mode) co_return;
        // Goes out through exit(), so the user ends up in the normal notes and a later load() here
        // reads nothing.
        QCoro::Task<void> leaving = mode->exit();
        co_await std::move(leaving);
    }

private:
    QPointer<MemoPage> _page;
    QPointer<MemoTrashMode> _mode;
};

// The trash's top bar: the back title and "清空回收站"; the page shows the rows it reads.
class MemoTrashTopBar final : public TrashListView {
public:
    MemoTrashTopBar(std::shared_ptr<TrashModel> model, std::function<void()> onBack)
        : TrashListView(std::move(model)) {
        setObjectName(QStringLiteral("memoTrashTopBar"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 8, 20, 8);
        row->addWidget(new WorkspaceBackTitle(QStringLiteral("条目回收"), std::move(onBack)));
        row->addStretch(1);
        QPointer<MemoTrashTopBar> self(this);
        MouseHover* clean = WorkspaceToolButton::create(QStringLiteral("清空回收站"),
                                                        QStringLiteral("assets/svgs/clear.svg"), &ThemeUtil::titleColor,
                                                        {}, [self] {
                                                            if (self) self->_confirmClean();
                                                        });
        clean->setObjectName(QStringLiteral("memoCleanTrashButton"));
        row->addWidget(clean);
    }

protected:
    // The page's note list and preview pane showed the rows as the page read them.
    void showRows() override {}
};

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
        // The colours are looked up inside the callback and not once in the constructor, so each
        // run takes the theme's current ones.
        ThemeUtil::follow(this, [this] {
            QPalette pal = palette();
            pal.setColor(QPalette::WindowText, _danger ? ThemeUtil::errorColor() : ThemeUtil::accentColor());
            setPalette(pal);
        });
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release, and only with the pointer still over the label, so a press can be
        // called off by dragging away.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap) _onTap();
    }

private:
    bool _danger;
    std::function<void()> _onTap;
};
} // namespace

MemoTrashMode::MemoTrashMode(MemoPage& page) : _page(page) {
    QPointer<MemoTrashMode> self(this);
    _cleanSubscription = eventBus().on<AutoCleanMemoTrashEvent>([self](const AutoCleanMemoTrashEvent&) {
        // Outside the trash there is nothing to reload, and during enter() its own load follows
        // anyway.
        if (!self || !self->_active || self->_entering) return;
        // The note in the preview may have been cleaned away, so it is closed before the rows are
        // read again.
        self->_page.openNote().clear();
        ErrorZone::spawn(self->reload());
    });
}

MemoTrashMode::~MemoTrashMode() { _cleanSubscription.cancel(); }

QWidget* MemoTrashMode::buildTopBar() {
    QPointer<MemoTrashMode> self(this);
    auto* bar = new MemoTrashTopBar(std::make_shared<MemoTrashModel>(_page, *this), [self] {
        if (self) ErrorZone::spawn(self->exit());
    });
    // A QPointer, so it turns null when the bar is destroyed. Building another bar moves the flows
    // over to that one.
    _view = bar;
    return bar;
}

QWidget* MemoTrashMode::buildPreviewBar() {
    QPointer<MemoTrashMode> self(this);
    auto* bar = new MemoBottomBar();
    bar->setObjectName(QStringLiteral("memoTrashPreviewBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 1, 16, 0);
    row->addStretch(1);
    row->addWidget(new MemoTrashTextButton(QStringLiteral("恢复"), false, [self] {
        if (!self) return;
        // The note is looked up at the tap and not when the bar is built, so one bar serves
        // whichever note is previewed; with none open the tap does nothing.
        if (const std::optional<MemoNoteEntity> note = self->_page.currentNote()) ErrorZone::spawn(self->restore(*note));
    }));
    row->addWidget(new MemoTrashTextButton(QStringLiteral("彻底删除"), true, [self] {
        if (!self) return;
        // Restoring starts at once, while deleting for good goes through the dialog first.
        if (const std::optional<MemoNoteEntity> note = self->_page.currentNote()) self->showHardDeleteDialog(*note);
    }));
    // Starts hidden; the caller has to show it once a trashed note is previewed.
    bar->hide();
    return bar;
}

QString MemoTrashMode::previewLine(const MemoNoteEntity& note) {
    return QStringLiteral("删除于 ") + MemoDateGroupUtil::listTimeLabel(note.deletedAt) + QStringLiteral("  ") +
           MemoNoteListUtil::previewText(note.plainText);
}

QString MemoTrashMode::retentionText(const MemoNoteEntity& note) {
    return TrashModel::retentionText(note.deletedAt);
}

QCoro::Task<void> MemoTrashMode::enter() {
    // A second call while the trash is active does nothing, so the clean-up is not repeated.
    if (_active) co_return;
    QPointer<MemoTrashMode> self(this);
    MemoOpenNoteController& note = _page.openNote();
    const int g = note.beginTransition();
    // The open note is left before anything is switched. If leave() gives false, the normal list
    // and the note stay as they were.
    QCoro::Task<bool> leaving = note.leave(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    show(true);
    // Held through a failed clean-up too, and never touching a part that went meanwhile.
    struct Entering {
        QPointer<MemoTrashMode> mode;
        explicit Entering(MemoTrashMode* m) : mode(m) { mode->_entering = true; }
        ~Entering() {
            if (mode) mode->_entering = false;
        }
    } entering(this);
    // The guard above lives until the coroutine ends, so it covers the reload below as well as
    // this clean-up.
    QCoro::Task<void> cleaning = TrashUtil::instance().checkTrashData();
    co_await cleaning;
    // The user may have gone back during the clean-up, and then the trash must not be loaded over
    // the normal notes.
    if (!self || !_active) co_return;
    QCoro::Task<void> reloading = reload();
    co_await reloading;
}

QCoro::Task<void> MemoTrashMode::reload() {
    if (!_view) co_return;
    // The call goes from the view to the model's load(), which has the page fill its own list.
    QCoro::Task<void> reading = _view->_load();
    co_await std::move(reading);
}

void MemoTrashMode::show(bool trash) {
    // Set before the page is called, so the page already sees the new mode when it empties the
    // list.
    _active = trash;
    _page.showEmptyList();
}

QCoro::Task<void> MemoTrashMode::exit() {
    // The mode has to change before the load, which otherwise would still run in trash mode.
    show(false);
    QCoro::Task<void> reloading = _page._loadData();
    co_await reloading;
}

QCoro::Task<void> MemoTrashMode::restore(MemoNoteEntity note) {
    if (!_view) co_return;
    QCoro::Task<void> restoring = _view->_restore(std::move(note));
    co_await std::move(restoring);
}

void MemoTrashMode::showHardDeleteDialog(MemoNoteEntity note) {
    if (_view) _view->_confirmHardDelete(std::move(note));
}

QCoro::Task<void> MemoTrashMode::hardDelete(MemoNoteEntity note) {
    if (!_view) co_return;
    // Calls the deletion itself, without the question that showHardDeleteDialog() asks first.
    QCoro::Task<void> deleting = _view->_hardDelete(std::move(note));
    co_await std::move(deleting);
}

void MemoTrashMode::showCleanDialog() {
    if (_view) _view->_confirmClean();
}

QCoro::Task<void> MemoTrashMode::clean() {
    if (!_view) co_return;
    // Likewise skips the question of showCleanDialog().
    QCoro::Task<void> cleaning = _view->_clean();
    co_await std::move(cleaning);
}
