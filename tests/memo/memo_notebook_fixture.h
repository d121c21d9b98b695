#pragma once
// The memo page fixture with what the notebook's dialogs and searches need: the top overlay's
// parts, and a signed-in writer whose session and id repairs are reset after the test.
#include "data/account/account.h"
#include "memo_page_fixture.h"
#include "services/sync/sync_util.h"

class MemoNotebookTest : public MemoPageTest {
protected:
    void TearDown() override {
        MemoPageTest::TearDown();
        SyncUtil::_forgetIdentityRepairs();
        Account::instance().resetForTesting();
    }
    static void signIn(qint64 userId) {
        UserEntity writer;
        writer.userId = userId;
        Account::instance().setSignedIn(writer, QStringLiteral("t%1").arg(userId));
    }
    // A named part of the topmost open dialog.
    QWidget* inTop(const QString& name) {
        const auto all = OverlayManager::instance().dialogs();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)->state() == OverlayEntry::State::open || (*it)->state() == OverlayEntry::State::opening)
                return (*it)->findChild<QWidget*>(name);
        }
        return nullptr;
    }
};

// A signed-in writer (user 7) from the start.
class MemoSignedInTest : public MemoNotebookTest {
protected:
    void SetUp() override {
        MemoNotebookTest::SetUp();
        Account::instance().resetForTesting();
        signIn(7);
        SyncUtil::_forgetIdentityRepairs();
    }
};
