// The create dialog: its defaults, the name rules, the option cards and what a slow or failing
// creation does to its buttons.
#include "mind_map_fixture.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_create_dialog.h"
#include "support/accessibility_walk.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"

#include <QAccessible>
#include <QFuture>
#include <QLineEdit>
#include <QPromise>
#include <qcoro/qcorofuture.h>

using tvlo::test::waitUntil;

namespace {

// A radio button a reader hears as checked.
bool checked(QWidget* card) {
    // Both role and state must fit, so a card that is not exposed as a radio button counts as
    // unchecked.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(card);
    return a->role() == QAccessible::RadioButton && a->state().checked;
}

class MindMapCreateDialogTest : public MindMapViewTest {
protected:
    QList<MindMapCreateSelection> calls;
    // Left null, a creation finishes at once. When set, the creation stays suspended until
    // finish() is called, which lets a test look at the dialog in between.
    std::shared_ptr<QPromise<void>> reply;
    bool failNext = false;
    // Read only after the wait on reply has ended, so it must be set before finish().
    bool failPending = false;

    // Returns a QPointer, which turns null when the form is destroyed, so a test can ask whether
    // the form outlived a failed creation.
    QPointer<MindMapCreateForm> open() {
        BookMindMapCreateDialog dialog([this](MindMapCreateSelection s) -> QCoro::Task<void> {
            // Recorded before the outcome is known, so failed attempts count too.
            calls << s;
            if (failNext) throw std::runtime_error("写入失败");
            if (reply) {
                QFuture<void> f = reply->future();
                co_await f;
                if (failPending) throw std::runtime_error("写入失败");
            }
        });
        QPointer<MindMapCreateForm> form = dialog.show();
        settle();
        // ASSERT_TRUE returns void and would not compile in a function that returns a value.
        EXPECT_TRUE(form);
        return form;
    }
    bool isOpen() { return dialog(BookMindMapCreateDialog::tag) != nullptr; }
};

TEST_F(MindMapCreateDialogTest, CreatingAtOnceTakesTheDefaultsAndCloses) {
    // Opened in the dark appearance first (a dialog takes the colours it opened with).
    tvlo::test::useTheme(window.get(), true);
    open();
    tvlo::test::capturePng(topDialog(), QStringLiteral("mind_map_create_dialog_dark"));
    ASSERT_TRUE(pressFrameButton("取消"));
    ASSERT_TRUE(waitUntil([&] { return !isOpen(); }));
    tvlo::test::useTheme(window.get(), false);
    settle();
    QPointer<MindMapCreateForm> form = open();
    tvlo::test::capturePng(topDialog(), QStringLiteral("mind_map_create_dialog_light"));
    EXPECT_EQ(form->nameField()->edit()->text(), "新建脑图");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->nameField()->edit())->text(QAccessible::Name), "名称");
    // The name field does not take the focus when the dialog opens.
    EXPECT_FALSE(form->nameField()->edit()->hasFocus());
    EXPECT_EQ(frameButtonLabels(), (QStringList{"取消", "创建"}));
    EXPECT_TRUE(checked(form->card(MindMapCreateForm::Group::templates, "blank")));
    EXPECT_FALSE(checked(form->card(MindMapCreateForm::Group::templates, "storyLine")));
    EXPECT_EQ(form->card(MindMapCreateForm::Group::templates, "storyLine")->accessibleName(), "故事主线");
    ASSERT_TRUE(pressFrameButton("创建"));
    ASSERT_TRUE(waitUntil([&] { return !isOpen(); }));
    // The order is name, template, style, layout; the last three are the defaults, as no card was
    // pressed.
    EXPECT_EQ(calls, (QList<MindMapCreateSelection>{{"新建脑图", "blank", "minimal", "side"}}));
}

TEST_F(MindMapCreateDialogTest, NamesAreTrimmedBlanksRefusedAndCutAtAHundred) {
    QPointer<MindMapCreateForm> form = open();
    QLineEdit* edit = form->nameField()->edit();
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("   "));
    // Three blanks trim to nothing, so the form refuses them itself and the creation callback is
    // never reached.
    ASSERT_TRUE(pressFrameButton("创建"));
    EXPECT_TRUE(waitForToast("请输入脑图名称"));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(isOpen());

    edit->clear();
    edit->setFocus();
    // The 99 z's leave room for one more character: "a" becomes the hundredth and "b" is dropped,
    // hence the ending "za".
    QTest::keyClicks(edit, QString(99, QChar('z')) + QStringLiteral("ab"));
    EXPECT_EQ(edit->text().size(), 100);
    EXPECT_TRUE(edit->text().endsWith(QStringLiteral("za")));
    // Code points, not UTF-16 units: 100 astral characters fit, a 101st does not.
    edit->setText(QString::fromUcs4(std::u32string(100, U'𠀀').c_str()));
    // With the cursor at the end, "x" would be appended as the 101st code point. The text already
    // takes 200 UTF-16 units, so a limit on size() would have cut it.
    edit->setCursorPosition(edit->text().size());
    QTest::keyClicks(edit, QStringLiteral("x"));
    EXPECT_EQ(edit->text().toUcs4().size(), 100);
    // Only the outer blanks go; the one between the words stays in the expected name.
    edit->setText(QStringLiteral("  第一卷 大纲  "));
    // Every group keeps its own choice.
    QTest::mouseClick(form->card(MindMapCreateForm::Group::templates, "clueChain"), Qt::LeftButton);
    QTest::mouseClick(form->card(MindMapCreateForm::Group::styles, "night"), Qt::LeftButton);
    QTest::mouseClick(form->card(MindMapCreateForm::Group::layouts, "left"), Qt::LeftButton);
    // A second style replaces "night" but leaves the layout chosen in between alone.
    QTest::mouseClick(form->card(MindMapCreateForm::Group::styles, "ink"), Qt::LeftButton);
    EXPECT_FALSE(checked(form->card(MindMapCreateForm::Group::styles, "night")));
    EXPECT_TRUE(checked(form->card(MindMapCreateForm::Group::styles, "ink")));
    EXPECT_TRUE(checked(form->card(MindMapCreateForm::Group::layouts, "left")));
    ASSERT_TRUE(pressFrameButton("创建"));
    ASSERT_TRUE(waitUntil([&] { return !isOpen(); }));
    EXPECT_EQ(calls, (QList<MindMapCreateSelection>{{"第一卷 大纲", "clueChain", "ink", "left"}}));
}

TEST_F(MindMapCreateDialogTest, WhileCreatingTheButtonsRestAndAFailureKeepsTheChoices) {
    // Started but not finished, so the creation below hangs until the test lets it go.
    reply = std::make_shared<QPromise<void>>();
    reply->start();
    QPointer<MindMapCreateForm> form = open();
    QTest::mouseClick(form->card(MindMapCreateForm::Group::templates, "threeAct"), Qt::LeftButton);
    ASSERT_TRUE(pressFrameButton("创建"));
    EXPECT_TRUE(form->isCreating());
    EXPECT_EQ(frameButtonLabels(), (QStringList{"取消(off)", "创建中(off)"}));
    // Two more attempts while the first is running, one through the button and one straight into
    // _save(). Neither may reach the callback, so calls stays at 1.
    ASSERT_TRUE(pressFrameButton("创建中"));
    form->_save();
    EXPECT_EQ(calls.size(), 1);
    // The write fails: the dialog stays with what was chosen and can try again.
    failPending = true;
    reply->finish();
    ASSERT_TRUE(waitForToast("创建失败，请稍后重试"));
    // The QPointer is still set, so this is the same form and not a reopened one.
    ASSERT_TRUE(form);
    EXPECT_TRUE(isOpen());
    EXPECT_FALSE(form->isCreating());
    EXPECT_EQ(form->selected(MindMapCreateForm::Group::templates), "threeAct");
    EXPECT_EQ(frameButtonLabels(), (QStringList{"取消", "创建"}));
    // Without a reply and with the flag off, the next attempt succeeds at once.
    reply.reset();
    failPending = false;
    ASSERT_TRUE(pressFrameButton("创建"));
    ASSERT_TRUE(waitUntil([&] { return !isOpen(); }));
    // The failed attempt and the retry.
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.last().templateId, "threeAct");
}

TEST_F(MindMapCreateDialogTest, CancelAndTheMaskClose) {
    open();
    ASSERT_TRUE(pressFrameButton("取消"));
    ASSERT_TRUE(waitUntil([&] { return !isOpen(); }));
    open();
    OverlayEntry* entry = dialog(BookMindMapCreateDialog::tag);
    ASSERT_TRUE(entry);
    // The mask is checked through the entry's options and not by a click. The alpha 0x40 is 64 of
    // 255, about a quarter black.
    EXPECT_TRUE(entry->options().maskClickCloses);
    EXPECT_EQ(entry->options().maskColor, QColor(0, 0, 0, 0x40));
    // Neither opening the dialog nor cancelling it starts a creation.
    EXPECT_TRUE(calls.isEmpty());
}

} // namespace

namespace {

TEST_F(MindMapCreateDialogTest, TheDialogIsNamedControlsOnOneTabRound) {
    // The tab walk follows the keyboard focus, which needs an active window.
    QApplication::setActiveWindow(window.get());
    open();
    OverlayEntry* dialog = topDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog, 400, true).join("\n").toStdString(), "");
}

} // namespace
