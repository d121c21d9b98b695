// The venue detail over a scripted server: its rows and sections, the follow toggle through a
// sign-in and across a sign-out, map and phone through the system's URL handlers; and the
// follow dialog's reload after a follow changed in the detail.
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_follow_dialog.h"
#include "pages/youth_home/dialogs/youth_venue_detail_dialog.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/url_launch_util.h"
#include "youth_fixture.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTest>
#include <QLabel>
#include <QTextDocument>
#include <QUrlQuery>

// Collects the URLs that would otherwise leave the program. The fixture registers it for the https
// and tel schemes, so a map or phone action ends in its list instead of a browser or dialer. It
// has to be a QObject with a slot, because QDesktopServices calls the handler by its name.
class YouthUrlCatcher : public QObject {
    Q_OBJECT
public:
    // In the order of the calls, so a test can tell the map link from the phone link by index.
    QList<QUrl> opened;
public Q_SLOTS:
    // The name is repeated as the string "handle" where the handlers are registered. Renaming it
    // here alone still compiles, but the URLs no longer arrive.
    void handle(const QUrl& url) { opened.append(url); }
};

namespace {

const QByteArray vfVenue5 = "/app/youth-home/venues/5";
const QByteArray vfFollow5 = "/app/youth-home/venues/5/follow";

// One venue with the awkward input built in: a blank facility tag, a tag found in both tag lists,
// opening hours that are an object where a list is expected, and a reason for being unavailable on
// a venue that can be acquired. Only the follow state varies.
Json vfVenueDetail(bool followed) {
    return {{"id", 5},
            {"venueName", "江城青年之家"},
            {"venueTypeName", "综合服务"},
            {"official", true},
            {"businessStatus", "open"},
            {"businessStatusText", "营业中"},
            {"facilityTags", Json::array({"自习室", "  ", "咖啡"})},
            {"customTags", Json::array({"咖啡", "亲子"})},
            {"operatorName", "江城团委"},
            {"cityName", "武汉市"},
            {"districtName", "武昌区"},
            {"address", "中北路 1 号"},
            {"contactPhone", "027-8888 0000"},
            {"businessHoursJson", "{\"not\":\"a list\"}"},
            {"canAcquire", true},
            {"unavailableReason", "暂停开放"},
            {"followed", followed},
            {"activities", Json::array({{{"id", 31}, {"title", "读书会"}, {"contentType", "activity"}}})},
            {"services", Json::array({{{"id", 11}, {"title", "自习座位"}, {"contentType", "service"}}})}};
}

} // namespace

class YouthVenueDetailTest : public YouthTest {
protected:
    // Registered by pointer with QDesktopServices, so the handlers must be removed before this
    // member is destroyed.
    YouthUrlCatcher catcher;
    // The phone opener outlives a single dialog and is replaced by a test, so its first value is
    // kept here and put back in TearDown.
    std::function<bool(const QUrl&)> savedPhone;
    // Holds each value passed to followChanged. An empty list shows that the dialog reported no
    // change of its own.
    QList<bool> followReports;

    void SetUp() override {
        YouthTest::SetUp();
        // An empty opener leaves UrlLaunchUtil on its normal way through QDesktopServices, where
        // the catcher waits.
        UrlLaunchUtil::setOpenerForTesting({});
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "handle");
        QDesktopServices::setUrlHandler(QStringLiteral("tel"), &catcher, "handle");
        savedPhone = YouthVenueDetailDialog::phoneOpener();
    }
    void TearDown() override {
        // The dialog goes first, while the handlers and the opener its actions use are still in
        // place.
        OverlayManager::instance().reset();
        // Without this, QDesktopServices would keep a pointer to the catcher of a finished test.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("tel"));
        YouthVenueDetailDialog::phoneOpener() = savedPhone;
        YouthTest::TearDown();
    }
    _YouthVenueDetailContent* open() {
        YouthVenueDetailDialog d;
        d.venueId = 5;
        // Must be set before show(), as the local dialog object is gone once this helper returns.
        d.followChanged = [this](bool f) { followReports.append(f); };
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthVenueDetailDialog::tag));
        auto* c = e ? dynamic_cast<_YouthVenueDetailContent*>(e->content()) : nullptr;
        if (c) {
            // Waits for the first load, so callers can look at rows and states at once.
            EXPECT_TRUE(waitUntil([c] { return !c->isLoading(); }));
        }
        return c;
    }
    // Flattens each row to "label=value", with "|action" added if the row has one. A row with the
    // label 联系电话 and the action 联系 reads 联系电话=027-8888 0000|联系. One list comparison then covers
    // order, text and actions.
    static QStringList labels(_YouthVenueDetailContent* c) {
        QStringList out;
        for (const auto& r : c->infoRows()) out.append(r.label + "=" + r.value + (r.action.isEmpty() ? "" : "|" + r.action));
        return out;
    }
};

TEST_F(YouthVenueDetailTest, TheBodyHeightFollowsTheWindowWithinItsRange) {
    // The result stays between 400 and 600. A 600 window falls inside the range and gives 480, a
    // 400 window is held at the lower bound, and windows from 800 up are held at the upper one.
    const QList<QPair<int, int>> cases = {{600, 480}, {1000, 600}, {400, 400}, {800, 600}, {900, 600}, {1200, 600}};
    for (const auto& [window, body] : cases) EXPECT_EQ(YouthVenueDetailDialog::bodyHeight(window), body) << window;
}

// The summary's lines stand 1.65 and the information values' 1.55 times their font apart,
// whole text kept (blanks, line breaks and markup-like characters as they came).
TEST_F(YouthVenueDetailTest, TheSummaryAndValuesKeepTheirLineHeights) {
    Json detail = vfVenueDetail(false);
    const QString summary = QStringLiteral("第一行 <b>不是粗体</b> & 更多\n第二行  两个空格\n第三行");
    detail["summary"] = summary.toStdString();
    // Three lines, so that the distance between lines, and not the height of a single one, decides
    // the measured height.
    detail["operatorName"] = "江城团委\n青年服务中心\n志愿者协会";
    server.answer("GET " + vfVenue5, ok(detail));
    _YouthVenueDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* name;
        double lineHeight;
        QString text;
    };
    const Case cases[] = {{"youthVenueSummary", 1.65, summary}, {"youthInfoValue", 1.55, "江城团委\n青年服务中心\n志愿者协会"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Found by object name, so the names in the table have to match those the dialog gives its
        // labels.
        auto* shown = c->findChild<QLabel*>(QString::fromLatin1(k.name));
        ASSERT_NE(shown, nullptr);
        // A reference label with the same font, wrapping and text but normal line spacing.
        // Dividing the two heights gives the spacing factor without depending on the font's pixel
        // size.
        QLabel plain;
        plain.setFont(shown->font());
        plain.setWordWrap(true);
        // Without this, Qt could take the <b> in the summary for markup, and the reference would
        // measure a different text.
        plain.setTextFormat(Qt::PlainText);
        plain.setText(k.text);
        const int width = 400;
        // Both labels are measured at the same width. If the plain text needs 60 pixels, a factor
        // of 1.65 makes the shown one about 99.
        const double ratio = double(shown->heightForWidth(width)) / plain.heightForWidth(width);
        // The margin absorbs rounding and the space around the lines. For 1.65 it accepts 1.50 to
        // 1.80, for 1.55 it accepts 1.40 to 1.70, so a label with normal spacing, at about 1,
        // fails both.
        EXPECT_GT(ratio, k.lineHeight - 0.15);
        EXPECT_LT(ratio, k.lineHeight + 0.15);
        QTextDocument doc;
        // The label holds HTML. Turning it back into plain text shows that double blanks, line
        // breaks, < and & came through unchanged.
        doc.setHtml(shown->text());
        EXPECT_EQ(doc.toPlainText(), k.text);
    }
}

TEST_F(YouthVenueDetailTest, TheDetailShowsItsRowsTagsAndSectionsInTheirOrder) {
    server.answer("GET " + vfVenue5, ok(vfVenueDetail(false)));
    _YouthVenueDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    // Type, official mark and business state come first, then the facility tags, then the custom
    // ones. The blank tag is dropped, and the tag in both lists stays at its first place only.
    EXPECT_EQ(c->tagTexts(), QStringList({"综合服务", "官方认证", "营业中", "自习室", "咖啡", "亲子"}));
    // An acquirable venue never shows its state; hours of a wrong shape read as the fallback.
    EXPECT_EQ(labels(c), QStringList({"运营单位=江城团委", "详细地址=武汉市 武昌区 中北路 1 号|导航",
                                      "营业时间=营业时间请联系场所确认", "联系电话=027-8888 0000|联系"}));
    // Services stand before activities although the reply names the activities first: the dialog
    // sets the order, not the JSON.
    EXPECT_EQ(c->sectionTitles(), QStringList({"场所信息", "服务项目", "精彩活动"}));
    EXPECT_EQ(c->followAction()->text(), QStringLiteral("关注场所"));
    // A claim or registration elsewhere reloads the venue.
    eventBus().fire(YouthContentChangedEvent());
    // One request from opening and one from the event. Both conditions are needed, since the
    // second request can be out while its reply is still being awaited.
    ASSERT_TRUE(waitUntil([&] { return sent("GET", vfVenue5).size() == 2 && !c->isLoading(); }));
    for (bool dark : {false, true}) {
        switchTheme(dark);
        tvlo::test::capturePng(c, dark ? QStringLiteral("youth_venue_detail_dark") : QStringLiteral("youth_venue_detail_light"));
    }
    // Back to the light theme, so the rest of the test does not run in the dark one.
    switchTheme(false);

    // Without city, district and address: "—" and no map.
    Json bare = vfVenueDetail(false);
    bare["cityName"] = "";
    bare["districtName"] = "";
    bare["address"] = "";
    bare["canAcquire"] = false;
    server.answer("GET " + vfVenue5, ok(bare));
    runSync(c->_load());
    settle();
    // The second row. Its missing "|导航" shows that the action went together with the address.
    EXPECT_EQ(labels(c).mid(1, 1), QStringList({"详细地址=—"}));
    // Now that the venue cannot be acquired, its reason appears as an extra last row. The same
    // reason was in the first reply but stayed hidden there.
    EXPECT_EQ(labels(c).last(), QStringLiteral("当前状态=暂停开放"));
    EXPECT_EQ(c->rowAction(QStringLiteral("详细地址")), nullptr);
}

TEST_F(YouthVenueDetailTest, MapAndPhoneGoToTheSystemAndFallBackToTheClipboard) {
    server.answer("GET " + vfVenue5, ok(vfVenueDetail(false)));
    _YouthVenueDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    c->rowAction(QStringLiteral("详细地址"))->activate();
    c->rowAction(QStringLiteral("联系电话"))->activate();
    // Has to be an ASSERT: the lines below index both entries, and a missing one would be read out
    // of bounds.
    ASSERT_EQ(catcher.opened.size(), 2);
    // Compared in encoded form to pin down that blanks travel as %20 and that the Chinese text is
    // percent-encoded UTF-8.
    EXPECT_EQ(catcher.opened[0].toString(QUrl::FullyEncoded),
              QStringLiteral("https://map.tavlio.example/search?keyword=%E6%B1%9F%E5%9F%8E%E9%9D%92%E5%B9%B4%E4%B9%8B%E5%AE%B6%20"
                             "%E6%AD%A6%E6%B1%89%E5%B8%82%20%E6%AD%A6%E6%98%8C%E5%8C%BA%20%E4%B8%AD%E5%8C%97%E8%B7%AF%201%20%E5%8F%B7&view=map"));
    // Venue name, city, district and address joined by single blanks. The blanks around the 1
    // belong to the address itself.
    EXPECT_EQ(QUrlQuery(catcher.opened[0]).queryItemValue(QStringLiteral("keyword"), QUrl::FullyDecoded),
              QStringLiteral("江城青年之家 武汉市 武昌区 中北路 1 号"));
    EXPECT_EQ(catcher.opened[1].scheme(), QStringLiteral("tel"));
    // The number is handed over as the server wrote it, with its inner blank.
    EXPECT_EQ(catcher.opened[1].path(), QStringLiteral("027-8888 0000"));
    EXPECT_TRUE(takeToasts().isEmpty());

    // A system that cannot dial: the number is copied.
    YouthVenueDetailDialog::phoneOpener() = [](const QUrl&) { return false; };
    // The opener set above reports failure, which is what leads to the copy. The catcher plays no
    // part in this call.
    c->rowAction(QStringLiteral("联系电话"))->activate();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("027-8888 0000"));
    // A map link that cannot be opened: the address is copied.
    UrlLaunchUtil::setOpenerForTesting([](const QUrl&) { return false; });
    c->rowAction(QStringLiteral("详细地址"))->activate();
    // Put back as soon as the action has run, because this fixture's TearDown does not reset it.
    UrlLaunchUtil::setOpenerForTesting({});
    // The same text as the map keyword, so the user can paste it into any map. It replaces the
    // phone number copied before.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("江城青年之家 武汉市 武昌区 中北路 1 号"));
    EXPECT_EQ(takeToasts(), QStringList({"系统无法拨号，号码已复制", "地图无法打开，场所地址已复制"}));
}

TEST_F(YouthVenueDetailTest, ASignInWhoseReloadShowsTheVenueFollowedSendsNoFollow) {
    // The venue is followed by the account that signs in.
    server.answer("GET " + vfVenue5, [](const RecordedRequest& r) {
        return LearningServer::ok(vfVenueDetail(r.header("Authorization").has_value()));
    });
    // Stands in for the sign-in dialog: it notes the tag and signs in at once, so _toggleFollow
    // goes on as after a completed sign-in.
    YouthLogin::loginDialog() = [this](QString tag) -> QCoro::Task<void> {
        loginTags.append(tag);
        signIn(42);
        co_return;
    };
    _YouthVenueDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isFollowed());
    // Signs in, reloads the venue for the new account and only then decides. The venue turns out
    // to be followed already, and acting on the state from before the sign-in would send a
    // needless request.
    runSync(c->_toggleFollow());
    settle();
    EXPECT_EQ(loginTags, QStringList({"youth_home_venue_follow_login_dialog"}));
    EXPECT_TRUE(c->isFollowed());
    EXPECT_EQ(c->followAction()->text(), QStringLiteral("取消关注"));
    EXPECT_TRUE(sent("PUT", vfFollow5).isEmpty());
    EXPECT_EQ(takeToasts(), QStringList({"已关注该场所"}));
    // The toast confirms the follow, but this dialog changed nothing on the server, so there is
    // nothing to report.
    EXPECT_TRUE(followReports.isEmpty());
}

TEST_F(YouthVenueDetailTest, DecliningTheSignInDoesNothing) {
    server.answer("GET " + vfVenue5, ok(vfVenueDetail(false)));
    _YouthVenueDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    // The sign-in dialog is not replaced here, and the account stays signed out after it returns.
    runSync(c->_toggleFollow());
    settle();
    // Only the request from opening: without a sign-in there is no reload either.
    EXPECT_EQ(sent("GET", vfVenue5).size(), 1);
    EXPECT_TRUE(sent("PUT", vfFollow5).isEmpty());
    EXPECT_TRUE(takeToasts().isEmpty());
}

TEST_F(YouthVenueDetailTest, AFollowReplyAfterASignOutChangesNothing) {
    signIn(42);
    server.answer("GET " + vfVenue5, ok(vfVenueDetail(false)));
    // Held, so that the sign-out can come between the request and its answer.
    server.answer("PUT " + vfFollow5, ok(true).heldBy(held));
    _YouthVenueDetailContent* c = open();
    ASSERT_NE(c, nullptr);
    c->followAction()->activate();
    ASSERT_TRUE(waitUntil([&] { return sent("PUT", vfFollow5).size() == 1; }));
    EXPECT_TRUE(c->isFollowBusy());
    // The account is emptied before the event, so the reload it sets off runs without the old
    // sign-in.
    Account::instance().resetForTesting();
    eventBus().fire(LogoutSuccessEvent());
    ASSERT_TRUE(waitUntil([c] { return !c->isLoading(); }));
    releaseHeld(); // the follow's answer arrives after the sign-out
    ASSERT_TRUE(noReplyOut());
    // The late answer says true, yet it belongs to the account that left. Taking it over would
    // show a signed-out visitor a followed venue.
    EXPECT_FALSE(c->isFollowed());
    // The busy flag must fall even though the answer is ignored. Left up, it would mark the follow
    // as still running.
    EXPECT_FALSE(c->isFollowBusy());
    EXPECT_EQ(c->followAction()->text(), QStringLiteral("关注场所"));
    EXPECT_TRUE(followReports.isEmpty());
    EXPECT_TRUE(takeToasts().isEmpty());

    // Signed in again, a follow goes through and is reported.
    signIn(42);
    // Replaces the held answer, as runSync below waits for the whole follow to finish.
    server.answer("PUT " + vfFollow5, ok(true));
    runSync(c->_toggleFollow());
    settle();
    EXPECT_TRUE(c->isFollowed());
    EXPECT_EQ(followReports, QList<bool>({true}));
    EXPECT_EQ(takeToasts(), QStringList({"已关注该场所"}));
}

class YouthFollowDialogTest : public YouthTest {
protected:
    YouthFollowDialog::VenueOpener saved;
    // One inner list is used up per opened detail: {{false, true}} means one opening that reports
    // an unfollow and then a follow.
    QList<QList<bool>> scripts; // the follow reports each opened detail makes

    void SetUp() override {
        YouthTest::SetUp();
        saved = YouthFollowDialog::venueOpener();
        // No detail dialog opens. This opener makes the scripted reports through the changed
        // callback and finishes at once, which to the follow dialog looks like a detail that was
        // used and closed. The venue id and the second callback are not needed.
        YouthFollowDialog::venueOpener() = [this](qint64, std::function<void(qint64)>,
                                                  std::function<void(bool)> changed) -> QCoro::Task<void> {
            // With no script left the detail reports nothing, and takeFirst is not called on an
            // empty list.
            const QList<bool> reports = scripts.isEmpty() ? QList<bool>() : scripts.takeFirst();
            for (bool r : reports) changed(r);
            co_return;
        };
    }
    void TearDown() override {
        // The opener set in SetUp captures this fixture, so it must not stay installed after the
        // test.
        YouthFollowDialog::venueOpener() = saved;
        OverlayManager::instance().reset();
        YouthTest::TearDown();
    }
    _YouthFollowContent* open() {
        YouthFollowDialog d;
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthFollowDialog::tag));
        auto* c = e ? dynamic_cast<_YouthFollowContent*>(e->content()) : nullptr;
        if (c) {
            EXPECT_TRUE(waitUntil([c] { return !c->isLoading(); }));
        }
        return c;
    }
    // The venue's id is its page number in the test below, with one venue on each page.
    static Json followed(qint64 id) { return {{"id", id}, {"venueName", "关注的场所"}, {"followed", true}}; }
};

TEST_F(YouthFollowDialogTest, EmptyingTheLastPageShowsThePageBeforeIt) {
    signIn(42);
    // The number of pages the server has. Lowering it plays the part of the unfollowed venue
    // leaving the list.
    std::atomic<int> lastPage{3};
    server.answer("POST /app/youth-home/follows/list", [&lastPage](const RecordedRequest& r) {
        const int p = r.json().value("page", 1);
        // A page past the end is answered with no items but with the true page count, which tells
        // the dialog where to go back to.
        if (p > lastPage) return LearningServer::ok(LearningServer::page(p, lastPage, 16, Json::array()));
        return LearningServer::ok(LearningServer::page(p, lastPage, 17, Json::array({followed(p)})));
    });
    _YouthFollowContent* c = open();
    ASSERT_NE(c, nullptr);
    runSync(c->_load(3));
    settle();
    ASSERT_EQ(c->page(), 3);
    lastPage = 2;
    // One detail that ends unfollowed, which is a change from the venue's followed state.
    scripts = {{false}};
    server.install(); // forgets the requests, keeps the answers
    runSync(c->_openVenue(c->items()[0]));
    ASSERT_TRUE(waitUntil([c] { return !c->isLoading() && c->page() == 2; }));
    QList<int> pages;
    for (const auto& r : sent("POST", "/app/youth-home/follows/list")) pages.append(r.json().value("page", 0));
    // Page 3 is asked for again and comes back empty with a page count of 2, so page 2 follows.
    // There is no third request.
    EXPECT_EQ(pages, QList<int>({3, 2}));
    EXPECT_EQ(c->pageCount(), 2);

    // Unfollowed and followed again before closing: no change, no reload.
    scripts = {{false, true}};
    server.install(); // forgets the requests, keeps the answers
    runSync(c->_openVenue(c->items()[0]));
    settle();
    EXPECT_TRUE(sent("POST", "/app/youth-home/follows/list").isEmpty());
}

TEST_F(YouthFollowDialogTest, SignedOutShowsTheSignInStateAndAnEmptySecondPageOfNoPagesAsksForPageOne) {
    _YouthFollowContent* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isSignedOut());
    auto* state = dynamic_cast<YouthStateView*>(c->listView());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->message(), QStringLiteral("登录后可查看关注的青年场所"));
    // Opening the dialog asks for a sign-in by itself, and does so once. It was not completed, so
    // the sign-in state stays.
    EXPECT_EQ(loginTags, QStringList({"youth_home_follow_login_dialog"}));

    signIn(42);
    server.answer("POST /app/youth-home/follows/list", [](const RecordedRequest& r) {
        const int p = r.json().value("page", 1);
        // Empty with a page count of 0, so stepping back to the last page would mean page 0, which
        // does not exist.
        if (p == 2) return LearningServer::ok(LearningServer::page(2, 0, 0, Json::array()));
        return LearningServer::ok(LearningServer::page(1, 0, 1, Json::array({followed(1)})));
    });
    runSync(c->_load(2));
    settle();
    // The step back stops at 1, the lowest page.
    EXPECT_EQ(c->page(), 1);
    // The reply for page 1 also gives a page count of 0, yet the dialog shows at least one page.
    EXPECT_EQ(c->pageCount(), 1);
    EXPECT_EQ(c->items().size(), 1);
}

#include "youth_venue_follow_test.moc"
