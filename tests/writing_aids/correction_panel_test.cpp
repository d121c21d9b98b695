// The proofreading panel's views over a session that talks to the scripted server: the tier
// formatting, the summary, the suggestion rows, the tier selector and its menu, the quote
// dialog and the panel's buttons through a check.
#include "correction_fixture.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/utils/correction_tier_format.h"
#include "pages/book/widgets/correction_quote_dialog.h"
#include "pages/book/widgets/correction_tier_selector.h"
#include "pages/book/widgets/text_smart_correction_widget.h"
#include "platform/overlay/overlay_manager.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/motion_preferences.h"
#include "widget/mouse_hover.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>

using tvlo::test::runSync;

namespace {
// The defaults suit most callers: an available tier with the fixed id "std" and the name 标准, so
// that the expected texts can start with that name. Fields that are not set here keep the entity's
// own defaults.
CorrectionTierEntity tierOf(qint64 price, qint64 total, qint64 remaining, bool available = true) {
    CorrectionTierEntity t;
    t.tierId = QStringLiteral("std");
    t.name = QStringLiteral("标准");
    t.pricePer1000 = price;
    t.totalFreeChars = total;
    t.remainingFreeChars = remaining;
    t.available = available;
    return t;
}

// Keeps the order of the rows, so comparing the result with a QStringList checks the sequence on
// screen as well as which rows exist.
QStringList labelsOf(const QList<CorrectionDetailRow*>& rows) {
    QStringList out;
    for (const CorrectionDetailRow* r : rows) {
        out << r->label();
    }
    return out;
}

// One pass can post events that only the next pass delivers, hence several rounds. The loop never
// waits for time to go by; a result that depends on the server needs waitUntil() or runSync()
// instead.
void pumpEvents(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
    }
}
} // namespace

// The visible quota groups its digits, 5,000/20,000, while the spoken form has plain digits, 5000
// and 20000. A free total of 0 means the tier has no quota: the optional is empty and the spoken
// text leaves that part out. An unavailable tier ends its spoken text with 未开放.
TEST(CorrectionTierFormat, NumbersPricesQuotasAndTheirSpokenForm) {
    EXPECT_EQ(correctionNumber(1234567), "1,234,567");
    EXPECT_EQ(correctionNumber(-1200), "-1,200");
    EXPECT_EQ(correctionNumber(0), "0");
    EXPECT_EQ(correctionTierPrice(tierOf(1200, 0, 0)), "1200 积分/千字符");
    EXPECT_FALSE(correctionTierQuota(tierOf(10, 0, 0)).has_value());
    EXPECT_EQ(correctionTierQuota(tierOf(10, 20000, 5000)), "今日免费 5,000/20,000 字符");
    EXPECT_EQ(correctionTierAccessibility(tierOf(1200, 20000, 5000)),
              "标准，每千字符 1200 积分，今日免费额度剩余 5000，共 20000 字符");
    EXPECT_EQ(correctionTierAccessibility(tierOf(10, 0, 0, false)), "标准，每千字符 10 积分，未开放");
}

TEST(CorrectionTierPlacement, OpensOnTheRoomierSideWithinTheScreen) {
    const QSizeF screen(1000, 800);
    // 150 px below the trigger's bottom edge is too little; 400 above: above, at most 320.
    const auto above = correctionTierMenuPlacement(QRectF(100, 400, 240, 250), screen);
    EXPECT_FALSE(above.below);
    EXPECT_EQ(above.maxHeight, 320);
    // The trigger ends at y = 140, which leaves 660 px of the 800 below it and only 100 above, so
    // the menu opens downwards and the height cap of 320 applies rather than the space.
    const auto below = correctionTierMenuPlacement(QRectF(100, 100, 240, 40), screen);
    EXPECT_TRUE(below.below);
    EXPECT_EQ(below.maxHeight, 320);
    // The trigger starts at x = 900 on a screen 300 wide, so its own left edge cannot be used: 300
    // - 240 - 12 gives the left of 48. Vertically it spans 700 to 740 of 900, and a reserve of 16
    // px on each side turns the raw 160 below and 700 above into the 144 and 684 noted here.
    const auto tight = correctionTierMenuPlacement(QRectF(900, 700, 240, 40), QSizeF(300, 900));
    EXPECT_EQ(tight.width, 240);
    EXPECT_EQ(tight.left, 48); // the right margin of 12 holds
    EXPECT_FALSE(tight.below); // 144 below, 684 above
    EXPECT_EQ(tight.maxHeight, 320);
}

TEST(CorrectionPanelViews, SummaryRowsFollowTheTierAndTheBalance) {
    CorrectionCheckSummary summary;
    summary.resize(260, 200);
    // Without a tier there is neither a price nor a quota to show, so two rows remain. A missing
    // balance reads 暂未获取 and is muted, which tells it apart from a balance of 0.
    summary.setInputs(1234, nullptr, std::nullopt, false);
    EXPECT_EQ(labelsOf(summary.shownRows()), (QStringList{"检查字符", "积分余额"}));
    EXPECT_EQ(summary.shownRows()[0]->value(), "1,234 字符");
    EXPECT_EQ(summary.shownRows()[1]->value(), "暂未获取");
    EXPECT_TRUE(summary.shownRows()[1]->isMuted());

    // The loading flag wins over a known value: the 50 is not shown while a newer balance is on
    // its way.
    summary.setInputs(1234, nullptr, 50, true);
    EXPECT_EQ(summary.shownRows()[1]->value(), "更新中");
    EXPECT_TRUE(summary.shownRows()[1]->isMuted());

    const CorrectionTierEntity tier = tierOf(1200, 20000, 5000);
    // With a tier that has a free quota all four rows appear, the quota after the balance. Zero
    // characters is a valid count and is written out as 0 字符.
    summary.setInputs(0, &tier, 12345, false);
    const auto rows = summary.shownRows();
    EXPECT_EQ(labelsOf(rows), (QStringList{"检查字符", "计费单价", "积分余额", "今日免费"}));
    EXPECT_EQ(rows[1]->value(), "1200 积分/千字符");
    EXPECT_EQ(rows[2]->value(), "12,345");
    EXPECT_FALSE(rows[2]->isMuted());
    EXPECT_EQ(rows[3]->value(), "5,000/20,000 字符");
    EXPECT_EQ(rows[3]->accessibleName(), "今日免费额度剩余 5000，共 20000 字符");
    EXPECT_EQ(rows[0]->accessibleName(), "检查字符：0 字符");
}

// The kind of row follows from which side of the edit is empty: both filled is a replacement, an
// empty replacement is a deletion, and an empty original with start equal to end is an insertion.
TEST(CorrectionPanelViews, SuggestionRowsShowReplacementsDeletionsAndInsertions) {
    // Set before errorColor() is read, so that the expected colour and the rows built later come
    // from the same theme.
    ThemeUtil::setDarkModeForTesting(false);
    const auto editOf = [](qint64 start, qint64 end, const char* original, const char* replacement) {
        CorrectionEditEntity e;
        e.id = QStringLiteral("e");
        e.start = start;
        e.end = end;
        e.original = QString::fromUtf8(original);
        e.replacement = QString::fromUtf8(replacement);
        return e;
    };
    const QString error = ThemeUtil::errorColor().name();
    // The hint needs both an insertion and a selected row; the two insertion cases differ only in
    // that flag, and the selected replacement shows that selection alone is not enough.
    struct Case {
        CorrectionEditEntity edit;
        bool selected;
        const char* plain;
        bool struck;
        bool accent;
        bool hint;
    } cases[] = {
        {editOf(0, 1, "的", "地"), true, "的 → 地", false, false, false},
        {editOf(0, 1, "了", ""), false, "了 → 删除", true, false, false},
        {editOf(3, 3, "", "，"), false, "插入 → ，", false, true, false},
        {editOf(3, 3, "", "，"), true, "插入 → ，", false, true, true},
    };
    for (const Case& c : cases) {
        CorrectionEditRow row(c.edit, c.selected, {}, {}, {});
        const QString html = row.editLabel()->text();
        // The label's text is HTML, so the readable wording is compared through the accessible
        // name and the markup is only searched for its colours and the strike-through.
        EXPECT_EQ(row.editLabel()->accessibleName(), QString::fromUtf8(c.plain)) << c.plain;
        // A deletion must carry the strike-through together with the error colour; for the other
        // rows it is enough that the pair does not occur.
        EXPECT_EQ(html.contains("line-through") && html.contains(error), c.struck) << c.plain;
        EXPECT_EQ(html.contains("#0099ff"), c.accent) << c.plain;
        EXPECT_EQ(row.hintLabel() != nullptr, c.hint) << c.plain;
        if (c.hint) {
            EXPECT_EQ(row.hintLabel()->text(), "在正文蓝色竖线处插入");
        }
    }
}

// A window with the overlay layer and a session whose catalog the scripted server serves.
class CorrectionPanelTest : public CorrectionTest {
protected:
    // The order matters: the base fixture comes first, then the window the overlays are attached
    // to, then the overlay defaults. Animation times of 0 let dialogs and menus open and close
    // within a few event rounds, without any waiting.
    void SetUp() override {
        CorrectionTest::SetUp();
        MotionPreferences::setReduceMotion(true);
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        tvlo::test::useTheme(window.get(), false);
        window->show();
        OverlayManager::instance().attach(window.get());
        OverlayDefaults instant;
        instant.dialogAnimationMs = instant.attachedAnimationMs = 0;
        OverlayManager::instance().setDefaults(instant);
    }
    // The overlay manager and the motion preference are shared by the whole process, so they are
    // put back for the next test. The manager lets go of the window before it is destroyed, and
    // the window with its widgets goes before the base fixture is torn down, since those widgets
    // point to a session.
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        OverlayManager::instance().setDefaults(OverlayDefaults{});
        window.reset();
        MotionPreferences::setReduceMotion(false);
        CorrectionTest::TearDown();
    }
    // Returns once the attach has finished, so the catalog script must be edited before this call.
    // The fixture keeps the session; the caller only borrows the reference.
    CorrectionSession& attached(const QString& text) {
        CorrectionSession& session = newSession();
        runSync(session.attach("b1", "c1", text));
        return session;
    }
    // The selector is a child of the window, which deletes it; the tests must not delete it
    // themselves.
    CorrectionTierSelector* selectorFor(CorrectionSession& session) {
        auto* s = new CorrectionTierSelector(&session, window.get());
        s->setGeometry(20, 20, 260, s->sizeHint().height());
        s->show();
        pumpEvents();
        return s;
    }
    // An entry that is closing may still be in the manager's list, so it is passed over. A null
    // result therefore means that the menu is closed or on its way out.
    OverlayEntry* menuEntry(const CorrectionTierSelector* s) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == s->tag() && e->state() != OverlayEntry::State::closing) {
                return e;
            }
        }
        return nullptr;
    }
    // Clicks the selector as a user would. Null means that no menu came up, or that the entry's
    // content is of another type. The pointer belongs to this one opening, so tests call again
    // after each close instead of keeping the old one.
    CorrectionTierDropdownContent* openMenu(CorrectionTierSelector* s) {
        QTest::mouseClick(s, Qt::LeftButton);
        pumpEvents();
        OverlayEntry* e = menuEntry(s);
        return e ? dynamic_cast<CorrectionTierDropdownContent*>(e->content()) : nullptr;
    }
    // Sends the key straight to the given widget, so the result does not depend on which widget
    // has the focus in the test environment.
    static void key(QWidget* w, Qt::Key k) {
        QTest::keyClick(w, k);
        pumpEvents();
    }

    // Parent of the selectors and panels the tests create with new; resetting it in TearDown()
    // deletes them.
    std::unique_ptr<QWidget> window;
};

TEST_F(CorrectionPanelTest, AnEmptyCatalogLeavesTheSelectorDisabled) {
    // Has to come before attached(), because attaching is what loads the catalog.
    server.edit([](ProofServer::Script& s) { s.catalog = Json::array(); });
    CorrectionSession& session = attached("正文");
    CorrectionTierSelector* selector = selectorFor(session);
    EXPECT_EQ(selector->displayText(), "暂无可选档位");
    EXPECT_FALSE(selector->isSelectorEnabled());
    EXPECT_EQ(openMenu(selector), nullptr);
    EXPECT_FALSE(selector->isOpen());
}

TEST_F(CorrectionPanelTest, KeysMoveOverAvailableTiersAndEnterChooses) {
    server.edit([](ProofServer::Script& s) {
        s.catalog = Json::array({ProofServer::tier("a", "基础", true), ProofServer::tier("b", "标准", true),
                                 ProofServer::tier("x", "专业", false), ProofServer::tier("c", "旗舰", true)});
    });
    CorrectionSession& session = attached("正文");
    // The default choice is the second available tier. The steps below count from "b", so another
    // starting point would make them meaningless; hence ASSERT.
    ASSERT_EQ(session.selectedTierId(), "b");
    CorrectionTierSelector* selector = selectorFor(session);

    // Enter right after opening takes the selected tier again.
    CorrectionTierDropdownContent* menu = openMenu(selector);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->options().size(), 4);
    // The highlight starts on the selected tier, so Return without any movement picks "b" once
    // more and closes the menu.
    key(menu, Qt::Key_Return);
    EXPECT_FALSE(menuEntry(selector));
    EXPECT_EQ(session.selectedTierId(), "b");

    menu = openMenu(selector);
    ASSERT_TRUE(menu);
    key(menu, Qt::Key_Down); // skips the unavailable 专业
    EXPECT_EQ(menu->highlightedId(), "c");
    EXPECT_TRUE(menu->isKeyboardActive());
    tvlo::test::capturePng(window.get(), "correction_tier_menu");
    key(menu, Qt::Key_Down); // the last stays
    EXPECT_EQ(menu->highlightedId(), "c");
    key(menu, Qt::Key_Home);
    EXPECT_EQ(menu->highlightedId(), "a");
    key(menu, Qt::Key_Up); // the first stays
    EXPECT_EQ(menu->highlightedId(), "a");
    // End jumps to "c", the last available tier, and Space chooses just as Return does. The
    // selector's own open flag is checked apart from the overlay entry.
    key(menu, Qt::Key_End);
    key(menu, Qt::Key_Space);
    pumpEvents();
    EXPECT_EQ(session.selectedTierId(), "c");
    EXPECT_FALSE(selector->isOpen());

    // An unavailable option cannot be clicked.
    menu = openMenu(selector);
    ASSERT_TRUE(menu);
    // The options keep the catalog's order and include unavailable tiers, so index 2 is "x". Only
    // the keyboard skips it.
    CorrectionTierOption* closed = menu->options()[2];
    EXPECT_FALSE(closed->isEnabledOption());
    QTest::mouseClick(closed, Qt::LeftButton);
    pumpEvents();
    EXPECT_TRUE(menuEntry(selector));
    EXPECT_EQ(session.selectedTierId(), "c");
    key(menu, Qt::Key_Escape);
    EXPECT_FALSE(menuEntry(selector));
    EXPECT_EQ(session.selectedTierId(), "c");
}

// With no available tier the second one of the catalog, "b", is still selected, so the selector
// has a name to show and its menu can be opened to read the tiers.
TEST_F(CorrectionPanelTest, WithoutAvailableTiersOnlyEscapeWorksAndTheSelectedOneReadsUnavailable) {
    server.edit([](ProofServer::Script& s) {
        s.catalog = Json::array({ProofServer::tier("a", "基础", false), ProofServer::tier("b", "标准", false)});
    });
    CorrectionSession& session = attached("正文");
    CorrectionTierSelector* selector = selectorFor(session);
    EXPECT_EQ(selector->displayText(), "标准");
    EXPECT_TRUE(selector->showsUnavailable());
    EXPECT_TRUE(selector->accessibleValue().endsWith("，未开放"));

    CorrectionTierDropdownContent* menu = openMenu(selector);
    ASSERT_TRUE(menu);
    for (CorrectionTierOption* o : menu->options()) {
        EXPECT_FALSE(o->isEnabledOption());
        // Checked for "b" as well: being selected does not give an unavailable tier its check
        // mark.
        EXPECT_FALSE(o->showsCheckMark());
    }
    // None of these keys finds a tier to move to or to choose, so the highlight stays on "b" and
    // the menu stays open. Return in particular must not close it as if a choice had been made.
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Return, Qt::Key_End}) {
        key(menu, k);
        EXPECT_TRUE(menuEntry(selector)) << k;
        EXPECT_EQ(menu->highlightedId(), "b");
    }
    key(menu, Qt::Key_Escape);
    EXPECT_FALSE(menuEntry(selector));
    pumpEvents();
    EXPECT_FALSE(selector->isOpen());
}

TEST_F(CorrectionPanelTest, TheSelectorTellsAssistiveTechnologyWhetherItsMenuIsOpen) {
    CorrectionSession& session = attached("正文");
    CorrectionTierSelector* selector = selectorFor(session);
    // Qt owns the interface and ties it to the widget, so it is used without being deleted.
    // state() returns a snapshot by value, which is why it is asked again after each step rather
    // than stored.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(selector);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), "切换检查档位");
    EXPECT_EQ(face->text(QAccessible::Value), selector->accessibleValue());
    EXPECT_TRUE(face->state().expandable);
    EXPECT_FALSE(face->state().expanded);
    // Expanded and collapsed are separate flags in QAccessible::State, so both are checked, each
    // the opposite of the other.
    EXPECT_TRUE(face->state().collapsed);
    EXPECT_FALSE(face->state().disabled);

    CorrectionTierDropdownContent* menu = openMenu(selector);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(face->state().expanded);
    EXPECT_FALSE(face->state().collapsed);
    key(menu, Qt::Key_Escape);
    pumpEvents();
    EXPECT_FALSE(face->state().expanded);
    EXPECT_TRUE(face->state().collapsed);
}

TEST_F(CorrectionPanelTest, TheMenuClosesWithoutAChoiceWhenACheckStarts) {
    CorrectionSession& session = attached("正文");
    CorrectionTierSelector* selector = selectorFor(session);
    const QString before = session.selectedTierId();
    ASSERT_TRUE(openMenu(selector));
    // The check is started on the session directly, not through a button, so the menu has to
    // notice the change of state by itself. Closing this way must leave the selected tier as it
    // was.
    runSync(session.start("b1", "c1", session.text()));
    pumpEvents();
    EXPECT_TRUE(session.isWorking());
    EXPECT_FALSE(menuEntry(selector));
    EXPECT_FALSE(selector->isOpen());
    EXPECT_FALSE(selector->isSelectorEnabled());
    EXPECT_EQ(session.selectedTierId(), before);
}

TEST_F(CorrectionPanelTest, TheQuoteDialogShowsItsRowsAndAnswersOnlyTheConfirmButtonWithTrue) {
    // Price is fixed at 1200 per thousand. The dialog prints the gold it is given: 1500 paid
    // characters read 1,200 in the first case and 2,400 in the third, because only the gold field
    // differs in the cost line.
    const auto quoteOf = [](qint64 chars, qint64 free, qint64 paid, qint64 gold) {
        CorrectionQuoteEntity q;
        q.actualChars = chars;
        q.freeChars = free;
        q.paidChars = paid;
        q.pricePer1000 = 1200;
        q.gold = gold;
        return q;
    };
    // Rows depend on the split: no free characters drops the deduction row, no paid ones drops the
    // price row, and the row of paid characters appears only when a quote has both. The note on
    // rounding up to a thousand goes with a cost, so the free quote lacks it.
    struct Case {
        CorrectionQuoteEntity quote;
        QStringList rows;
        const char* cost;
        bool thousandsNote;
    } cases[] = {
        {quoteOf(1500, 0, 1500, 1200), {"检查字符", "计费单价"}, "本次将预占 1,200 积分，失败退还。", true},
        {quoteOf(1500, 1500, 0, 0), {"检查字符", "免费抵扣"}, "本次检查免费", false},
        {quoteOf(4500, 3000, 1500, 2400), {"检查字符", "免费抵扣", "付费字符", "计费单价"},
         "本次将预占 2,400 积分，失败退还。", true},
    };
    int shot = 0;
    for (const Case& c : cases) {
        CorrectionQuoteContent content(c.quote, 660);
        EXPECT_EQ(labelsOf(content.findChildren<CorrectionDetailRow*>()), c.rows);
        EXPECT_EQ(content.findChild<QLabel*>("correctionQuoteCost")->text(), QString::fromUtf8(c.cost));
        bool note = false;
        for (QLabel* l : content.findChildren<QLabel*>()) {
            note = note || l->text() == "不足千字符按千字符计。";
        }
        EXPECT_EQ(note, c.thousandsNote);
        // The post-increment makes this true for the third case, the one with all four rows.
        if (shot++ == 2) {
            content.resize(content.sizeHint());
            tvlo::test::capturePng(&content, "correction_quote_dialog");
        }
    }

    // The three ways out: confirm, cancel, and Escape; the mask does not close it.
    struct Exit {
        const char* name;
        bool expected;
    } exits[] = {{"correctionQuoteConfirm", true}, {"correctionQuoteCancel", false}, {"escape", false}};
    for (const Exit& e : exits) {
        std::optional<bool> answer;
        // The coroutine uses its captures through this closure, so run and answer must outlive it.
        // Both are declared inside the loop body, and the task is finished by runSync() before the
        // body ends.
        auto run = [&]() -> QCoro::Task<void> {
            // A local of the coroutine lives in its frame, so the quote stays valid for as long as
            // the dialog is being waited for.
            const CorrectionQuoteEntity quote = quoteOf(1500, 0, 1500, 1200);
            QCoro::Task<bool> asking = confirmCorrectionQuote(quote);
            const bool value = co_await std::move(asking);
            answer = value;
        };
        // A QCoro task starts running at once and gets as far as the co_await; the dialog is then
        // open while the test carries on.
        QCoro::Task<void> waiting = run();
        pumpEvents();
        OverlayEntry* entry = OverlayManager::instance().dialogs().value(0);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->tag(), "correction-v2-quote");
        EXPECT_FALSE(entry->options().maskClickCloses);
        // A point near the corner of the entry lies on the mask, outside the dialog. The answer
        // must still be missing afterwards, which shows that the click neither closed nor declined
        // it.
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
        pumpEvents();
        EXPECT_FALSE(answer.has_value()) << e.name;
        if (QString::fromUtf8(e.name) == "escape") {
            // Escape is played by the manager's back request, which returns true when an overlay
            // took it.
            EXPECT_TRUE(OverlayManager::instance().handleBackRequest());
        } else {
            auto* button = entry->content()->findChild<MouseHover*>(QString::fromUtf8(e.name));
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return answer.has_value(); }, 3000)) << e.name;
        EXPECT_EQ(*answer, e.expected) << e.name;
        // Brings the coroutine to its end while the variables it refers to still exist.
        runSync(std::move(waiting));
    }
}

// The panel over a session and a controller without an editor: the buttons and the list
// through the states of one check.
TEST_F(CorrectionPanelTest, ThePanelsButtonsFollowTheCheckFromStartToSuggestions) {
    const QString text = QStringLiteral("今天天汽很好");
    CorrectionSession& session = attached(text);
    TextSmartCorrectionLogic logic(&session);
    logic.onInit();
    auto* panel = new TextSmartCorrectionWidget(&logic, nullptr, window.get());
    panel->setGeometry(560, 0, 320, 700);
    panel->show();
    pumpEvents();
    CorrectionPanelButton* primary = panel->actions()->primaryButton();
    CorrectionPanelButton* cancel = panel->actions()->cancelButton();
    EXPECT_EQ(primary->label(), "开始检查");
    EXPECT_TRUE(primary->hasAction());
    EXPECT_TRUE(cancel->isHidden());
    EXPECT_TRUE(panel->statusMessage()->isHidden());
    EXPECT_TRUE(panel->rows().isEmpty());
    EXPECT_TRUE(panel->acceptAllButton()->isHidden());

    // A quote that costs points waits for the writer: "确认费用", nothing to press.
    server.edit([](ProofServer::Script& s) { s.quoteGold = 10; });
    // The answer is held back until the test sets this flag. The loop sleeps on the test's clock,
    // so the session stays in the confirming phase for as long as the checks need.
    bool confirmed = false;
    session.setConfirmQuote([&](CorrectionQuoteEntity) -> QCoro::Task<bool> {
        while (!confirmed) {
            co_await Clock::delay(5);
        }
        co_return true;
    });
    // Not passed to runSync() yet: the start cannot finish before the confirmation does, and
    // waiting for it here would hang.
    QCoro::Task<void> starting = session.start("b1", "c1", text);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return session.phase() == "confirming"; }, 3000));
    pumpEvents();
    EXPECT_EQ(primary->label(), "确认费用");
    EXPECT_FALSE(primary->hasAction());
    EXPECT_FALSE(panel->tierSelector()->isSelectorEnabled());
    // The flag is set first and the clock moved after it: 10 is more than the delay of 5, so the
    // loop wakes, sees the flag and returns true. The other way round it would go back to sleep.
    confirmed = true;
    clock.advance(10);
    runSync(std::move(starting));
    pumpEvents();
    EXPECT_EQ(primary->label(), "排队中");
    EXPECT_FALSE(cancel->isHidden());
    EXPECT_EQ(cancel->label(), "取消排队");
    tvlo::test::capturePng(panel, "correction_panel_queued");

    // Changes only the server's side; the session learns of it through the refresh that follows.
    // Once the task is running, the cancel button, which belongs to the queue, disappears.
    server.setTaskStatus("RUNNING");
    runSync(session.refresh());
    pumpEvents();
    EXPECT_EQ(primary->label(), "检查中");
    EXPECT_TRUE(cancel->isHidden());

    server.setTaskStatus("SUCCEEDED");
    // Offsets count from 0: 汽 is at 3 to 4, and the full stop is inserted at 6, the length of the
    // text, which is a valid position for an insertion.
    serveResult(text, {edit("e1", 3, 4, "汽", "气"), edit("e2", 6, 6, "", "。")});
    runSync(session.refresh());
    pumpEvents();
    EXPECT_EQ(primary->label(), "开始检查");
    ASSERT_EQ(panel->rows().size(), 2);
    EXPECT_FALSE(panel->acceptAllButton()->isHidden());
    EXPECT_EQ(panel->statusMessage()->textLabel()->text(), "发现 2 处建议");
    tvlo::test::capturePng(panel, "correction_panel_suggestions");

    // Ignoring both leaves a finished check without suggestions and without "采纳全部".
    QTest::mouseClick(panel->rows()[0]->ignoreButton(), Qt::LeftButton);
    pumpEvents();
    ASSERT_EQ(panel->rows().size(), 1);
    // Index 0 again, because the first suggestion is gone and the list has been read anew.
    QTest::mouseClick(panel->rows()[0]->ignoreButton(), Qt::LeftButton);
    pumpEvents();
    EXPECT_TRUE(panel->rows().isEmpty());
    EXPECT_TRUE(panel->acceptAllButton()->isHidden());
    EXPECT_EQ(panel->statusMessage()->textLabel()->text(), "检查完成，暂无建议");

    // While the header spins its refresh does nothing; the close button always works.
    const QByteArray catalog = "/app/correction/v2/catalog";
    // The catalog was already loaded on attach, so the check below compares with this count
    // instead of with a fixed number.
    const int catalogs = ProofServer::count("GET", catalog);
    // Started but not awaited, so that the refresh is still under way while the header is looked
    // at and clicked.
    QCoro::Task<void> refreshing = logic.refreshCorrection();
    panel->refresh();
    EXPECT_TRUE(panel->header()->isLoading());
    QTest::mouseClick(panel->header()->refreshButton(), Qt::LeftButton);
    runSync(logic.refreshCorrection());
    runSync(std::move(refreshing));
    pumpEvents();
    EXPECT_FALSE(panel->header()->isLoading());
    // Three triggers, the first call, the click and the second call, lead to a single catalog
    // request.
    EXPECT_EQ(ProofServer::count("GET", catalog) - catalogs, 1);
    QTest::mouseClick(panel->header()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(logic.isPanelOpen());
    EXPECT_FALSE(session.visible());
    logic.onClose();
}
