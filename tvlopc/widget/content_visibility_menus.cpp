#include "widget/content_visibility_menus.h"

#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
CustomPopoverMenuItem retryItem() {
    CustomPopoverMenuItem item;
    item.title = QStringLiteral("重试显隐");
    item.action = [] { ErrorZone::spawn(ContentVisibilityActions::retry()); };
    return item;
}

CustomPopoverMenuItem setHiddenItem(const QString& title, QString targetType, QStringList ids, bool hidden) {
    CustomPopoverMenuItem item;
    item.title = title;
    item.action = [targetType = std::move(targetType), ids = std::move(ids), hidden] {
        ErrorZone::spawn([](QString type, QStringList list, bool h) -> QCoro::Task<void> {
            QCoro::Task<bool> task = ContentVisibilityActions::setHidden(type, list, h);
            co_await std::move(task);
        }(targetType, ids, hidden));
    };
    return item;
}
}  // namespace

QList<CustomPopoverMenuItem> ContentVisibilityMenus::batch(const QString& targetType, const QStringList& ids) {
    return {setHiddenItem(QStringLiteral("隐藏所选"), targetType, ids, true),
            setHiddenItem(QStringLiteral("取消隐藏"), targetType, ids, false)};
}

QString ContentVisibilityMenus::targetTitle(bool hidden, const QString& targetType, bool inherited) {
    if (hidden) {
        return QStringLiteral("取消隐藏");
    }
    if (targetType == ContentVisibilityTarget::book) {
        return inherited ? QStringLiteral("单独隐藏") : QStringLiteral("隐藏书籍");
    }
    if (targetType == ContentVisibilityTarget::bookGroup) {
        return QStringLiteral("隐藏分组");
    }
    return QStringLiteral("隐藏条目");
}

QList<CustomPopoverMenuItem> ContentVisibilityMenus::target(bool hidden, const QString& id, const QString& syncError,
                                                            const QString& targetType, bool inherited) {
    CustomPopoverMenuItem toggle;
    toggle.title = targetTitle(hidden, targetType, inherited);
    toggle.action = [hidden, id, targetType, inherited] {
        ErrorZone::spawn([](QString type, QString itemId, bool wasHidden, bool groupHidden) -> QCoro::Task<void> {
            QCoro::Task<bool> task = ContentVisibilityActions::setHidden(type, QStringList{itemId}, !wasHidden);
            const bool changed = co_await std::move(task);
            if (changed && wasHidden && groupHidden) {
                QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("已取消单本隐藏，仍随分组隐藏"));
                co_await std::move(toast);
            }
        }(targetType, id, hidden, inherited));
    };
    QList<CustomPopoverMenuItem> items{toggle};
    if (!syncError.isEmpty()) {
        items << retryItem();
    }
    return items;
}

QList<CustomPopoverMenuItem> ContentVisibilityMenus::display(bool memo) {
    const bool shown = ContentVisibilityPreferences::showHidden(memo);
    CustomPopoverMenuItem item;
    item.title = QStringLiteral("显示隐藏");
    item.icon = shown ? QStringLiteral("assets/svgs/eye_open.svg") : QStringLiteral("assets/svgs/eye_close.svg");
    item.toggled = shown;
    item.action = [memo] { ErrorZone::spawn(ContentVisibilityActions::toggleDisplay(memo)); };
    QList<CustomPopoverMenuItem> items{item};
    if (ContentVisibilitySync::hasBlockedChanges()) {
        items << retryItem();
    }
    return items;
}

ContentVisibilityBatchButton::ContentVisibilityBatchButton(const QStringList& ids, QWidget* parent)
    : QWidget(parent), _ids(ids) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _hover = new MouseHover(this);
    _hover->setObjectName(QStringLiteral("contentVisibilityBatchButton"));
    auto* inner = new QHBoxLayout(_hover);
    inner->setContentsMargins(0, 0, 0, 0);
    _label = new QLabel(QStringLiteral("显隐操作"), _hover);
    QFont f = _label->font();
    f.setPixelSize(12);
    _label->setFont(f);
    inner->addWidget(_label);
    row->addWidget(_hover);
    _hover->setOnTap([this](QWidget*, QPoint) {
        if (isEnabledForSelection()) {
            menu().show();
        }
    });
    refreshLook();
}

void ContentVisibilityBatchButton::setIds(const QStringList& ids) {
    _ids = ids;
    refreshLook();
}

CustomPopoverMenu ContentVisibilityBatchButton::menu() const {
    CustomPopoverMenu m;
    m.items = ContentVisibilityMenus::batch(ContentVisibilityTarget::book, _ids);
    m.anchorContext = _hover;
    m.width = 85;
    m.autoWidth = true;
    return m;
}

void ContentVisibilityBatchButton::refreshLook() {
    const bool enabled = isEnabledForSelection();
    QPalette pal = _label->palette();
    pal.setColor(QPalette::WindowText, enabled ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor());
    _label->setPalette(pal);
    _hover->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}
