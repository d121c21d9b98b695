/*
 * Gives key presses a sound while a registered focus node has the focus. An application-wide event
 * filter receives window key presses and input method events; the latter are turned into key
 * presses, and both meet in _handleKeyEvent, which picks a file from the current sound set and
 * plays it on the pool. initialize fills the sets and installs the filter, and setupSoundConfig
 * chooses the set and switches the sounds on, so both have to run before a key is heard.
 */
#include "services/sound/keyboard_sound_manager.h"

#include "utils/log_util.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QRandomGenerator>
#include <QSet>
#include <QWindow>

#include <utility>

namespace {
// Bit 32 lies just above the 32 bits of a Qt key code, so the flag cannot collide with a key.
constexpr SoundKeyIdentity soundKeypadFlag = SoundKeyIdentity(1) << 32;

// _initSoundSet picks entries by position, 0 for Backspace and 1 for Return, so the order matters.
// The keypad's Enter is a different Qt key and is not matched here.
QList<QPair<SoundKeyIdentity, QString>> editingTrio() {
    return {{KeyboardSoundManager::keyIdentity(Qt::Key_Backspace), QStringLiteral("Backspace.wav")},
            {KeyboardSoundManager::keyIdentity(Qt::Key_Return), QStringLiteral("Enter.wav")},
            {KeyboardSoundManager::keyIdentity(Qt::Key_Space), QStringLiteral("Space.wav")}};
}

// Names run from 1.wav to n.wav; a count of 0 gives an empty list, which means no fallback sound.
QStringList numberedSounds(int n) {
    QStringList files;
    for (int i = 1; i <= n; ++i) {
        files << QString::number(i) + QStringLiteral(".wav");
    }
    return files;
}

SoundSet makeSoundSet(const QString& name, QList<QPair<SoundKeyIdentity, QString>> keys, int randomCount) {
    SoundSet set;
    set.name = name;
    set.folder = KeyboardSoundManager::soundSetFolders().value(name);
    set.keySounds = std::move(keys);
    set.randomSounds = numberedSounds(randomCount);
    return set;
}

// Only the keypad modifier is kept, and a key without a portable name is shown by its code in
// hexadecimal.
QString soundKeyDescription(const QKeyEvent& event) {
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    const QKeyCombination combination(keypad ? Qt::KeypadModifier : Qt::NoModifier, Qt::Key(event.key()));
    const QString text = QKeySequence(combination).toString(QKeySequence::PortableText);
    return text.isEmpty() ? QStringLiteral("0x") + QString::number(event.key(), 16) : text;
}
}  // namespace

std::optional<QString> SoundSet::keySound(SoundKeyIdentity key) const {
    for (const auto& [k, file] : keySounds) {
        if (k == key) {
            return file;
        }
    }
    return std::nullopt;
}

// Lists each file once even if several keys share it, so a preload does not ask for it twice.
QStringList SoundSet::files() const {
    QStringList out;
    for (const auto& entry : keySounds) {
        if (!out.contains(entry.second)) {
            out << entry.second;
        }
    }
    for (const QString& f : randomSounds) {
        if (!out.contains(f)) {
            out << f;
        }
    }
    return out;
}

// For the folder "muyu" and the file "1.wav" this gives "sounds/muyu/1.wav".
QString SoundSet::assetOf(const QString& file) const {
    return QStringLiteral("sounds/") + folder + QLatin1Char('/') + file;
}

KeyboardSoundManager& KeyboardSoundManager::instance() {
    // Allocated once and not deleted, so its destructor does not run among the static objects at
    // exit.
    static KeyboardSoundManager* m = new KeyboardSoundManager();
    return *m;
}

namespace {
// Nobody waits on a key's sound: its end wakes nobody.
SoundEffectPoolOptions keyboardPoolOptions(SoundEffectPoolOptions options = {}) {
    options.quietEnds = true;
    return options;
}
}  // namespace

KeyboardSoundManager::KeyboardSoundManager()
    : _pool(std::make_unique<SoundEffectPool>(QStringLiteral("键盘音效"), keyboardPoolOptions())) {}

// The cast to quint32 keeps the upper half clear for the flag. Key_5 is 0x35 on the main keys and
// 0x100000035 on the keypad.
SoundKeyIdentity KeyboardSoundManager::keyIdentity(int qtKey, bool keypad) {
    return static_cast<SoundKeyIdentity>(static_cast<quint32>(qtKey)) | (keypad ? soundKeypadFlag : 0);
}

// _initSoundSet addresses these names by index, so a new or moved name needs the matching change
// there and an entry in soundSetFolders.
const QStringList& KeyboardSoundManager::soundSetNames() {
    static const QStringList names = {
        QStringLiteral("钢琴"),     QStringLiteral("泉水"),          QStringLiteral("水滴"),
        QStringLiteral("剑气"),     QStringLiteral("木鱼"),          QStringLiteral("打字机"),
        QStringLiteral("爆裂鼓手"), QStringLiteral("机械键盘1"),     QStringLiteral("机械键盘2"),
        QStringLiteral("机械键盘3"), QStringLiteral("Cherry_G80_3000"), QStringLiteral("Cherry_G80_3494"),
    };
    return names;
}

const QHash<QString, QString>& KeyboardSoundManager::soundSetFolders() {
    static const QHash<QString, QString> folders = {
        {QStringLiteral("钢琴"), QStringLiteral("gangqin")},
        {QStringLiteral("泉水"), QStringLiteral("quanshui")},
        {QStringLiteral("水滴"), QStringLiteral("shuidi")},
        {QStringLiteral("剑气"), QStringLiteral("jianqi")},
        {QStringLiteral("木鱼"), QStringLiteral("muyu")},
        {QStringLiteral("打字机"), QStringLiteral("daziji")},
        {QStringLiteral("爆裂鼓手"), QStringLiteral("baoliegushou")},
        {QStringLiteral("机械键盘1"), QStringLiteral("jixie1")},
        {QStringLiteral("机械键盘2"), QStringLiteral("jixie2")},
        {QStringLiteral("机械键盘3"), QStringLiteral("jixie3")},
        {QStringLiteral("Cherry_G80_3000"), QStringLiteral("Cherry_G80_3000")},
        {QStringLiteral("Cherry_G80_3494"), QStringLiteral("Cherry_G80_3494")},
    };
    return folders;
}

void KeyboardSoundManager::_initSoundSet() {
    QList<QPair<SoundKeyIdentity, QString>> piano = editingTrio();
    const QList<QPair<int, const char*>> punctuation = {
        {Qt::Key_Comma, "Comma.wav"},         {Qt::Key_Semicolon, "Semicolon.wav"},
        {Qt::Key_Slash, "Slash.wav"},         {Qt::Key_Period, "Period.wav"},
        {Qt::Key_Apostrophe, "QuoteSingle.wav"}, {Qt::Key_BracketLeft, "BracketLeft.wav"},
        {Qt::Key_BracketRight, "BracketRight.wav"},
    };
    for (const auto& [key, file] : punctuation) {
        piano.append({keyIdentity(key), QString::fromLatin1(file)});
    }
    // The codes from Key_A to Key_Z equal the ASCII capitals, so the code itself gives the file
    // name, such as "A.wav".
    for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) {
        piano.append({keyIdentity(key), QString(QChar(key)) + QStringLiteral(".wav")});
    }
    QList<QPair<SoundKeyIdentity, QString>> typewriter = editingTrio();
    typewriter.append({keyIdentity(Qt::Key_Up), QStringLiteral("Up.wav")});
    typewriter.append({keyIdentity(Qt::Key_Down), QStringLiteral("Down.wav")});
    const QList<QPair<SoundKeyIdentity, QString>> trio = editingTrio();
    const QList<QPair<SoundKeyIdentity, QString>> enterOnly = {trio[1]};
    const QList<QPair<SoundKeyIdentity, QString>> backspaceEnter = {trio[0], trio[1]};

    const QStringList& names = soundSetNames();
    // The last argument is the number of random files for keys without their own sound. The first
    // set has none, so a digit is silent there; a set with an empty key list plays a random file
    // for every key.
    _soundSets = {
        makeSoundSet(names[0], piano, 0),        makeSoundSet(names[1], enterOnly, 8),
        makeSoundSet(names[2], {}, 1),           makeSoundSet(names[3], trio, 6),
        makeSoundSet(names[4], backspaceEnter, 1), makeSoundSet(names[5], typewriter, 5),
        makeSoundSet(names[6], trio, 4),         makeSoundSet(names[7], {}, 5),
        makeSoundSet(names[8], trio, 3),         makeSoundSet(names[9], trio, 4),
        makeSoundSet(names[10], {}, 5),          makeSoundSet(names[11], trio, 3),
    };
}

// May be called again: each half is done only once. If no application object exists yet, the
// filter is left for a later call.
void KeyboardSoundManager::initialize() {
    if (!_installed) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->installEventFilter(this);
            _installed = true;
        }
    }
    if (_soundSets.isEmpty()) {
        _initSoundSet();
    }
}

// The filter goes first and the sounds are switched off before the wait, so no key starts a sound
// while the pool is being disposed.
QCoro::Task<void> KeyboardSoundManager::shutdown() {
    if (_installed) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeEventFilter(this);
        }
        _installed = false;
    }
    _enabled = false;
    _focusNodes.clear();
    CompletionSignal::Awaiter disposed = CompletionSignal::wait(_pool->dispose());
    co_await disposed;
}

void KeyboardSoundManager::setupSoundConfig(bool enabled, const QString& setName, double volume, double playbackRate) {
    // Both comparisons need the old values, so they are taken before the fields are overwritten.
    const bool wasEnabled = _enabled;
    const bool setChanged = setName != _setName;
    _enabled = enabled;
    _setName = setName;
    _volume = volume;
    _playbackRate = playbackRate;
    // Files are preloaded when the sounds are switched on or when the set changes while they are
    // on. A new volume or rate alone only updates the fields, which _playFile reads at the next
    // key.
    if (!enabled || (wasEnabled && !setChanged)) {
        return;
    }
    // Before initialize has filled the sets no name matches, and nothing is preloaded.
    const SoundSet* set = currentSoundSet();
    if (!set) {
        return;
    }
    QStringList assets;
    for (const QString& file : set->files()) {
        assets << set->assetOf(file);
    }
    ++_preloadsStarted;
    [[maybe_unused]] QCoro::Task<void> preloading = _pool->preload(assets);
}

// Plays a sample whether or not the sounds are enabled: the first random file, or else the first
// key's file.
void KeyboardSoundManager::testPlaySound() {
    const SoundSet* set = currentSoundSet();
    if (!set) {
        LogUtil::w(QStringLiteral("播放音效异常，匹配音效集失败，soundSetName=") + _setName);
        return;
    }
    const QString file = !set->randomSounds.isEmpty() ? set->randomSounds.first()
                         : !set->keySounds.isEmpty()  ? set->keySounds.first().second
                                                      : QString();
    if (file.isEmpty()) {
        LogUtil::d(QStringLiteral("播放音效失败，未匹配到合适音效文件，soundSetName=") + _setName);
        return;
    }
    _playFile(*set, file);
}

// The nodes are not owned. _handleKeyEvent calls into each one, so a node has to be removed before
// it is destroyed.
void KeyboardSoundManager::addFocusNode(const KeyboardFocusNode* node) {
    if (node && !_focusNodes.contains(node)) {
        _focusNodes.append(node);
    }
}

void KeyboardSoundManager::removeFocusNode(const KeyboardFocusNode* node) {
    _focusNodes.removeAll(node);
}

// The pointer goes into _soundSets and holds only until that list is changed or cleared.
const SoundSet* KeyboardSoundManager::currentSoundSet() const {
    for (const SoundSet& set : _soundSets) {
        if (set.name == _setName) {
            return &set;
        }
    }
    return nullptr;
}

bool KeyboardSoundManager::eventFilter(QObject* watched, QEvent* event) {
    // A key event reaches the window first, then the focused widget (and its parents): taking
    // it at the window sees each press once.
    if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        // A key held down sounds once, not on every repeat.
        if (!key->isAutoRepeat()) {
            _handleKeyEvent(*key, static_cast<const QWindow*>(watched)->isActive());
        }
    } else if (event->type() == QEvent::InputMethod && watched == QGuiApplication::focusObject()) {
        // The keys an input method takes never reach the window: its events to the focused
        // field stand for them.
        _handleInputMethodEvent(*static_cast<const QInputMethodEvent*>(event), watched);
    }
    // The event is only observed; returning true would keep it from its receiver.
    return false;
}

void KeyboardSoundManager::_handleInputMethodEvent(const QInputMethodEvent& event, QObject* target) {
    const QString& preedit = event.preeditString();
    // Text left from another field must not be compared with this one's, or the first letter here
    // could look like a deletion.
    if (target != _imeTarget) {
        _imeTarget = target;
        _imePreedit.clear();
    }
    // An event that repeats the same preedit and commits nothing, such as a cursor move, makes no
    // sound.
    const bool changed = preedit != _imePreedit || !event.commitString().isEmpty();
    const QString previous = std::exchange(_imePreedit, preedit);
    if (!changed) {
        return;
    }
    // The key the writer pressed, as far as the event tells it: a letter added to the preedit,
    // Backspace for one taken off, Space for a pick.
    int key = Qt::Key_unknown;
    // The commit is tested first because it usually empties the preedit too, which would otherwise
    // pass for Backspace.
    if (!event.commitString().isEmpty()) {
        key = Qt::Key_Space;
    } else if (preedit.size() > previous.size() && preedit.startsWith(previous)) {
        const QChar c = preedit.back().toUpper();
        // An ASCII letter in upper case has the same value as its Qt key: "n" becomes 0x4E, Key_N.
        // Other characters stay Key_unknown, which has no sound of its own and gets a random one
        // if the set has any.
        key = c.unicode() < 0x80 && c.isPrint() ? c.unicode() : Qt::Key_unknown;
    } else if (preedit.size() < previous.size()) {
        key = Qt::Key_Backspace;
    }
    const QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // There may be no focus window; that counts as inactive and stays silent.
    const QWindow* window = QGuiApplication::focusWindow();
    _handleKeyEvent(press, window && window->isActive());
}

// A sound needs the switch on, at least one registered node with focus and an active window. The
// key's own file wins over a random one.
void KeyboardSoundManager::_handleKeyEvent(const QKeyEvent& event, bool windowActive) {
    if (!_enabled) {
        return;
    }
    const bool focused = std::any_of(_focusNodes.begin(), _focusNodes.end(),
                                     [](const KeyboardFocusNode* n) { return n->hasFocus(); });
    if (!focused) {
        return;
    }
    try {
        if (!windowActive || !_enabled) {
            return;
        }
        const SoundSet* set = currentSoundSet();
        if (!set) {
            LogUtil::w(QStringLiteral("播放音效异常，匹配音效集失败，soundSetName=") + _setName);
            return;
        }
        const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
        // The sets are built without the keypad flag, so a key pressed on the keypad matches no
        // entry and falls through to the random files.
        std::optional<QString> file = set->keySound(keyIdentity(event.key(), keypad));
        if (!file && !set->randomSounds.isEmpty()) {
            // bounded(n) gives 0 to n - 1, so the list has to be non-empty, as the condition above
            // ensures.
            file = set->randomSounds.at(QRandomGenerator::global()->bounded(set->randomSounds.size()));
        }
        if (!file) {
            LogUtil::d(QStringLiteral("播放音效失败，未匹配到合适音效文件，soundSetName=") + _setName +
                       QStringLiteral("，key=") + soundKeyDescription(event));
            return;
        }
        _playFile(*set, *file);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("处理键盘音效失败: ") + QString::fromUtf8(e.what()));
    }
}

void KeyboardSoundManager::_playFile(const SoundSet& set, const QString& file) {
    // The sound goes on after the task handle is dropped, so typing does not wait for it.
    [[maybe_unused]] QCoro::Task<void> playing = _pool->play(set.assetOf(file), _volume, _playbackRate);
}

// Returns to the state before initialize, which has to run again to fill the sets and install the
// filter. The old pool is disposed before it is replaced, and quietEnds is set on the new one
// whatever the options say.
void KeyboardSoundManager::resetForTesting(SoundEffectPoolOptions options) {
    if (_installed) {
        QCoreApplication::instance()->removeEventFilter(this);
        _installed = false;
    }
    _enabled = false;
    _setName.clear();
    _volume = 1.0;
    _playbackRate = 1.0;
    _focusNodes.clear();
    _imeTarget = nullptr;
    _imePreedit.clear();
    _soundSets.clear();
    _pool->dispose();
    _pool = std::make_unique<SoundEffectPool>(QStringLiteral("键盘音效"), keyboardPoolOptions(std::move(options)));
}
