#pragma once
// One field of an activity's registration form, of the kind the server names: a multi-line
// box, option chips (one or many), or a one-line field that lets only its kind's characters in.
// It reports every change as typed; value() is what would be sent, validate() says what is wrong.
#include "entity/youth/youth_right_records.h"
#include "extension/json_util.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class YouthDesktopAction;

class YouthActivityFieldInput : public QWidget {
    Q_OBJECT
public:
    YouthActivityFieldInput(YouthActivityFieldEntity field, std::function<void(const Json&)> onChanged,
                            const Json& initial, bool last, bool enabled, QWidget* parent = nullptr);

    const YouthActivityFieldEntity& field() const { return _field; }
    // Texts trimmed; the chosen option or null; the chosen options in the order they were chosen.
    Json value() const;
    // The first rule the value breaks, shown under the field; none when it passes.
    std::optional<QString> validate();
    const std::optional<QString>& shownError() const { return _error; }
    static std::optional<QString> errorFor(const YouthActivityFieldEntity& field, const Json& value);
    static bool isEmptyValue(const Json& value);

    QLineEdit* lineEdit() const { return _line; }
    QPlainTextEdit* textBox() const { return _box; }
    QList<YouthDesktopAction*> options() const { return _chips; }

Q_SIGNALS:
    void submitted(bool last);

private:
    void _changed(const Json& value);
    void _showError(std::optional<QString> error);
    void _toggle(const QString& option);
    QWidget* _option(const QString& option);

    YouthActivityFieldEntity _field;
    std::function<void(const Json&)> _onChanged;
    QStringList _selected;
    QLineEdit* _line = nullptr;
    QPlainTextEdit* _box = nullptr;
    QList<YouthDesktopAction*> _chips;
    QLabel* _errorLabel = nullptr;
    std::optional<QString> _error;
    bool _enabled;
};
