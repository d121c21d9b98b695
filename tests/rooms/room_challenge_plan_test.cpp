// The room's stage plan comes from the server as JSON text inside a room frame: only a small
// object is read as a plan; anything larger reads as no plan, in time linear in its length.
#include "pages/spelling/spelling_room_dialog.h"

#include <gtest/gtest.h>

namespace {

// Builds plan texts of chosen size and shape, puts each into a room reply as a JSON string, and
// asks the dialog's static helpers what they make of it. A text that is read supplies the stage
// lines and the difficulty name; one that is refused leaves the room with the fallback texts. The
// builders set the number of members, stages or list values, so each limit can be crossed on its
// own.
RoomEntity challengeRoom(const std::string& plan) {
    return RoomEntity::fromResponseData(
        Json{{"room", {{"id", 12}, {"mode", "3"}, {"challengeDifficulty", 3}, {"challengeConfig", plan}}},
                                       {"roomUserList", Json::array()}});
}

// The count comes on top of three fixed members: planWithKeys(2) ends in "k0":0,"k1":1 and has
// five members in all.
std::string planWithKeys(int keys) {
    std::string text = R"({"difficultyName":"地狱","stageCount":1,"totalMinutes":20)";
    for (int i = 0; i < keys; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

std::string planWithStages(int stages) {
    std::string text = R"({"stageCount":1,"totalMinutes":20,"stages":[)";
    for (int i = 1; i <= stages; ++i) {
        if (i > 1) text += ',';
        text += R"({"stageNo":)" + std::to_string(i) + R"(,"targetWords":500,"limitMinutes":20})";
    }
    return text + "]}";
}

// Short text, many values: refused for its values, not for its length.
std::string listOfOnes(int count) {
    // The first 1 is already in the opening text, so the loop starts at 1: a count of 3 gives
    // [1,1,1], and 5000 gives about 10,000 characters.
    std::string text = R"({"stages":[1)";
    for (int i = 1; i < count; ++i) text += ",1";
    return text + "]}";
}

} // namespace

TEST(RoomChallengePlanTest, OnlyASmallObjectIsAPlan) {
    struct Case {
        const char* name;
        std::string plan;
        bool read;
    };
    const Case cases[] = {
        {"a plan with a few stages", planWithStages(12), true},
        {"extra members within bounds", planWithKeys(20), true},
        {"an object of many members", planWithKeys(200), false},
        {"the frame's plan of 160,000 members", planWithKeys(160'000), false},
        {"a list of thousands of values", listOfOnes(5000), false},
        {"nested deeper than a plan", R"({"stages":[{"stageNo":{"a":{"b":1}}}]})", false},
        {"text longer than any plan", R"({"difficultyName":")" + std::string(70'000, 'x') + R"("})", false},
        {"a list", "[1]", false},
        {"not JSON", "{not json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoomEntity room = challengeRoom(c.plan);
        EXPECT_EQ(SpellingRoomDialog::challengeConfigMap(room).has_value(), c.read);
        // The plans made by planWithKeys name themselves 地狱, so 困难 here shows that nothing is
        // taken from a refused text.
        if (!c.read) {
            EXPECT_EQ(SpellingRoomDialog::challengeStageText(room), QStringLiteral("暂无关卡配置"));
            EXPECT_EQ(SpellingRoomDialog::challengeDifficultyName(room), QStringLiteral("困难"));
        }
    }
    const RoomEntity twelve = challengeRoom(planWithStages(12));
    // Twelve stages joined by line breaks would have only eleven, so the text holds one break for
    // each stage.
    EXPECT_EQ(SpellingRoomDialog::challengeStageText(twelve).count(QLatin1Char('\n')), 12);
    EXPECT_EQ(SpellingRoomDialog::challengeDifficultyName(challengeRoom(planWithKeys(20))), QStringLiteral("地狱"));
}
