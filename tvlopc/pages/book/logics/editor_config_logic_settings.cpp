// The highlight, caret and grid-line halves of the editor preference controller.
#include "pages/book/logics/editor_config_logic.h"

#include "utils/color_util.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"

#include <algorithm>

namespace {
// Turns a fraction into a 0 to 255 alpha, replacing the alpha the colour had: 0.24 gives 61 and
// 0.38 gives 97.
QColor withAlphaF(QColor c, double alpha) {
    c.setAlpha(std::clamp(qRound(alpha * 255.0), 0, 255));
    return c;
}
} // namespace

// ---- highlight ----

QString EditorConfigLogic::_validEditorHighlightColor(const QString& value) {
    // The tests go from exact to loose: the automatic marker stays, a colour matching a preset
    // takes the preset's own spelling, other parsable text stays as written, and the rest becomes
    // automatic. With the preset test later, a preset colour could be kept in a different
    // spelling.
    if (value == QLatin1String(EditorHighlightColors::automatic)) {
        return value;
    }
    if (const auto preset = EditorHighlightColors::matchingPreset(value)) {
        return *preset;
    }
    return EditorHighlightColors::parseInteger(value) ? value
                                                      : QString::fromLatin1(EditorHighlightColors::automatic);
}

void EditorConfigLogic::_loadEditorHighlightConfig() {
    _editorFocusMode = EditorHighlightModes::focusFromStorage(readString("editorFocusMode"));
    _editorLineHighlightMode = EditorHighlightModes::lineFromStorage(readString("editorLineHighlightMode"));
    _editorDialogueHighlightMode =
        EditorHighlightModes::dialogueFromStorage(readString("editorDialogueHighlightMode"));
    _editorLineHighlightColorValue = _validEditorHighlightColor(readString("editorLineHighlightColorValue"));
    _editorDialogueHighlightColorValue =
        _validEditorHighlightColor(readString("editorDialogueHighlightColorValue"));
    _diyEditorLineHighlightColorList =
        EditorHighlightColors::sanitizeCustomValues(readStringList("diyEditorLineHighlightColorList"));
    _diyEditorDialogueHighlightColorList =
        EditorHighlightColors::sanitizeCustomValues(readStringList("diyEditorDialogueHighlightColorList"));
    // A missing key has to be told apart from a stored 0, which editorHighlightSummary() counts as
    // switched off. Only a missing key gets the default 1, and that is written back at once. A
    // stored 7 is read as 3, but the store keeps its 7 until the mode is set again.
    if (contains("CHARACTER_HIGHLIGHT_MODE")) {
        _characterHighlightModeIndex =
            static_cast<int>(std::clamp<qint64>(readInt("CHARACTER_HIGHLIGHT_MODE"), 0, 3));
    } else {
        _characterHighlightModeIndex = 1;
        putInt("CHARACTER_HIGHLIGHT_MODE", 1);
    }
}

// Shared by the focus, line and dialogue settings: one changed member rewrites the whole group.
// The revision goes up before changed() is emitted, so a slot run by the signal already finds the
// new number. The character mode is not part of this group; it has its own key and revision.
void EditorConfigLogic::_saveEditorHighlightConfig() {
    putValue("editorFocusMode", EditorHighlightModes::name(_editorFocusMode));
    putValue("editorLineHighlightMode", EditorHighlightModes::name(_editorLineHighlightMode));
    putValue("editorDialogueHighlightMode", EditorHighlightModes::name(_editorDialogueHighlightMode));
    putValue("editorLineHighlightColorValue", _editorLineHighlightColorValue);
    putValue("editorDialogueHighlightColorValue", _editorDialogueHighlightColorValue);
    putValue("diyEditorLineHighlightColorList", _diyEditorLineHighlightColorList);
    putValue("diyEditorDialogueHighlightColorList", _diyEditorDialogueHighlightColorList);
    _editorHighlightRevision->increase();
    Q_EMIT changed();
}

void EditorConfigLogic::setEditorFocusMode(EditorFocusMode v) {
    // An unchanged value returns without writing, without a new revision and without a signal. The
    // other highlight setters below that compare first work the same way.
    if (v != _editorFocusMode) {
        _editorFocusMode = v;
        _saveEditorHighlightConfig();
    }
}
void EditorConfigLogic::setEditorLineHighlightMode(EditorLineHighlightMode v) {
    if (v != _editorLineHighlightMode) {
        _editorLineHighlightMode = v;
        _saveEditorHighlightConfig();
    }
}
void EditorConfigLogic::setEditorDialogueHighlightMode(EditorDialogueHighlightMode v) {
    if (v != _editorDialogueHighlightMode) {
        _editorDialogueHighlightMode = v;
        _saveEditorHighlightConfig();
    }
}
void EditorConfigLogic::setEditorLineHighlightColorValue(const QString& v) {
    if (v != _editorLineHighlightColorValue) {
        _editorLineHighlightColorValue = v;
        _saveEditorHighlightConfig();
    }
}
void EditorConfigLogic::setEditorDialogueHighlightColorValue(const QString& v) {
    if (v != _editorDialogueHighlightColorValue) {
        _editorDialogueHighlightColorValue = v;
        _saveEditorHighlightConfig();
    }
}

void EditorConfigLogic::setCharacterHighlightModeIndex(int v) {
    // Clamped before the comparison, so asking for 9 while the mode is already 3 counts as no
    // change.
    const int clamped = std::clamp(v, 0, 3);
    if (clamped == _characterHighlightModeIndex) {
        return;
    }
    _characterHighlightModeIndex = clamped;
    putInt("CHARACTER_HIGHLIGHT_MODE", clamped);
    _characterHighlightRevision->increase();
    Q_EMIT changed();
}

void EditorConfigLogic::setIsSensitiveHighlight(bool v) {
    _isSensitiveHighlight = v;
    putValue("isSensitiveHighlight", v);
    Q_EMIT changed();
}

// Works on whichever list and selected value the caller passes, so line and dialogue colours
// follow the same rules. Both are references to members and are changed in place before the save.
// The colour ends up selected whether or not it was added to the list.
void EditorConfigLogic::addDiyHighlightColor(QStringList& list, QString& value, const QColor& color) {
    const QString text = ColorUtil::toHex(color);
    const auto preset = EditorHighlightColors::matchingPreset(text);
    // A colour that is already a preset, or already in the list, gets no second entry.
    if (!preset && !list.contains(text)) {
        list.append(text);
    }
    // The preset's spelling is preferred over the hex text, matching what
    // _validEditorHighlightColor() would make of the value on the next load.
    value = preset.value_or(text);
    _saveEditorHighlightConfig();
}

void EditorConfigLogic::removeDiyHighlightColor(QStringList& list, QString& value, int index) {
    if (index < 0 || index >= list.size()) {
        return;
    }
    // Takes a copy out of the list, so the text can still be compared with the selected value
    // afterwards.
    const QString removed = list.takeAt(index);
    // The selected colour may not outlive its entry here and goes back to automatic. Removing
    // another colour leaves the selection as it is.
    if (value == removed) {
        value = QString::fromLatin1(EditorHighlightColors::automatic);
    }
    _saveEditorHighlightConfig();
}

void EditorConfigLogic::addDiyEditorLineHighlightColor(const QColor& color) {
    // The list and the value have to belong to the same highlight; mixing line and dialogue would
    // select a colour in one and list it in the other.
    addDiyHighlightColor(_diyEditorLineHighlightColorList, _editorLineHighlightColorValue, color);
}
void EditorConfigLogic::addDiyEditorDialogueHighlightColor(const QColor& color) {
    addDiyHighlightColor(_diyEditorDialogueHighlightColorList, _editorDialogueHighlightColorValue, color);
}
void EditorConfigLogic::removeDiyEditorLineHighlightColor(int index) {
    removeDiyHighlightColor(_diyEditorLineHighlightColorList, _editorLineHighlightColorValue, index);
}
void EditorConfigLogic::removeDiyEditorDialogueHighlightColor(int index) {
    removeDiyHighlightColor(_diyEditorDialogueHighlightColorList, _editorDialogueHighlightColorValue, index);
}

QColor EditorConfigLogic::currentEditorDialogueHighlightColor() const {
    return EditorHighlightColors::parse(_editorDialogueHighlightColorValue,
                                        ThemeUtil::editorDialogueHighlightColor());
}

QColor EditorConfigLogic::currentEditorLineHighlightColor() const {
    return EditorHighlightColors::lineDisplayColor(_editorLineHighlightColorValue, currentFontColor(),
                                                   ThemeUtil::isDarkMode() ? 0.18 : 0.11);
}

QString EditorConfigLogic::editorHighlightSummary() const {
    // Each comparison adds 0 or 1, so the sum runs from 0 to 4. With focus on, character mode 2
    // and the other two off, the text is "2 项已开启". The sensitive word setting is not counted.
    const int on = int(_editorFocusMode != EditorFocusMode::off) +
                   int(_editorLineHighlightMode != EditorLineHighlightMode::off) +
                   int(_editorDialogueHighlightMode != EditorDialogueHighlightMode::off) +
                   int(_characterHighlightModeIndex != 0);
    return on > 0 ? QString::number(on) + QStringLiteral(" 项已开启") : QStringLiteral("全部关闭");
}

// ---- caret ----

void EditorConfigLogic::_loadEditorCursorConfig() {
    // Without a stored version 1 the other caret keys are not read at all. The values the members
    // hold at that moment are written out as version 1, so the next load takes the normal path
    // below.
    if (!contains("editorCursorConfigVersion") || readInt("editorCursorConfigVersion") != 1) {
        _saveEditorCursorConfig(false);
        return;
    }
    using namespace EditorCursorOptions;
    _editorCursorColorMode = colorModeFromStorage(readString("editorCursorColorMode"));
    _editorCursorColorValue = readString("editorCursorColorValue");
    _editorCursorStroke = strokeFromStorage(readString("editorCursorStroke"));
    _editorCursorHeightScale = heightScaleFromStorage(readString("editorCursorHeightScale"));
    _editorCursorCorner = cornerFromStorage(readString("editorCursorCorner"));
    _editorCursorBlink = blinkFromStorage(readString("editorCursorBlink"));
    // Custom mode needs a colour that can be parsed. Otherwise the mode becomes system for this
    // run; the store is not touched until the next save.
    if (_editorCursorColorMode == EditorCursorColorMode::custom && !_parseEditorCursorCustomColor()) {
        _editorCursorColorMode = EditorCursorColorMode::system;
    }
}

// The load passes false, so writing the first set of values does not announce a change to
// listeners.
void EditorConfigLogic::_saveEditorCursorConfig(bool notify) {
    using namespace EditorCursorOptions;
    putInt("editorCursorConfigVersion", 1);
    putValue("editorCursorColorMode", name(_editorCursorColorMode));
    putValue("editorCursorColorValue", _editorCursorColorValue);
    putValue("editorCursorStroke", name(_editorCursorStroke));
    putValue("editorCursorHeightScale", name(_editorCursorHeightScale));
    putValue("editorCursorCorner", name(_editorCursorCorner));
    putValue("editorCursorBlink", name(_editorCursorBlink));
    if (notify) {
        Q_EMIT changed();
    }
}

// Gives no value when the stored text is not a colour. The load, the mode setter and
// editorCursorCustomColor() all rely on this one test, so they agree on what counts as valid.
std::optional<QColor> EditorConfigLogic::_parseEditorCursorCustomColor() const {
    return EditorHighlightColors::parseColorText(_editorCursorColorValue);
}

QColor EditorConfigLogic::editorCursorCustomColor() const {
    // Falls back to the text colour, so callers get a colour even when the stored text cannot be
    // parsed.
    return _parseEditorCursorCustomColor().value_or(currentFontColor());
}

double EditorConfigLogic::editorCursorWidth() const {
    return EditorCursorOptions::width(_editorCursorStroke);
}

std::optional<double> EditorConfigLogic::editorCursorRadius() const {
    // The radius is worked out from the current caret width, so a new stroke can change it while
    // the corner setting stays the same.
    return EditorCursorOptions::resolveCorner(_editorCursorCorner, editorCursorWidth());
}

std::optional<QColor> EditorConfigLogic::editorCursorColor(const QWidget* context) const {
    switch (_editorCursorColorMode) {
    case EditorCursorColorMode::system:
        return resolveSystemTextFieldCursorColor(context);
    case EditorCursorColorMode::followText:
        return currentFontColor();
    case EditorCursorColorMode::custom:
        return editorCursorCustomColor();
    }
    // Reached only when the mode holds a number outside the three listed values.
    return std::nullopt;
}

std::optional<double> EditorConfigLogic::editorCursorHeight(const QFont& font, const QWidget* context) const {
    return EditorCursorOptions::resolveHeight(_editorCursorHeightScale, font, context);
}

std::optional<bool> EditorConfigLogic::editorCursorOpacityAnimates(bool animationsDisabled) const {
    return EditorCursorOptions::opacityAnimates(_editorCursorBlink, animationsDisabled);
}

QString EditorConfigLogic::editorCursorSummary() const {
    using namespace EditorCursorOptions;
    return label(_editorCursorStroke) + QStringLiteral(" · ") + label(_editorCursorHeightScale) +
           QStringLiteral(" · ") + label(_editorCursorColorMode);
}

bool EditorConfigLogic::isEditorCursorConfigDefault() const {
    // The custom colour text is left out on purpose of this test's result: outside custom mode
    // editorCursorColor() does not use it, so a leftover colour still counts as default.
    return _editorCursorColorMode == EditorCursorColorMode::system &&
           _editorCursorStroke == EditorCursorStroke::standard &&
           _editorCursorHeightScale == EditorCursorHeightScale::full &&
           _editorCursorCorner == EditorCursorCorner::system &&
           _editorCursorBlink == EditorCursorBlink::system;
}

void EditorConfigLogic::setEditorCursorColorMode(EditorCursorColorMode v) {
    if (v == _editorCursorColorMode) {
        return;
    }
    // Fills in the current text colour on entering custom mode without a usable colour. Left as it
    // was, the next load would turn the mode back to system. A custom colour chosen earlier still
    // parses and is kept.
    if (v == EditorCursorColorMode::custom && !_parseEditorCursorCustomColor()) {
        _editorCursorColorValue = ColorUtil::toHex(currentFontColor());
    }
    _editorCursorColorMode = v;
    _saveEditorCursorConfig();
}

void EditorConfigLogic::setEditorCursorStroke(EditorCursorStroke v) {
    if (v != _editorCursorStroke) {
        _editorCursorStroke = v;
        _saveEditorCursorConfig();
    }
}
void EditorConfigLogic::setEditorCursorHeightScale(EditorCursorHeightScale v) {
    if (v != _editorCursorHeightScale) {
        _editorCursorHeightScale = v;
        _saveEditorCursorConfig();
    }
}
void EditorConfigLogic::setEditorCursorCorner(EditorCursorCorner v) {
    if (v != _editorCursorCorner) {
        _editorCursorCorner = v;
        _saveEditorCursorConfig();
    }
}
void EditorConfigLogic::setEditorCursorBlink(EditorCursorBlink v) {
    if (v != _editorCursorBlink) {
        _editorCursorBlink = v;
        _saveEditorCursorConfig();
    }
}

void EditorConfigLogic::setEditorCursorCustomColor(const QColor& color) {
    // Colour and mode are set together before one save, so listeners never see custom mode paired
    // with the previous colour. There is no comparison here: picking the same colour again also
    // saves and signals.
    _editorCursorColorValue = ColorUtil::toHex(color);
    _editorCursorColorMode = EditorCursorColorMode::custom;
    _saveEditorCursorConfig();
}

void EditorConfigLogic::resetEditorCursorConfig() {
    _editorCursorColorMode = EditorCursorColorMode::system;
    _editorCursorStroke = EditorCursorStroke::standard;
    _editorCursorHeightScale = EditorCursorHeightScale::full;
    _editorCursorCorner = EditorCursorCorner::system;
    _editorCursorBlink = EditorCursorBlink::system;
    // Forgets the custom colour as well, although isEditorCursorConfigDefault() would be true
    // without this.
    _editorCursorColorValue.clear();
    _saveEditorCursorConfig();
}

// ---- grid lines ----

void EditorConfigLogic::_loadGridLineConfig() {
    using namespace GridLineOptions;
    // Only the presence of the version key matters here, not its number. Once it exists, the older
    // underlineType key is no longer read.
    if (contains("gridLineConfigVersion")) {
        _gridLineEnabled = readBool("gridLineEnabled");
        _gridLinePattern = patternFromStorage(readString("gridLinePattern"));
        _gridLineAlignment = alignmentFromStorage(readString("gridLineAlignment"));
        _gridLineBold = readBool("gridLineBold");
        _gridLineColorValue = readString("gridLineColorValue");
        _diyGridLineColorList = readStringList("diyGridLineColorList");
        // Colour text that is neither the automatic marker nor a parsable value is replaced in
        // memory only; the store gets the correction with the next save. No preset is looked up,
        // unlike for the highlight colours.
        if (_gridLineColorValue != QLatin1String(EditorHighlightColors::automatic) &&
            !EditorHighlightColors::parseInteger(_gridLineColorValue)) {
            _gridLineColorValue = QString::fromLatin1(EditorHighlightColors::automatic);
        }
        return;
    }
    if (contains("underlineType")) {
        const LegacyGridLine legacy = fromLegacyUnderlineType(readInt("underlineType"));
        _gridLineEnabled = legacy.enabled;
        // A legacy setting that was switched off brings no pattern or colour along, so those
        // members keep the values they had.
        if (legacy.enabled) {
            _gridLinePattern = legacy.pattern;
            _gridLineColorValue = legacy.colorValue;
        }
    }
    // Writes the version key, so the conversion runs once. This is also reached without any
    // earlier setting, in which case the current member values are stored. No signal is sent
    // during loading.
    _saveGridLineConfig(false);
}

void EditorConfigLogic::_saveGridLineConfig(bool notify) {
    using namespace GridLineOptions;
    putInt("gridLineConfigVersion", 1);
    putValue("gridLineEnabled", _gridLineEnabled);
    putValue("gridLinePattern", name(_gridLinePattern));
    putValue("gridLineAlignment", name(_gridLineAlignment));
    putValue("gridLineBold", _gridLineBold);
    putValue("gridLineColorValue", _gridLineColorValue);
    putValue("diyGridLineColorList", _diyGridLineColorList);
    // Keeps the old key in step on each save, worked out again from the on/off state, pattern and
    // colour. Alignment and boldness do not enter into it.
    putInt("underlineType", _legacyUnderlineType());
    if (notify) {
        Q_EMIT changed();
    }
}

int EditorConfigLogic::_legacyUnderlineType() const {
    return GridLineOptions::legacyUnderlineType(_gridLineEnabled, _gridLinePattern, _gridLineColorValue);
}

QColor EditorConfigLogic::currentGridLineColor() const {
    return EditorHighlightColors::parse(_gridLineColorValue,
                                        withAlphaF(currentFontColor(), _gridLineBold ? 0.38 : 0.24));
}

void EditorConfigLogic::setGridLineEnabled(bool v) {
    // Unlike the highlight and caret setters, the grid-line setters do not compare first: each
    // call writes the whole group and emits changed().
    _gridLineEnabled = v;
    _saveGridLineConfig();
}
void EditorConfigLogic::setGridLinePattern(GridLinePattern v) {
    _gridLinePattern = v;
    _saveGridLineConfig();
}
void EditorConfigLogic::setGridLineAlignment(GridLineAlignment v) {
    _gridLineAlignment = v;
    _saveGridLineConfig();
}
void EditorConfigLogic::setGridLineBold(bool v) {
    _gridLineBold = v;
    _saveGridLineConfig();
}
void EditorConfigLogic::setGridLineColorValue(const QString& v) {
    _gridLineColorValue = v;
    _saveGridLineConfig();
}

void EditorConfigLogic::addDiyGridLineColor(const QColor& color) {
    const QString text = ColorUtil::toHex(color);
    // A colour already listed is only selected again. Presets are not checked here, so a colour
    // equal to one is listed too.
    if (!_diyGridLineColorList.contains(text)) {
        _diyGridLineColorList.append(text);
    }
    _gridLineColorValue = text;
    _saveGridLineConfig();
}

void EditorConfigLogic::removeDiyGridLineColor(int index) {
    if (index < 0 || index >= _diyGridLineColorList.size()) {
        return;
    }
    const QString removed = _diyGridLineColorList.takeAt(index);
    // As with the highlight colours, removing the selected entry returns the choice to automatic;
    // an index out of range has already left without saving.
    if (_gridLineColorValue == removed) {
        _gridLineColorValue = QString::fromLatin1(EditorHighlightColors::automatic);
    }
    _saveGridLineConfig();
}
