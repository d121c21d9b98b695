// The portal's view kit under the offscreen platform: the clickable's pointer, hover and
// accessible node, busy actions, the choice dialog's body, the cards' tags and rows, and the
// dialog frame's limits.
#include "pages/youth_home/dialogs/youth_choice_dialog.h"
#include "pages/youth_home/widgets/youth_cards.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_venue_type_icon.h"
#include "support/png_capture.h"
#include "youth_fixture.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// sendEvent runs the widget's handler before it returns, so hover can be checked on the next line
// without a real pointer or the event loop.
void enter(QWidget* w) {
    QEnterEvent e(QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(w, &e);
}

// Qt's accessibility cache owns the returned interface; callers must not delete it.
QAccessibleInterface* node(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w);
}

} // namespace

class YouthKitTest : public YouthTest {};

TEST_F(YouthKitTest, ADisabledActionHasTheArrowNeverHoversAndReadsAsADisabledButton) {
    // The empty second argument means there is no click handler, and that alone makes the action
    // disabled.
    YouthDesktopAction action(QStringLiteral("关注"), {}, window.get());
    QList<YouthDesktopActionState> states;
    QObject::connect(&action, &YouthDesktopAction::stateChanged, [&](YouthDesktopActionState s) { states.append(s); });
    action.resize(80, 30);
    action.show();
    enter(&action);
    EXPECT_FALSE(action.isHovered());
    EXPECT_EQ(action.cursor().shape(), Qt::ArrowCursor);
    QAccessibleInterface* a = node(&action);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_TRUE(a->state().disabled);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("关注"));
    EXPECT_TRUE(states.isEmpty());

    int clicks = 0;
    // Setting a handler enables the existing object at once. The earlier enter event was turned
    // down while it was disabled, so a second one is sent before hover is expected.
    action.setOnClick([&] { ++clicks; });
    EXPECT_EQ(action.cursor().shape(), Qt::PointingHandCursor);
    enter(&action);
    EXPECT_TRUE(action.isHovered());
    // A click on an empty part (away from the content) runs the handler.
    auto* content = new QLabel(QStringLiteral("内容"), &action);
    // The label covers x 30 to 69 and y 5 to 24 of the action. The click at (3,3) lands on bare
    // action, while (5,5) in the label is (35,10) on the action; each must run the handler once.
    content->setGeometry(30, 5, 40, 20);
    content->show();
    QTest::mouseClick(&action, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 2);
    // The node was fetched while the action was disabled and still works now. Its press runs the
    // same handler as the mouse, so the count goes from 2 to 3.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 3);

    // Removing the handler must clear the hover although no leave event arrives, and must report
    // it, so the last state received has both flags off.
    action.setOnClick({});
    EXPECT_FALSE(action.isHovered());
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), (YouthDesktopActionState{false, false}));
}

TEST_F(YouthKitTest, BusyActionsCannotBeClickedAndSayWhy) {
    int taps = 0;
    YouthTextAction text(QStringLiteral("刷新审核结果"), [&] { ++taps; }, window.get());
    text.show();
    // Busy keeps the handler but drops clicks. The click after setBusy(false) brings the count to
    // 1, not 2, so the dropped one was not queued.
    text.setBusy(true);
    EXPECT_EQ(text.label(), QStringLiteral("刷新审核结果，请稍候"));
    EXPECT_FALSE(text.isUsable());
    EXPECT_EQ(text.textColor(), ThemeUtil::disabledTextColor());
    QTest::mouseClick(&text, Qt::LeftButton);
    EXPECT_EQ(taps, 0);
    text.setBusy(false);
    QTest::mouseClick(&text, Qt::LeftButton);
    EXPECT_EQ(taps, 1);

    YouthPrimaryButton button(QStringLiteral("确认领取"), [] {}, window.get());
    const int width = button.sizeHint().width();
    button.setBusy(true);
    EXPECT_EQ(button.sizeHint().width(), width);
    EXPECT_EQ(button.label(), QStringLiteral("确认领取，处理中"));
    // A busy button stays active because it has a handler, but it is not usable. The one below has
    // no handler and is not active at all.
    EXPECT_TRUE(button.isActive());
    EXPECT_FALSE(button.isUsable());
    YouthPrimaryButton idle(QStringLiteral("确认"), {}, window.get());
    EXPECT_FALSE(idle.isActive());
    EXPECT_EQ(idle.sizeHint().width(), 84);
}

TEST_F(YouthKitTest, ChoiceDialogBodyFitsItsChoicesAndReportsEveryClick) {
    const QString tag = QStringLiteral("youth_home_rights_status_dialog");
    // The type is spelled out because empty braces leave nothing to deduce it from.
    YouthChoiceDialog::show<QString>({}, {}, std::nullopt, tag, QStringLiteral("选择状态"));
    settle();
    OverlayEntry* entry = dialog(tag);
    ASSERT_NE(entry, nullptr);
    // findChild looks only at descendants, so the cast below covers an overlay whose content is
    // the frame itself.
    auto* frame = entry->content()->findChild<YouthDialogFrame*>();
    if (!frame) frame = qobject_cast<YouthDialogFrame*>(entry->content());
    ASSERT_NE(frame, nullptr);
    auto* empty = dynamic_cast<YouthStateView*>(frame->body());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->message(), QStringLiteral("暂无可选项"));
    EXPECT_EQ(frame->body()->height(), 100);
    OverlayManager::instance().close(tag);
    settle();

    // The first choice carries no value and s1 to s8 follow, so a row's index equals its number:
    // rows[2] is s2, the value passed to show() as current.
    QList<YouthChoice<QString>> choices = {{std::nullopt, QStringLiteral("全部")}};
    for (int i = 1; i < 9; ++i) choices.append({QStringLiteral("s%1").arg(i), QStringLiteral("状态%1").arg(i)});
    QList<std::optional<QString>> picked;
    YouthChoiceDialog::show<QString>(choices, [&](std::optional<QString> v) { picked.append(v); },
                                     QStringLiteral("s2"), tag, QStringLiteral("选择状态"));
    settle();
    entry = dialog(tag);
    ASSERT_NE(entry, nullptr);
    frame = qobject_cast<YouthDialogFrame*>(entry->content());
    ASSERT_NE(frame, nullptr);
    // The body stops at 360 and the nine rows overflow it, so the scroll bar must have a range.
    // With one choice or none the body is 100 high.
    EXPECT_EQ(frame->body()->height(), 360);
    auto* list = qobject_cast<QScrollArea*>(frame->body());
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    const QList<YouthDesktopAction*> rows = frame->findChildren<YouthDesktopAction*>(QStringLiteral("youthChoiceRow"));
    ASSERT_EQ(rows.size(), 9);
    EXPECT_TRUE(rows[2]->isSelected());
    EXPECT_FALSE(rows[0]->isSelected());
    tvlo::test::capturePng(entry->content(), QStringLiteral("youth_choice_dialog"));
    rows[2]->activate(); // the current one still reports
    settle();
    EXPECT_EQ(picked, (QList<std::optional<QString>>{QStringLiteral("s2")}));
    EXPECT_EQ(dialog(tag), nullptr);
    EXPECT_EQ(YouthChoiceDialog::bodyHeight(1), 100);
}

TEST_F(YouthKitTest, CardsShowTheTagsAndRowsTheirRecordsCallFor) {
    YouthContentSummaryEntity c;
    c.title = QStringLiteral("篮球场预约");
    c.canAcquire = true;
    c.recommended = true;
    c.official = true;
    c.venueTypeName = QStringLiteral("体育馆");
    c.venueName = QStringLiteral(" 青年中心 ");
    c.acquisitionType = QStringLiteral("points");
    c.pointsValue = 30;
    YouthContentCard available(c, {}, false, window.get());
    EXPECT_EQ(available.tagTexts(), QStringList({"推荐", "官方发布", "体育馆"}));
    EXPECT_EQ(available.pointsText(), QStringLiteral("30 积分"));
    EXPECT_EQ(available.placeText(), QStringLiteral("青年中心"));
    EXPECT_EQ(available.label(), QStringLiteral("查看青年之家内容：篮球场预约"));
    // The third argument makes the card compact, which drops the venue type tag and keeps the
    // other two in order.
    YouthContentCard compact(c, {}, true, window.get());
    EXPECT_EQ(compact.tagTexts(), QStringList({"推荐", "官方发布"}));

    YouthContentSummaryEntity gone;
    gone.canAcquire = false;
    YouthContentCard unavailable(gone, {}, false, window.get());
    ASSERT_EQ(unavailable.tags().size(), 1);
    EXPECT_EQ(unavailable.tags()[0]->text(), QStringLiteral("暂不可用"));
    EXPECT_EQ(unavailable.tags()[0]->tone(), YouthTagTone::neutral);
    EXPECT_TRUE(unavailable.pointsText().isEmpty());

    YouthRightItemEntity plain;
    plain.contentTitle = QStringLiteral("观影券");
    plain.status = QStringLiteral("unused");
    YouthRightCard bare(plain, {}, window.get());
    // The same record gains a bottom row below once it has a business number.
    EXPECT_FALSE(bare.hasBottomRow());
    EXPECT_EQ(bare.statusText(), QStringLiteral("待使用"));
    EXPECT_EQ(bare.statusTag()->tone(), YouthTagTone::positive);
    EXPECT_EQ(bare.label(), QStringLiteral("查看观影券权益"));
    plain.businessNo = QStringLiteral("YH001");
    EXPECT_TRUE(YouthRightCard(plain, {}, window.get()).hasBottomRow());

    YouthVenueSummaryEntity v;
    v.venueName = QStringLiteral("城市书房");
    // Four facilities go in and one tag comes out: the first three joined, the fourth left off.
    v.facilityTags = {QStringLiteral("空调"), QStringLiteral("WiFi"), QStringLiteral("饮水"), QStringLiteral("停车")};
    v.serviceCount = 2;
    v.cityName = QStringLiteral("深圳");
    YouthVenueCard venue(v, [] {}, window.get());
    EXPECT_EQ(venue.tagTexts(), QStringList({"空调 · WiFi · 饮水"}));
    EXPECT_EQ(venue.countsText(), QStringLiteral("服务 2  ·  兑换券 0  ·  活动 0"));
    EXPECT_EQ(venue.label(), QStringLiteral("查看场所城市书房，，深圳"));
}

TEST_F(YouthKitTest, TheDialogFrameStaysInsideTheWindow) {
    YouthDialogFrame::Options o;
    o.tag = QStringLiteral("youth_home_test_dialog");
    o.title = QStringLiteral("很宽的对话框");
    auto* body = new QWidget();
    // Both wishes exceed the window, 5000 in width and at least 2000 in height, so the card is
    // capped on each axis at the window's size less 72.
    body->setMinimumHeight(2000);
    o.body = body;
    o.width = 5000;
    YouthDialogFrame frame(o);
    EXPECT_EQ(frame.cardRect().width(), window->width() - 72);
    EXPECT_EQ(frame.cardRect().height(), window->height() - 72);
    int closed = 0;
    o.onClose = [&] { ++closed; };
    // The options are reused without a body, so the card falls back to its minimum height and
    // measures 400 by 200.
    o.body = nullptr;
    o.width = 400;
    o.minHeight = 200;
    YouthDialogFrame small(o);
    EXPECT_EQ(small.cardRect().size(), QSize(400, 200));
    small.closeAction()->activate();
    EXPECT_EQ(closed, 1);
}

TEST_F(YouthKitTest, VenueTypeIconsAreTintedAndRenderedOncePerLook) {
    const QString svg = QStringLiteral(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#123456"/></svg>)");
    const QImage first = YouthVenueTypeIcon::render(svg, QSizeF(20, 20), QColor(0xFF0099FF));
    // The count is read after the first render, so the checks below do not depend on what other
    // tests have cached.
    const int cached = YouthVenueTypeIcon::cachedCount();
    const QImage again = YouthVenueTypeIcon::render(svg, QSizeF(20, 20), QColor(0xFF0099FF));
    EXPECT_EQ(YouthVenueTypeIcon::cachedCount(), cached);
    // Copies of a QImage share a cache key and a newly painted image gets its own, so equal keys
    // show that the stored picture was returned.
    EXPECT_EQ(first.cacheKey(), again.cacheKey());
    EXPECT_EQ(QColor(first.pixel(10, 10)), QColor(0xFF0099FF));
    const QImage red = YouthVenueTypeIcon::render(svg, QSizeF(20, 20), QColor(Qt::red));
    EXPECT_EQ(YouthVenueTypeIcon::cachedCount(), cached + 1);
    EXPECT_EQ(QColor(red.pixel(10, 10)), QColor(Qt::red));
    // Text that does not parse must leave the sampled point transparent, not a red block.
    const QImage broken = YouthVenueTypeIcon::render(QStringLiteral("<not svg"), QSizeF(20, 20), QColor(Qt::red));
    EXPECT_EQ(qAlpha(broken.pixel(10, 10)), 0);
}
