// Phone-number rules, the calling-code list and the picker's search.
#include "utils/phone_number_util.h"
#include "widget/country_code_button.h"

#include <gtest/gtest.h>

// Checks the phone-number rules and the calling-code list by plain calls, with no window or
// server. Under 86 a number is 1 and ten more digits; the other codes tried take four digits or
// more, up to 15 together with the code. A code that is not in the list still works: findByCode()
// makes an option from it, and the picker's filter() offers a custom row for it.
TEST(PhoneNumberUtil, ValidityByCallingCode) {
    struct Row {
        const char* name;
        const char* code;
        const char* mobile;
        bool valid;
    };
    const Row rows[] = {
        {"86: 1 and ten digits", "86", "13800138000", true},
        {"86: eleven digits starting with 2", "86", "23800138000", false},
        {"86: ten digits starting with 1", "86", "1380013800", false},
        {"86: twelve digits", "86", "138001380001", false},
        {"86: spaces and dashes do not count", "86", "138 0013-8000", true},
        {"86: a leading plus does not count", "86", "+13800138000", true},
        {"852: four digits", "852", "1234", true},
        {"852: three digits", "852", "123", false},
        {"852: twelve digits (12 + 3 = 15)", "852", "123456789012", true},
        {"852: thirteen digits", "852", "1234567890123", false},
        {"1: fourteen digits (14 + 1 = 15)", "1", "12345678901234", true},
        {"999 custom: four digits", "999", "5555", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PhoneNumberUtil::isValid(QString::fromUtf8(row.code), QString::fromUtf8(row.mobile)),
                  row.valid);
    }
}

TEST(PhoneNumberUtil, InputLimitFollowsTheCode) {
    // 15 − 2 = 13, more than the eleven digits a number under 86 has, so one typed with two
    // separators still fits.
    EXPECT_EQ(PhoneNumberUtil::maxInputLength("86"), 13);
    EXPECT_EQ(PhoneNumberUtil::maxInputLength("852"), 12);
    EXPECT_EQ(PhoneNumberUtil::maxInputLength("1"), 14);
    // 15 − 14 would leave 1, which is raised to the minimum.
    EXPECT_EQ(PhoneNumberUtil::maxInputLength("12345678901234"), 4); // never below 4
}

TEST(PhoneNumberUtil, ParamsKeepOnlyDigitsInOrder) {
    const Json p = PhoneNumberUtil::params(PhoneNumberUtil::findByCode("852"), "+852 1234-5678");
    // Plus, space and dash are dropped but the typed 852 stays: the calling code is not cut from
    // the front of the number.
    EXPECT_EQ(p.dump(), R"({"countryCode":"852","mobile":"85212345678"})");
}

TEST(PhoneNumberUtil, ListAndLookup) {
    const auto& all = PhoneNumberUtil::countryCodeOptions();
    ASSERT_EQ(all.size(), 87);
    EXPECT_EQ(all.front().name, "中国");
    EXPECT_EQ(all.front().keywords, "zhongguo china cn");
    EXPECT_EQ(all.back().name, "乌克兰");
    EXPECT_EQ(all[46].keywords, "sililanka sri lanka lk"); // the one two-word English name

    struct Row {
        const char* code;
        const char* name;
    };
    // An empty code falls back to the first option, and 1, which two countries share, gives 美国. An
    // unknown code is named by itself with a plus.
    const Row rows[] = {{"", "中国"}, {"1", "美国"}, {"7", "俄罗斯"}, {"44", "英国"}, {"999", "+999"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const CountryCodeOption o = PhoneNumberUtil::findByCode(QString::fromUtf8(row.code));
        EXPECT_EQ(o.name, QString::fromUtf8(row.name));
    }
    const CountryCodeOption custom = PhoneNumberUtil::findByCode("999");
    EXPECT_EQ(custom.code, "999");
    EXPECT_EQ(custom.keywords, "999");
}

TEST(CountryCodePicker, SearchMatchesNameCodeOrKeywords) {
    auto names = [](const QString& q) {
        QStringList out;
        for (const CountryCodeOption& o : CountryCodePicker::filter(q)) {
            out << o.name;
        }
        return out;
    };
    EXPECT_EQ(names("usa"), QStringList{"美国"});
    EXPECT_EQ(names("meiguo"), QStringList{"美国"});
    // The query is trimmed and compared without regard to case, so this searches for "hk".
    EXPECT_EQ(names("  HK "), QStringList{"中国香港"});
    EXPECT_EQ(names("").size(), 87);

    // "1": every option whose code or keywords hold it; 美国 and 加拿大 have code 1, so no custom row.
    const QList<CountryCodeOption> one = CountryCodePicker::filter("1");
    ASSERT_FALSE(one.isEmpty());
    EXPECT_NE(one.front().name, "自定义区号");
    EXPECT_TRUE(names("1").contains("美国"));
    EXPECT_TRUE(names("1").contains("加拿大"));

    const QList<CountryCodeOption> custom = CountryCodePicker::filter("+999");
    // The plus is not part of the search: 999 matches no option, so the custom row stands alone
    // and carries the bare digits.
    ASSERT_EQ(custom.size(), 1);
    EXPECT_EQ(custom.front().name, "自定义区号");
    EXPECT_EQ(custom.front().code, "999");
    EXPECT_TRUE(CountryCodePicker::filter("+12345").isEmpty()); // five digits: no custom row
}
