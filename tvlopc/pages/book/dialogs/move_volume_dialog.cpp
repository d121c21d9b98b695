/*
 * Shows a book's volumes in a modal card, lets the user pick one or add a new one, and reports the
 * picked id. The card draws its list from _volumes and _selected: rebuildList() runs once on empty
 * data, and reload() then reads the database and draws again. Creating a volume writes it in a
 * transaction, then reloads with the new row selected. The card can be closed while a read or
 * write is pending, so its coroutines hold a QPointer and test it after waiting. complete() closes
 * the card before calling back.
 */
#include "pages/book/dialogs/move_volume_dialog.h"

#include "data/local/mapper/writer/tb_volume.h"
#include "extension/text_ext.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_input_formatters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

// The id is taken by value because a coroutine keeps its parameters in its own frame; a reference
// could dangle once the caller moves on during the wait.
QCoro::Task<QList<VolumeEntity>> MoveVolumeDialog::loadVolumes(QString bookId) {
    VolumeListFilter filter;
    filter.bookId = bookId;
    filter.isDeleted = false;
    filter.isExpunged = false;
    QList<VolumeEntity> volumes = co_await TBVolume().findVolumeList(filter);
    co_return volumes;
}

// Strips leading whitespace before anything is written, so "  A " is stored as "A " and "   "
// gives nullopt. A failed transaction is reported by an exception, which keeps it distinct from
// the blank name.
QCoro::Task<std::optional<VolumeEntity>> MoveVolumeDialog::createVolume(QString bookId, QString name) {
    qsizetype start = 0;
    while (start < name.size() && name.at(start).isSpace()) {
        ++start;
    }
    const QString title = name.mid(start);
    if (title.isEmpty()) {
        co_return std::nullopt;
    }
    VolumeEntity volume;
    volume.id = IDUtil::getId();
    volume.bookId = bookId;
    volume.title = title;
    // Read and insert in one transaction: a second creation sorts after this one.
    auto insert = [volume](tvlo::db::SqlTransaction& txn) mutable -> QCoro::Task<void> {
        // Bound to the transaction, so the read of the highest sort and the insert both run inside
        // it.
        TBVolume volumes(&txn);
        const qint64 maxSort = co_await volumes.getVolumeMaxSort(volume.bookId.value());
        // With a highest sort of 7 the new volume gets 8. The lambda works on its own copy of
        // volume, so this value goes into the written row and is not in the entity returned below.
        volume.sort = maxSort + 1;
        co_await volumes.createVolume(volume);
    };
    // A coroutine lambda reads its captures from the lambda object, so insert is a named local
    // that lives in this frame until the wait is over.
    const bool ok = co_await TBBase::runTransaction(insert);
    if (!ok) {
        throw std::runtime_error("创建分卷失败");
    }
    co_return volume;
}

namespace {

constexpr int rowHeight = 44;

// Rows and volumes are shifted by one: row 0 is the book's top level and row i stands for
// _volumes.at(i - 1). _selected is a row number, so it runs from 0 to _volumes.size() inclusive,
// and rebuildList(), reload() and complete() all rely on that.
class MoveVolumeContent : public DialogCard {
public:
    MoveVolumeContent(QString bookId, std::function<void(QString)> onConfirm, std::function<void()> onCreated)
        : DialogCard(350), _bookId(std::move(bookId)), _onConfirm(std::move(onConfirm)),
          _onCreated(std::move(onCreated)) {
        setObjectName(QStringLiteral("moveVolumeDialog"));
        column()->addWidget(
            DialogFrame::topBar(QStringLiteral("移至分卷"), [] { OverlayManager::instance().close(); }));

        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);

        _scroll = new QScrollArea;
        _scroll->setObjectName(QStringLiteral("moveVolumeList"));
        _scroll->setFixedSize(290, 160);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setWidgetResizable(true);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ThemeUtil::follow(_scroll, [this] {
            // The selector matches the object name set above, so the background and rounding stay
            // on the scroll area and do not spread to the rows inside. Renaming the object drops
            // the style.
            _scroll->setStyleSheet(QStringLiteral("QScrollArea#moveVolumeList{background:%1;border-radius:5px;}")
                                       .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb)));
        });
        layout->addWidget(_scroll);

        auto* fieldRow = new MouseHover;
        fieldRow->setFixedSize(290, rowHeight);
        fieldRow->setPainter([](QPainter& p, const QRect& r, bool) {
            // The underline takes the last pixel line of the row; the 1 px bottom margin of the
            // layout below keeps the line edit from covering it.
            p.fillRect(QRect(0, r.height() - 1, r.width(), 1), ThemeUtil::containerSeparatorColor());
        });
        auto* fieldLayout = new QHBoxLayout(fieldRow);
        fieldLayout->setContentsMargins(0, 0, 0, 1);
        _edit = new QLineEdit(fieldRow);
        _edit->setObjectName(QStringLiteral("moveVolumeName"));
        _edit->setFrame(false);
        _edit->setPlaceholderText(QStringLiteral("输入新分卷名称"));
        QFont f = _edit->font();
        f.setPixelSize(14);
        _edit->setFont(f);
        TextInputFilters{false, MoveVolumeDialog::nameMaxLength, TextKeyboardType::text}.install(_edit);
        DesktopEditableTextContextMenu::install(_edit);
        fieldLayout->addWidget(_edit, 1);
        _counter = DialogFrame::themedLabel(QString(), 12, fieldRow, [] { return ThemeUtil::placeholderColor(); });
        fieldLayout->addWidget(_counter);
        auto* create = new MouseHover(fieldRow);
        create->setObjectName(QStringLiteral("moveVolumeCreate"));
        auto* createLayout = new QHBoxLayout(create);
        createLayout->setContentsMargins(8, 0, 0, 0);
        createLayout->addWidget(DialogFrame::themedLabel(QStringLiteral("创建"), 14, create, [] { return QColor(0xFF0099FF); }));
        create->setOnTap([this](QWidget*, QPoint) { createVolume(); });
        fieldLayout->addWidget(create);
        QObject::connect(_edit, &QLineEdit::textChanged, this, [this] { updateCounter(); });
        layout->addWidget(fieldRow);
        column()->addWidget(DialogFrame::contentArea(body));

        auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [] { OverlayManager::instance().close(); });
        auto* ok = DialogFrame::confirmButton(QStringLiteral("确定"), [this] { complete(); });
        column()->addWidget(DialogFrame::bottomBar({cancel, ok}));
        // No textChanged has fired yet, so the counter is filled by hand. The list is drawn at
        // once with only the top-level row, and reload() replaces it when the read finishes.
        updateCounter();
        rebuildList();
        reload(std::nullopt);
    }

private:
    void updateCounter() {
        // QString::size() would count UTF-16 units, making two of many a single emoji, so the
        // length comes from TextExt.
        _counter->setText(
            QStringLiteral("%1/%2").arg(TextExt::graphemeLength(_edit->text())).arg(MoveVolumeDialog::nameMaxLength));
    }

    // Reads the volumes; `select` puts the selection on that position afterwards.
    void reload(std::optional<int> select, std::function<void()> then = {}) {
        QPointer<MoveVolumeContent> self(this);
        // The lambda captures nothing and gets everything as parameters. Parameters are moved into
        // the coroutine frame, while captures would vanish with this temporary lambda at the first
        // suspension.
        ErrorZone::spawn([](QPointer<MoveVolumeContent> s, QString bookId, std::optional<int> sel,
                            std::function<void()> done) -> QCoro::Task<void> {
            QCoro::Task<QList<VolumeEntity>> loading = MoveVolumeDialog::loadVolumes(bookId);
            QList<VolumeEntity> volumes = co_await std::move(loading);
            if (!s) co_return;
            s->_volumes = volumes;
            // A negative position means the last row: with 3 volumes, -1 selects row 3, which is
            // _volumes.at(2). Without a position the current row is kept but capped, so row 5
            // becomes 3 if only 3 volumes remain.
            s->_selected = sel ? (*sel < 0 ? int(volumes.size()) : *sel) : std::min<int>(s->_selected, volumes.size());
            s->rebuildList();
            // Runs after the list is redrawn, and not at all if the card went away during the
            // read.
            if (done) done();
        }(self, _bookId, select, std::move(then)));
    }

    void rebuildList() {
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // The bound is inclusive because of the extra top-level row: 3 volumes make rows 0 to 3.
        for (int i = 0; i <= _volumes.size(); ++i) {
            const QString title = i == 0 ? QStringLiteral("书籍目录") : _volumes.at(i - 1).title.value();
            auto* row = new MouseHover;
            row->setObjectName(QStringLiteral("moveVolumeRow%1").arg(i));
            row->setFixedHeight(rowHeight);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(15, 0, 15, 0);
            h->addWidget(DialogFrame::themedLabel(title, 14, row, [] { return ThemeUtil::titleColor(); }, true), 1);
            if (i == _selected) {
                h->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/check.svg"), 16, QColor(0xFF0099FF), row));
            }
            row->setOnTap([this, i](QWidget*, QPoint) {
                _selected = i;
                rebuildList();
            });
            rows->addWidget(row);
        }
        rows->addStretch(1);
        // QScrollArea takes ownership of the widget and deletes the one it held before, so each
        // rebuild replaces every row.
        _scroll->setWidget(list);
    }

    void createVolume() {
        // Ignores further taps while an insert is pending, which would otherwise add the same name
        // twice.
        if (_creating) return;
        const QString name = _edit->text();
        qsizetype start = 0;
        while (start < name.size() && name.at(start).isSpace()) ++start;
        // Tests for blanks as the static createVolume() does, but early enough to show a toast.
        // The name is passed on as typed; the leading blanks are cut there.
        if (start == name.size()) {
            HUDUtil::showToast(QStringLiteral("分卷名称不能为空"));
            return;
        }
        _edit->clearFocus();
        _creating = true;
        QPointer<MoveVolumeContent> self(this);
        ErrorZone::spawn([](QPointer<MoveVolumeContent> s, QString bookId, QString n) -> QCoro::Task<void> {
            QCoro::Task<std::optional<VolumeEntity>> creating = MoveVolumeDialog::createVolume(bookId, n);
            std::optional<VolumeEntity> created;
            try {
                created = co_await std::move(creating);
            } catch (...) {
                // Without this reset a failed insert would block every later attempt. The typed
                // name stays in the field, and the rethrow passes the error on to ErrorZone.
                if (s) s->_creating = false;
                throw;
            }
            if (!s) co_return;
            s->_creating = false;
            s->_edit->clear();
            auto after = s->_onCreated;
            // The new volume is the last row: select it once the list is read again.
            s->reload(-1, [after] {
                if (after) after();
            });
        }(self, _bookId, name));
    }

    void complete() {
        // The top level and any row outside the list give an empty id; row 2 gives the id of
        // _volumes.at(1).
        const QString volumeId = _selected <= 0 || _selected > _volumes.size() ? QString()
                                                                                : _volumes.at(_selected - 1).id.value();
        // Id and callback are copied into the close callback, which therefore does not touch the
        // card after it has closed.
        auto done = _onConfirm;
        OverlayManager::instance().close({}, [done, volumeId] {
            if (done) done(volumeId);
        });
    }

    QString _bookId;
    std::function<void(QString)> _onConfirm;
    std::function<void()> _onCreated;
    QList<VolumeEntity> _volumes;
    int _selected = 0;
    bool _creating = false;
    QScrollArea* _scroll = nullptr;
    QLineEdit* _edit = nullptr;
    QLabel* _counter = nullptr;
};

} // namespace

void MoveVolumeDialog::show(QString bookId, std::function<void(QString volumeId)> onConfirm,
                            std::function<void()> onVolumeCreated) {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.maskClickCloses = false;
    OverlayManager::instance().show(
        [bookId, onConfirm, onVolumeCreated] { return new MoveVolumeContent(bookId, onConfirm, onVolumeCreated); },
        std::move(o));
}
