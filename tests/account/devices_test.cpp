// The device list: this machine first, rename and removal through the server, the platform
// badges and the explanation.
#include "account_fixture.h"

#include "pages/main/edit_device_dialog.h"
#include "utils/error_zone.h"

// Exercises the device list dialog against three served devices and the rename and removal reached
// from a row's menu. SetUp signs in and serves the list; open() shows the dialog and waits until
// the rows are built, and menuEntry() then picks an action by position. Row positions are those on
// screen, where this machine leads, and not those of the served list. A change is checked by the
// body sent and by a second request for the list, the first being the one from opening.
class DevicesTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        signIn();
        // The middle entry carries the uuid taken for this machine. Serving it second lets the
        // order test tell a move to the front from the order received.
        serveDevices(Json::array({device(1, "工作室 iMac", "uuid-a", "1", "3"),
                                  device(2, "写作机 A", "ZGV2aWNlLWlk", "1", "4"),
                                  device(3, "旧手机", "uuid-c", "0", "1")}));
    }
    static Json device(int id, const char* name, const char* uuid, const char* status, const char* platform) {
        return {{"id", id},     {"userId", 7},      {"name", name},
                {"uuid", uuid}, {"status", status}, {"platform", platform}};
    }
    // Replaces the answer for later requests; rows already shown change when the dialog loads the
    // list again.
    void serveDevices(const Json& list) { serve("/app/device/list", {{"status", 200}, {"data", list}}); }
    // Opens the list and waits for its rows (the served three), not merely for the request.
    void open(int expectedRows = 3) {
        ErrorZone::spawn(EditDeviceDialog::show());
        ASSERT_TRUE(waitForDialog("editDeviceDialog"));
        ASSERT_TRUE(waitForRequest("/app/device/list"));
        ASSERT_TRUE(waitUntil([&] { return rows().size() == expectedRows; }));
        settle();
    }
    // Needs a dialog on top, as topContent() is dereferenced unchecked; open() asserts that before
    // it calls this. Rows that are hidden within the dialog are skipped.
    QList<QWidget*> rows() {
        QList<QWidget*> out;
        for (QWidget* r : topContent()->findChildren<QWidget*>(QStringLiteral("deviceRow"))) {
            if (r->isVisibleTo(topContent())) {
                out << r;
            }
        }
        return out;
    }
    QStringList names() {
        QStringList out;
        for (QWidget* r : rows()) {
            out << r->accessibleName();
        }
        return out;
    }
    // Opens the menu of the row at that position and picks the entry.
    void menuEntry(int row, int entry) {
        // Both numbers count from 0. With the served three, row 0 is this machine, 1 the iMac and
        // 2 the phone; entry 0 renames and entry 1 deletes.
        QTest::mouseClick(rows().at(row)->findChild<QWidget*>(QStringLiteral("deviceMore")), Qt::LeftButton);
        ASSERT_TRUE(waitForDialog("customPopoverMenu"));
        click(QStringLiteral("popoverItem%1").arg(entry));
        settle();
    }
};

TEST_F(DevicesTest, ThisMachineComesFirstAndTheOthersKeepTheServersOrder) {
    open();
    EXPECT_EQ(names(), QStringList({"写作机 A", "工作室 iMac", "旧手机"}));
    EXPECT_NE(rows().at(0)->findChild<QLabel*>("thisDeviceMark"), nullptr);
    EXPECT_EQ(rows().at(1)->findChild<QLabel*>("thisDeviceMark"), nullptr);

    // With a uuid that matches no served device nothing is moved forward. The overlay is reset so
    // that the list is built anew under the changed uuid.
    DeviceUtil::instance().deviceUuid = QStringLiteral("another-machine");
    overlay().reset();
    open();
    EXPECT_EQ(names(), QStringList({"工作室 iMac", "写作机 A", "旧手机"}));
}

// Code 9 and the empty code have no icon of their own and fall back to the apple one. The lookup
// is static, so no dialog is opened.
TEST_F(DevicesTest, PlatformIconsWithTheAppleIconForUnknownCodes) {
    const QPair<const char*, const char*> rows[] = {{"1", "android"}, {"2", "apple"}, {"3", "mac"},
                                                    {"4", "windows"}, {"9", "apple"}, {"", "apple"}};
    for (const auto& [code, icon] : rows) {
        EXPECT_EQ(EditDeviceDialog::platformIcon(code), QStringLiteral("assets/svgs/device_%1.svg").arg(icon))
            << code;
    }
}

TEST_F(DevicesTest, RenameSendsTheTrimmedNameAndReloads) {
    open();
    menuEntry(2, 0); // "修改备注" of the signed-out phone
    ASSERT_EQ(topName(), "singleFieldDialog");
    QLineEdit* field = input("singleFieldInput");
    EXPECT_EQ(field->text(), "旧手机");
    // Three blanks trim to nothing, so the name is refused with a toast before a request is made.
    field->setText(QStringLiteral("   "));
    click("confirmButton");
    ASSERT_TRUE(waitForToast("您还未输入任何内容"));
    EXPECT_TRUE(requestsTo("/app/device/update").isEmpty());

    field->clear();
    QTest::keyClicks(field, QStringLiteral("abcdefghijklmnopqrstu"));
    EXPECT_EQ(field->text(), "abcdefghijklmnopqrst"); // a 21st character cannot be typed
    field->setText(QStringLiteral("  平板  "));
    // Served before the confirm click because the reload follows the update. One row instead of
    // three makes the reloaded list easy to tell from the old one.
    serveDevices(Json::array({device(3, "平板", "uuid-c", "0", "1")}));
    click("confirmButton");
    ASSERT_TRUE(waitForRequest("/app/device/update"));
    EXPECT_EQ(requestsTo("/app/device/update").first().json().dump(),
              R"({"deviceName":"平板","deviceUuid":"uuid-c"})");
    ASSERT_TRUE(waitForRequest("/app/device/list", 2));
    ASSERT_TRUE(waitUntil([this] { return names() == QStringList({"平板"}); }));
}

TEST_F(DevicesTest, RemovalAsksFirstAndSendsTheDevicesOwnName) {
    open();
    menuEntry(0, 1); // "删除设备" of this machine
    ASSERT_EQ(topName(), "customAlertDialog");
    EXPECT_EQ(alertText(), "删除设备后，被删除的设备需要重新登陆才能同步数据，是否确认删除？");
    QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    ASSERT_EQ(topName(), "customAlertDialog"); // the mask does not close it
    click("confirmButton");
    ASSERT_TRUE(waitForRequest("/app/device/delete"));
    // The body names the device by its own name and uuid as served, and this machine can be
    // removed like the others.
    EXPECT_EQ(requestsTo("/app/device/delete").first().json().dump(),
              R"({"deviceName":"写作机 A","deviceUuid":"ZGV2aWNlLWlk"})");
    EXPECT_TRUE(waitForRequest("/app/device/list", 2));
}

TEST_F(DevicesTest, FailuresAreToastedAndTheListStays) {
    open();
    serve("/app/device/delete", {{"status", 500}, {"message", "设备删除失败"}});
    menuEntry(1, 1);
    click("confirmButton");
    ASSERT_TRUE(waitForToast("设备删除失败"));
    // Still the one request from opening: a refused removal does not reload the list.
    EXPECT_EQ(requestsTo("/app/device/list").size(), 1);

    // Here data is an object that wraps an array, not the array itself. The update below succeeds,
    // so the reload does happen and meets this answer.
    serve("/app/device/list", {{"status", 200}, {"data", {{"list", Json::array()}}}});
    serve("/app/device/update", {{"status", 200}});
    menuEntry(1, 0);
    // The field starts with the device's present name, so it can be confirmed without typing.
    click("confirmButton");
    ASSERT_TRUE(waitForRequest("/app/device/list", 2));
    settle();
    EXPECT_EQ(names().size(), 3); // a reply that is no list keeps the last one
}

TEST_F(DevicesTest, TheWarningExplainsTheDeviceLimit) {
    open();
    click("deviceWarning");
    ASSERT_TRUE(waitForDialog("customAlertDialog"));
    EXPECT_TRUE(alertText().startsWith("系统会限制同时登陆的设备数量"));
    // The explanation asks nothing, so it has no cancel button.
    EXPECT_EQ(find<QWidget>("cancelButton"), nullptr);
}

TEST_F(DevicesTest, Screenshots) {
    // The row count serves as the ready condition, and the names are then checked in both themes.
    captureBoth(
        QStringLiteral("devices"), [this] { open(); }, [this] { return names().size() == 3; },
        [this] { EXPECT_EQ(names(), QStringList({"写作机 A", "工作室 iMac", "旧手机"})); });
}
