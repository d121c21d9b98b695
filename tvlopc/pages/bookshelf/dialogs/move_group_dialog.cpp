#include "pages/bookshelf/dialogs/move_group_dialog.h"

#include "data/local/mapper/writer/tb_group.h"
#include "main/error_zone.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QCoro::Task<QList<GroupEntity>> loadGroups() {
    TBGroup groups;
    GroupListFilter filter;
    filter.visibility = BookshelfLogic::scope();
    filter.isExpunged = false;
    QList<GroupEntity> list = co_await groups.findGroupList(filter);
    co_return list;
}

void fill(QListWidget* list, const QList<GroupEntity>& groups, int selected) {
    list->clear();
    list->addItem(QStringLiteral("码字台"));
    for (const auto& g : groups) {
        list->addItem(g.visibilityHidden ? g.name.value() + QStringLiteral("  已隐藏") : g.name.value());
    }
    list->setCurrentRow(selected);
}

struct MoveState {
    QList<GroupEntity> groups;
};

} // namespace

void MoveGroupDialog::show() const {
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
            auto close = [] { OverlayManager::instance().close(QString::fromLatin1(tag)); };
            card->column()->addWidget(DialogFrame::topBar(QStringLiteral("移动分组"), close));
            auto* list = new QListWidget();
            list->setObjectName(QStringLiteral("groupList"));
            list->setFixedHeight(200);
            card->column()->addWidget(list);
            QPointer<QListWidget> listPtr = list;
            fill(list, {}, 0);
            ErrorZone::spawn([](std::shared_ptr<MoveState> s, QPointer<QListWidget> l) -> QCoro::Task<void> {
                QList<GroupEntity> groups = co_await loadGroups();
                s->groups = groups;
                if (l) {
                    fill(l, groups, 0);
                }
            }(state, listPtr));
            auto* row = new QHBoxLayout();
            auto* name = new QLineEdit();
            name->setObjectName(QStringLiteral("newGroupName"));
            name->setPlaceholderText(QStringLiteral("请输入新分组名称"));
            name->setMaxLength(40);
            auto* counter = new QLabel(QStringLiteral("0/40"));
            QObject::connect(name, &QLineEdit::textChanged, counter,
                             [counter](const QString& t) { counter->setText(QStringLiteral("%1/40").arg(t.size())); });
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
                ErrorZone::spawn([](std::shared_ptr<MoveState> s, QPointer<QListWidget> l, QPointer<QLineEdit> n,
                                    QString t, std::function<void()> created) -> QCoro::Task<void> {
                    co_await BookshelfLogic::createGroup(t);
                    QList<GroupEntity> groups = co_await loadGroups();
                    s->groups = groups;
                    if (l) {
                        fill(l, groups, static_cast<int>(groups.size()));
                    }
                    if (n) {
                        n->clear();
                    }
                    if (created) {
                        created();
                    }
                }(state, listPtr, namePtr, text, onCreated));
            });
            row->addWidget(name, 1);
            row->addWidget(counter);
            row->addWidget(create);
            card->column()->addLayout(row);
            auto* buttons = new QHBoxLayout();
            buttons->addStretch(1);
            buttons->addWidget(DialogFrame::cancelButton(QStringLiteral("取消"), close));
            buttons->addWidget(DialogFrame::plainButton(
                QStringLiteral("确定"), [] { return ThemeUtil::titleColor(); }, [state, listPtr, onDone] {
                    const int chosen = listPtr ? listPtr->currentRow() : 0;
                    const QString result = chosen <= 0 || chosen > state->groups.size() ? QString() : state->groups[chosen - 1].id.value();
                    OverlayManager::instance().close(QString::fromLatin1(tag), [onDone, result] {
                        if (onDone) {
                            onDone(result);
                        }
                    });
                }));
            card->column()->addLayout(buttons);
            return card;
        },
        options);
}
