// The activity registration form over a scripted server and the real settings store: the rules
// each field kind checks, what the inputs let in, the body sent and resent with the same number
// after an open outcome, a form without fields, and the answers kept across a sign-out.
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_action_confirm_dialog.h"
#include "pages/youth_home/dialogs/youth_registration_dialog.h"
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/widgets/youth_activity_field_input.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "support/png_capture.h"
#include "youth_fixture.h"

#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QTest>

namespace {

// Builds form fields and an activity, then checks registration at two levels: the input widget and
// its rule function alone, and the whole dialog from opening to submission. Dialog tests script
// the field list with form(), call open(), fill the inputs through key events or option buttons,
// and submit through confirm(). What the user wrote is then read back from the recorded POST
// bodies, the toasts and the overlays left standing. The signed-in account matters throughout,
// because both kept answers and stored attempts belong to one account.
YouthActivityFieldEntity field(const char* id, const char* label, const char* type, bool required = false,
                               QList<QString> options = {}, std::optional<qint64> minLength = std::nullopt,
                               std::optional<qint64> maxLength = std::nullopt) {
    YouthActivityFieldEntity f;
    f.fieldId = QString::fromUtf8(id);
    f.label = QString::fromUtf8(label);
    f.fieldType = QString::fromUtf8(type);
    f.required = required;
    f.options = options;
    f.minLength = minLength;
    f.maxLength = maxLength;
    return f;
}

// The two price fields go together: free gives "free" with 0 points, otherwise "points" with 50.
Json activity(bool free = true) {
    return {{"contentId", 9},         {"contentType", "activity"}, {"title", "青年读书会"}, {"venueName", "青年书屋"},
            {"acquisitionType", free ? "free" : "points"}, {"pointsValue", free ? 0 : 50}, {"canAcquire", true}};
}

const QByteArray registerPath = "/app/youth-home/activities/9/registrations";

} // namespace

// An empty error in a case means the value is accepted. The function is static, so the rules run
// on plain values without building a widget.
TEST(YouthActivityFieldRulesTest, EachKindChecksItsRules) {
    struct Case {
        YouthActivityFieldEntity field;
        Json value;
        std::optional<QString> error;
    };
    // Length counts characters, not bytes: five Chinese characters pass a maximum of 5 although
    // they take 15 bytes in UTF-8, and six fail. The minimum applies to a radio answer, where "AB"
    // has 2 of 3 characters, but not to a checkbox list, where one choice passes with the same
    // minimum of 3. Blank optional answers pass, and a number may have a sign, a fraction and an
    // exponent.
    const QList<Case> cases = {
        {field("p", "手机", "phone"), "138 0013-8000", std::nullopt},
        {field("p", "手机", "phone"), "+12345", QStringLiteral("“手机”手机号码格式不正确")},
        {field("p", "手机", "phone", true), "", QStringLiteral("请填写“手机”")},
        {field("n", "姓名", "text", false, {}, std::nullopt, 5), "一二三四五六", QStringLiteral("“姓名”不能超过 5 个字符")},
        {field("n", "姓名", "text", false, {}, std::nullopt, 5), "一二三四五", std::nullopt},
        {field("r", "组别", "radio", false, {"AB", "CDE"}, 3), "AB", QStringLiteral("“组别”至少填写 3 个字符")},
        {field("r", "组别", "radio", true, {"AB"}), Json(), QStringLiteral("请选择“组别”")},
        {field("c", "兴趣", "checkbox", true, {"A"}), Json::array(), QStringLiteral("请选择“兴趣”")},
        {field("c", "兴趣", "checkbox", true, {"A"}, 3), Json::array({"A"}), std::nullopt},
        {field("x", "年龄", "number"), "-1.5e3", std::nullopt},
        {field("x", "年龄", "number"), "1.2.3", QStringLiteral("“年龄”需要填写数字")},
        {field("o", "备注", "text"), "", std::nullopt},
    };
    for (const Case& k : cases) {
        // Names the value in a failure message, since the loop gives the cases no names of their
        // own.
        SCOPED_TRACE(k.value.dump());
        EXPECT_EQ(YouthActivityFieldInput::errorFor(k.field, k.value), k.error);
    }
}

class YouthRegistrationTest : public YouthTest {
protected:
    // Counts how often the dialog reports a change through its callback, which open() connects.
    int changedCount = 0;

    // Account 42 and activity 9 are the pair the later steps rely on: the stored attempt is saved
    // for them, and the kept answers are looked up after signing in as 42 again.
    void SetUp() override {
        YouthTest::SetUp();
        signIn(42);
        server.answer("GET /app/youth-home/contents/9", ok(activity()));
    }
    // The overlay manager is a singleton that outlives the test, and an open dialog holds a
    // callback capturing this fixture. Overlays therefore go first and settle() lets their removal
    // finish before the base fixture is taken down.
    void TearDown() override {
        OverlayManager::instance().reset();
        settle();
        YouthTest::TearDown();
    }
    // Returns the content once loading is over, so inputs can be used straight away, or null if
    // the dialog did not open. The view belongs to the overlay and dies with it, so the pointer is
    // not valid after the form closes.
    _YouthRegistrationContent* open() {
        YouthRegistrationDialog d;
        d.activityId = 9;
        d.changed = [this] { ++changedCount; };
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthRegistrationDialog::tag));
        auto* c = e ? dynamic_cast<_YouthRegistrationContent*>(e->content()) : nullptr;
        if (c) {
            EXPECT_TRUE(waitUntil([c] { return !c->isLoading(); }));
        }
        return c;
    }
    // Has to run before open(), because the dialog reads the field list while it loads.
    void form(Json fields) { server.answer("GET /app/youth-home/activities/9/form", ok(std::move(fields))); }
    // Presses the footer and confirms the dialog it opens under that tag.
    void confirm(_YouthRegistrationContent* c, const char* tag) {
        c->actionButton()->activate();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(tag));
        // A failed ASSERT leaves this helper but not the test that called it. The macro also
        // requires the return type to be void.
        ASSERT_NE(e, nullptr) << tag;
        auto* confirm = dynamic_cast<_YouthActionConfirmContent*>(e->content());
        ASSERT_NE(confirm, nullptr);
        // Taken before the confirmation so that an earlier attempt does not satisfy the wait: on a
        // retry it is 1, and the wait needs a second POST.
        const auto before = sent("POST", registerPath).size();
        confirm->_confirm();
        // The confirm dialog closes first and then starts the submission. An accepted one closes
        // the form, so its view may be deleted by the time the wait looks again.
        QPointer<_YouthRegistrationContent> view(c);
        ASSERT_TRUE(waitUntil(
            [&] { return sent("POST", registerPath).size() > before && (!view || !view->isSubmitting()); }));
        settle();
    }
};

TEST_F(YouthRegistrationTest, InputsLetInOnlyTheirKindAndReportChoicesInOrder) {
    const QList<YouthActivityFieldEntity> fields = {field("m", "简介", "multi_line", false, {}, std::nullopt, 5),
                                                    field("c", "兴趣", "checkbox", false, {"A", "B", "C"}),
                                                    field("p", "手机", "phone")};
    QList<Json> reported;
    YouthActivityFieldInput box(fields[0], [&](const Json& v) { reported.append(v); }, Json(), false, true);
    // Seven characters inserted in one go are cut to the maximum of 5, and the reported value is
    // the cut text, so widget and form agree.
    box.textBox()->insertPlainText(QStringLiteral("一二三四五六七"));
    EXPECT_EQ(box.textBox()->toPlainText(), QStringLiteral("一二三四五"));
    EXPECT_EQ(reported.last(), "一二三四五");

    YouthActivityFieldInput chips(fields[1], [&](const Json& v) { reported.append(v); }, Json(), false, true);
    // Choices are kept in the order they were picked, not in the order of the options: picking C
    // and then A gives C, A. Activating a chosen option again takes it out and leaves the rest in
    // place.
    chips.options()[2]->activate();
    chips.options()[0]->activate();
    EXPECT_EQ(chips.value(), Json::array({"C", "A"}));
    chips.options()[2]->activate();
    EXPECT_EQ(chips.value(), Json::array({"A"}));
    // A real click on the window reaches the chip under it.
    chips.resize(360, 120);
    chips.show();
    // The click below is sent to the native window, which has to be on screen before it can take
    // mouse events.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chips));
    QWidget* b = chips.options()[1];
    QTest::mouseClick(chips.windowHandle(), Qt::LeftButton, {}, b->mapTo(&chips, b->rect().center()));
    settle();
    EXPECT_EQ(chips.value(), Json::array({"A", "B"}));

    YouthActivityFieldInput phone(fields[2], [&](const Json& v) { reported.append(v); }, Json(), true, true);
    // The letter is dropped as it is typed, while the plus sign, the blank and the dash stay.
    QTest::keyClicks(phone.lineEdit(), QStringLiteral("+86 13a8-0"));
    EXPECT_EQ(phone.lineEdit()->text(), QStringLiteral("+86 138-0"));
}

TEST_F(YouthRegistrationTest, AnOpenOutcomeLocksTheFormAndTheRetryResendsTheSameNumberAndAnswers) {
    // Three fields for three states: phone gets a wrong number and then a good one, note is typed
    // in and emptied again, extra is left untouched.
    form(Json::array({{{"fieldId", "phone"}, {"label", "手机"}, {"fieldType", "phone"}, {"required", true}},
                      {{"fieldId", "note"}, {"label", "备注"}, {"fieldType", "text"}},
                      {{"fieldId", "extra"}, {"label", "其他"}, {"fieldType", "text"}}}));
    // A bare 502 does not tell whether the registration was taken, so the form must keep the
    // attempt and offer to ask again.
    server.answer("POST " + registerPath, PeerResponse::text("bad gateway", 502));
    _YouthRegistrationContent* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->inputs().size(), 3);

    QTest::keyClicks(c->inputs()[0]->lineEdit(), QStringLiteral("+12345"));
    // Typing and erasing marks the field as answered with an empty text. The body further down
    // shows the difference: note is sent with "", while extra, which nobody touched, is missing.
    QTest::keyClicks(c->inputs()[1]->lineEdit(), QStringLiteral("x"));
    QTest::keyClick(c->inputs()[1]->lineEdit(), Qt::Key_Backspace);
    // A wrong answer stops the submission before the confirm dialog. The same message appears as a
    // toast and at the field.
    c->actionButton()->activate();
    EXPECT_EQ(takeToasts(), QStringList({"“手机”手机号码格式不正确"}));
    EXPECT_EQ(c->inputs()[0]->shownError(), QStringLiteral("“手机”手机号码格式不正确"));
    EXPECT_FALSE(dialog(QStringLiteral("youth_home_registration_confirm_dialog")));

    c->inputs()[0]->lineEdit()->clear();
    // The blanks at both ends do not reach the body, but the ones inside the number do: it is sent
    // as "138 0013-8000".
    QTest::keyClicks(c->inputs()[0]->lineEdit(), QStringLiteral(" 138 0013-8000 "));
    confirm(c, "youth_home_registration_confirm_dialog");
    EXPECT_EQ(takeToasts(), QStringList({"报名结果暂未确认，请稍后点击“继续确认报名结果”"}));
    ASSERT_TRUE(c->pending());
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("继续确认报名结果"));
    // The inputs are locked because the retry has to repeat the first body, and edited answers
    // would no longer match the request number already sent.
    EXPECT_FALSE(c->inputs()[0]->isEnabled());

    // Replaces the 502 before the retry. The result dialog opens after acceptance and loads
    // registration 31, so its reply has to be ready too.
    server.answer("POST " + registerPath, ok({{"registrationId", 31}, {"status", "pending"}}));
    server.answer("GET /app/youth-home/registrations/31", ok({{"registrationId", 31}, {"status", "pending"}}));
    confirm(c, "youth_home_registration_retry_dialog");
    const QList<RecordedRequest> sentBodies = sent("POST", registerPath);
    ASSERT_EQ(sentBodies.size(), 2);
    EXPECT_EQ(keysOf(sentBodies[0]), QStringList({"requestNo", "answers"}));
    // Equal bodies mean the same request number as well as the same answers, which lets a server
    // recognise the second POST as the first one repeated.
    EXPECT_EQ(sentBodies[0].json(), sentBodies[1].json());
    EXPECT_TRUE(QString::fromStdString(sentBodies[0].json().at("requestNo").get<std::string>()).startsWith("app-"));
    EXPECT_EQ(sentBodies[0].json().at("answers"),
              Json::array({{{"fieldId", "phone"}, {"value", "138 0013-8000"}}, {{"fieldId", "note"}, {"value", ""}}}));
    // Two submissions, one report: the callback does not fire again for an attempt whose outcome
    // was open.
    EXPECT_EQ(changedCount, 1);
    ASSERT_TRUE(waitUntil([&] { return dialog(QString::fromLatin1(YouthRegistrationResultDialog::tag)) != nullptr; }));
    EXPECT_FALSE(dialog(QString::fromLatin1(YouthRegistrationDialog::tag)));
}

TEST_F(YouthRegistrationTest, AFormWithoutFieldsSendsNoAnswers) {
    form(Json::array());
    server.answer("POST " + registerPath, ok({{"registrationId", 32}, {"status", "approved"}}));
    _YouthRegistrationContent* c = open();
    ASSERT_NE(c, nullptr);
    // The notice takes the place of the inputs, but the footer still submits through the usual
    // confirm dialog.
    EXPECT_NE(c->bodyView()->findChild<QLabel*>(QStringLiteral("youthRegistrationNoFields")), nullptr);
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("提交报名"));
    tvlo::test::capturePng(c, QStringLiteral("youth_registration_empty_form"));
    confirm(c, "youth_home_registration_confirm_dialog");
    const QList<RecordedRequest> bodies = sent("POST", registerPath);
    ASSERT_EQ(bodies.size(), 1);
    // The key is still present and holds an empty list.
    EXPECT_EQ(bodies[0].json().at("answers"), Json::array());
}

TEST_F(YouthRegistrationTest, TheAnswersSurviveASignOutForTheSameWriterOnly) {
    form(Json::array({{{"fieldId", "name"}, {"label", "姓名"}, {"fieldType", "text"}},
                      {{"fieldId", "group"}, {"label", "组别"}, {"fieldType", "radio"}, {"required", true},
                       {"options", {"线上", "线下"}}},
                      {{"fieldId", "intro"}, {"label", "简介"}, {"fieldType", "multi_line"}, {"maxLength", 200}}}));
    _YouthRegistrationContent* c = open();
    ASSERT_NE(c, nullptr);
    QTest::keyClicks(c->inputs()[0]->lineEdit(), QStringLiteral("linxi"));
    c->inputs()[1]->options()[1]->activate();
    settle();
    tvlo::test::capturePng(c, QStringLiteral("youth_registration_form"));

    // The account is cleared before the event goes out, so a listener that checks it finds nobody
    // signed in.
    Account::instance().resetForTesting();
    eventBus().fire(LogoutSuccessEvent());
    settle();
    EXPECT_TRUE(c->needsSignIn());
    signIn(42);
    // The same view is loaded again after the new sign-in. Text and choice come back although its
    // inputs were not filled a second time.
    runSync(c->_load());
    ASSERT_EQ(c->inputs().size(), 3);
    EXPECT_EQ(c->inputs()[0]->lineEdit()->text(), QStringLiteral("linxi"));
    EXPECT_EQ(c->inputs()[1]->value(), "线下");
    // The restored answers count as edits, so closing asks first.
    c->frame()->closeAction()->activate();
    settle();
    OverlayEntry* discard = dialog(QStringLiteral("youth_home_registration_discard_dialog"));
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(dynamic_cast<_YouthActionConfirmContent*>(discard->content())->args().message,
              QStringLiteral("当前填写的报名信息不会保留，确认退出吗？"));
    // Dismissing the question without confirming leaves the form open, which the second half of
    // the test goes on using.
    OverlayManager::instance().close(QStringLiteral("youth_home_registration_discard_dialog"));
    settle();

    Account::instance().resetForTesting();
    eventBus().fire(LogoutSuccessEvent());
    settle();
    // Another account gets the same three fields, but empty and not counted as edited. Closing
    // then needs no question, and the form goes away by itself.
    signIn(43);
    runSync(c->_load());
    ASSERT_EQ(c->inputs().size(), 3);
    EXPECT_EQ(c->inputs()[0]->lineEdit()->text(), QString());
    EXPECT_FALSE(c->isEdited());
    c->frame()->closeAction()->activate();
    ASSERT_TRUE(waitUntil([&] { return !dialog(QString::fromLatin1(YouthRegistrationDialog::tag)); }));
}

TEST_F(YouthRegistrationTest, AStoredAttemptLocksTheFormWithItsAnswersAndClosingDoesNotAsk) {
    form(Json::array({{{"fieldId", "name"}, {"label", "姓名"}, {"fieldType", "text"}}}));
    const YouthPendingOperation stored = YouthPendingOperationStore::instance().create({{"name", "linxi"}});
    // Saved under the activity the dialog opens and the account SetUp signed in, and before
    // open(), since the form looks for a stored attempt while loading.
    runSync(YouthPendingOperationStore::instance().save(9, stored, QStringLiteral("registration"), 42));
    _YouthRegistrationContent* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->pending());
    // The form takes over the stored number and does not make a new one, so a retry continues the
    // same attempt.
    EXPECT_EQ(c->pending()->requestNo, stored.requestNo);
    EXPECT_NE(c->bodyView()->findChild<QLabel*>(QStringLiteral("youthRegistrationLocked")), nullptr);
    ASSERT_EQ(c->inputs().size(), 1);
    EXPECT_EQ(c->inputs()[0]->lineEdit()->text(), QStringLiteral("linxi"));
    EXPECT_FALSE(c->inputs()[0]->isEnabled());
    EXPECT_EQ(c->actionButton()->text(), QStringLiteral("继续确认报名结果"));
    // The locked form holds answers, yet closing it does not raise the discard question. settle()
    // comes before the check so that a dialog would have had time to appear.
    c->frame()->closeAction()->activate();
    settle();
    EXPECT_FALSE(dialog(QStringLiteral("youth_home_registration_discard_dialog")));
    ASSERT_TRUE(waitUntil([&] { return !dialog(QString::fromLatin1(YouthRegistrationDialog::tag)); }));
}
