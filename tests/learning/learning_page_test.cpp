// The 学习成长 tab over a scripted learning server on 127.0.0.1: when the home loads, a
// section's two requests, channel switches and their failures, banner and "查看更多" taps,
// the unlock broadcast, the account change, and the look of the home and a section.
#include "support/accessibility_walk.h"
#include "characters/character_dialog_fixture.h"
#include "data/account/account.h"
#include "data/http/network_client_factory.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "learning_fixture.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "pages/learning/learning_page.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/utils/learning_home_util.h"
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_channel_filter.h"
#include "support/learning_server.h"
#include "support/png_capture.h"
#include "utils/motion_preferences.h"
#include "widget/account_refresh.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"
#include "support/picture_checks.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>


using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Builds one article as the server would send it. Without a bookId the key is left out altogether
// rather than sent as null; lptArticle(9, true) gives title "文章9", locked, at 5 gold.
Json lptArticle(qint64 id, bool locked, std::optional<qint64> bookId = std::nullopt) {
    Json a = {{"id", id}, {"title", "文章" + std::to_string(id)}, {"locked", locked}, {"unlockGold", 5}};
    if (bookId) a["bookId"] = *bookId;
    return a;
}

// The home that SetUp scripts. The code "a/b" holds a slash so that tests can see whether it is
// encoded in a path. The latest panels cover three cases: a listed section with articles, a
// section code missing from "sections" ("gone"), and a listed section with an empty article list
// ("poem").
Json lptHome() {
    Json channels = Json::array({{{"id", 5}, {"channelName", "技法"}}, {{"id", 6}, {"channelName", "案例"}}});
    return {{"banners", Json::array({{{"title", "书"}, {"targetType", "book"}, {"targetId", 3}}})},
            {"sections", Json::array({{{"sectionCode", "a/b"}, {"sectionName", "写作课"}, {"iconKey", "writing"},
                                       {"channels", channels}},
                                      {{"sectionCode", "poem"}, {"sectionName", "诗词"}, {"themeColor", "#9A3A3A"}}})},
            {"latestSections", Json::array({{{"sectionCode", "a/b"}, {"sectionName", "写作课"},
                                             {"articles", Json::array({lptArticle(9, true), lptArticle(10, false, 3)})}},
                                            {{"sectionCode", "gone"}, {"sectionName", "旧栏目"},
                                             {"articles", Json::array({lptArticle(11, false)})}},
                                            {{"sectionCode", "poem"}, {"sectionName", "空"}, {"articles", Json::array()}}})}};
}

// These keys have the form "METHOD path", the same one that answer() takes and sent() splits at
// the space. The path is in its encoded form: the slash of "a/b" appears as %2F.
const QByteArray lptPreview = "GET /app/learning/sections/a%2Fb/books/preview";
const QByteArray lptArticles = "POST /app/learning/articles/list";

// Runs a real LearningPage against scripted replies. SetUp scripts a good home, one book and one
// article, and a test overrides a reply by answering the same key again. The usual order is
// openPage(), showTab(), then selectWritingSection(), since sections come from the loaded home.
class LearningPageTest : public CharacterDialogTest {
protected:
    LearningServer server{&tvlo::test::learningPeer()};
    std::unique_ptr<LearningPage> page;
    int loginDialogs = 0;

    // Leaves the account signed out, which the favourites test relies on to reach the login hook.
    void SetUp() override {
        CharacterDialogTest::SetUp();
        server.install();
        Account::instance().resetForTesting();
        runSync(Account::instance().clear());
        // The login dialog is replaced by a counter, so a signed-out action can be checked without
        // a dialog waiting for input. The hook is shared and captures this fixture, so TearDown
        // has to clear it before the fixture goes away.
        LearningArticleActions::loginDialog() = [this]() -> QCoro::Task<void> {
            ++loginDialogs;
            co_return;
        };
        // This preference is global to the process; TearDown sets it back to false.
        MotionPreferences::setReduceMotion(true);
        server.answer("GET /app/learning/home", LearningServer::ok(lptHome()));
        server.answer(lptPreview, LearningServer::ok(Json::array({{{"id", 3}, {"title", "人物塑造"}}})));
        server.answer(lptArticles, LearningServer::ok(LearningServer::page(1, 2, 12, Json::array({lptArticle(9, true)}))));
    }
    // The page goes first, while the account, the server and its parent window are still there.
    // Were the window deleted first, Qt would delete the page as its child and the unique_ptr
    // would delete it a second time.
    void TearDown() override {
        page.reset();
        LearningArticleActions::loginDialog() = {};
        server.peer().reset();
        Account::instance().resetForTesting();
        MotionPreferences::setReduceMotion(false);
        CharacterDialogTest::TearDown();
    }
    // Counts the requests recorded for a key. "GET /app/learning/home" has its space at index 3,
    // so the method is "GET" and the path starts at index 4. The key must contain that space.
    int sent(const QByteArray& key) {
        const int space = int(key.indexOf(' '));
        return int(server.sent(key.left(space), key.mid(space + 1)).size());
    }
    // Puts a new page into the fixture's window. The default width of 1150 gives the wide layout.
    // No home is requested yet; that waits for the tab event in showTab().
    void openPage(int width = 1150) {
        page = std::make_unique<LearningPage>();
        page->setParent(window.get());
        page->setGeometry(0, 0, width, 800);
        page->show();
        settle();
    }
    // Waits for a home to be present, so it suits tests whose home request succeeds; a failing one
    // would run into the timeout. An ASSERT in a helper leaves just the helper, and the calling
    // test carries on.
    void showTab() {
        eventBus().fire(MainPageTabSwitchEvent(LearningPage::tabIndex));
        ASSERT_TRUE(waitUntil([&] { return page->home().has_value() && !page->isLoading(); }));
        settle();
    }
    // Returns a copy, which stays valid when a later load replaces the home. The home must be
    // loaded and i must be in range.
    LearningSectionEntity section(int i) { return page->home()->sections->at(i); }
    // Selects "a/b" and waits for its books and articles. The wait relies on the loading flag
    // being up by the time _selectSection returns; otherwise it would end before the replies are
    // in.
    void selectWritingSection() {
        page->_selectSection(section(0));
        ASSERT_TRUE(waitUntil([&] { return !page->isSectionLoading(); }));
        settle();
    }
    // Finds descendants by dynamic_cast, so W needs no Q_OBJECT and subclasses of W match too.
    // Visibility is judged relative to root: a widget counts if nothing between it and root is
    // hidden. Root itself is not in the result.
    template <class W> QList<W*> shown(QWidget* root) {
        QList<W*> out;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (auto* typed = dynamic_cast<W*>(w); typed && w->isVisibleTo(root)) out << typed;
        }
        return out;
    }
    // Gives the first visible button with this label, or nullptr. Several may share a label, as
    // "查看更多" does.
    LearningPlainButton* plainButton(const QString& label) {
        for (LearningPlainButton* b : shown<LearningPlainButton>(page.get())) {
            if (b->label() == label) return b;
        }
        return nullptr;
    }
};

} // namespace

// Checks the helpers behind the home without a page or server, hence TEST and not TEST_F.
TEST(LearningHomeRules, ColoursIconsAndEntryLines) {
    struct ColourCase {
        const char* text;
        std::optional<QRgb> expected;
    };
    // Six digits get the alpha FF, eight are read as AARRGGBB, and spaces around the text and a
    // single leading # are dropped. The length alone is not enough: "GG7E6C" and "+F7E6C" have six
    // characters but are not all hex digits.
    const ColourCase colours[] = {{"#3F7E6C", 0xFF3F7E6C}, {"3F7E6C", 0xFF3F7E6C},   {" FF3F7E6C ", 0xFF3F7E6C},
                                  {"#803F7E6C", 0x803F7E6C}, {"3F7E6", std::nullopt}, {"GG7E6C", std::nullopt},
                                  {"+F7E6C", std::nullopt}, {"", std::nullopt},       {"##3F7E6C", std::nullopt}};
    for (const ColourCase& c : colours) {
        const std::optional<QColor> parsed = _parseLearningColor(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed && c.expected) EXPECT_EQ(parsed->rgba(), *c.expected) << c.text;
    }
    EXPECT_EQ(_parseLearningColor(std::nullopt), std::nullopt);

    LearningSectionEntity s;
    // Five digits do not parse, so the next three checks get a colour from the built-in palette,
    // chosen by the section's index. In C++ -1 % 5 is -1, so a negative index needs care beyond a
    // plain remainder.
    s.themeColor = QStringLiteral("3F7E6");
    EXPECT_EQ(learningSectionAccentColor(s, 1).rgba(), 0xFF5F6FA8u);
    EXPECT_EQ(learningSectionAccentColor(s, 7).rgba(), 0xFF9A6A3Au);  // 7 mod 5
    EXPECT_EQ(learningSectionAccentColor(s, -1).rgba(), 0xFF4E7892u); // never a negative entry
    // A colour that parses wins over the index.
    s.themeColor = QStringLiteral("#102030");
    EXPECT_EQ(learningSectionAccentColor(s, 3).rgba(), 0xFF102030u);

    // Keys are trimmed but matched by exact case: " poetry " is found, while "Poetry", an unknown
    // key and a missing key give the book icon.
    const std::pair<std::optional<QString>, const char*> icons[] = {
        {QStringLiteral(" poetry "), "poetry"}, {QStringLiteral("Poetry"), "book"},
        {QStringLiteral("unknown"), "book"},    {std::nullopt, "book"},
        {QStringLiteral("science"), "science"}};
    for (const auto& [key, name] : icons) {
        s.iconKey = key;
        const QString asset = learningSectionIconAsset(s);
        EXPECT_EQ(asset, QStringLiteral("assets/svgs/learning_section_%1.svg").arg(QString::fromUtf8(name)));
    }
    // A path is no use if its picture cannot be drawn, so the assets behind these keys are loaded
    // as well; a failure prints the key.
    for (const char* key : {"book", "culture", "school", "history", "material", "article", "writing", "medicine",
                            "poetry", "drama", "architecture", "archive", "guide", "science"}) {
        s.iconKey = QString::fromUtf8(key);
        EXPECT_TRUE(SvgAssetWidget::canLoad(learningSectionIconAsset(s))) << key;
    }

    // The subtitle has an order of preference: a description, trimmed, then the number of
    // channels, then the plain text. The same entity gains a field at each step, so a later check
    // also shows that the new field outranks the earlier ones.
    LearningSectionEntity e;
    EXPECT_EQ(learningSectionEntrySubtitle(e), QStringLiteral("进入资料库"));
    e.channels = QList<LearningChannelEntity>(3);
    EXPECT_EQ(learningSectionEntrySubtitle(e), QStringLiteral("3 个栏目 · 进入资料库"));
    e.description = QStringLiteral("  小说写作的基本功 ");
    EXPECT_EQ(learningSectionEntrySubtitle(e), QStringLiteral("小说写作的基本功"));

    const QList<int> numbers{1, 4, 6, 8};
    // 4, 6 and 8 are all even; the first in list order is returned.
    EXPECT_EQ(learningFirstWhereOrNull(numbers, [](int n) { return n % 2 == 0; }), 4);
    EXPECT_EQ(learningFirstWhereOrNull(numbers, [](int n) { return n > 9; }), std::nullopt);
}

TEST_F(LearningPageTest, HomeLoadsOnFirstChoiceOfTheTabOnly) {
    openPage();
    EXPECT_EQ(server.peer().requests().size(), 0);
    // The page counts as loading before it has sent anything.
    EXPECT_TRUE(page->isLoading());
    // The page hears switches to other tabs as well, and index 2 must not start its load.
    eventBus().fire(MainPageTabSwitchEvent(2));
    settle();
    EXPECT_EQ(sent("GET /app/learning/home"), 0);
    showTab();
    EXPECT_EQ(sent("GET /app/learning/home"), 1);
    EXPECT_EQ(page->subtitleLabel()->text(), QStringLiteral("2 个版块 · 书籍与独立文章"));

    // Away and back: nothing sent, selection and scroll kept.
    page->resize(1150, 300);
    settle();
    QScrollBar* bar = page->homeScroll()->verticalScrollBar();
    // The low window makes the home overflow. With a range under 40, setValue(40) would be clamped
    // and the check that the scroll position is kept would prove nothing.
    ASSERT_GT(bar->maximum(), 40);
    bar->setValue(40);
    eventBus().fire(MainPageTabSwitchEvent(1));
    eventBus().fire(MainPageTabSwitchEvent(LearningPage::tabIndex));
    settle();
    EXPECT_EQ(sent("GET /app/learning/home"), 1);
    EXPECT_EQ(bar->value(), 40);
    // Counts requests to all paths, so coming back to the tab did not load something else either.
    EXPECT_EQ(server.peer().requests().size(), 1);
}

TEST_F(LearningPageTest, HomeShowsSectionsAndOnlyNonEmptyLatestPanels) {
    openPage();
    showTab();
    QStringList rail;
    for (MouseHover* entry : shown<MouseHover>(page->rail())) rail << entry->accessibleName();
    // The rail follows the order of "sections" after its entry for everything. "诗词" is listed
    // although its latest panel is empty, and "旧栏目" is not, as it appears in the latest panels
    // alone.
    EXPECT_EQ(rail, (QStringList{QStringLiteral("全部内容"), QStringLiteral("写作课"), QStringLiteral("诗词")}));
    // "写作课" and "旧栏目" have articles; "空" has none and gets no panel.
    EXPECT_NE(plainButton(QStringLiteral("查看更多")), nullptr);
    int more = 0;
    for (LearningPlainButton* b : shown<LearningPlainButton>(page.get())) more += b->label() == QStringLiteral("查看更多");
    EXPECT_EQ(more, 2);

    // A latest panel of a section the home does not list: its "查看更多" does nothing.
    QList<LearningPlainButton*> buttons;
    for (LearningPlainButton* b : shown<LearningPlainButton>(page.get()))
        if (b->label() == QStringLiteral("查看更多")) buttons << b;
    QTest::mouseClick(buttons[1], Qt::LeftButton, {}, buttons[1]->rect().center());
    settle();
    EXPECT_FALSE(page->selectedSection().has_value());
    QTest::mouseClick(buttons[0], Qt::LeftButton, {}, buttons[0]->rect().center());
    // Both conditions are needed: before the click takes effect isSectionLoading() is false too,
    // so on its own it could end the wait early.
    ASSERT_TRUE(waitUntil([&] { return page->selectedSection().has_value() && !page->isSectionLoading(); }));
    EXPECT_EQ(page->selectedSection()->sectionCode, QStringLiteral("a/b"));
    EXPECT_EQ(page->subtitleLabel()->text(), QStringLiteral("写作课 · 书籍与独立文章"));
}

TEST_F(LearningPageTest, CompactBarBelow980) {
    openPage(900);
    EXPECT_TRUE(page->isCompact());
    EXPECT_EQ(page->searchBox()->width(), 210);
    EXPECT_EQ(page->favoriteButton()->width(), 36);
    // At 36 pixels the button is too narrow for its text, so the accessible name must still carry
    // it.
    EXPECT_EQ(page->favoriteButton()->accessibleName(), QStringLiteral("我的收藏"));
    // Widening the same page has to bring the wide bar back, without building a new page.
    page->resize(1200, 800);
    settle();
    EXPECT_FALSE(page->isCompact());
    EXPECT_EQ(page->searchBox()->width(), 270);
    EXPECT_GT(page->favoriteButton()->width(), 36);
}

TEST_F(LearningPageTest, SectionSendsBothRequestsTogetherWithItsCodeEncoded) {
    // Both replies are held under one ReplyHold so the test can look at the page while the two
    // requests are out.
    ReplyHold bothHeld;
    server.answer(lptPreview, LearningServer::ok(Json::array({{{"id", 3}}})).heldBy(bothHeld));
    server.answer(lptArticles,
                  LearningServer::ok(LearningServer::page(1, 2, 12, Json::array({lptArticle(9, true)}))).heldBy(bothHeld));
    openPage();
    showTab();
    page->_selectSection(section(0));
    // This can come true only if the page sends the second request without waiting for the first
    // reply, since neither reply is let go until releaseWhenWaiting(2).
    ASSERT_TRUE(waitUntil([&] { return sent(lptPreview) == 1 && sent(lptArticles) == 1; }));
    EXPECT_TRUE(page->isSectionLoading()); // neither reply is in yet
    EXPECT_TRUE(page->books().isEmpty());
    ASSERT_TRUE(bothHeld.releaseWhenWaiting(2));
    ASSERT_TRUE(waitUntil([&] { return !page->isSectionLoading(); }));
    EXPECT_EQ(page->books().size(), 1);
    EXPECT_EQ(page->articles().size(), 1);
    const RecordedRequest articles = server.sent("POST", "/app/learning/articles/list").last();
    // The body is compared byte for byte, so the order of the keys counts. With no channel chosen,
    // channelId is absent here and the preview's query is empty.
    EXPECT_EQ(articles.body, QByteArray(R"({"sectionCode":"a/b","looseOnly":true,"page":1,"pageSize":10})"));
    EXPECT_TRUE(server.sent("GET", "/app/learning/sections/a%2Fb/books/preview").last().query.isEmpty());

    // Replaces the held replies, so the channel switch below finishes by itself.
    server.answer(lptPreview, LearningServer::ok(Json::array()));
    server.answer(lptArticles, LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({lptArticle(12, false)}))));
    page->_changeChannel(6);
    ASSERT_TRUE(waitUntil([&] { return !page->isSectionLoading(); }));
    EXPECT_EQ(server.sent("POST", "/app/learning/articles/list").last().body,
              QByteArray(R"({"sectionCode":"a/b","looseOnly":true,"page":1,"pageSize":10,"channelId":6})"));
    // The channel travels as a query parameter for the books and inside the JSON body for the
    // articles.
    EXPECT_EQ(server.sent("GET", "/app/learning/sections/a%2Fb/books/preview").last().query, QByteArray("channelId=6"));
    const int before = int(server.peer().requests().size());
    page->_changeChannel(6); // the channel shown: nothing sent
    settle();
    EXPECT_EQ(server.peer().requests().size(), before);
}

TEST_F(LearningPageTest, TwoQuickChannelSwitchesApplyOnlyTheSecond) {
    openPage();
    showTab();
    selectWritingSection();
    ReplyHold firstHeld;
    // The reply is picked per request: channel 5 gets article 50 and is held back, channel 6 gets
    // article 60 at once. The id on the page therefore tells whose reply was applied.
    server.answer(lptArticles, [hold = firstHeld.state()](const RecordedRequest& r) {
        const bool first = r.body.contains("\"channelId\":5");
        PeerResponse reply = LearningServer::ok(
            LearningServer::page(1, 1, 1, Json::array({lptArticle(first ? 50 : 60, false)})));
        if (first) reply.hold = hold;
        return reply;
    });
    page->_changeChannel(5);
    page->_changeChannel(6);
    // Loading ends while the reply for channel 5 is still held, so the flag follows the newest
    // switch and not the number of open requests.
    ASSERT_TRUE(waitUntil([&] { return !page->isSectionLoading(); }));
    EXPECT_EQ(page->articles().at(0).id, 60);
    // The late first reply comes in, and changes nothing, nor does a home load after it.
    ASSERT_TRUE(firstHeld.releaseWhenWaiting());
    // Waits until the late reply has gone through the client. Checking sooner could pass merely
    // because the reply had not arrived.
    ASSERT_TRUE(waitUntil([] { return NetworkClient::repliesInFlight() == 0; }));
    settle();
    EXPECT_EQ(page->articles().at(0).id, 60);
    server.answer("GET /app/learning/home", LearningServer::ok(lptHome()));
    // Reloading the home must leave the open section's articles and its chosen channel as they
    // are.
    runSync(page->_loadHome());
    EXPECT_EQ(page->articles().at(0).id, 60);
    EXPECT_EQ(page->selectedChannel(), 6);
}

TEST_F(LearningPageTest, FailedChannelSwitchRevertsFilterAndToastsEachTextOnce) {
    openPage();
    showTab();
    selectWritingSection();
    // Empties the toasts collected so far, so each case below compares its own.
    takeToasts();
    struct Case {
        PeerResponse books;
        PeerResponse articles;
        QStringList toasts;
    };
    // Equal messages from both requests give one toast, and blank ones are replaced by a text per
    // list. In the last case the books do load, as an empty list, yet the switch still counts as
    // failed and just the article message is shown.
    const Case cases[] = {
        {LearningServer::fail("服务繁忙"), LearningServer::fail("服务繁忙"), {QStringLiteral("服务繁忙")}},
        {LearningServer::fail("  "), LearningServer::fail(""), {QStringLiteral("书籍加载失败"), QStringLiteral("文章加载失败")}},
        // A page without its paging keys, and books of another shape, are failed loads too.
        {LearningServer::ok(Json::object()), LearningServer::ok({{"list", Json::array()}}),
         {QStringLiteral("书籍加载失败"), QStringLiteral("文章加载失败")}},
        {LearningServer::ok(Json::array()), LearningServer::fail("没有权限"), {QStringLiteral("没有权限")}},
    };
    for (const Case& c : cases) {
        server.answer(lptPreview, c.books);
        server.answer(lptArticles, c.articles);
        page->_changeChannel(5);
        // The filter moves at once, before a reply is in, and is moved back on failure.
        EXPECT_EQ(page->selectedChannel(), 5);
        ASSERT_TRUE(waitUntil([&] { return !page->isSectionLoading(); }));
        EXPECT_EQ(takeToasts(), c.toasts);
        EXPECT_EQ(page->selectedChannel(), std::nullopt); // back to the lists still shown
        EXPECT_EQ(page->channelFilter()->selectedIndex(), 0);
        EXPECT_EQ(page->articles().size(), 1);
        // Still the one book from before, even in the last case, whose empty book list loaded:
        // books and articles are applied together or not at all. As the channel is back to none,
        // the next round's _changeChannel(5) is a real switch again and sends its requests.
        EXPECT_EQ(page->books().size(), 1);
    }
}

TEST_F(LearningPageTest, ArticlePageFailureKeepsTheShownPage) {
    openPage();
    showTab();
    selectWritingSection();
    takeToasts();
    // An array where a page object is expected counts as a failed load, though the server answered
    // with success.
    server.answer(lptArticles, LearningServer::ok(Json::array()));
    runSync(page->_loadArticles(2));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("文章加载失败")});
    EXPECT_EQ(page->articlePage()->currentPage, 1);
    EXPECT_FALSE(page->isSectionLoading());
    server.answer(lptArticles, LearningServer::ok(LearningServer::page(2, 2, 12, Json::array({lptArticle(20, false)}))));
    runSync(page->_loadArticles(2));
    EXPECT_EQ(page->articlePage()->currentPage, 2);
    EXPECT_EQ(page->articles().at(0).id, 20);
    // Turning the article page leaves the books alone.
    EXPECT_EQ(page->books().size(), 1);
}

TEST_F(LearningPageTest, HomeFailureToastsAndKeepsThePreviousHome) {
    // The connection is cut without a reply, so there is no server message and the text comes from
    // the client's own error handling.
    PeerResponse dropped;
    dropped.dropConnection = true;
    server.answer("GET /app/learning/home", dropped);
    openPage();
    // Fires the event directly, as showTab() would wait for a home that does not come.
    eventBus().fire(MainPageTabSwitchEvent(LearningPage::tabIndex));
    // The network stack may send a dropped request once more.
    ASSERT_TRUE(waitUntil([&] { return sent("GET /app/learning/home") >= 1 && !page->isLoading(); }));
    const QStringList toasts = takeToasts();
    // The wording is not fixed here; it is compared with the text on the page instead, which must
    // be the same.
    ASSERT_EQ(toasts.size(), 1);
    // Without a home the reason stands in place, not "暂无学习资料", with a way to try again.
    EXPECT_EQ(dynamic_cast<EmptyDataPlaceholder*>(page->content()), nullptr);
    auto* reason = page->content()->findChild<QLabel*>(QStringLiteral("learningHomeErrorText"));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text(), toasts.first());
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        // The page is already built, so it has to be told of the theme change before the picture
        // is taken.
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
        tvlo::test::capturePng(page.get(), dark ? QStringLiteral("learning_home_offline_dark")
                                                : QStringLiteral("learning_home_offline_light"));
    }
    tvlo::test::useTheme(window.get(), false);
    server.answer("GET /app/learning/home", LearningServer::fail("维护中"));
    auto* reload = page->content()->findChild<QWidget*>(QStringLiteral("learningHomeReload"));
    ASSERT_NE(reload, nullptr);
    // A named control that takes the focus, as every press area.
    EXPECT_EQ(tvlo::test::accessibilityProblems(page.get()).join("\n").toStdString(), "");
    EXPECT_TRUE(reload->focusPolicy() & Qt::TabFocus);
    // Taken as a baseline because the dropped request may have been sent more than once.
    const int before = sent("GET /app/learning/home");
    QTest::mouseClick(reload, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sent("GET /app/learning/home") == before + 1 && !page->isLoading(); }));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("维护中")});
    // Looked up again rather than reusing the old pointer, since the reload may have rebuilt the
    // content.
    reason = page->content()->findChild<QLabel*>(QStringLiteral("learningHomeErrorText"));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text(), QStringLiteral("维护中"));
    EXPECT_EQ(page->subtitleLabel()->text(), QStringLiteral("资料库 · 书籍与独立文章"));

    server.answer("GET /app/learning/home", LearningServer::ok(lptHome()));
    runSync(page->_refresh());
    ASSERT_TRUE(page->home().has_value());
    EXPECT_EQ(page->content()->findChild<QLabel*>(QStringLiteral("learningHomeErrorText")), nullptr);
    // "sections" is a string here, so the reply does not parse as a home. One toast appears and
    // the two sections of the last good home stay.
    server.answer("GET /app/learning/home", LearningServer::ok({{"sections", "not a list"}}));
    runSync(page->_refresh());
    EXPECT_EQ(takeToasts().size(), 1);
    EXPECT_EQ(page->home()->sections->size(), 2);
}

TEST_F(LearningPageTest, BannerTaps) {
    openPage();
    showTab();
    LearningBannerEntity b;
    // Neither a book without a targetId nor the type "url" with one opens a dialog.
    b.targetType = QStringLiteral("book");
    page->_handleBannerTap(b); // no targetId
    b.targetType = QStringLiteral("url");
    b.targetId = 3;
    page->_handleBannerTap(b);
    settle();
    EXPECT_TRUE(openTags().isEmpty());

    server.answer("GET /app/learning/articles/77", LearningServer::ok({{"id", 77}, {"title", "公告"}, {"canRead", true}}));
    b.targetType = QStringLiteral("article");
    b.targetId = 77;
    b.title = QStringLiteral("公告");
    page->_handleBannerTap(b);
    // The tap is followed as far as the article's request; a signed-out reader is not asked to log
    // in on the way.
    ASSERT_TRUE(waitUntil([&] { return sent("GET /app/learning/articles/77") == 1; }));
    EXPECT_EQ(loginDialogs, 0);

    b.targetType = QStringLiteral("book");
    b.targetId = 3;
    page->_handleBannerTap(b);
    ASSERT_TRUE(waitUntil([&] { return dialog(QString::fromUtf8(LearningBookDetailDialog::tag)) != nullptr; }));
}

TEST_F(LearningPageTest, FavouritesNeedSignInAndDialogHooksFallBackToAToast) {
    openPage();
    int favourites = 0, searches = 0;
    // No opener is set yet, so the search falls back to a toast. Once openers are set, the clicks
    // below go through them.
    page->_openSearch();
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("搜索暂不可用")});
    page->setFavoriteDialogOpener([&] { ++favourites; });
    page->setSearchDialogOpener([&] { ++searches; });
    QTest::mouseClick(page->favoriteButton(), Qt::LeftButton, {}, page->favoriteButton()->rect().center());
    settle();
    // Signed out, the click ends at the login dialog and the opener is not called.
    EXPECT_EQ(favourites, 0);
    EXPECT_EQ(loginDialogs, 1);
    QTest::mouseClick(page->searchBox(), Qt::LeftButton, {}, page->searchBox()->rect().center());
    EXPECT_EQ(searches, 1); // no sign-in for searching
}

TEST_F(LearningPageTest, UnlockBroadcastReachesHomeAndSectionLists) {
    openPage();
    showTab();
    selectWritingSection();
    ASSERT_EQ(page->articles().at(0).locked, true);
    // Article 9 is in both the home's latest panel and the section's list, so one broadcast has to
    // update two separate copies.
    learningNotifyArticleUnlocked(9);
    ASSERT_TRUE(waitUntil([&] { return page->articles().at(0).locked == false; }));
    EXPECT_EQ(page->home()->latestSections->at(0).articles->at(0).locked, false);
    EXPECT_EQ(page->home()->latestSections->at(0).articles->at(0).unlocked, true);
}

TEST_F(LearningPageTest, AccountChangeEmptiesListsThenReloadsHomeAndSection) {
    // As on the main page: the tab's scope is active only while the tab is shown.
    auto scope = std::make_unique<AccountRefreshScope>(new LearningPage(), true);
    scope->setParent(window.get());
    scope->setGeometry(0, 0, 1150, 800);
    scope->show();
    // The page lives inside the scope here, so the fixture's own page stays empty and helpers that
    // read it, such as showTab(), cannot be used.
    auto* p = static_cast<LearningPage*>(scope->child());
    eventBus().fire(MainPageTabSwitchEvent(LearningPage::tabIndex));
    ASSERT_TRUE(waitUntil([&] { return p->home().has_value() && !p->isLoading(); }));
    p->_selectSection(p->home()->sections->at(0));
    ASSERT_TRUE(waitUntil([&] { return !p->isSectionLoading() && !p->articles().isEmpty(); }));
    // Baselines for the two loads, so that the checks below count just what the account change
    // causes.
    const int homes = sent("GET /app/learning/home"), previews = sent(lptPreview);

    scope->setActive(false); // another tab is shown while the account changes
    UserEntity u;
    u.userId = 7;
    u.nick = QStringLiteral("写手");
    server.answer("GET /app/user/info", LearningServer::ok({{"userId", 7}, {"nick", "写手"}}));
    Account::instance().setSignedIn(u, QStringLiteral("token-7"));
    settle();
    // The old account's data goes at once, even though the tab is inactive, while the chosen
    // section is kept so it can be loaded again.
    EXPECT_FALSE(p->home().has_value());
    EXPECT_TRUE(p->articles().isEmpty());
    EXPECT_TRUE(p->books().isEmpty());
    EXPECT_EQ(p->selectedSection()->sectionCode, QStringLiteral("a/b"));
    const QList<EmptyDataPlaceholder*> empty = shown<EmptyDataPlaceholder>(p->content());
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty[0]->text(), QStringLiteral("暂无文章"));
    // No reload is sent while the scope is inactive; it is put off until setActive(true).
    EXPECT_EQ(sent("GET /app/learning/home"), homes);

    scope->setActive(true);
    // Waits for one new preview request and for articles to be back. Waiting for the flag alone
    // could end before the reload had begun.
    ASSERT_TRUE(waitUntil([&] { return sent(lptPreview) == previews + 1 && !p->isSectionLoading() && !p->articles().isEmpty(); }));
    EXPECT_EQ(sent("GET /app/learning/home"), homes + 1);
    EXPECT_TRUE(p->home().has_value());
    EXPECT_EQ(p->articles().size(), 1);
}

TEST_F(LearningPageTest, RendersHomeAndSectionInBothThemes) {
    for (const bool dark : {false, true}) {
        // Set before the page is built, so the page starts out in this theme instead of being
        // switched to it.
        tvlo::test::useTheme(window.get(), dark);
        openPage();
        showTab();
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QImage home = tvlo::test::capturePng(page.get(), QStringLiteral("learning_home_") + theme);
        // A point in the top left corner, where the page's bare background shows.
        EXPECT_EQ(home.pixelColor(5, 5), ThemeUtil::pageBgColor());
        selectWritingSection();
        const QImage sectionView = tvlo::test::capturePng(page.get(), QStringLiteral("learning_section_") + theme);
        EXPECT_TRUE(tvlo::test::paintedInTheme(sectionView, sectionView.rect(), dark, 300));
        // Guards against two pictures of the same view, which would pass the colour checks.
        EXPECT_NE(home, sectionView);
        // Drops the page so the next theme starts with a new one, with no section selected.
        page.reset();
    }
}

TEST_F(LearningPageTest, SignedOutTheHomeIsNamedControlsOnOneTabRound) {
    openPage();
    showTab();
    // Qt gives keyboard focus to widgets of the active window, so the Tab walk needs this one
    // active.
    QApplication::setActiveWindow(window.get());
    // The problems are joined into one string and compared with an empty one, so a failure prints
    // the whole list.
    EXPECT_EQ(tvlo::test::accessibilityProblems(page.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page.get()).join("\n").toStdString(), "");
}
