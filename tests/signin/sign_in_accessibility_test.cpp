// The sign-in dialog as a keyboard or screen-reader user meets it: every view a press acts on
// is a named control on one Tab round, its confirm button among them.
#include "signin_fixture.h"
#include "pages/main/login_dialog.h"
#include "support/accessibility_walk.h"
#include "utils/error_zone.h"

#include <QApplication>

TEST_F(SignInTest, TheSignInDialogIsNamedControlsOnOneTabRound) {
    ErrorZone::spawn(LoginDialog::show(QString()));
    settle();
    ASSERT_FALSE(overlay().dialogs().isEmpty());
    OverlayEntry* dialog = overlay().dialogs().last();
    ASSERT_EQ(dialog->content()->objectName(), "loginDialog");
    QApplication::setActiveWindow(dialog->window());
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog).join("\n").toStdString(), "");
}
