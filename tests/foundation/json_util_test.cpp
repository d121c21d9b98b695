#include "extension/json_util.h"

#include <QByteArrayView>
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

namespace {

// "[[[…0…]]]" with the given number of arrays.
std::string nestedArrays(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + "0" + std::string(static_cast<size_t>(depth), ']');
}

} // namespace

TEST(JsonUtil, NestingDeeperThanTheLimitIsAFormatError) {
    EXPECT_NO_THROW(JsonUtil::parse(nestedArrays(JsonUtil::maxNesting)));
    EXPECT_THROW(JsonUtil::parse(nestedArrays(JsonUtil::maxNesting + 1)), Json::parse_error);
    // A server error body of 40,000 levels: refused, not a crash.
    const std::string deep = "{\"message\":" + nestedArrays(40'000) + "}";
    EXPECT_THROW(JsonUtil::parse(deep), Json::parse_error);
    EXPECT_FALSE(JsonUtil::tryParse(QString::fromStdString(deep)).has_value());
    EXPECT_FALSE(JsonUtil::tryParse(QByteArrayView(deep.data(), qsizetype(deep.size()))).has_value());
    // Brackets inside strings, escaped quotes included, are text.
    const std::string brackets = "{\"t\":\"\\\"" + std::string(2000, '[') + "\"}";
    EXPECT_EQ(JsonUtil::parse(brackets)["t"].get<std::string>().size(), 2001u);
}

TEST(JsonUtil, DumpWritesDeepValuesWithoutRecursing) {
    // Built in code, past any parse limit.
    Json root = Json::array();
    Json* leaf = &root;
    for (int i = 1; i < 100'000; ++i) {
        leaf->push_back(Json::object());
        leaf = &(*leaf)[0];
        (*leaf)["k"] = Json::array();
        leaf = &(*leaf)["k"];
    }
    const std::string text = JsonUtil::dump(root);
    EXPECT_EQ(text.size(), 100'000u * 2 + 99'999u * 6);
    EXPECT_EQ(text.substr(0, 9), "[{\"k\":[{\"");

    Json j;
    j["a"] = Json::array({1, Json::object(), Json::array({2.0})});
    j["b"] = Json::object();
    j["c"] = Json::array();
    EXPECT_EQ(JsonUtil::dumpPretty(j), "{\n  \"a\": [\n    1,\n    {},\n    [\n      2.0\n    ]\n  ],\n"
                                       "  \"b\": {},\n  \"c\": []\n}");
}
