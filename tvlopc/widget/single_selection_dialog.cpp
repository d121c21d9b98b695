#include "widget/single_selection_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/dropdown_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QPainter>
#include <QVBoxLayout>
#include <memory>

namespace {
QWidget* buildContent(const SingleSelectionDialog& d) {
    auto* card = new DialogCard(350);
    card->setObjectName(QStringLiteral("singleSelectionDialog"));
    const QString tag = d.tag;
    card->column()->addWidget(DialogFrame::topBar(d.title, [tag] { OverlayManager::instance().close(tag); }));

    auto selected = std::make_shared<int>(d.initialIndex);
    const QStringList options = d.options;
    auto* selector = new MouseHover;
    selector->setObjectName(QStringLiteral("selectionSelector"));
    selector->setFixedSize(290, 50);
    selector->setPainter([selected, options, font = selector->font()](QPainter& p, const QRect& r, bool) {
        p.fillRect(QRect(0, r.height() - 1, r.width(), 1), ThemeUtil::containerSeparatorColor());
        QFont f = font;
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(ThemeUtil::titleColor());
        const int textWidth = r.width() - 8 - 18;
        const QString text = *selected >= 0 && *selected < options.size() ? options[*selected] : QString();
        const QString elided = QFontMetrics(f).elidedText(text, Qt::ElideRight, textWidth);
        p.drawText(QRect(0, 0, textWidth, r.height() - 1), Qt::AlignVCenter | Qt::AlignLeft, elided);
        const QImage arrow = SvgAssetWidget::render(QStringLiteral("assets/svgs/arrow_down.svg"), QSizeF(18, 18),
                                                    ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
        const int x = std::min(QFontMetrics(f).horizontalAdvance(elided) + 8, r.width() - 18);
        p.drawImage(QPointF(x, (r.height() - 18) / 2.0), arrow);
    });
    selector->setOnTap([selected, options, tag](QWidget* context, QPoint) {
        DropdownDialog dd;
        dd.tag = tag.isEmpty() ? QString() : tag + QStringLiteral("-dropdown");
        dd.anchor = context;
        dd.items = options;
        dd.selectedIndex = *selected;
        dd.itemHeight = 40;
        dd.width = 300;
        dd.maxVisibleItems = 6;
        QPointer<QWidget> guard(context);
        dd.onSelected = [selected, guard](int i) {
            *selected = i;
            if (guard) guard->update();
        };
        dd.show();
    });
    card->column()->addWidget(DialogFrame::contentArea(selector));

    auto onConfirm = d.onConfirm;
    auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [tag] { OverlayManager::instance().close(tag); });
    auto* confirm = DialogFrame::confirmButton(QStringLiteral("确定"), [tag, selected, onConfirm] {
        const int index = *selected;
        OverlayManager::instance().close(tag, [onConfirm, index] {
            if (onConfirm) onConfirm(index);
        });
    });
    card->column()->addWidget(DialogFrame::bottomBar({cancel, confirm}));
    return card;
}
}  // namespace

void SingleSelectionDialog::show() const {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.tag = tag;
    const SingleSelectionDialog copy = *this;
    OverlayManager::instance().show([copy] { return buildContent(copy); }, std::move(o));
}
