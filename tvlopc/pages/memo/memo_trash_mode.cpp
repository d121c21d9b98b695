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
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/workspace_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

namespace {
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
        ThemeUtil::follow(this, [this] {
            QPalette pal = palette();
            pal.setColor(QPalette::WindowText, _danger ? ThemeUtil::errorColor() : ThemeUtil::accentColor());
            setPalette(pal);
        });
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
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
        if (!self || !self->_active || self->_entering) return;
        self->_page.openNote().clear();
        ErrorZone::spawn(self->_page._loadData());
    });
}

MemoTrashMode::~MemoTrashMode() { _cleanSubscription.cancel(); }

QWidget* MemoTrashMode::buildTopBar() {
    QPointer<MemoTrashMode> self(this);
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("memoTrashTopBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 8, 20, 8);
    row->addWidget(new WorkspaceBackTitle(QStringLiteral("条目回收"), [self] {
        if (self) ErrorZone::spawn(self->exit());
    }));
    row->addStretch(1);
    MouseHover* clean = WorkspaceToolButton::create(QStringLiteral("清空回收站"), QStringLiteral("assets/svgs/clear.svg"),
                                                    &ThemeUtil::titleColor, {}, [self] {
                                                        if (self) self->showCleanDialog();
                                                    });
    clean->setObjectName(QStringLiteral("memoCleanTrashButton"));
    row->addWidget(clean);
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
        if (const std::optional<MemoNoteEntity> note = self->_page.currentNote()) ErrorZone::spawn(self->restore(*note));
    }));
    row->addWidget(new MemoTrashTextButton(QStringLiteral("彻底删除"), true, [self] {
        if (!self) return;
        if (const std::optional<MemoNoteEntity> note = self->_page.currentNote()) self->showHardDeleteDialog(*note);
    }));
    bar->hide();
    return bar;
}

QString MemoTrashMode::previewLine(const MemoNoteEntity& note) {
    return QStringLiteral("删除于 ") + MemoDateGroupUtil::listTimeLabel(note.deletedAt) + QStringLiteral("  ") +
           MemoNoteListUtil::previewText(note.plainText);
}

QString MemoTrashMode::retentionText(const MemoNoteEntity& note) {
    return QStringLiteral("剩余保留时间: ") + TrashUtil::getRemainingTime(note.deletedAt);
}

QCoro::Task<void> MemoTrashMode::enter() {
    if (_active) co_return;
    QPointer<MemoTrashMode> self(this);
    MemoOpenNoteController& note = _page.openNote();
    const int g = note.beginTransition();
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
    QCoro::Task<void> cleaning = TrashUtil::instance().checkTrashData();
    co_await cleaning;
    if (!self || !_active) co_return;
    QCoro::Task<void> reloading = _page._loadData();
    co_await reloading;
}

void MemoTrashMode::show(bool trash) {
    _active = trash;
    _page.showEmptyList();
}

QCoro::Task<void> MemoTrashMode::exit() {
    show(false);
    QCoro::Task<void> reloading = _page._loadData();
    co_await reloading;
}

QCoro::Task<void> MemoTrashMode::restore(MemoNoteEntity note) {
    QPointer<MemoTrashMode> self(this);
    TBMemoNote notes;
    QCoro::Task<int> restoring = notes.restoreMemoNote(note.id.value());
    co_await restoring;
    if (!self) co_return;
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("恢复成功")));
    QCoro::Task<void> leaving = exit();
    co_await leaving;
}

void MemoTrashMode::showHardDeleteDialog(MemoNoteEntity note) {
    QPointer<MemoTrashMode> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("彻底删除备忘录");
    alert.content = QStringLiteral("彻底删除后无法恢复，是否确认删除？");
    alert.onConfirm = [self, note] {
        if (self) ErrorZone::spawn(self->hardDelete(note));
    };
    alert.show();
}

QCoro::Task<void> MemoTrashMode::hardDelete(MemoNoteEntity note) {
    QPointer<MemoTrashMode> self(this);
    QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteMemo(note);
    const bool ok = co_await deleting;
    if (!self) co_return;
    ErrorZone::spawn(HUDUtil::showToast(ok ? QStringLiteral("删除成功") : memoTrashDeleteFailed));
    _page.openNote().clear();
    QCoro::Task<void> reloading = _page._loadData();
    co_await reloading;
}

void MemoTrashMode::showCleanDialog() {
    if (_page.noteList().isEmpty()) return;
    QPointer<MemoTrashMode> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("清空回收站");
    alert.content = QStringLiteral("将彻底删除回收站内的所有备忘录，删除后无法恢复，是否确认清空？");
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->clean());
    };
    alert.show();
}

QCoro::Task<void> MemoTrashMode::clean() {
    QPointer<MemoTrashMode> self(this);
    const QList<MemoNoteEntity> notes = _page.noteList();
    HUDLoadingArgs args;
    args.msg = QStringLiteral("清空中");
    ErrorZone::spawn(HUDUtil::showLoading(args));
    bool allDeleted = true;
    for (const MemoNoteEntity& note : notes) {
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteMemo(note);
        const bool ok = co_await deleting;
        allDeleted = allDeleted && ok;
    }
    ErrorZone::spawn(HUDUtil::showToast(allDeleted ? QStringLiteral("清空成功") : memoTrashDeleteFailed));
    if (!self) co_return;
    _page.openNote().clear();
    QCoro::Task<void> reloading = _page._loadData();
    co_await reloading;
}
