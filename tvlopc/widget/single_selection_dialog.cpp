/*
 * Lets the user pick one entry of a list in a card on the overlay. The chosen index lives in one
 * shared integer, which the selector field reads and writes and the confirm button reads;
 * cancelling drops it unreported. The dialog's tag goes to the overlay and to the close calls
 * alike, so they name the same overlay.
 */
#include "widget/single_selection_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/selector_field.h"

#include <QVBoxLayout>
#include <memory>

namespace {
QWidget* buildContent(const SingleSelectionDialog& d) {
    auto* card = new DialogCard(350);
    card->setObjectName(QStringLiteral("singleSelectionDialog"));
    const QString tag = d.tag;
    card->column()->addWidget(DialogFrame::topBar(d.title, [tag] { OverlayManager::instance().close(tag); }));

    // Shared ownership, because the lambdas of the field and of the button outlive this function.
    auto selected = std::make_shared<int>(d.initialIndex);
    const QStringList options = d.options;
    SelectorField::Source source;
    source.text = [selected, options] {
        // An index outside the list, such as -1, shows an empty value, yet confirming still
        // reports that index.
        return *selected >= 0 && *selected < options.size() ? options[*selected] : QString();
    };
    source.options = [options] { return options; };
    source.selected = [selected] { return *selected; };
    source.onSelected = [selected](int i) { *selected = i; };
    auto* selector = new SelectorField(std::move(source), true);
    selector->setObjectName(QStringLiteral("selectionSelector"));
    // Named by what it asks ("请选择分卷"); its value is the option shown.
    selector->setAccessibleName(d.title);
    selector->setFixedSize(290, 50);
    selector->setDropdownWidth(300);
    if (!tag.isEmpty()) {
        // A tag of its own keeps the list apart from the dialog: "volume" gives "volume-dropdown".
        selector->setDropdownTag(tag + QStringLiteral("-dropdown"));
    }
    card->column()->addWidget(DialogFrame::contentArea(selector));

    auto onConfirm = d.onConfirm;
    auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [tag] { OverlayManager::instance().close(tag); });
    auto* confirm = DialogFrame::confirmButton(QStringLiteral("确定"), [tag, selected, onConfirm] {
        // Read at the click, before closing starts, so the callback does not depend on the card.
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
