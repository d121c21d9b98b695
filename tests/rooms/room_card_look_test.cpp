// The room card's watermark: the mode icon sits whole in the card's top-right corner.
#include "room_views_fixture.h"
#include "pages/spelling/spelling_page_content.h"
#include "support/png_capture.h"

#include <QPainterPath>

using namespace rooms_test;

// Checks the room card's watermark twice: first as plain geometry, asking watermarkRect for its
// place at three card widths, then by painting a real card in the light and the dark theme. The
// painted test signs a user in and builds its one room from a server-style reply before the page
// content makes the cards.
TEST(RoomCardLook, TheWatermarkLiesWholeInsideTheRoundedCard) {
    for (const double width : {360.0, 518.0, 560.0}) {
        const QSizeF card(width, SpellingRoomCard::height);
        QPainterPath shape;
        // Half a pixel comes off each side, so a 360 px wide card gives a 359 px outline. A mark
        // that cut into the 12 px corner curve would fail contains().
        shape.addRoundedRect(QRectF(QPointF(0, 0), card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        const QRectF mark = SpellingRoomCard::watermarkRect(card);
        EXPECT_TRUE(shape.contains(mark)) << width;
        EXPECT_EQ(mark.size(), QSizeF(128, 128));
        // In the corner: nearer the top-right than any other.
        EXPECT_LT(card.width() - mark.right(), 16) << width;
        EXPECT_LT(mark.top(), 16) << width;
    }
}

class RoomCardLookTest : public RoomViewsTest {
protected:
    void SetUp() override {
        RoomViewsTest::SetUp();
        UserEntity me;
        me.userId = kUser;
        Account::instance().setSignedIn(me, QString::fromLatin1(token));
    }
};

TEST_F(RoomCardLookTest, CardsInBothThemes) {
    Json reply = roomReply(kRoom, QStringLiteral("1"));
    reply["roomUserList"] = Json::array({Json{{"userId", 1}, {"status", "1"}, {"joinIndex", 1}, {"userNick", "书友"}}});
    const QList<RoomEntity> rooms = {RoomEntity::fromResponseData(reply)};
    auto content = std::make_unique<SpellingPageContent>(*logic, window.get());
    content->setGeometry(0, 0, 1100, 760);
    content->show();
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        // Set again after each theme change, and cards() is read afresh after settle(), so no card
        // pointer is carried from one pass to the next.
        content->setRooms(rooms);
        settle();
        ASSERT_FALSE(content->cards().isEmpty());
        const QImage img = tvlo::test::capturePng(content->cards()[0], dark ? "room_card_watermark_dark" : "room_card_watermark_light");
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, img.rect(), dark, 300));
    }
    tvlo::test::useTheme(window.get(), false);
}
