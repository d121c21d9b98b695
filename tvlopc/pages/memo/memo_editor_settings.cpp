/*
 * Keeps the memo editor's preferences in step with two slower things: the stored JSON text and the
 * font that was really loaded. Start-up reads the record, subscribes to font list changes and then
 * resolves the font. An update waits for the one before it, loads its font, stores the record and
 * only then changes the members, so a failure on the way leaves them as they were. A revision
 * counter settles the race between a font refresh and an update, and changed() is emitted after
 * either takes effect.
 */
#include "pages/memo/memo_editor_settings.h"

#include "platform/clock/completion_signal.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"
#include "utils/theme_font_util.h"
#include "utils/theme_util.h"

#include <QPointer>
#include <stdexcept>

MemoEditorSettings::Collaborators MemoEditorSettings::standardCollaborators() {
    Collaborators c;
    c.readStoredJson = [] { return HiveUtil().getString(QString::fromLatin1(MemoEditorPreferences::storageKey)); };
    c.writeStoredJson = [](QString text) -> QCoro::Task<void> {
        const QString key = QString::fromLatin1(MemoEditorPreferences::storageKey);
        QCoro::Task<void> write = HiveUtil().setBool(key, HiveValue(text));
        co_await write;
    };
    c.fontListProvider = [] { return ThemeUtil::allFontList(); };
    c.fontLoader = [](DynamicFontEntity entry) -> QCoro::Task<void> {
        QCoro::Task<void> load = ThemeUtil::loadFontResource(entry);
        co_await load;
    };
    c.fontListRevision = &ThemeUtil::fontListNotifier();
    return c;
}

MemoEditorSettings& MemoEditorSettings::instance() {
    // Created on first use and never deleted, so it stays valid until the process ends.
    static auto* settings = new MemoEditorSettings(standardCollaborators());
    return *settings;
}

MemoEditorSettings::MemoEditorSettings(Collaborators collaborators, QObject* parent)
    : QObject(parent), _c(std::move(collaborators)), _updateChain(std::make_shared<CompletionSignal>()) {
    // The chain starts out completed, so the first update has nothing to wait for.
    _updateChain->complete();
}

MemoEditorSettings::~MemoEditorSettings() = default;

QCoro::Task<void> MemoEditorSettings::initialize() {
    if (_initialized) co_return;
    // Set before the first wait, so a second call during the font load returns at once and does
    // not subscribe twice.
    _initialized = true;
    QString text;
    bool readable = true;
    try {
        text = _c.readStoredJson();
    } catch (...) {
        readable = false;
    }
    if (readable && !text.isEmpty()) {
        const std::optional<Json> decoded = JsonUtil::tryParse(text);
        // Only a JSON object is taken. Text such as "[]" or "3", broken JSON, an empty record or a
        // failed read all leave the default preferences.
        if (decoded && decoded->is_object()) _preferences = MemoEditorPreferences::fromJson(*decoded);
    }
    if (_c.fontListRevision) {
        connect(_c.fontListRevision, &FontListNotifier::revisionChanged, this, [this] { handleFontListChanged(); });
    }
    QCoro::Task<void> refresh = refreshFont();
    co_await refresh;
}

QList<DynamicFontEntity> MemoEditorSettings::fonts() const {
    return _c.fontListProvider ? _c.fontListProvider() : QList<DynamicFontEntity>{};
}

bool MemoEditorSettings::fontAvailable() const {
    if (!_preferences.fontFamily) return true;
    // After a failed load the resolved family is empty while the preference still names one, so
    // the two differ.
    return _resolvedFontFamily == _preferences.fontFamily;
}

QString MemoEditorSettings::fontLabel() const {
    if (!_preferences.fontFamily) return QStringLiteral("跟随界面字体");
    if (!fontAvailable()) return QStringLiteral("字体不可用，已使用默认");
    for (const auto& f : fonts()) {
        if (f.fontFamily.value() == *_preferences.fontFamily) return f.fontName.value();
    }
    return QStringLiteral("默认字体");
}

QCoro::Task<std::optional<QString>> MemoEditorSettings::loadFont(std::optional<QString> family) {
    if (!family) co_return std::nullopt;
    std::optional<DynamicFontEntity> entry;
    for (const auto& f : fonts()) {
        if (f.fontFamily.value() == *family) {
            entry = f;
            break;
        }
    }
    if (!entry) throw std::logic_error("字体不可用");
    // Type and path are part of the key, so a family whose file changed gets a load of its own.
    const QString key = QStringLiteral("%1|%2|%3").arg(entry->fontFamily.value()).arg(entry->type.value()).arg(entry->path.value());
    std::shared_ptr<CompletionSignal> load = _fontLoads.value(key);
    if (!load) {
        // Concurrent and later requests share one load.
        load = std::make_shared<CompletionSignal>();
        _fontLoads.insert(key, load);
        // The loader, font and signal are passed as parameters because a coroutine keeps its
        // parameters in its own frame. Captures would end with this temporary lambda.
        ErrorZone::spawn([](std::function<QCoro::Task<void>(DynamicFontEntity)> fontLoader, DynamicFontEntity font,
                            std::shared_ptr<CompletionSignal> done) -> QCoro::Task<void> {
            try {
                if (fontLoader) {
                    QCoro::Task<void> run = fontLoader(font);
                    co_await run;
                }
                done->complete();
            } catch (...) {
                done->complete(std::current_exception());
            }
        }(_c.fontLoader, *entry, load));
    }
    QPointer<MemoEditorSettings> self(this);
    try {
        co_await CompletionSignal::wait(load);
    } catch (...) {
        // A failed load is forgotten so that the next request tries again. The comparison spares a
        // newer load that took the key after the font list changed.
        if (self && self->_fontLoads.value(key) == load) self->_fontLoads.remove(key);
        throw;
    }
    co_return family;
}

QCoro::Task<void> MemoEditorSettings::refreshFont() {
    const quint64 r = ++_revision;
    std::optional<QString> resolved;
    QPointer<MemoEditorSettings> self(this);
    try {
        QCoro::Task<std::optional<QString>> load = loadFont(_preferences.fontFamily);
        resolved = co_await load;
    } catch (...) {
        LogUtil::w(QStringLiteral("备忘录显示字体不可用，使用默认字体：%1\n%2")
                       .arg(ErrorZone::describe(std::current_exception()), QString()));
        resolved.reset();
    }
    // If this refresh took revision 5 and an update or a newer refresh has since made it 6, its
    // result is dropped.
    if (!self || self->_revision != r) co_return;
    _resolvedFontFamily = resolved;
    Q_EMIT changed();
}

void MemoEditorSettings::handleFontListChanged() {
    // Finished loads may belong to entries that have changed. Requests still waiting hold their
    // own pointer to the signal, so clearing the table does not disturb them.
    _fontLoads.clear();
    ErrorZone::spawn(refreshFont());
}

QCoro::Task<void> MemoEditorSettings::update(MemoEditorPreferences next) {
    // The round trip through JSON gives the same form that a later start would read from the
    // store.
    const MemoEditorPreferences n = MemoEditorPreferences::fromJson(next.toJson());
    auto before = _updateChain;
    // The chain's tail swallows failures, so one failed update never blocks the next.
    auto tail = std::make_shared<CompletionSignal>();
    // Taken over before any wait, so updates run in the order of their calls: with A then B, B
    // waits for A's tail.
    _updateChain = tail;
    QCoro::Task<void> run = apply(n, before);
    try {
        co_await run;
    } catch (...) {
        tail->complete();
        throw;
    }
    tail->complete();
}

QCoro::Task<void> MemoEditorSettings::apply(MemoEditorPreferences n, std::shared_ptr<CompletionSignal> before) {
    QPointer<MemoEditorSettings> self(this);
    co_await CompletionSignal::wait(before);
    if (!self) co_return;
    std::optional<QString> resolved = _resolvedFontFamily;
    // Compared only after the wait, so it is measured against what the previous update left
    // behind.
    const bool familyChanged = n.fontFamily != _preferences.fontFamily;
    if (familyChanged) {
        QCoro::Task<std::optional<QString>> load = loadFont(n.fontFamily);
        resolved = co_await load;
        if (!self) co_return;
        if (n.fontFamily) {
            bool listed = false;
            // The list is read again because the font may have been removed while it loaded.
            for (const auto& f : fonts()) listed = listed || f.fontFamily.value() == *n.fontFamily;
            if (!listed) throw std::logic_error("字体已被移除");
        }
    }
    const QString text = JsonUtil::dumpQ(n.toJson());
    QCoro::Task<void> write = _c.writeStoredJson(text);
    // The store comes before the members: when writing throws, memory still matches the old
    // record.
    co_await write;
    if (!self) co_return;
    // Makes a refresh still in flight stale, as it was resolving the family of the old
    // preferences.
    ++_revision;
    _preferences = n;
    _resolvedFontFamily = resolved;
    Q_EMIT changed();
}
