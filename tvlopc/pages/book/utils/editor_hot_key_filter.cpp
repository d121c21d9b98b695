/*
 * Watches key events across the application and turns matching combinations into editor actions
 * while an editor is registered. eventFilter picks the events, matches compares a press with the
 * combinations from settings or defaults, and handleKeyPress starts a sync itself or calls the
 * registered handler. The handler's presence is the on/off switch: registerEditor sets it,
 * unregisterEditor clears it, and the event filter stays installed after that. Combinations are
 * looked up at each press, so a stored change needs no new registration.
 */
#include "pages/book/utils/editor_hot_key_filter.h"

#include "extension/json_util.h"
#include "utils/hive_util.h"
#include "utils/log_util.h"
#include "utils/sync_util.h"

#include <QApplication>
#include <QKeyEvent>

namespace {
// Leaves out the keypad flag, so a digit on the keypad matches the same digit in the top row.
constexpr Qt::KeyboardModifiers relevantModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// These names end up in the settings keys; changing one cuts the link to combinations stored
// before.
const char* typeName(EditorHotKeyType type) {
    switch (type) {
    case EditorHotKeyType::sync:
        return "sync";
    case EditorHotKeyType::undo:
        return "undo";
    case EditorHotKeyType::redo:
        return "redo";
    case EditorHotKeyType::intent:
        return "intent";
    case EditorHotKeyType::currentChapterFindReplace:
        return "currentChapterFindReplace";
    case EditorHotKeyType::fullBookFindReplace:
        return "fullBookFindReplace";
    case EditorHotKeyType::format:
        return "format";
    case EditorHotKeyType::immersiveMode:
        return "immersiveMode";
    }
    return "";
}

// Command and Control are both Ctrl here; caps lock and fn cannot be told apart by Qt.
std::optional<Qt::KeyboardModifier> modifierNamed(const QString& name) {
    if (name == QLatin1String("meta") || name == QLatin1String("control")) {
        return Qt::ControlModifier;
    }
    if (name == QLatin1String("alt")) {
        return Qt::AltModifier;
    }
    if (name == QLatin1String("shift")) {
        return Qt::ShiftModifier;
    }
    return std::nullopt;
}

// The physical keys a combination can name, by USB HID usage code.
int keyForUsage(qint64 usage) {
    if (usage >= 0x04 && usage <= 0x1D) {
        // Both ranges run in the same order, so the offset carries over: 0x16 is 18 past 0x04 and
        // gives Key_S.
        return Qt::Key_A + int(usage - 0x04);
    }
    if (usage >= 0x1E && usage <= 0x26) {
        return Qt::Key_1 + int(usage - 0x1E);
    }
    if (usage >= 0x3A && usage <= 0x45) {
        return Qt::Key_F1 + int(usage - 0x3A);
    }
    switch (usage) {
    // In usage codes 0 follows 9, whereas Qt::Key_0 comes before Qt::Key_1, so it cannot join the
    // range above.
    case 0x27:
        return Qt::Key_0;
    case 0x28:
        return Qt::Key_Return;
    case 0x2B:
        return Qt::Key_Tab;
    case 0x2C:
        return Qt::Key_Space;
    default:
        return 0;
    }
}

// The older form names the key: a letter, a digit, or one of a few names.
int keyForName(const QString& name) {
    if (name.size() == 1 && name[0].isLetterOrNumber()) {
        return QKeySequence::fromString(name.toUpper())[0].key();
    }
    const QString lower = name.toLower();
    // "KeyS" is cut to "s" and goes through the single-character case above; the length test
    // limits the recursion to one step.
    if (lower.startsWith(QLatin1String("key")) && lower.size() == 4) {
        return keyForName(lower.mid(3));
    }
    if (lower.startsWith(QLatin1String("digit")) && lower.size() == 6) {
        return keyForName(lower.mid(5));
    }
    if (lower == QLatin1String("tab")) {
        return Qt::Key_Tab;
    }
    if (lower == QLatin1String("space")) {
        return Qt::Key_Space;
    }
    if (lower == QLatin1String("enter")) {
        return Qt::Key_Return;
    }
    return 0;
}

// Key events report Shift+Tab as Backtab and keypad digits with a keypad flag.
int normalizedKey(int key) {
    // Shift stays in the modifiers, so Shift+Tab becomes Tab with Shift and does not match the
    // plain Tab default of intent.
    return key == Qt::Key_Backtab ? Qt::Key_Tab : key;
}
} // namespace

EditorHotKeyFilter& EditorHotKeyFilter::instance() {
    // Created on first use and never deleted, so no destructor runs for it at exit.
    static EditorHotKeyFilter* filter = new EditorHotKeyFilter();
    return *filter;
}

QString EditorHotKeyFilter::settingsKey(EditorHotKeyType type) {
    return QStringLiteral("hotkey_") + QString::fromLatin1(typeName(type));
}

EditorKeyCombo EditorHotKeyFilter::defaultCombo(EditorHotKeyType type) {
    switch (type) {
    case EditorHotKeyType::sync:
        return {Qt::Key_S, Qt::ControlModifier};
    case EditorHotKeyType::undo:
        return {Qt::Key_Z, Qt::ControlModifier};
    case EditorHotKeyType::redo:
        return {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier};
    case EditorHotKeyType::intent:
        return {Qt::Key_Tab, Qt::NoModifier};
    case EditorHotKeyType::currentChapterFindReplace:
        return {Qt::Key_F, Qt::ControlModifier};
    case EditorHotKeyType::fullBookFindReplace:
        return {Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier};
    case EditorHotKeyType::format:
        return {Qt::Key_L, Qt::ControlModifier};
    case EditorHotKeyType::immersiveMode:
        return {Qt::Key_K, Qt::ControlModifier};
    }
    return {};
}

std::optional<EditorKeyCombo> EditorHotKeyFilter::parseCombo(const QString& json) {
    const std::optional<Json> parsed = JsonUtil::tryParse(json);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const Json& o = *parsed;
    EditorKeyCombo combo;
    // An object under "key" wins even when its usage code is missing or unknown; keyCode is then
    // not tried and the combination is rejected.
    if (o.contains("key") && o["key"].is_object()) {
        const Json& k = o["key"];
        if (k.contains("usageCode") && k["usageCode"].is_number_integer()) {
            combo.key = keyForUsage(k["usageCode"].get<qint64>());
        }
    } else if (o.contains("keyCode") && o["keyCode"].is_string()) {
        combo.key = keyForName(QString::fromStdString(o["keyCode"].get<std::string>()));
    }
    if (combo.key == 0) {
        return std::nullopt;
    }
    if (o.contains("modifiers") && o["modifiers"].is_array()) {
        for (const Json& m : o["modifiers"]) {
            if (!m.is_string()) {
                continue;
            }
            const auto mod = modifierNamed(QString::fromStdString(m.get<std::string>()));
            // The whole combination is rejected because dropping the unknown modifier could leave
            // a bare key that fires during normal typing.
            if (!mod) {
                return std::nullopt; // a modifier this keyboard layer cannot see
            }
            combo.modifiers |= *mod;
        }
    }
    return combo;
}

EditorKeyCombo EditorHotKeyFilter::comboFor(EditorHotKeyType type) {
    if (HiveUtil::isInitialized()) {
        const QString stored = HiveUtil().getString(settingsKey(type));
        // Blank or unreadable text falls through to the default combination of the type.
        if (!stored.trimmed().isEmpty()) {
            if (const auto combo = parseCombo(stored)) {
                return *combo;
            }
        }
    }
    return defaultCombo(type);
}

Qt::KeyboardModifier EditorHotKeyFilter::quickInputModifier() {
    if (HiveUtil::isInitialized()) {
        if (const auto mod =
                modifierNamed(HiveUtil().getString(QStringLiteral("hotkey_quick_input_modifier")))) {
            return *mod;
        }
    }
    return Qt::ControlModifier;
}

void EditorHotKeyFilter::registerEditor(int quickInputCount, Handler handler) {
    // One editor at a time: a new registration replaces the old handler.
    unregisterEditor();
    LogUtil::d(QStringLiteral("注册编辑器热键"));
    _handler = std::move(handler);
    // The upper limit equals the length of the digits table in matches, which is indexed up to
    // this count.
    _quickInputCount = std::clamp(quickInputCount, 0, 10);
    // The flag prevents repeated installation; without an application object yet, the next
    // registration tries again.
    if (!_installed && qApp) {
        qApp->installEventFilter(this);
        _installed = true;
    }
}

void EditorHotKeyFilter::unregisterEditor() {
    if (_handler) {
        LogUtil::d(QStringLiteral("卸载编辑器内的快捷键"));
    }
    _handler = nullptr;
    _quickInputCount = 0;
}

QList<EditorHotKeyFilter::Match> EditorHotKeyFilter::matches(int key, Qt::KeyboardModifiers modifiers) const {
    QList<Match> out;
    const EditorKeyCombo pressed{normalizedKey(key), modifiers & relevantModifiers};
    // Every type whose combination matches acts, in the registration order.
    for (EditorHotKeyType type :
         {EditorHotKeyType::sync, EditorHotKeyType::undo, EditorHotKeyType::redo, EditorHotKeyType::intent}) {
        if (comboFor(type) == pressed) {
            out.append({type, std::nullopt});
        }
    }
    static const int digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5,
                                 Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9, Qt::Key_0};
    // The modifiers have to equal the single quick-input modifier exactly, so an extra Shift rules
    // the digits out.
    if (pressed.modifiers == quickInputModifier()) {
        // A count of 3 accepts 1, 2 and 3; index 9 belongs to the 0 key.
        for (int i = 0; i < _quickInputCount; ++i) {
            if (digits[i] == pressed.key) {
                out.append({std::nullopt, i});
            }
        }
    }
    for (EditorHotKeyType type :
         {EditorHotKeyType::currentChapterFindReplace, EditorHotKeyType::fullBookFindReplace,
          EditorHotKeyType::format, EditorHotKeyType::immersiveMode}) {
        if (comboFor(type) == pressed) {
            out.append({type, std::nullopt});
        }
    }
    return out;
}

// The result tells eventFilter whether to swallow the press. It is true once a sync was requested
// or a handler call reports use.
bool EditorHotKeyFilter::handleKeyPress(int key, Qt::KeyboardModifiers modifiers) {
    if (!_handler) {
        return false;
    }
    const QList<Match> found = matches(key, modifiers);
    if (found.isEmpty()) {
        return false;
    }
    LogUtil::d(QStringLiteral("按下热键: ") +
               QKeySequence(QKeyCombination(modifiers & relevantModifiers, Qt::Key(normalizedKey(key))))
                   .toString(QKeySequence::NativeText));
    bool used = false;
    Handler handler = _handler; // a handler may unregister the editor
    for (const Match& m : found) {
        // Sync never reaches the handler. A quick-input match has no type, so it compares unequal
        // and goes on to the handler.
        if (m.type == EditorHotKeyType::sync) {
            SyncUtil::instance().doSync(SyncTriggerSource::manual);
            used = true;
            continue;
        }
        // The call stands left of ||, so later matches are still delivered after one was used.
        used = handler(m.type, m.quickInputIndex) || used;
    }
    return used;
}

bool EditorHotKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    // Qt delivers a press to the window object before the widget; looking at widgets alone keeps
    // that first delivery from acting as well.
    if (!_handler || !watched->isWidgetType()) {
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Keeps application shortcuts from taking a combination the editor may use; the press
        // itself then arrives as a key press below.
        auto* e = static_cast<QKeyEvent*>(event);
        if (!matches(e->key(), e->modifiers()).isEmpty()) {
            e->accept();
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* e = static_cast<QKeyEvent*>(event);
    // With the defaults a held Ctrl+S syncs once, while a held Tab keeps acting; skipped repeats
    // go on to the widget.
    if (e->isAutoRepeat() && e->key() != Qt::Key_Tab) {
        return false;
    }
    return handleKeyPress(e->key(), e->modifiers());
}
