/*
 * Exercises reading and writing JSON through JsonUtil. The writing tests fix the exact text:
 * number format, key order, escaping and very deep values. The reading tests cover the limits on
 * nesting, members, values and named lists, as well as duplicate keys and unpaired surrogates. On
 * bad input parse throws and tryParse returns an empty optional, so several tests put the same
 * text through both.
 */
#include "extension/json_util.h"
#include "support/growth.h"

#include <QByteArrayView>
#include <gtest/gtest.h>
#include <map>

// Whole numbers gain ".0" so that they read back as doubles. Plain notation runs from 0.000001 up
// to 1e20; 1e-7 and 1e21 switch to an exponent, which needs no fraction.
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
    // Dumping, parsing and dumping again must change nothing, which fails if 5 and 5.0 come back
    // as the same type.
    EXPECT_EQ(JsonUtil::dump(JsonUtil::parse(JsonUtil::dump(j))), JsonUtil::dump(j));
}

// Texts and keys are escaped as the library escapes them, whichever byte they hold.
TEST(JsonUtil, DumpEscapesEveryByteAsTheLibraryDoes) {
    // From 128 on, the byte stands between two ASCII letters and is not valid UTF-8. The reference
    // therefore uses the library's replace handler, since its strict mode would throw.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string text = std::string("a") + char(b) + "z";
        Json j;
        j[text] = text;
        EXPECT_EQ(JsonUtil::dump(j), j.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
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
    // The limit is inclusive: exactly maxNesting arrays are accepted and one more is refused.
    EXPECT_NO_THROW(JsonUtil::parse(nestedArrays(JsonUtil::maxNesting)));
    EXPECT_THROW(JsonUtil::parse(nestedArrays(JsonUtil::maxNesting + 1)), Json::parse_error);
    // A server error body of 40,000 levels: refused, not a crash.
    const std::string deep = "{\"message\":" + nestedArrays(40'000) + "}";
    EXPECT_THROW(JsonUtil::parse(deep), Json::parse_error);
    EXPECT_FALSE(JsonUtil::tryParse(QString::fromStdString(deep)).has_value());
    EXPECT_FALSE(JsonUtil::tryParse(QByteArrayView(deep.data(), qsizetype(deep.size()))).has_value());
    // Brackets inside strings, escaped quotes included, are text.
    const std::string brackets = "{\"t\":\"\\\"" + std::string(2000, '[') + "\"}";
    // One unescaped quote plus 2000 brackets: a depth check that counted brackets inside strings
    // would have refused this.
    EXPECT_EQ(JsonUtil::parse(brackets)["t"].get<std::string>().size(), 2001u);
}

TEST(JsonUtil, DumpWritesDeepValuesWithoutRecursing) {
    // Built in code, past any parse limit.
    Json root = Json::array();
    Json* leaf = &root;
    // The root is the first array and each of the 99,999 rounds adds an object holding another,
    // which makes 100,000 arrays.
    for (int i = 1; i < 100'000; ++i) {
        leaf->push_back(Json::object());
        // Taken after push_back, because the new element lives inside the array. Nothing more is
        // appended to that array, so the pointer stays valid.
        leaf = &(*leaf)[0];
        (*leaf)["k"] = Json::array();
        leaf = &(*leaf)["k"];
    }
    const std::string text = JsonUtil::dump(root);
    // Each array adds two brackets and each object the six characters of {"k":}, so 200,000 +
    // 599,994 = 799,994.
    EXPECT_EQ(text.size(), 100'000u * 2 + 99'999u * 6);
    EXPECT_EQ(text.substr(0, 9), "[{\"k\":[{\"");

    Json j;
    j["a"] = Json::array({1, Json::object(), Json::array({2.0})});
    j["b"] = Json::object();
    j["c"] = Json::array();
    // Empty containers stay closed on one line, while filled ones put each element on its own line
    // with two spaces per level.
    EXPECT_EQ(JsonUtil::dumpPretty(j), "{\n  \"a\": [\n    1,\n    {},\n    [\n      2.0\n    ]\n  ],\n"
                                       "  \"b\": {},\n  \"c\": []\n}");
}

namespace {

// {"k0":0,"k1":1,…} with `count` distinct keys.
std::string objectOfKeys(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

} // namespace

TEST(JsonUtil, ReadingAnObjectGrowsLinearlyInItsKeys) {
    // Lookup steps are counted instead of time, so the result does not depend on the machine. If
    // each key were compared with all earlier ones, four times the keys would cost about sixteen
    // times the steps.
    for (const int n : {2000, 8000}) {
        SCOPED_TRACE(n);
        const std::string text = objectOfKeys(n);
        const std::uint64_t steps =
            tvlo::test::keyLookupStepsOf([&] { EXPECT_EQ(JsonUtil::parse(text).size(), size_t(n)); });
        EXPECT_TRUE(tvlo::test::readLinearly(steps, n));
    }
}

TEST(JsonUtil, ObjectsKeepTheirKeyOrderAndALaterDuplicateTakesTheFirstPlace) {
    // Small and large objects (past the size where keys are looked up by hash).
    for (const int n : {3, 40}) {
        SCOPED_TRACE(n);
        std::string text = objectOfKeys(n);
        // Drops the closing brace so that two repeated keys can follow. For n = 3 the text ends in
        // "k1":"again","k2":{"x":[1]}}, and the object still has three members in the order k0,
        // k1, k2.
        text.pop_back();
        text += ",\"k1\":\"again\",\"k" + std::to_string(n - 1) + "\":{\"x\":[1]}}";
        const Json j = JsonUtil::parse(text);
        ASSERT_EQ(j.size(), size_t(n));
        int i = 0;
        for (auto it = j.begin(); it != j.end(); ++it, ++i) {
            EXPECT_EQ(it.key(), "k" + std::to_string(i));
        }
        EXPECT_EQ(j["k0"], 0);
        EXPECT_EQ(j["k1"], "again");
        EXPECT_EQ(JsonUtil::dump(j["k" + std::to_string(n - 1)]), R"({"x":[1]})");
    }
    // The last number is the largest unsigned 64-bit value; it must not pass through a double,
    // which would round it.
    EXPECT_EQ(JsonUtil::dump(JsonUtil::parse(
                  std::string(R"([{"b":1,"a":2.0},{"a":{"b":[]}},"s",null,true,-3,18446744073709551615])"))),
              R"([{"b":1,"a":2.0},{"a":{"b":[]}},"s",null,true,-3,18446744073709551615])");
}

TEST(JsonUtil, AnObjectOfMoreMembersThanTheLimitIsAFormatError) {
    const std::string full = objectOfKeys(int(JsonUtil::maxMembers));
    EXPECT_EQ(JsonUtil::parse(full).size(), JsonUtil::maxMembers);
    // Repeated keys are one member.
    std::string repeated = full;
    // Reopens the object by turning its last brace into a comma. Both k5 and k6 exist already, so
    // the member count stays at the limit.
    repeated.back() = ',';
    repeated += R"("k5":1,"k6":2})";
    EXPECT_EQ(JsonUtil::parse(repeated).size(), JsonUtil::maxMembers);

    // The oversized object sits inside an array and another object, so the limit has to hold for
    // inner objects too.
    const std::string over = "[1,{\"a\":" + objectOfKeys(int(JsonUtil::maxMembers) + 1) + "}]";
    EXPECT_THROW(JsonUtil::parse(over), Json::parse_error);
    EXPECT_FALSE(JsonUtil::tryParse(QString::fromStdString(over)).has_value());
    EXPECT_FALSE(JsonUtil::tryParse(QByteArrayView(over.data(), qsizetype(over.size()))).has_value());
}

TEST(JsonUtil, AParseCanCapItsValuesAndNamedLists) {
    JsonUtil::ParseLimits limits;
    limits.values = 5; // containers count too
    // The values are the outer array, 1, the inner array, 2 and 3, which makes five. The next text
    // has six.
    EXPECT_EQ(JsonUtil::parse("[1,[2],3]", limits).size(), 3u);
    EXPECT_THROW(JsonUtil::parse("[1,[2,3],4]", limits), Json::parse_error);

    limits = JsonUtil::ParseLimits();
    // For chapters, two elements plus one nested elsewhere make 3 and pass, while two plus two are
    // refused. In [[1,2],[3]] the two inner lists and their three numbers count as 5. The list
    // named other has no cap.
    limits.lists = {{"chapters", 3}, {"items", 1}};
    // Lists of one name count together, wherever they stand; a nested list counts with its holder.
    EXPECT_NO_THROW(
        JsonUtil::parse(R"({"chapters":[{},{}],"v":[{"chapters":[{}]}],"other":[1,2,3,4]})", limits));
    EXPECT_THROW(JsonUtil::parse(R"({"chapters":[{},{}],"v":[{"chapters":[{},{}]}]})", limits),
                 Json::parse_error);
    EXPECT_THROW(JsonUtil::parse(R"({"chapters":[[1,2],[3]]})", limits), Json::parse_error);
    EXPECT_THROW(JsonUtil::parse(R"({"items":[],"x":{"items":[1,2]}})", limits), Json::parse_error);
    // A member of that name that is no list is not counted.
    EXPECT_NO_THROW(JsonUtil::parse(R"({"items":7,"x":{"items":"ab"}})", limits));

    // Starts from fresh limits so that the earlier caps cannot cause the refusals below.
    limits = JsonUtil::ParseLimits();
    limits.members = 2;
    limits.nesting = 2;
    // The object is level 1 and the array level 2, so this fits both caps exactly.
    EXPECT_NO_THROW(JsonUtil::parse(R"({"a":[1],"b":2})", limits));
    EXPECT_THROW(JsonUtil::parse(R"({"a":1,"b":2,"c":3})", limits), Json::parse_error);
    EXPECT_THROW(JsonUtil::parse(R"({"a":[[1]]})", limits), Json::parse_error);
}

TEST(JsonUtil, AnUnpairedSurrogateEscapeReadsAsTheReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Row {
        const char* name;
        std::string text;
        std::string value;
    } rows[] = {
        {"lone high", R"(["a\ud800b"])", "a" + fffd + "b"},
        {"high at the end of a string", R"(["a\uD800"])", "a" + fffd},
        {"high before a plain escape", R"(["\ud800\u0041"])", fffd + "A"},
        {"high before another high, then a pair", R"(["\ud800\ud83d\ude00"])", fffd + "\xF0\x9F\x98\x80"},
        {"lone low", R"(["x\udc00"])", "x" + fffd},
        {"low before high", R"(["\udc00\ud800"])", fffd + fffd},
        {"valid pair unchanged", R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
        {"escaped backslash before u is no escape", R"(["\\ud800"])", "\\ud800"},
        {"in a key", R"({"\ud800":"v"})", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::optional<Json> parsed = JsonUtil::tryParse(QByteArrayView(r.text.data(), r.text.size()));
        ASSERT_TRUE(parsed.has_value());
        // The key case is the one object in the table; it checks the key, and its value column is
        // unused.
        if (parsed->is_object()) {
            EXPECT_EQ(parsed->begin().key(), fffd);
        } else {
            EXPECT_EQ((*parsed)[0].get<std::string>(), r.value);
        }
    }
    // The rest of the document is read as it stands; a broken escape is still bad input.
    const Json page = JsonUtil::parse(std::string(R"({"list":[{"t":"\ud800"},{"t":"ok"}]})"));
    EXPECT_EQ(page["list"][1]["t"], "ok");
    // Two hex digits do not make a complete escape, so this is a format error and not a lone
    // surrogate.
    EXPECT_FALSE(JsonUtil::tryParse(QStringLiteral(R"(["\ud8"])")).has_value());
}
