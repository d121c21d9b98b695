#include "scripted_player.h"
#include "services/sound/keyboard_sound_manager.h"
#include "support/coro.h"
#include "support/log_catcher.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {
using tvlo::test::waitUntil;

class KeyboardSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager().resetForTesting(scriptedPoolOptions(log));
        manager().initialize();
        auto* column = new QVBoxLayout(&window);
        column->addWidget(field);
        column->addWidget(other);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        manager().addFocusNode(&node);
    }
    void TearDown() override { manager().resetForTesting({}); }
    static KeyboardSoundManager& manager() { return KeyboardSoundManager::instance(); }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }
    // The files played since the last look, once `n` have started and every key pressed so far
    // has reached a player or gone without one (a key decides at once whether it asks).
    QStringList played(int n) {
        EXPECT_TRUE(waitUntil([&] { return log->plays.size() >= n && manager().pool().playsUnderway() == 0; },
                              20000));
        return files();
    }
    // Whether nothing played since the last look.
    bool silent() { return played(0).isEmpty(); }
    QStringList files() {
        QStringList out;
        for (const auto& p : log->plays) {
            out << p.path.section(QLatin1Char('/'), -2);
        }
        log->finishAll();
        log->plays.clear();
        return out;
    }

    std::shared_ptr<ScriptedPlayLog> log = std::make_shared<ScriptedPlayLog>();
    QWidget window;
    QLineEdit* field = new QLineEdit();
    QLineEdit* other = new QLineEdit();
    KeyboardFocusNode node{[this] { return field->hasFocus(); }};
};

TEST_F(KeyboardSoundTest, EachKeyPlaysItsOwnFileOrOneOfTheSetsRandomOnes) {
    const QStringList spring = {"quanshui/1.wav", "quanshui/2.wav", "quanshui/3.wav", "quanshui/4.wav",
                                "quanshui/5.wav", "quanshui/6.wav", "quanshui/7.wav", "quanshui/8.wav"};
    struct Case {
        const char* set;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList expected;  // one of them; empty: silent
    };
    const Case cases[] = {
        {"钢琴", Qt::Key_A, Qt::NoModifier, {"gangqin/A.wav"}},
        {"钢琴", Qt::Key_A, Qt::ShiftModifier, {"gangqin/A.wav"}},
        {"钢琴", Qt::Key_Return, Qt::NoModifier, {"gangqin/Enter.wav"}},
        {"钢琴", Qt::Key_Apostrophe, Qt::NoModifier, {"gangqin/QuoteSingle.wav"}},
        {"钢琴", Qt::Key_1, Qt::NoModifier, {}},
        {"泉水", Qt::Key_Return, Qt::NoModifier, {"quanshui/Enter.wav"}},
        {"泉水", Qt::Key_Backspace, Qt::NoModifier, spring},
        {"泉水", Qt::Key_Enter, Qt::KeypadModifier, spring},  // keypad Enter is not Enter
        {"打字机", Qt::Key_Up, Qt::NoModifier, {"daziji/Up.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " key " << c.key);
        LogCatcher logs;
        manager().setupSoundConfig(true, QString::fromUtf8(c.set), 0.8, 1.0);
        press(c.key, c.modifiers);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(silent());
            EXPECT_EQ(logs.count(QStringLiteral("播放音效失败，未匹配到合适音效文件，soundSetName=钢琴，key=1")), 1);
        } else {
            const QStringList files = played(1);
            ASSERT_EQ(files.size(), 1);
            EXPECT_TRUE(c.expected.contains(files[0])) << files[0].toStdString();
        }
    }
}

TEST_F(KeyboardSoundTest, OnlyFreshPressesInARegisteredFocusedFieldOfTheActiveWindowSound) {
    manager().setupSoundConfig(true, QStringLiteral("钢琴"), 1.0, 1.0);
    press(Qt::Key_A);
    press(Qt::Key_B);
    // Each press's sound starts once its file is loaded, so two first presses may start in
    // either order.
    QStringList first = played(2);
    first.sort();
    EXPECT_EQ(first, QStringList({"gangqin/A.wav", "gangqin/B.wav"}));
    EXPECT_EQ(field->text(), "ab");  // the keys still reach the field

    // A repeat and a release do not sound.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"), true);
    QCoreApplication::sendEvent(window.windowHandle(), &repeat);
    QTest::keyRelease(window.windowHandle(), Qt::Key_C);
    EXPECT_TRUE(silent());
    EXPECT_EQ(field->text(), "abc");

    // Another field has the focus (a dialog's field, say).
    other->setFocus();
    press(Qt::Key_D);
    EXPECT_TRUE(silent());
    EXPECT_EQ(other->text(), "d");

    // The field is no longer registered.
    field->setFocus();
    manager().removeFocusNode(&node);
    press(Qt::Key_E);
    EXPECT_TRUE(silent());
    manager().addFocusNode(&node);
    manager().addFocusNode(&node);

    // The window is in the background.
    QWidget front;
    front.show();
    front.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
    press(Qt::Key_F);
    EXPECT_TRUE(silent());
    front.hide();

    // Switched off.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    manager().setupSoundConfig(false, QStringLiteral("钢琴"), 1.0, 1.0);
    press(Qt::Key_G);
    EXPECT_TRUE(silent());
    manager().setupSoundConfig(true, QStringLiteral("钢琴"), 1.0, 1.0);
    press(Qt::Key_H);
    EXPECT_EQ(played(1), QStringList({"gangqin/H.wav"}));
}

TEST_F(KeyboardSoundTest, EachPreeditChangeOrCommitOfTheFocusedFieldIsAKey) {
    manager().setupSoundConfig(true, QStringLiteral("钢琴"), 1.0, 1.0);
    auto send = [](QWidget* to, const QString& preedit, const QString& commit = {}) {
        QInputMethodEvent e(preedit, {});
        if (!commit.isEmpty()) e.setCommitString(commit);
        QCoreApplication::sendEvent(to, &e);
    };
    // The keys the input method took: a letter added, one taken off, a pick.
    send(field, "n");
    EXPECT_EQ(played(1), QStringList({"gangqin/N.wav"}));
    send(field, "ni");
    EXPECT_EQ(played(1), QStringList({"gangqin/I.wav"}));
    send(field, "n");
    EXPECT_EQ(played(1), QStringList({"gangqin/Backspace.wav"}));
    send(field, "", "你");
    EXPECT_EQ(played(1), QStringList({"gangqin/Space.wav"}));
    EXPECT_EQ(field->text(), "你");

    // The same preedit again (its formats changed) is no key; nor are the events of a field
    // that is not registered.
    send(field, "h");
    EXPECT_EQ(played(1), QStringList({"gangqin/H.wav"}));
    send(field, "h");
    EXPECT_TRUE(silent());
    send(field, "", "h");
    EXPECT_EQ(played(1), QStringList({"gangqin/Space.wav"}));
    other->setFocus();
    send(other, "x");
    EXPECT_TRUE(silent());
}

TEST_F(KeyboardSoundTest, AnUnknownSetWarnsAtEveryPress) {
    LogCatcher logs;
    manager().setupSoundConfig(true, QStringLiteral("雷声"), 1.0, 1.0);
    press(Qt::Key_A);
    press(Qt::Key_B);
    EXPECT_TRUE(silent());
    EXPECT_EQ(logs.count(QStringLiteral("播放音效异常，匹配音效集失败，soundSetName=雷声")), 2);
    EXPECT_TRUE(manager().pool().loadedAssets().isEmpty());
}

TEST_F(KeyboardSoundTest, SwitchingSoundsOnOrToAnotherSetPreloadsItsFilesOnce) {
    manager().setupSoundConfig(true, QStringLiteral("打字机"), 1.0, 1.0);
    const QStringList typewriter = {"sounds/daziji/Backspace.wav", "sounds/daziji/Enter.wav", "sounds/daziji/Space.wav",
                                    "sounds/daziji/Up.wav",        "sounds/daziji/Down.wav",  "sounds/daziji/1.wav",
                                    "sounds/daziji/2.wav",         "sounds/daziji/3.wav",     "sounds/daziji/4.wav",
                                    "sounds/daziji/5.wav"};
    ASSERT_TRUE(waitUntil([&] { return manager().pool().loadedAssets().size() == 10; }));
    EXPECT_EQ(manager().pool().loadedAssets(), typewriter);

    // The same set again, and a set chosen while sounds are off, start no load.
    const int preloads = manager().preloadsStarted();
    manager().setupSoundConfig(true, QStringLiteral("打字机"), 0.3, 1.5);
    manager().setupSoundConfig(false, QStringLiteral("水滴"), 0.3, 1.5);
    EXPECT_EQ(manager().preloadsStarted(), preloads);
    EXPECT_EQ(manager().pool().loadedAssets().size(), 10);
    manager().setupSoundConfig(true, QStringLiteral("水滴"), 0.3, 1.5);
    ASSERT_TRUE(waitUntil([&] { return manager().pool().loadedAssets().size() == 11; }));
    EXPECT_EQ(manager().pool().loadedAssets().last(), "sounds/shuidi/1.wav");

    // The sample: the first random sound, else the first key sound, at the current values.
    manager().testPlaySound();
    ASSERT_EQ(played(1), QStringList({"shuidi/1.wav@1.50.wav"}));
    manager().setupSoundConfig(true, QStringLiteral("钢琴"), 0.3, 1.5);
    manager().testPlaySound();
    waitUntil([&] { return log->plays.size() == 1; });
    ASSERT_EQ(log->plays.size(), 1);
    EXPECT_DOUBLE_EQ(log->plays[0].volume, 0.3);
    EXPECT_DOUBLE_EQ(log->plays[0].rate, 1.5);
    EXPECT_EQ(played(1), QStringList({"gangqin/Backspace.wav@1.50.wav"}));
}

TEST_F(KeyboardSoundTest, AfterShutdownNothingSoundsEvenWhenInitialisedAgain) {
    manager().setupSoundConfig(true, QStringLiteral("钢琴"), 1.0, 1.0);
    press(Qt::Key_A);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 1; }));
    tvlo::test::runSync(manager().shutdown());  // the waiting sound ends with its player
    EXPECT_FALSE(manager().isEnableKeyboardSound());
    EXPECT_EQ(log->disposed, 1);

    manager().initialize();
    manager().addFocusNode(&node);
    manager().setupSoundConfig(true, QStringLiteral("钢琴"), 1.0, 1.0);
    log->plays.clear();
    press(Qt::Key_B);
    manager().testPlaySound();
    EXPECT_TRUE(silent());
}
}  // namespace
