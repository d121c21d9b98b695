/*
 * Loads, stores and registers the application's shortcuts and routes their presses. getHotKey
 * reads a type's stored JSON or falls back to its default; the register methods hand the result to
 * GlobalHotKey, whose callbacks lead to onBossKey, onEditorKey or onKioskKey. Those answer true
 * when the press was used up. Hot keys are compared by key, modifiers and scope through
 * isSameHotKey, because identifiers are made anew and do not match. The recording and kiosk flags
 * change what a press does without any new registration.
 */
#include "services/hot_key/hot_key_util.h"

#include "extension/json_util.h"
#include "platform/global_hot_key/hid_keys.h"
#include "platform/window/window_manager.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"

#include <QUuid>
#include <algorithm>

namespace {
// Keys are USB HID keyboard usages, where A is 0x04 and the letters follow in order: Z is 0x04 +
// 25 = 0x1D.
constexpr qint64 usageB = 0x05;
constexpr qint64 usageF = 0x09;
constexpr qint64 usageK = 0x0E;
constexpr qint64 usageL = 0x0F;
constexpr qint64 usageQ = 0x14;
constexpr qint64 usageS = 0x16;
constexpr qint64 usageZ = 0x1D;
constexpr int quickKeyCount = 10;
const QString quickInputModifierKey = QStringLiteral("hotkey_quick_input_modifier");

QString newIdentifier() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

HotKey makeHotKey(qint64 usage, QList<HotKeyModifier> modifiers, HotKeyScope scope = HotKeyScope::system) {
    return HotKey{newIdentifier(), HotKeyKey{usage, std::nullopt}, std::move(modifiers), scope};
}

// The editor's keys are matched inside the application here: they exist only while its
// window has the focus, and a press the editor does not use must reach the focused field.
HotKey inApp(HotKey hotKey) {
    hotKey.scope = HotKeyScope::inapp;
    return hotKey;
}

// Defaults of earlier versions that a stored value may still hold; each moves once to the
// type's present default.
struct EarlierDefault {
    HotKeyType type;
    qint64 usage;
    QList<HotKeyModifier> modifiers;
};
const QList<EarlierDefault>& earlierDefaults() {
    // The old default of boos was meta + B alone; getDefaultHotKey now adds Alt.
    static const QList<EarlierDefault> list = {{HotKeyType::boos, usageB, {HotKeyModifier::meta}}};
    return list;
}
const QString defaultsRevisionKey = QStringLiteral("hotkey_defaults_revision");
// A new entry in earlierDefaults needs a higher number here, because migrateStoredDefaults returns
// early where this revision is already stored.
constexpr qint64 defaultsRevision = 1;

// The quit blocker of the writing lock.
QList<HotKey> kioskKeys() {
    return {makeHotKey(usageQ, {HotKeyModifier::meta})};
}
} // namespace

HotKeyUtil& HotKeyUtil::instance() {
    static HotKeyUtil* util = new HotKeyUtil();
    return *util;
}

// These names become part of the settings keys, so changing one would leave the user's stored
// shortcut under a key that is no longer read.
QString HotKeyUtil::typeName(HotKeyType type) {
    switch (type) {
    case HotKeyType::undo:
        return QStringLiteral("undo");
    case HotKeyType::redo:
        return QStringLiteral("redo");
    case HotKeyType::intent:
        return QStringLiteral("intent");
    case HotKeyType::boos:
        return QStringLiteral("boos");
    case HotKeyType::sync:
        return QStringLiteral("sync");
    case HotKeyType::format:
        return QStringLiteral("format");
    case HotKeyType::currentChapterFindReplace:
        return QStringLiteral("currentChapterFindReplace");
    case HotKeyType::fullBookFindReplace:
        return QStringLiteral("fullBookFindReplace");
    case HotKeyType::immersiveMode:
        return QStringLiteral("immersiveMode");
    }
    return {};
}

QString HotKeyUtil::settingsKey(HotKeyType type) {
    return QStringLiteral("hotkey_") + typeName(type);
}

// Most defaults are made with system scope; registerEditorHotKey switches the editor's ones to
// inapp when it registers them. Each call creates a new identifier, so two results for one type
// are equal by isSameHotKey but not by identifier.
HotKey HotKeyUtil::getDefaultHotKey(HotKeyType type) {
    using M = HotKeyModifier;
    switch (type) {
    case HotKeyType::undo:
        return makeHotKey(usageZ, {M::meta});
    case HotKeyType::redo:
        return makeHotKey(usageZ, {M::meta, M::shift});
    case HotKeyType::intent:
        return makeHotKey(HidKeys::usageTab, {});
    case HotKeyType::boos:
        // Grabbed from the whole desktop: Ctrl + B belongs to every program's bold, so the
        // system-wide default adds Alt. The editor's keys below are matched in-app (see
        // inApp) and keep Ctrl.
        return makeHotKey(usageB, {M::alt, M::meta});
    case HotKeyType::sync:
        return makeHotKey(usageS, {M::meta});
    case HotKeyType::format:
        return makeHotKey(usageL, {M::meta});
    case HotKeyType::currentChapterFindReplace:
        return makeHotKey(usageF, {M::meta});
    case HotKeyType::fullBookFindReplace:
        return makeHotKey(usageF, {M::meta, M::shift});
    case HotKeyType::immersiveMode:
        return makeHotKey(usageK, {M::meta}, HotKeyScope::inapp);
    }
    return {};
}

HotKey HotKeyUtil::normalized(HotKey hotKey, HotKeyType type) {
    // Applied on reading and on writing, so a stored system scope for this type has no effect.
    if (type == HotKeyType::immersiveMode) {
        hotKey.scope = HotKeyScope::inapp;
    }
    return hotKey;
}

QString HotKeyUtil::modifierName(HotKeyModifier modifier) {
    switch (modifier) {
    case HotKeyModifier::alt:
        return QStringLiteral("alt");
    case HotKeyModifier::capsLock:
        return QStringLiteral("capsLock");
    case HotKeyModifier::control:
        return QStringLiteral("control");
    case HotKeyModifier::fn:
        return QStringLiteral("fn");
    case HotKeyModifier::meta:
        return QStringLiteral("meta");
    case HotKeyModifier::shift:
        return QStringLiteral("shift");
    }
    return {};
}

// Reverses modifierName by trying each candidate, so a new modifier has to be added to this list
// as well as to the switch above.
std::optional<HotKeyModifier> HotKeyUtil::modifierNamed(const QString& name) {
    for (HotKeyModifier m : {HotKeyModifier::alt, HotKeyModifier::capsLock, HotKeyModifier::control,
                             HotKeyModifier::fn, HotKeyModifier::meta, HotKeyModifier::shift}) {
        if (modifierName(m) == name) {
            return m;
        }
    }
    return std::nullopt;
}

// Answers none if the JSON, the key or a single modifier is unusable, rather than a partly read
// shortcut; getHotKey then uses the default. A shortcut without a modifiers list is accepted as a
// bare key.
std::optional<HotKey> HotKeyUtil::decode(const QString& json) {
    const std::optional<Json> parsed = JsonUtil::tryParse(json);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const Json& o = *parsed;
    HotKey hotKey;
    if (o.contains("identifier") && o["identifier"].is_string()) {
        hotKey.identifier = JsonUtil::q(o["identifier"].get<std::string>());
    }
    if (hotKey.identifier.isEmpty()) {
        hotKey.identifier = newIdentifier();
    }
    std::optional<qint64> usage;
    // The key may come in three forms, tried in this order: a usageCode, a keyId inside "key", or
    // a keyCode name at the top level. An integer usageCode that is not known gives none, even
    // with a keyId beside it.
    if (o.contains("key") && o["key"].is_object()) {
        const Json& k = o["key"];
        if (k.contains("usageCode") && k["usageCode"].is_number_integer()) {
            const qint64 code = k["usageCode"].get<qint64>();
            if (HidKeys::isKnownUsage(code)) {
                usage = code;
            }
        } else if (k.contains("keyId") && k["keyId"].is_number_integer()) {
            usage = HidKeys::usageForKeyId(k["keyId"].get<qint64>());
        }
    } else if (o.contains("keyCode") && o["keyCode"].is_string()) {
        usage = HidKeys::usageForKeyName(JsonUtil::q(o["keyCode"].get<std::string>()));
    }
    if (!usage) {
        return std::nullopt;
    }
    hotKey.key.usageCode = usage;
    if (o.contains("modifiers") && o["modifiers"].is_array()) {
        for (const Json& m : o["modifiers"]) {
            const std::optional<HotKeyModifier> modifier =
                m.is_string() ? modifierNamed(JsonUtil::q(m.get<std::string>())) : std::nullopt;
            // Caps Lock and Fn cannot be grabbed or told apart here.
            if (!modifier || *modifier == HotKeyModifier::capsLock || *modifier == HotKeyModifier::fn) {
                return std::nullopt;
            }
            // Duplicates are left out because isSameHotKey compares the number of modifiers:
            // [meta, meta] has to become [meta] to match a press.
            if (!hotKey.modifiers.contains(*modifier)) {
                hotKey.modifiers << *modifier;
            }
        }
    }
    // A missing or different scope counts as system.
    hotKey.scope = o.contains("scope") && o["scope"] == "inapp" ? HotKeyScope::inapp : HotKeyScope::system;
    return hotKey;
}

QString HotKeyUtil::encode(const HotKey& hotKey) {
    Json key = Json::object();
    if (hotKey.key.usageCode) {
        key["usageCode"] = *hotKey.key.usageCode;
    }
    if (hotKey.key.keyId) {
        key["keyId"] = *hotKey.key.keyId;
    }
    Json modifiers = Json::array();
    // Modifiers are written by name, so reordering the enum does not change the meaning of stored
    // shortcuts.
    for (HotKeyModifier m : hotKey.modifiers) {
        modifiers.push_back(JsonUtil::s(modifierName(m)));
    }
    Json o = Json::object();
    o["identifier"] = JsonUtil::s(hotKey.identifier);
    o["key"] = key;
    o["modifiers"] = modifiers;
    o["scope"] = hotKey.scope == HotKeyScope::inapp ? "inapp" : "system";
    return JsonUtil::dumpQ(o);
}

HotKey HotKeyUtil::getHotKey(HotKeyType type) {
    if (HiveUtil::isInitialized()) {
        const HiveValue stored = HiveUtil().get(settingsKey(type));
        // Falls through to the default when nothing is stored, the value is not text or decode
        // rejects it; the stored value itself is left as it is.
        if (stored.type() == HiveValue::Type::text) {
            if (const std::optional<HotKey> hotKey = decode(stored.toText())) {
                return normalized(*hotKey, type);
            }
        }
    }
    return normalized(getDefaultHotKey(type), type);
}

QCoro::Task<void> HotKeyUtil::setHotKey(HotKey hotKey, HotKeyType type) {
    const QString key = settingsKey(type);
    // The shortcut is stored as JSON text, the type getHotKey checks for, although the setter is
    // called setBool.
    const QString text = encode(normalized(std::move(hotKey), type));
    HiveUtil hive;
    QCoro::Task<void> stored = hive.setBool(key, text);
    co_await stored;
}

QCoro::Task<void> HotKeyUtil::migrateStoredDefaults() {
    if (!HiveUtil::isInitialized()) {
        co_return;
    }
    HiveUtil hive;
    const HiveValue done = hive.get(defaultsRevisionKey);
    if (done.type() == HiveValue::Type::integer && done.toInt() >= defaultsRevision) {
        co_return;
    }
    for (const EarlierDefault& earlier : earlierDefaults()) {
        const HiveValue stored = hive.get(settingsKey(earlier.type));
        // Without a stored text there is nothing to move, as getHotKey already answers the present
        // default.
        if (stored.type() != HiveValue::Type::text) {
            continue;
        }
        const std::optional<HotKey> hotKey = decode(stored.toText());
        // The identifier can stay empty because isSameHotKey does not look at it.
        const HotKey old{QString(), HotKeyKey{earlier.usage, std::nullopt}, earlier.modifiers, HotKeyScope::system};
        // Just an exact match is replaced: a stored meta + B with system scope becomes Alt + meta
        // + B, while meta + K stays as the user chose it.
        if (hotKey && isSameHotKey(normalized(*hotKey, earlier.type), old)) {
            LogUtil::i(QStringLiteral("快捷键改为新的默认值: ") + typeName(earlier.type));
            QCoro::Task<void> moved = setHotKey(getDefaultHotKey(earlier.type), earlier.type);
            co_await moved;
        }
    }
    // Written last, so an interrupted run is repeated; shortcuts already moved no longer match the
    // old default and are skipped. Once it is stored, a user who picks the old combination again
    // keeps it.
    QCoro::Task<void> marked = hive.setInt(defaultsRevisionKey, defaultsRevision);
    co_await marked;
}

HotKeyModifier HotKeyUtil::getQuickInputKeyModifier() {
    if (HiveUtil::isInitialized()) {
        const HiveValue stored = HiveUtil().get(quickInputModifierKey);
        if (stored.type() == HiveValue::Type::text) {
            const std::optional<HotKeyModifier> m = modifierNamed(stored.toText());
            // Caps Lock and Fn are turned down here as in decode, and meta is used instead.
            if (m && *m != HotKeyModifier::capsLock && *m != HotKeyModifier::fn) {
                return *m;
            }
        }
    }
    return HotKeyModifier::meta;
}

QCoro::Task<void> HotKeyUtil::setQuickInputKeyModifier(HotKeyModifier modifier) {
    const QString name = modifierName(modifier);
    HiveUtil hive;
    QCoro::Task<void> stored = hive.setBool(quickInputModifierKey, name);
    co_await stored;
}

QString HotKeyUtil::hotKeyDesc(const HotKey& hotKey) {
    return GlobalHotKey::describe(hotKey);
}

bool HotKeyUtil::isSameHotKey(const HotKey& a, const HotKey& b) {
    // A hot key without a usage code equals nothing, not even itself.
    if (!a.key.usageCode || a.key.usageCode != b.key.usageCode || a.scope != b.scope ||
        a.modifiers.size() != b.modifiers.size()) {
        return false;
    }
    // With equal counts and no duplicates, checking one direction is enough, and the order does
    // not matter: [meta, shift] equals [shift, meta].
    return std::all_of(a.modifiers.begin(), a.modifiers.end(),
                       [&b](HotKeyModifier m) { return b.modifiers.contains(m); });
}

qint64 HotKeyUtil::quickKeyUsage(int index) {
    // Follows the digit row, where 0 comes after 9: index 0 is the key 1, index 8 is 9 and index 9
    // is 0.
    return index == quickKeyCount - 1 ? HidKeys::usageDigit0 : HidKeys::usageDigit1 + index;
}

bool HotKeyUtil::isRegistered(const HotKey& hotKey) const {
    const QList<HotKey> listed = GlobalHotKey::instance().registeredHotKeys();
    return std::any_of(listed.begin(), listed.end(),
                       [&hotKey](const HotKey& h) { return isSameHotKey(h, hotKey); });
}

QCoro::Task<void> HotKeyUtil::registerGlobalHotKey() {
    LogUtil::d(QStringLiteral("注册全局快捷键"));
    const HotKey boss = getHotKey(HotKeyType::boos);
    // A repeated call does not register the same combination twice. Just the present setting is
    // looked at; a different combination registered earlier is not removed here.
    if (isRegistered(boss)) {
        co_return;
    }
    QCoro::Task<void> registered = GlobalHotKey::instance().registerHotKey(
        boss, [](const HotKey& pressed) { return HotKeyUtil::instance().onBossKey(pressed); });
    co_await registered;
}

bool HotKeyUtil::onBossKey(const HotKey& pressed) {
    // While a shortcut is being recorded or the writing lock is on, the press is used up but the
    // window stays as it is.
    if (_recording || _kioskActive) {
        return true;
    }
    LogUtil::d(QStringLiteral("按下热键: ") + hotKeyDesc(pressed));
    WindowManager& window = WindowManager::instance();
    if (window.isMinimized()) {
        window.restore();
    } else {
        window.minimize();
    }
    return true;
}

QCoro::Task<void> HotKeyUtil::registerEditorHotKey(int quickInputCount, EditorCallback callback) {
    LogUtil::d(QStringLiteral("注册编辑器热键"));
    // Comes before the callback is stored, because unregisterEditor clears it; the other way round
    // the new callback would be lost.
    QCoro::Task<void> unregistered = unregisterEditor();
    co_await unregistered;
    _editorCallback = std::move(callback);
    QList<HotKey> keys;
    for (HotKeyType type : {HotKeyType::sync, HotKeyType::undo, HotKeyType::redo, HotKeyType::intent,
                            HotKeyType::currentChapterFindReplace, HotKeyType::fullBookFindReplace,
                            HotKeyType::format, HotKeyType::immersiveMode}) {
        keys << inApp(getHotKey(type));
    }
    const HotKeyModifier modifier = getQuickInputKeyModifier();
    // Limits the count to the ten digit keys: 12 registers ten, and a negative count registers
    // none.
    for (int i = 0; i < std::clamp(quickInputCount, 0, quickKeyCount); ++i) {
        keys << makeHotKey(quickKeyUsage(i), {modifier}, HotKeyScope::inapp);
    }
    for (const HotKey& key : keys) {
        // A combination given to two types is registered once; its press serves both.
        if (isRegistered(key)) {
            continue;
        }
        QCoro::Task<void> registered = GlobalHotKey::instance().registerHotKey(
            key, [](const HotKey& pressed) { return HotKeyUtil::instance().onEditorKey(pressed); });
        co_await registered;
        // Just the keys registered by this loop are noted, so unregisterEditor leaves a
        // combination alone that was already listed before.
        _editorKeys << key;
    }
}

bool HotKeyUtil::onEditorKey(const HotKey& pressed) {
    // False lets the press go on to the focused field instead of running an editor command during
    // recording.
    if (_recording) {
        return false;
    }
    LogUtil::d(QStringLiteral("按下热键: ") + hotKeyDesc(pressed));
    const EditorCallback callback = _editorCallback; // the editor may unregister meanwhile
    // The setting is read at each press, and inApp is needed because the registered key has that
    // scope and isSameHotKey compares it.
    auto same = [&pressed](HotKeyType type) { return isSameHotKey(pressed, inApp(getHotKey(type))); };
    auto call = [&callback](std::optional<HotKeyType> type, std::optional<int> index) {
        return callback && callback(type, index);
    };
    bool used = false;
    if (same(HotKeyType::sync)) {
        // Started without waiting, since this handler has to answer at once whether the press was
        // used.
        ErrorZone::spawn(SyncUtil::instance().doSync(SyncTriggerSource::manual));
        used = true;
    }
    for (HotKeyType type : {HotKeyType::undo, HotKeyType::redo, HotKeyType::intent}) {
        if (same(type)) {
            // call stands before used on purpose: the other way round, || would skip the callback
            // once an earlier match had been used, and a combination shared by two types would
            // serve just the first.
            used = call(type, std::nullopt) || used;
        }
    }
    // Quick input takes exactly one modifier, so with meta set, meta + 0 gives index 9, while meta
    // + shift + 0 is not a quick input.
    if (pressed.modifiers.size() == 1 && pressed.modifiers.front() == getQuickInputKeyModifier()) {
        for (int i = 0; i < quickKeyCount; ++i) {
            if (pressed.key.usageCode == quickKeyUsage(i)) {
                used = call(std::nullopt, i) || used;
            }
        }
    }
    for (HotKeyType type : {HotKeyType::currentChapterFindReplace, HotKeyType::fullBookFindReplace,
                            HotKeyType::format, HotKeyType::immersiveMode}) {
        if (same(type)) {
            used = call(type, std::nullopt) || used;
        }
    }
    return used;
}

QCoro::Task<void> HotKeyUtil::unregisterListed(HotKey hotKey) {
    const QList<HotKey> listed = GlobalHotKey::instance().registeredHotKeys();
    for (const HotKey& h : listed) {
        // Looked up by combination because the caller's key may carry a fresh identifier, as those
        // of kioskKeys do. The listed entry is what gets unregistered, and a key that is not
        // listed is passed over quietly.
        if (isSameHotKey(h, hotKey)) {
            QCoro::Task<void> removed = GlobalHotKey::instance().unregister(h);
            co_await removed;
            co_return;
        }
    }
}

QCoro::Task<void> HotKeyUtil::unregisterEditor() {
    LogUtil::d(QStringLiteral("卸载编辑器内的快捷键"));
    // Cleared before the first wait, so a press that arrives while keys are being removed finds no
    // callback.
    _editorCallback = nullptr;
    // Loops over a copy, since the member list could change while an unregistration is awaited.
    const QList<HotKey> keys = _editorKeys;
    for (const HotKey& key : keys) {
        QCoro::Task<void> removed = unregisterListed(key);
        co_await removed;
    }
    _editorKeys.clear();
}

QCoro::Task<void> HotKeyUtil::unregisterAll() {
    LogUtil::d(QStringLiteral("卸载所有快捷键"));
    _editorCallback = nullptr;
    // Covers whatever GlobalHotKey holds, so the boss key and the quit blocker go too and need
    // registering again.
    QCoro::Task<void> removed = GlobalHotKey::instance().unregisterAll();
    co_await removed;
}

QCoro::Task<void> HotKeyUtil::registerKioskHotKey() {
    LogUtil::d(QStringLiteral("注册Kiosk模式禁用的快捷键"));
    // Set before the first wait, so the boss key stops minimising the window even while the
    // blocker is still being registered.
    _kioskActive = true;
    const QList<HotKey> keys = kioskKeys();
    for (const HotKey& key : keys) {
        if (isRegistered(key)) {
            continue;
        }
        QCoro::Task<void> registered = GlobalHotKey::instance().registerHotKey(
            key, [](const HotKey& pressed) { return HotKeyUtil::instance().onKioskKey(pressed); });
        co_await registered;
    }
}

bool HotKeyUtil::onKioskKey(const HotKey& pressed) {
    // Recording just silences the log line here; the press is still swallowed, unlike in
    // onEditorKey.
    if (!_recording) {
        LogUtil::d(QStringLiteral("拦截了热键: ") + hotKeyDesc(pressed));
    }
    return true; // swallowed
}

QCoro::Task<void> HotKeyUtil::unregisterKioskHotKey() {
    LogUtil::d(QStringLiteral("卸载Kiosk模式禁用的快捷键"));
    // Gives the boss key its effect back at once, before the blocker is removed.
    _kioskActive = false;
    // These are newly made keys with other identifiers than the registered ones, which is why the
    // removal goes through unregisterListed.
    const QList<HotKey> keys = kioskKeys();
    for (const HotKey& key : keys) {
        QCoro::Task<void> removed = unregisterListed(key);
        co_await removed;
    }
}
