// Background selection, the background's base colour and the derived chrome palette of the
// editor preference controller.
#include "pages/book/logics/editor_config_logic.h"

#include "extension/json_util.h"
#include "pages/book/utils/editor_background_color_sampler.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {
// QCoro coroutines start running when called, and dropping the Task handle does not cancel them.
// Moving the task into a local that dies here therefore lets the work finish by itself, with
// nobody awaiting its result.
void issueBackgroundTask(QCoro::Task<void>&& task) {
    QCoro::Task<void> detached = std::move(task);
}

// An index outside the list and an entry that fails to parse both give transparent, so callers can
// pass a stored index unchecked.
QColor parsedOrTransparent(const QStringList& list, int index) {
    if (index < 0 || index >= list.size()) {
        return Qt::transparent;
    }
    return EditorHighlightColors::parseColorText(list[index]).value_or(QColor(Qt::transparent));
}
} // namespace

// ---- preset tables ----

const QStringList& EditorConfigLogic::bgColorList() {
    // Settings store a position in this list, not a colour. Reordering or inserting entries would
    // change what users have already chosen; appending keeps stored indexes valid.
    static const QStringList list = {"0xFFffffff", "0xFFf0f1f3", "0xFFeef6f7", "0xFFcdddee", "0xFFeee0ce",
                                     "0xFFcadec9", "0xFFe2d5c3", "0xFFdddeed", "0xFFf2e9ed", "0xFFe2f3ef",
                                     "0xFFefdede", "0xFFcae0e3", "0xFFf3eee4", "0xFFf1f4f9"};
    return list;
}

const QStringList& EditorConfigLogic::bgImageList() {
    static const QStringList list = [] {
        QStringList l;
        // File names count from 1 while list positions count from 0, so index 0 is the image
        // ending in _1 and index 7 the one ending in _8.
        for (int i = 1; i <= 8; ++i) {
            l.append(QStringLiteral("assets/images/theme/book_editor_background_%1.png").arg(i));
        }
        return l;
    }();
    return list;
}

const QStringList& EditorConfigLogic::bgImageColorList() {
    // Paired by position with bgImageList(): entry i is the base colour for image i, so both lists
    // must keep the same length and order.
    static const QStringList list = {"0xFFf3f3f3", "0xFFecece3", "0xFFb0d2f9", "0xFFe3fae8",
                                     "0xFFf7e5e4", "0xFFeddbcd", "0xFFdec392", "0xFFd9c7a4"};
    return list;
}

// ---- selection ----

void EditorConfigLogic::_loadBackgroundSelection() {
    // The type decides what the index points into: 0 is bgColorList(), 1 is bgImageList(), 2 is
    // the user's own image names and 3 is the cloud list. Neither value is range-checked here; the
    // _current... getters check the index on each use.
    _bgType = static_cast<int>(readInt("bgType"));
    _bgIndex = static_cast<int>(readInt("bgIndex"));
    _diyBgImageNameList = readStringList("diyBgImageNameList");
    _cloudBgEnabled = readBool("cloudBgEnabled");
    _cloudBgLimit = static_cast<int>(readInt("cloudBgLimit"));
    _cloudBgOwnerUserId = readInt("cloudBgOwnerUserId");
    // Cleared first so that loading again replaces the items instead of appending duplicates. Text
    // that is not a JSON object is skipped.
    _cloudBgList.clear();
    for (const QString& text : readStringList("cloudBgList")) {
        const std::optional<Json> json = JsonUtil::tryParse(text);
        if (json && json->is_object()) {
            _cloudBgList.append(EditorBackgroundItemEntity::fromJson(*json));
        }
    }
}

// True only for the first preset colour in light mode; the same selection in dark mode does not
// count as normal.
bool EditorConfigLogic::isNormalBgStyle() const {
    return _bgType == 0 && _bgIndex == 0 && !ThemeUtil::isDarkMode();
}

QColor EditorConfigLogic::_currentBgColor() const {
    return _bgType == 0 ? parsedOrTransparent(bgColorList(), _bgIndex) : QColor(Qt::transparent);
}

QColor EditorConfigLogic::_currentBgImageColor() const {
    return _bgType == 1 ? parsedOrTransparent(bgImageColorList(), _bgIndex) : QColor(Qt::transparent);
}

QString EditorConfigLogic::_currentNormalBgImagePath() const {
    return _bgType == 1 && _bgIndex >= 0 && _bgIndex < bgImageList().size() ? bgImageList()[_bgIndex]
                                                                            : QString();
}

QString EditorConfigLogic::_currentDiyBgImagePath() const {
    return _bgType == 2 && _bgIndex >= 0 && _bgIndex < _diyBgImageNameList.size()
               ? _diyBgImageNameList[_bgIndex]
               : QString();
}

QString EditorConfigLogic::_currentCloudBgKey() const {
    return _bgType == 3 && _bgIndex >= 0 && _bgIndex < _cloudBgList.size() ? _cloudBgList[_bgIndex].qiniuKey
                                                                           : QString();
}

// Identifies the picture for types 2 and 3. It is empty for the preset types and for an index out
// of range, which the refresh takes to mean there is nothing to sample.
QString EditorConfigLogic::_currentBackgroundSource() const {
    if (_bgType == 2) {
        return _currentDiyBgImagePath();
    }
    return _bgType == 3 ? _currentCloudBgKey() : QString();
}

// Resolves a stored image name to a file and remembers successes only, so a file that was not
// found is looked up again next time. The path is taken by value because the coroutine may outlive
// the caller's string.
QCoro::Task<std::optional<QString>> EditorConfigLogic::_getCachedImageFile(QString path) {
    if (const auto it = _diyBgImageFileCache.constFind(path); it != _diyBgImageFileCache.constEnd()) {
        co_return *it;
    }
    // A stored path must stay inside the application-support folder.
    if (path.isEmpty() || !FileUtil::resolveInside(path)) {
        co_return std::nullopt;
    }
    // The local copy of the flag stays readable after the controller is gone. It must be checked
    // after the await, before any member is touched.
    auto alive = _alive;
    QCoro::Task<std::optional<QString>> finding = FileUtil::getFileFromSandBox(path);
    const std::optional<QString> file = co_await finding;
    if (file && *alive) {
        _diyBgImageFileCache.insert(path, *file);
    }
    co_return file;
}

void EditorConfigLogic::_preloadAllDiyBgImage() {
    for (const QString& path : _diyBgImageNameList) {
        // The result is not needed here: each lookup keeps running after its handle is dropped and
        // fills _diyBgImageFileCache as a side effect.
        QCoro::Task<std::optional<QString>> detached = _getCachedImageFile(path);
    }
}

// The new value is stored and the palette dropped before changed() fires, so listeners that ask
// for a palette get a rebuilt one. The refresh comes last and may emit changed() again once the
// sampled colour differs.
void EditorConfigLogic::setBgType(int v) {
    _bgType = v;
    putInt("bgType", v);
    _invalidateEditorThemePalette();
    Q_EMIT changed();
    issueBackgroundTask(_refreshCurrentBackgroundBaseColor());
}

void EditorConfigLogic::setBgIndex(int v) {
    _bgIndex = v;
    putInt("bgIndex", v);
    _invalidateEditorThemePalette();
    Q_EMIT changed();
    issueBackgroundTask(_refreshCurrentBackgroundBaseColor());
}

// ---- base colour ----

QString EditorConfigLogic::_backgroundBaseColorKey(int type, const QString& source) {
    // The type prefix keeps equal sources of different kinds apart: type 2 with a.png gives
    // "2:a.png", type 3 gives "3:a.png".
    return QString::number(type) + u':' + source;
}

std::optional<QColor> EditorConfigLogic::cachedBaseColor(const QString& key) const {
    for (const auto& [k, color] : _backgroundBaseColorCache) {
        if (k == key) {
            return color;
        }
    }
    return std::nullopt;
}

// Overwrites an existing entry in place, which keeps keys unique; cachedBaseColor() returns the
// first match and relies on that.
void EditorConfigLogic::putCachedBaseColor(const QString& key, const QColor& color) {
    for (auto& entry : _backgroundBaseColorCache) {
        if (entry.first == key) {
            entry.second = color;
            return;
        }
    }
    _backgroundBaseColorCache.append({key, color});
}

void EditorConfigLogic::_loadBackgroundBaseColorCache() {
    _backgroundBaseColorCache.clear();
    for (const QString& text : readStringList("editorBackgroundBaseColors")) {
        const std::optional<Json> json = JsonUtil::tryParse(text);
        if (!json || !json->is_object()) {
            continue;
        }
        const auto key = json->find("key");
        const auto color = json->find("color");
        QString keyText;
        if (key != json->end() && !key->is_null()) {
            // A key that is not a string is kept as its JSON text, so the number 12 becomes "12".
            // Missing, null or empty keys drop the entry.
            keyText = key->is_string() ? JsonUtil::q(key->get<std::string>()) : JsonUtil::q(key->dump());
        }
        if (keyText.isEmpty() || color == json->end() || !color->is_number()) {
            continue;
        }
        const qint64 argb =
            color->is_number_float() ? static_cast<qint64>(color->get<double>()) : color->get<qint64>();
        // Keeps the low 32 bits as ARGB, so a colour saved as a signed number still loads: -1
        // becomes 0xFFFFFFFF, opaque white.
        putCachedBaseColor(keyText,
                           QColor::fromRgba(static_cast<QRgb>(static_cast<quint64>(argb) & 0xFFFFFFFFu)));
    }
}

void EditorConfigLogic::_persistBackgroundBaseColorCache() {
    QStringList texts;
    for (const auto& [key, color] : _backgroundBaseColorCache) {
        Json entry = Json::object();
        entry["key"] = JsonUtil::s(key);
        // Widened to 64 bits so that opaque colours are written as positive numbers; opaque white
        // is 4294967295.
        entry["color"] = static_cast<qint64>(color.rgba());
        texts.append(JsonUtil::dumpQ(entry));
    }
    putValue("editorBackgroundBaseColors", texts);
}

void EditorConfigLogic::_removeBackgroundBaseColorCache(int type, const QString& source) {
    if (source.isEmpty()) {
        return;
    }
    const QString key = _backgroundBaseColorKey(type, source);
    // Settings are rewritten only if an entry was really removed. The colour currently in use is
    // left alone.
    if (_backgroundBaseColorCache.removeIf([&key](const auto& e) { return e.first == key; }) > 0) {
        _persistBackgroundBaseColorCache();
    }
}

void EditorConfigLogic::_clearSampledBackgroundBaseColor() {
    // Returning early when nothing is set avoids a needless palette rebuild and changed() signal.
    if (!_sampledBackgroundBaseColor) {
        return;
    }
    _sampledBackgroundBaseColor.reset();
    _invalidateEditorThemePalette();
    Q_EMIT changed();
}

// Dark mode ignores the selection and uses the page colour. Types 0 and 1 read their colour from
// the tables, falling back to the page colour; other types use the sampled colour, or a fixed one
// until sampling has succeeded.
QColor EditorConfigLogic::_currentBackgroundBaseColor() const {
    if (ThemeUtil::isDarkMode()) {
        return ThemeUtil::pageBgColor();
    }
    if (_bgType == 0 || _bgType == 1) {
        const QStringList& list = _bgType == 0 ? bgColorList() : bgImageColorList();
        if (_bgIndex >= 0 && _bgIndex < list.size()) {
            if (const auto c = EditorHighlightColors::parseColorText(list[_bgIndex])) {
                return *c;
            }
        }
        return ThemeUtil::pageBgColor();
    }
    return _sampledBackgroundBaseColor.value_or(QColor::fromRgba(0xFFE5E1D8));
}

QCoro::Task<void> EditorConfigLogic::_refreshCurrentBackgroundBaseColor() {
    // Raised on every call, even those that return early, so any refresh still waiting on a file
    // or download becomes outdated.
    const int generation = ++_backgroundBaseColorGeneration;
    const int type = _bgType;
    if (type != 2 && type != 3) {
        _clearSampledBackgroundBaseColor();
        co_return;
    }
    const QString source = _currentBackgroundSource();
    if (source.isEmpty()) {
        _clearSampledBackgroundBaseColor();
        co_return;
    }
    const QString key = _backgroundBaseColorKey(type, source);
    if (const auto cached = cachedBaseColor(key)) {
        // Signals only when the cached colour differs from the one in use.
        if (!_sampledBackgroundBaseColor || _sampledBackgroundBaseColor->rgba() != cached->rgba()) {
            _sampledBackgroundBaseColor = *cached;
            _invalidateEditorThemePalette();
            Q_EMIT changed();
        }
        co_return;
    }
    // Drops the previous picture's colour before loading, so the fixed fallback applies meanwhile
    // instead of a colour from another image.
    _clearSampledBackgroundBaseColor();

    auto alive = _alive;
    auto stillCurrent = [this, alive, generation, type, source] {
        // The alive flag must come first, since the other tests read members. The generation
        // catches what type and source cannot: switching from A to B and back to A matches both
        // again, yet the first load is outdated.
        return *alive && generation == _backgroundBaseColorGeneration && _bgType == type &&
               _currentBackgroundSource() == source;
    };
    std::optional<QByteArray> bytes;
    if (type == 2) {
        QCoro::Task<std::optional<QString>> finding = _getCachedImageFile(source);
        const std::optional<QString> file = co_await finding;
        if (file) {
            // The file is read on a worker thread so that a large image does not block the caller.
            // The lambda captures only a copy of the path, never the controller.
            QFuture<std::optional<QByteArray>> reading =
                QtConcurrent::run([path = *file]() -> std::optional<QByteArray> {
                    QFile f(path);
                    if (!f.open(QIODevice::ReadOnly)) {
                        return std::nullopt;
                    }
                    return f.readAll();
                });
            bytes = co_await reading;
        }
    } else if (const auto& loader = platformHooks().networkImageBytes) {
        // Reached only if the platform supplies a loader; without one, bytes stays empty and the
        // fallback colour remains.
        QCoro::Task<std::optional<QByteArray>> loading = loader(source);
        bytes = co_await loading;
    }
    if (!bytes || bytes->isEmpty() || !stillCurrent()) {
        co_return;
    }
    QCoro::Task<std::optional<QColor>> sampling = EditorBackgroundColorSampler::sample(*bytes);
    const std::optional<QColor> color = co_await sampling;
    // Checked a second time because the selection may have changed, or the controller gone, while
    // sampling was suspended.
    if (!color || !stillCurrent()) {
        co_return;
    }
    putCachedBaseColor(key, *color);
    _sampledBackgroundBaseColor = *color;
    _persistBackgroundBaseColorCache();
    _invalidateEditorThemePalette();
    Q_EMIT changed();
}

// Samples bytes the caller already holds, for pictures of type 2 or 3. The colour is cached and
// saved even if that picture is not selected, and applied at once only if it is.
QCoro::Task<void> EditorConfigLogic::cacheBackgroundBaseColor(int type, QByteArray bytes, QString source) {
    if (source.isEmpty() || (type != 2 && type != 3)) {
        co_return;
    }
    auto alive = _alive;
    QCoro::Task<std::optional<QColor>> sampling = EditorBackgroundColorSampler::sample(bytes);
    const std::optional<QColor> color = co_await sampling;
    if (!color || !*alive) {
        co_return;
    }
    putCachedBaseColor(_backgroundBaseColorKey(type, source), *color);
    _persistBackgroundBaseColorCache();
    if (type == _bgType && _currentBackgroundSource() == source) {
        _sampledBackgroundBaseColor = *color;
        _invalidateEditorThemePalette();
        Q_EMIT changed();
    }
}

// ---- palette ----

void EditorConfigLogic::_invalidateEditorThemePalette() {
    // Releases only the controller's reference; anyone still holding the shared palette keeps a
    // valid one.
    _cachedEditorThemePalette.reset();
}

std::shared_ptr<const EditorThemePalette> EditorConfigLogic::editorThemePalette() {
    const bool dark = ThemeUtil::isDarkMode();
    const QColor base = _currentBackgroundBaseColor();
    const bool normal = isNormalBgStyle();
    const EditorThemePaletteKey key{dark,      _bgType, _bgIndex, base.rgba(), _editorChromeMode, _editorChromeClarity,
                                    _editorBackgroundReveal, normal};
    // Reuse depends only on the values in the key. The other ThemeUtil colours read below are not
    // part of it, so a change in those alone needs _invalidateEditorThemePalette().
    if (_cachedEditorThemePalette && key == _editorThemePaletteKey) {
        return _cachedEditorThemePalette;
    }
    _editorThemePaletteKey = key;
    EditorThemePaletteInputs in;
    in.base = base;
    in.container = ThemeUtil::containerColor();
    in.page = ThemeUtil::pageBgColor();
    in.shadow = ThemeUtil::containerShadowColor();
    in.subtitle = ThemeUtil::subtitleColor();
    in.clarity = _editorChromeClarity;
    in.surfaceOpacity = EditorChromeSettings::surfaceOpacityForReveal(_editorBackgroundReveal);
    in.dark = dark;
    // Type 1 counts as a picture but not as the user's own, so it sets this flag and leaves
    // ownPicture false; types 2 and 3 set both.
    in.picture = _bgType != 0;
    in.defaultBackground = normal;
    in.ownPicture = _bgType == 2 || _bgType == 3;
    in.mode = _editorChromeMode;
    in.title = ThemeUtil::titleColor();
    in.mutedText = ThemeUtil::mutedTextColor();
    in.separator = ThemeUtil::containerSeparatorColor();
    _cachedEditorThemePalette = std::make_shared<const EditorThemePalette>(EditorThemePalette::resolve(in));
    return _cachedEditorThemePalette;
}
