/*
 * Lets the user settle a sync conflict of one chapter by keeping the local or taking the cloud
 * version. The first class holds the shared pieces: the button bar, the confirmation, the id
 * remapping and the resolving call with its loading indicator. The dialog shows both texts, or the
 * cloud's alone when the chapter was deleted here, and either button leads through a confirmation
 * to one handler. That handler runs the resolution and then, depending on the status, closes and
 * reloads or leaves the dialog open with a message.
 */
#include "pages/book/dialogs/conflict_chapter_dialog.h"

#include "pages/book/dialogs/chapter_diff_panel.h"
#include "platform/overlay/overlay_manager.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

// One hook shared by the whole process, returned by reference so that it can be assigned. While it
// is empty, resolve() uses the regular implementation.
ConflictChapterResolution::Resolver& ConflictChapterResolution::resolver() {
    static Resolver hook;
    return hook;
}

// A set hook replaces the regular resolution completely; the two are not run one after the other.
QCoro::Task<ChapterConflictResolutionResult> ConflictChapterResolution::resolve(bool keepLocal,
                                                                                std::optional<QString> chapterId) {
    if (const Resolver& hook = resolver()) {
        QCoro::Task<ChapterConflictResolutionResult> running = hook(keepLocal, chapterId);
        const ChapterConflictResolutionResult result = co_await std::move(running);
        co_return result;
    }
    QCoro::Task<ChapterConflictResolutionResult> running = ChapterConflictResolutionUtil::_resolve(keepLocal, chapterId);
    const ChapterConflictResolutionResult result = co_await std::move(running);
    co_return result;
}

// Builds the two choices for both kinds of conflict. deletedHere changes the labels and the style
// of the cloud button, not the callbacks, so callers pass the same pair of actions in either case.
QWidget* ConflictChapterResolution::bottomBar(std::function<void()> keepLocal,
                                              std::function<void()> takeCloud, bool deletedHere) {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("conflictBottomBar"));
    bar->setFixedHeight(72);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DialogSeparatorLine(bar));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);
    // The stretch in front pushes both buttons to the right edge.
    row->addStretch(1);
    auto* keep = new DesktopDialogActionButton(
        deletedHere ? QStringLiteral("保留删除") : QStringLiteral("保留本地版本"), std::move(keepLocal),
        DesktopDialogActionStyle::secondary, bar);
    keep->setObjectName(QStringLiteral("conflictKeepLocal"));
    keep->setFixedSize(112, 30);
    // Taking the cloud's text back over a deletion loses nothing.
    auto* cloud = new DesktopDialogActionButton(
        deletedHere ? QStringLiteral("恢复云端版本") : QStringLiteral("替换为云端版本"), std::move(takeCloud),
        deletedHere ? DesktopDialogActionStyle::primary : DesktopDialogActionStyle::destructive, bar);
    cloud->setObjectName(QStringLiteral("conflictTakeCloud"));
    cloud->setFixedSize(124, 30);
    row->addWidget(keep);
    row->addWidget(cloud);
    column->addLayout(row, 1);
    return bar;
}

void ConflictChapterResolution::confirm(const QString& title, const QString& text, std::function<void()> onConfirm) {
    CustomAlertDialog alert;
    alert.title = title;
    alert.content = text;
    alert.dismissible = false;
    alert.onConfirm = std::move(onConfirm);
    alert.show();
}

// Works only for a widget whose direct parent is its overlay entry; null or another parent gives
// false. An entry that is still opening counts as shown, so a quick result is not dropped, while
// the remaining states count as gone.
bool ConflictChapterResolution::isShown(QWidget* content) {
    auto* entry = content ? qobject_cast<OverlayEntry*>(content->parentWidget()) : nullptr;
    return entry && (entry->state() == OverlayEntry::State::open || entry->state() == OverlayEntry::State::opening);
}

// Replaces the three ids where the repair has a new one and keeps the others: if it maps a to b, a
// chapter with id a gets b and one with id c is unchanged. The chapter's id and bookId must be
// set, as value() is taken unchecked.
void ConflictChapterResolution::remap(ChapterEntity& chapter, const SyncIdentityRepairResult& result) {
    chapter.id = result.chapterReplacements().value(chapter.id.value(), chapter.id.value());
    chapter.bookId = result.bookReplacements().value(chapter.bookId.value(), chapter.bookId.value());
    chapter.volumeId = result.volumeReplacements().value(chapter.volumeId, chapter.volumeId);
}

// Turns a std::exception from the resolution into the failed status, so that callers can handle it
// in the same switch as the other outcomes.
QCoro::Task<ChapterConflictResolutionResult> ConflictChapterResolution::runWithLoading(
    bool keepLocal, std::optional<QString> chapterId) {
    HUDLoadingController loading = HUDUtil::showDelayedLoading(QStringLiteral("处理冲突中"));
    ChapterConflictResolutionResult result;
    try {
        QCoro::Task<ChapterConflictResolutionResult> running = resolve(keepLocal, chapterId);
        result = co_await std::move(running);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("处理章节冲突失败: ") + QString::fromUtf8(e.what()));
        result.status = ChapterConflictResolutionStatus::failed;
    }
    // Placed after the try block so that it runs for a result and for a caught exception alike;
    // co_await is not allowed inside a catch handler.
    QCoro::Task<void> hiding = loading.dismiss();
    co_await std::move(hiding);
    co_return result;
}

// Returns null when no entry was created or its content is another type. The factory holds copies
// of both chapters, the callback and the name.
ConflictChapterDialog* ConflictChapterDialog::show(ChapterEntity local, ChapterEntity cloud,
                                                   Reload onResolved, QString bookName) {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    // A click beside the dialog must not dismiss it. The top bar's button still closes it, and
    // that runs no resolution, so the conflict remains.
    o.maskClickCloses = false;
    OverlayEntry* entry = OverlayManager::instance().show(
        [local, cloud, onResolved, bookName] {
            return new ConflictChapterDialog(local, cloud, onResolved, bookName);
        },
        std::move(o));
    return entry ? qobject_cast<ConflictChapterDialog*>(entry->content()) : nullptr;
}

// The cloud's title is preferred, then the local one, then a placeholder; titles of blanks count
// as empty. A blank book name, an empty cloud title and the local title "第一章" give "《未命名书籍》 ·
// 第一章".
QString ConflictChapterDialog::headline() const {
    const QString book = _bookName.trimmed().isEmpty() ? QStringLiteral("未命名书籍") : _bookName.trimmed();
    QString chapter = _cloud.title.value().trimmed();
    if (chapter.isEmpty())
        chapter = _local.title.value().trimmed();
    if (chapter.isEmpty())
        chapter = QStringLiteral("未命名章节");
    // Both values go into one arg() call, which replaces them in a single pass. With chained
    // calls, a "%2" inside a book name would be taken for a placeholder.
    return QStringLiteral("《%1》 · %2").arg(book, chapter);
}

// The book and chapter, then the two sides: the deletion here against the cloud's version.
QWidget* ConflictChapterDialog::deletionHeader(QWidget* frame) {
    auto* header = new QWidget(frame);
    header->setObjectName(QStringLiteral("conflictDeletionHeader"));
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(30, 6, 30, 10);
    rows->setSpacing(8);
    auto* name = DialogFrame::themedLabel(
        headline(), 14, header, [] { return ThemeUtil::titleColor(); }, true);
    name->setObjectName(QStringLiteral("conflictHeadline"));
    rows->addWidget(name);
    auto* sides = new QHBoxLayout;
    sides->setSpacing(8);
    auto* local = DialogFrame::themedLabel(
        QStringLiteral("本地已删除"), 12, header, [] { return ThemeUtil::errorColor(); }, true);
    local->setObjectName(QStringLiteral("conflictLocalSide"));
    auto* against = DialogFrame::themedLabel(QStringLiteral("对比"), 12, header,
                                             [] { return ThemeUtil::subtitleColor(); });
    auto* cloud = DialogFrame::themedLabel(
        QStringLiteral("云端版本"), 12, header, [] { return ThemeUtil::accentColor(); }, true);
    cloud->setObjectName(QStringLiteral("conflictCloudSide"));
    // Word count and time come from the cloud's version, as they stand beside its label: 1200
    // words read "1200字 · " followed by the update time.
    const QString facts =
        QStringLiteral("%1字 · %2").arg(_cloud.wordCount).arg(TimeUtil::dateTimeStr(_cloud.updatedAt));
    auto* when = DialogFrame::themedLabel(facts, 12, header, [] { return ThemeUtil::subtitleColor(); });
    sides->addWidget(local);
    sides->addWidget(against);
    sides->addWidget(cloud);
    sides->addWidget(when);
    sides->addStretch(1);
    rows->addLayout(sides);
    return header;
}

// The order of the addWidget and addLayout calls is the order from top to bottom: title bar,
// deletion header if there is one, note, comparison, buttons. isDeletedHere() picks the variant
// for each of these parts that differs.
ConflictChapterDialog::ConflictChapterDialog(ChapterEntity local, ChapterEntity cloud, Reload onResolved,
                                             QString bookName)
    : DialogCard(700), _local(std::move(local)), _cloud(std::move(cloud)), _bookName(std::move(bookName)),
      _onResolved(std::move(onResolved)) {
    setObjectName(QStringLiteral("conflictChapterDialog"));
    auto* frame = new QWidget;
    // The lower bound keeps the dialog usable in a small window: a computed height of 270 becomes
    // 300.
    frame->setFixedSize(700, std::max(300, ChapterDiffPanel::dialogHeight()));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(DialogFrame::topBar(QStringLiteral("同步冲突"), [] { OverlayManager::instance().close(); }));
    // Captured by the buttons and the listener instead of this, so that a call arriving after the
    // dialog is gone is ignored.
    QPointer<ConflictChapterDialog> self(this);
    auto* note = new QHBoxLayout;
    note->setContentsMargins(30, 0, 30, 8);
    note->setSpacing(4);
    auto* help = new MouseHover;
    help->setObjectName(QStringLiteral("conflictHelp"));
    help->setFixedSize(16, 16);
    help->setCursor(Qt::PointingHandCursor);
    help->setPainter([](QPainter& p, const QRect& r, bool) {
        p.drawImage(QRectF(r), SvgAssetWidget::render(QStringLiteral("assets/svgs/warning.svg"), QSizeF(14, 14),
                                                      ThemeUtil::subtitleColor(), p.device()->devicePixelRatioF()));
    });
    help->setOnTap([self](QWidget*, QPoint) {
        if (self) self->showHelp();
    });
    note->addWidget(help);
    const QString noteText =
        isDeletedHere()
            ? QStringLiteral("*此章节已在本机彻底删除，云端有更新的版本。保留删除时，云端版本会移入回收站")
            : QStringLiteral("*对比本地版本与云端版本，蓝色为新增内容，红色为删除内容");
    note->addWidget(DialogFrame::themedLabel(noteText, 10, frame, [] { return ThemeUtil::subtitleColor(); }),
                    1);
    if (isDeletedHere()) {
        column->addWidget(deletionHeader(frame));
    }
    column->addLayout(note);
    _diff = new ChapterDiffPanel(QFont::Medium, frame);
    auto* diffBox = new QHBoxLayout;
    diffBox->setContentsMargins(30, 0, 22, 0);
    diffBox->addWidget(_diff);
    column->addLayout(diffBox, 1);
    column->addWidget(ConflictChapterResolution::bottomBar(
        [self] {
            if (self)
                self->showKeepLocalConfirm();
        },
        [self] {
            if (self)
                self->showTakeCloudConfirm();
        },
        isDeletedHere()));
    this->column()->addWidget(frame);
    // The cloud is the old text and the local version the new one, so a sentence found only
    // locally counts as added and one found only in the cloud as deleted. The order matters for a
    // deleted chapter too: without comparing, the panel shows the old text, which has to be the
    // cloud's.
    _diff->setTexts(_cloud.title.value(), _local.title.value(), _cloud.content, _local.content);
    if (isDeletedHere()) {
        _diff->setCompare(false); // nothing here to compare with: the cloud's text alone
    }
    // Keeps both chapters' ids current while the dialog is open; the destructor removes the
    // listener under the same key.
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) co_await self->_handleIdentityRepair(result);
    });
}

ConflictChapterDialog::~ConflictChapterDialog() {
    SyncUtil::unregisterIdentityRepairListener(this);
}

void ConflictChapterDialog::showHelp() {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("同步冲突说明");
    alert.content = QStringLiteral(
        "当多台设备同时编辑同一章节或其他异常情况时，会造成章节同步冲突，冲突发生时，需及时解决问题，否则该章节不会继续上传云端。"
        "点击页面下方按钮，保留某一版本即可解决冲突。");
    alert.singleButton = true;
    alert.dismissible = true;
    alert.show();
}

// The two wordings describe different consequences, but both confirmations lead to the same call
// with keepLocal set to true.
void ConflictChapterDialog::showKeepLocalConfirm() {
    QPointer<ConflictChapterDialog> self(this);
    auto onConfirm = [self] {
        if (self)
            ErrorZone::spawn(self->_handleConflict(true));
    };
    if (isDeletedHere()) {
        ConflictChapterResolution::confirm(
            QStringLiteral("保留删除"),
            QStringLiteral("保留删除后，云端版本会移入回收站，可在回收站中恢复，是否确认操作？"), onConfirm);
        return;
    }
    ConflictChapterResolution::confirm(QStringLiteral("保留本地版本"),
                                       QStringLiteral("保留本地版本会删除云端版本，是否确认操作？"),
                                       onConfirm);
}

// Counterpart of showKeepLocalConfirm(): both wordings end in the same call with keepLocal set to
// false.
void ConflictChapterDialog::showTakeCloudConfirm() {
    QPointer<ConflictChapterDialog> self(this);
    auto onConfirm = [self] {
        if (self)
            ErrorZone::spawn(self->_handleConflict(false));
    };
    if (isDeletedHere()) {
        ConflictChapterResolution::confirm(
            QStringLiteral("恢复云端版本"),
            QStringLiteral("恢复云端版本会连同所在书籍一起恢复该章节，是否确认操作？"), onConfirm);
        return;
    }
    ConflictChapterResolution::confirm(QStringLiteral("替换为云端版本"),
                                       QStringLiteral("替换为云端版本会删除本地版本，是否确认操作？"),
                                       onConfirm);
}

// Runs one resolution at a time; a second call during the wait returns at once. Which version
// survives is decided by keepLocal alone, and the status afterwards decides whether the dialog
// closes.
QCoro::Task<void> ConflictChapterDialog::_handleConflict(bool keepLocal) {
    if (_busy) co_return;
    QPointer<ConflictChapterDialog> self(this);
    _busy = true;
    // Taken when the resolution starts, after any repair that has already updated _local.
    const std::optional<QString> chapterId = _local.id.value();
    QCoro::Task<ChapterConflictResolutionResult> running = ConflictChapterResolution::runWithLoading(keepLocal, chapterId);
    const ChapterConflictResolutionResult result = co_await std::move(running);
    // The dialog can be destroyed during the wait, so this has to come before the first use of a
    // member.
    if (!self) co_return;
    // Released before the status is looked at, so that after a failure the user can press a button
    // again.
    _busy = false;
    // The object may still exist although its overlay is closing or closed. Then neither the
    // reload nor a message follows.
    if (!ConflictChapterResolution::isShown(this)) co_return;
    switch (result.status) {
        case ChapterConflictResolutionStatus::resolved:
        case ChapterConflictResolutionStatus::noConflict: {
            // A conflict that was already gone is closed and reloaded like a resolved one, but the
            // user is told, since the choice just made had nothing left to settle.
            const bool tell = result.status == ChapterConflictResolutionStatus::noConflict;
            // Copied before closing, because the dialog and its members may not outlive
            // closeDialog(). From there on this branch uses local variables only.
            Reload reload = _onResolved;
            auto* entry = qobject_cast<OverlayEntry*>(parentWidget());
            OverlayManager::instance().closeDialog(entry);
            if (reload) {
                QCoro::Task<void> reloading = reload();
                co_await std::move(reloading);
            }
            if (tell) HUDUtil::showToast(QStringLiteral("冲突已处理"));
            break;
        }
        // This status and the failed one leave the dialog open with its texts, so the choice can
        // be repeated.
        case ChapterConflictResolutionStatus::cloudUnavailable:
            HUDUtil::showToast(QString::fromUtf8(ConflictChapterResolution::cloudUnavailableText));
            break;
        case ChapterConflictResolutionStatus::failed:
            HUDUtil::showToast(QString::fromUtf8(ConflictChapterResolution::failedText));
            break;
    }
}

// Both sides are remapped, as either may carry a replaced id. Nothing is redrawn because the
// dialog displays titles, texts and counts but no ids; the next _handleConflict() picks up the new
// one.
QCoro::Task<void> ConflictChapterDialog::_handleIdentityRepair(SyncIdentityRepairResult result) {
    ConflictChapterResolution::remap(_local, result);
    ConflictChapterResolution::remap(_cloud, result);
    co_return;
}
