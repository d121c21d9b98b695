/*
 * Shows one chapter's stored snapshots beside a comparison with its local text, and restores or
 * deletes them after a confirmation. The constructor draws an empty list first, then starts an
 * asynchronous read that fills the snapshots and rebuilds. The selected index and the compare flag
 * are the shared state: the rows and the comparison are both derived from them. Restoring backs up
 * the local text and then hands the chosen snapshot to the caller's callback, which has to do the
 * replacing. Coroutines and callbacks hold a QPointer to the dialog, as it can be closed while
 * they wait.
 */
#include "pages/book/dialogs/chapter_history_dialog.h"

#include "data/local/mapper/writer/tb_chapter_history.h"
#include "pages/book/dialogs/chapter_diff_panel.h"
#include "platform/overlay/overlay_manager.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/choice_group.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/custom_switch.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int historyListWidth = 180;

// The icon is rendered inside the painter, so the hover colour, the theme and the screen's pixel
// ratio are those of the moment it is painted.
MouseHover* historyIconButton(const QString& name, const QString& label, const QString& icon,
                              std::function<void()> onTap) {
    auto* button = new MouseHover;
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setFixedSize(24, 24);
    button->setCursor(Qt::PointingHandCursor);
    button->setPainter([icon](QPainter& p, const QRect& r, bool hovering) {
        const QImage image = SvgAssetWidget::render(icon, QSizeF(16, 16),
                                                    hovering ? ThemeUtil::accentColor() : ThemeUtil::titleColor(),
                                                    p.device()->devicePixelRatioF());
        // Centres the 16 px icon: in the 24 px button the offset is (24 - 16) / 2 = 4 on both
        // axes.
        p.drawImage(QRectF((r.width() - 16) / 2.0, (r.height() - 16) / 2.0, 16, 16), image);
    });
    button->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return button;
}

}  // namespace

// Returns null when the overlay manager gives no entry or its content is not this dialog, so
// callers have to check. The factory captures its arguments by value and does not depend on the
// caller's variables.
ChapterHistoryDialog* ChapterHistoryDialog::show(ChapterEntity chapter, RestoreCallback onRestore) {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    OverlayEntry* entry = OverlayManager::instance().show(
        [chapter, onRestore] { return new ChapterHistoryDialog(chapter, onRestore); }, std::move(o));
    return entry ? qobject_cast<ChapterHistoryDialog*>(entry->content()) : nullptr;
}

QString ChapterHistoryDialog::helpText() {
    return QStringList{QStringLiteral("1.正在编辑的章节内容为本地版本"), QStringLiteral("2.系统每1分钟生成一次章节内容备份"),
                       QStringLiteral("3.每次恢复备份时也会生成一份"), QStringLiteral("4.如果与前一份相同则不生成"),
                       QStringLiteral("5.此数据仅保存在当前设备"),
                       QStringLiteral("6.单个章节最多限制%1份备份").arg(keptSnapshots)}
        .join(QLatin1Char('\n'));
}

// The chapter's id and bookId must be set, because value() is taken from both without a check. The
// widgets have to exist before rebuild() runs, since that fills the list and the comparison.
ChapterHistoryDialog::ChapterHistoryDialog(ChapterEntity chapter, RestoreCallback onRestore)
    : DialogCard(700), _chapter(std::move(chapter)), _onRestore(std::move(onRestore)) {
    setObjectName(QStringLiteral("chapterHistoryDialog"));
    // The ids are resolved before the first query, which looks snapshots up by chapter id.
    // Replacements that happen later arrive through the listener registered below.
    _chapter.id = SyncUtil::resolveIdentity(QStringLiteral("chapter"), _chapter.id.value());
    _chapter.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _chapter.bookId.value());
    _chapter.volumeId = SyncUtil::resolveIdentity(QStringLiteral("volume"), _chapter.volumeId);

    const int height = ChapterDiffPanel::dialogHeight();
    auto* frame = new QWidget;
    // At least 300 px high: a dialog height of 270 is raised to 300, one of 620 stays.
    frame->setFixedSize(700, std::max(300, height));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* strip = new QHBoxLayout;
    strip->setContentsMargins(0, 0, 0, 0);
    strip->addStretch(1);
    strip->addWidget(DialogFrame::closeButton([] { OverlayManager::instance().close(); }));
    column->addLayout(strip);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(20, 0, 20, 20);
    body->setSpacing(20);
    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(DialogFrame::themedLabel(QStringLiteral("历史版本"), 14, frame, [] { return ThemeUtil::titleColor(); }, true), 1);
    // The buttons, the switch and the repair listener capture this guarded pointer rather than the
    // bare this, so a call after the dialog is gone does nothing.
    QPointer<ChapterHistoryDialog> self(this);
    head->addWidget(historyIconButton(QStringLiteral("historyHelp"), QStringLiteral("说明"), QStringLiteral("assets/svgs/warning.svg"), [self] {
        if (self) self->showHelp();
    }));
    auto* more = historyIconButton(QStringLiteral("historyMore"), QStringLiteral("更多"), QStringLiteral("assets/svgs/more.svg"), [self] {
        if (self) self->showMoreMenu();
    });
    // Kept as the anchor that showMoreMenu() opens its menu at.
    _more = more;
    head->addWidget(more);
    left->addLayout(head);
    // The empty widget is a placeholder; rebuildList() puts the real rows in its place.
    _list = DialogFrame::transparentScroll(new QWidget, frame);
    _list->setObjectName(QStringLiteral("historyList"));
    // Its snapshot rows are the stops; the area itself would be one more, a plain one.
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setFixedWidth(historyListWidth);
    left->addWidget(_list, 1);
    body->addLayout(left);

    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    auto* note = new QHBoxLayout;
    note->addWidget(DialogFrame::themedLabel(QStringLiteral("*对比本地版本与历史备份，蓝色为新增内容，红色为删除内容"), 10,
                                             frame, [] { return ThemeUtil::subtitleColor(); }),
                    1);
    _switch = new CustomSwitch(true, [self](bool value) {
        if (self) self->setCompare(value);
    });
    _switch->setObjectName(QStringLiteral("historyCompare"));
    _switch->setAccessibleName(QStringLiteral("对比本地版本"));
    note->addWidget(_switch);
    right->addLayout(note);
    _diff = new ChapterDiffPanel(QFont::DemiBold, frame);
    right->addWidget(_diff, 1);
    body->addLayout(right, 1);
    column->addLayout(body, 1);
    this->column()->addWidget(frame);

    // Registered under this as the key; the destructor must unregister with the same key.
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) co_await self->_handleIdentityRepair(result);
    });
    // Gives the dialog a valid empty state while the snapshots are still being read.
    rebuild();
    ErrorZone::spawn(_getChapterAndHistoryList());
}

ChapterHistoryDialog::~ChapterHistoryDialog() {
    SyncUtil::unregisterIdentityRepairListener(this);
}

// The shadow goes first so that the card's fill covers its inner part.
void ChapterHistoryDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    paintCardShadow(p, card, 8, ThemeUtil::containerShadowColor(), 8, 2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::pageBgColor());
    p.drawRoundedRect(card, 8, 8);
}

QCoro::Task<void> ChapterHistoryDialog::_getChapterAndHistoryList() {
    QPointer<ChapterHistoryDialog> self(this);
    // A copy of the id, because an identity repair may change _chapter while the query is running.
    const QString chapterId = _chapter.id.value();
    TBChapterHistory mapper;
    QCoro::Task<QList<HistoryEntity>> reading = mapper.findHistoryListByChapterId(chapterId);
    QList<HistoryEntity> list = co_await std::move(reading);
    // The dialog may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self) co_return;
    _histories = std::move(list);
    rebuild();
    Q_EMIT loaded();
}

// An index outside the list is ignored and the previous selection stays. The row painters read
// _selected themselves, which is why repainting them is enough to move the highlight.
void ChapterHistoryDialog::select(int index) {
    if (index < 0 || index >= _histories.size()) return;
    _selected = index;
    // The rows stay (and the keyboard on the one it is on); only their look and state change.
    if (_rowGroup) {
        _rowGroup->setCurrent(index);
        for (QWidget* row : _rowGroup->options()) row->update();
    }
    showDiff();
}

void ChapterHistoryDialog::setCompare(bool compare) {
    _compare = compare;
    _switch->setValue(compare);
    rebuild();
}

// Builds a fresh content widget with its own group each time. _rowGroup is a guarded pointer, so
// select() sees null if a group has been destroyed.
void ChapterHistoryDialog::rebuildList() {
    auto* content = new QWidget;
    content->setAccessibleName(QStringLiteral("历史版本"));
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    _rowGroup = new ChoiceGroup(content, ChoiceGroup::Kind::rows);
    QPointer<ChapterHistoryDialog> self(this);
    for (int i = 0; i < _histories.size(); ++i) {
        const HistoryEntity& h = _histories[i];
        auto* row = new MouseHover;
        row->setObjectName(QStringLiteral("historyRow%1").arg(i));
        row->setFixedSize(historyListWidth - 6, 48);
        row->setCursor(Qt::PointingHandCursor);
        const QString when = TimeUtil::format(h.createdAt);
        const QString words = QStringLiteral("%1字").arg(h.wordCount);
        // The row paints its text itself, so the strings are also stored as a property and an
        // accessible name, where they can be read without the painting.
        row->setProperty("rowTexts", QStringList{when, words});
        row->setAccessibleName(when + QStringLiteral("，") + words);
        // Captures the strings by value: h refers into _histories, and a reload replaces that
        // list. The selection is looked up through self at paint time, so it is current.
        row->setPainter([self, i, when, words](QPainter& p, const QRect& r, bool hovering) {
            const bool selected = self && self->_selected == i;
            if (hovering) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::containerColor());
                p.drawRoundedRect(QRectF(r), 5, 5);
            }
            QFont f;
            f.setPixelSize(12);
            p.setFont(f);
            p.setPen(selected ? ThemeUtil::accentColor() : ThemeUtil::disabledTextColor());
            // Two 18 px lines in a 48 px row: the time takes 6 to 24, the word count 25 to 43.
            p.drawText(QRect(8, 6, r.width() - 12, 18), Qt::AlignLeft | Qt::AlignVCenter, when);
            p.drawText(QRect(8, 25, r.width() - 12, 18), Qt::AlignLeft | Qt::AlignVCenter, words);
        });
        row->setOnTap([self, i](QWidget*, QPoint) {
            if (self) self->select(i);
        });
        rows->addWidget(row);
        _rowGroup->add(row, i == _selected);
    }
    // Takes the spare height, so a short list stays at the top.
    rows->addStretch(1);
    DialogFrame::setScrollContent(_list, content);
}

void ChapterHistoryDialog::rebuild() {
    rebuildList();
    showDiff();
}

// The snapshot is the old text and the local version the new one. With "abc" in the snapshot and
// "abcd" locally, the "d" counts as added. Without snapshots all four texts are cleared.
void ChapterHistoryDialog::showDiff() {
    if (_histories.isEmpty()) {
        _diff->setTexts(QString(), QString(), QString(), QString());
    } else {
        // The selection can point past a list that has become shorter: index 5 with three
        // snapshots shows index 2. The cast gives std::clamp three arguments of the same type.
        const HistoryEntity& h = _histories[std::clamp(_selected, 0, int(_histories.size()) - 1)];
        _diff->setTexts(h.title.value(), _chapter.title.value(), h.content.value(), _chapter.content);
    }
    if (_diff->isCompare() != _compare) _diff->setCompare(_compare);
}

void ChapterHistoryDialog::showHelp() {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("章节历史备份说明");
    alert.content = helpText();
    alert.singleButton = true;
    alert.dismissible = true;
    alert.show();
}

void ChapterHistoryDialog::showMoreMenu() {
    QPointer<ChapterHistoryDialog> self(this);
    CustomPopoverMenu menu;
    menu.anchorContext = _more;
    menu.width = 110;
    menu.items = {
        {QStringLiteral("恢复选中备份"), std::nullopt, QString(),
         [self] {
             if (self) self->showRestoreConfirm();
         }},
        {QStringLiteral("清空所有备份"), std::nullopt, QString(),
         [self] {
             if (self) self->showClearConfirm();
         }},
    };
    menu.show();
}

// Stops with a toast when there is nothing to restore; otherwise the restore starts from the
// confirmation's callback.
void ChapterHistoryDialog::showRestoreConfirm() {
    if (_histories.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("没有可用备份"));
        return;
    }
    QPointer<ChapterHistoryDialog> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("恢复选中备份");
    alert.content = QStringLiteral("使用选中时间节点的备份覆盖本地版本，覆盖时会对本地版本尝试自动备份，是否确认操作？");
    alert.dismissible = false;
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_restore());
    };
    alert.show();
}

void ChapterHistoryDialog::showClearConfirm() {
    QPointer<ChapterHistoryDialog> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("清空所有备份");
    alert.content = QStringLiteral("清空本章节所有历史备份，清空后无法恢复，是否确认操作？");
    alert.dismissible = false;
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_clear());
    };
    alert.show();
}

// Stores the local version as a snapshot unless title, content and word count all equal the latest
// one. Older snapshots are not compared, so a text that returns to an earlier state is stored
// again.
QCoro::Task<void> ChapterHistoryDialog::_autoSaveLocalChapter() {
    const QString chapterId = _chapter.id.value();
    TBChapterHistory mapper;
    QCoro::Task<std::optional<HistoryEntity>> reading = mapper.findLatestHistoryByChapterId(chapterId);
    const std::optional<HistoryEntity> latest = co_await std::move(reading);
    if (latest && latest->title.value() == _chapter.title.value() && latest->content.value() == _chapter.content &&
        latest->wordCount == _chapter.wordCount) {
        co_return;
    }
    HistoryEntity backup;
    backup.id = 0;
    backup.chapterId = chapterId;
    backup.title = _chapter.title.value();
    backup.content = _chapter.content;
    backup.wordCount = _chapter.wordCount;
    QCoro::Task<qint64> writing = mapper.createHistory(backup);
    co_await std::move(writing);
    // Trimming follows the write, so the new snapshot is counted too: 300 stored plus one makes
    // 301, cut back to 300.
    QCoro::Task<int> trimming = mapper.clearExcessHistory(chapterId, keptSnapshots);
    co_await std::move(trimming);
}

// Backs up first and calls the callback afterwards, so a failed backup leaves the local text as it
// was. _busy turns away a second restore while the backup is running.
QCoro::Task<void> ChapterHistoryDialog::_restore() {
    if (_histories.isEmpty() || _busy) co_return;
    QPointer<ChapterHistoryDialog> self(this);
    _busy = true;
    // A copy, because the list or the selection may change during the wait and the snapshot chosen
    // at the start is the one to restore.
    const HistoryEntity chosen = _histories[std::clamp(_selected, 0, int(_histories.size()) - 1)];
    try {
        QCoro::Task<void> backingUp = _autoSaveLocalChapter();
        co_await std::move(backingUp);
    } catch (...) {
        // Released here as well, or one failed backup would block later restores. The exception
        // goes on to the caller, which skips the callback.
        if (self) self->_busy = false;
        throw;
    }
    if (!self) co_return;
    _busy = false;
    if (_onRestore) _onRestore(chosen);
    rebuild();
}

QCoro::Task<void> ChapterHistoryDialog::_clear() {
    QPointer<ChapterHistoryDialog> self(this);
    const QString chapterId = _chapter.id.value();
    TBChapterHistory mapper;
    // Uses the trimming call with a limit of 0, so no snapshot is kept.
    QCoro::Task<int> clearing = mapper.clearExcessHistory(chapterId, 0);
    co_await std::move(clearing);
    if (!self) co_return;
    QCoro::Task<void> reloading = _getChapterAndHistoryList();
    co_await std::move(reloading);
    HUDUtil::showToast(QStringLiteral("清空成功"));
}

// Ids without a replacement fall back to themselves: with a replaced by b, a becomes b and c stays
// c.
QCoro::Task<void> ChapterHistoryDialog::_handleIdentityRepair(SyncIdentityRepairResult result) {
    const IdReplacements chapters = result.chapterReplacements();
    const QString before = _chapter.id.value();
    _chapter.id = chapters.value(before, before);
    _chapter.bookId = result.bookReplacements().value(_chapter.bookId.value(), _chapter.bookId.value());
    _chapter.volumeId = result.volumeReplacements().value(_chapter.volumeId, _chapter.volumeId);
    // Book and volume ids are not displayed here, so a change in those alone needs no rebuild.
    if (_chapter.id.value() == before) co_return;
    // The loaded snapshots have to follow the chapter to its new id without being read again.
    for (HistoryEntity& h : _histories) {
        h.chapterId = chapters.value(h.chapterId.value(), h.chapterId.value());
    }
    rebuild();
}
