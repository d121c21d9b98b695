/*
 * Turns an alert request into a card with a title bar, a measured message and one or two buttons,
 * and hands it to the overlay manager. The close control and both buttons go through one helper
 * that closes the overlay by its tag and then runs the matching callback, if there is one.
 */
#include "widget/custom_alert_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/text_measure_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/elided_text_view.h"
#include "widget/mouse_hover.h"

#include <QVBoxLayout>
#include <cmath>

namespace {
MeasuredTextStyle messageStyle() {
    MeasuredTextStyle s;
    s.font.setPixelSize(14);
    s.lineHeight = 1.5;
    return s;
}

QWidget* buildContent(const CustomAlertDialog& d) {
    auto* card = new DialogCard(350);
    card->setObjectName(QStringLiteral("customAlertDialog"));
    // The dialog's description for a reader: the whole message, also where the view cuts it.
    card->setAccessibleDescription(d.content);
    // Copied so that the closures below do not refer to d, which is a reference parameter.
    const QString tag = d.tag;
    auto closeThen = [tag](std::function<void()> then) {
        OverlayManager::instance().close(tag, [then = std::move(then)] {
            if (then)
                then();
        });
    };
    card->column()->addWidget(DialogFrame::topBar(d.title, [closeThen] { closeThen({}); }));

    const MeasuredTextStyle style = messageStyle();
    auto* message =
        new ElidedTextView(d.content, style, ThemeUtil::mutedTextColor(), CustomAlertDialog::maxMessageLines);
    message->setObjectName(QStringLiteral("alertMessage"));
    ThemeUtil::follow(message, [message] { message->setColor(ThemeUtil::mutedTextColor()); });
    // The box is as high as the measured text, but no higher than the lines it shows.
    const double measured =
        TextMeasureUtil::boundingTextSize(style, d.content, CustomAlertDialog::messageWidth).height();
    // With lines of 21 px, three lines give 63 and a longer text stops at 10 x 21 = 210. The
    // result is rounded up, as a lost fraction could clip the last line.
    const double capped = std::min(measured, CustomAlertDialog::maxMessageLines * style.lineHeightPx());
    message->setFixedSize(static_cast<int>(CustomAlertDialog::messageWidth),
                          static_cast<int>(std::ceil(capped)));
    card->column()->addWidget(DialogFrame::contentArea(message));

    QList<QWidget*> buttons;
    if (!d.singleButton) {
        buttons << DialogFrame::cancelButton(d.cancelText, [closeThen, cb = d.onCancel] { closeThen(cb); });
    }
    buttons << DialogFrame::confirmButton(d.confirmText, [closeThen, cb = d.onConfirm] { closeThen(cb); });
    card->column()->addWidget(DialogFrame::bottomBar(buttons));
    return card;
}
} // namespace

void CustomAlertDialog::show() const {
    OverlayOptions o;
    // An alert with a tag counts as nested: it gets the nested mask colour and does not ask for
    // keepSingle.
    o.maskColor = tag.isEmpty() ? ThemeUtil::dialogMaskColor() : ThemeUtil::nestedDialogMaskColor();
    o.tag = tag;
    o.keepSingle = tag.isEmpty();
    o.maskClickCloses = dismissible;
    o.backCloses = dismissible;
    o.alignment = Qt::AlignCenter;
    o.onDismiss = onDismiss;
    // The builder owns a copy, so the request object may be a temporary of the caller.
    const CustomAlertDialog copy = *this;
    OverlayManager::instance().show([copy] { return buildContent(copy); }, std::move(o));
}
