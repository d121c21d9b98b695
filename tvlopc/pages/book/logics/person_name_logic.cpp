/*
 * Builds lists of random names from two text fields and a few settings. Edits pass through
 * onTextChanged() and its debounce, while a changed setting calls generate() directly. Each of
 * these raises _runNumber, and after loading a run publishes only if its number is still the
 * latest. A change of account session drops the chosen full length and queues a notice, which the
 * next run takes over for display.
 */
#include "pages/book/logics/person_name_logic.h"

#include "data/account/account.h"
#include "platform/clock/clock.h"
#include "utils/log_util.h"

#include <QPointer>

namespace {

QString pnlDescribe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

void PersonNameTextController::setValue(const TextEditingValue& value) {
    // An equal value raises no signal, so setting the same text again starts nothing.
    if (value == _value) {
        return;
    }
    _value = value;
    Q_EMIT changed();
}

void PersonNameTextController::setText(const QString& text) {
    setValue(TextEditingValue::of(text, static_cast<int>(text.size())));
}

PersonNameLogic::PersonNameLogic(QObject* parent)
    : QObject(parent), _surnameController(new PersonNameTextController(this)),
      _givenNameController(new PersonNameTextController(this)),
      _sessionGeneration(Account::instance().sessionGeneration()),
      _repository(std::make_unique<PersonNameRepository>()) {
    connect(_surnameController, &PersonNameTextController::changed, this, &PersonNameLogic::_onInputValueChanged);
    connect(_givenNameController, &PersonNameTextController::changed, this, &PersonNameLogic::_onInputValueChanged);
}

PersonNameLogic::~PersonNameLogic() = default;

bool PersonNameLogic::hasCustomSurname() const {
    return !_surnameController->text().trimmed().isEmpty();
}

bool PersonNameLogic::canSelectLength() const {
    return Account::instance().isLogin();
}

void PersonNameLogic::_notify() {
    if (!_isDisposed) {
        Q_EMIT changed();
    }
}

// Dropping the task does not stop the work: a QCoro coroutine starts at once and runs on by itself
// after its first wait.
void PersonNameLogic::_startGenerate() {
    [[maybe_unused]] auto running = generate();
}

QCoro::Task<void> PersonNameLogic::generate() {
    if (_isDisposed) {
        co_return;
    }
    // Must come before the notice is taken below, because a session change found here may reset
    // the full length and queue that notice.
    _reconcileAccount();
    _debounce.reset();
    // The inputs are copied together with the run number, so the names match the settings at the
    // start even if the fields change during the load.
    const int run = ++_runNumber;
    const int generation = Account::instance().sessionGeneration();
    const int country = _country;
    const int gender = _gender;
    // The surname length applies to country 0 only; for the others no filter is passed.
    const std::optional<int> filter = country == 0 ? std::optional<int>(_surnameLength) : std::nullopt;
    const QString surname = _surnameController->text().trimmed();
    const QString givenName = _givenNameController->text().trimmed();
    _names.clear();
    _statusMessage.reset();
    // A queued notice lives for one run: the next run finds the queue empty and clears it.
    _notice = _pendingNotice;
    _pendingNotice.reset();
    // With both parts given there is nothing left to choose, so the run ends without loading. Its
    // raised number still makes an earlier load drop its names.
    if (!surname.isEmpty() && !givenName.isEmpty()) {
        _isGenerating = false;
        _lengths.clear();
        _statusMessage = QStringLiteral("不能同时指定姓氏和名字");
        _notify();
        co_return;
    }
    _isGenerating = true;
    _notify();

    QPointer<PersonNameLogic> self(this);
    PersonNameRepository::GeneratorPtr generator;
    std::exception_ptr error;
    try {
        QCoro::Task<PersonNameRepository::GeneratorPtr> loading = _repository->load(country, gender);
        generator = co_await std::move(loading);
    } catch (...) {
        error = std::current_exception();
    }
    // A newer run or edit owns _isGenerating and the lists by now, so an outdated run leaves
    // without touching them.
    if (!self || self->_isDisposed || self->_runNumber != run) {
        co_return;
    }
    // The session changed during the load, so this result is discarded and the run repeated under
    // the new one. During a composition the repeat goes through the debounce instead.
    if (Account::instance().sessionGeneration() != generation) {
        _reconcileAccount();
        if (_anyComposing()) {
            onTextChanged();
        } else {
            QCoro::Task<void> again = generate();
            co_await std::move(again);
        }
        co_return;
    }
    if (generator) {
        // The lengths depend on the text and filter, so the chosen one is checked before
        // generating. If 4 was chosen and only 2 and 3 are offered, the choice falls back to
        // random and the notice says so.
        _lengths = generator->availableLengths(givenName, surname, filter);
        if (_fullLength && !_lengths.contains(*_fullLength)) {
            _fullLength.reset();
            _notice = QStringLiteral("当前条件不支持原字数，已切换为随机");
        }
        _names = generator->generate(_fullLength, givenName, surname, filter);
        if (_names.isEmpty()) {
            _statusMessage = QStringLiteral("没有符合条件的名字，请调整设置");
        } else if (_names.size() < PersonNameGenerator::maxNames) {
            _statusMessage = QStringLiteral("当前条件下共有 %1 个名字").arg(_names.size());
        }
    } else {
        _lengths.clear();
        _statusMessage = QStringLiteral("名字加载失败，请点击生成重试");
        LogUtil::e(QStringLiteral("随机人名加载失败：") + pnlDescribe(error), std::nullopt, false);
    }
    _isGenerating = false;
    _notify();
}

// Old names go at once and the generating state is shown during the debounce already, though no
// run has started. The raised number voids a load in progress.
void PersonNameLogic::onTextChanged() {
    if (_isDisposed) {
        return;
    }
    _debounce.reset();
    ++_runNumber;
    _names.clear();
    _statusMessage.reset();
    _isGenerating = true;
    _notify();
    _debounce = Clock::instance().singleShot(debounceMs, [this] {
        // Nothing starts while a composition is open. Its end changes the composing state, which
        // calls onTextChanged() again and restarts the timer.
        if (!_anyComposing()) {
            _startGenerate();
        }
    });
}

void PersonNameLogic::_onInputValueChanged() {
    const bool composing = _anyComposing();
    const QString surname = _surnameController->text();
    const QString given = _givenNameController->text();
    if (surname == _lastSurnameText && given == _lastGivenNameText && composing == _lastComposing) {
        return;
    }
    _lastSurnameText = surname;
    _lastGivenNameText = given;
    _lastComposing = composing;
    onTextChanged();
}

bool PersonNameLogic::_isComposing(const PersonNameTextController* controller) {
    const TextRange& r = controller->value().composing;
    return r.start >= 0 && r.end >= 0 && r.start != r.end;
}

bool PersonNameLogic::_anyComposing() const {
    return _isComposing(_surnameController) || _isComposing(_givenNameController);
}

// Adopts the current session number at once, so a second call for the same change returns false.
// The notice is queued only if a length had been chosen and is lost.
bool PersonNameLogic::_reconcileAccount() {
    const int current = Account::instance().sessionGeneration();
    const bool changedSession = current != _sessionGeneration;
    _sessionGeneration = current;
    if (changedSession && _fullLength) {
        _fullLength.reset();
        _pendingNotice = QStringLiteral("登录状态已变更，字数已切换为随机");
    }
    return changedSession;
}

QCoro::Task<void> PersonNameLogic::refreshAccount() {
    if (_isDisposed) {
        co_return;
    }
    // Even in an unchanged session listeners are told, since canSelectLength() reads the login
    // state live.
    if (!_reconcileAccount()) {
        _notify();
        co_return;
    }
    if (_anyComposing()) {
        onTextChanged();
        co_return;
    }
    QCoro::Task<void> running = generate();
    co_await std::move(running);
}

void PersonNameLogic::selectCountry(int index) {
    _country = index;
    _startGenerate();
}

void PersonNameLogic::selectGender(int index) {
    _gender = index;
    _startGenerate();
}

void PersonNameLogic::selectSurnameLength(int length) {
    _surnameLength = length;
    _startGenerate();
}

bool PersonNameLogic::selectFullLength(std::optional<int> length) {
    if (_isDisposed) {
        return false;
    }
    // Random, passed as no value, is open to everyone. A fixed length needs a login and must be
    // among those the last run offered.
    if (length && (!canSelectLength() || !_lengths.contains(*length))) {
        return false;
    }
    _fullLength = length;
    // The user has just chosen again, so a notice about the earlier choice being reset would be
    // out of date.
    _pendingNotice.reset();
    _startGenerate();
    return true;
}

void PersonNameLogic::dispose() {
    if (_isDisposed) {
        return;
    }
    _isDisposed = true;
    // A run still waiting for its load sees the disposal and ends without publishing names.
    ++_runNumber;
    _debounce.reset();
    // Without arguments this drops every receiver of the controller's signals, not just this
    // object's own slot.
    _surnameController->disconnect();
    _givenNameController->disconnect();
    disconnect(this, &PersonNameLogic::changed, nullptr, nullptr);
}
