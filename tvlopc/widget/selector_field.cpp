#include "widget/selector_field.h"

#include "utils/theme_util.h"
#include "widget/dropdown_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QPainter>
#include <QPointer>
#include <algorithm>

SelectorField::SelectorField(Source source, bool arrowAfterText, QWidget* parent)
    : MouseHover(parent), _source(std::move(source)) {
    setCursor(Qt::PointingHandCursor);
    // Fields of one row share its width by their stretch factors.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setPainter([this, arrowAfterText](QPainter& p, const QRect& r, bool) {
        p.fillRect(QRect(0, r.height() - 1, r.width(), 1), ThemeUtil::containerSeparatorColor());
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(ThemeUtil::titleColor());
        const int textWidth = std::max(0, r.width() - 8 - 18);
        const QString elided = QFontMetrics(f).elidedText(text(), Qt::ElideRight, textWidth);
        p.drawText(QRect(0, 0, textWidth, r.height() - 1), Qt::AlignVCenter | Qt::AlignLeft, elided);
        const QImage arrow = SvgAssetWidget::render(QStringLiteral("assets/svgs/arrow_down.svg"), QSizeF(18, 18),
                                                    ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
        const int x = arrowAfterText ? std::min(QFontMetrics(f).horizontalAdvance(elided) + 8, r.width() - 18)
                                     : r.width() - 18;
        p.drawImage(QPointF(x, (r.height() - 18) / 2.0), arrow);
    });
    setOnTap([this](QWidget*, QPoint) {
        DropdownDialog dd;
        dd.tag = _tag;
        dd.anchor = this;
        dd.items = _source.options ? _source.options() : QStringList();
        dd.selectedIndex = _source.selected ? _source.selected() : -1;
        dd.itemHeight = 40;
        dd.width = _dropdownWidth > 0 ? _dropdownWidth : width();
        dd.maxVisibleItems = 6;
        QPointer<SelectorField> guard(this);
        auto onSelected = _source.onSelected;
        dd.onSelected = [guard, onSelected](int i) {
            if (onSelected) {
                onSelected(i);
            }
            if (guard) {
                guard->update();
            }
        };
        dd.show();
    });
}
