// The floating room entry: where it starts, how it glides to a side, when it is shown, and the
// quick actions it opens; the rank dialog's title bar.
#include "pages/spelling/dialogs/spelling_global_action_dialog.h"
#include "pages/spelling/dialogs/spelling_quick_message_dialog.h"
#include "pages/spelling/spelling_rank_dialog.h"
#include "room_flying_fixture.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QDir>
#include <QLabel>
#include <QTest>

using namespace rooms_test;

// Runs the floating entry on the real overlay of the flying-comment fixture. The helpers find
// things by tag and look them up afresh, since the entry comes and goes during a test.
class RoomGlobalEntryTest : public RoomFlyingTest {
protected:
    // Counts what is on show, so a result of 1 proves both that the dialog opened and that it did
    // not open twice.
    static int openCount(const QString& tag) {
        int n = 0;
        for (const OverlayDialogInfo& d : OverlayManager::instance().dialogStack()) {
            n += d.tag == tag && d.shown ? 1 : 0;
        }
        return n;
    }
    // Passes over an entry that is closing: it can still be in the list after a dismissal, next to
    // a new one with the same tag. Null when nothing matches.
    static OverlayEntry* entryOf(const QString& tag) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == tag && e->state() != OverlayEntry::State::closing) {
                return e;
            }
        }
        return nullptr;
    }
    // Null when the entry is not up or holds another kind of widget; drag() uses the result
    // unchecked, so the entry must be shown first.
    static SpellingGlobalEntryContent* view() {
        OverlayEntry* e = entryOf(SpellingGlobalEntry::tag);
        return e ? qobject_cast<SpellingGlobalEntryContent*>(e->content()) : nullptr;
    }
    // The panel's left edge as a fraction of the window's width, so 1 is never reached: with a 50
    // px panel in 800 px the right side is 750 / 800.
    static double x() { return SpellingGlobalEntry::instance().position().x(); }
    // Drags the panel by dx and lets go.
    void drag(int dx) {
        SpellingGlobalEntryContent* v = view();
        const QPoint from = v->panelRect().center();
        QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, from);
        // Built by hand so that it says the left button is still held, which makes the move a
        // drag. Its point and that of the release are the same, so letting go adds no distance.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(dx, 0)),
                         v->mapToGlobal(QPointF(from + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(v, &move);
        QTest::mouseRelease(v, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
    }
};

// The middle is judged by the panel's left edge: in a width of 800, 401 goes right and 399 goes
// left.
TEST_F(RoomGlobalEntryTest, TheEntryStartsAtTheLeftAndGlidesToTheNearerSide) {
    enterRoom();
    ASSERT_EQ(openCount(SpellingGlobalEntry::tag), 1);
    SpellingGlobalEntryContent* v = view();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->panelRect(), QRect(0, 390, 50, 50));
    EXPECT_EQ(entryOf(SpellingGlobalEntry::tag)->mask().boundingRect(), QRect(0, 390, 50, 50))
        << "only the panel takes the pointer";

    // Dropped just right of the middle: 2 % of the width every 10 ms, to the right side.
    drag(401);
    // Letting go does not move the panel by itself; the first step comes with the clock 10 ms
    // later.
    EXPECT_NEAR(x(), 401.0 / 800, 1e-9);
    clock.advance(10);
    EXPECT_NEAR(x(), 401.0 / 800 + 0.02, 1e-9);
    clock.advance(10);
    EXPECT_NEAR(x(), 401.0 / 800 + 0.04, 1e-9);
    // A step is 0.02 × 800 = 16 px. After two of them 349 - 32 = 317 px remain, which takes 20
    // steps or 200 ms. The last is cut short, so the panel rests exactly on the side.
    clock.advance(300);
    EXPECT_DOUBLE_EQ(x(), 750.0 / 800);
    EXPECT_FALSE(v->isGliding());
    EXPECT_EQ(v->panelRect(), QRect(750, 390, 50, 50));
    // The next drag is measured from this origin, so it has to follow the glide; otherwise the
    // panel would jump back to where it was dropped.
    EXPECT_EQ(SpellingGlobalEntry::instance().dragOrigin(), SpellingGlobalEntry::instance().position());

    // Just left of the middle: back to the left side.
    drag(-(750 - 399));
    EXPECT_NEAR(x(), 399.0 / 800, 1e-9);
    // 399 px at 16 px a step take 25 steps, 250 ms.
    clock.advance(400);
    EXPECT_DOUBLE_EQ(x(), 0.0);

    // A resize glides to the nearer side of the new width.
    host.show();
    drain();
    // 0.6 lies in the right half, so after the resize the panel ends at 1000 - 50 = 950.
    SpellingGlobalEntry::instance().setPosition(QPointF(0.6, 0.65));
    host.resize(1000, 600);
    drain();
    clock.advance(400);
    EXPECT_DOUBLE_EQ(x(), 950.0 / 1000);
}

TEST_F(RoomGlobalEntryTest, ShownOnceAndGoneWithTheLiveRoomOrTheRoom) {
    SpellingGlobalEntry::instance().show();
    SpellingGlobalEntry::instance().show();
    EXPECT_EQ(openCount(SpellingGlobalEntry::tag), 1);

    // Dismiss also closes the quick dialogs, shown or not.
    OverlayOptions action;
    action.tag = SpellingGlobalActionDialog::tag;
    // A plain label is enough here, because dismiss() finds the dialogs by their tags and not by
    // their type.
    OverlayManager::instance().show([] { return new QLabel(QStringLiteral("操作")); }, action);
    OverlayOptions quick;
    quick.tag = SpellingQuickMessageDialog::tag;
    OverlayManager::instance().show([] { return new QLabel(QStringLiteral("发言")); }, quick);
    SpellingGlobalEntry::instance().dismiss();
    EXPECT_EQ(openCount(SpellingGlobalEntry::tag), 0);
    EXPECT_EQ(openCount(SpellingGlobalActionDialog::tag), 0);
    EXPECT_EQ(openCount(SpellingQuickMessageDialog::tag), 0);
    // Dismissing with nothing shown is allowed and changes nothing.
    SpellingGlobalEntry::instance().dismiss();
    EXPECT_FALSE(SpellingGlobalEntry::instance().isShown());
    settleOverlay();

    enterRoom();
    EXPECT_TRUE(SpellingGlobalEntry::instance().isShown());
    logic->setRoomViewOpen(true);
    logic->updateSpellingGlobalEntry();
    EXPECT_FALSE(SpellingGlobalEntry::instance().isShown()) << "hidden while the live room is open";
    logic->setRoomViewOpen(false);
    logic->updateSpellingGlobalEntry();
    EXPECT_TRUE(SpellingGlobalEntry::instance().isShown());
    // No update is called after this, unlike above: clearing the room takes the entry down by
    // itself.
    logic->clearRoomInfo();
    EXPECT_FALSE(SpellingGlobalEntry::instance().isShown()) << "gone with the room";
}

TEST_F(RoomGlobalEntryTest, AClickOpensTheQuickActionsOfTheRoom) {
    enterRoom();
    SpellingGlobalEntryContent* v = view();
    ASSERT_TRUE(v);
    // Pressed and released on one point, so the entry takes it as a click and not as a drag.
    QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, v->panelRect().center());
    settleOverlay();
    ASSERT_EQ(openCount(SpellingGlobalActionDialog::tag), 1);
    OverlayEntry* dialog = entryOf(SpellingGlobalActionDialog::tag);
    QList<MouseHover*> rows = dialog->findChildren<MouseHover*>(QStringLiteral("spellingActionRow"));
    QStringList labels;
    for (MouseHover* row : rows) {
        labels << row->accessibleName();
        EXPECT_EQ(row->height(), 50);
        auto* icon = row->findChild<SvgAssetWidget*>(QStringLiteral("spellingActionIcon"));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->color(), QColor::fromRgba(0xFF0099FF));
    }
    // The list fixes the order of the actions as well as which ones there are.
    EXPECT_EQ(labels, (QStringList{"进入房间", "查看排行", "快捷发言"}));
    EXPECT_EQ(rows.front()->width(), SpellingGlobalActionDialog::maxWidth);
    // Clicking again while it is open opens no second one.
    QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, v->panelRect().center());
    EXPECT_EQ(openCount(SpellingGlobalActionDialog::tag), 1);
    SpellingGlobalActionDialog::dismiss();
    settleOverlay();

    // As the writer sees it, opened in each theme.
    QDir().mkpath(QStringLiteral("/tmp/roomchat"));
    for (bool dark : {false, true}) {
        // The theme is set before the dialog opens, so the dialog is built in it. It is dismissed
        // at the end of each round so that the next one starts anew.
        tvlo::test::useTheme(&host, dark);
        host.setAutoFillBackground(true);
        SpellingGlobalActionDialog::show();
        settleOverlay();
        const QString name = QStringLiteral("global_entry_actions_") + (dark ? "dark" : "light");
        tvlo::test::capturePng(&host, name);
        host.grab().save(QStringLiteral("/tmp/roomchat/") + name + QStringLiteral(".png"));
        SpellingGlobalActionDialog::dismiss();
        settleOverlay();
    }

    // A waiting room has no ranking; with the live room open there is no way in.
    joinRoom(roomReply(kRoom, QStringLiteral("1"), Member{.status = QStringLiteral("1")}));
    drain();
    SpellingGlobalActionDialog::show();
    settleOverlay();
    labels.clear();
    for (MouseHover* row : entryOf(SpellingGlobalActionDialog::tag)
                               ->findChildren<MouseHover*>(QStringLiteral("spellingActionRow"))) {
        labels << row->accessibleName();
    }
    // The ranking row is left out and the other two keep their order.
    EXPECT_EQ(labels, (QStringList{"进入房间", "快捷发言"}));
}

TEST_F(RoomGlobalEntryTest, TheRankDialogsCloseTakesTheTopmostOrdinaryDialogOnly) {
    enterRoom({memberJson(7, QStringLiteral("3"))});
    // Puts one flying comment up before the rank dialog; a second follows over it, so the close
    // button has one beneath its dialog and one above.
    sendChat(QStringLiteral("加油"));
    SpellingRankDialog::show(kRoom);
    SpellingRankDialog::show(kRoom);
    settleOverlay();
    // The second show() for the same room adds no second dialog.
    ASSERT_EQ(openCount(SpellingRankDialog::tag), 1);
    OverlayEntry* rank = entryOf(SpellingRankDialog::tag);
    auto* title = rank->findChild<QLabel*>(QStringLiteral("dialogTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("拼字排行"));
    auto* close = rank->findChild<MouseHover*>(QStringLiteral("closeButton"));
    ASSERT_TRUE(close);
    // Flying comments opened over it stay when it closes.
    sendChat(QStringLiteral("冲"));
    QTest::mouseClick(close, Qt::LeftButton);
    settleOverlay();
    EXPECT_EQ(openCount(SpellingRankDialog::tag), 0);
    // Both comments are still there. Closing simply whatever lies on top would have taken the
    // later one and left the rank dialog open.
    EXPECT_EQ(roomTags().size(), 2);
    EXPECT_EQ(openCount(SpellingGlobalEntry::tag), 1);
}
