#pragma once
// The state behind the person-name tab of the random-name dialog: the writer's choices, the
// names of the last run, the lengths the choices allow, a status line and a one-run notice.
// Typing is debounced by 250 ms and held while an input method composes; a run that a newer
// run or text change superseded, or that outlived its account session, leaves the state
// alone.
#include "pages/book/utils/person_name_generator.h"
#include "widget/text_editor_controller/text_editing_value.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ClockTimer;

// The editing value of one of the two name fields, composing range included (the view's
// field reports input-method preedit into it).
class PersonNameTextController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const TextEditingValue& value() const { return _value; }
    QString text() const { return _value.text; }
    bool isComposing() const { return _value.isComposing(); }
    void setValue(const TextEditingValue& value);
    // The text with the caret at its end and nothing composing.
    void setText(const QString& text);

Q_SIGNALS:
    void changed();

private:
    TextEditingValue _value;
};

class PersonNameLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMs = 250;

    explicit PersonNameLogic(QObject* parent = nullptr);
    ~PersonNameLogic() override;

    int country() const { return _country; }
    int gender() const { return _gender; }
    int surnameLength() const { return _surnameLength; }
    std::optional<int> fullLength() const { return _fullLength; }
    const QList<int>& lengths() const { return _lengths; }
    const QStringList& names() const { return _names; }
    bool isGenerating() const { return _isGenerating; }
    const std::optional<QString>& statusMessage() const { return _statusMessage; }
    const std::optional<QString>& notice() const { return _notice; }
    PersonNameTextController* surnameController() const { return _surnameController; }
    PersonNameTextController* givenNameController() const { return _givenNameController; }
    int runNumber() const { return _runNumber; }
    bool isDisposed() const { return _isDisposed; }

    bool hasCustomSurname() const;
    bool canSelectLength() const;

    // One run for the current choices.
    QCoro::Task<void> generate();
    // After the sign-in dialog closed: regenerates when the account session changed.
    QCoro::Task<void> refreshAccount();
    void onTextChanged();
    void selectCountry(int index);
    void selectGender(int index);
    void selectSurnameLength(int length);
    // False, changing nothing, for a length while signed out or one not in lengths.
    bool selectFullLength(std::optional<int> length);
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void _onInputValueChanged();
    static bool _isComposing(const PersonNameTextController* controller);
    bool _anyComposing() const;
    bool _reconcileAccount();
    void _notify();
    void _startGenerate();

    int _country = 0;
    int _gender = 0;
    int _surnameLength = 1;
    std::optional<int> _fullLength;
    QList<int> _lengths;
    QStringList _names;
    bool _isGenerating = false;
    std::optional<QString> _statusMessage;
    std::optional<QString> _notice;
    std::optional<QString> _pendingNotice;
    PersonNameTextController* _surnameController;
    PersonNameTextController* _givenNameController;
    int _runNumber = 0;
    bool _isDisposed = false;
    QString _lastSurnameText;
    QString _lastGivenNameText;
    bool _lastComposing = false;
    int _sessionGeneration;
    std::unique_ptr<ClockTimer> _debounce;
    std::unique_ptr<PersonNameRepository> _repository;
};
