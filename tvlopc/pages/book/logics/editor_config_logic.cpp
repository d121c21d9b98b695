/*
 * Loads the editor preferences from the settings store, turns stored indices and flags into sizes,
 * spacings, insets and colours, and writes changes back. onInit fills the fields directly;
 * afterwards a setter changes its field, issues a write it does not wait for and then emits
 * changed, so a listener already reads the new value. Text layout setters also raise a revision
 * counter, and chrome setters drop the cached palette before they signal. The cached cloud word
 * list belongs to one user id and is emptied when a different account turns up, at load or on a
 * later session change.
 */
#include "pages/book/logics/editor_config_logic.h"

#include "data/account/account.h"
#include "data/account/account_session_state.h"
#include "event/events.h"
#include "extension/json_util.h"
#include "platform/clock/clock.h"
#include "utils/color_util.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"

#include <algorithm>
#include <cmath>

namespace {

// Gives count entries, not an inclusive end: range(0, 81, 1) holds 0 to 80.
template <class T> QList<T> range(T first, int count, T step) {
    QList<T> out;
    for (int i = 0; i < count; ++i) {
        out.append(first + step * i);
    }
    return out;
}

// Keeps a damaged or outdated stored index from reading outside its table: index 40 in a table of
// 30 gives entry 29, and -3 gives entry 0. The list must not be empty, since the upper bound would
// then lie below the lower one.
template <class T> const T& entryOrNearest(const QList<T>& list, int index) {
    return list[std::clamp<qsizetype>(index, 0, list.size() - 1)];
}

// Saturates instead of wrapping, because the store holds 64-bit integers and the fields are int. A
// plain cast of a huge stored value could come out as a small index that looks valid.
int toInt(qint64 v) {
    return static_cast<int>(
        std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Lets a coroutine run on by itself: QCoro tasks start at once, and dropping the handle does not
// cancel them. Nobody can receive a result or an exception afterwards, so a task passed here has
// to deal with its own failures.
void issue(QCoro::Task<void>&& task) {
    QCoro::Task<void> detached = std::move(task);
}

// One store write, not awaited by the setter. The store keeps the order of writes and has
// changed its memory before this first suspends; the key lives in this frame, since the
// store's write holds it by reference until the frame is on disk.
enum class WriteKind { value, integer, real };
QCoro::Task<void> storeWrite(QString key, HiveValue value, WriteKind kind) {
    // Named tasks, not temporaries inside co_await: g++ 12 may destroy those twice.
    const HiveUtil hive;
    // No caller awaits this task, so a failed write is only logged. The field the setter changed
    // keeps its new value for the rest of the session.
    try {
        // Integers and reals go through their own store calls, so that readInt and readDouble find
        // the type they ask for. Everything else, strings and string lists included, is handed to
        // setBool as the HiveValue it already is.
        QCoro::Task<void> write = kind == WriteKind::integer ? hive.setInt(key, value.toInt())
                                  : kind == WriteKind::real  ? hive.setDouble(key, value.toDouble())
                                                             : hive.setBool(key, value);
        co_await write;
    } catch (const std::exception& e) {
        qWarning() << "编辑器设置写入失败:" << key << e.what();
    }
}

} // namespace

// Builds only the counters, as children that are freed with this object. The preferences hold
// their in-class defaults until onInit runs.
EditorConfigLogic::EditorConfigLogic(QObject* parent)
    : QObject(parent), _editorHighlightRevision(new RevisionCounter(this)),
      _characterHighlightRevision(new RevisionCounter(this)),
      _editorTextLayoutRevision(new RevisionCounter(this)) {}

// The flag is shared with coroutines that may outlive this object; they hold their own reference
// to it and can see that the controller is gone before they touch a member.
EditorConfigLogic::~EditorConfigLogic() {
    *_alive = false;
}

EditorPlatformHooks& EditorConfigLogic::platformHooks() {
    // One set of hooks for the process, returned by reference so that start-up can assign them. It
    // is created on first use, so it may be bound before a controller exists.
    static EditorPlatformHooks hooks;
    return hooks;
}

// ---- preset tables ----

const QList<QRgb>& EditorConfigLogic::fontColorList() {
    // The store keeps positions in this table, not colours, so reordering or inserting entries
    // would change what users have already chosen. Entry 0 is special: currentFontColor replaces
    // it in dark mode.
    static const QList<QRgb> list = {0xFF252a38, 0xFF93b0ce, 0xFF4a8e98, 0xFF71afb8, 0xFF5379b4,
                                     0xFF746450, 0xFF4f767c, 0xFF6376ab, 0xFFae5a57, 0xFF95bc92,
                                     0xFF4d473e, 0xFFa54e76, 0xFF636e7b, 0xFFd6b884};
    return list;
}
const QList<int>& EditorConfigLogic::fontSizeList() {
    // Steps rather than pixel sizes: currentFontPixelSize adds 10, so the default index 6 reads
    // step 7 and gives 17 pixels.
    static const QList<int> list = range(1, 30, 1);
    return list;
}
const QList<double>& EditorConfigLogic::rowSpacingList() {
    // 31 factors from 1.0 to 4.0. Each is computed from i, so rounding errors do not add up as
    // they would when adding 0.1 repeatedly. The default row index 8 gives 1.8.
    static const QList<double> list = [] {
        QList<double> l;
        for (int i = 0; i <= 30; ++i) {
            l.append(1.0 + i / 10.0);
        }
        return l;
    }();
    return list;
}
// Shares the row spacing table, so a change there moves both settings. The default word index 1
// gives 1.1.
const QList<double>& EditorConfigLogic::wordSpacingList() {
    return rowSpacingList();
}
const QList<int>& EditorConfigLogic::horizontalMarginList() {
    // Steps 0 to 49, which horizontalTextInset turns into 10 units each.
    static const QList<int> list = range(0, 50, 1);
    return list;
}
const QList<int>& EditorConfigLogic::bottomMarginList() {
    // Percentages of the visible height, 0 to 80, used by bottomFreeSpace.
    static const QList<int> list = range(0, 81, 1);
    return list;
}
const QList<int>& EditorConfigLogic::emptyRowCountList() {
    // The first entry is -1, so an index is one more than the count it stands for: index 0 gives
    // -1 and index 1 gives 0.
    static const QList<int> list = {-1, 0, 1, 2, 3};
    return list;
}
const QStringList& EditorConfigLogic::enterChapterLocationList() {
    // onInit takes its upper bound for the stored location index from the size of this list, so a
    // new entry widens the accepted range by itself.
    static const QStringList list = {"定位至顶部", "定位至底部", "上次输入位置"};
    return list;
}

// ---- store access ----

bool EditorConfigLogic::contains(const char* key) const {
    return HiveUtil().containsKey(QString::fromLatin1(key));
}

bool EditorConfigLogic::readBool(const char* key, bool defaultValue) const {
    try {
        // Only a type mismatch is handled here. It is logged and answered with the default, so one
        // bad value cannot stop onInit halfway through; the stored value is left as it is.
        return HiveUtil().getBool(QString::fromLatin1(key), defaultValue);
    } catch (const HiveTypeError& e) {
        qWarning() << "编辑器设置类型不符:" << key << e.what();
        return defaultValue;
    }
}

qint64 EditorConfigLogic::readInt(const char* key) const {
    try {
        return HiveUtil().getInt(QString::fromLatin1(key));
    } catch (const HiveTypeError& e) {
        qWarning() << "编辑器设置类型不符:" << key << e.what();
        return 0;
    }
}

double EditorConfigLogic::readDouble(const char* key) const {
    try {
        return HiveUtil().getDouble(QString::fromLatin1(key));
    } catch (const HiveTypeError& e) {
        qWarning() << "编辑器设置类型不符:" << key << e.what();
        return 0.0;
    }
}

QString EditorConfigLogic::readString(const char* key) const {
    try {
        return HiveUtil().getString(QString::fromLatin1(key));
    } catch (const HiveTypeError& e) {
        qWarning() << "编辑器设置类型不符:" << key << e.what();
        return {};
    }
}

QStringList EditorConfigLogic::readStringList(const char* key) const {
    try {
        return HiveUtil().getStringList(QString::fromLatin1(key));
    } catch (const HiveTypeError& e) {
        qWarning() << "编辑器设置类型不符:" << key << e.what();
        return {};
    }
}

// The key is converted to a QString that the write owns, so the caller's pointer need not outlive
// this call.
void EditorConfigLogic::putValue(const char* key, const HiveValue& value) const {
    issue(storeWrite(QString::fromLatin1(key), value, WriteKind::value));
}
void EditorConfigLogic::putInt(const char* key, qint64 value) const {
    issue(storeWrite(QString::fromLatin1(key), value, WriteKind::integer));
}
void EditorConfigLogic::putDouble(const char* key, double value) const {
    issue(storeWrite(QString::fromLatin1(key), value, WriteKind::real));
}

// Only a missing key is written. A key that holds another type counts as present, so it reads as
// the absent value but is not overwritten.
bool EditorConfigLogic::loadBoolWritten(const char* key, bool absent) const {
    if (contains(key)) {
        return readBool(key, absent);
    }
    putValue(key, absent);
    return absent;
}
// For a key that holds another type the answer is readInt's 0, not the absent value, because
// readInt takes no default. The same goes for the double and string versions below, with 0.0 and
// an empty string.
qint64 EditorConfigLogic::loadIntWritten(const char* key, qint64 absent) const {
    if (contains(key)) {
        return readInt(key);
    }
    putInt(key, absent);
    return absent;
}
double EditorConfigLogic::loadDoubleWritten(const char* key, double absent) const {
    if (contains(key)) {
        return readDouble(key);
    }
    putDouble(key, absent);
    return absent;
}
QString EditorConfigLogic::loadStringWritten(const char* key, const QString& absent) const {
    if (contains(key)) {
        return readString(key);
    }
    putValue(key, absent);
    return absent;
}

// ---- life cycle ----

void EditorConfigLogic::onInit() {
    // Preferences read with plain readBool, readInt or readStringList leave a missing key missing
    // until a setter runs; those read with a load...Written call put their default into the store
    // on the first start.
    _isScreenAlwaysOn = readBool("isScreenAlwaysOn");
    // Has to follow the read above, since the hook is given the field just loaded.
    applyScreenAwake();
    _typingEffectType = TypingEffectTypes::fromIndex(readInt("typingEffectIndex"));
    _isJumpToRecentChapter = loadBoolWritten("isJumpToRecentChapter", true);
    _isCompletePunctuation = loadBoolWritten("isCompletePunctuation", false);
    // The clamp runs on the 64-bit value before it is narrowed. With three locations, a stored 9
    // becomes 2, in memory only.
    _enterChapterLocationIndex = toInt(
        std::clamp<qint64>(readInt("enterChapterLocationIndex"), 0, enterChapterLocationList().size() - 1));

    _isEnableKeyboardSound = readBool("isEnableKeyboardSound");
    _keyboardSoundSetName = loadStringWritten("keyboardSoundSetName", defaultKeyboardSoundSetName());
    _keyboardSoundVolume = loadDoubleWritten("keyboardSoundVolume", 1.0);
    _keyboardSoundPlaybackRate = loadDoubleWritten("keyboardSoundPlaybackRate", 1.0);
    _feePer1kWords = loadDoubleWritten("feePer1kWords", 0.0);

    _isShowSystemTime = loadBoolWritten("isShowSystemTime", true);
    _isShowWordCount = loadBoolWritten("isShowWordCount", true);
    _isShowTodayCodeWordPlan = loadBoolWritten("isShowTodayCodeWordPlan", true);
    _isShowRealTimeWriteSpeed = loadBoolWritten("isShowRealTimeWriteSpeed", true);
    _isEnableFishingReminder = readBool("isEnableFishingReminder");
    _isShowQuickInput = readBool("isShowQuickInput");
    _isHideBottomToolBar = readBool("isHideBottomToolBar");

    _loadGridLineConfig();
    _loadEditorHighlightConfig();

    _isChapterFontBold = readBool("isChapterFontBold");
    _fontColorIndex = toInt(readInt("fontColorIndex"));
    _isFontUseDIYColor = readBool("isFontUseDIYColor");
    _diyFontColorList = readStringList("diyFontColorList");

    _loadEditorCursorConfig();

    // Layout indices are not clamped here; the current... readers pick the nearest table entry, so
    // an index outside the table stays visible through the plain getter.
    _fontSizeIndex = toInt(loadIntWritten("fontSizeIndex", 6));
    _rowSpacingIndex = toInt(loadIntWritten("rowSpacingIndex", 8));
    _wordSpacingIndex = toInt(loadIntWritten("wordSpacingIndex", 1));
    _isFormatIntent = loadBoolWritten("isFormatIntent", true);

    // The blank-line choice moved from an earlier key, which is left in place.
    {
        // Remembered before anything is written, because the last step needs to know whether the
        // value came from the current key.
        const bool hasCurrent = contains("emptyRowCountIndex");
        qint64 stored = 0;
        if (hasCurrent) {
            stored = readInt("emptyRowCountIndex");
        } else if (contains("_emptyRowCountIndex")) {
            stored = readInt("_emptyRowCountIndex");
        }
        // With the current key missing and 7 under the earlier key, 7 is clamped to 4, the last
        // index, and written to the current key. With neither key present, 0 is written.
        const qint64 clamped = std::clamp<qint64>(stored, 0, emptyRowCountList().size() - 1);
        _emptyRowCountIndex = toInt(clamped);
        // An in-range value already under the current key causes no write; a migrated or corrected
        // one is stored once, so later starts find it settled.
        if (!hasCurrent || clamped != stored) {
            putInt("emptyRowCountIndex", clamped);
        }
    }

    _isFormatRemoveSpace = readBool("isFormatRemoveSpace");
    _horizontalMarginIndex = toInt(readInt("horizontalMarginIndex"));
    _isAdaptiveEditorScroll = loadBoolWritten("isAdaptiveEditorScroll", true);
    _bottomMarginIndex = toInt(readInt("bottomMarginIndex"));

    _loadBackgroundSelection();
    _loadBackgroundBaseColorCache();
    // The user id is read when the event arrives, not when the handler is registered, so it
    // belongs to the account that has just signed in.
    _cloudBgSignInSubscription = eventBus().on<LoginSuccessEvent>(
        [this](const LoginSuccessEvent&) { _onCloudBgUserSignedIn(Account::instance().userId()); });

    {
        const QString stored = readString("editorChromeMode");
        _editorChromeMode = EditorChromeModes::fromName(stored);
        // Modes are stored by name. When the text does not match the mode it resolved to, the
        // proper name is written back, so the store and the field agree.
        if (stored != EditorChromeModes::name(_editorChromeMode)) {
            putValue("editorChromeMode", EditorChromeModes::name(_editorChromeMode));
        }
    }
    // Out-of-range sliders are clamped in memory only; the store keeps what it has.
    _editorChromeClarity = std::clamp(loadDoubleWritten("editorChromeClarity", 0.5), 0.0, 1.0);
    _editorBackgroundReveal = std::clamp(loadDoubleWritten("editorBackgroundReveal", 0.5), 0.0, 1.0);

    _isSensitiveHighlight = readBool("isSensitiveHighlight");

    _isUseLocalSensitive = loadBoolWritten("isUseLocalSensitive", true);
    _isUseNovelPlatformSensitive = readBool("isUseNovelPlatformSensitive");
    _isUseDiySensitive = readBool("isUseDiySensitive");
    _diySensitiveList = readStringList("diySensitiveList");
    _isUseCloudSensitive = readBool("isUseCloudSensitive");
    _cloudSensitiveEnabled = readBool("cloudSensitiveEnabled");
    _cloudSensitiveLimit = toInt(readInt("cloudSensitiveLimit"));
    // Emptied first because the loop appends; running onInit again would otherwise double the
    // list.
    _cloudSensitiveList.clear();
    for (const QString& text : readStringList("cloudSensitiveList")) {
        // Each word is its own JSON text, as _saveCloudSensitiveList writes it. An unreadable
        // entry or one that is not an object is skipped without losing the rest.
        const std::optional<Json> json = JsonUtil::tryParse(text);
        if (json && json->is_object()) {
            _cloudSensitiveList.append(EditorSensitiveWordItemEntity::fromJson(*json));
        }
    }
    _cloudSensitiveOwnerUserId = readInt("cloudSensitiveOwnerUserId");
    // Needs the owner and the whole mirror loaded first: it compares that owner with the signed-in
    // user and may empty the list just read.
    _followCloudSensitiveOwner();
    // Removes the connection of an earlier onInit, so a session change is handled once. On the
    // first run the handle is empty and this does nothing.
    disconnect(_cloudSensitiveOwnerConnection);
    _cloudSensitiveOwnerConnection = connect(&AccountSessionState::instance(), &AccountSessionState::sessionChanged,
                                             this, [this](int) { _followCloudSensitiveOwner(); });

    // After the first frame: the own pictures and the picture's base colour.
    _readyTimer = Clock::instance().singleShot(0, [this] { onReady(); });
}

void EditorConfigLogic::onReady() {
    _preloadAllDiyBgImage();
    // Started without waiting, so onReady returns before the sampling has to be finished.
    issue(_refreshCurrentBackgroundBaseColor());
}

void EditorConfigLogic::onClose() {
    // Drops the listeners but does not delete the counters: they can still be raised, and they go
    // away with this object.
    _editorHighlightRevision->dispose();
    _characterHighlightRevision->dispose();
    _editorTextLayoutRevision->dispose();
}

// ---- readers ----

QColor EditorConfigLogic::currentFontColor() const {
    // An own colour is used only when its index is in range and its text parses. With two own
    // colours and index 5, the code goes on to preset 0.
    if (_isFontUseDIYColor && _fontColorIndex >= 0 && _fontColorIndex < _diyFontColorList.size()) {
        if (const auto c = EditorHighlightColors::parseColorText(_diyFontColorList[_fontColorIndex])) {
            return *c;
        }
    }
    // An own colour that is gone or unreadable falls back to the presets.
    const int index = _isFontUseDIYColor ? 0 : _fontColorIndex;
    // Applies to a chosen preset 0 as well as to the fallback from an own colour. fromRgba keeps
    // the alpha byte 0xCC; building the QColor directly from the number would make it opaque.
    if (index == 0 && ThemeUtil::isDarkMode()) {
        return QColor::fromRgba(0xCCE9E9E9);
    }
    return QColor::fromRgba(entryOrNearest(fontColorList(), index));
}

QStringList EditorConfigLogic::cloudSensitiveWords() const {
    QStringList words;
    for (const auto& item : _cloudSensitiveList) {
        // Entries without text stay in the cloud list but are left out of the words handed on.
        if (!item.word.isEmpty()) {
            words.append(item.word);
        }
    }
    return words;
}

bool EditorConfigLogic::isUseNovelPlatformSensitive() const {
    // Signing out does not change the stored switch, so the choice counts again after the next
    // sign-in.
    return _isUseNovelPlatformSensitive && AccountSessionState::instance().isLogin();
}

int EditorConfigLogic::currentFontPixelSize() const {
    return 10 + entryOrNearest(fontSizeList(), _fontSizeIndex);
}
double EditorConfigLogic::currentRowSpacing() const {
    return entryOrNearest(rowSpacingList(), _rowSpacingIndex);
}
double EditorConfigLogic::currentWordSpacing() const {
    return entryOrNearest(wordSpacingList(), _wordSpacingIndex);
}
int EditorConfigLogic::currentEmptyRowCount() const {
    return entryOrNearest(emptyRowCountList(), _emptyRowCountIndex);
}

double EditorConfigLogic::horizontalTextInset(double width) const {
    // For width 500 and step 30, wanted is 320 but the limit is (500 - 160) / 2 = 170, which
    // leaves 160 for the text. For width 100 the limit is -30, and the outer max turns it into 0.
    const double wanted = 20.0 + 10.0 * entryOrNearest(horizontalMarginList(), _horizontalMarginIndex);
    return std::max(0.0, std::min(wanted, (width - 160.0) / 2.0));
}

double EditorConfigLogic::bottomFreeSpace(double visibleHeight) const {
    // At height 600 with step 10 this is 60 + 20 = 80; with step 0 the fixed 20 remains.
    return visibleHeight * entryOrNearest(bottomMarginList(), _bottomMarginIndex) / 100.0 + 20.0;
}

EditorConfigLogic::FeeInput EditorConfigLogic::parseFeeInput(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // toDouble takes "nan" and "inf"; neither is a fee.
    if (!ok || !std::isfinite(v)) {
        return {std::nullopt, QStringLiteral("请输入合法小数或整数")};
    }
    // Both ends are allowed: 0 and 1000 pass, 1000.01 does not. The finite check has to come
    // first, since a NaN would fail both comparisons and be let through.
    if (v < 0 || v > 1000) {
        return {std::nullopt, QStringLiteral("请输入正确范围，0.00~1000")};
    }
    return {v, QString()};
}

// ---- setters ----

void EditorConfigLogic::setPlain(bool& field, const char* key, bool v) {
    // The field changes before the signal, so a directly connected view reads the new value while
    // it rebuilds. There is no range check and no comparison with the old value.
    field = v;
    putValue(key, v);
    Q_EMIT changed();
}
// The type of the field selects the overload and with it the stored type. An int reference cannot
// bind to a double field, so a preference cannot be written as the wrong kind of number by
// accident.
void EditorConfigLogic::setPlain(int& field, const char* key, int v) {
    field = v;
    putInt(key, v);
    Q_EMIT changed();
}
void EditorConfigLogic::setPlain(double& field, const char* key, double v) {
    field = v;
    putDouble(key, v);
    Q_EMIT changed();
}

void EditorConfigLogic::setIsJumpToRecentChapter(bool v) {
    setPlain(_isJumpToRecentChapter, "isJumpToRecentChapter", v);
}
void EditorConfigLogic::setIsCompletePunctuation(bool v) {
    setPlain(_isCompletePunctuation, "isCompletePunctuation", v);
}
void EditorConfigLogic::setIsEnableKeyboardSound(bool v) {
    setPlain(_isEnableKeyboardSound, "isEnableKeyboardSound", v);
}
void EditorConfigLogic::setIsShowSystemTime(bool v) {
    setPlain(_isShowSystemTime, "isShowSystemTime", v);
}
void EditorConfigLogic::setIsShowWordCount(bool v) {
    setPlain(_isShowWordCount, "isShowWordCount", v);
}
void EditorConfigLogic::setIsShowTodayCodeWordPlan(bool v) {
    setPlain(_isShowTodayCodeWordPlan, "isShowTodayCodeWordPlan", v);
}
void EditorConfigLogic::setIsShowRealTimeWriteSpeed(bool v) {
    setPlain(_isShowRealTimeWriteSpeed, "isShowRealTimeWriteSpeed", v);
}
void EditorConfigLogic::setIsEnableFishingReminder(bool v) {
    setPlain(_isEnableFishingReminder, "isEnableFishingReminder", v);
}
void EditorConfigLogic::setIsShowQuickInput(bool v) {
    setPlain(_isShowQuickInput, "isShowQuickInput", v);
}
void EditorConfigLogic::setIsHideBottomToolBar(bool v) {
    setPlain(_isHideBottomToolBar, "isHideBottomToolBar", v);
}
// The index is not reset: the same fontColorIndex now points into the other colour list.
void EditorConfigLogic::setIsFontUseDIYColor(bool v) {
    setPlain(_isFontUseDIYColor, "isFontUseDIYColor", v);
}
void EditorConfigLogic::setIsFormatIntent(bool v) {
    setPlain(_isFormatIntent, "isFormatIntent", v);
}
void EditorConfigLogic::setIsFormatRemoveSpace(bool v) {
    setPlain(_isFormatRemoveSpace, "isFormatRemoveSpace", v);
}
void EditorConfigLogic::setIsAdaptiveEditorScroll(bool v) {
    setPlain(_isAdaptiveEditorScroll, "isAdaptiveEditorScroll", v);
}
void EditorConfigLogic::setIsUseLocalSensitive(bool v) {
    setPlain(_isUseLocalSensitive, "isUseLocalSensitive", v);
}
void EditorConfigLogic::setIsUseDiySensitive(bool v) {
    setPlain(_isUseDiySensitive, "isUseDiySensitive", v);
}
void EditorConfigLogic::setIsUseCloudSensitive(bool v) {
    setPlain(_isUseCloudSensitive, "isUseCloudSensitive", v);
}
// Stored as given; only onInit brings the location index into range.
void EditorConfigLogic::setEnterChapterLocationIndex(int v) {
    setPlain(_enterChapterLocationIndex, "enterChapterLocationIndex", v);
}
void EditorConfigLogic::setFontColorIndex(int v) {
    setPlain(_fontColorIndex, "fontColorIndex", v);
}
void EditorConfigLogic::setEmptyRowCountIndex(int v) {
    setPlain(_emptyRowCountIndex, "emptyRowCountIndex", v);
}
void EditorConfigLogic::setBottomMarginIndex(int v) {
    setPlain(_bottomMarginIndex, "bottomMarginIndex", v);
}
void EditorConfigLogic::setKeyboardSoundVolume(double v) {
    setPlain(_keyboardSoundVolume, "keyboardSoundVolume", v);
}
void EditorConfigLogic::setKeyboardSoundPlaybackRate(double v) {
    setPlain(_keyboardSoundPlaybackRate, "keyboardSoundPlaybackRate", v);
}
// Takes any number. The limits of 0 and 1000 are checked by parseFeeInput, not here.
void EditorConfigLogic::setFeePer1kWords(double v) {
    setPlain(_feePer1kWords, "feePer1kWords", v);
}

// setPlain has no string version, so its three steps are written out in the same order.
void EditorConfigLogic::setKeyboardSoundSetName(const QString& v) {
    _keyboardSoundSetName = v;
    putValue("keyboardSoundSetName", v);
    Q_EMIT changed();
}

void EditorConfigLogic::setDiySensitiveList(const QStringList& v) {
    _diySensitiveList = v;
    putValue("diySensitiveList", v);
    Q_EMIT changed();
}

void EditorConfigLogic::setLayout(int& field, const char* key, int v) {
    // Raising the layout revision makes its listeners act, so choosing the current value again
    // must not reach it.
    if (field == v) {
        return;
    }
    field = v;
    putInt(key, v);
    // Emits changed as well, so the setter must not emit it a second time.
    notifyEditorTextLayoutChanged();
}

void EditorConfigLogic::setFontSizeIndex(int v) {
    setLayout(_fontSizeIndex, "fontSizeIndex", v);
}
void EditorConfigLogic::setRowSpacingIndex(int v) {
    setLayout(_rowSpacingIndex, "rowSpacingIndex", v);
}
void EditorConfigLogic::setWordSpacingIndex(int v) {
    setLayout(_wordSpacingIndex, "wordSpacingIndex", v);
}
void EditorConfigLogic::setHorizontalMarginIndex(int v) {
    setLayout(_horizontalMarginIndex, "horizontalMarginIndex", v);
}
void EditorConfigLogic::setIsChapterFontBold(bool v) {
    // Same rule as setLayout, written out because that one takes only int fields.
    if (_isChapterFontBold == v) {
        return;
    }
    _isChapterFontBold = v;
    putValue("isChapterFontBold", v);
    notifyEditorTextLayoutChanged();
}

void EditorConfigLogic::setEditorChromeClarity(double v) {
    // The clamped value goes to both the field and the store, so 1.4 is kept as 1.0 in both
    // places.
    _editorChromeClarity = std::clamp(v, 0.0, 1.0);
    putDouble("editorChromeClarity", _editorChromeClarity);
    // The palette goes before the signal, so views that ask for it while rebuilding do not get the
    // one made from the old value.
    _invalidateEditorThemePalette();
    Q_EMIT changed();
}

void EditorConfigLogic::setEditorBackgroundReveal(double v) {
    _editorBackgroundReveal = std::clamp(v, 0.0, 1.0);
    putDouble("editorBackgroundReveal", _editorBackgroundReveal);
    _invalidateEditorThemePalette();
    Q_EMIT changed();
}

void EditorConfigLogic::setEditorChromeMode(EditorChromeMode v) {
    _editorChromeMode = v;
    // Stored by name, matching the read in onInit, so the order of the enum does not matter to
    // saved settings.
    putValue("editorChromeMode", EditorChromeModes::name(v));
    _invalidateEditorThemePalette();
    Q_EMIT changed();
}

void EditorConfigLogic::applyScreenAwake() const {
    // The hook may be unbound, and calling an empty std::function would throw.
    if (const auto& hook = platformHooks().keepScreenAwake) {
        hook(_isScreenAlwaysOn);
    }
}

// The hook is called even when the value is unchanged, which reapplies the wish to the display.
void EditorConfigLogic::setIsScreenAlwaysOn(bool v) {
    _isScreenAlwaysOn = v;
    putValue("isScreenAlwaysOn", v);
    applyScreenAwake();
    Q_EMIT changed();
}

void EditorConfigLogic::setTypingEffectIndex(int index) {
    const TypingEffectType type = TypingEffectTypes::fromIndex(index);
    // Compares resolved types, so two indices that resolve to the same effect count as no change.
    if (type == _typingEffectType) {
        return;
    }
    _typingEffectType = type;
    // Writes the index of the resolved type rather than the argument, so the store receives the
    // index that belongs to a real effect.
    putInt("typingEffectIndex", TypingEffectTypes::index(type));
    Q_EMIT changed();
}

void EditorConfigLogic::setIsUseNovelPlatformSensitive(bool v) {
    // Switching on while signed out is ignored, with no write and no signal. Switching off is
    // accepted at any time.
    if (v && !AccountSessionState::instance().isLogin()) {
        return;
    }
    setPlain(_isUseNovelPlatformSensitive, "isUseNovelPlatformSensitive", v);
}

void EditorConfigLogic::addDiyFontColor(const QColor& color) {
    // Appended even when the colour is already in the list. The selection is not moved to it; that
    // takes setFontColorIndex.
    _diyFontColorList.append(ColorUtil::toHex(color));
    putValue("diyFontColorList", _diyFontColorList);
    Q_EMIT changed();
}

void EditorConfigLogic::removeDiyFontColor(int index) {
    if (index < 0 || index >= _diyFontColorList.size()) {
        return;
    }
    // The selected index stays as it is. With three colours and index 2 selected, removing the
    // last leaves index 2 out of range, and currentFontColor shows preset 0.
    _diyFontColorList.removeAt(index);
    putValue("diyFontColorList", _diyFontColorList);
    Q_EMIT changed();
}

void EditorConfigLogic::notifyEditorTextLayoutChanged() {
    // Listeners of the counter run before those of changed, so directly connected layout code has
    // reacted before the views rebuild.
    _editorTextLayoutRevision->increase();
    Q_EMIT changed();
}

// ---- the cached server sensitive-word list ----

bool EditorConfigLogic::isCloudSensitiveMirrorCurrent() const {
    const qint64 user = AccountSessionState::instance().userId();
    // Id 0 means nobody is signed in, and it is also the initial owner. Without the first test, a
    // signed-out session with no owner would count as current.
    return user != 0 && user == _cloudSensitiveOwnerUserId;
}

void EditorConfigLogic::_followCloudSensitiveOwner() {
    const qint64 user = AccountSessionState::instance().userId();
    // Signing out keeps the mirror, so the same user finds it again after signing in. If the owner
    // is 7 and user 9 signs in, the code below empties it and makes 9 the owner.
    if (user == 0 || user == _cloudSensitiveOwnerUserId) {
        return;
    }
    // Another account: the previous one's words are neither shown, detected nor deleted.
    const bool hadList = _cloudSensitiveEnabled || _cloudSensitiveLimit != 0 || !_cloudSensitiveList.isEmpty();
    _cloudSensitiveEnabled = false;
    _cloudSensitiveLimit = 0;
    _cloudSensitiveList.clear();
    // Set before the save, so the emptied list is stored under the new user and the next start
    // does not empty it again.
    _cloudSensitiveOwnerUserId = user;
    _saveCloudSensitiveList();
    // A new owner with nothing to drop changes nothing visible, so views are not rebuilt for it.
    if (hadList) {
        Q_EMIT changed();
    }
}

// Writes all four keys even when one changed, so owner, switch, limit and words are stored from
// the same state. The words take the one-JSON-text-per-entry form that onInit reads.
void EditorConfigLogic::_saveCloudSensitiveList() {
    putInt("cloudSensitiveOwnerUserId", _cloudSensitiveOwnerUserId);
    putValue("cloudSensitiveEnabled", _cloudSensitiveEnabled);
    putInt("cloudSensitiveLimit", _cloudSensitiveLimit);
    QStringList texts;
    for (const auto& item : _cloudSensitiveList) {
        texts.append(JsonUtil::dumpQ(item.toJson()));
    }
    putValue("cloudSensitiveList", texts);
}

void EditorConfigLogic::updateCloudSensitiveWordList(const EditorSensitiveWordListEntity& list) {
    // The reply is credited to the user signed in now, so the next owner check does not discard
    // it.
    _cloudSensitiveOwnerUserId = AccountSessionState::instance().userId();
    _cloudSensitiveEnabled = list.enabled;
    _cloudSensitiveLimit = toInt(list.limit);
    _cloudSensitiveList = list.items;
    _saveCloudSensitiveList();
    Q_EMIT changed();
}

// Changes only the words and their owner; the enabled flag and the limit keep their last values.
void EditorConfigLogic::replaceCloudSensitiveWordList(const QList<EditorSensitiveWordItemEntity>& items) {
    _cloudSensitiveOwnerUserId = AccountSessionState::instance().userId();
    _cloudSensitiveList = items;
    _saveCloudSensitiveList();
    Q_EMIT changed();
}

// Empties the words but keeps the flag, the limit and the owner.
void EditorConfigLogic::clearCloudSensitiveWordList() {
    _cloudSensitiveList = {};
    _saveCloudSensitiveList();
    Q_EMIT changed();
}

void EditorConfigLogic::removeCloudSensitiveWord(qint64 id) {
    // Removes every entry with this id. An unknown id leaves the list alone, yet the save and the
    // signal still follow.
    _cloudSensitiveList.removeIf([id](const EditorSensitiveWordItemEntity& item) { return item.id == id; });
    _saveCloudSensitiveList();
    Q_EMIT changed();
}
