// The topic dialog against the peer: the page's rank shown at once, searches and their
// superseded replies, the rows' ranks, tags and heat, and picking a topic.
#include "circle_fixture.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/circle/widgets/circle_topic_dialog.h"

#include <QLineEdit>
#include <QMutex>

// Drives the topic dialog through real requests answered by the fixture's peer. The handler
// answers a search with one topic named after its keyword and any other path with the rank list,
// and it can hold a reply back until releaseHeld(). open() shows the dialog and records a picked
// topic; dialog() looks the content up afresh each time, and names() and column() read its visible
// labels. Tests that change rank or holdRank take the mutex the handler locks, and do so before
// open() sends the request.
class CircleTopicDialogTest : public CircleTest {
protected:
    void SetUp() override {
        CircleTest::SetUp();
        peer().setHandler([this](const RecordedRequest& r) {
            QMutexLocker lock(&mutex);
            if (r.path == "/app/circle/topic/search") {
                // The keyword comes back inside the topic's name, so "武侠" yields "武侠结果" and the
                // row shown tells which reply it came from.
                const QString kw = queryValue(r, "keyword");
                PeerResponse reply = PeerResponse::json(
                    Json{{"status", 200}, {"data", Json::array({{{"id", 50}, {"name", JsonUtil::s(kw + "结果")}}})}});
                // This one keyword is answered late on purpose, so that a newer search can
                // overtake it.
                if (kw == "慢") {
                    reply.heldBy(held);
                }
                return reply;
            }
            PeerResponse reply = PeerResponse::json(Json{{"status", 200}, {"data", rank}});
            if (holdRank) {
                reply.heldBy(held);
            }
            return reply;
        });
    }
    // Fields in extra are merged last and would replace the id or name given here.
    static Json topic(int id, const char* name, Json extra = Json::object()) {
        Json t = {{"id", id}, {"name", name}};
        t.update(extra);
        return t;
    }
    static QList<CircleTopicEntity> topics(const Json& list) {
        QList<CircleTopicEntity> out;
        for (const Json& j : list) out << CircleTopicEntity::fromJson(j);
        return out;
    }
    // The dialog object is a local that ends with this method, while its content lives on in the
    // overlay. The selection callback therefore captures the fixture and not the dialog. Both
    // fields are set before show().
    void open(QList<CircleTopicEntity> initial) {
        CircleTopicDialog dialog;
        dialog.initialTopics = std::move(initial);
        // A topic without an id is recorded as -1, which keeps it apart from 0, the value before
        // anything is picked.
        dialog.onTopicSelected = [this](const CircleTopicEntity& t) { picked = t.id.value_or(-1); };
        dialog.show();
        settle();
    }
    // Null once the dialog is closed or another kind of content is on top. column(), names() and
    // submit() dereference it unchecked, so a test makes sure that it is open first.
    CircleTopicDialogContent* dialog() { return qobject_cast<CircleTopicDialogContent*>(topContent()); }
    QStringList column(const char* name) {
        QStringList out;
        for (QLabel* l : dialog()->findChildren<QLabel*>(QString::fromLatin1(name))) {
            // Visibility is asked relative to the dialog, so a label hidden inside it is skipped
            // whatever the state of the window around it.
            if (l->isVisibleTo(dialog())) out << l->text();
        }
        return out;
    }
    QStringList names() {
        QStringList out;
        for (auto* t : dialog()->findChildren<CircleElidedText*>(QStringLiteral("topicName"))) {
            if (t->isVisibleTo(dialog())) out << t->text();
        }
        return out;
    }
    void submit(const QString& text) {
        auto* field = dialog()->findChild<QLineEdit*>(QStringLiteral("topicSearchField"));
        field->setText(text);
        // Calls the search step itself, so no key press or button click is needed.
        dialog()->_submitSearch();
    }
    int searches() { return requestsTo("/app/circle/topic/search").size(); }
    int ranks() { return requestsTo("/app/circle/topic/rank").size(); }

    QMutex mutex;
    Json rank = Json::array();
    bool holdRank = false;
    qint64 picked = 0;
};

TEST_F(CircleTopicDialogTest, ShowsThePagesRankWithRanksTagsAndHeat) {
    // Four shapes of a topic: 15500 is shown in units of 10000 as 1.55, rounded to "1.6万"; the
    // second has only heatValue; the last two have no heat and show 0. A missing post count also
    // reads 0. The blank tag of the fourth produces no label, hence three tags for four rows.
    const Json list = Json::array({topic(1, "开头", {{"rankTag", "热"}, {"rankHeatValue", 15500}, {"postCount", 3}}),
                                   topic(2, "人设", {{"rankTag", "新"}, {"heatValue", 20}}),
                                   topic(3, "大纲", {{"rankTag", "荐"}, {"description", " 怎么列大纲 "}}),
                                   topic(4, "结尾", {{"rankTag", "  "}})});
    open(topics(list));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(ranks(), 0) << "the page's rank is shown without a request";
    EXPECT_EQ(column("topicDialogTitle"), QStringList{"热门话题"});
    EXPECT_EQ(names(), (QStringList{"#开头", "#人设", "#大纲", "#结尾"}));
    EXPECT_EQ(column("topicHeat"), (QStringList{"热度 1.6万 · 3篇", "热度 20 · 0篇", "热度 0 · 0篇", "热度 0 · 0篇"}));
    EXPECT_EQ(column("topicTag"), (QStringList{"热", "新", "荐"}));
    EXPECT_EQ(CircleTopicDialog::_rankTagColor("热"), CircleStyle::redAccent());
    EXPECT_EQ(CircleTopicDialog::_rankTagColor("新"), QColor(0x00, 0x99, 0xFF));
    EXPECT_EQ(CircleTopicDialog::_rankTagColor("荐"), CircleStyle::orangeAccent());
    const QList<QLabel*> rankCells = dialog()->findChildren<QLabel*>(QStringLiteral("topicRank"));
    ASSERT_EQ(rankCells.size(), 4);
    // The rank colour changes between the third cell and the fourth: orange for index 2, muted for
    // index 3.
    EXPECT_EQ(rankCells[2]->palette().color(QPalette::WindowText), CircleStyle::orangeAccent());
    EXPECT_EQ(rankCells[3]->palette().color(QPalette::WindowText), CircleStyle::mutedTextColor());
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        // Drops the dialog of the pass before, so that topContent() finds the one built under the
        // new theme.
        overlay().reset();
        open(topics(list));
        const QImage img = tvlo::test::capturePng(window.get(), dark ? QStringLiteral("circle_topic_dialog_dark")
                                                                     : QStringLiteral("circle_topic_dialog_light"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), topContent()), dark, 300));
    }
    tvlo::test::useTheme(window.get(), false);

    // Clicks in the dialog left open by the dark pass. Index 1 is the second row, the topic with
    // id 2.
    QTest::mouseClick(dialog()->findChildren<QWidget*>(QStringLiteral("topicRow"))[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(picked, 2);
    EXPECT_EQ(dialog(), nullptr) << "picking closes the dialog";
}

TEST_F(CircleTopicDialogTest, AnEmptyRankLoadsUnderASpinner) {
    {
        // The lock ends with this block. Held any longer, it would block the handler, which needs
        // the same mutex to answer the request open() sends.
        QMutexLocker lock(&mutex);
        rank = Json::array({topic(7, "新话题")});
        holdRank = true;
    }
    open({});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->isLoading());
    EXPECT_NE(dialog()->findChild<QWidget*>(QStringLiteral("topicSpinner")), nullptr);
    releaseHeld();
    // dialog() is tested first because it may be null while the wait polls.
    ASSERT_TRUE(waitUntil([&] { return dialog() && !dialog()->isLoading(); }));
    settle();
    EXPECT_EQ(names(), QStringList{"#新话题"});
}

TEST_F(CircleTopicDialogTest, SearchesRunOncePerKeywordAndOnlyTheLatestShows) {
    open(topics(Json::array({topic(1, "开头")})));
    // The blanks around the keyword are cut before it is sent, so the plain "武侠" submitted next
    // counts as the same keyword and the count of searches stays at 1.
    submit(" 武侠 ");
    ASSERT_TRUE(waitUntil([&] { return !dialog()->isLoading(); }));
    settle();
    EXPECT_EQ(names(), QStringList{"#武侠结果"});
    EXPECT_EQ(column("topicRank"), QStringList{"#"});
    EXPECT_EQ(column("topicDialogTitle"), QStringList{"话题搜索"});
    submit("武侠");
    EXPECT_EQ(searches(), 1) << "the same keyword sends nothing";
    EXPECT_EQ(queryValue(requestsTo("/app/circle/topic/search").last(), "keyword"), "武侠");

    submit("慢");
    submit("快");
    // Three requests are "武侠", "慢" and "快". The reply to "慢" is still held, so loading ends with
    // the reply to "快".
    ASSERT_TRUE(waitUntil([&] { return searches() == 3 && !dialog()->isLoading(); }));
    settle();
    EXPECT_EQ(names(), QStringList{"#快结果"});
    releaseHeld(); // the superseded reply arrives last
    // Without this wait the check below could pass merely because the old reply had not arrived
    // yet.
    ASSERT_TRUE(waitUntil([&] { return NetworkClient::repliesInFlight() == 0; })) << "the slow reply arrived too";
    settle();
    EXPECT_EQ(names(), QStringList{"#快结果"}) << "the superseded reply is dropped";

    // An empty keyword leads back to the rank. This is its first request, since open() was given a
    // topic to show, and the peer's rank is still the default empty list.
    submit("");
    ASSERT_TRUE(waitUntil([&] { return ranks() == 1 && !dialog()->isLoading(); }));
    EXPECT_EQ(dialog()->keyword(), "");
    EXPECT_EQ(column("topicDialogTitle"), QStringList{"热门话题"});
    settle();
    EXPECT_NE(dialog()->findChild<QWidget*>(QStringLiteral("topicEmpty")), nullptr) << "the peer's rank is empty";
}
