#pragma once
// The two row views of the random-name panels: a label with option chips that wrap onto
// further lines, and a label with a one-line text field of at most 10 characters.
#include <QStringList>
#include <QWidget>
#include <functional>

class CenteredSingleLineTextField;
class MouseHover;
class QLabel;
class QLineEdit;

// The label column shared by both rows, so that controls and hints line up.
inline constexpr int randomNameLabelWidth = 40;

class SettingSingleSelectionWidget : public QWidget {
public:
    SettingSingleSelectionWidget(QString label, QStringList options, int selectedIndex,
                                 std::function<void(int)> onChanged, bool enabled = true,
                                 QWidget* parent = nullptr);
    void setSelectedIndex(int index);
    void setRowEnabled(bool enabled);
    int selectedIndex() const { return _selected; }
    bool rowEnabled() const { return _enabled; }
    // The chip shown as selected, -1 when none (a disabled row shows none).
    int shownSelection() const { return _enabled ? _selected : -1; }
    MouseHover* chip(int index) const { return _chips.value(index); }

private:
    void restyle();

    QString _label;
    QStringList _options;
    int _selected;
    std::function<void(int)> _onChanged;
    bool _enabled;
    QList<MouseHover*> _chips;
};

class SettingTextFieldWidget : public QWidget {
public:
    SettingTextFieldWidget(QString label, QString hint, std::function<void()> onSubmit = {},
                           QWidget* parent = nullptr);
    QLineEdit* edit() const;
    void setHint(const QString& hint);

private:
    CenteredSingleLineTextField* _field;
};

// A muted small note aligned with the controls of the rows.
QWidget* randomNameHint(const QString& text, QWidget* parent);
