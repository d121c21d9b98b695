// The code and pattern dialogs of the app lock in both modes, on a window with the overlay and
// the real settings store; the page below is bright red so that a capture shows any of it.
#include "gesture_recognition_v2/gesture_view.h"
#include "settings/settings_fixture.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/app_lock_util.h"
#include "widget/digit_password_dialog.h"
#include "widget/gesture_password_dialog.h"
#include "widget/lock_dialog_kit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {
using tvlo::test::runSync;

// Points are numbered 0 to 8 row by row, so this runs along the top row and down the right side.
// It has five points, the fewest that set-up accepts.
const QList<int> storedPattern = {0, 1, 2, 5, 8};

// Middle of a point's cell in a view of 400 × 400, the size the pattern set-up test checks. Index
// 5 is column 2, row 1: x = 5 × 400 / 6 = 333, y = 3 × 400 / 6 = 200. Dividing by 6.0 keeps the
// fraction for the rounding.
QPoint centre(int index) {
    return {qRound((2 * (index % 3) + 1) * 400 / 6.0), qRound((2 * (index / 3) + 1) * 400 / 6.0)};
}

class LockDialogsTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        page = new QWidget(window.get());
        // A plain child widget doesn't paint its palette's window colour by itself. Without this
        // the page wouldn't be red and pageHidden() would hold whatever the dialogs did.
        page->setAutoFillBackground(true);
        QPalette pal = page->palette();
        pal.setColor(QPalette::Window, Qt::red);
        page->setPalette(pal);
        page->setGeometry(window->rect());
        page->show();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            advance(50);
        }
    }
    QWidget* top() { return topContent(); }
    // The dialog objects end with their block while the overlay goes on using the callbacks, so
    // these capture the fixture and count in its members. settle() then gives the opening 300 ms.
    void open(bool digit, bool verify) {
        if (digit) {
            DigitPasswordDialog d;
            d.verificationMode = verify;
            d.onVerified = [this] { ++verified; };
            d.onSet = [this] { ++set; };
            d.show();
        } else {
            GesturePasswordDialog d;
            d.verificationMode = verify;
            d.onVerified = [this] { ++verified; };
            d.onSet = [this] { ++set; };
            d.show();
        }
        settle();
    }
    // Waits with the clock running, so that dialog animations end.
    template <class Pred> bool waitFor(Pred pred) {
        return tvlo::test::waitUntil([&] {
            // The clock moves before the condition is asked, 20 ms per round, so a condition that
            // waits for a timer can come true without the test advancing by hand.
            clock.advance(20);
            return pred();
        });
    }
    int openDialogs() { return static_cast<int>(OverlayManager::instance().dialogs().size()); }

    // Every toast shown from now until none is left, in order.
    QStringList toasts() {
        // Reading uses the toasts up: a second call returns those that came after the first. An
        // entry is noted once however many rounds it stays, and forgetting it when none is shown
        // lets a new toast at the same address count again. The loop ends after 8 quiet rounds,
        // 1600 ms of clock time, or after 400 rounds at the latest.
        QStringList out;
        OverlayEntry* seen = nullptr;
        int quiet = 0;
        for (int i = 0; i < 400 && quiet < 8; ++i) {
            pump();
            OverlayEntry* e = OverlayManager::instance().toastEntry();
            if (e && e != seen) {
                seen = e;
                out << toastText();
            }
            if (!e) {
                seen = nullptr;
            }
            quiet = !e && OverlayManager::instance().queuedToasts() == 0 ? quiet + 1 : 0;
            clock.advance(200);
        }
        return out;
    }

    // A failed ASSERT leaves this helper and not the test that called it, so a missing input shows
    // up as a failure here and again in the checks that follow.
    void typeCode(const QString& digits) {
        QLineEdit* input = find<QLineEdit>("digitInput");
        ASSERT_NE(input, nullptr);
        QTest::keyClicks(input, digits);
        pump();
    }
    QString message() { return find<QLabel>("digitPasswordMessage")->text(); }
    // Needs at least one point, for the press and the release. The moves begin with the point
    // already pressed, so a pattern of one point is a press, a move on the spot and a release.
    void draw(const QList<int>& points) {
        auto* view = find<GestureView>("gestureView");
        ASSERT_NE(view, nullptr);
        QTest::mousePress(view, Qt::LeftButton, {}, centre(points.first()));
        for (int p : points) {
            QTest::mouseMove(view, centre(p));
        }
        QTest::mouseRelease(view, Qt::LeftButton, {}, centre(points.last()));
        pump();
    }
    // No pixel of the red page shows anywhere in the window.
    bool pageHidden(const QString& png) {
        const QImage image = tvlo::test::capturePng(window.get(), png);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The page is painted 255, 0, 0. The limits leave room for a slight tint, so red
                // shining faintly through a cover is still found.
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                    return false;
                }
            }
        }
        return true;
    }

    QWidget* page = nullptr;
    // Counters and not flags, so that a callback arriving twice is noticed.
    int verified = 0;
    int set = 0;
};
} // namespace

TEST_F(LockDialogsTest, CodeSetUpAsksTwiceAndStartsAgainOnADifferentRepetition) {
    open(true, false);
    EXPECT_EQ(find<QLabel>("dialogTitle")->text(), "设置数字密码");
    EXPECT_EQ(message(), "请输入6位数字密码");
    EXPECT_EQ(find("forgotPasswordLink"), nullptr);

    typeCode("12345");
    EXPECT_EQ(find<QLineEdit>("digitInput")->text(), "12345"); // fewer than six do nothing
    EXPECT_TRUE(toasts().isEmpty());
    // Typing adds to what is there: with the five digits before, this is the sixth and hands in
    // the entry, which empties the input.
    typeCode("6");
    EXPECT_EQ(find<QLineEdit>("digitInput")->text(), "");
    EXPECT_EQ(message(), "请再输入一次");
    EXPECT_EQ(toasts(), QStringList{"请再输入一次"});

    typeCode("123457");
    EXPECT_EQ(message(), "请输入6位数字密码");
    EXPECT_EQ(toasts(), QStringList{"两次密码不一致"});
    EXPECT_FALSE(AppLockUtil::isEnabled());

    // The next entry is a new first one, so the code differing from the first try is taken.
    typeCode("654321");
    EXPECT_EQ(message(), "请再输入一次");
    typeCode("654321");
    // The callback follows the storing, which runs asynchronously, so the result can't be checked
    // right after the last key.
    EXPECT_TRUE(waitFor([this] { return set == 1; }));
    EXPECT_EQ(toasts(), (QStringList{"请再输入一次", "设置成功"}));
    EXPECT_EQ(openDialogs(), 0);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(AppLockUtil::type(), AppLockType::digit);
    EXPECT_TRUE(runSync(AppLockUtil::verifyDigitPassword({6, 5, 4, 3, 2, 1})));
}

// The paste is cut first and filtered afterwards: "a12345678" becomes "a12345", then "12345".
// Filtering first would have given six digits and handed in the entry.
TEST_F(LockDialogsTest, TheCodeInputKeepsOnlyDigitsOfTheFirstSixCharacters) {
    open(true, false);
    QLineEdit* input = find<QLineEdit>("digitInput");
    QGuiApplication::clipboard()->setText(QStringLiteral("a12345678"));
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    pump();
    EXPECT_EQ(input->text(), "12345");
    typeCode("x");
    EXPECT_EQ(input->text(), "12345");
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    // A test platform may give no widget the focus; then there is nothing to compare and the check
    // passes.
    EXPECT_TRUE(input->hasFocus() || QApplication::focusWidget() == nullptr);
}

// A lock of the other or the same kind is already set. Closing after the first of the two entries
// must leave exactly that lock in force, so nothing may be written before the repetition matches.
TEST_F(LockDialogsTest, ClosingASetUpEarlyStoresNothing) {
    runSync(AppLockUtil::setGesturePassword(storedPattern));
    for (bool digit : {true, false}) {
        SCOPED_TRACE(digit ? "code" : "pattern");
        open(digit, false);
        if (digit) {
            typeCode("111111");
        } else {
            draw({3, 4, 5, 8, 7});
        }
        QTest::mouseClick(find("closeButton"), Qt::LeftButton);
        settle();
        EXPECT_EQ(openDialogs(), 0);
        EXPECT_EQ(AppLockUtil::type(), AppLockType::gesture);
        EXPECT_TRUE(runSync(AppLockUtil::verifyGesturePassword(storedPattern)));
    }
}

TEST_F(LockDialogsTest, PatternSetUpNeedsFivePointsAndKeepsTheFirstPattern) {
    open(false, false);
    EXPECT_EQ(find<QLabel>("dialogTitle")->text(), "设置手势密码");
    EXPECT_EQ(find("gestureView")->size(), QSize(400, 400));

    draw({0, 1, 2, 5});
    EXPECT_EQ(toasts(), QStringList{"至少连接5个点"});
    // This becomes the pattern to repeat. Unlike the code dialog, a wrong repetition doesn't start
    // over: after three failed tries the same pattern below still completes the set-up.
    draw({0, 1, 2, 5, 8});
    EXPECT_EQ(toasts(), QStringList{"请再一次连线"});
    draw({8, 5, 2, 1, 0}); // reverse order is another pattern
    draw({0, 1, 2, 5});    // too short: the first pattern stays
    draw({0, 3, 6, 7, 8});
    EXPECT_EQ(toasts(), (QStringList{"两次连线不一致", "至少连接5个点", "两次连线不一致"}));
    EXPECT_FALSE(AppLockUtil::isEnabled());
    draw({0, 1, 2, 5, 8});
    EXPECT_TRUE(waitFor([this] { return set == 1; }));
    EXPECT_EQ(toasts(), QStringList{"设置成功"});
    EXPECT_EQ(openDialogs(), 0);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(AppLockUtil::type(), AppLockType::gesture);
    EXPECT_TRUE(runSync(AppLockUtil::verifyGesturePassword({0, 1, 2, 5, 8})));
}

TEST_F(LockDialogsTest, VerificationHidesThePageAndCannotBeDismissed) {
    runSync(AppLockUtil::setDigitPassword({1, 2, 3, 4, 5, 6}));
    for (bool digit : {true, false}) {
        SCOPED_TRACE(digit ? "code" : "pattern");
        // The dialog of the previous round can't be dismissed by hand, so the overlay is emptied
        // to keep the count of open dialogs at one.
        OverlayManager::instance().reset();
        open(digit, true);
        EXPECT_EQ(find("dialogTopBar"), nullptr);
        EXPECT_EQ(find("closeButton"), nullptr);
        ASSERT_NE(find("forgotPasswordLink"), nullptr);
        if (digit) {
            EXPECT_EQ(message(), "请输入数字密码");
        }
        EXPECT_TRUE(pageHidden(digit ? "lock_digit_verify_mask" : "lock_gesture_verify_mask"));
        OverlayEntry* entry = OverlayManager::instance().dialogs().last();
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
        // In code mode the key goes to the input, where it would arrive in use, and in pattern
        // mode to the overlay entry. The cast gives both branches the common type QWidget*.
        QTest::keyClick(digit ? static_cast<QWidget*>(find<QLineEdit>("digitInput")) : entry, Qt::Key_Escape);
        settle();
        EXPECT_EQ(openDialogs(), 1);
        // Without the SMS check installed the link says so.
        QTest::mouseClick(find("forgotPasswordLink"), Qt::LeftButton);
        EXPECT_EQ(toasts(), QStringList{"短信验证暂不可用"});
    }
}

TEST_F(LockDialogsTest, TheFifthWrongCodeExitsOnceAndACorrectOneCloses) {
    runSync(AppLockUtil::setDigitPassword({1, 2, 3, 4, 5, 6}));
    open(true, true);
    // Four wrong codes are the most that leave the dialog usable. The correct one after them
    // closes it without ending the application.
    for (int i = 0; i < 4; ++i) {
        typeCode("123450");
        EXPECT_EQ(find<QLineEdit>("digitInput")->text(), "");
    }
    typeCode("123456");
    settle();
    EXPECT_EQ(openDialogs(), 0);
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(toasts(), QStringList(4, "验证失败"));

    // The count of failures belongs to one showing of the dialog, so the four failures above don't
    // add to these.
    open(true, true); // the next start: five attempts again
    for (int i = 0; i < 5; ++i) {
        typeCode("000000");
    }
    EXPECT_TRUE(waitFor([this] { return destroyed == 1; }));
    typeCode("0"); // nothing more is handled
    EXPECT_EQ(toasts(), QStringList(5, "验证失败"));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(verified, 1);
}

TEST_F(LockDialogsTest, TheFifthWrongPatternExitsAndAOnePointPatternCounts) {
    runSync(AppLockUtil::setGesturePassword(storedPattern));
    open(false, true);
    // Near misses of 0, 1, 2, 5, 8: one point, the reverse, a beginning of it, and the whole
    // pattern with one point too many. The five-point minimum of the set-up doesn't apply here, so
    // short patterns use up attempts like the others.
    const QList<QList<int>> wrong = {{4}, {8, 5, 2, 1, 0}, {0, 1, 2, 5}, {0, 1, 2, 5, 8, 7}, {6}};
    for (const auto& pattern : wrong) {
        draw(pattern);
    }
    EXPECT_TRUE(waitFor([this] { return destroyed == 1; }));
    draw(storedPattern); // after the exit began nothing is checked
    EXPECT_EQ(toasts(), QStringList(5, "验证失败"));
    EXPECT_EQ(verified, 0);
    EXPECT_EQ(destroyed, 1);

    // The stored pattern survived the exit, and a newly opened dialog accepts it, so the refusal
    // before came from the dialog that was ending.
    OverlayManager::instance().reset();
    open(false, true);
    draw(storedPattern);
    settle();
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(openDialogs(), 0);
}

TEST_F(LockDialogsTest, RendersBothDialogsInBothModesAndThemes) {
    for (bool dark : {false, true}) {
        useTheme(dark);
        for (bool verify : {false, true}) {
            for (bool digit : {true, false}) {
                OverlayManager::instance().reset();
                open(digit, verify);
                if (digit) {
                    // Three digits fill part of the input without handing in the entry, so the
                    // capture shows a dialog in use.
                    typeCode("123");
                } else {
                    auto* view = find<GestureView>("gestureView");
                    // The button stays pressed through the capture, so that the line from the
                    // first point over the middle one to the loose end at 300, 240 is in the
                    // picture. It is released after the capture.
                    QTest::mousePress(view, Qt::LeftButton, {}, centre(0));
                    QTest::mouseMove(view, centre(4));
                    QTest::mouseMove(view, QPoint(300, 240));
                }
                const QString name = QStringLiteral("lock_%1_%2_%3")
                                         .arg(digit ? "digit" : "gesture", verify ? "verify" : "setup",
                                              dark ? "dark" : "light");
                EXPECT_TRUE(pageHidden(name)) << name.toStdString();
                if (!digit) {
                    QTest::mouseRelease(find("gestureView"), Qt::LeftButton, {}, QPoint(300, 240));
                }
            }
        }
    }
}
