#pragma once
// Shared by the account page tests: the sign-in kit (data home, clock, overlay window, the
// shared peer answering by path) with a signed-in writer whose record the peer also serves,
// and the events the pages fire counted.
#include "signin/signin_fixture.h"

#include "event/event_bus.h"
#include "event/events.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/pc_screen_util.h"
#include "widget/elided_text_view.h"

#include <QTest>

class AccountTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        PcScreenUtil::instance().setWindowSize(QSize(1000, 760));
        _subscriptions.push_back(
            eventBus().on<LogoutSuccessEvent>([this](const LogoutSuccessEvent&) { ++logouts; }));
        _subscriptions.push_back(
            eventBus().on<UserInfoUpdatedEvent>([this](const UserInfoUpdatedEvent&) { ++userUpdates; }));
    }
    void TearDown() override {
        _subscriptions.clear();
        PcScreenUtil::instance().setWindowSize(QSize(0, 0));
        ThemeUtil::setDarkModeForTesting(false);
        SignInTest::TearDown();
    }

    // Signs in with this record (an id is added when it has none) and serves it as the
    // user endpoint's answer.
    void signIn(Json record = Json::object()) {
        if (!record.contains("id")) {
            record["id"] = 7;
        }
        serve("/app/user/info", {{"status", 200}, {"data", record}});
        Account::instance().setSignedIn(UserEntity::fromJson(record), QStringLiteral("token-7"));
    }
    // The record the server answers from now on (the account keeps its own until a refresh).
    void serveRecord(Json record) {
        if (!record.contains("id")) {
            record["id"] = 7;
        }
        serve("/app/user/info", {{"status", 200}, {"data", record}});
    }

    // The texts of the top dialog's labels of that name, in layout order.
    QStringList labels(const QString& name) {
        QStringList out;
        QWidget* top = topContent();
        if (!top) {
            return out;
        }
        for (QLabel* l : top->findChildren<QLabel*>(name)) {
            if (l->isVisibleTo(top)) {
                out << l->text();
            }
        }
        return out;
    }
    // The message of the alert on top, its shown lines joined.
    QString alertText() {
        auto* message = find<ElidedTextView>(QStringLiteral("alertMessage"));
        return message ? message->visibleLines().join(QString()) : QString();
    }
    // Clicks the action button of the settings row with that title.
    void clickRowButton(const QString& title) {
        QWidget* top = topContent();
        ASSERT_NE(top, nullptr);
        for (QWidget* row : top->findChildren<QWidget*>(QStringLiteral("settingsRow"))) {
            if (row->accessibleName() == title && row->isVisibleTo(top)) {
                QWidget* button = row->findChild<QWidget*>(QStringLiteral("rowButton"));
                ASSERT_NE(button, nullptr) << title.toStdString();
                QTest::mouseClick(button, Qt::LeftButton);
                clock.advance(TimingUtil::debounceWindowMs + 1);
                QCoreApplication::processEvents();
                return;
            }
        }
        FAIL() << "no row " << title.toStdString();
    }
    // The value a settings row shows (its subtitle), empty when it shows none.
    QString rowValue(const QString& title) {
        QWidget* top = topContent();
        if (!top) {
            return {};
        }
        for (QWidget* row : top->findChildren<QWidget*>(QStringLiteral("settingsRow"))) {
            if (row->accessibleName() == title && row->isVisibleTo(top)) {
                QWidget* sub = row->findChild<QWidget*>(QStringLiteral("rowSubtitle"));
                return sub ? sub->accessibleName() : QString();
            }
        }
        return QStringLiteral("<no row>");
    }
    QStringList rowTitles() {
        QStringList out;
        QWidget* top = topContent();
        if (!top) {
            return out;
        }
        for (QWidget* row : top->findChildren<QWidget*>(QStringLiteral("settingsRow"))) {
            if (row->isVisibleTo(top)) {
                out << row->accessibleName();
            }
        }
        return out;
    }
    bool waitForDialog(const QString& name) {
        const bool ok = waitUntil([&] { return topName() == name; });
        settle();
        return ok;
    }
    // Runs events until no reply is out, then lets the views settle: whatever the answers to
    // the requests sent so far change has happened.
    void awaitReplies() {
        EXPECT_TRUE(tvlo::test::waitUntil([] { return NetworkClient::repliesInFlight() == 0; }))
            << "a reply never came";
        settle();
    }
    bool waitForRequest(const QByteArray& path, int count = 1) {
        return waitUntil([&] { return requestsTo(path).size() >= count; });
    }
    // Shows what a writer sees in both themes: each capture opens the view afresh in its
    // theme, waits until `ready` holds (the replies it needs arrived), then checks the picture:
    // the top dialog is painted in its theme (light in the light one, dark in the dark one) and
    // carries text. `check` asserts what the dialog must show.
    void captureBoth(const QString& name, const std::function<void()>& open,
                     const std::function<bool()>& ready = {}, const std::function<void()>& check = {}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            overlay().reset();
            tvlo::test::useTheme(window.get(), dark);
            open();
            if (ready) {
                EXPECT_TRUE(waitUntil(ready));
            }
            settle();
            QWidget* top = topContent();
            ASSERT_NE(top, nullptr);
            if (check) {
                check();
            }
            const QImage img = tvlo::test::capturePng(
                window.get(), name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), top), dark, 300));
        }
        overlay().reset();
        tvlo::test::useTheme(window.get(), false);
    }

    int logouts = 0;
    int userUpdates = 0;

private:
    std::vector<EventSubscription> _subscriptions;
};
