// The general tab's app-lock row: the control, its dropdown and the set-up and switch-off flows.
#include "pages/settings/app_lock_control.h"
#include "pages/settings/settings_dialog.h"
#include "pages/settings/settings_general_me_page.h"
#include "settings_fixture.h"
#include "support/png_capture.h"
#include "utils/app_lock_util.h"
#include "widget/elided_text_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

namespace {
using tvlo::test::runSync;

// Drives the real settings dialog by mouse and keyboard and looks widgets up by object name.
// openList() leaves the dropdown open, and pick() relies on that.
class AppLockRowTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The control has to be registered before the dialog is shown, because the general tab
        // asks for it while building its rows.
        AppLockControl::install();
        UserEntity u;
        u.userId = 42;
        u.nick = QStringLiteral("青山");
        Account::instance().setSignedIn(u, "token-1");
        pump();
        SettingsDialog::show();
        settle();
    }
    void TearDown() override {
        // The registration is static on the page, so it is cleared here to keep it out of other
        // tests.
        SettingsGeneralMePage::setAppLockControl({});
        SettingsTest::TearDown();
    }
    // The control of the tab's current rows (a rebuild replaces it).
    QWidget* control() {
        // A replaced control may still await deletion under the same name; flushing the queue
        // first keeps findChild() from returning the old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* stack = find<QStackedWidget>("settingsTabStack");
        return stack ? stack->widget(0)->findChild<QWidget*>("appLockControl") : nullptr;
    }
    // Waits with the clock running, so that dialog animations end.
    template <class Pred> bool waitFor(Pred pred) {
        return tvlo::test::waitUntil([&] {
            clock.advance(20);
            return pred();
        });
    }
    QStringList openList() {
        click(control());
        settle();
        QStringList labels;
        QWidget* list = find("dropdownDialog");
        // Reads rows until an index is missing, so the list shows its own length; a dropdown that
        // did not open gives an empty list.
        for (int i = 0; list && list->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(i)); ++i) {
            auto* row = list->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(i));
            EXPECT_EQ(row->width(), AppLockControl::dropdownWidth);
            labels << row->accessibleName();
        }
        return labels;
    }
    // Row 0 is the pattern and row 1 the digit code; row 2 switches the lock off and exists only
    // while a lock is set.
    void pick(int row) {
        click(find(QStringLiteral("dropdownRow%1").arg(row)));
        settle();
    }
    void typeCode(const QString& digits) {
        QTest::keyClicks(find<QLineEdit>("digitInput"), digits);
        settle();
    }
};
} // namespace

TEST_F(AppLockRowTest, ACodeIsSetFromTheRowAndSwitchedOffAfterAsking) {
    EXPECT_EQ(control()->accessibleName(), "未开启");
    EXPECT_EQ(openList(), (QStringList{"手势密码", "6位数字密码"}));
    pick(1);
    ASSERT_EQ(topContent()->objectName(), "digitPasswordDialog");
    typeCode("246810");
    // The second entry confirms the first; only then is the code stored.
    typeCode("246810");
    // The row is rebuilt after the change, so the control is looked up on each poll and may be
    // null in between.
    EXPECT_TRUE(waitFor([this] { return control() && control()->accessibleName() == "6位数字密码"; }));
    EXPECT_EQ(AppLockUtil::type(), AppLockType::digit);
    EXPECT_EQ(overlay().dialogs().size(), 1); // the set-up closed, the settings stay
    EXPECT_NE(find("settingsDialog"), nullptr);
    tvlo::test::capturePng(window.get(), QStringLiteral("settings_app_lock_row_on"));

    EXPECT_EQ(openList(), (QStringList{"手势密码", "6位数字密码", "关闭应用锁"}));
    tvlo::test::capturePng(window.get(), QStringLiteral("settings_app_lock_list"));
    pick(2);
    ASSERT_EQ(topContent()->objectName(), "customAlertDialog");
    EXPECT_EQ(find<QLabel>("dialogTitle")->text(), "关闭应用锁");
    EXPECT_EQ(find<ElidedTextView>("alertMessage")->visibleLines().join(""), "确定关闭应用锁吗？");
    EXPECT_FALSE(overlay().dialogs().last()->options().maskClickCloses);
    // The point near the corner lies on the mask outside the alert. The question has to survive
    // this click and be answered with a button.
    QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(3, 3));
    settle();
    ASSERT_EQ(topContent()->objectName(), "customAlertDialog");
    click(find("cancelButton"));
    settle();
    // Cancelling must leave the stored lock as it was, so the next round can ask again.
    EXPECT_EQ(AppLockUtil::type(), AppLockType::digit);

    openList();
    pick(2);
    click(find("confirmButton"));
    settle();
    EXPECT_TRUE(waitFor([this] { return control() && control()->accessibleName() == "未开启"; }));
    EXPECT_EQ(HiveUtil().getString(AppLockUtil::typeKey), "none");
    EXPECT_FALSE(AppLockUtil::isEnabled());
}

TEST_F(AppLockRowTest, TheCurrentKindIsPreSelectedAndAPatternReplacesTheCode) {
    runSync(AppLockUtil::setDigitPassword({1, 2, 3, 4, 5, 6}));
    // The dialog from SetUp was built while no lock was set, so it is closed and shown again to
    // read the code stored just now.
    overlay().reset();
    SettingsDialog::show();
    settle();
    const QImage before = control()->grab().toImage();
    openList();
    // The code's entry carries the mark; the pattern's does not.
    auto marked = [this](int row) {
        // The mark is recognised by colour: one pixel of exactly the accent colour anywhere in the
        // row is enough.
        const QImage image = find(QStringLiteral("dropdownRow%1").arg(row))->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).rgb() == ThemeUtil::accentColor().rgb()) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_FALSE(marked(0));
    EXPECT_TRUE(marked(1));
    pick(0);
    ASSERT_EQ(topContent()->objectName(), "gesturePasswordDialog");
    auto* view = find("gestureView");
    // The pattern is drawn once and then repeated to confirm it. Both rounds use the same view,
    // which therefore has to stay in place between them.
    for (int round = 0; round < 2; ++round) {
        // The stroke crosses the top row from left to right and then runs down the right column,
        // five points in all.
        const QList<QPoint> points = {{67, 67}, {200, 67}, {333, 67}, {333, 200}, {333, 333}};
        QTest::mousePress(view, Qt::LeftButton, {}, points.first());
        for (const QPoint& p : points) {
            QTest::mouseMove(view, p);
        }
        QTest::mouseRelease(view, Qt::LeftButton, {}, points.last());
        settle();
    }
    EXPECT_TRUE(waitFor([this] { return control() && control()->accessibleName() == "手势密码"; }));
    // Setting a pattern also empties the stored digits, so the old code does not remain beside the
    // new lock.
    EXPECT_EQ(HiveUtil().getIntList(AppLockUtil::digitKey), QList<qint64>());
    EXPECT_NE(control()->grab().toImage(), before);
}
