/*
 * Shows a small yes/no box through the overlay manager and runs the caller's action only when the
 * confirm button is pressed. show() copies the struct and passes a builder that lays out the
 * title, the message and the two buttons; the caller's tag ties it together, since both buttons
 * close the overlay by that same tag. Cancelling and clicking the mask run no callback, so a
 * caller hears nothing of a refusal.
 */
#include "pages/circle/editor/circle_post_editor_confirm.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

void CircleEditorConfirm::show() const {
    // The builder and the button callbacks work on copies, so the caller may pass a temporary that
    // is gone before a button is pressed.
    const CircleEditorConfirm c = *this;
    OverlayOptions options;
    options.tag = c.tag;
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.22));
    options.maskClickCloses = true;
    OverlayManager::instance().show(
        [c] {
            auto* surface = new ContainerPanel(10);
            surface->setFixedWidth(400);
            surface->setObjectName(QStringLiteral("circleEditorConfirm"));
            auto* column = new QVBoxLayout(surface);
            column->setContentsMargins(22, 20, 22, 18);
            column->setSpacing(10);
            QLabel* title = circleLabel(c.title, 16, ThemeUtil::titleColor(), QFont::DemiBold, surface);
            title->setObjectName(QStringLiteral("confirmTitle"));
            column->addWidget(title);
            QLabel* message = circleLabel(c.message, 13.5, CircleStyle::secondaryTextColor(), QFont::Normal, surface);
            message->setObjectName(QStringLiteral("confirmMessage"));
            message->setWordWrap(true);
            column->addWidget(message);
            column->addSpacing(6);
            auto* buttons = new QHBoxLayout();
            buttons->setSpacing(10);
            buttons->addStretch(1);
            // Copied out of the struct so that the callbacks carry only the tag and the action,
            // not all the texts.
            const QString tag = c.tag;
            auto* cancel = new CircleDialogButton(c.cancelLabel, false,
                                                  [tag] { OverlayManager::instance().close(tag); }, surface);
            cancel->setObjectName(QStringLiteral("cancelButton"));
            cancel->setBordered(true);
            buttons->addWidget(cancel);
            const auto action = c.onConfirm;
            auto* confirm = new CircleDialogButton(
                c.confirmLabel, true,
                [tag, action] {
                    // The action travels by value inside the close callback and needs nothing from
                    // the surface or the button. An empty action is allowed: the box then just
                    // closes.
                    OverlayManager::instance().close(tag, [action] {
                        if (action) {
                            action();
                        }
                    });
                },
                surface);
            confirm->setObjectName(QStringLiteral("confirmButton"));
            buttons->addWidget(confirm);
            column->addLayout(buttons);
            return surface;
        },
        options);
}
