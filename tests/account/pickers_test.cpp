// The city and date pickers: where they start, what a choice resets and what they confirm.
#include "account_fixture.h"

#include "utils/city_util.h"
#include "widget/select_city_dialog.h"
#include "widget/select_date_dialog.h"
#include "widget/selector_field.h"

// Opens the city and date pickers with a start value, changes their selectors through dropdown
// lists and reads what the confirm callback receives. SetUp loads the province table first, as the
// expected defaults and city lists come from it. A choice in one selector may change another: a
// new province resets the city, and a new month or year can lower the day. choose() and entries()
// expect the picker on top and leave it there when they are done.
class PickersTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        CityUtil::instance().loadProvinceCityList();
    }
    QString field(const char* name) { return find<SelectorField>(name)->text(); }
    void choose(const char* selector, int entry) {
        click(selector);
        ASSERT_TRUE(waitForDialog("dropdownDialog"));
        // Entries count from 0 in the order of the list.
        click(QStringLiteral("dropdownRow%1").arg(entry));
        settle();
    }
    // The number of entries of a selector's list.
    int entries(const char* selector) {
        // Opens the list and probes dropdownRow0, dropdownRow1 and so on until a name is missing;
        // the first missing number is the count. Closing the list then brings the picker back on
        // top.
        click(selector);
        settle();
        QWidget* list = topContent();
        int n = 0;
        while (list && list->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(n))) {
            ++n;
        }
        overlay().close();
        settle();
        return n;
    }
    std::optional<QString> openCity(const QString& initial) {
        // The dialog object is a local that is gone before the test clicks confirm, so the
        // callback shares ownership of the result. A fresh one for each opening means that a value
        // found there came from this picker.
        auto result = std::make_shared<std::optional<QString>>();
        _cityResult = result;
        SelectCityDialog d;
        d.title = QStringLiteral("修改城市");
        d.initialValue = initial;
        d.onConfirm = [result](const QString& v) { *result = v; };
        d.show();
        settle();
        return std::nullopt;
    }
    std::shared_ptr<std::optional<QString>> _cityResult;
};

TEST_F(PickersTest, TheCityPickerStartsOnTheValueOrTheTablesFirstEntry) {
    struct Row {
        const char* initial;
        const char* province;
        const char* city;
    };
    // A value without a dash, like an empty one, falls back to the first province and city. A pair
    // that is not in the table is still kept and confirmed as given.
    const Row rows[] = {{"浙江省-杭州市", "浙江省", "杭州市"},
                        {"", "北京市", "北京市"},
                        {"杭州", "北京市", "北京市"},
                        {"火星-奥林帕斯", "火星", "奥林帕斯"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.initial);
        overlay().reset();
        openCity(QString::fromUtf8(row.initial));
        ASSERT_EQ(topName(), "selectCityDialog");
        EXPECT_EQ(field("provinceSelector"), row.province);
        EXPECT_EQ(field("citySelector"), row.city);
        click("confirmButton");
        settle();
        ASSERT_TRUE(_cityResult->has_value());
        EXPECT_EQ(**_cityResult, QString::fromUtf8(row.province) + "-" + QString::fromUtf8(row.city));
    }
}

TEST_F(PickersTest, AnotherProvinceResetsTheCityToItsFirst) {
    openCity(QStringLiteral("浙江省-宁波市"));
    // Looked up because the dropdown rows follow the table's order.
    const int jiangsu = int(CityUtil::instance().provinceList().indexOf(QStringLiteral("江苏省")));
    choose("provinceSelector", jiangsu);
    EXPECT_EQ(field("provinceSelector"), "江苏省");
    EXPECT_EQ(field("citySelector"), CityUtil::instance().getCityList(QStringLiteral("江苏省")).first());
    // The second city, so that the confirmed value differs from the first one set by the reset.
    choose("citySelector", 1);
    click("confirmButton");
    settle();
    EXPECT_EQ(**_cityResult, "江苏省-" + CityUtil::instance().getCityList(QStringLiteral("江苏省"))[1]);
}

TEST_F(PickersTest, TheDayFollowsTheMonthAndTheYear) {
    std::optional<QDateTime> chosen;
    SelectDateDialog d;
    d.title = QStringLiteral("修改生日");
    // A leap day, so that a change of year alone makes the day invalid.
    d.initialDate = QDateTime(QDate(2000, 2, 29), QTime(0, 0));
    d.onConfirm = [&](const QDateTime& v) { chosen = v; };
    d.show();
    settle();
    ASSERT_EQ(topName(), "selectDateDialog");
    EXPECT_EQ(entries("daySelector"), 29);
    // The list starts at 1990, so entry 11 is 2001. February then has 28 days and the day drops
    // from 29 to 28.
    choose("yearSelector", 2001 - 1990); // not a leap year
    EXPECT_EQ(field("daySelector"), "28");
    EXPECT_EQ(entries("daySelector"), 28);
    choose("monthSelector", 2); // March
    choose("daySelector", 30);  // the 31st
    // April has 30 days, so the 31st chosen in March is lowered to the 30th.
    choose("monthSelector", 3); // April
    EXPECT_EQ(field("daySelector"), "30");
    click("confirmButton");
    settle();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, QDateTime(QDate(2001, 4, 30), QTime(0, 0)));
}

TEST_F(PickersTest, TheYearListRunsFrom1990ToThisYearAndAnEarlierDateStaysShown) {
    SelectDateDialog d;
    d.initialDate = QDateTime::fromMSecsSinceEpoch(0);
    d.show();
    settle();
    EXPECT_EQ(field("yearSelector"), "1970");
    // Both ends count: from 1990 to 2024, say, there are 2024 - 1989 = 35 entries. The 1970 shown
    // above is not added to the list.
    EXPECT_EQ(entries("yearSelector"), QDate::currentDate().year() - 1989);
    // 1900 is divisible by 100 but not by 400 and so has no leap day; 2000 is divisible by 400 and
    // has one.
    EXPECT_EQ(SelectDateDialog::daysInMonth(1900, 2), 28);
    EXPECT_EQ(SelectDateDialog::daysInMonth(2024, 2), 29);
    EXPECT_EQ(SelectDateDialog::daysInMonth(2000, 2), 29);
}

TEST_F(PickersTest, Screenshots) {
    // The pickers are shown without a callback, as neither capture confirms a choice.
    captureBoth(
        QStringLiteral("date_picker"),
        [] {
            SelectDateDialog d;
            d.title = QStringLiteral("修改生日");
            d.initialDate = QDateTime(QDate(2000, 3, 1), QTime(0, 0));
            d.show();
        },
        {},
        [this] {
            EXPECT_EQ(field("yearSelector"), "2000");
            EXPECT_EQ(field("daySelector"), "1");
        });
    captureBoth(
        QStringLiteral("city_picker"),
        [] {
            SelectCityDialog d;
            d.title = QStringLiteral("修改城市");
            d.initialValue = QStringLiteral("浙江省-杭州市");
            d.show();
        },
        {},
        [this] {
            EXPECT_EQ(field("provinceSelector"), "浙江省");
            EXPECT_EQ(field("citySelector"), "杭州市");
        });
}
