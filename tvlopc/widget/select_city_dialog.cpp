/*
 * Builds a picker with a province field and a city field and shows it as an overlay. The fields'
 * callbacks and the confirm handler share one CityChoice, so a pick in either field is what
 * confirming reads. Picking a province resets the city and repaints the city field; confirming
 * joins the two with "-".
 */
#include "widget/select_city_dialog.h"

#include "utils/city_util.h"
#include "widget/dialog_frame.h"
#include "widget/selector_field.h"

#include <QHBoxLayout>
#include <QPointer>
#include <memory>

namespace {
// Held by shared_ptr because the callbacks go on using it after buildContent() has returned.
struct CityChoice {
    QString province;
    QString city;
};

QWidget* buildContent(const SelectCityDialog& d) {
    const CityUtil& table = CityUtil::instance();
    auto choice = std::make_shared<CityChoice>();
    if (!table.provinceList().isEmpty()) {
        choice->province = table.provinceList().first();
        const QStringList cities = table.getCityList(choice->province);
        choice->city = cities.isEmpty() ? QString() : cities.first();
    }
    if (!d.initialValue.isEmpty() && d.initialValue.contains(QLatin1Char('-'))) {
        // "A-B" gives province "A" and city "B"; in "A-B-C" the third piece is dropped. The names
        // are not checked against the table: for an unknown one indexOf gives -1, so no entry is
        // selected.
        const QStringList pieces = d.initialValue.split(QLatin1Char('-'));
        choice->province = pieces.value(0);
        choice->city = pieces.value(1);
    }

    auto onConfirm = d.onConfirm;
    const PickerFrame frame = PickerFrame::build(QStringLiteral("selectCityDialog"), d.title, [choice, onConfirm] {
        if (onConfirm) {
            onConfirm(choice->province + QLatin1Char('-') + choice->city);
        }
    });
    QWidget* area = frame.fields->parentWidget();
    SelectorField::Source province;
    province.text = [choice] { return choice->province; };
    province.options = [] { return CityUtil::instance().provinceList(); };
    province.selected = [choice] {
        return int(CityUtil::instance().provinceList().indexOf(choice->province));
    };
    // The city field repaints with the new province's first city.
    auto cityView = std::make_shared<QPointer<SelectorField>>();
    // The city field does not exist yet, so the handler captures a shared slot that is filled in
    // further down. The QPointer in it turns null if the field is destroyed.
    province.onSelected = [choice, cityView](int i) {
        const CityUtil& t = CityUtil::instance();
        choice->province = t.provinceList().value(i);
        const QStringList cities = t.getCityList(choice->province);
        choice->city = cities.isEmpty() ? QString() : cities.first();
        if (*cityView) {
            (*cityView)->update();
        }
    };
    SelectorField::Source city;
    city.text = [choice] { return choice->city; };
    // Asked for at each opening, so the list follows the province picked last.
    city.options = [choice] { return CityUtil::instance().getCityList(choice->province); };
    city.selected = [choice] {
        return int(CityUtil::instance().getCityList(choice->province).indexOf(choice->city));
    };
    city.onSelected = [choice](int i) {
        choice->city = CityUtil::instance().getCityList(choice->province).value(i);
    };
    auto* provinceField = new SelectorField(std::move(province), false, area);
    provinceField->setObjectName(QStringLiteral("provinceSelector"));
    auto* cityField = new SelectorField(std::move(city), false, area);
    cityField->setObjectName(QStringLiteral("citySelector"));
    *cityView = cityField;
    frame.fields->addWidget(provinceField, 1);
    frame.fields->addWidget(cityField, 1);

    return frame.card;
}
} // namespace

void SelectCityDialog::show() const {
    // The builder owns a copy, so the dialog object may be a temporary.
    const SelectCityDialog copy = *this;
    PickerFrame::show([copy] { return buildContent(copy); });
}
