// The member row of the search: its relation texts both ways, the meta line, the role tag,
// the pending follow, and the row in both themes.
#include "circle_fixture.h"

#include "pages/circle/widgets/circle_search_user_item.h"
#include "pages/circle/widgets/circle_small_views.h"

#include <QVBoxLayout>

// Builds member rows from JSON, puts them on the fixture's window and checks their texts, child
// widgets and click callbacks. row() replaces the one row held in shown, so button() and meta()
// read the row built last, and a pointer kept from an earlier row dangles. The two counters are
// not reset by row(); within one test they add up over its rows. The theme test leaves shown alone
// and stacks its own rows in a list widget, because it needs four of them in one picture.
class CircleSearchUserItemTest : public CircleTest {
protected:
    // The row has the window as its Qt parent but is owned by shown. That works because a deleted
    // child takes itself off its parent's list, so the window does not delete it again. row() must
    // be called before button() or meta(), which dereference shown.
    CircleSearchUserItem* row(const Json& user, bool pending = false) {
        shown = std::make_unique<CircleSearchUserItem>(CircleAuthorEntity::fromJson(user), pending, [this] { ++taps; },
                                                       [this] { ++follows; }, window.get());
        // The width is fixed first, so adjustSize() can only settle the height.
        shown->setFixedWidth(560);
        shown->adjustSize();
        shown->show();
        QCoreApplication::processEvents();
        return shown.get();
    }
    void TearDown() override {
        // The row must go before its parent window does: a window destroyed first would delete the
        // row, and shown would then delete it a second time.
        shown.reset();
        CircleTest::TearDown();
    }
    QWidget* button() { return shown->findChild<QWidget*>(QStringLiteral("followButton")); }
    QString meta() { return shown->findChild<CircleElidedText*>(QStringLiteral("userMeta"))->text(); }

    std::unique_ptr<CircleSearchUserItem> shown;
    int taps = 0;
    int follows = 0;
};

TEST_F(CircleSearchUserItemTest, TellsTheRelationBothWays) {
    struct Row {
        const char* name;
        Json user;
        QString button;
        QString meta;
    };
    // The second case covers the clean-up of the meta line: the dash in "上海-浦东" becomes a space,
    // the bio loses its outer blanks, and the relation note stands between region and bio. The
    // last case has no id and shows "-" in its place.
    const QList<Row> rows = {
        {"friends", {{"id", 12}, {"friend", true}, {"followedByMe", true}, {"followsMe", true}}, "互关", "ID 12 · 互相关注"},
        {"follows me", {{"id", 12}, {"followsMe", true}, {"provinceCity", "上海-浦东"}, {"bio", " 写悬疑 "}}, "回关",
         "ID 12 · 上海 浦东 · 关注了你 · 写悬疑"},
        {"followed by me", {{"id", 12}, {"followedByMe", true}}, "已关注", "ID 12"},
        {"strangers without id", {{"nick", "路人"}}, "关注", "ID -"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        row(r.user);
        ASSERT_NE(button(), nullptr);
        // A user without a nick is expected under the fallback "用户", so the first case compares
        // with "互关 用户" and the last with "关注 路人".
        EXPECT_EQ(button()->accessibleName(), r.button + " " + r.user.value("nick", std::string("用户")).c_str());
        EXPECT_EQ(meta(), r.meta);
    }
}

TEST_F(CircleSearchUserItemTest, PendingOwnAndManagerRows) {
    // Pending outranks the relation: this user is already followed, yet the button reads "处理中" and
    // not "已关注".
    row({{"id", 12}, {"nick", "甲"}, {"followedByMe", true}}, true);
    EXPECT_EQ(CircleSearchUserItem::followText(CircleAuthorEntity::fromJson(Json{{"followedByMe", true}}), true),
              "处理中");
    EXPECT_EQ(button()->accessibleName(), "处理中 甲");
    EXPECT_EQ(button()->accessibleDescription(), "") << "no English words for a reader";
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(follows, 0) << "taps are ignored while the request runs";
    EXPECT_EQ(taps, 0) << "and do not reach the row";

    row({{"id", 12}, {"nick", "甲"}});
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(follows, 1);
    EXPECT_EQ(taps, 0) << "the follow button takes its own tap";

    row({{"id", 7}, {"nick", "我"}, {"self", true}});
    // The own row has no follow button at all, so findChild returns null here instead of a
    // disabled widget.
    EXPECT_EQ(button(), nullptr);
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("selfLabel"))->text(), "自己");
    QTest::mouseClick(shown.get(), Qt::LeftButton, {}, QPoint(200, 20));
    // The counter was still 0 after the two rows before, so 1 can only come from this click.
    EXPECT_EQ(taps, 1) << "the own row still opens the profile";
    EXPECT_EQ(shown->accessibleName(), "用户 我，ID 7");

    for (const char* role : {"1", "manager", "admin", "2", ""}) {
        row({{"id", 3}, {"communityRole", role}});
        // Wrapped in QByteArray to compare the characters; comparing two const char* would compare
        // addresses.
        const bool manager = QByteArray(role) == "1" || QByteArray(role) == "manager" || QByteArray(role) == "admin";
        EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("roleTag")) != nullptr, manager) << role;
    }
}

TEST_F(CircleSearchUserItemTest, RowsInBothThemes) {
    for (const bool dark : {false, true}) {
        // The theme is set before the rows are built, so they are constructed under it as well as
        // painted in it.
        tvlo::test::useTheme(window.get(), dark);
        auto list = std::make_unique<QWidget>(window.get());
        list->setAutoFillBackground(true);
        list->setGeometry(0, 0, 600, 330);
        auto* column = new QVBoxLayout(list.get());
        column->setSpacing(8);
        const auto add = [&](const Json& user, bool pending) {
            // The list owns the rows, so they go with it at the end of each pass. Both callbacks
            // are empty because nothing is clicked here.
            column->addWidget(new CircleSearchUserItem(CircleAuthorEntity::fromJson(user), pending, {}, {}, list.get()));
        };
        add({{"id", 12}, {"nick", "青衫落拓"}, {"friend", true}, {"followedByMe", true}, {"communityRole", "1"},
             {"provinceCity", "上海-浦东"}, {"bio", "写悬疑，也写武侠"}},
            false);
        add({{"id", 13}, {"nick", "墨白"}, {"followedByMe", true}}, false);
        add({{"id", 14}, {"nick", "一只笔"}, {"followsMe", true}}, true);
        add({{"id", 7}, {"nick", "我自己"}, {"self", true}}, false);
        column->addStretch(1);
        list->show();
        settle();
        const QImage img = tvlo::test::capturePng(list.get(), dark ? QStringLiteral("circle_user_rows_dark")
                                                                   : QStringLiteral("circle_user_rows_light"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, img.rect(), dark, 300));
    }
    // The loop ends in the dark theme; going back to light keeps it from leaking into later tests.
    tvlo::test::useTheme(window.get(), false);
}
