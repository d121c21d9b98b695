// One writer's post whose title holds an unpaired surrogate escape must not keep the page of
// posts from loading for everyone: the feed shows every post, that title with U+FFFD.
#include "circle_page_fixture.h"

#include "pages/circle/circle_page.h"

#include <QPointer>

class CircleFeedSurrogateTest : public CirclePageTest {
protected:
    // The feed's list is read on a worker after its reply: idle replies alone do not mean it is shown.
    bool reading() override { return tab && (tab->isLoadingFirst() || tab->isLoadingMore()); }
    QPointer<CirclePage> tab;
};

TEST_F(CircleFeedSurrogateTest, APostWithALoneSurrogateLeavesTheOtherPostsShown) {
    std::string text = JsonUtil::dump(page(1, 1, postsJson(1, 3)));
    const std::string title = JsonUtil::s(QStringLiteral("帖子2"));
    const std::size_t at = text.find(title);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + title.size(), "\\ud800");
    peer().setHandler([&text](const RecordedRequest& r) {
        if (r.path == "/app/circle/post/list") return PeerResponse::jsonText(QByteArray::fromStdString(text));
        return PeerResponse::json(Json{{"status", 200}, {"data", nullptr}});
    });
    signOut();
    window->resize(1000, 760);
    CirclePage page(window.get());
    tab = &page;
    page.setGeometry(0, 0, 1000, 760);
    page.show();
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(page.posts().size(), 3);
    EXPECT_EQ(page.posts()[0]->title, QStringLiteral("帖子1"));
    EXPECT_EQ(page.posts()[1]->title, QStringLiteral("帖子2") + QChar(0xFFFD));
    EXPECT_EQ(page.posts()[2]->title, QStringLiteral("帖子3"));
}
