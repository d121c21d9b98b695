/*
 * Builds the card on which the writer picks a destination for books or creates a group on the
 * spot. The card opens with the fixed top row alone, and an asynchronous load fills in the groups
 * later. The loaded list is kept twice: GroupRows holds what is painted, MoveState the entities
 * behind it. Both have to come from the same load, because confirming turns a row number into a
 * group id. Creating a group runs the same load again, while cancelling closes the overlay without
 * reporting a choice.
 */
#include "pages/bookshelf/dialogs/move_group_dialog.h"

#include "data/local/mapper/writer/tb_group.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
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

// The mapper and the filter are locals of the coroutine, so they stay alive while the query is
// suspended. The scope is read when the load starts.
QCoro::Task<QList<GroupEntity>> loadGroups() {
    TBGroup groups;
    GroupListFilter filter;
    filter.visibility = BookshelfLogic::scope();
    filter.isExpunged = false;
    QList<GroupEntity> list = co_await groups.findGroupList(filter);
    co_return list;
}

// The rows "码字台" and one per group; the selected row carries the check mark. Painted by
// itself, so that rows loaded after the dialog opened show at once.
class GroupRows : public QWidget {
public:
    static constexpr int rowHeight = 36;
    // A row number, not an index into the groups: 0 is the top level and row n stands for groups[n
    // - 1].
    int selected = 0;

    GroupRows() {
        setObjectName(QStringLiteral("groupList"));
        setCursor(Qt::PointingHandCursor);
    }
    // Rebuilds the rows with the fixed one first, so group i lands on row i + 1. select is a row
    // number and is clamped: with three groups the last row is 3, so 9 becomes 3.
    void setGroups(const QList<GroupEntity>& groups, int select) {
        _rows = {{QStringLiteral("码字台"), false}};
        for (const auto& g : groups) {
            _rows.append({g.name.value(), g.visibilityHidden});
        }
        selected = std::clamp(select, 0, int(_rows.size()) - 1);
        // The rows are painted, not child widgets, so the scroll area learns their extent from
        // this height. Five rows take 180 pixels and fit the box of 200; six take 216 and scroll.
        setFixedHeight(int(_rows.size()) * rowHeight);
        update();
    }
    int rowCount() const { return int(_rows.size()); }
    // value() yields a default Row for an index out of range, so the text is then empty.
    QString rowText(int i) const { return _rows.value(i).name; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QFont f = font();
        f.setPixelSize(14);
        QFont badge = font();
        badge.setPixelSize(11);
        const int checkSize = 16;
        for (int i = 0; i < _rows.size(); ++i) {
            const QRect r(0, i * rowHeight, width(), rowHeight);
            // Room for the check mark is kept on every row, so names do not shift when the
            // selection moves. In a widget 320 wide, r.right() is 319 and the text ends at 319 -
            // 15 - 16 - 8 = 280.
            const int textRight = r.right() - 15 - checkSize - 8;
            p.setFont(f);
            p.setPen(ThemeUtil::titleColor());
            const QFontMetrics fm(f);
            const QString badgeText = _rows[i].hidden ? QStringLiteral("已隐藏") : QString();
            // Measured before the name is elided, because the badge must stay whole and the name
            // gives way. With a text end of 280 and a badge width of 41, the name gets 280 - 15 -
            // 41 = 224 pixels.
            const int badgeW = badgeText.isEmpty() ? 0 : QFontMetrics(badge).horizontalAdvance(badgeText) + 8;
            const QString name =
                fm.elidedText(_rows[i].name, Qt::ElideRight, std::max(0, textRight - 15 - badgeW));
            const QRect textBox(15, r.top(), fm.horizontalAdvance(name), rowHeight);
            p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, name);
            if (!badgeText.isEmpty()) {
                p.setFont(badge);
                p.setPen(ThemeUtil::mutedTextColor());
                p.drawText(QRect(textBox.right() + 8, r.top(), badgeW, rowHeight),
                           Qt::AlignVCenter | Qt::AlignLeft, badgeText);
            }
            if (i == selected) {
                // Rendered at the screen's pixel ratio so that the mark stays sharp on scaled
                // displays.
                const QImage check = SvgAssetWidget::render(
                    QStringLiteral("assets/svgs/checked_stroke.svg"), QSizeF(checkSize, checkSize),
                    QColor::fromRgba(0xFF0099FF), devicePixelRatioF());
                p.drawImage(QPointF(r.right() - 15 - checkSize, r.top() + (rowHeight - checkSize) / 2.0),
                            check);
            }
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Integer division finds the row: y = 80 gives 80 / 36 = 2. A press only moves the mark;
        // the choice is read when the writer confirms.
        const int row = int(e->position().y()) / rowHeight;
        if (e->button() == Qt::LeftButton && row >= 0 && row < _rows.size()) {
            selected = row;
            update();
        }
    }

private:
    struct Row {
        QString name;
        bool hidden = false;
    };
    QList<Row> _rows;
};

constexpr int nameLimit = 40;

// Held by shared_ptr in the load, create and confirm handlers, so a load that ends after the card
// is destroyed still has a valid place to store its result.
struct MoveState {
    QList<GroupEntity> groups;
};

} // namespace

void MoveGroupDialog::show() const {
    // The callbacks are copied because the handlers below can run after the dialog object, often a
    // local of the caller, is gone.
    const auto onCreated = onGroupCreated;
    const auto onDone = onComplete;
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskClickCloses = false;
    OverlayManager::instance().show(
        [onCreated, onDone]() -> QWidget* {
            auto state = std::make_shared<MoveState>();
            auto* card = new DialogCard(350);
            card->setObjectName(QStringLiteral("MoveGroupDialog"));
            // Closes by tag and captures nothing, so the top bar and the cancel button can share
            // it. onDone is not called on this path.
            auto close = [] { OverlayManager::instance().close(QString::fromLatin1(tag)); };
            card->column()->addWidget(DialogFrame::topBar(QStringLiteral("移动分组"), close));
            auto* list = new GroupRows();
            auto* listBox = new QScrollArea();
            listBox->setObjectName(QStringLiteral("groupListBox"));
            listBox->setFixedHeight(200);
            listBox->setFrameShape(QFrame::NoFrame);
            listBox->setWidgetResizable(true);
            listBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            listBox->setWidget(list);
            // The viewport is a widget of its own behind the rows, so it needs the palette as well
            // as the scroll area.
            ThemeUtil::follow(listBox, [listBox] {
                QPalette pal = listBox->palette();
                pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
                pal.setColor(QPalette::Base, ThemeUtil::pageBgColor());
                listBox->setPalette(pal);
                listBox->viewport()->setPalette(pal);
            });
            auto* content = new QWidget();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(12);
            column->addWidget(listBox);
            QPointer<GroupRows> listPtr = list;
            // Shows the top level at once, so confirming before the load ends still has a valid
            // row to read.
            list->setGroups({}, 0);
            // The values are passed as parameters, which a coroutine copies into its frame.
            // Captures would live in the temporary lambda, which is gone once this statement ends,
            // while the load may still be suspended.
            ErrorZone::spawn([](std::shared_ptr<MoveState> s, QPointer<GroupRows> l) -> QCoro::Task<void> {
                QList<GroupEntity> groups = co_await loadGroups();
                s->groups = groups;
                if (l) {
                    l->setGroups(groups, 0);
                }
            }(state, listPtr));
            auto* row = new QHBoxLayout();
            auto* name = new QLineEdit();
            name->setObjectName(QStringLiteral("newGroupName"));
            name->setPlaceholderText(QStringLiteral("请输入新分组名称"));
            TextInputFilters filters;
            filters.maxLength = nameLimit;
            // The same unit as t.size() in the counter below: a character outside the basic plane
            // counts as two in both.
            filters.lengthUnit = TextExt::LengthUnit::utf16;
            filters.install(name);
            auto* counter = DialogFrame::counterLabel(nameLimit);
            QObject::connect(name, &QLineEdit::textChanged, counter, [counter](const QString& t) {
                DialogFrame::setCount(counter, t.size(), nameLimit);
            });
            auto* create = new QPushButton(QStringLiteral("创建"));
            create->setObjectName(QStringLiteral("createGroupButton"));
            QPointer<QLineEdit> namePtr = name;
            QObject::connect(create, &QPushButton::clicked, create, [state, listPtr, namePtr, onCreated] {
                if (!namePtr) {
                    return;
                }
                const QString text = namePtr->text(); // not trimmed: spaces are a name
                if (text.isEmpty()) {
                    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("分组名称不能为空")));
                    return;
                }
                namePtr->clearFocus();
                ErrorZone::spawn([](std::shared_ptr<MoveState> s, QPointer<GroupRows> l,
                                    QPointer<QLineEdit> n, QString t,
                                    std::function<void()> created) -> QCoro::Task<void> {
                    // The group has to be stored before the list is loaded again, or it would be
                    // missing from the rows. If creating throws, the steps below are skipped and
                    // the typed name stays.
                    co_await BookshelfLogic::createGroup(t);
                    QList<GroupEntity> groups = co_await loadGroups();
                    s->groups = groups;
                    if (l) {
                        // The fixed row makes the group count the number of the last row: four
                        // groups occupy rows 1 to 4, so 4 selects the last one.
                        l->setGroups(groups, static_cast<int>(groups.size()));
                    }
                    if (n) {
                        n->clear();
                    }
                    // Runs even if the card has been closed meanwhile, and does not depend on the
                    // writer confirming a move afterwards.
                    if (created) {
                        created();
                    }
                }(state, listPtr, namePtr, text, onCreated));
            });
            row->addWidget(name, 1);
            row->addWidget(counter);
            row->addWidget(create);
            auto* newRow = new DialogUnderlinedRow();
            newRow->setLayout(row);
            column->addWidget(newRow);
            card->column()->addWidget(DialogFrame::contentArea(content));
            auto* confirm = DialogFrame::plainButton(
                QStringLiteral("确定"), [] { return ThemeUtil::titleColor(); },
                [state, listPtr, onDone] {
                    const int chosen = listPtr ? listPtr->selected : 0;
                    // Row 0 gives the empty id of the top level; row 3 gives the id of groups[2].
                    // The upper bound keeps the index inside the stored list.
                    const QString result = chosen <= 0 || chosen > state->groups.size() ? QString() : state->groups[chosen - 1].id.value();
                    // The id is worked out before closing, so the callback needs neither the rows
                    // nor the state.
                    OverlayManager::instance().close(QString::fromLatin1(tag), [onDone, result] {
                        if (onDone) {
                            onDone(result);
                        }
                    });
                });
            card->column()->addWidget(
                DialogFrame::bottomBar({DialogFrame::cancelButton(QStringLiteral("取消"), close), confirm}));
            return card;
        },
        options);
}
