/*
 * Builds menu entries that start visibility changes as coroutines, and a button that opens the
 * batch entries for a selection. An entry copies the ids and flags it was built with, so it acts
 * on the state at that time even if the selection changes while the menu is open. The button
 * therefore builds its menu afresh at each click. Its look, cursor and click all depend on one
 * test, whether the id list is empty.
 */
#include "widget/content_visibility_menus.h"

#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {
CustomPopoverMenuItem retryItem() {
    CustomPopoverMenuItem item;
    item.title = QStringLiteral("重试显隐");
    // The retry takes no id, so it is not limited to the item whose menu offers it.
    item.action = [] { ErrorZone::spawn(ContentVisibilityActions::retry()); };
    return item;
}

CustomPopoverMenuItem setHiddenItem(const QString& title, QString targetType, QStringList ids, bool hidden) {
    CustomPopoverMenuItem item;
    item.title = title;
    item.action = [targetType = std::move(targetType), ids = std::move(ids), hidden] {
        // The inner lambda captures nothing and receives its values as parameters, which are
        // copied into the coroutine frame. Captures would stay in the temporary closure and dangle
        // after the first suspension.
        ErrorZone::spawn([](QString type, QStringList list, bool h) -> QCoro::Task<void> {
            QCoro::Task<bool> task = ContentVisibilityActions::setHidden(type, list, h);
            co_await std::move(task);
        }(targetType, ids, hidden));
    };
    return item;
}
}  // namespace

// Both entries are offered whatever the state of the items, since a selection may mix hidden and
// shown ones.
QList<CustomPopoverMenuItem> ContentVisibilityMenus::batch(const QString& targetType, const QStringList& ids) {
    return {setHiddenItem(QStringLiteral("隐藏所选"), targetType, ids, true),
            setHiddenItem(QStringLiteral("取消隐藏"), targetType, ids, false)};
}

// The hidden state decides first, so a hidden item gets the same title for any type. A shown book
// in a hidden group gives "单独隐藏", a shown group "隐藏分组", and a type not tested here, such as
// memo_note, "隐藏条目".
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
            // The new state is the opposite of the one the menu was built with, not of the state
            // at the click.
            QCoro::Task<bool> task = ContentVisibilityActions::setHidden(type, QStringList{itemId}, !wasHidden);
            const bool changed = co_await std::move(task);
            // With hidden and inherited both true, a successful unhide still leaves the book
            // hidden through its group; the toast explains why it does not reappear.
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
    // Read once when the menu is built, so the icon and the check mark agree.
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
    _hover->setAccessibleName(QStringLiteral("显隐操作"));
    // Drawn like its neighbours on the batch bar ("移至分组", "删除选中"): a 16 px icon, then the
    // title at 14 px, on a 36 px box that takes the page colour while hovered.
    QFont f = _hover->font();
    f.setPixelSize(14);
    constexpr int iconSide = 16;
    // The title starts after the left margin, the icon and a gap: 8 + 16 + 6 = 30. A title 56 px
    // wide then makes the box 56 + 30 + 10 = 96 px.
    constexpr int textLeft = 8 + iconSide + 6;
    const QString title = QStringLiteral("显隐操作");
    _hover->setFixedContentSize(QSize(QFontMetrics(f).horizontalAdvance(title) + textLeft + 10, 36));
    _hover->setPainter([this, f, title](QPainter& p, const QRect& rect, bool hovering) {
        // Asked at each paint, so a new selection needs only a repaint and not a new painter.
        const bool enabled = isEnabledForSelection();
        p.setRenderHint(QPainter::Antialiasing);
        if (enabled && hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(rect, 6, 6);
        }
        const QColor c = enabled ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor();
        // The icon is rendered at the device's pixel ratio to stay sharp on scaled screens.
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // Centred in the height: (36 - 16) / 2 = 10 px from the top.
        p.drawImage(QRectF(8, (rect.height() - iconSide) / 2.0, iconSide, iconSide),
                    SvgAssetWidget::render(QStringLiteral("assets/svgs/eye_close.svg"), QSizeF(iconSide, iconSide), c,
                                           dpr));
        p.setFont(f);
        p.setPen(c);
        p.drawText(rect.adjusted(textLeft, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    });
    row->addWidget(_hover);
    _hover->setOnTap([this](QWidget*, QPoint) {
        // The hover widget is never disabled here, so clicks with an empty selection have to be
        // dropped at this point.
        if (isEnabledForSelection()) {
            menu().show();
        }
    });
    refreshLook();
}

void ContentVisibilityBatchButton::setIds(const QStringList& ids) {
    _ids = ids;
    // Must follow the assignment, because the cursor is chosen from the new ids.
    refreshLook();
}

CustomPopoverMenu ContentVisibilityBatchButton::menu() const {
    CustomPopoverMenu m;
    m.items = ContentVisibilityMenus::batch(ContentVisibilityTarget::book, _ids);
    // The menu is anchored to the inner hover widget, which is the box the user sees and clicks.
    m.anchorContext = _hover;
    m.width = 85;
    m.autoWidth = true;
    return m;
}

void ContentVisibilityBatchButton::refreshLook() {
    const bool enabled = isEnabledForSelection();
    _hover->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The cursor change alone does not repaint; without this the title and icon would keep their
    // old colour.
    _hover->update();
}
