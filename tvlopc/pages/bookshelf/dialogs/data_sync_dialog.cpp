/*
 * Shows the state of cloud sync in an overlay card and starts the clean-up of the server's
 * fragments. Two coroutines feed it: _getLastSyncUsn() reads the sync number and seven counts from
 * the local tables, _getStorage() asks the server for the space figures. Each stores its result in
 * members and calls rebuild(), which rewrites the three value labels and the list of waiting rows.
 * Both run when the dialog is built and again when the sync button reports that a sync has
 * finished. They can outlive the dialog, so they reach it through a QPointer after each wait, and
 * a generation number lets only the newest read of each sort be shown.
 */
#include "pages/bookshelf/dialogs/data_sync_dialog.h"

#include "data/http/api.h"
#include "data/http/http.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "event/events.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "platform/overlay/overlay_manager.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/settings_list_item_widget.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

namespace {
// Must equal the length of dirtyTitles() and of the counter list in _getLastSyncUsn(), since
// dirtyRows() indexes the titles and the counts with the same number.
constexpr int kDirtyKinds = 7;
// Longer than any sync: the loading view of the clean-up stays until the sync after it ends.
constexpr qint64 kClearFragmentLoadingMs = 24LL * 3600 * 1000;

// The rounded page-coloured box under "需要同步的数据".
class DataSyncDirtyBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(shape, ThemeUtil::pageBgColor());
    }
};

// The label starts empty and without a parent: rebuild() fills in the text, and the settings row
// it is handed to places it.
QLabel* dataSyncValueLabel(const QString& name) {
    QLabel* label = DialogFrame::themedLabel(QString(), 12, nullptr, &ThemeUtil::subtitleColor);
    label->setObjectName(name);
    return label;
}

// Gives "-" until a first storage reply has been taken, so an unknown figure is not mistaken for
// 0. The member pointer lets one function serve used, total and expunged space.
QString dataSyncNumber(const std::optional<StorageEntity>& storage, qint64 StorageEntity::*field) {
    return storage ? QString::number((*storage).*field) : QStringLiteral("-");
}
} // namespace

// The order is a contract with the counter list in _getLastSyncUsn(): entry 3, "章节信息", labels the
// fourth count read there.
const QStringList& DataSyncDialog::dirtyTitles() {
    static const QStringList titles = {QStringLiteral("分组信息"), QStringLiteral("书籍信息"), QStringLiteral("分卷信息"),
                                       QStringLiteral("章节信息"), QStringLiteral("码字信息"), QStringLiteral("角色信息"),
                                       QStringLiteral("角色关系")};
    return titles;
}

// Returns null when the overlay manager gives no entry, so a caller has to test the result before
// using it.
DataSyncDialog* DataSyncDialog::show() {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.maskClickCloses = false;
    OverlayEntry* entry = OverlayManager::instance().show([] { return new DataSyncDialog(); }, std::move(o));
    return entry ? qobject_cast<DataSyncDialog*>(entry->content()) : nullptr;
}

DataSyncDialog::DataSyncDialog() : DialogCard(cardWidth) {
    setObjectName(QStringLiteral("dataSyncDialog"));
    // Seven zeros from the start, because rebuild() runs at the end of this constructor, before
    // any count has been read, and dirtyRows() indexes all seven.
    _dirtyCounts = QList<qint64>(kDirtyKinds, 0);
    auto* frame = new QWidget;
    const double maxHeight = PcScreenUtil::instance().dialogMaxHeight();
    // The screen's limit is cut to a whole number but never goes below 420: 700.8 gives 700, while
    // 380.5 gives 420.
    frame->setFixedSize(cardWidth, std::max(420, int(maxHeight)));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The close icon at the right, then the title row.
    auto* closeRow = new QHBoxLayout;
    closeRow->setContentsMargins(0, 0, 0, 0);
    closeRow->addStretch(1);
    closeRow->addWidget(DialogFrame::closeButton([] { OverlayManager::instance().close(); }));
    column->addLayout(closeRow);

    // The callbacks below hold this guarded pointer instead of the bare one and do nothing once
    // the dialog is gone.
    QPointer<DataSyncDialog> self(this);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(30, 0, 30, 0);
    titleRow->setSpacing(6);
    QLabel* title = DialogFrame::themedLabel(QStringLiteral("数据同步"), 16, nullptr, &ThemeUtil::titleColor, true);
    title->setObjectName(QStringLiteral("dataSyncTitle"));
    titleRow->addWidget(title);
    auto* intro = new MouseHover;
    intro->setObjectName(QStringLiteral("fragmentIntroButton"));
    intro->setAccessibleName(QStringLiteral("碎片数据介绍"));
    intro->setFixedContentSize(QSize(16, 16));
    intro->setCursor(Qt::PointingHandCursor);
    intro->setPainter([](QPainter& p, const QRect& r, bool) {
        p.drawImage(QRectF(r), SvgAssetWidget::render(QStringLiteral("assets/svgs/warning.svg"), QSizeF(r.size()),
                                                      ThemeUtil::subtitleColor(), p.device()->devicePixelRatioF()));
    });
    intro->setOnTap([self](QWidget*, QPoint) {
        if (self) self->_showSyncFragmentIntroDialog();
    });
    titleRow->addWidget(intro);
    titleRow->addStretch(1);
    // The start of a sync re-reads only the local numbers. Its end also asks for the storage
    // again, as an upload can change the space used. Other states change nothing here.
    _syncButton = new SyncHandleWidget(SyncHandleWidget::desktopType, [self](const SyncStateUpdateEvent& e) {
        if (!self) return;
        if (e.status == SyncStatus::syncing) {
            ErrorZone::spawn(self->_getLastSyncUsn());
        } else if (e.status == SyncStatus::finished) {
            ErrorZone::spawn(self->_getLastSyncUsn());
            ErrorZone::spawn(self->_getStorage());
        }
    });
    titleRow->addWidget(_syncButton);
    column->addLayout(titleRow);
    column->addSpacing(10);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(30, 0, 30, 20);
    body->setSpacing(0);
    // Builds one settings row around a value label. The first two rows leave the button text and
    // action empty; only the fragment row passes them.
    auto row = [](const QString& title, QLabel* value, QString buttonText = {}, std::function<void()> action = {}) {
        SettingsListItemArgs args;
        args.title = title;
        args.trailing = value;
        args.buttonText = std::move(buttonText);
        args.buttonAction = std::move(action);
        args.height = 44;
        return new SettingsListItemWidget(std::move(args));
    };
    _usnValue = dataSyncValueLabel(QStringLiteral("usnValue"));
    _storageValue = dataSyncValueLabel(QStringLiteral("storageValue"));
    _fragmentValue = dataSyncValueLabel(QStringLiteral("fragmentValue"));
    body->addWidget(row(QStringLiteral("同步序列号"), _usnValue));
    body->addWidget(row(QStringLiteral("云盘空间"), _storageValue));
    body->addWidget(row(QStringLiteral("碎片数据"), _fragmentValue, QStringLiteral("清理碎片"), [self] {
        if (self) self->_showExistsDirtyDialog();
    }));
    body->addSpacing(8);
    // The notes are plain char literals in UTF-8, hence the explicit fromUtf8 below.
    for (const char* note :
         {"*点击‘云同步’按钮有2个效果，一是将本地数据上传到云端进行存储保存，二是将云端数据下载到本地。目的是让云端与本地的内容数据同步一致。",
          "*每次有效的云同步都会更新同步序列号，若不同设备的同步序列号相同，就代表这些设备上的数据一致。"}) {
        QLabel* l = DialogFrame::themedLabel(QString::fromUtf8(note), 12, nullptr, &ThemeUtil::placeholderColor);
        l->setWordWrap(true);
        body->addWidget(l);
        body->addSpacing(6);
    }
    body->addSpacing(8);
    QLabel* heading = DialogFrame::themedLabel(QStringLiteral("需要同步的数据"), 14, nullptr, &ThemeUtil::titleColor, true);
    heading->setAlignment(Qt::AlignHCenter);
    body->addWidget(heading);
    body->addSpacing(10);
    _dirtyBox = new DataSyncDirtyBox;
    _dirtyBox->setObjectName(QStringLiteral("dirtyBox"));
    auto* boxLayout = new QVBoxLayout(_dirtyBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto* rowsHost = new QWidget;
    _dirtyRows = new QVBoxLayout(rowsHost);
    _dirtyRows->setContentsMargins(15, 6, 15, 6);
    _dirtyRows->setSpacing(0);
    // This stretch stays the last item of the layout for good. It pushes the rows to the top, and
    // rebuild() counts on it when it clears and inserts.
    _dirtyRows->addStretch(1);
    QScrollArea* scroll = DialogFrame::transparentScroll(rowsHost);
    scroll->setWidgetResizable(true);
    boxLayout->addWidget(scroll);
    // The stretch factor gives the box the height left over in the fixed frame; rows beyond that
    // scroll inside it.
    body->addWidget(_dirtyBox, 1);
    column->addLayout(body, 1);
    this->column()->addWidget(frame);

    // Fills the labels with their starting values, "0" and "-SP/-SP", so nothing is blank while
    // the two reads below run. It needs the labels and the row layout, so it has to come after
    // them.
    rebuild();
    ErrorZone::spawn(_getLastSyncUsn());
    ErrorZone::spawn(_getStorage());
}

DataSyncDialog::~DataSyncDialog() = default;

QString DataSyncDialog::usnText() const {
    return QString::number(_lastSyncUsn);
}

// With 120 used of 500 this reads "120SP/500SP"; before the first reply it reads "-SP/-SP".
QString DataSyncDialog::storageText() const {
    return dataSyncNumber(_storage, &StorageEntity::usedSP) + QStringLiteral("SP/") +
           dataSyncNumber(_storage, &StorageEntity::totalSP) + QStringLiteral("SP");
}

QString DataSyncDialog::fragmentText() const {
    return dataSyncNumber(_storage, &StorageEntity::expungedSP) + QStringLiteral("SP");
}

// Counts of 0, 3, 0, 12, 0, 0, 0 give two rows, "书籍信息" with "3条" and "章节信息" with "12条". With
// nothing waiting the list is empty.
QList<std::pair<QString, QString>> DataSyncDialog::dirtyRows() const {
    QList<std::pair<QString, QString>> rows;
    for (int i = 0; i < kDirtyKinds; ++i) {
        if (_dirtyCounts[i] > 0) {
            rows.append({dirtyTitles()[i], QString::number(_dirtyCounts[i]) + QStringLiteral("条")});
        }
    }
    return rows;
}

// Gathers the sync number and all counts in locals and stores them together at the end, so the
// dialog never shows a half-finished read.
QCoro::Task<void> DataSyncDialog::_getLastSyncUsn() {
    QPointer<DataSyncDialog> self(this);
    // Each call takes the next number. If read 1 is still running when read 2 starts, the member
    // is 2, so read 1 drops its result whether it ends before or after read 2.
    const int generation = ++_countsGeneration;
    // One after the other; a later read replaces an earlier one that ends after it.
    TBSync sync;
    QCoro::Task<qint64> reading = sync.findLastSyncUsn();
    const qint64 usn = co_await reading;
    // The dialog may be closed during any wait, so this test follows each one, and members are
    // reached only through self from here on.
    if (!self) co_return;
    const std::optional<bool> dirty = true;
    TBGroup groups;
    TBBook books;
    TBVolume volumes;
    TBChapter chapters;
    TBStatistic statistics;
    TBBookCharacter characters;
    TBBookCharacterRelation relations;
    // Listed in the order of dirtyTitles(). The lambdas refer to the mappers above, which live in
    // the coroutine's frame and so stay valid across the waits below. The chapter count takes two
    // other filters first, left open here.
    std::vector<std::function<QCoro::Task<qint64>()>> counters = {
        [&] { return groups.getTotalRow(dirty); },
        [&] { return books.getTotalRow(dirty); },
        [&] { return volumes.getTotalRow(dirty); },
        [&] { return chapters.getTotalRow(std::nullopt, std::nullopt, dirty); },
        [&] { return statistics.getTotalRow(dirty); },
        [&] { return characters.getTotalRow(dirty); },
        [&] { return relations.getTotalRow(dirty); },
    };
    QList<qint64> counts;
    for (const auto& counter : counters) {
        QCoro::Task<qint64> counting = counter();
        const qint64 count = co_await counting;
        if (!self) co_return;
        counts << count;
    }
    if (!self || self->_countsGeneration != generation) co_return;
    self->_lastSyncUsn = usn;
    self->_dirtyCounts = counts;
    self->rebuild();
    // Sent after rebuild(), so a listener already finds the new texts. Nothing touches the dialog
    // afterwards, so a listener may close it.
    Q_EMIT self->countsLoaded();
}

// Has its own generation number, so a re-read of the local counts does not discard a storage
// request still under way.
QCoro::Task<void> DataSyncDialog::_getStorage() {
    QPointer<DataSyncDialog> self(this);
    const int generation = ++_storageGeneration;
    const API api = API::getStorage();
    QCoro::Task<ResponseEntity> requesting = Http::request(api);
    const ResponseEntity reply = co_await requesting;
    if (!self || self->_storageGeneration != generation) co_return;
    // A failure, or data that is not an object, keeps what is shown.
    if (reply.status != 200 || !reply.data.is_object()) co_return;
    self->_storage = StorageEntity::fromJson(reply.data);
    self->rebuild();
    Q_EMIT self->storageLoaded();
}

void DataSyncDialog::rebuild() {
    _usnValue->setText(usnText());
    _storageValue->setText(storageText());
    _fragmentValue->setText(fragmentText());
    // Stops at one item, the closing stretch. takeAt() hands over the layout item, and deleting
    // that item does not delete its widget, so both are deleted, the widget first while the item
    // can still name it.
    while (_dirtyRows->count() > 1) {
        QLayoutItem* item = _dirtyRows->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Counts up from 0 so that the rows keep their order and all land before the stretch.
    int at = 0;
    for (const auto& [title, value] : dirtyRows()) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("dirtyRow"));
        line->setAccessibleName(title + QStringLiteral("：") + value);
        line->setFixedHeight(34);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(DialogFrame::themedLabel(title, 13, line, &ThemeUtil::titleColor));
        h->addStretch(1);
        h->addWidget(DialogFrame::themedLabel(value, 13, line, &ThemeUtil::subtitleColor));
        _dirtyRows->insertWidget(at++, line);
    }
}

// Information only: no confirm action is set. The text warns that a device which had not synced
// before a clean-up will keep rows deleted elsewhere.
void DataSyncDialog::_showSyncFragmentIntroDialog() {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("碎片数据介绍");
    alert.content = QStringLiteral(
        "云同步碎片数据用于标识已被彻底删除的内容。如果你在某个设备上删除数据并同步至云端，其他设备在同步时亦会删除对应数据。"
        "但，如果某设备未完成最新同步，清理碎片后，这些数据在该设备同步时将不会被删除，且未经更改的数据也不会重新上传至云端。"
        "为保障数据一致性，请确保所有设备完成同步后再进行碎片清理。");
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("我知道了");
    alert.tag = QStringLiteral("data-sync-fragment-intro");
    alert.show();
}

// The gate is SyncUtil's flag, not the counts shown in this dialog. It covers this device only,
// which is why the text asks the user to sync the others first.
void DataSyncDialog::_showExistsDirtyDialog() {
    CustomAlertDialog alert;
    if (SyncUtil::flags().isExistsDirty) {
        alert.title = QStringLiteral("温馨提醒");
        alert.content = QStringLiteral("您当前设备还有未上传的数据，为了您的数据完整性，请先将所有设备都同步最新数据后再操作！");
        alert.confirmText = QStringLiteral("我知道了");
        alert.singleButton = true;
        alert.tag = QStringLiteral("data-sync-exists-dirty");
        alert.show();
        return;
    }
    alert.title = QStringLiteral("清理碎片数据");
    alert.content = QStringLiteral("您是否知晓了清理云同步碎片数据的影响，确定继续清理吗？");
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("立即清理");
    alert.tag = QStringLiteral("data-sync-clear-fragment");
    QPointer<DataSyncDialog> self(this);
    // The clean-up is static and gets the guarded pointer, so it runs to its end even if the
    // dialog is closed meanwhile.
    alert.onConfirm = [self] { ErrorZone::spawn(_clearFragment(self)); };
    alert.show();
}

QCoro::Task<void> DataSyncDialog::_clearFragment(QPointer<DataSyncDialog> dialog) {
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("清理中");
    loading.displayTime = kClearFragmentLoadingMs;
    QCoro::Task<void> showing = HUDUtil::showLoading(loading);
    co_await showing;
    const API api = API::clearFragment();
    QCoro::Task<ResponseEntity> requesting = Http::request(api);
    const ResponseEntity reply = co_await requesting;
    // A refused request ends here with the server's message; neither the storage refresh nor the
    // sync is started.
    if (reply.status != 200) {
        QCoro::Task<void> toast = HUDUtil::showToast(reply.message);
        co_await toast;
        co_return;
    }
    // Only this refresh needs the dialog. It is not awaited, so the sync starts without waiting
    // for it, and a later request made when the sync finishes replaces it through the generation
    // number.
    if (dialog) {
        ErrorZone::spawn(dialog->_getStorage());
    }
    // The server dropped its fragments: a sync now, and the loading view until it has ended.
    QCoro::Task<void> syncing = SyncUtil::instance().doSync();
    co_await syncing;
    QCoro::Task<void> dismissing = HUDUtil::dismiss();
    co_await dismissing;
}
