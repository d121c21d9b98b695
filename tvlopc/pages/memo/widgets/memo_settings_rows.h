#pragma once
// The row controls of the memo settings: a section header, a note, a switch, a drop-down
// choice, a reset button and an action row. A control without its callback is drawn disabled
// and ignores input.
#include "widget/press_control.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class CustomSwitch;
class QLabel;

class MemoSettingsSectionHeader : public QWidget {
public:
    explicit MemoSettingsSectionHeader(const QString& title, QWidget* parent = nullptr);
    QString title() const { return _title; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _title;
};

class MemoSettingsNote : public QWidget {
public:
    explicit MemoSettingsNote(const QString& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* _label;
};

class MemoSettingsSwitch : public QWidget {
public:
    MemoSettingsSwitch(const QString& label, bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    QString label() const { return _label; }
    CustomSwitch* control() const { return _switch; }

private:
    QString _label;
    CustomSwitch* _switch;
};

class MemoSettingsChoice : public QWidget {
public:
    MemoSettingsChoice(const QString& id, const QString& label, const QStringList& options, int selectedIndex,
                       std::optional<QString> valueText, double width, std::function<void(int)> onSelected,
                       QWidget* parent = nullptr);
    QString id() const { return _id; }
    QString label() const { return _label; }
    QStringList options() const { return _options; }
    int selectedIndex() const { return _selectedIndex; }
    // What the box shows: valueText when given, else the selected option.
    QString valueText() const;
    bool isEnabled() const { return static_cast<bool>(_onSelected); }
    QWidget* box() const { return _box; }
    // Opens the drop-down list under the box (a click on an enabled box).
    void open();
    // What the list does with a chosen row: hands its index on, also the current one.
    void choose(int index) {
        if (_onSelected) _onSelected(index);
    }

private:
    QString _id;
    QString _label;
    QStringList _options;
    int _selectedIndex;
    std::optional<QString> _valueText;
    double _width;
    std::function<void(int)> _onSelected;
    QWidget* _box = nullptr;
};

class MemoSettingsReset : public PressableWidget {
public:
    MemoSettingsReset(const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
    QString label() const { return _label; }
    bool isEnabled() const { return static_cast<bool>(_onTap); }
    void tap() {
        if (_onTap) _onTap();
    }
    bool canPress() const override { return true; }
    void press() override { tap(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString _label;
    std::function<void()> _onTap;
    bool _hover = false;
};

class MemoSettingsAction : public PressableWidget {
public:
    MemoSettingsAction(const QString& title, const QString& value, std::function<void()> onTap, QWidget* parent = nullptr);
    QString title() const { return _title; }
    QString value() const { return _value; }
    bool isEnabled() const { return static_cast<bool>(_onTap); }
    void tap() {
        if (_onTap) _onTap();
    }
    bool canPress() const override { return true; }
    void press() override { tap(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString _title;
    QString _value;
    std::function<void()> _onTap;
    bool _hover = false;
};
