#pragma once
// The calling-code button in front of a phone-number field, and the searchable picker it
// opens: the fixed list of choices, matched by name, code or keywords, with a custom code of
// one to four digits offered when no choice has it.
#include "utils/phone_number_util.h"
#include "widget/press_control.h"

#include <QList>
#include <QWidget>
#include <functional>

class MouseHover;

// For the keyboard and a reader a combo box whose value is the code; Enter, Space or Down open
// the picker.
class CountryCodeButton : public PressableWidget {
public:
    static constexpr const char* pickerTag = "country_code_picker_dialog";

    CountryCodeButton(CountryCodeOption option, std::function<void(const CountryCodeOption&)> onChanged,
                      QWidget* parent = nullptr);

    const CountryCodeOption& option() const { return _option; }
    void setOption(const CountryCodeOption& option);
    void setOnChanged(std::function<void(const CountryCodeOption&)> onChanged) {
        _onChanged = std::move(onChanged);
    }
    void setButtonEnabled(bool enabled);
    bool isButtonEnabled() const { return _enabled; }
    // Opens the picker (what a click does while enabled).
    void selectCountry();
    bool canPress() const override { return true; }
    void press() override { selectCountry(); }
    bool isActionDisabled() const override { return !_enabled; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    CountryCodeOption _option;
    std::function<void(const CountryCodeOption&)> _onChanged;
    bool _enabled = true;
};

class CountryCodePicker {
public:
    // The choices shown for a search text, in list order, with the custom code on top.
    static QList<CountryCodeOption> filter(const QString& query);
    // Opens the picker over the current choice; onPicked runs after it has closed.
    static void show(const CountryCodeOption& current,
                     std::function<void(const CountryCodeOption&)> onPicked);
};
