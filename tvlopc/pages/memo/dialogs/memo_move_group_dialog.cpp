/*
 * Builds the overlay for choosing a memo group and keeps its state in one content widget, which
 * the hand-painted row list and the buttons both reach. The groups are loaded asynchronously as
 * soon as the content exists, and creating a group reloads them and selects the new one. Row 0
 * stands for no group, so row i belongs to _groups[i - 1]. The coroutines hold the widget through
 * a QPointer and check it after each wait, because the dialog can close meanwhile. Confirming
 * closes the overlay first and then hands the chosen id over.
 */
#include "pages/memo/dialogs/memo_move_group_dialog.h"
#include "widget/mouse_hover.h"

#include "data/local/mapper/writer/tb_memo_group.h"
#include "platform/overlay/overlay_manager.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_input_formatters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The content of the dialog: the list of "未分组" and the groups, the create row, the buttons.
class _ContentWidget : public QWidget {
public:
    // Painting, hit testing and the heights of list and box all use this one value, so a click
    // lands on the row that is drawn.
    static constexpr int rowHeight = 40;

    _ContentWidget(std::function<void()> onGroupsChanged, std::function<void(const QString&)> onSelected)
        : _onGroupsChanged(std::move(onGroupsChanged)), _onSelected(std::move(onSelected)) {
        setObjectName(QStringLiteral("memoMoveGroupContent"));
        // The load starts while _rows is still null. Should it finish at once, only the data is
        // set, and memoMoveGroupBuild() then takes the height from rowCount().
        ErrorZone::spawn(_getGroupList(QPointer<_ContentWidget>(this), std::nullopt));
    }

    QList<MemoGroupEntity> _groups;
    // A row number, not an index into _groups: 0 is the ungrouped row, 3 is _groups[2].
    int _selectedIndex = 0;
    QLineEdit* _nameController = nullptr;
    QLabel* _counter = nullptr;
    QWidget* _rows = nullptr;

    int rowCount() const { return int(_groups.size()) + 1; }
    QString rowText(int i) const { return i == 0 ? QStringLiteral("未分组") : _groups.value(i - 1).name; }
    void select(int i) {
        // Clamped, so a row that a reload removed falls back to the last one: with 3 groups,
        // select(9) picks row 3.
        _selectedIndex = std::clamp(i, 0, rowCount() - 1);
        if (_rows) _rows->update();
    }

    // Without a value for select the present row number is kept and clamped to the new list.
    // Static, with a QPointer in place of this, so that the coroutine can outlive the widget.
    static QCoro::Task<void> _getGroupList(QPointer<_ContentWidget> self, std::optional<int> select) {
        TBMemoGroup groups;
        QCoro::Task<QList<MemoGroupEntity>> listing = groups.findMemoGroupList(std::nullopt, false);
        const QList<MemoGroupEntity> list = co_await listing;
        if (!self) co_return;
        self->_groups = list;
        if (self->_rows) self->_rows->setFixedHeight(self->rowCount() * rowHeight);
        self->select(select.value_or(self->_selectedIndex));
    }

    static QCoro::Task<void> _createGroup(QPointer<_ContentWidget> self) {
        if (!self || !self->_nameController) co_return;
        const QString name = self->_nameController->text().trimmed();
        if (name.isEmpty()) {
            ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("分组名称不能为空")));
            co_return;
        }
        self->_nameController->clearFocus();
        // One past the highest known sort puts the new group last: sorts 0, 4, 2 give 5, and an
        // empty list gives 0, since the search starts at -1.
        qint64 sort = -1;
        for (const MemoGroupEntity& g : self->_groups) sort = std::max(sort, g.sort);
        MemoGroupEntity group;
        group.id = IDUtil::getId();
        group.name = name;
        group.sort = sort + 1;
        TBMemoGroup groups;
        QCoro::Task<qint64> creating = groups.createMemoGroup(group);
        co_await creating;
        // Each wait needs its own check: the widget may go during the insert or during the
        // listing.
        if (!self) co_return;
        QCoro::Task<QList<MemoGroupEntity>> listing = groups.findMemoGroupList(std::nullopt, false);
        const QList<MemoGroupEntity> list = co_await listing;
        if (!self) co_return;
        self->_groups = list;
        if (self->_rows) self->_rows->setFixedHeight(self->rowCount() * rowHeight);
        // The last row is the new group: it sorts after every group known before it.
        self->select(int(list.size()));
        self->_nameController->clear();
        // Told last, when the stored group, the list and the selection already agree.
        if (self->_onGroupsChanged) self->_onGroupsChanged();
    }

    // Row 0 leaves the result empty, which stands for no group. For other rows the id passes
    // through SyncUtil::resolveIdentity before it is reported.
    void _complete() {
        QString result;
        if (_selectedIndex > 0 && _selectedIndex <= _groups.size()) {
            result = SyncUtil::resolveIdentity(QStringLiteral("memoGroup"), _groups[_selectedIndex - 1].id.value());
        }
        // Copied out of the widget, as closing may destroy it before the callback runs; the lambda
        // holds no pointer to it.
        auto done = _onSelected;
        OverlayManager::instance().close(QString::fromLatin1(MemoMoveGroupDialog::tag), [done, result] {
            if (done) done(result);
        });
    }

private:
    std::function<void()> _onGroupsChanged;
    std::function<void(const QString&)> _onSelected;
};

// One widget paints all rows instead of one widget per row. Selection and texts stay in the owner,
// whose select() asks for the repaint.
class MemoMoveGroupRows : public QWidget {
public:
    explicit MemoMoveGroupRows(_ContentWidget* owner) : _owner(owner) {
        setObjectName(QStringLiteral("memoMoveGroupList"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(_ContentWidget::rowHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        const QFontMetrics fm(f);
        const int check = 16;
        for (int i = 0; i < _owner->rowCount(); ++i) {
            const QRect r(0, i * _ContentWidget::rowHeight, width(), _ContentWidget::rowHeight);
            p.setPen(ThemeUtil::titleColor());
            // The text leaves 15 at both edges plus 16 for the check mark and 8 of gap: at a width
            // of 300 it is elided to 246.
            p.drawText(r.adjusted(15, 0, -15 - check - 8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       fm.elidedText(_owner->rowText(i), Qt::ElideRight, r.width() - 30 - check - 8));
            if (i != _owner->_selectedIndex) continue;
            const QImage mark = SvgAssetWidget::render(QStringLiteral("assets/svgs/checked_stroke.svg"), QSizeF(check, check),
                                                       ThemeUtil::accentColor(), devicePixelRatioF());
            p.drawImage(QPointF(r.right() - 15 - check, r.top() + (r.height() - check) / 2.0), mark);
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        // With 40 a row, a press at y 95 gives row 2.
        const int row = int(e->position().y()) / _ContentWidget::rowHeight;
        if (row >= 0 && row < _owner->rowCount()) _owner->select(row);
    }

private:
    // Not owned; these rows sit inside the owner's layout and are destroyed along with it.
    _ContentWidget* _owner;
};

QWidget* memoMoveGroupBuild(std::function<void()> onGroupsChanged, std::function<void(const QString&)> onSelected) {
    auto* card = new DialogCard(350);
    card->setObjectName(QStringLiteral("MemoMoveGroupDialog"));
    auto* state = new _ContentWidget(std::move(onGroupsChanged), std::move(onSelected));
    auto close = [] { OverlayManager::instance().close(QString::fromLatin1(MemoMoveGroupDialog::tag)); };
    card->column()->addWidget(DialogFrame::topBar(QStringLiteral("移动分组"), close));
    auto* column = new QVBoxLayout(state);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* rows = new MemoMoveGroupRows(state);
    state->_rows = rows;
    rows->setFixedHeight(state->rowCount() * _ContentWidget::rowHeight);
    auto* box = new QScrollArea();
    box->setObjectName(QStringLiteral("memoMoveGroupListBox"));
    // Five rows show at once, 200 high; a longer list scrolls, since rows keeps its own fixed
    // height and only its width follows the box.
    box->setFixedHeight(5 * _ContentWidget::rowHeight);
    box->setFrameShape(QFrame::NoFrame);
    box->setWidgetResizable(true);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setWidget(rows);
    DialogFrame::styleThinScrollBar(box->verticalScrollBar());
    ThemeUtil::follow(box, [box] {
        QPalette pal = box->palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        pal.setColor(QPalette::Base, ThemeUtil::pageBgColor());
        box->setPalette(pal);
        box->viewport()->setPalette(pal);
    });
    column->addWidget(box);

    auto* createRow = new DialogUnderlinedRow();
    auto* row = new QHBoxLayout(createRow);
    auto* name = new QLineEdit();
    name->setObjectName(QStringLiteral("memoNewGroupName"));
    name->setPlaceholderText(QStringLiteral("请输入新分组名称"));
    // Never narrower than its hint, whatever the system font.
    name->setMinimumWidth(name->fontMetrics().horizontalAdvance(name->placeholderText()) + 24);
    TextInputFilters filters;
    filters.maxLength = MemoMoveGroupDialog::nameLimit;
    filters.install(name);
    state->_nameController = name;
    auto* counter = DialogFrame::counterLabel(MemoMoveGroupDialog::nameLimit);
    counter->setObjectName(QStringLiteral("memoNewGroupCounter"));
    state->_counter = counter;
    // Counts code points, not UTF-16 units, so one emoji outside the basic plane adds 1 rather
    // than 2.
    QObject::connect(name, &QLineEdit::textChanged, counter, [counter, name](const QString&) {
        DialogFrame::setCount(counter, name->text().toUcs4().size(), MemoMoveGroupDialog::nameLimit);
    });
    auto* create = new QPushButton(QStringLiteral("创建"));
    create->setObjectName(QStringLiteral("memoCreateGroupButton"));
    create->setFlat(true);
    create->setCursor(Qt::PointingHandCursor);
    QPointer<_ContentWidget> statePtr(state);
    QObject::connect(create, &QPushButton::clicked, create,
                     [statePtr] { ErrorZone::spawn(_ContentWidget::_createGroup(statePtr)); });
    row->addWidget(name, 1);
    row->addWidget(counter);
    row->addWidget(create);
    column->addWidget(createRow);
    card->column()->addWidget(DialogFrame::contentArea(state));
    auto* confirm = DialogFrame::confirmButton(QStringLiteral("确定"), [statePtr] {
        if (statePtr) statePtr->_complete();
    });
    card->column()->addWidget(DialogFrame::bottomBar({DialogFrame::cancelButton(QStringLiteral("取消"), close), confirm}));
    return card;
}
} // namespace

MemoMoveGroupDialog::MemoMoveGroupDialog(std::function<void()> onGroupsChanged, std::function<void(const QString&)> onSelected)
    : _onGroupsChanged(std::move(onGroupsChanged)), _onSelected(std::move(onSelected)) {}

void MemoMoveGroupDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    // A click on the mask leaves the dialog open, so a typed name is not lost that way.
    options.maskClickCloses = false;
    options.maskColor = QColor(0, 0, 0, 0x40);
    // The builder gets copies, so it doesn't depend on this object still existing.
    const auto changed = _onGroupsChanged;
    const auto selected = _onSelected;
    OverlayManager::instance().show([changed, selected]() -> QWidget* { return memoMoveGroupBuild(changed, selected); },
                                    options);
}
