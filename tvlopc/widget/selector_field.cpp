/*
 * Provides the card shared by the picker dialogs and the field that opens a drop-down list.
 * PickerFrame::build makes the card with an empty row, which the caller fills through
 * frame.fields, and PickerFrame::show gives a card builder to the overlay. SelectorField asks its
 * Source for text, options and index when it paints or is tapped, and returns a pick through
 * onSelected.
 */
#include "widget/selector_field.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/dropdown_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QPointer>
#include <algorithm>

PickerFrame PickerFrame::build(const QString& name, const QString& title, std::function<void()> confirm) {
    PickerFrame frame;
    frame.card = new DialogCard(350);
    frame.card->setObjectName(name);
    frame.card->column()->addWidget(DialogFrame::topBar(title, [] { OverlayManager::instance().close(); }));
    auto* area = new QWidget;
    area->setFixedHeight(50);
    // The layout is installed on area, so callers get the parent for their fields from
    // fields->parentWidget().
    frame.fields = new QHBoxLayout(area);
    frame.fields->setContentsMargins(0, 0, 0, 0);
    frame.fields->setSpacing(10);
    frame.card->column()->addWidget(DialogFrame::contentArea(area));
    auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [] { OverlayManager::instance().close(); });
    auto* ok = DialogFrame::confirmButton(QStringLiteral("确定"), [confirm = std::move(confirm)] {
        // The handler is passed to close() and not called here, which leaves its timing to the
        // overlay manager.
        OverlayManager::instance().close({}, confirm);
    });
    frame.card->column()->addWidget(DialogFrame::bottomBar({cancel, ok}));
    return frame;
}

void PickerFrame::show(std::function<QWidget*()> builder) {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    OverlayManager::instance().show(builder, std::move(o));
}

SelectorField::SelectorField(Source source, bool arrowAfterText, QWidget* parent)
    : MouseHover(parent), _source(std::move(source)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleRole(QAccessible::ComboBox);
    // Fields of one row share its width by their stretch factors.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setPainter([this, arrowAfterText](QPainter& p, const QRect& r, bool) {
        p.fillRect(QRect(0, r.height() - 1, r.width(), 1), ThemeUtil::containerSeparatorColor());
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(ThemeUtil::titleColor());
        // Sets aside 18 for the arrow and 8 for the gap: a width of 120 leaves 94 for text. max()
        // keeps a very narrow field from giving a negative width.
        const int textWidth = std::max(0, r.width() - 8 - 18);
        const QString elided = QFontMetrics(f).elidedText(text(), Qt::ElideRight, textWidth);
        p.drawText(QRect(0, 0, textWidth, r.height() - 1), Qt::AlignVCenter | Qt::AlignLeft, elided);
        const QImage arrow =
            SvgAssetWidget::render(QStringLiteral("assets/svgs/arrow_down.svg"), QSizeF(18, 18),
                                   ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
        // At a width of 120, text 40 wide puts the arrow at 48. The cap is 102, the same place the
        // arrow has when it does not follow the text.
        const int x = arrowAfterText ? std::min(QFontMetrics(f).horizontalAdvance(elided) + 8, r.width() - 18)
                                     : r.width() - 18;
        p.drawImage(QPointF(x, (r.height() - 18) / 2.0), arrow);
    });
    setOnTap([this](QWidget*, QPoint) {
        DropdownDialog dd;
        dd.tag = _tag;
        dd.anchor = this;
        // Fetched at each tap, so the list may depend on another field. A missing callback gives
        // an empty list, and below it index -1.
        dd.items = _source.options ? _source.options() : QStringList();
        dd.selectedIndex = _source.selected ? _source.selected() : -1;
        dd.itemHeight = 40;
        dd.width = _dropdownWidth > 0 ? _dropdownWidth : width();
        dd.maxVisibleItems = 6;
        // The handler may run after the field is gone, so it holds a guarded pointer and its own
        // copy of onSelected. The pick is then still reported and only the repaint is skipped.
        QPointer<SelectorField> guard(this);
        auto onSelected = _source.onSelected;
        dd.onSelected = [guard, onSelected](int i) {
            if (onSelected) {
                // Must run before the lines below, because text() reads the value that this call
                // stores.
                onSelected(i);
            }
            if (guard) {
                guard->update();
                // A reader hears the new value.
                guard->setAccessibleValue(guard->text());
            }
        };
        dd.show();
    });
}
