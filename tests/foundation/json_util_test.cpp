#include "extension/json_util.h"

#include <gtest/gtest.h>

TEST(JsonUtil, DoublesAlwaysCarryAFractionOrExponent) {
    struct Row {
        double value;
        const char* text;
    } rows[] = {
        {1.0, "1.0"},       {0.5, "0.5"},         {-2.0, "-2.0"},   {1e21, "1e+21"},
        {1.5e21, "1.5e+21"}, {1e20, "100000000000000000000.0"}, {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"}, {0.000001, "0.000001"}, {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"}, {0.0, "0.0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(JsonUtil::formatDouble(r.value), r.text);
    }
}

TEST(JsonUtil, DumpKeepsKeyOrderAndTellsIntFromDouble) {
    Json j;
    j["b"] = 5;
    j["a"] = 5.0;
    j["c"] = Json::array({1, 2.5, "x", nullptr, true});
    j["d"] = "引号\"与\n换行";
    EXPECT_EQ(JsonUtil::dump(j), R"({"b":5,"a":5.0,"c":[1,2.5,"x",null,true],"d":"引号\"与\n换行"})");
    EXPECT_EQ(JsonUtil::dump(JsonUtil::parse(JsonUtil::dump(j))), JsonUtil::dump(j));
}

TEST(JsonUtil, NanIsRefusedAndBadTextGivesNone) {
    EXPECT_THROW(JsonUtil::dump(Json(std::nan(""))), std::invalid_argument);
    EXPECT_FALSE(JsonUtil::tryParse(QStringLiteral("{bad")).has_value());
    EXPECT_EQ(JsonUtil::tryParse(QStringLiteral("[1]"))->size(), 1u);
}
