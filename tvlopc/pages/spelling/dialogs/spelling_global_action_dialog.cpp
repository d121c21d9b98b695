/*
 * Builds a small menu of room actions on an overlay and runs the chosen one after the menu has
 * closed. show() checks the room state first, then picks the rows from what is true at that
 * moment. The open menu isn't updated when the room changes, so the row actions look up
 * SpellingLogic again on a click and check what they depend on. Each row's action is wrapped by
 * afterActionDialog, which passes it to the overlay's close call, and then goes through
 * activateJoinedRoomOnCurrentDevice.
 */
#include "pages/spelling/dialogs/spelling_global_action_dialog.h"

#include "pages/spelling/dialogs/spelling_quick_message_dialog.h"
#include "pages/spelling/spelling_rank_dialog.h"
#include "pages/spelling/spelling_room_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "services/rooms/spelling_logic.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {
bool actionDialogIsOpen() {
    for (const OverlayDialogInfo& d : OverlayManager::instance().dialogStack()) {
        // The tag alone isn't enough: an entry in the stack that isn't marked as shown doesn't
        // block opening the menu.
        if (d.tag == SpellingGlobalActionDialog::tag && d.shown) {
            return true;
        }
    }
    return false;
}

// Closes the dialog, then runs the action once it has gone.
std::function<void()> afterActionDialog(std::function<void()> action) {
    return [action = std::move(action)] {
        OverlayManager::instance().close(SpellingGlobalActionDialog::tag, action);
    };
}
} // namespace

MouseHover* SpellingGlobalActionDialog::_actionItemWidget(const QString& icon, std::function<void()> action,
                                                          const QString& label) {
    // Created without a parent; the row gets one when the caller adds it to a layout in the card.
    auto* row = new MouseHover;
    row->setObjectName(QStringLiteral("spellingActionRow"));
    row->setAccessibleName(label);
    row->setFixedHeight(50);
    row->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
    });
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(30, 0, 30, 0);
    line->setSpacing(0);
    auto* iconView = new SvgAssetWidget(icon, 21, ThemeUtil::accentColor(), row);
    iconView->setObjectName(QStringLiteral("spellingActionIcon"));
    iconView->setFixedSize(21, 21);
    line->addWidget(iconView);
    line->addSpacing(12);
    auto* text = new QLabel(label, row);
    text->setObjectName(QStringLiteral("spellingActionLabel"));
    QFont f = text->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    text->setFont(f);
    // Starts from the label's present palette and replaces just the text colour, so its other
    // roles are kept.
    ThemeUtil::follow(text, [text] {
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
        text->setPalette(pal);
    });
    line->addWidget(text);
    line->addStretch(1);
    auto* chevron = new SvgAssetWidget(QStringLiteral("assets/svgs/chevron_right.svg"), 22,
                                       ThemeUtil::placeholderColor(), row);
    chevron->setFixedSize(22, 22);
    ThemeUtil::follow(chevron, [chevron] { chevron->setColor(ThemeUtil::placeholderColor()); });
    line->addWidget(chevron);
    row->setOnTap([action = std::move(action)](QWidget*, QPoint) {
        // An empty std::function throws when called, so a row without an action simply ignores the
        // click.
        if (action) {
            action();
        }
    });
    return row;
}

void SpellingGlobalActionDialog::dismiss() {
    OverlayManager::instance().close(tag);
}

// The checks go from missing service, to a room not active here, to a menu already open. In the
// second case the floating entry is refreshed, since its state no longer matches the room.
void SpellingGlobalActionDialog::show() {
    SpellingLogic* logic = ServiceLocator::instance().find<SpellingLogic>();
    if (!logic) {
        return;
    }
    if (!logic->isJoinedCurrentDeviceActiveRoom()) {
        logic->updateSpellingGlobalEntry();
        return;
    }
    if (actionDialogIsOpen()) {
        return;
    }
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = QColor(0, 0, 0, 0x40);
    // The builder keeps the raw logic pointer just for choosing rows. The click handlers don't
    // reuse it, as they run at some later time.
    OverlayManager::instance().show(
        [logic] {
            auto* card = new DialogCard(maxWidth);
            card->setObjectName(QStringLiteral("spellingGlobalActionDialog"));
            // The card is as wide as its column: the top bar takes the dialog's width.
            QWidget* top = DialogFrame::topBar(QStringLiteral("拼字快捷操作"), [] { dismiss(); });
            top->setFixedWidth(maxWidth);
            card->column()->addWidget(top);
            card->column()->addSpacing(10);
            // Each action takes the room up on this computer first (asking to switch devices
            // when the server now has it elsewhere).
            if (!logic->isRoomViewOpen()) {
                card->column()->addWidget(
                    _actionItemWidget(QStringLiteral("assets/svgs/open_in_new.svg"), afterActionDialog([] {
                                          auto* l = ServiceLocator::instance().find<SpellingLogic>();
                                          // Repeats the condition under which the row was added:
                                          // the room may have been left, or its view opened, while
                                          // the menu was on screen.
                                          if (l && l->joinedRoom() && !l->isRoomViewOpen()) {
                                              ErrorZone::spawn(l->activateJoinedRoomOnCurrentDevice());
                                          }
                                      }),
                                      QStringLiteral("进入房间")));
            }
            if (logic->isRunning()) {
                card->column()->addWidget(
                    _actionItemWidget(QStringLiteral("assets/svgs/statistic.svg"), afterActionDialog([] {
                                          auto* l = ServiceLocator::instance().find<SpellingLogic>();
                                          if (!l) {
                                              return;
                                          }
                                          // The callback below runs at a later point than the
                                          // click, so it holds a guarded pointer that turns null
                                          // if the logic object is destroyed meanwhile.
                                          QPointer<SpellingLogic> guard(l);
                                          ErrorZone::spawn(l->activateJoinedRoomOnCurrentDevice(false, [guard] {
                                              // The race can end between the click and this
                                              // callback; the ranking is then not opened.
                                              if (guard && guard->isRunning() && guard->joinedRoom()->id) {
                                                  SpellingRankDialog::show(*guard->joinedRoom()->id);
                                              }
                                          }));
                                      }),
                                      QStringLiteral("查看排行")));
            }
            // Added without a condition, so the menu has at least this row even when the room view
            // is open and no race runs.
            card->column()->addWidget(_actionItemWidget(
                QStringLiteral("assets/svgs/circle_comment.svg"), afterActionDialog([] {
                    if (auto* l = ServiceLocator::instance().find<SpellingLogic>()) {
                        // The message dialog is opened from the callback rather than right here,
                        // so it follows the activation instead of appearing beside it.
                        ErrorZone::spawn(l->activateJoinedRoomOnCurrentDevice(false, [] { SpellingQuickMessageDialog::show(); }));
                    }
                }),
                QStringLiteral("快捷发言")));
            card->column()->addSpacing(15);
            return card;
        },
        o);
}
